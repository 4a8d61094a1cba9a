// The plan of a forwarded-mail batch: per claim one action holding the single write the claim
// leads to (or why it leads to none), the references to the notes those writes touch, the
// drafts of new items, and the timing of the cards the batch files. Pure data: building a plan
// writes nothing.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mail/mail_records.hpp"
#include "text/json_value.hpp"

namespace brisol::mail {

using Date = std::chrono::year_month_day;

// One claim: its message's uid and its zero-based position in the message's claims.
struct ClaimId {
  std::string uid;
  std::size_t position = 0;
  // claim_key: "{uid}:{position}".
  std::string key() const;
  friend bool operator==(const ClaimId&, const ClaimId&) = default;
  friend std::strong_ordering operator<=>(const ClaimId&, const ClaimId&) = default;
};

// A note of the working index: one on disk by its vault-relative path, or one that an earlier
// claim of the batch plans to write, by that claim.
struct ExistingNote {
  std::string path;
  friend bool operator==(const ExistingNote&, const ExistingNote&) = default;
};
struct PlannedNote {
  ClaimId claim_id;
  friend bool operator==(const PlannedNote&, const PlannedNote&) = default;
};
using NoteRef = std::variant<ExistingNote, PlannedNote>;

// A new item as a new_item claim proposes it.
struct ItemDraft {
  std::optional<Instant> due_as_of;  // the message's ordering date when the item has a due
  std::string title;
  std::optional<std::string> course;
  std::optional<std::string> due;  // a valid date text
  double effort_hours = 0;
  std::int64_t importance = 0;
  bool past = false;
  ItemKind item_kind = ItemKind::Task;
};

struct Change {
  std::string field;
  JsonValue from;
  JsonValue to;
};

// Another claim of the same instant that asserted a different value for the amended field.
struct AlsoClaimed {
  ClaimId claim_id;
  JsonValue value;  // its due text, or null
  std::string sender_addr;
  std::optional<std::string> sender_name;
};

// When the batch's cards show: a vault with no activity before today gets them snoozed to
// tomorrow, so a fresh vault is not greeted by a wall of cards.
struct CardTiming {
  bool snoozed = false;
  std::optional<Date> snooze_until;
  Date from_date{};
  Date today{};
};
// `activity_days`: the inclusive count of days from the newest journal record to today.
CardTiming card_timing(Date today, std::int64_t activity_days);

enum class SkipReason : std::uint8_t {
  Superseded,
  Past,
  Duplicate,
  NoChange,
  Rejected,
  AwaitingResolution,
  NotAmendable
};

// One planned write.
struct MailOp {
  // A new task under tasks/, or straight into archive/ when the item is past.
  struct Create {
    ItemDraft item;
    ClaimId claim_id;
  };
  // Sets one field of an existing or planned note and records as of when.
  struct Update {
    ClaimId claim_id;
    std::string field;
    std::string evidence;
    NoteRef target;
    JsonValue new_value;
    Instant as_of{};
  };
  // An approval card of kind task for the item.
  struct Propose {
    ItemDraft item;
    ClaimId claim_id;
    CardTiming timing;
  };
  // An amend card for the target note.
  struct Amend {
    ClaimId claim_id;
    std::vector<Change> changes;
    std::vector<AlsoClaimed> also_claimed;
    NoteRef target;
    CardTiming timing;
  };
  // A notice info item.
  struct Notice {
    ClaimId claim_id;
    std::string title;
    std::string evidence;
    std::string close_key;
    std::string kind = "notice";
    bool unmatched = false;
  };
  // A proposal to mark the target done.
  struct Receipt {
    ClaimId claim_id;
    NoteRef target;
  };
  // Nothing written; counted by reason.
  struct Skip {
    ClaimId claim_id;
    SkipReason reason = SkipReason::Rejected;
  };

  std::variant<Create, Update, Propose, Amend, Notice, Receipt, Skip> op;

  const ClaimId& claim_id() const;
};

// The due date a claim asserts for a note (for the same-instant check).
struct DueClaim {
  std::string value;  // a valid date text
  NoteRef target;
  std::string field = "due";
};

// What one claim leads to. `message` and `claim` point into the pulled batch, which outlives
// the plan.
struct MailAction {
  ClaimId claim_id;
  std::vector<MailOp> ops;
  std::optional<DueClaim> due_claim;
  const MailMessage* message = nullptr;
  const Claim* claim = nullptr;
  bool unmatched = false;
};

// One action per claim of the batch, in processing order.
using MailPlan = std::vector<MailAction>;

}  // namespace brisol::mail
