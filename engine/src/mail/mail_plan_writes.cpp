/*
 * Keeps an in-memory index in step with planned ops, so that one op's result can be looked up
 * before anything is written. A visitor turns each op into an appended entry, a change to one
 * entry or nothing, and appended entries carry their planning claim. That claim takes the place of
 * a path when such an entry is referred to or looked up.
 */
#include "mail/mail_plan_writes.hpp"

namespace brisol::mail {

namespace {

std::optional<std::size_t> find_note_position(const WorkingIndex& index, const NoteRef& ref) {
  for (std::size_t i = 0; i < index.size(); ++i) {
    const WorkingEntry& entry = index[i];
    if (const auto* existing = std::get_if<ExistingNote>(&ref)) {
      // Planned entries have an empty path, so without the planned test an ExistingNote with an
      // empty path would match one.
      if (!entry.planned && entry.path == existing->path) return i;
    } else {
      const auto& planned = std::get<PlannedNote>(ref);
      // Proposal and amend cards carry their claim in planned too; the folder test keeps a
      // PlannedNote from resolving to a card.
      if (entry.planned == planned.claim_id &&
          (entry.folder == "tasks" || entry.folder == "archive")) {
        return i;
      }
    }
  }
  return std::nullopt;
}

WorkingEntry planned_entry(const ClaimId& claim_id) {
  WorkingEntry entry;
  entry.source_uid = claim_id.key();
  entry.created_by = "mail";
  entry.planned = claim_id;
  return entry;
}

JsonValue due_json(const std::optional<std::string>& due) {
  return due ? JsonValue(*due) : JsonValue();
}

std::string card_status(const CardTiming& timing) { return timing.snoozed ? "snoozed" : "pending"; }

struct Projector {
  WorkingIndex& index;

  void operator()(const MailOp::Create& op) const {
    WorkingEntry entry = planned_entry(op.claim_id);
    entry.folder = op.item.past ? "archive" : "tasks";
    entry.title = op.item.title;
    entry.course = op.item.course;
    entry.status = op.item.past ? "archived" : "active";
    if (op.item.past) entry.archived_reason = "imported-past";
    entry.due = due_json(op.item.due);
    if (op.item.due_as_of) entry.mail_asof.emplace("due", *op.item.due_as_of);
    index.push_back(std::move(entry));
  }

  void operator()(const MailOp::Update& op) const {
    auto position = find_note_position(index, op.target);
    if (!position) return;
    WorkingEntry& entry = index[*position];
    // Any other field leaves only its instant behind: an update of status to archived keeps the
    // entry's status as it was.
    if (op.field == "due") entry.due = op.new_value;
    entry.mail_asof.insert_or_assign(op.field, op.as_of);
  }

  void operator()(const MailOp::Propose& op) const {
    WorkingEntry entry = planned_entry(op.claim_id);
    entry.folder = "approvals";
    entry.kind = "task";
    entry.title = op.item.title;
    entry.course = op.item.course;
    entry.status = card_status(op.timing);
    entry.due = due_json(op.item.due);
    index.push_back(std::move(entry));
  }

  void operator()(const MailOp::Amend& op) const {
    WorkingEntry entry = planned_entry(op.claim_id);
    // Title and course are copied before the push_back below, which may reallocate the vector and
    // leave target dangling. With no target the card is still appended, with an empty title and no
    // course.
    if (const WorkingEntry* target = find_note(index, op.target)) {
      entry.title = target->title;
      entry.course = target->course;
    }
    entry.folder = "approvals";
    entry.kind = "amend";
    entry.status = card_status(op.timing);
    index.push_back(std::move(entry));
  }

  void operator()(const MailOp::Notice&) const {}
  void operator()(const MailOp::Receipt&) const {}
  void operator()(const MailOp::Skip&) const {}
};

}  // namespace

WorkingIndex working_index_of(const std::vector<MailNoteIndexEntry>& index) {
  WorkingIndex working;
  working.reserve(index.size());
  for (const auto& entry : index) working.push_back(WorkingEntry{entry, std::nullopt});
  return working;
}

void plan_mail_writes(WorkingIndex& index, const MailOp& op) {
  std::visit(Projector{index}, op.op);
}

NoteRef note_ref_of(const WorkingEntry& entry) {
  if (entry.planned) return PlannedNote{*entry.planned};
  return ExistingNote{entry.path};
}

// The pointer goes into the vector, so it must not be kept across a later append to the index.
const WorkingEntry* find_note(const WorkingIndex& index, const NoteRef& ref) {
  auto position = find_note_position(index, ref);
  return position ? &index[*position] : nullptr;
}

const MailOp::Create* next_create_op(const std::vector<MailOp>& ops) {
  for (const MailOp& op : ops) {
    if (const auto* create = std::get_if<MailOp::Create>(&op.op)) return create;
  }
  return nullptr;
}

}  // namespace brisol::mail
