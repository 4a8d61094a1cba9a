// The working copy of the mail note index that a claim reconcile projects its planned writes
// into as soon as they are planned, so that a later claim of the batch sees the task, due date
// or card an earlier claim is about to write; and the lookup of a note by its NoteRef.
#pragma once

#include <optional>
#include <vector>

#include "mail/mail_note_index.hpp"
#include "mail/mail_plan.hpp"

namespace brisol::mail {

// An index entry, with the claim whose planned write added it (none for notes on disk).
struct WorkingEntry : MailNoteIndexEntry {
  std::optional<ClaimId> planned;
};
// The mail note index in its order, then the planned entries in the order they were planned.
using WorkingIndex = std::vector<WorkingEntry>;

// The working index at the start of a reconcile: the index with nothing planned.
WorkingIndex working_index_of(const std::vector<MailNoteIndexEntry>& index);

// Projects one op: Create, Propose and Amend append a planned entry, Update changes the entry
// its target names (nothing when it names none), the others change nothing. Never removes.
void plan_mail_writes(WorkingIndex& index, const MailOp& op);

// PlannedNote of the entry's planning claim, else ExistingNote of its path.
NoteRef note_ref_of(const WorkingEntry& entry);

// The first entry the reference names: an ExistingNote names an entry on disk with that path; a
// PlannedNote names a planned task or archived item (never a planned card). Null for none.
const WorkingEntry* find_note(const WorkingIndex& index, const NoteRef& ref);

// The first Create of the ops, or null.
const MailOp::Create* next_create_op(const std::vector<MailOp>& ops);

}  // namespace brisol::mail
