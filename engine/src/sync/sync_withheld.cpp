#include "sync/sync_withheld.hpp"

#include <algorithm>
#include <unordered_map>

#include "journal/id_keepers.hpp"
#include "platform/path_text.hpp"
#include "rank/reapply.hpp"
#include "sync/sync_rules.hpp"
#include "text/json_value.hpp"
#include "vault/note.hpp"

namespace brisol::sync {

namespace {

bool is_commitment_card_kind(const JsonValue& kind) {
  return kind.is_string() && (kind.get<std::string>() == "commitment-ask" ||
                              kind.get<std::string>() == "commitment-check");
}

}  // namespace

std::set<std::string> withheld_note_ids(const journal::JournalRecords& records) {
  std::set<std::string> ids;
  for (const journal::JournalRecord& record : records) {
    if (!record.op_is(journal::JournalOp::Create)) continue;
    const auto id = record.text(journal::JournalRecord::Text::Id);
    if (!id || id->empty() || !record.new_is_object()) continue;
    // The pull's placing of another desktop's note is a create of the sync's too: only what the
    // note says of its maker and kind tells a card.
    const JsonValue created = record.member("new");
    auto by = created.find("created_by");
    auto kind = created.find("kind");
    if ((by != created.end() && by->is_string() && by->get<std::string>() == kSyncActor) ||
        (kind != created.end() && is_commitment_card_kind(*kind))) {
      ids.emplace(*id);
    }
  }
  return ids;
}

std::set<std::string> sync_created_ids(const journal::JournalRecords& records) {
  std::set<std::string> ids;
  for (const journal::JournalRecord& record : records) {
    const auto id = record.text(journal::JournalRecord::Text::Id);
    if (id && !id->empty() && record.op_is(journal::JournalOp::Create) &&
        record.text_is(journal::JournalRecord::Text::Actor, kSyncActor)) {
      ids.emplace(*id);
    }
  }
  return ids;
}

bool refused_by_receivers(const journal::JournalRecord& record) {
  const auto field = record.text(journal::JournalRecord::Text::Field);
  return field && !is_record_field_name(*field);
}

void Withheld::keep_copy_writes(const journal::JournalRecords& records) {
  copy_writes_.merge(rank::repaired_copy_writes(records));
}

void Withheld::keep_unrepaired_copy_writes(const journal::JournalRecords& records,
                                           const vault::VaultNotes& notes,
                                           const journal::NotePlaces& places,
                                           journal::Journal& journal) {
  // id -> the paths of its carriers the id repair will give ids of their own (none when one note
  // carries it, or the journal cannot tell which keeps it).
  std::unordered_map<std::string, std::vector<std::string>> copies_of;
  const auto copies = [&](const std::string& id) -> const std::vector<std::string>& {
    auto [at, fresh] = copies_of.try_emplace(id);
    if (!fresh) return at->second;
    std::vector<std::string> holders = notes.holders(id);
    if (holders.size() < 2) return at->second;
    const auto keepers = journal::shared_id_keepers(journal, id, holders, places);
    if (!keepers) return at->second;
    std::erase_if(holders, [&](const std::string& rel) {
      return std::ranges::find(*keepers, rel) != keepers->end();
    });
    at->second = std::move(holders);
    return at->second;
  };
  for (const journal::JournalRecord& record : records) {
    if (!record.op_is(journal::JournalOp::Set) ||
        record.text_is(journal::JournalRecord::Text::Field, "id")) {
      continue;
    }
    const auto id = record.text(journal::JournalRecord::Text::Id);
    const auto path = record.text(journal::JournalRecord::Text::Path);
    if (!id || !path) continue;
    // A write at the path of a carrier the repair will re-id went to that copy: the repair makes
    // it the copy's for good (keep_copy_writes), and no other desktop may take it for the note's.
    const std::vector<std::string>& to_repair = copies(std::string(*id));
    if (std::ranges::find(to_repair, *path) == to_repair.end()) continue;
    unrepaired_writes_.insert(std::string(record.line()));
  }
}

bool is_sync_card_text(std::string_view text) { return detect_sync_card(text).has_value(); }

Withheld Withheld::find(const std::filesystem::path& vault, const std::vector<std::string>& paths,
                        const journal::JournalRecords& records,
                        const std::vector<std::string>& cursor_ids) {
  Withheld withheld;
  for (const std::string& path : paths) {
    if (!path.starts_with("approvals/") && !path.starts_with("archive/")) continue;
    auto text = vault::read_note(vault / platform::path_from_utf8(path));
    if (!text) continue;
    if (auto card = detect_sync_card(*text)) {
      withheld.paths_.insert(path);
      if (card->id) withheld.ids_.insert(*card->id);
    }
  }
  withheld.ids_.merge(withheld_note_ids(records));
  withheld.cursor_ids_.insert(cursor_ids.begin(), cursor_ids.end());
  if (withheld.ids_.empty()) return withheld;
  // Sync cards and everything the journal says about them stay on this desktop, under every name
  // they had.
  for (const journal::JournalRecord& record : records) {
    const auto id = record.text(journal::JournalRecord::Text::Id);
    if (!id || !withheld.ids_.contains(std::string(*id))) continue;
    if (auto path = record.text(journal::JournalRecord::Text::Path);
        path && path->ends_with(".md")) {
      withheld.paths_.emplace(*path);
    }
    // A set's values are the field's, not names: a card's `target` set to a note's name must not
    // keep that note's records here.
    if (record.op_is(journal::JournalOp::Set)) continue;
    for (std::string_view key : {"old", "new"}) {
      const JsonValue value = record.member(key);
      if (value.is_string() && value.get<std::string>().ends_with(".md")) {
        withheld.paths_.insert(value.get<std::string>());
      }
    }
  }
  return withheld;
}

bool Withheld::keeps_record(const journal::JournalRecord& record) const {
  const auto id = record.text(journal::JournalRecord::Text::Id);
  const auto path = record.text(journal::JournalRecord::Text::Path);
  if (id && cursor_ids_.contains(std::string(*id))) return true;
  if (!copy_writes_.empty() && copy_writes_.contains(std::string(record.line()))) return true;
  if (waits_for_repair(record)) return true;
  return record.text_is(journal::JournalRecord::Text::Actor, kSyncActor) ||
         record.op_is(journal::JournalOp::Supersede) || (id && ids_.contains(std::string(*id))) ||
         (path && paths_.contains(std::string(*path))) || refused_by_receivers(record);
}

}  // namespace brisol::sync
