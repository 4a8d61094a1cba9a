#include "approvals/settle_task_cards.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <system_error>
#include <vector>

#include "approvals/amendments.hpp"
#include "approvals/apply_amendment.hpp"
#include "approvals/card_creates.hpp"
#include "approvals/card_target.hpp"
#include "approvals/cards.hpp"
#include "journal/id_keepers.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/journaled_write.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "platform/file_system.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::approvals {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSyncActor = "agent:brisol.sync";

const RE2& task_block_regex() {
  static const RE2 re{std::string(TASK_BLOCK_PATTERN)};
  return re;
}

void warn_missing_payload(const CardInput& card) {
  card.report.warnings.push_back(fmt::format("missing task payload: {}", card.name));
}

std::optional<std::string> card_id(const CardInput& card) {
  auto id = get_field_text(card.frontmatter, "id");
  if (id && vault::is_note_id(*id)) return id;
  return std::nullopt;
}

// An earlier settlement of this card journaled its task (the create carries the card as its
// evidence) and stopped before the card was executed: the task is there (perhaps moved), was
// deleted by hand since (left so), or never landed and is written now under its journaled id.
// False when no such create is journaled, or it cannot be finished.
std::expected<bool, vault::WriteError> make_good_earlier_task(const CardInput& card,
                                                              const std::string& payload) {
  const JsonValue wanted = task_card_evidence(card);
  const auto records = whole_journal(card.journal);
  if (!records) return std::unexpected(records.error());
  // Only a create that carries evidence is parsed further.
  const auto from_this_card = [&](const journal::JournalRecord& record) {
    return record.has_evidence() && json_equal(record.member("evidence"), wanted);
  };
  return make_good_create(card.vault, **records, 0, card_id(card).value_or(""), "tasks",
                          from_this_card, [&](const journal::JournalRecord&) { return payload; });
}

// The block's text with an `id` that a note of the vault already holds written as null, so that
// the create writer stamps a fresh one: a planted id would take the other note's identity.
std::optional<std::string> without_taken_id(const CardInput& card, std::string text) {
  auto note = vault::parse_note(text);
  if (!note) return text;  // the create writer refuses it with its own message
  const auto id = get_field_text(note->frontmatter, "id");
  if (!id || !vault::id_holders_shared(card.vault)->contains(*id)) return text;
  const notes::FieldPair drop{"id", "null"};
  auto dropped =
      notes::set_frontmatter_lines(text, std::span<const notes::FieldPair>(&drop, 1), card.name);
  if (!dropped) return std::nullopt;
  return std::move(*dropped);
}

// The student's write context for a mail card, or the refusal: an actor file that could not be
// read just now is no verdict on the card.
std::expected<vault::WriteCtx, AmendRefused> student_ctx(const CardInput& card) {
  auto human = vault::read_human_actor_file(card.vault);
  if (!human) {
    return std::unexpected(
        AmendRefused{std::move(human.error().message),
                     human.error().unread ? RefusalKind::Unread : RefusalKind::Contents});
  }
  return vault::write_ctx_as_actor(card.ctx, *human);
}

// A mail due card whose target the student moved out of archive/: the card aimed at the note's
// new place, when the newest human move of that path leads to a note with the same id. The
// refusal (Unread) when the target or the journal could not be read: the move may be there.
std::expected<std::optional<YamlValue>, AmendRefused> follow_moved_target(const CardInput& card) {
  const YamlValue& fm = card.frontmatter;
  if (!is_mail_due_only_card(fm)) return std::nullopt;
  const auto archived = resolve_archive_target(card.vault, get_field(fm, "target"));
  if (!archived) return std::nullopt;
  const platform::Presence presence = vault::path_presence(*archived);
  if (presence.cannot_tell()) {
    return std::unexpected(AmendRefused{vault::target_unreadable_text(presence.error().message()),
                                        RefusalKind::Unread});
  }
  if (!presence.is_absent()) return std::nullopt;
  const std::string old_rel = vault::relative_note_path(card.vault, *archived);

  const auto records = journal::load_whole_journal(card.journal);
  if (!records) {
    return std::unexpected(AmendRefused{
        unread_file_text(records.error().file, records.error().reason), RefusalKind::Unread});
  }
  const journal::JournalRecord* move = nullptr;
  for (const journal::JournalRecord& record : **records) {
    if (record.op_is(journal::JournalOp::Move) &&
        record.text_is(journal::JournalRecord::Text::Path, old_rel) &&
        vault::is_human_actor(record.text(journal::JournalRecord::Text::Actor).value_or(""))) {
      move = &record;
    }
  }
  if (move == nullptr) return std::nullopt;
  const JsonValue move_json = move->json();
  const auto new_path = json_str_field(move_json, "new");
  const auto id = json_str_field(move_json, "id");
  if (!new_path || !id) return std::nullopt;
  const YamlValue new_target = YamlValue::string(*new_path);
  const auto resolved = resolve_amend_target(card.vault, &new_target);
  if (!resolved) return std::nullopt;
  const auto note = load_note_at(*resolved);
  if (!note || get_field_text(note->frontmatter, "id") != *id) return std::nullopt;

  YamlValue copy = fm;
  for (auto& [key, value] : copy.as_mapping()) {
    if (key.is_string() && key.as_string() == "target") value = new_target;
  }
  return copy;
}

// The same card read with another frontmatter (one whose `target` follows its note).
CardInput card_with_frontmatter(const CardInput& card, const YamlValue& frontmatter) {
  return CardInput{.vault = card.vault,
                   .path = card.path,
                   .rel_path = card.rel_path,
                   .name = card.name,
                   .stem = card.stem,
                   .frontmatter = frontmatter,
                   .body = card.body,
                   .today = card.today,
                   .now = card.now,
                   .ctx = card.ctx,
                   .journal = card.journal,
                   .report = card.report};
}

AmendOutcome apply_mail_card(const CardInput& card) {
  const YamlValue& fm = card.frontmatter;
  if (const YamlValue* append = get_field(fm, "append"); append != nullptr && py_truthy(*append)) {
    return AmendRefused{"a mail card carries append lines, which are never written as the student"};
  }
  auto student = student_ctx(card);
  if (!student) return student.error();

  if (find_archived_past_target(card.vault, fm)) {
    // A past task comes back only for a due date that is still ahead.
    bool ahead = false;
    if (auto read = read_amend_changes(fm)) {
      const YamlValue changes = YamlValue::mapping(std::move(read->first));
      const YamlValue* due = get_field(changes, "due");
      const YamlValue* to = due != nullptr ? get_field(*due, "to") : nullptr;
      const auto when = parse_field_date_time(to);
      ahead = when && when->date >= card.today;
    }
    if (ahead) return apply_due_amend_card(card.vault, fm, *student, card.ctx, card.journal);
    return apply_amend_card(card.vault, fm, *student, card.journal);
  }
  auto moved = follow_moved_target(card);
  if (!moved) return moved.error();
  if (*moved) return apply_due_amend_card(card.vault, **moved, *student, card.ctx, card.journal);
  return apply_amend_card(card.vault, fm, *student, card.journal);
}

}  // namespace

std::optional<std::string> find_task_payload(std::string_view body) {
  std::string payload;
  if (!RE2::PartialMatch(body, task_block_regex(), &payload)) return std::nullopt;
  if (!payload.ends_with('\n')) payload += '\n';
  return payload;
}

JsonValue task_card_evidence(const CardInput& card) {
  const auto id = card_id(card);
  return JsonValue{{"card", card.rel_path}, {"card_id", id ? JsonValue(*id) : JsonValue()}};
}

std::expected<void, vault::WriteError> settle_task_card(const CardInput& card) {
  auto payload = find_task_payload(card.body);
  if (!payload) {
    warn_missing_payload(card);
    return {};
  }
  auto earlier = make_good_earlier_task(card, *payload);
  if (!earlier) return std::unexpected(earlier.error());
  if (*earlier) return execute_card(card);

  std::error_code ec = platform::make_folders(card.vault / "tasks");
  if (ec)
    return std::unexpected(vault::WriteError::failed(fmt::format("io: tasks: {}", ec.message())));

  auto text = without_taken_id(card, std::move(*payload));
  if (!text) {
    warn_missing_payload(card);
    return {};
  }
  std::string name = card.stem;
  if (name.starts_with("task-") && name.size() > 5) name.erase(0, 5);
  const std::string rel = vault::free_note_path(card.vault, "tasks", name);
  auto created =
      notes::create_note(card.vault, rel, *text, card.ctx, card.journal, task_card_evidence(card));
  if (!created) {
    const vault::WriteErrorKind kind = created.error().kind;
    if (kind == vault::WriteErrorKind::Exists || kind == vault::WriteErrorKind::Failed) {
      return std::unexpected(created.error());
    }
    warn_missing_payload(card);
    return {};
  }
  return execute_card(card);
}

std::expected<void, vault::WriteError> settle_amend_card(const CardInput& given) {
  // A mail card aimed inside archive/ follows the student's move by its own rule.
  const bool mail = card_field_text(given.frontmatter, "created_by") == "mail";
  const bool archived =
      mail && resolve_archive_target(given.vault, get_field(given.frontmatter, "target"));
  std::expected<std::optional<std::string>, AmendRefused> moved = std::nullopt;
  if (!archived) moved = moved_card_target(given);
  if (!moved) {
    leave_for_later_run(given, moved.error().message);
    return {};
  }
  // The card is settled on its note where the note stands now.
  const YamlValue followed =
      *moved ? card_with_target(given.frontmatter, **moved) : given.frontmatter;
  const CardInput card = card_with_frontmatter(given, followed);
  const AmendOutcome outcome =
      mail ? apply_mail_card(card) : apply_amend_card(card.vault, followed, card.ctx, card.journal);
  if (const auto* failed = std::get_if<AmendWriteFailed>(&outcome)) {
    return std::unexpected(failed->error);
  }
  const AmendRefused* refused = std::get_if<AmendRefused>(&outcome);
  if (refused != nullptr && refused->kind == RefusalKind::Unread) {
    leave_for_later_run(card, refused->message);
    return {};
  }
  // The card is rewritten from here on: its `target` names where the note stands.
  if (*moved) {
    if (auto set = retarget_card(card, **moved); !set) return set;
  }
  if (refused == nullptr) return execute_card(card);
  const std::string& message = refused->message;
  add_card_warning(card, message);
  if (refused->kind != RefusalKind::Final) return set_card_status(card, "pending");
  // A sync card refused for good leaves the note as this desktop holds it, as a rejected one does:
  // the journal is set to agree, so that every desktop ends with that value.
  if (card_field_text(card.frontmatter, "created_by") == kSyncActor) {
    if (auto corrected = refuse_amend_card(card); !corrected) return corrected;
  }
  if (auto set = set_card_status(card, "refused"); !set) return set;
  if (auto archived = archive_card(card); !archived) return std::unexpected(archived.error());
  return {};
}

namespace {

// The record that makes the journal's newest value of `field` the note's again after the
// student rejected `to`. The note keeps its value; a field it lacks is written as null, as every
// desktop that held the rejected value writes it on pulling the record, so that all hold one text.
std::expected<std::optional<std::string>, vault::WriteError> journal_rejection(
    const CardInput& card, const fs::path& resolved, const std::string& field, const YamlValue& to,
    const std::string& text, notes::JournaledWrite& write) {
  auto note = vault::parse_note(text);
  if (!note) return std::nullopt;
  const YamlValue* now = get_field(note->frontmatter, field);
  const JsonValue current = now != nullptr ? yaml_to_json_value(*now) : JsonValue();
  const JsonValue proposed = yaml_to_json_value(to);
  if (json_equal(current, proposed)) return std::nullopt;

  journal::JournalEntry entry = journal::journal_entry(card.ctx, journal::JournalOp::Set,
                                                       vault::vault_rel_path(card.vault, resolved));
  if (auto id = get_field_text(note->frontmatter, "id"); id && vault::is_note_id(*id)) {
    entry.id = *id;
  }
  entry.field = field;
  entry.old_value = proposed;
  entry.new_value = current;
  std::vector<JsonValue> records{journal::build_journal_record(entry)};
  const std::vector<std::string> literals{"null"};
  if (now == nullptr) {
    if (auto failed = notes::copy_set_literals(write, records, literals)) {
      return std::unexpected(std::move(*failed));
    }
  }
  if (auto ok = write.append(std::span<JsonValue>(records)); !ok) {
    return std::unexpected(ok.error());
  }
  if (now != nullptr) {
    write.made();  // the record is the whole change: the note keeps its value
    return std::nullopt;
  }
  const notes::FieldPair line{field, "null"};
  return notes::set_frontmatter_lines(text, std::span<const notes::FieldPair>(&line, 1), field);
}

}  // namespace

std::expected<void, vault::WriteError> refuse_amend_card(const CardInput& card) {
  if (card_field_text(card.frontmatter, "created_by") != kSyncActor) return {};
  // The correction is made on the card's note wherever it stands now.
  const auto moved = moved_card_target(card);
  if (!moved) return std::unexpected(vault::WriteError::unread(moved.error().message));
  const YamlValue fm = *moved ? card_with_target(card.frontmatter, **moved) : card.frontmatter;
  // A note archived meanwhile takes the correction where it stands, as it takes an approval.
  auto target = resolve_amend_target(card.vault, get_field(fm, "target"));
  if (!target) target = resolve_archive_target(card.vault, get_field(fm, "target"));
  if (!target || vault::path_presence(*target).is_absent()) return {};
  const auto changes = read_amend_changes(fm);
  if (!changes) return {};
  const auto note = load_note_at(*target);
  if (!note) {
    // A note that cannot be read just now keeps the rejected card as it is, for a later run to
    // settle: archived now, the journal would go on holding the value the student rejected.
    const auto text = vault::read_note(*target);
    if (!text) {
      if (auto reason = vault::note_read_failure(*target, text.error())) {
        return std::unexpected(vault::WriteError::failed(vault::target_unreadable_text(*reason)));
      }
    }
    return {};
  }

  const std::string created_by = card_field_text(fm, "created_by");
  for (const auto& [key, change] : changes->first) {
    if (!key.is_string()) continue;
    const std::string& field = key.as_string();
    const YamlValue* to = change.is_mapping() ? get_field(change, "to") : nullptr;
    if (!is_amendable_field(field, created_by) || to == nullptr) continue;
    const YamlValue* from = get_field(change, "from");
    if (typed_values_differ(typed_field_value(field, get_field(note->frontmatter, field)),
                            typed_field_value(field, from))) {
      continue;
    }

    if (auto may = vault::check_actor_may_write(card.vault, card.ctx); !may) {
      return std::unexpected(vault::WriteError::refused(may.error()));
    }
    const std::string rel = vault::relative_note_path(card.vault, *target);
    auto resolved = journal::resolve_write_target(card.vault, rel, card.journal);
    if (!resolved) return std::unexpected(vault::WriteError::target(resolved.error().message()));
    // The note is read and its record appended under the writer lock, as every write is: no
    // other writer changes the value between the look and the record.
    auto corrected = notes::rewrite_note_atomically(
        card.vault, card.journal, *resolved, rel,
        [&](const std::string& text, notes::JournaledWrite& write)
            -> std::expected<std::optional<std::string>, vault::WriteError> {
          return journal_rejection(card, *resolved, field, *to, text, write);
        });
    if (!corrected) return std::unexpected(corrected.error());
  }
  return {};
}

}  // namespace brisol::approvals
