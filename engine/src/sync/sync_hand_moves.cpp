#include "sync/sync_hand_moves.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "journal/note_places.hpp"
#include "journal/places_view.hpp"
#include "notes/held_writes.hpp"
#include "notes/note_ops.hpp"
#include "platform/chunked_file.hpp"
#include "platform/file_kind.hpp"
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
#include "vault/vault_notes.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::sync {

namespace fs = std::filesystem;
using vault::unreadable_note_at;
using vault::VaultNotes;

namespace {

// The ids of the notes this desktop's records put somewhere, in byte order.
std::vector<std::string> local_ids(const journal::NotePlaces& places) {
  std::vector<std::string> ids;
  for (const auto& [id, path] : places.locals()) ids.push_back(id);
  std::ranges::sort(ids);
  return ids;
}

// The first note here that cannot be read, or read as a note (any of them may carry any id).
std::optional<std::string> unreadable_note(const VaultNotes& notes) {
  using Kind = vault::UnreadableNote::Kind;
  for (const Kind kind : {Kind::kNotRead, Kind::kNotANote}) {
    if (const vault::UnreadableNote* entry = notes.first_unreadable(kind)) return entry->path;
  }
  return std::nullopt;
}

// What the pass looks at, read under the writer lock: where this desktop's records put its notes,
// and where the notes are.
struct HandMovesLook {
  const fs::path& vault;
  const notes::HeldWrites& held;
  const journal::NotePlaces& places;
  const std::set<std::string>& withheld;
  VaultNotes& notes;
  vault::WriteCtx ctx;
};

// The student's move or archive of the note `id` from `last` to `to`, as a record.
JsonValue hand_move_record(const HandMovesLook& look, journal::JournalOp op, const std::string& id,
                           const std::string& last, const std::string& to) {
  journal::JournalEntry entry = journal::journal_entry(look.ctx, op, last);
  entry.id = id;
  entry.old_value = last;
  entry.new_value = to;
  return journal::build_journal_record(entry);
}

// The note `id`, last journaled at `last`, found at `now` alone.
void found_elsewhere(const HandMovesLook& look, const std::string& id, const std::string& last,
                     const std::string& now, std::vector<JsonValue>& found,
                     std::vector<std::string>& lines) {
  // Where the records put it already (a pulled move finished by the recovery of a run killed
  // before it moved the note itself) is no move of the student's. A name the account cannot
  // store keeps the note on this desktop alone, as its text.
  const std::string* place = look.places.place(id);
  if (now == last || (place != nullptr && now == *place) || look.held.held_by(now) ||
      !is_syncable_path(look.vault, now)) {
    return;
  }
  const bool archived = now.starts_with("archive/") && !last.starts_with("archive/");
  found.push_back(hand_move_record(
      look, archived ? journal::JournalOp::Delete : journal::JournalOp::Move, id, last, now));
  lines.push_back(fmt::format("sync: {} was moved outside the engine to {}", last, now));
}

// The note `id`, last journaled at `last`, found nowhere.
void found_nowhere(const HandMovesLook& look, const std::string& id, const std::string& last,
                   std::vector<JsonValue>& found, std::vector<std::string>& lines) {
  // Gone: the student's archive, whether or not a sync has seen the note at that name, once
  // every note here could be read (an unread one may be it). An archived note removed by hand
  // stays archived elsewhere; a name the account cannot store kept the note here alone.
  if (last.starts_with("archive/") || !is_syncable_path(look.vault, last)) return;
  if (const auto unsure = unreadable_note(look.notes)) {
    lines.push_back(fmt::format(
        "sync: {} is not here, and {} cannot be read; whether it was removed is told once it "
        "reads",
        last, *unsure));
    return;
  }
  const std::string to = vault::free_listed_name(look.notes, "archive", last, "");
  found.push_back(hand_move_record(look, journal::JournalOp::Delete, id, last, to));
  look.notes.added(to, id);
  lines.push_back(fmt::format(
      "sync: {} was removed outside the engine; the other desktops archive it as {}", last, to));
}

// The records of the notes moved or removed by hand, in id order.
std::vector<JsonValue> hand_moves(const HandMovesLook& look, std::vector<std::string>& lines) {
  std::vector<JsonValue> found;
  for (const std::string& id : local_ids(look.places)) {
    // Only a note this desktop's own records put somewhere was here to be moved or removed.
    const std::string* last = look.places.local(id);
    if (last == nullptr || look.withheld.contains(id)) continue;
    const std::vector<std::string> holders = look.notes.holders(id);
    // Two notes with one id: copies the id repair settles, not a move.
    if (holders.size() > 1 || look.held.held_by(*last)) continue;
    // A note that is there but cannot be read as one is the note its name was given to: it keeps
    // its place (a readable note elsewhere with its id is a copy, not where it went), and nothing
    // is told of it until it reads.
    if (auto why = unreadable_note_at(look.vault, look.notes, *last)) {
      lines.push_back(fmt::format(
          "sync: {} cannot be read as a note ({}); it keeps its place, and the sync waits for it",
          *last, *why));
      continue;
    }
    if (holders.size() == 1) {
      found_elsewhere(look, id, *last, holders.front(), found, lines);
    } else {
      found_nowhere(look, id, *last, found, lines);
    }
  }
  return found;
}

// Journals the records found in one group.
void journal_found(journal::Journal& journal, const std::vector<JsonValue>& found,
                   std::vector<std::string>& lines) {
  if (found.empty()) return;
  journal::JournalGroup group(journal);
  bool appended = true;
  for (const JsonValue& record : found) {
    appended = appended && journal::append_journal_record(journal, record).has_value();
  }
  if (!group.commit() || !appended) {
    lines.push_back(
        "sync: the notes moved outside the engine could not be journaled; the next sync tries "
        "again");
  }
}

}  // namespace

std::vector<std::string> journal_hand_moves(const fs::path& vault, journal::Journal& journal) {
  std::vector<std::string> lines;
  const auto lock = vault::lock_note_writer(vault);
  if (!lock) {
    lines.push_back(
        fmt::format("sync: notes moved outside the engine are looked for at the next sync ({})",
                    lock.error().text()));
    return lines;
  }
  // A note an unfinished write holds may be anywhere between its two names: none is told.
  const notes::HeldWrites held = notes::held_writes(vault);
  if (!held.unknown.empty()) return lines;
  journal::invalidate_journal_cache(journal);
  // The view the journal feeds: a day file is read again only when it changed since.
  const auto view = journal::whole_places_view(journal);
  if (!view) {
    lines.push_back(fmt::format(
        "sync: {} unreadable ({}); notes moved outside the engine are looked for once it reads",
        view.error().file, view.error().reason));
    return lines;
  }
  const journal::NotePlaces places = (*view)->places(journal::device_name());
  const std::set<std::string> withheld = withheld_note_ids((*view)->place_records());
  auto notes = VaultNotes::list(vault);
  if (!notes) {
    lines.push_back(fmt::format(
        "sync: {}; notes moved outside the engine are looked for once it can be", notes.error()));
    return lines;
  }
  const std::string actor =
      vault::read_human_actor(vault).value_or(std::string(vault::kStudentActor));
  const HandMovesLook look{vault,    held,   places,
                           withheld, *notes, vault::WriteCtx{actor, "external", std::nullopt}};
  journal_found(journal, hand_moves(look, lines), lines);
  return lines;
}

}  // namespace brisol::sync
