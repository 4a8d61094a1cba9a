/*
 * Reduces a list of journal records to three maps keyed by note id: the path a note ends up with,
 * the record that decided it, and the last target written on this desktop. A first pass filters
 * the records and fills the local map in the order given; the rest are sorted by their own key and
 * replayed against a table of held names. Only the local map therefore depends on the caller's
 * order. The lookups just read the finished maps.
 */
#include "journal/note_places.hpp"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "journal/journal_record.hpp"
#include "text/json_value.hpp"
#include "vault/actors.hpp"
#include "vault/free_names.hpp"
#include "vault/ids.hpp"
#include "vault/name_case.hpp"
#include "vault/note_path.hpp"
#include "vault/vault.hpp"

namespace brisol::journal {

// A create is placed by its "path", a move or delete by the text in "new". A record with an
// unknown op has no op and falls out at the second test.
std::optional<std::string> place_target_of(const JournalRecord& record) {
  const auto op = record.op();
  if (op == JournalOp::Create) {
    const auto path = record.text(JournalRecord::Text::Path);
    return path ? std::optional<std::string>(*path) : std::nullopt;
  }
  if (op != JournalOp::Move && op != JournalOp::Delete) return std::nullopt;
  return record.member_text("new");
}

bool place_record_before(const PlaceRecord& a, const PlaceRecord& b) {
  return std::tie(a.ts, a.writer_class, a.device, a.seq, a.line) <
         std::tie(b.ts, b.writer_class, b.device, b.seq, b.line);
}

bool is_note_folder_path(std::string_view path) { return vault::is_note_path(path); }

NotePlaces NotePlaces::of(const JournalRecords& records, std::string_view here) {
  NotePlaces out;
  std::vector<std::pair<std::string, PlaceRecord>> placing;  // id, record
  for (const JournalRecord& record : records) {
    const auto id = record.text(JournalRecord::Text::Id);
    if (!id || !vault::is_note_id(*id)) continue;
    std::optional<std::string> target = place_target_of(record);
    if (!target || !is_note_folder_path(*target)) continue;
    // This stands before the sync check so that sync's records count here, and before `target` is
    // moved from below.
    if (record.device() == here) out.local_.insert_or_assign(std::string(*id), *target);
    const std::string_view actor = record.text(JournalRecord::Text::Actor).value_or("");
    if (actor == vault::kSyncActor) continue;
    placing.emplace_back(
        std::string(*id),
        PlaceRecord{std::move(*target), std::string(record.ts()), vault::write_class_rank(actor),
                    std::string(record.device()), record.seq(), std::string(record.line())});
  }
  std::ranges::stable_sort(placing, [](const auto& a, const auto& b) {
    return place_record_before(a.second, b.second) ||
           (!place_record_before(b.second, a.second) && a.first < b.first);
  });

  // The records replayed in that order: each gives up its note's name and takes its target, or,
  // where another note holds that name at this point, the first free numbered name beside it. A
  // note so keeps the name it was given until a record of its own moves it again.
  std::unordered_map<std::string, std::string> holder;  // name case key -> id
  for (auto& [id, record] : placing) {
    // The note's own name is released first, so a record aimed at the name it already holds gets
    // it again and not a numbered one.
    if (auto had = out.places_.find(id); had != out.places_.end()) {
      auto held = holder.find(vault::name_case_key(had->second));
      if (held != holder.end() && held->second == id) holder.erase(held);
    }
    const std::string_view target = record.target;
    // For "tasks/n.md" the slash is at 5 and the size 10, so the stem has 10 - 5 - 4 = 1
    // character, "n"; the 4 covers the slash and ".md".
    const std::size_t slash = target.rfind('/');
    std::string name =
        vault::first_free_name({.folder = target.substr(0, slash),
                                .stem = target.substr(slash + 1, target.size() - slash - 4)},
                               [&](const std::string& candidate) {
                                 return holder.contains(vault::name_case_key(candidate));
                               })
            .name;
    holder.emplace(vault::name_case_key(name), id);
    out.places_.insert_or_assign(id, std::move(name));
    // Moved last, because `target` is a view into this record.
    out.deciding_.insert_or_assign(id, std::move(record));
  }
  return out;
}

const std::string* NotePlaces::place(std::string_view id) const {
  auto at = places_.find(std::string(id));
  return at == places_.end() ? nullptr : &at->second;
}

// Can differ from the place: a note that wanted "tasks/a.md" may sit at "tasks/a-2.md".
const std::string* NotePlaces::wanted(std::string_view id) const {
  auto at = deciding_.find(std::string(id));
  return at == deciding_.end() ? nullptr : &at->second.target;
}

const std::string* NotePlaces::local(std::string_view id) const {
  auto at = local_.find(std::string(id));
  return at == local_.end() ? nullptr : &at->second;
}

}  // namespace brisol::journal
