#include "approvals/card_target.hpp"

#include <fmt/format.h>

#include "approvals/amendments.hpp"
#include "approvals/card_creates.hpp"
#include "approvals/cards.hpp"
#include "journal/id_keepers.hpp"
#include "journal/journal_days.hpp"
#include "notes/note_writer.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::approvals {

namespace fs = std::filesystem;
using journal::JournalOp;
using journal::JournalRecord;

namespace {

// What stands at the card's `target` now: no note (gone or never there), a note with this id
// (none when it has no id), or why a look cannot tell.
struct AtTarget {
  bool note = false;
  std::optional<std::string> id;
  std::optional<std::string> unknown;
};

AtTarget look_at_target(const fs::path& path) {
  AtTarget at;
  const platform::KindLook kind = platform::entry_kind(path);
  if (kind.cannot_tell()) {
    at.unknown = kind.error().message();
    return at;
  }
  if (kind.is_absent() || kind.kind() != platform::EntryKind::Regular) return at;
  at.note = true;
  if (auto note = load_note_at(path)) {
    if (auto id = get_field_text(note->frontmatter, "id"); id && vault::is_note_id(*id)) at.id = id;
  }
  return at;
}

// The id the card names its note by: its `target_id`, else the journal's answer; the refusal when
// the journal could not be read whole.
std::expected<std::optional<std::string>, AmendRefused> card_note_id(const CardInput& card,
                                                                     const std::string& target) {
  if (auto id = get_field_text(card.frontmatter, "target_id"); id && vault::is_note_id(*id)) {
    return id;
  }
  const auto records = whole_journal(card.journal);
  if (!records) {
    return std::unexpected(AmendRefused{records.error().text(), RefusalKind::Unread});
  }
  const std::string card_id = get_field_text(card.frontmatter, "id").value_or("");
  return target_id_by_records(**records, target, card.rel_path, card_id);
}

}  // namespace

std::optional<std::string> target_id_by_records(std::span<const JournalRecord> records,
                                                std::string_view target, std::string_view card_rel,
                                                std::string_view card_id) {
  std::optional<std::string> held;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const JournalRecord& record = records[i];
    const std::optional<JournalOp> op = record.op();
    if (!op) continue;
    const auto id = record.text(JournalRecord::Text::Id);
    const auto path = record.text(JournalRecord::Text::Path);
    if (op == JournalOp::Create && (path == card_rel || (!card_id.empty() && id == card_id))) {
      // The card was filed here: what held the name until now is its note. A migration records
      // a whole vault at once, so the notes its creates name beside the card's stood there with
      // it, in whatever order it wrote them.
      if (!journal::is_migration_create(record)) break;
      for (std::size_t j = i + 1; j < records.size() && journal::is_migration_create(records[j]);
           ++j) {
        const auto with = records[j].text(JournalRecord::Text::Id);
        if (with && !with->empty() && records[j].text_is(JournalRecord::Text::Path, target)) {
          held = std::string(*with);
        }
      }
      break;
    }
    if (!id || id->empty()) continue;
    if (op == JournalOp::Move || op == JournalOp::Delete) {
      // Only a record that names the target can place a note there: the line is looked at first.
      if (record.line().find(target) == std::string_view::npos) continue;
      if (json_str_field(record.json(), "new") == target) {
        held = std::string(*id);
      } else if (path == target && held == *id) {
        held.reset();  // it left the name
      }
      continue;
    }
    if (path == target) held = std::string(*id);
  }
  return held;
}

std::expected<std::optional<std::string>, AmendRefused> moved_card_target(const CardInput& card) {
  const YamlValue* value = get_field(card.frontmatter, "target");
  if (value == nullptr || !value->is_string() || !is_plain_relative_path(value->as_string())) {
    return std::nullopt;
  }
  const std::string target = value->as_string();
  const AtTarget at = look_at_target(card.vault / platform::path_from_utf8(target));
  if (at.unknown) {
    return std::unexpected(
        AmendRefused{vault::target_unreadable_text(*at.unknown), RefusalKind::Unread});
  }
  auto wanted = card_note_id(card, target);
  if (!wanted) {
    // A note still at the target is the card's as far as anyone can tell; an empty one waits.
    if (at.note) return std::nullopt;
    return std::unexpected(wanted.error());
  }
  // The target holds the card's note, or a note whose id cannot say otherwise.
  if (!*wanted || (at.note && (!at.id || at.id == **wanted))) return std::nullopt;

  // A copy made by hand carries the note's id until the id repair gives it one of its own: the
  // card follows the note the repair keeps, and waits while that cannot be told.
  auto kept = journal::id_keeper(card.vault, card.journal, **wanted);
  if (!kept) {
    return std::unexpected(
        AmendRefused{vault::target_unreadable_text(kept.error()), RefusalKind::Unread});
  }
  if (!*kept) return std::nullopt;
  const std::string& rel = **kept;
  if (rel == target) return std::nullopt;
  return rel;
}

YamlValue card_with_target(const YamlValue& card, const std::string& rel) {
  YamlValue copy = card;
  for (auto& [key, value] : copy.as_mapping()) {
    if (key.is_string() && key.as_string() == "target") value = YamlValue::string(rel);
  }
  return copy;
}

std::expected<void, vault::WriteError> retarget_card(const CardInput& card,
                                                     const std::string& rel) {
  // A JSON text is a YAML double-quoted scalar: any name reads back as written.
  const std::vector<notes::FieldPair> pairs{{"target", canonical_json(JsonValue(rel))}};
  auto set = notes::set_note_fields(card.vault, card.rel_path, pairs, card.ctx, card.journal);
  if (!set) return std::unexpected(set.error());
  return {};
}

}  // namespace brisol::approvals
