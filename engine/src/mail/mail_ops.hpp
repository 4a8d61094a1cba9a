// Carrying out one planned mail op: the write it describes, through the note writer or the mail
// writers, and its outcome; and the one table that turns an outcome into the mail pass's counter
// and says whether the op's message is held back for the next slot.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "mail/mail_plan.hpp"
#include "mail/mail_writers.hpp"
#include "vault/write_error.hpp"

namespace brisol::mail {

// What one batch's ops share.
struct MailBatch {
  const MailWriteCtx& ctx;
  const std::vector<MailMessage>& messages;
  const std::map<std::string, std::string>& judgment_ids;  // by message uid
  const std::set<ClaimId>& still_waiting;
  NotesMade& notes_made;
};

enum class WrittenKind { Created, Changed, Proposed, Notice, DoneProposed };
struct MailWritten {
  WrittenKind kind = WrittenKind::Created;
  std::string path;
};

enum class NothingKind {
  Skipped,
  AlreadyOpen,
  PlannedNoteMissing,
  NoChange,
  NotApplicable,
  NotProposed
};
struct MailNothingWritten {
  NothingKind kind = NothingKind::Skipped;
  SkipReason reason = SkipReason::Rejected;  // Skipped
  std::string text;                          // NotProposed: the reason declined
};

using MailOpOutcome = std::variant<vault::WriteError, MailWritten, MailNothingWritten>;

struct CarriedOut {
  MailOpOutcome outcome;
  bool held_back = false;
};

// None when the op's message is not in the batch.
std::optional<CarriedOut> carry_out_mail_op(const MailOp& op, MailBatch& batch);

enum class MailCounter {
  None,
  NotWritten,
  New,
  Changed,
  Proposed,
  Unmatched,
  Notices,
  Superseded,
  Past
};

// The counter an outcome adds to; `waiting`: the claim still waits for a which-item answer.
MailCounter mail_op_counter(const MailOp& op, const MailOpOutcome& outcome, bool waiting);
// Whether the op's message is held back: write failures, missing planned notes, waiting claims.
bool mail_op_held_back(const MailOpOutcome& outcome, bool waiting);

}  // namespace brisol::mail
