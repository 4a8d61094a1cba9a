#include "journal/id_keepers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "journal/journal_reader.hpp"
#include "journal/placed_names.hpp"
#include "journal/places_view.hpp"
#include "text/json_value.hpp"
#include "vault/actors.hpp"
#include "vault/folder_listing.hpp"

namespace brisol::journal {

namespace fs = std::filesystem;

namespace {

using Row = vault::NoteFactsRow;

std::string cannot_tell(std::string_view id, std::size_t holders) {
  return fmt::format("{} is carried by {} notes and the journal does not read whole", id, holders);
}

}  // namespace

std::optional<IdPlaces> id_places(Journal& journal, std::string_view id) {
  const std::string here = device_name();
  const auto records = journal_records_for(journal, id);
  // A day file not read may hold the record that placed a holder: none is chosen until the
  // journal reads whole.
  if (!records) return std::nullopt;
  IdPlaces places;
  for (const JournalRecord& record : *records) {
    // A repair's record names the copy it took the id from: no place of the id.
    if (record.text_is(JournalRecord::Text::Field, "id")) continue;
    std::string place;
    if (record.op_is(JournalOp::Move) || record.op_is(JournalOp::Delete)) {
      const JsonValue to = record.member("new");
      if (!to.is_string()) continue;
      place = to.get<std::string>();
    } else if (auto path = record.text(JournalRecord::Text::Path)) {
      place = *path;
    } else {
      continue;
    }
    // A pulled set applied to a note is no placing of it: only the pull's create of a note from a
    // text, and the moves it made to follow the records, put one somewhere.
    if (record.text_is(JournalRecord::Text::Actor, vault::kSyncActor) && record.device() == here &&
        !record.op_is(JournalOp::Set)) {
      places.pulled.insert(place);
    }
    if (!record.op_is(JournalOp::Set)) places.placed.insert(place);
    places.journaled.insert(std::move(place));
  }
  return places;
}

std::vector<std::size_t> keeper_indices(const std::vector<std::string_view>& holders,
                                        const IdPlaces& places, const std::string* at,
                                        const std::string* local) {
  const auto holder_at = [&](const std::string* rel) -> std::optional<std::size_t> {
    if (rel == nullptr) return std::nullopt;
    auto holder = std::ranges::find(holders, std::string_view(*rel));
    if (holder == holders.end()) return std::nullopt;
    return static_cast<std::size_t>(holder - holders.begin());
  };
  // Every move this desktop makes is journaled here, a pulled one too: while the note still
  // stands where this desktop last put it, a holder anywhere else came there by hand, at the
  // records' place (a copy whose name a pulled move wants, the move waiting on it) or at a place
  // the note left.
  if (const auto kept = holder_at(local)) return {*kept};
  if (const auto placed = holder_at(at)) return {*placed};
  std::vector<std::size_t> pulled;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (places.pulled.contains(std::string(holders[i]))) pulled.push_back(i);
  }
  if (!pulled.empty()) return pulled;
  const auto first_in = [&](const std::unordered_set<std::string>& set) {
    return std::ranges::find_if(
        holders, [&](std::string_view rel) { return set.contains(std::string(rel)); });
  };
  auto journaled = first_in(places.placed);
  if (journaled == holders.end()) journaled = first_in(places.journaled);
  if (journaled == holders.end()) journaled = holders.begin();
  return {static_cast<std::size_t>(journaled - holders.begin())};
}

std::optional<std::vector<std::string>> shared_id_keepers(Journal& journal, std::string_view id,
                                                          const std::vector<std::string>& holders,
                                                          const NotePlaces& places) {
  const auto known = id_places(journal, id);
  if (!known) return std::nullopt;
  const std::vector<std::string_view> rels(holders.begin(), holders.end());
  std::vector<std::string> out;
  for (std::size_t i : keeper_indices(rels, *known, places.place(id), places.local(id))) {
    out.push_back(holders[i]);
  }
  return out;
}

std::unordered_map<std::string_view, IdKeepers> keepers_of_shared_ids(const std::vector<Row>& rows,
                                                                      Journal& journal,
                                                                      std::string_view only) {
  // Each id's first holder, and the holders in walk order of the ids held more than once.
  std::unordered_map<std::string_view, const Row*> first;
  std::unordered_map<std::string_view, std::vector<const Row*>> several;
  first.reserve(only.empty() ? rows.size() : 2);
  for (const Row& row : rows) {
    if (!row.facts.readable || row.facts.id.empty()) continue;
    if (!only.empty() && row.facts.id != only) continue;
    auto [held, fresh] = first.try_emplace(row.facts.id, &row);
    if (fresh) continue;
    std::vector<const Row*>& holders = several[row.facts.id];
    if (holders.empty()) holders.push_back(held->second);
    holders.push_back(&row);
  }
  std::unordered_map<std::string_view, IdKeepers> shared;
  // The notes that are there but do not read just now, by path: one standing at the place the
  // records give an id, or where this desktop last put it (a pulled move not followed here yet),
  // is that id's note still (it is never taken for gone), so a note carrying the id elsewhere that
  // no record ever put at its path is a copy of it.
  std::unordered_map<std::string_view, const Row*> unreadable;
  for (const Row& row : rows) {
    if (!row.facts.readable) unreadable.emplace(row.rel, &row);
  }
  // The ids whose records ever put a note where one of them stands (placed_names.hpp): any other
  // id has neither its place nor this desktop's last placing there, and needs no places view.
  // None while that cannot be told.
  std::optional<std::optional<std::unordered_set<std::string>>> placed_there;
  const auto may_stand_there = [&](std::string_view id) {
    if (!placed_there) {
      std::vector<std::string_view> paths;
      paths.reserve(unreadable.size());
      for (const auto& [rel, row] : unreadable) paths.push_back(rel);
      placed_there = ids_placed_at(journal, paths);
    }
    return !*placed_there || (*placed_there)->contains(std::string(id));
  };
  std::optional<NotePlaces> placed;
  const auto places_here = [&]() -> const NotePlaces* {
    if (!placed) {
      const auto view = whole_places_view(journal);
      if (!view) return nullptr;
      placed = (*view)->places(device_name());
      // Built for want of the names table: the next look asks the table.
      if (placed_there && !*placed_there) save_placed_names(journal, **view);
    }
    return &*placed;
  };
  const auto unreadable_at = [&](std::string_view id) -> const Row* {
    if (unreadable.empty() || !may_stand_there(id)) return nullptr;
    const NotePlaces* places = places_here();
    if (places == nullptr) return nullptr;
    for (const std::string* at : {places->place(id), places->local(id)}) {
      if (at == nullptr) continue;
      if (auto row = unreadable.find(std::string_view(*at)); row != unreadable.end()) {
        return row->second;
      }
    }
    return nullptr;
  };
  for (const auto& [id, holders] : several) {
    const auto known = id_places(journal, id);
    // Every holder keeps the id this run.
    if (!known) continue;
    const NotePlaces* places = places_here();
    if (places == nullptr) continue;
    std::vector<std::string_view> rels;
    rels.reserve(holders.size());
    for (const Row* row : holders) rels.emplace_back(row->rel);
    const Row* held = unreadable_at(id);
    IdKeepers& keepers = shared[id];
    for (std::size_t i : keeper_indices(rels, *known, places->place(id), places->local(id))) {
      // The note at the id's place does not read: a holder no record placed is only a copy of it.
      if (held != nullptr && !known->placed.contains(std::string(rels[i]))) continue;
      if (keepers.first == nullptr) keepers.first = holders[i];
      keepers.all.insert(holders[i]);
    }
    if (keepers.first == nullptr) {
      keepers.first = held;
      keepers.all.insert(held);
    }
  }
  // An id one readable note carries while the note at its place does not read.
  if (!unreadable.empty()) {
    for (const auto& [id, holder] : first) {
      if (several.contains(id)) continue;
      const Row* held = unreadable_at(id);
      if (held == nullptr || held == holder) continue;
      const auto known = id_places(journal, id);
      // A holder a create or move put at its path may be the note itself, its place taken by
      // another text: it keeps the id.
      if (!known || known->placed.contains(holder->rel)) continue;
      IdKeepers& keepers = shared[id];
      keepers.first = held;
      keepers.all.insert(held);
    }
  }
  return shared;
}

std::expected<const vault::NoteFactsRow*, std::string> id_keeper_row(const std::vector<Row>& rows,
                                                                     Journal& journal,
                                                                     std::string_view id) {
  const Row* one = nullptr;
  std::size_t carriers = 0;
  bool unreadable = false;
  for (const Row& row : rows) {
    if (!row.facts.readable) unreadable = true;
    if (!row.facts.readable || row.facts.id != id) continue;
    if (carriers++ == 0) one = &row;
  }
  // The journal is read only when the answer may differ from the one note carrying the id.
  if (carriers == 0 || (carriers == 1 && !unreadable)) return one;
  const auto shared = keepers_of_shared_ids(rows, journal, id);
  if (auto kept = shared.find(id); kept != shared.end()) return kept->second.first;
  if (carriers == 1) return one;
  return std::unexpected(cannot_tell(id, carriers));
}

std::expected<std::optional<std::string>, std::string> id_keeper(const fs::path& root,
                                                                 Journal& journal,
                                                                 std::string_view id) {
  std::shared_ptr<const std::vector<Row>> rows;
  try {
    rows = vault::list_vault_note_facts(root);
  } catch (const vault::FolderListingError& error) {
    return std::unexpected(std::string(error.what()));
  }
  auto row = id_keeper_row(*rows, journal, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (*row == nullptr) return std::nullopt;
  return (*row)->rel;
}

namespace {

vault::IdLookup keeper_lookup(const fs::path& root, Journal& journal) {
  return [&root, &journal](
             std::string_view id) -> std::expected<std::optional<fs::path>, vault::TargetError> {
    const auto unread = [&](const std::string& why) {
      return std::unexpected(vault::TargetError{vault::TargetError::Kind::Unreadable,
                                                fmt::format("{} ({})", id, why)});
    };
    std::shared_ptr<const std::vector<Row>> rows;
    try {
      rows = vault::list_vault_note_facts(root);
    } catch (const vault::FolderListingError& error) {
      return unread(error.what());
    }
    auto row = id_keeper_row(*rows, journal, id);
    if (!row) return unread(row.error());
    if (*row == nullptr) return std::nullopt;
    return fs::path(*(*row)->path);
  };
}

}  // namespace

std::expected<fs::path, vault::TargetError> resolve_write_target(const fs::path& root,
                                                                 std::string_view target,
                                                                 Journal& journal) {
  return vault::resolve_write_target(root, target, keeper_lookup(root, journal));
}

std::expected<fs::path, vault::TargetError> resolve_note_target(const fs::path& root,
                                                                std::string_view target,
                                                                Journal& journal) {
  return vault::resolve_note_target(root, target, keeper_lookup(root, journal));
}

}  // namespace brisol::journal
