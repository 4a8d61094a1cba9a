#include "sync/sync_notes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "journal/journal_reader.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "notes/pulled_notes.hpp"
#include "notes/roll_forward.hpp"
#include "platform/chunked_file.hpp"
#include "platform/file_kind.hpp"
#include "platform/file_read.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "sync/sync_fields.hpp"
#include "sync/sync_rules.hpp"
#include "text/canonical_json.hpp"
#include "text/text_forms.hpp"
#include "text/unicode_text.hpp"
#include "vault/folder_listing.hpp"
#include "vault/ids.hpp"
#include "vault/name_case.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::sync {

namespace fs = std::filesystem;

namespace {

// The names of one folder, listed once per pull and kept up to date as the pull makes, renames
// and archives notes in it: a pull of thousands of notes looks at each folder once, not once per
// note. Names that differ only in case are compared in byte order, so that the first
// case-insensitive match does not depend on the order the file system lists them in. A name that
// is its own lower case (most are) is found through the exact set: only the others are indexed by
// their lower case, which keeps the listing of a folder of thousands of notes cheap.
class FolderNames {
 public:
  explicit FolderNames(const fs::path& folder) {
    for (platform::FolderEntry& entry : vault::list_folder_entries(folder))
      add(std::move(entry.name));
  }
  bool holds(const std::string& name) const { return exact_.contains(name); }
  // The first name in byte order whose lower case is `lower`.
  const std::string* first_of_case(const std::string& lower) const {
    auto same = exact_.find(lower);
    const std::string* first = same == exact_.end() ? nullptr : &*same;
    if (auto found = by_lower_.find(lower); found != by_lower_.end() && !found->second.empty()) {
      const std::string& other = *found->second.begin();
      if (first == nullptr || other < *first) first = &other;
    }
    return first;
  }
  void add(std::string name) {
    auto [at, fresh] = exact_.insert(std::move(name));
    if (!fresh) return;
    if (auto lower = other_lower(*at)) by_lower_[std::move(*lower)].insert(*at);
  }
  void drop(const std::string& name) {
    if (exact_.erase(name) == 0) return;
    const auto lower = other_lower(name);
    if (!lower) return;
    if (auto found = by_lower_.find(*lower); found != by_lower_.end()) found->second.erase(name);
  }

 private:
  // The lower case of `name` when it differs from the name.
  static std::optional<std::string> other_lower(const std::string& name) {
    if (std::ranges::none_of(name, [](char c) {
          return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
        })) {
      return std::nullopt;
    }
    std::string lower = unicode_lower(name);
    if (lower == name) return std::nullopt;
    return lower;
  }

  std::unordered_set<std::string> exact_;
  std::unordered_map<std::string, std::set<std::string>> by_lower_;
};

class NotesReconcile {
 public:
  // `texts`: the pulled texts the texts pass takes, in pulled order.
  NotesReconcile(const NotePhase& phase, const std::vector<PulledNote>& notes,
                 std::vector<const PulledNote*> texts, notes::JournaledWrite& write,
                 ReconcileOutcome& out)
      : phase_(phase),
        write_(write),
        journal_(write.journal()),
        out_(out),
        texts_(std::move(texts)) {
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

  void marker(const std::string& path) {
    // Archiving an archived note again would make a "-2" copy that goes back up as a new note.
    if (path.starts_with("archive/")) return;
    auto same = case_index_.find(unicode_lower(path));
    if (same != case_index_.end() && same->second->path != path) {
      auto here = vault::load_note(phase_.vault / platform::path_from_utf8(path));
      const auto id = here ? get_field_text(here->frontmatter, "id") : std::nullopt;
      if (id && id == note_id_of_text(*same->second->body)) {
        out_.lines.push_back(fmt::format("sync: {} — a case-only rename to {}, not an archive",
                                         path, same->second->path));
        return;
      }
    }
    const fs::path file = phase_.vault / platform::path_from_utf8(path);
    if (out_.waiting.contains(path)) return;
    if (held(path)) return;
    if (!names_of(file.parent_path()).holds(vault::file_name_text(file))) {
      archive_moved_away(path);
      return;
    }
    const auto here = vault::load_note(file);
    const std::optional<std::string> id =
        here ? get_field_text(here->frontmatter, "id") : std::nullopt;
    archive(path, id);
  }

  // A marker for a path this pull moved a note away from, when the pull's records then archive
  // the note where it went: the marker stands for that archive. Only the note with the moved
  // id is archived, never another note that holds the destination here.
  void archive_moved_away(const std::string& path) {
    auto moved = phase_.archived_after_move.find(path);
    if (moved == phase_.archived_after_move.end()) return;
    const auto& [to, moved_id] = moved->second;
    if (to.starts_with("archive/") || out_.waiting.contains(to) || held(to)) return;
    const fs::path file = phase_.vault / platform::path_from_utf8(to);
    if (!names_of(file.parent_path()).holds(vault::file_name_text(file))) return;
    const auto here = vault::load_note(file);
    const std::optional<std::string> id =
        here ? get_field_text(here->frontmatter, "id") : std::nullopt;
    if (id != moved_id) return;
    archive(to, id);
  }

  // Archives the note at `path` (its id, when it has one, is `id`).
  void archive(const std::string& path, const std::optional<std::string>& id) {
    const fs::path file = phase_.vault / platform::path_from_utf8(path);
    // The archive of a note whose move waits waits with it.
    if (id && out_.waiting_ids.contains(*id)) return;
    if (id && vault::is_note_id(*id) && follow_pulled_move(path, *id)) return;
    if (auto archived = notes::delete_note(phase_.vault, path, phase_.ctx, journal_); archived) {
      names_of(file.parent_path()).drop(vault::file_name_text(file));
      const fs::path moved = phase_.vault / platform::path_from_utf8(*archived);
      if (auto listed = folders_.find(moved.parent_path().native()); listed != folders_.end()) {
        listed->second.add(vault::file_name_text(moved));
      }
      ++out_.other_changes;
    } else {
      out_.lines.push_back(
          fmt::format("sync: {} could not be settled ({})", path, archived.error().text()));
      // A marker that may yet be applied is never dropped: the note waits, and the marker comes
      // again with the pull (an archive already journaled is finished by the next run).
      if (archived.error().kind == vault::WriteErrorKind::Failed) out_.wait_for(path, id);
    }
  }

  void text(const std::string& path, const std::string& body) {
    if (detect_sync_card(body)) {
      ++out_.refused;
      out_.lines.push_back(
          fmt::format("sync: {} — a sync amend card from the account was refused (it can only "
                      "be answered on the device that filed it)",
                      path));
      return;
    }
    const fs::path file = phase_.vault / platform::path_from_utf8(path);
    if (out_.waiting.contains(path)) return;
    if (held(path)) return;
    if (names_of(file.parent_path()).holds(vault::file_name_text(file))) {
      taken_name(path, file);
      return;
    }
    // This desktop's own last text for a note it has since removed: the deletion marker goes
    // up with the push, and the note must not come back meanwhile.
    std::string lf = vault::normalize_newlines(body);
    if (auto pushed = phase_.pushed_notes.find(path);
        pushed != phase_.pushed_notes.end() && pushed->second == sha256_hex(lf)) {
      return;
    }
    if (auto fault = pulled_text_fault(body)) {
      ++out_.refused;
      out_.lines.push_back(fmt::format("sync: {} could not be written ({})", path, *fault));
      return;
    }
    if (auto unreadable = pulled_text_unreadable(body)) {
      ++out_.refused;
      out_.lines.push_back(fmt::format("sync: {} could not be written ({})", path, *unreadable));
      return;
    }
    const std::optional<std::string> id = note_id_of_text(body);
    // The text of a note whose move or archive waits (its archived copy, or the note at its new
    // name) would make it twice: it comes again with the pull.
    if (id && out_.waiting_ids.contains(*id)) return;
    if (rename_case_only(file, body)) return;
    // A second live note with an id this vault already uses would take the id over: the id
    // repair keeps it for the note whose path sorts first, and writes by id reach that one.
    // Archived copies are exempt: concurrent moves and archives on two desktops leave them.
    if (id && vault::is_note_id(*id) && !path.starts_with("archive/")) {
      const std::optional<std::string> holder = id_holder(*id, path);
      if (holder) {
        switch (journal_places(*id, path, *holder)) {
          case Placed::kThere:
            break;
          // An earlier text of the note from a path it has since been moved away from, to where
          // it stands here: what the text holds comes as records, and a copy of it at its old
          // path would be this desktop's alone.
          case Placed::kLeft:
            return;
          case Placed::kNever:
            ++out_.refused;
            out_.lines.push_back(
                fmt::format("sync: {} — conflicts with {}: both carry the id {}; the pulled note "
                            "was not written",
                            path, *holder, *id));
            return;
        }
      } else if (waits_for_unread_notes(path, *id)) {
        return;
      }
    }
    (void)platform::make_folders(file.parent_path());
    // Written with the others of the pull (write_pending_texts); its name is taken from now on.
    names_of(file.parent_path()).add(vault::file_name_text(file));
    pending_files_.insert(file.native());
    pending_.push_back({path, {file, std::move(lf)}, out_.lines.size(), id, std::nullopt});
    out_.lines.emplace_back();
    // The id is held from now on: a later text of this pull that reuses it is another note.
    if (id && vault::is_note_id(*id) && holders_ && !path.starts_with("archive/") &&
        holders_->emplace(*id, path).second) {
      pending_.back().held_id = *id;
    }
  }

  // A marker for a note whose id a text of this pull carries at another live path: the account
  // moved the note there. Its move record may come only with a later pull (records and notes are
  // pulled from two positions, and a desktop pushes texts before all its records are up), so the
  // note is renamed here rather than archived beside a second note made from that text with its
  // id. True when the marker is settled so (or waits); false when it archives as any other.
  bool follow_pulled_move(const std::string& path, const std::string& id) {
    const std::optional<std::string> to = moved_to(id, path);
    if (!to) return false;
    const fs::path dest = phase_.vault / platform::path_from_utf8(*to);
    if (out_.waiting.contains(*to) || held(*to)) {
      out_.wait_for(path, id);
      return true;
    }
    // A name taken here by another note: the marker archives, as after a pulled move refused
    // for the same reason.
    if (names_of(dest.parent_path()).holds(vault::file_name_text(dest))) return false;
    auto moved = notes::move_note(phase_.vault, path, *to, phase_.ctx, journal_);
    if (!moved) {
      if (moved.error().kind == vault::WriteErrorKind::Exists) return false;
      out_.lines.push_back(
          fmt::format("sync: {} could not be renamed ({})", path, moved.error().text()));
      if (moved.error().kind == vault::WriteErrorKind::Failed) {
        out_.wait_for(path, id);
        out_.wait_for(*to, id, false);
      }
      return true;
    }
    const fs::path file = phase_.vault / platform::path_from_utf8(path);
    names_of(file.parent_path()).drop(vault::file_name_text(file));
    names_of(dest.parent_path()).add(vault::file_name_text(dest));
    if (holders_) (*holders_)[id] = *to;
    ++out_.other_changes;
    return true;
  }

  // The live path (outside archive/, not `path`) of the last pulled text that carries `id`.
  std::optional<std::string> moved_to(const std::string& id, const std::string& path) {
    if (!text_ids_) {
      text_ids_.emplace();
      for (const PulledNote* note : texts_) {
        if (note->path.starts_with("archive/") || !is_syncable_path(phase_.vault, note->path) ||
            detect_sync_card(*note->body)) {
          continue;
        }
        if (auto text_id = note_id_of_text(*note->body); text_id && vault::is_note_id(*text_id)) {
          (*text_ids_)[*text_id] = note->path;
        }
      }
    }
    auto found = text_ids_->find(id);
    if (found == text_ids_->end() || found->second == path) return std::nullopt;
    return found->second;
  }

  // A pulled text whose name is taken here: by the note itself (its changes come as records), or
  // by something that is no note (a folder, a link), which the text is refused for; a name that
  // cannot be looked at waits for the pull asked for again.
  void taken_name(const std::string& path, const fs::path& file) {
    const platform::KindLook kind = platform::entry_kind_no_follow(file);
    if (kind.cannot_tell()) {
      out_.text_failed = true;
      out_.lines.push_back(fmt::format("sync: {} could not be written ({})", path,
                                       vault::io_text(path, kind.error().message())));
      return;
    }
    // Gone since the listing: the note of this name was here.
    if (kind.is_absent()) return;
    std::string_view what;
    switch (kind.kind()) {
      case platform::EntryKind::Regular:
        return;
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
  }

  // Creates the pending notes together through the note writer (notes/pulled_notes.hpp): each
  // text is staged beside its note, all are made durable at once, and then each is linked into
  // place, so nothing that exists or appears at a name, a link included, is written through or
  // over.
  void write_pending_texts() {
    if (pending_.empty()) return;
    std::vector<notes::PulledText> texts;
    texts.reserve(pending_.size());
    for (PendingText& text : pending_) texts.push_back(std::move(text.note));
    const std::vector<std::optional<notes::PulledTextFailure>> written =
        notes::create_pulled_notes(write_, texts);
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
        } else if (auto twin = vault::CaseTwins().twin_of(phase_.vault, file)) {
          // On Windows a local note whose name differs only in letter case is this very file.
          why = fmt::format("its name differs only in letter case from {}", *twin);
        }
        // A text left staged is the next run's to put in place: the pull's write stays open.
        if (failure.left_staged) out_.unfinished = true;
        out_.lines[text.line] = fmt::format("sync: {} could not be written ({})", text.path, why);
        names_of(file.parent_path()).drop(vault::file_name_text(file));
        if (text.held_id) holders_->erase(*text.held_id);
        continue;
      }
      kept[text.line] = false;
      ++out_.notes_written;
      created_.push_back({text.path, text.id});
      if (text.id && vault::is_note_id(*text.id))
        out_.placed_texts.emplace_back(text.path, *text.id);
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < out_.lines.size(); ++i) {
      if (!kept[i]) continue;
      if (at != i) out_.lines[at] = std::move(out_.lines[i]);
      ++at;
    }
    out_.lines.resize(at);
    pending_.clear();
    pending_files_.clear();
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
      const auto any = journal::journal_records_for(journal_, *text_id);
      if (!any) {
        journal_unread(any.error());
        continue;
      }
      if (any->empty()) continue;
      auto note = vault::load_note(phase_.vault / platform::path_from_utf8(path));
      const auto id = note ? get_field_text(note->frontmatter, "id") : std::nullopt;
      if (!id) continue;
      const auto records = journal::journal_records_for(journal_, *id);
      if (!records) {
        journal_unread(records.error());
        continue;
      }
      // Per field: the value of its latest write, and where its first write stands, which is the
      // order in which the desktop that made them added the fields to its note.
      struct FieldWrites {
        WriteOrderKey first, latest;
        JsonValue value;
      };
      std::map<std::string, FieldWrites> fields;
      for (const journal::JournalRecord& record : *records) {
        const auto field = record.text(journal::JournalRecord::Text::Field);
        if (!record.op_is(journal::JournalOp::Set) || !field || field->empty() ||
            record.text_is(journal::JournalRecord::Text::Actor, kSyncActor)) {
          continue;
        }
        JsonValue json = record.json();
        WriteOrderKey key = journal_record_order(json);
        auto [it, fresh] = fields.try_emplace(std::string(*field), FieldWrites{key, key, nullptr});
        if (fresh || key < it->second.first) it->second.first = key;
        if (fresh || !(key < it->second.latest)) {
          it->second.latest = std::move(key);
          it->second.value = journal::get_journal_value(json, "new");
        }
      }
      std::vector<std::pair<WriteOrderKey, notes::FieldPair>> ordered;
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
  // The vault path of a live note here (outside archive/) that holds `id`, when that is not
  // `path`. Listed once, on the first pulled text that needs it: after the markers, so a note the
  // account moved away from its path (a marker for that path) is already archived here; from then
  // on the pull keeps it up to date as it creates and renames notes.
  std::optional<std::string> id_holder(const std::string& id, const std::string& path) {
    if (!holders_) list_holders();
    auto found = holders_->find(id);
    if (found == holders_->end() || found->second == path) return std::nullopt;
    return found->second;
  }

  void list_holders() {
    holders_.emplace();
    // The ids come from the note table where a note's stamps allow, and the table is saved with
    // them: the next pull reads only the notes changed since, not the whole vault again.
    const vault::NoteReadScope reads;
    const auto rows = vault::list_vault_note_facts(phase_.vault);
    bool all_read = true;
    for (const vault::NoteFactsRow& row : *rows) {
      if (row.rel.starts_with("archive/")) continue;
      if (!row.facts.id.empty()) {
        holders_->emplace(row.facts.id, row.rel);
      } else if (!row.facts.loads && !row.facts.content) {
        // Not read, or its read failed: its id is read again now, and a note that still
        // cannot be read may carry any id.
        all_read = false;
        read_unread_holder(row.rel, *row.path);
      }
    }
    // A failed read is not kept as a note that does not load.
    if (all_read) vault::save_note_table(phase_.vault, *rows);
  }

  void read_unread_holder(const std::string& rel, const fs::path& file) {
    auto read = platform::read_whole_file_within(file, vault::kNoteSizeLimit);
    if (!read) {
      const std::error_code code = read.error().code;
      // Gone since the listing, a folder, or something no reader takes for a note: none holds
      // an id.
      if (code == std::errc::no_such_file_or_directory || code == std::errc::is_a_directory ||
          code == std::errc::file_too_large ||
          (read.error().opened && code == std::errc::invalid_argument)) {
        return;
      }
      unread_.push_back({rel, code.message()});
      return;
    }
    if (auto id = note_id_of_text(read->bytes); id && vault::is_note_id(*id)) {
      holders_->emplace(*id, rel);
    }
  }

  // A pulled text that would make a note with an id while a live note here could not be read:
  // that note may carry the id, so the text waits, with one line for each such note, and the
  // pull is asked for again.
  bool waits_for_unread_notes(const std::string& path, const std::string& id) {
    if (unread_.empty()) return false;
    for (UnreadNote& note : unread_) {
      if (note.said) continue;
      out_.lines.push_back(
          fmt::format("sync: {} unreadable ({}); the pull waits for it", note.rel, note.reason));
      note.said = true;
    }
    out_.wait_for(path, id, false);
    return true;
  }

  // Where the journal (the pulled records included) has note `id` with respect to `path`, whose
  // live note here is at `holder`: created, written, moved or archived there (kThere), moved away
  // from there, by one move or several, to where it stands now (kLeft), or never (kNever). There,
  // the text is that same note under a path it took on another desktop (a move or an archive,
  // possibly concurrent with one here), and it is written as any other; a text that no record
  // ties to its path is another note reusing the id.
  // A day file that could not be read may hold that record: the text is taken for the same note
  // (nothing re-ids it), and the pull is asked for again.
  enum class Placed { kThere, kLeft, kNever };
  Placed journal_places(const std::string& id, const std::string& path, const std::string& holder) {
    const auto records = journal::journal_records_for(journal_, id);
    if (!records) {
      journal_unread(records.error());
      return Placed::kThere;
    }
    bool there = false;
    std::multimap<std::string, std::string> moves;  // from -> to
    for (const journal::JournalRecord& record : *records) {
      const bool at = record.text_is(journal::JournalRecord::Text::Path, path);
      if (!record.op_is(journal::JournalOp::Move) && !record.op_is(journal::JournalOp::Delete)) {
        there = there || at;
        continue;
      }
      const JsonValue to = journal::get_journal_value(record.json(), "new");
      if (!to.is_string()) {
        there = there || at;
        continue;
      }
      there = there || at || to.get<std::string>() == path;
      const auto from = record.text(journal::JournalRecord::Text::Path);
      if (record.op_is(journal::JournalOp::Move) && from) {
        moves.emplace(std::string(*from), to.get<std::string>());
      }
    }
    if (!there) return Placed::kNever;
    // The paths the note took from `path` by the moves the journal holds.
    std::set<std::string> reached = {path};
    std::vector<std::string> next = {path};
    while (!next.empty()) {
      const std::string from = std::move(next.back());
      next.pop_back();
      for (auto [at, end] = moves.equal_range(from); at != end; ++at) {
        if (at->second == holder) return Placed::kLeft;
        if (reached.insert(at->second).second) next.push_back(at->second);
      }
    }
    return Placed::kThere;
  }

  // True when a note here differs from the pulled path only in case, carries the pulled text's
  // id, and was therefore renamed to the account's spelling (or the rename failed and said so).
  bool rename_case_only(const fs::path& file, const std::string& body) {
    const fs::path folder = file.parent_path();
    FolderNames& names = names_of(folder);
    const std::string* found = names.first_of_case(unicode_lower(vault::file_name_text(file)));
    if (found == nullptr) return false;
    const std::string existing_name = *found;
    const fs::path existing = folder / platform::path_from_utf8(existing_name);
    // A note of this pull still to be written is looked at once it is.
    if (pending_files_.contains(existing.native())) write_pending_texts();
    // Not a note, or one that cannot be looked at: the text goes the way of any other, where a
    // name that cannot be looked at waits (taken_name).
    const platform::KindLook kind = platform::entry_kind_no_follow(existing);
    if (!kind.is_there() || kind.kind() != platform::EntryKind::Regular) return false;
    auto note = vault::load_note(existing);
    const auto id = note ? get_field_text(note->frontmatter, "id") : std::nullopt;
    if (!id || id != note_id_of_text(body)) return false;
    const std::string rel = vault::vault_rel_path(phase_.vault, file);
    if (auto renamed = notes::respell_pulled_note(write_, existing, file); !renamed) {
      out_.lines.push_back(fmt::format(
          "sync: {} could not be renamed to match the account's spelling ({}); keeping the old "
          "spelling",
          rel, renamed.error()));
      return true;
    }
    names.drop(existing_name);
    names.add(vault::file_name_text(file));
    // The id is held under its new name from now on.
    if (holders_) {
      auto held = holders_->find(*id);
      if (held != holders_->end() &&
          held->second == vault::vault_rel_path(phase_.vault, existing)) {
        held->second = rel;
      }
    }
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

  FolderNames& names_of(const fs::path& folder) {
    auto found = folders_.find(folder.native());
    if (found == folders_.end())
      found = folders_.emplace(folder.native(), FolderNames(folder)).first;
    return found->second;
  }

  // A pulled text to be created, with the place of its line in the outcome (kept only when the
  // note could not be written).
  struct PendingText {
    std::string path;
    notes::PulledText note;  // its full path and its text with LF line ends
    std::size_t line = 0;
    std::optional<std::string> id;       // the text's own
    std::optional<std::string> held_id;  // the id it took in holders_, given back on failure
  };

  const NotePhase& phase_;
  notes::JournaledWrite& write_;
  // A read of the journal that missed a day file: the pull is asked for again, and its line says
  // which file (once).
  void journal_unread(const journal::JournalGap& gap) {
    if (!out_.journal_failed) out_.lines.push_back(sync_journal_gap_line(gap));
    out_.journal_failed = true;
  }

  journal::Journal& journal_;
  ReconcileOutcome& out_;
  std::vector<PendingText> pending_;
  std::set<fs::path::string_type> pending_files_;
  std::map<std::string, const PulledNote*> case_index_;
  std::vector<const PulledNote*> texts_;
  std::optional<std::map<std::string, std::string>> text_ids_;  // id -> path of the pulled text
  std::vector<std::pair<std::string, std::optional<std::string>>> created_;  // path, text's id
  std::optional<std::map<std::string, std::string>> holders_;  // note id -> vault path
  // The live notes whose id could not be read when holders_ was listed.
  struct UnreadNote {
    std::string rel, reason;
    bool said = false;
  };
  std::vector<UnreadNote> unread_;
  std::map<fs::path::string_type, FolderNames> folders_;  // by the folder's path
};

}  // namespace

std::optional<std::string> note_id_of_text(std::string_view text) {
  auto note = vault::parse_note(vault::normalize_newlines(text));
  if (!note) return std::nullopt;
  return get_field_text(note->frontmatter, "id");
}

std::optional<std::string_view> pulled_text_fault(std::string_view body) {
  if (body.size() > kMaxNoteBytes) return "too large";
  if (body.find('\0') != std::string_view::npos) return "holds NUL";
  return std::nullopt;
}

std::optional<std::string> pulled_text_unreadable(std::string_view body) {
  // Read as rank reads the note: the same parse, its nesting and size limits included.
  if (auto note = vault::parse_note(vault::normalize_newlines(body)); !note) {
    return fmt::format("its frontmatter does not read ({})", note.error().display());
  }
  return std::nullopt;
}

void apply_pulled_notes(const NotePhase& phase, const std::vector<PulledNote>& notes,
                        notes::JournaledWrite& write, ReconcileOutcome& out) {
  // Of several texts for one path, the one pulled last is the account's latest; a text that a
  // later marker for the same path follows is a note the account has since removed from there,
  // which the markers, taken first, cannot have archived yet.
  std::map<std::string, std::size_t> last_text, last_marker;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    (notes[i].body ? last_text : last_marker)[notes[i].path] = i;
  }
  std::vector<const PulledNote*> texts;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const PulledNote& note = notes[i];
    if (!note.body || last_text[note.path] != i) continue;
    if (auto marker = last_marker.find(note.path);
        marker != last_marker.end() && marker->second > i)
      continue;
    texts.push_back(&note);
  }
  NotesReconcile reconcile(phase, notes, texts, write, out);
  for (const PulledNote& note : notes) {
    if (!note.body && !reconcile.refused_path(note)) reconcile.marker(note.path);
  }
  for (const PulledNote* note : texts) {
    if (!reconcile.refused_path(*note)) reconcile.text(note->path, *note->body);
  }
  reconcile.write_pending_texts();
  reconcile.align_created_notes();
}

}  // namespace brisol::sync
