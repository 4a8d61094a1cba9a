/*
 * Finds the message and claim behind a planned op, then dispatches on the op's type to a
 * `carry_out` overload that creates a note, files a card, changes a task or writes nothing.
 * Results come back as an outcome value, with write errors among them, and from that value the
 * hold-back flag and the counter are worked out. Ops of a batch share `notes_made`: a successful
 * Create records its path there, and Update, Amend and Receipt resolve their targets through it,
 * so an op must run after the Create it refers to.
 */
#include "mail/mail_ops.hpp"

#include <fmt/format.h>

#include "approvals/completion.hpp"
#include "journal/journal_reader.hpp"
#include "mail/mail_claim_texts.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "platform/path_text.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/note_fields.hpp"
#include "text/overload.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"

namespace brisol::mail {
namespace {

namespace fs = std::filesystem;

// Holds references into the batch, so it must not outlive the `carry_out_mail_op` call that builds
// it. The judgment id is empty when the message has none.
struct OpContext {
  MailBatch& batch;
  const MailMessage& message;
  const Claim& claim;
  std::optional<std::string> judgment_id;
};

MailOpOutcome nothing(NothingKind kind) { return MailNothingWritten{kind, {}, {}}; }
MailOpOutcome missing() { return nothing(NothingKind::PlannedNoteMissing); }

// Checks the texts after control characters are stripped, the same form in which the callers use
// them for paths and card titles. A missing course is checked as an empty string.
std::expected<void, vault::WriteError> check_item_texts(const ItemDraft& item) {
  const std::string title = strip_mail_controls(item.title);
  const std::string course = strip_mail_controls(item.course.value_or(""));
  return check_frontmatter_fields({{"title", title}, {"course", course}});
}

// Maps the amend writer's result to an op outcome. A card that is already open and one that does
// not apply are not errors, so neither holds the message back.
MailOpOutcome amend_outcome(std::expected<AmendCardOutcome, vault::WriteError> result) {
  if (!result) return result.error();
  return std::visit(
      Overload{
          [](const AmendWritten& w) -> MailOpOutcome {
            return MailWritten{WrittenKind::Proposed, w.path};
          },
          [](const AmendAlreadyOpen&) { return nothing(NothingKind::AlreadyOpen); },
          [](const AmendNotApplicable&) { return nothing(NothingKind::NotApplicable); },
      },
      *result);
}

// Writes the item straight into the vault as a task note. Everything that can be refused, the
// claim record and the item's texts, is checked before a path is chosen, so a refusal leaves no
// file behind.
MailOpOutcome carry_out(const MailOp::Create& op, OpContext& c) {
  auto record = mail_claim_record(op.claim_id, c.message, c.claim, c.judgment_id);
  if (!record) return record.error();
  if (auto checked = check_item_texts(op.item); !checked) return checked.error();
  const std::string course = strip_mail_controls(op.item.course.value_or(""));
  // Course "CHEM 101" with title "Lab 3" gives the stem chem-101-lab-3; without a course it is
  // task-lab-3. Slugifying also keeps path parts in a title out of the file name: "../../x"
  // becomes x.
  const std::string stem = fmt::format("{}-{}", vault::slugify(op.item.course ? course : "task"),
                                       vault::slugify(strip_mail_controls(op.item.title)));
  const MailWriteCtx& ctx = c.batch.ctx;
  const std::string path =
      vault::free_note_path(ctx.vault, op.item.past ? "archive" : "tasks", stem);
  auto created = notes::create_note(ctx.vault, path, render_mail_task_note(op.item, *record),
                                    ctx.write, *ctx.journal);
  if (!created) return created.error();
  // Recorded only after the write succeeded, so a later op that targets this claim's note either
  // finds a real file or reports the planned note as missing.
  c.batch.notes_made[op.claim_id] = *created;
  return MailWritten{WrittenKind::Created, *created};
}

// Files an approval card instead of the task itself. Nothing goes into `notes_made`, so an op that
// targets this claim's note finds no note and is held back.
MailOpOutcome carry_out(const MailOp::Propose& op, OpContext& c) {
  auto record = mail_claim_record(op.claim_id, c.message, c.claim, c.judgment_id);
  if (!record) return record.error();
  if (auto checked = check_item_texts(op.item); !checked) return checked.error();
  // The card runs for 14 days from the timing's start: from 2026-03-05 it expires on 2026-03-19.
  // If the addition yields no date, the start date itself is used.
  const Date expires = add_days(op.timing.from_date, 14).value_or(op.timing.from_date);
  const std::string title = strip_mail_controls(op.item.title);
  // Title and source uid are dumped as JSON strings so that quotes and colons, as in "mail:e:0",
  // stay inside one YAML scalar. The task block holds the full note that a Create would write,
  // rendered by the same function.
  const std::string text = fmt::format(
      "---\ntype: approval\nkind: task\ntitle: {}\n{}{}created_by: mail\n{}source_uid: {}\n{}---"
      "\n\n{}\n\n```task\n{}```\n",
      JsonValue(title).dump(), op.timing.snoozed ? "status: snoozed\n" : "status: pending\n",
      card_timing_lines(op.timing, format_iso_date(expires)), judgment_lines(c.judgment_id),
      JsonValue(op.claim_id.key()).dump(), claim_source_lines(*record), record->evidence_line,
      render_mail_task_note(op.item, *record));
  const MailWriteCtx& ctx = c.batch.ctx;
  const std::string path =
      vault::free_note_path(ctx.vault, "approvals", "task-" + vault::slugify(title));
  auto created = notes::create_note(ctx.vault, path, text, ctx.write, *ctx.journal);
  if (!created) return created.error();
  return MailWritten{WrittenKind::Proposed, *created};
}

// Changes one field of an existing task, or files an amend card when the student's own edit may be
// at stake. A direct change also stamps the field's as-of instant and appends the evidence to the
// body.
MailOpOutcome carry_out(const MailOp::Update& op, OpContext& c) {
  const auto target = resolve_note_ref(c.batch.notes_made, op.target);
  if (!target) return missing();
  if (auto checked = check_frontmatter_fields({{"body", op.evidence}}); !checked) {
    return checked.error();
  }
  const MailWriteCtx& ctx = c.batch.ctx;
  const auto note = vault::load_note(ctx.vault / platform::path_from_utf8(*target));
  if (!note) return vault::WriteError::no_readable_frontmatter(*target);
  // Drops cached journal data before the lookup below, so that an edit the student made since the
  // last read is taken into account.
  journal::invalidate_journal_cache(*ctx.journal);
  const auto id = get_field_text_in(&note->frontmatter, "id");
  // A field the student set, or may have set (the journal was not read whole), is proposed.
  const auto origin =
      id ? journal::find_human_field_origin(*ctx.journal, *id, op.field) : journal::HumanOrigin();
  if (!origin || origin->has_value()) {
    const YamlValue* field = get_field(note->frontmatter, op.field);
    const JsonValue current =
        json_of_opt_yaml(field ? std::optional(*field) : std::nullopt, JsonValue(nullptr));
    // Compared with the note as it is now, not as it was when the op was planned: if the student
    // already entered the same value, no card is needed.
    if (current == op.new_value) return nothing(NothingKind::NoChange);
    return amend_outcome(write_mail_amend_card(ctx, op.claim_id, *target,
                                               {Change{op.field, current, op.new_value}},
                                               ctx.timing, {}, c.message, c.claim, c.judgment_id));
  }
  // The map is rebuilt whole because it is written back as a single field. Replacing the entry in
  // place keeps the order: {status, due, x} with a new due stays {status, due, x}.
  std::vector<std::pair<std::string, std::string>> asof;
  bool replaced = false;
  if (const YamlValue* map = get_field(note->frontmatter, "mail_asof");
      map != nullptr && map->is_mapping()) {
    for (const auto& [key, value] : map->as_mapping()) {
      auto key_text = field_text(key);
      auto value_text = field_text(value);
      // An entry whose key or value has no text form is not carried over.
      if (!key_text || !value_text) continue;
      if (*key_text == op.field) {
        asof.emplace_back(*key_text, mail_instant_text(op.as_of));
        replaced = true;
      } else {
        asof.emplace_back(*key_text, *value_text);
      }
    }
  }
  // The field had no as-of entry yet, or the note had no such mapping, so the entry goes at the
  // end.
  if (!replaced) asof.emplace_back(op.field, mail_instant_text(op.as_of));
  // Value and as-of instant go out in one call, so the new value is not written by a separate step
  // from the instant that dates it.
  const notes::FieldPair pairs[] = {{op.field, json_literal_text(op.new_value)},
                                    {"mail_asof", yaml_text_map_literal(asof)}};
  if (auto set = notes::set_note_fields(ctx.vault, *target, pairs, ctx.write, *ctx.journal); !set) {
    return set.error();
  }
  // Comes after the fields, so a refused field write leaves the body untouched.
  if (auto appended =
          notes::append_note_body(ctx.vault, *target, op.evidence, ctx.write, *ctx.journal);
      !appended) {
    return appended.error();
  }
  return MailWritten{WrittenKind::Changed, *target};
}

MailOpOutcome carry_out(const MailOp::Amend& op, OpContext& c) {
  const auto target = resolve_note_ref(c.batch.notes_made, op.target);
  if (!target) return missing();
  return amend_outcome(write_mail_amend_card(c.batch.ctx, op.claim_id, *target, op.changes,
                                             op.timing, op.also_claimed, c.message, c.claim,
                                             c.judgment_id));
}

MailOpOutcome carry_out(const MailOp::Notice& op, OpContext& c) {
  auto path = write_mail_heads_up(c.batch.ctx, op.kind, op.close_key, op.title, op.evidence);
  if (!path) return path.error();
  return MailWritten{WrittenKind::Notice, *path};
}

// Turns an email's confirmation into a proposal to mark the task done; the status is not changed
// here. The claim's key goes along as evidence.
MailOpOutcome carry_out(const MailOp::Receipt& op, OpContext& c) {
  const auto target = resolve_note_ref(c.batch.notes_made, op.target);
  if (!target) return missing();
  approvals::CompletionEvidence evidence{"email", "An email confirms this was submitted",
                                         JsonValue{{"uid", op.claim_id.key()}}};
  std::optional<approvals::JudgmentRef> judgment;
  if (c.judgment_id) judgment = approvals::JudgmentRef{*c.judgment_id, "mail_claim"};
  const MailWriteCtx& ctx = c.batch.ctx;
  const approvals::MarkDoneOutcome done = approvals::propose_mark_done(
      ctx.vault, *target, evidence, ctx.today, ctx.write, *ctx.journal, false, judgment);
  return std::visit(
      Overload{
          [](const approvals::MarkDoneProposed& p) -> MailOpOutcome {
            return MailWritten{WrittenKind::DoneProposed, p.path};
          },
          [](const approvals::MarkDoneWouldPropose&) -> MailOpOutcome {
            return nothing(NothingKind::NotProposed);
          },
          [](const approvals::MarkDoneSkipped& s) -> MailOpOutcome {
            // Keeps the reason for declining in the text, which the other outcomes without a write
            // leave empty.
            return MailNothingWritten{NothingKind::NotProposed, {}, s.reason};
          },
          [](const approvals::MarkDoneWriteFailed& f) -> MailOpOutcome { return f.error; },
      },
      done);
}

MailOpOutcome carry_out(const MailOp::Skip& op, OpContext&) {
  return MailNothingWritten{NothingKind::Skipped, op.reason, {}};
}

}  // namespace

std::optional<CarriedOut> carry_out_mail_op(const MailOp& op, MailBatch& batch) {
  const ClaimId& id = op.claim_id();
  const auto message = std::find_if(batch.messages.begin(), batch.messages.end(),
                                    [&](const MailMessage& m) { return m.uid == id.uid; });
  // The position is checked before it is used as an index into the claims below.
  if (message == batch.messages.end() || id.position >= message->claims.size()) {
    return std::nullopt;
  }
  OpContext c{batch, *message, message->claims[id.position], std::nullopt};
  if (const auto it = batch.judgment_ids.find(message->uid); it != batch.judgment_ids.end()) {
    c.judgment_id = it->second;
  }
  // Read before the op runs: a waiting claim holds its message back whatever the outcome, even
  // after a successful write.
  const bool waiting = batch.still_waiting.contains(id);
  // Overload resolution picks the handler, so a new op type without a `carry_out` of its own fails
  // to compile.
  MailOpOutcome outcome =
      std::visit([&](const auto& variant) { return carry_out(variant, c); }, op.op);
  const bool held = mail_op_held_back(outcome, waiting);
  return CarriedOut{std::move(outcome), held};
}

bool mail_op_held_back(const MailOpOutcome& outcome, bool waiting) {
  if (waiting || std::holds_alternative<vault::WriteError>(outcome)) return true;
  const auto* none = std::get_if<MailNothingWritten>(&outcome);
  return none != nullptr && none->kind == NothingKind::PlannedNoteMissing;
}

// Looks at the outcome first and at the op only for notices, where the same kind of write counts
// as Unmatched or Notices depending on the op's flag.
MailCounter mail_op_counter(const MailOp& op, const MailOpOutcome& outcome, bool waiting) {
  if (std::holds_alternative<vault::WriteError>(outcome)) return MailCounter::NotWritten;
  if (const auto* written = std::get_if<MailWritten>(&outcome)) {
    switch (written->kind) {
      case WrittenKind::Created:
        return MailCounter::New;
      case WrittenKind::Changed:
        return MailCounter::Changed;
      case WrittenKind::Proposed:
      case WrittenKind::DoneProposed:
        return MailCounter::Proposed;
      case WrittenKind::Notice: {
        const auto* notice = std::get_if<MailOp::Notice>(&op.op);
        return notice != nullptr && notice->unmatched ? MailCounter::Unmatched
                                                      : MailCounter::Notices;
      }
    }
  }
  // Errors and writes have returned above, so the variant can only hold this alternative here.
  const auto& none = std::get<MailNothingWritten>(outcome);
  switch (none.kind) {
    case NothingKind::PlannedNoteMissing:
      return MailCounter::NotWritten;
    case NothingKind::NotApplicable:
      return MailCounter::Unmatched;
    case NothingKind::AlreadyOpen:
    case NothingKind::NoChange:
    case NothingKind::NotProposed:
      return MailCounter::None;
    case NothingKind::Skipped:
      break;
  }
  switch (none.reason) {
    case SkipReason::Superseded:
      return MailCounter::Superseded;
    case SkipReason::Past:
      return MailCounter::Past;
    case SkipReason::AwaitingResolution:
      // While the question is still open the claim is not counted; it counts as unmatched once
      // nothing is waited for.
      return waiting ? MailCounter::None : MailCounter::Unmatched;
    case SkipReason::NotAmendable:
      return MailCounter::Unmatched;
    case SkipReason::Duplicate:
    case SkipReason::NoChange:
    case SkipReason::Rejected:
      return MailCounter::None;
  }
  return MailCounter::None;
}

}  // namespace brisol::mail
