#include "sync/sync_notes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "notes/held_writes.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "notes/pulled_notes.hpp"
#include "notes/write_back.hpp"
#include "platform/file_kind.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "sync/sync_fields.hpp"
#include "sync/sync_rules.hpp"
#include "sync/sync_withheld.hpp"
#include "text/canonical_json.hpp"
#include "text/text_forms.hpp"
#include "text/unicode_text.hpp"
#include "vault/ids.hpp"
#include "vault/name_case.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::sync {

namespace fs = std::filesystem;

namespace {

// A pulled text the texts pass takes: the pull's own (counted and checked like any pulled note)
// or one parked by an earlier pull (checked then).
struct TextItem {
  const PulledNote* note = nullptr;
  bool parked = false;
  std::optional<std::string> id;  // its note id, when it carries a valid one
  bool marker_after = false;      // a later marker of the pull names its path
};

class NotesReconcile {
 public:
  NotesReconcile(const NotePhase& phase, const std::vector<PulledNote>& notes,
                 notes::JournaledWrite& write, ReconcileOutcome& out)
      : phase_(phase), notes_(*phase.notes), write_(write), journal_(write.journal()), out_(out) {
    for (const PulledNote& note : notes) {
      if (note.body) case_index_[unicode_lower(note.path)] = &note;
    }
  }

  bool refused_path(const PulledNote& note) {
    if (is_syncable_path(phase_.vault, note.path)) return false;
    ++out_.refused;
    out_.lines.push_back("sync: a pulled note named a path outside the vault's notes");
    return true;
  }

  // A marker says only that a path no longer holds the text the account had there: the records
  // say which note left it and where it went, and the notes follow them (sync/sync_places). A
  // marker beside a text of the same note under another spelling of its name is told as that.
  void marker(const std::string& path) {
    auto same = case_index_.find(unicode_lower(path));
    if (same == case_index_.end() || same->second->path == path) return;
    const std::string id = notes_.id_at(path);
    if (!id.empty() && id == note_id_of_text(*same->second->body)) {
      out_.lines.push_back(fmt::format("sync: {} — a case-only rename to {}, not an archive", path,
                                       same->second->path));
    }
  }

  // Takes one text; one that must wait for something that may pass (an unfinished write, an
  // unread note) and was parked stays parked.
  void text(const TextItem& item) {
    if (take_text(item) == Fate::kWaits && item.parked) out_.parked.push_back(*item.note);
  }

  // Creates the pending notes together through the note writer (notes/pulled_notes.hpp), each
  // with the sync's record of placing it, journaled before the note lands: what the pull made is
  // the sync's, never a note some later pass takes for the student's own.
  void write_pending_texts() {
    if (pending_.empty()) return;
    std::vector<notes::PulledText> texts;
    std::vector<JsonValue> placings;
    texts.reserve(pending_.size());
    for (PendingText& text : pending_) {
      placings.push_back(placing_record(text));
      texts.push_back(std::move(text.note));
    }
    const std::vector<std::optional<notes::PulledTextFailure>> written =
        notes::create_pulled_notes(write_, texts, placings);
    std::vector<bool> kept(out_.lines.size(), true);
    for (std::size_t k = 0; k < pending_.size(); ++k) {
      const PendingText& text = pending_[k];
      const fs::path& file = texts[k].path;
      if (written[k]) {
        const notes::PulledTextFailure& failure = *written[k];
        std::string why = failure.text;
        if (!failure.code) {
          // Refused for good: a pull asked for again brings the same text.
          ++out_.refused;
        } else if (failure.code != std::errc::file_exists) {
          // Any other failure may pass, and the pull is asked for again; a name taken stays taken.
          out_.text_failed = true;
        } else {
          if (auto twin = vault::CaseTwins().twin_of(phase_.vault, file)) {
            // On Windows a local note whose name differs only in letter case is this very file.
            why = fmt::format("its name differs only in letter case from {}", *twin);
          }
          // A note's text waits for its name to be free, or for records that give it another.
          if (text.id) {
            out_.parked.push_back(*text.item.note);
            if (text.item.parked) {
              kept[text.line] = false;
              notes_.dropped(text.path);
              continue;
            }
          }
        }
        // A text left staged is the next run's to put in place: the pull's write stays open.
        if (failure.left_staged) out_.unfinished = true;
        out_.lines[text.line] = fmt::format("sync: {} could not be written ({})", text.path, why);
        notes_.dropped(text.path);
        continue;
      }
      kept[text.line] = false;
      ++out_.notes_written;
      created_.push_back({text.path, text.id});
      // The account holds this very text at this path: it does not go up again from here.
      if (text.path == text.from) {
        out_.placed_hashes.insert_or_assign(text.path, sha256_hex(texts[k].text));
      }
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < out_.lines.size(); ++i) {
      if (!kept[i]) continue;
      if (at != i) out_.lines[at] = std::move(out_.lines[i]);
      ++at;
    }
    out_.lines.resize(at);
    pending_.clear();
  }

  // A note created from a text takes, field by field, the value of the latest write (in the
  // order conflicts are decided by) that the journal holds for its id: the text is one desktop's
  // state when it pushed, and the journal may hold later writes of others that came in this pull
  // or earlier, before the note existed here, which nothing else would ever apply.
  void align_created_notes() {
    if (created_.empty()) return;
    journal::invalidate_journal_cache(journal_);
    for (const auto& [path, text_id] : created_) {
      // A note the journal has nothing on stands as its text made it: not read back.
      if (!text_id) continue;
      auto note = vault::load_note(phase_.vault / platform::path_from_utf8(path));
      const auto id = note ? get_field_text(note->frontmatter, "id") : std::nullopt;
      if (!id) continue;
      const auto records = journal::journal_records_for(journal_, *id);
      if (!records) {
        journal_unread(records.error());
        continue;
      }
      // Per field: the value of its latest write, and where its first write stands, which is the
      // order in which the desktop that made them added the fields to its note (records of one
      // run that share a time stand in the run's order, never in the fields' name order).
      struct FieldWrites {
        FirstWriteKey first;
        WriteOrderKey latest;
        JsonValue value;
      };
      std::map<std::string, FieldWrites> fields;
      for (const journal::JournalRecord& record : *records) {
        const auto field = record.text(journal::JournalRecord::Text::Field);
        // An id repair's `set id` names the copy it repaired, never the note placed here.
        if (!record.op_is(journal::JournalOp::Set) || !field || field->empty() ||
            !notes::is_writable_journaled_field(*field) ||
            record.text_is(journal::JournalRecord::Text::Actor, kSyncActor)) {
          continue;
        }
        JsonValue json = record.json();
        WriteOrderKey key = journal_record_order(json);
        FirstWriteKey first = first_write_order(json);
        auto [it, fresh] =
            fields.try_emplace(std::string(*field), FieldWrites{first, key, nullptr});
        if (fresh || first < it->second.first) it->second.first = std::move(first);
        if (fresh || !(key < it->second.latest)) {
          it->second.latest = std::move(key);
          it->second.value = journal::get_journal_value(json, "new");
        }
      }
      std::vector<std::pair<FirstWriteKey, notes::FieldPair>> ordered;
      for (const auto& [field, writes] : fields) {
        const YamlValue* now = get_field(note->frontmatter, field);
        if (json_equal(now == nullptr ? JsonValue(nullptr) : yaml_to_json_value(*now),
                       writes.value)) {
          continue;
        }
        if (auto literal = one_line_literal(writes.value)) {
          ordered.push_back({writes.first, {field, std::move(*literal)}});
        }
      }
      std::ranges::stable_sort(ordered,
                               [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<notes::FieldPair> pairs;
      for (auto& [key, pair] : ordered) pairs.push_back(std::move(pair));
      if (pairs.empty()) continue;
      if (auto written = notes::set_note_fields(phase_.vault, path, pairs, phase_.ctx, journal_)) {
        out_.fields_applied += pairs.size();
      } else {
        out_.lines.push_back(
            fmt::format("sync: {} could not be written ({})", path, written.error().text()));
      }
    }
  }

 private:
  enum class Fate { kDone, kWaits };

  Fate take_text(const TextItem& item) {
    const std::string& path = item.note->path;
    const std::string& body = *item.note->body;
    if (is_sync_card_text(body)) {
      ++out_.refused;
      out_.lines.push_back(
          fmt::format("sync: {} — a sync amend card from the account was refused (it can only "
                      "be answered on the device that filed it)",
                      path));
      return Fate::kDone;
    }
    if (out_.waiting.contains(path) || held(path)) return Fate::kWaits;
    if (!item.id) {
      // A later marker of its path: the account no longer holds this text there.
      if (!item.marker_after) untracked_text(path, body);
      return Fate::kDone;
    }
    const std::string& id = *item.id;
    // A card of this desktop's own never takes a text from the account.
    if (phase_.withheld->contains(id)) return Fate::kDone;
    // The text of a note whose move or archive waits would make it twice: it comes again.
    if (out_.waiting_ids.contains(id)) return Fate::kWaits;
    const std::vector<std::string> here = notes_.holders(id);
    const std::string* place = phase_.places->place(id);
    if (!here.empty()) {
      // The note is here: its changes come as records, and the records place it. Only a note no
      // record places takes the account's spelling of its name.
      if (place == nullptr) rename_case_only(path, id);
      // The account's text at the name is of a note this desktop holds elsewhere: a note of its
      // own there goes up again, or the desktops that never pulled it would never get it.
      if (std::ranges::find(here, path) == here.end()) {
        const std::string other = notes_.id_at(path);
        if (!other.empty() && other != id) out_.pushed_over.insert(path);
      }
      return Fate::kDone;
    }
    // Records of the note dated ahead of this desktop's clock wait: its text waits with them.
    if (out_.ahead_ids.contains(id)) {
      out_.parked.push_back(*item.note);
      return Fate::kDone;
    }
    std::string lf = vault::normalize_newlines(body);
    if (place == nullptr) {
      // No record places the note. A later marker of its path says the account's note left it
      // (where to, its records tell when they come), and this desktop's own last text of a note
      // it has since removed must not bring it back meanwhile.
      if (item.marker_after) return Fate::kDone;
      if (auto pushed = phase_.pushed_notes.find(path);
          pushed != phase_.pushed_notes.end() && pushed->second == sha256_hex(lf)) {
        return Fate::kDone;
      }
    }
    // An unread note may carry the id: the text waits for it.
    if (waits_for_unread_notes(path, id)) return Fate::kWaits;
    // A note that cannot be read as one where this desktop last put the note is that note: the
    // text waits until it reads, and says so at every sync.
    if (const std::string* local = phase_.places->local(id)) {
      if (auto unread = unreadable_note_for_id(phase_.vault, notes_, id, *local)) {
        keep(item, fmt::format("sync: {} waits: {} cannot be read as a note ({})", path,
                               unread->first, unread->second));
        return Fate::kDone;
      }
    }
    const std::string target = place == nullptr ? path : *place;
    if (held(target)) return Fate::kWaits;
    // Another note (or something that is no note) holds the name here: the text waits until the
    // records move that away or give this note another name. Where the records place the note,
    // a name that differs only in letter case is that name on Windows; a name no record gives is
    // taken only by that very name here, as on the account.
    const auto taken = place == nullptr
                           ? (notes_.holds(target) ? std::optional(target) : std::nullopt)
                           : notes_.at(target);
    // Something that is no note there (a folder, a link) refuses the text, as for any text.
    if (taken && *taken == target && !taken_by_note(target)) return Fate::kDone;
    if (taken) {
      if (auto why = notes_.unreadable_at(*taken)) {
        keep(item,
             fmt::format("sync: {} waits: {} cannot be read as a note ({})", path, *taken, *why));
      } else {
        park(item, fmt::format("sync: {} waits: {} is taken here by {}", path, target, *taken));
      }
      return Fate::kDone;
    }
    if (refused_text(path, body)) return Fate::kDone;
    const fs::path file = phase_.vault / platform::path_from_utf8(target);
    (void)platform::make_folders(file.parent_path());
    notes_.added(target, id);
    pending_.push_back({target, {file, std::move(lf)}, out_.lines.size(), id, path, item});
    out_.lines.emplace_back();
    return Fate::kDone;
  }

  // A pulled text to be created, with the place of its line in the outcome (kept only when the
  // note could not be written).
  struct PendingText {
    std::string path;        // where it is made
    notes::PulledText note;  // its full path and its text with LF line ends
    std::size_t line = 0;
    std::optional<std::string> id;  // the text's own
    std::string from;               // the path the account holds the text at
    TextItem item;                  // parked again when its name turns out to be taken
  };

  // The sync's create of a note made from a text: where it put it and the frontmatter it gave it.
  JsonValue placing_record(const PendingText& text) const {
    if (!text.id) return nullptr;
    journal::JournalEntry entry =
        journal::journal_entry(phase_.ctx, journal::JournalOp::Create, text.path);
    entry.id = *text.id;
    if (auto note = vault::parse_note(text.note.text)) {
      entry.new_value = yaml_to_json_value(note->frontmatter);
    }
    return journal::build_journal_record(entry);
  }

  // A text without a note id: made at its own path when nothing is there, as the account has it.
  void untracked_text(const std::string& path, const std::string& body) {
    if (notes_.holds(path)) {
      (void)taken_by_note(path);
      return;
    }
    // Another spelling of the name: a case-only rename of a note without an id either, or
    // another note, which the create below is refused beside.
    if (rename_case_only(path, "")) return;
    if (refused_text(path, body)) return;
    const fs::path file = phase_.vault / platform::path_from_utf8(path);
    (void)platform::make_folders(file.parent_path());
    notes_.added(path, "");
    pending_.push_back(
        {path, {file, vault::normalize_newlines(body)}, out_.lines.size(), std::nullopt, path, {}});
    out_.lines.emplace_back();
  }

  // Whether the text can never make a note (too large, holding NUL, or frontmatter no command
  // reads): refused, with its line.
  bool refused_text(const std::string& path, const std::string& body) {
    std::optional<std::string> why;
    if (auto fault = pulled_text_fault(body)) {
      why = std::string(*fault);
    } else {
      why = pulled_text_unreadable(body);
    }
    if (!why) return false;
    ++out_.refused;
    out_.lines.push_back(fmt::format("sync: {} could not be written ({})", path, *why));
    return true;
  }

  // A text kept for a later pull: said once, when it is first parked.
  void park(const TextItem& item, std::string line) {
    out_.parked.push_back(*item.note);
    if (!item.parked) out_.lines.push_back(std::move(line));
  }
  // A text kept behind a note that cannot be read: said at every sync, as the note may be
  // mended any time.
  void keep(const TextItem& item, std::string line) {
    out_.parked.push_back(*item.note);
    out_.lines.push_back(std::move(line));
  }

  // A pulled text whose name is taken here: by a note (true), or by something that is no note (a
  // folder, a link), which the text is refused for; a name that cannot be looked at waits for the
  // pull asked for again.
  bool taken_by_note(const std::string& path) {
    const fs::path file = phase_.vault / platform::path_from_utf8(path);
    const platform::KindLook kind = platform::entry_kind_no_follow(file);
    if (kind.cannot_tell()) {
      out_.text_failed = true;
      out_.lines.push_back(fmt::format("sync: {} could not be written ({})", path,
                                       vault::io_text(path, kind.error().message())));
      return false;
    }
    // Gone since the listing: the note of this name was here.
    if (kind.is_absent()) return true;
    std::string_view what;
    switch (kind.kind()) {
      case platform::EntryKind::Regular:
        return true;
      case platform::EntryKind::Directory:
        what = "a folder";
        break;
      case platform::EntryKind::Link:
        what = "a link";
        break;
      case platform::EntryKind::Other:
        what = "something other than a note";
        break;
    }
    ++out_.refused;
    out_.lines.push_back(
        fmt::format("sync: {} could not be written ({} is there, not a note)", path, what));
    return false;
  }

  // A pulled text that would make a note with an id while a note here could not be read: that
  // note may carry the id, so the text waits, with one line for each such note, and the pull is
  // asked for again.
  bool waits_for_unread_notes(const std::string& path, const std::string& id) {
    if (!notes_.first_unreadable(vault::UnreadableNote::Kind::kNotRead)) return false;
    for (const vault::UnreadableNote& entry : notes_.unreadable()) {
      if (entry.kind != vault::UnreadableNote::Kind::kNotRead) continue;
      if (!said_unread_.insert(entry.path).second) continue;
      out_.pull_waits_on(fmt::format("{} unreadable ({})", entry.path, entry.reason));
    }
    out_.wait_for(path, id, false);
    return true;
  }

  // True when the first note here (in byte order) whose name differs from the pulled path's only
  // in letter case carries the text's id (`id`; for a text without one, the note must have none
  // either), and was therefore renamed to the account's spelling (or the rename failed and said
  // so).
  bool rename_case_only(const std::string& path, const std::string& id) {
    const auto existing_rel = notes_.at(path);
    if (!existing_rel || *existing_rel == path) return false;
    if (notes_.id_at(*existing_rel) != id) return false;
    const fs::path existing = phase_.vault / platform::path_from_utf8(*existing_rel);
    // Not a note, or one that cannot be looked at: the text goes the way of any other.
    const platform::KindLook kind = platform::entry_kind_no_follow(existing);
    if (!kind.is_there() || kind.kind() != platform::EntryKind::Regular) return false;
    if (id.empty()) {
      // A text without an id matches a note without one only by its name.
      auto note = vault::load_note(existing);
      if (!note || get_field_text(note->frontmatter, "id")) return false;
    }
    const fs::path file = phase_.vault / platform::path_from_utf8(path);
    if (auto renamed = notes::respell_pulled_note(write_, existing, file); !renamed) {
      out_.lines.push_back(fmt::format(
          "sync: {} could not be renamed to match the account's spelling ({}); keeping the old "
          "spelling",
          path, renamed.error()));
      return true;
    }
    notes_.moved(*existing_rel, path);
    ++out_.other_changes;
    return true;
  }

  // Whether an earlier run's unfinished write holds the note back: what the pull brought for it
  // waits until that write has landed (it would otherwise be made over or under a change the
  // journal already holds).
  bool held(const std::string& path) {
    if (phase_.held == nullptr || !phase_.held->held_by(path)) return false;
    out_.wait_for(path, std::nullopt);
    return true;
  }

  // A read of the journal that missed a day file: the pull is asked for again, and its line says
  // which file (once).
  void journal_unread(const journal::JournalGap& gap) { out_.journal_unread(gap); }

  const NotePhase& phase_;
  VaultNotes& notes_;
  notes::JournaledWrite& write_;
  journal::Journal& journal_;
  ReconcileOutcome& out_;
  std::vector<PendingText> pending_;
  std::map<std::string, const PulledNote*> case_index_;
  std::vector<std::pair<std::string, std::optional<std::string>>> created_;  // path, text's id
  std::set<std::string> said_unread_;
};

}  // namespace

std::optional<std::string_view> pulled_text_fault(std::string_view body) {
  if (body.size() > kMaxNoteBytes) return "too large";
  if (body.find('\0') != std::string_view::npos) return "holds NUL";
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> unreadable_note_for_id(
    const fs::path& vault, const VaultNotes& notes, std::string_view id, const std::string& local) {
  if (auto why = unreadable_note_at(vault, notes, local)) return std::pair(local, std::move(*why));
  if (!notes.holders(id).empty() || notes.holds(local) || local.starts_with("archive/")) {
    return std::nullopt;
  }
  using Kind = vault::UnreadableNote::Kind;
  for (const Kind kind : {Kind::kNotANote, Kind::kNotRead}) {
    if (const vault::UnreadableNote* entry = notes.first_unreadable(kind)) {
      return std::pair(entry->path, entry->reason);
    }
  }
  return std::nullopt;
}

std::optional<std::string> pulled_text_unreadable(std::string_view body) {
  // Read as rank reads the note: the same parse, its nesting and size limits included.
  if (auto note = vault::parse_note(vault::normalize_newlines(body)); !note) {
    return fmt::format("its frontmatter does not read ({})", note.error().display());
  }
  return std::nullopt;
}

void apply_pulled_notes(const NotePhase& phase, const std::vector<PulledNote>& parked,
                        const std::vector<PulledNote>& notes, notes::JournaledWrite& write,
                        ReconcileOutcome& out) {
  NotesReconcile reconcile(phase, notes, write, out);
  std::map<std::string, std::size_t> last_marker;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].body) continue;
    last_marker[notes[i].path] = parked.size() + i;
    if (!reconcile.refused_path(notes[i])) reconcile.marker(notes[i].path);
  }
  // Of several texts of one path, the one pulled last is the account's latest there; of several
  // texts of one note at different paths, the last of those. Parked texts come first, then the
  // pull's in pulled order.
  std::map<std::string, std::size_t> last_at;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].body) last_at[notes[i].path] = i;
  }
  std::vector<TextItem> items;
  std::map<std::string, std::size_t> last_of;  // "id:{id}" or "path:{path}" -> item
  const auto take = [&](const PulledNote& note, bool was_parked, std::size_t at) {
    TextItem item{&note, was_parked, note_id_of_text(*note.body), false};
    if (item.id && (!vault::is_note_id(*item.id) || !is_syncable_path(phase.vault, note.path))) {
      item.id.reset();
    }
    auto marker = last_marker.find(note.path);
    item.marker_after = marker != last_marker.end() && marker->second > at;
    const std::string key = item.id ? "id:" + *item.id : "path:" + note.path;
    if (auto known = last_of.find(key); known != last_of.end()) {
      items[known->second] = item;
    } else {
      last_of.emplace(key, items.size());
      items.push_back(item);
    }
  };
  for (std::size_t i = 0; i < parked.size(); ++i) take(parked[i], true, i);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].body && last_at[notes[i].path] == i) take(notes[i], false, parked.size() + i);
  }
  for (const TextItem& item : items) {
    if (!item.parked && reconcile.refused_path(*item.note)) continue;
    reconcile.text(item);
  }
  reconcile.write_pending_texts();
  reconcile.align_created_notes();
}

}  // namespace brisol::sync
