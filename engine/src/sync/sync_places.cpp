#include "sync/sync_places.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "journal/places_view.hpp"
#include "notes/held_writes.hpp"
#include "notes/note_ops.hpp"
#include "platform/chunked_file.hpp"
#include "platform/file_kind.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "sync/sync_rules.hpp"
#include "sync/sync_withheld.hpp"
#include "text/json_value.hpp"
#include "vault/folder_listing.hpp"
#include "vault/free_names.hpp"
#include "vault/ids.hpp"
#include "vault/name_case.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::sync {

namespace fs = std::filesystem;

Placed place_notes(const PlaceNotes& in, VaultNotes& notes, journal::Journal& journal,
                   std::vector<std::string>& lines) {
  struct Move {
    std::string id, from, to;
    std::string origin;  // where the note was before a step aside
  };
  std::vector<Move> plan;
  std::vector<std::string> ids;
  for (const auto& [id, path] : in.places->places()) ids.push_back(id);
  std::ranges::sort(ids);
  for (const std::string& id : ids) {
    if (in.withheld->contains(id)) continue;
    const std::string& to = *in.places->place(id);
    const std::vector<std::string> holders = notes.holders(id);
    if (holders.size() != 1 || holders.front() == to) continue;
    const std::string& from = holders.front();
    // Where this desktop last put the note, as its records (or, without any, the records before
    // this pull) have it: a note found anywhere else was moved by hand since, which the next sync
    // journals before it moves anything.
    const std::string* last = in.places->local(id);
    if (last == nullptr) last = in.before->place(id);
    if (last != nullptr && *last != from) continue;
    if (in.held->held_by(from) || in.held->held_by(to)) {
      lines.push_back(
          fmt::format("sync: {} waits for an unfinished write before it moves to {}", from, to));
      continue;
    }
    plan.push_back({id, from, to, from});
  }
  Placed placed;
  const auto move = [&](const Move& m, const std::string& to) {
    auto done = notes::move_note(in.vault, m.from, to, in.ctx, journal);
    if (!done) {
      lines.push_back(
          fmt::format("sync: {} could not be renamed to {} ({})", m.from, to, done.error().text()));
      if (done.error().kind == vault::WriteErrorKind::Failed) {
        placed.failed.push_back({m.from, to, m.id});
      }
      return false;
    }
    notes.moved(m.from, *done);
    ++placed.moved;
    return true;
  };
  while (!plan.empty()) {
    bool progress = false;
    for (auto it = plan.begin(); it != plan.end();) {
      const auto held = notes.at(it->to);
      if (held && vault::name_case_key(*held) != vault::name_case_key(it->from)) {
        // A note that is itself on its way elsewhere makes room first.
        if (std::ranges::any_of(plan, [&](const Move& m) { return m.from == *held; })) {
          ++it;
          continue;
        }
        lines.push_back(fmt::format(
            "sync: {} stays where it is: {} holds another entry that no record moves away",
            it->from, it->to));
      } else if (move(*it, it->to)) {
        // Every rename the placing makes is told, with the name the note had here.
        if (const std::string* wanted = in.places->wanted(it->id); wanted && *wanted != it->to) {
          lines.push_back(fmt::format("sync: {} took the name {}: {} is another note's",
                                      it->origin, it->to, *wanted));
        } else {
          lines.push_back(fmt::format("sync: {} moved to {}", it->origin, it->to));
        }
      }
      it = plan.erase(it);
      progress = true;
    }
    if (progress || plan.empty()) continue;
    // Notes taking each other's names: the first steps aside through a name of its own, which no
    // record gives any note.
    Move& first = plan.front();
    const std::string aside =
        vault::free_listed_name(notes, first.from.substr(0, first.from.find('/')), first.from, ".sync-aside");
    if (move(first, aside)) {
      first.from = aside;
    } else {
      plan.erase(plan.begin());
    }
  }
  return placed;
}

}  // namespace brisol::sync
