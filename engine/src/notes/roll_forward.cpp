#include "notes/roll_forward.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "journal/journal_batch.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_order.hpp"
#include "journal/journal_reader.hpp"
#include "journal/journal_record.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/journaled_write.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "notes/unfinished_writes.hpp"
#include "notes/write_back.hpp"
#include "platform/atomic_file.hpp"
#include "platform/chunked_file.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_kind.hpp"
#include "platform/file_read.hpp"
#include "platform/file_system.hpp"
#include "platform/host_system.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "vault/file_bytes.hpp"
#include "vault/folder_listing.hpp"
#include "vault/name_case.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::notes {
namespace {

namespace fs = std::filesystem;

// One file a write left behind: whose process made it, the new notes it staged, whether it says
// that an append of its lines was tried (they count as journaled then), and whether something of
// it could not be read or finished (then it stays, with everything it names).
struct LeftFile {
  fs::path file;
  std::int64_t pid = 0;
  std::vector<std::string> staged;  // vault-relative paths of the notes staged
  bool attempted = false;
  bool failed = false;
  // The literal each set record was written with, by its seq, path and field.
  std::map<std::tuple<std::int64_t, std::string, std::string>, std::string> literals;
};

// A record line copied into such a file.
struct CopiedRecord {
  journal::JournalRecord record;
  JsonValue json;
  std::string line;
  std::size_t left = 0;   // its file
  std::size_t group = 0;  // the lines that went out in one write with it (0: alone)
};

// The process number in ".unfinished-{pid}-{n}", or nothing for another name.
std::optional<std::int64_t> pid_of(std::string_view name) {
  if (!name.starts_with(kUnfinishedWritesPrefix)) return std::nullopt;
  name.remove_prefix(kUnfinishedWritesPrefix.size());
  std::int64_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-') {
    return std::nullopt;
  }
  return pid;
}

std::string state_text(const fs::path& file) { return "state/" + vault::file_name_text(file); }

// The line of a left file that stays, for the next run to try again: what stopped it.
std::string kept_line(const LeftFile& left, std::string_view why) {
  return fmt::format("unwritable: {}; {} is kept for the next run", why, state_text(left.file));
}

// Sets aside a file of state/ that the finishing does not trust (a copy naming something other
// than a note of the vault, or anything but a regular file): renamed inside state/ (not removed,
// so that it can be looked at; a link is renamed, never followed), and never read again.
void set_aside(const fs::path& file, std::string_view why, std::vector<std::string>& lines) {
  const fs::path aside =
      file.parent_path() / platform::path_from_utf8(".set-aside" + vault::file_name_text(file));
  const bool moved = platform::rename_no_replace(file, aside).has_value();
  lines.push_back(fmt::format(
      "unwritable: {} {}; {}", state_text(file), why,
      moved ? fmt::format("set aside as {}", state_text(aside)) : std::string("left in place")));
}

// The files of writes no live writer holds: taken under the writer lock, every one left by a
// process that ended midway (each writer removes its own before it lets the lock go). With
// `lines`, an entry that is not a regular file is set aside, and a state/ that cannot be listed
// is said; without, they are only looked at. `unlisted`, when given, is set when state/ is there
// but cannot be listed.
std::vector<LeftFile> left_files(const fs::path& vault, std::vector<std::string>* lines,
                                 bool* unlisted = nullptr) {
  std::vector<LeftFile> out;
  const fs::path state = vault / "state";
  auto listed = platform::list_folder(state);
  if (!listed.is_there()) {
    if (unlisted != nullptr) *unlisted = listed.cannot_tell();
    if (lines != nullptr && listed.cannot_tell()) {
      lines->push_back(
          fmt::format("unwritable: state ({}); its unfinished writes are left for "
                      "the next run",
                      listed.error().message()));
    }
    return out;
  }
  std::vector<platform::FolderEntry> entries = std::move(listed).value();
  std::ranges::sort(entries, {}, &platform::FolderEntry::name);
  for (const platform::FolderEntry& entry : entries) {
    auto pid = pid_of(entry.name);
    if (!pid) continue;
    const fs::path file = state / platform::path_from_utf8(entry.name);
    if (is_live_unfinished_writes(file)) continue;
    if (entry.kind != platform::EntryKind::Regular) {
      if (lines != nullptr) set_aside(file, "is not a regular file", *lines);
      continue;
    }
    out.push_back({file, *pid, {}, false, false, {}});
  }
  return out;
}

// The day file a record belongs in ("{date}.jsonl", the date its ts begins with), or none.
std::optional<std::string> day_of(std::string_view ts) {
  if (ts.size() < 10) return std::nullopt;
  const std::string stem(ts.substr(0, 10));
  if (stem.find_first_not_of("0123456789-") != std::string::npos) return std::nullopt;
  return stem;
}

// What the journal holds of the copied records: whether each one's line is there whole, and the
// day files that could not be read (with the reason), which prove nothing either way.
struct JournalHolds {
  std::vector<bool> whole;
  std::map<std::string, std::string> unreadable;  // day → reason
};

// Which of the copied records' lines the journal holds as whole lines: each day file named is
// read once, a stretch at a time (holes passed over), and its lines looked up among the copied
// ones, so the cost follows the copy's records plus the day files' size.
JournalHolds journaled(const fs::path& folder, const std::vector<CopiedRecord>& records) {
  std::map<std::string, std::unordered_set<std::string_view>> wanted;
  for (const CopiedRecord& copied : records) {
    if (auto day = day_of(copied.record.ts())) wanted[*day].insert(copied.line);
  }
  JournalHolds out;
  std::unordered_set<std::string_view> held;
  std::vector<std::string> warnings;  // a damaged line holds no copied record: nothing to say
  for (const auto& day_lines : wanted) {
    const auto& lines = day_lines.second;
    const fs::path file = folder / (day_lines.first + ".jsonl");
    const platform::KindLook kind = platform::entry_kind_no_follow(file);
    if (kind.is_absent()) continue;  // it holds nothing
    if (kind.cannot_tell() || kind.kind() != platform::EntryKind::Regular) {
      out.unreadable[day_lines.first] =
          kind.cannot_tell() ? kind.error().message() : std::string("not a regular file");
      continue;
    }
    // Opened first for the system's reason when it cannot be; the scan gives none.
    if (auto opened = platform::ChunkedFile::open(file); !opened) {
      out.unreadable[day_lines.first] = opened.error().code.message();
      continue;
    }
    auto read =
        journal::scan_journal_day_file(file, warnings, [&](journal::JournalRecord&& record) {
          if (auto it = lines.find(record.line()); it != lines.end()) held.insert(*it);
        });
    if (!read) out.unreadable[day_lines.first] = "cannot be read";
  }
  out.whole.reserve(records.size());
  for (const CopiedRecord& copied : records) {
    out.whole.push_back(day_of(copied.record.ts()) && held.contains(copied.line));
  }
  return out;
}

// Reads a left file: its staged names into `left`, its records (complete lines only) into `out`;
// the reason when it cannot be read. `groups` numbers the groups of every file read.
std::optional<std::string> read_left_file(LeftFile& left, std::size_t at, std::size_t& groups,
                                          std::vector<CopiedRecord>& out) {
  auto bytes = vault::read_file_bytes(left.file);
  if (!bytes) return bytes.error().message();
  std::string_view text = *bytes;
  std::size_t group = 0, group_left = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A line the kill cut short has no line end: it was never journaled either.
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto json = parse_json(line);
    if (!json) continue;
    if (json->is_string()) {
      left.staged.push_back(json->get<std::string>());
      continue;
    }
    if (json->is_array() && json->size() == 1 &&
        (*json)[0] == std::string(journal::kJournalAttemptedMarker)) {
      left.attempted = true;
      continue;
    }
    if (json->is_array() && json->size() == 2 &&
        (*json)[0] == std::string(journal::kJournalGroupMarker) &&
        (*json)[1].is_number_unsigned()) {
      group = ++groups;
      group_left = (*json)[1].get<std::size_t>();
      continue;
    }
    if (auto literal = copied_literal(*json)) {
      left.literals[{literal->seq, std::move(literal->path), std::move(literal->field)}] =
          std::move(literal->literal);
      continue;
    }
    auto record = journal::JournalRecord::from_line(line);
    if (!json->is_object() || !record) continue;
    out.push_back(
        {std::move(*record), std::move(*json), std::string(line), at, group_left > 0 ? group : 0});
    if (group_left > 0) --group_left;
  }
  return std::nullopt;
}

// What a name a copy gives is, in the three answers a look can give: a note of the vault the
// writers may write, not one (it is set aside), or cannot tell (a look on the way failed: the
// copy waits for the next run, and is never set aside for it).
enum class NoteName { Note, NotANote, CannotTell };

struct NameLook {
  NoteName answer = NoteName::NotANote;
  std::error_code error;  // why it cannot tell
};

// A note of the vault is a ".md" name directly in a note folder (where rank lists notes), written
// vault-relative without "\\", "." or "..", and (links resolved) inside the vault. Every name a
// copy gives is checked so before anything is removed or written by it.
NameLook vault_note_name(const fs::path& vault, std::string_view rel) {
  if (rel.empty() || rel.find('\\') != std::string_view::npos) return {};
  const fs::path path = platform::path_from_utf8(rel);
  if (path.has_root_name() || path.has_root_directory()) return {};
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (part == ".." || part == "." || part.empty()) return {};
    parts.push_back(part);
  }
  if (parts.size() != 2 || parts.back().extension() != ".md" ||
      std::ranges::find(vault::NOTE_FOLDERS, platform::path_utf8(parts.front())) ==
          vault::NOTE_FOLDERS.end()) {
    return {};
  }
  // The resolution below reads a failed look as a name leading elsewhere: each look is made here
  // first, so that a failed one keeps the copy instead.
  for (const fs::path& at : {vault, vault / parts.front(), vault / path}) {
    const platform::Presence presence = platform::presence_no_follow(at);
    if (presence.cannot_tell()) return {NoteName::CannotTell, presence.error()};
  }
  if (!vault::require_note_path(vault, vault / path, rel)) return {};
  return {NoteName::Note, {}};
}

// The first name a record of the finishing's kinds gives that is not a note of the vault, or one
// it cannot tell of (the look's error).
struct OutsideName {
  std::string name;
  NameLook look;
};
std::optional<OutsideName> outside_name(const fs::path& vault, const CopiedRecord& copied) {
  const std::optional<journal::JournalOp> op = journal::journal_op_of(copied.json);
  if (!op) return std::nullopt;
  std::vector<std::string> names;
  switch (*op) {
    case journal::JournalOp::Move:
    case journal::JournalOp::Delete:
      if (auto to = json_str_field(copied.json, "new")) names.push_back(*to);
      [[fallthrough]];
    case journal::JournalOp::Create:
    case journal::JournalOp::Set:
    case journal::JournalOp::AppendBody:
      names.insert(names.begin(), json_str_field(copied.json, "path").value_or(""));
      break;
    case journal::JournalOp::Supersede:
    case journal::JournalOp::SetBody:
      return std::nullopt;
  }
  for (const std::string& name : names) {
    const NameLook look = vault_note_name(vault, name);
    if (look.answer != NoteName::Note) return OutsideName{name, look};
  }
  return std::nullopt;
}

// One set record of a group, as the finishing writes it.
struct FieldChange {
  std::string field;
  JsonValue old_value;
  JsonValue new_value;
  std::string literal;
};

// The finishing of one journaled change of one left file: one record, or the set records of one
// group on one note, written together. Made afresh for each change, so that nothing of one is
// read by the next.
class Finisher {
 public:
  // `later` are the records finished after these, in the journal's order.
  Finisher(const fs::path& vault, std::vector<std::string>& lines,
           std::span<const CopiedRecord> records, std::span<const CopiedRecord> later,
           const LeftFile& left)
      : vault_(vault),
        lines_(lines),
        records_(records),
        later_(later),
        left_(left),
        ts_(records.front().record.ts()),
        line_(records.front().line),
        id_(json_str_field(records.front().json, "id")) {}

  // False when the change could not be finished (the line then says why).
  bool finish() {
    const std::span<const CopiedRecord> records = records_;
    const LeftFile& left = left_;
    const JsonValue& json = records.front().json;
    const std::optional<journal::JournalOp> op = journal::journal_op_of(json);
    const std::string rel = json_str_field(json, "path").value_or("");
    if (!op) return true;
    switch (*op) {
      case journal::JournalOp::Create:
        return create(rel, left.pid);
      case journal::JournalOp::Move:
      case journal::JournalOp::Delete: {
        auto to = json_str_field(json, "new");
        return !to || rename(*op, rel, *to);
      }
      case journal::JournalOp::Set: {
        std::vector<FieldChange> changes;
        for (const CopiedRecord& each : records) {
          if (auto change = field_change(each, left)) changes.push_back(std::move(*change));
        }
        return changes.empty() || set(rel, changes);
      }
      case journal::JournalOp::AppendBody: {
        auto line = json_str_field(json, "new");
        return !line || append_body(rel, *line);
      }
      case journal::JournalOp::Supersede:
      case journal::JournalOp::SetBody:
        break;
    }
    return true;
  }

 private:
  static JsonValue get_journal_field(const JsonValue& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? JsonValue() : *it;
  }

  // What a set record writes: its field, values and literal (in the writer's own form when the
  // copy holds it and it is the record's value); nothing for a field the finishing leaves alone.
  static std::optional<FieldChange> field_change(const CopiedRecord& copied, const LeftFile& left) {
    const JsonValue& json = copied.json;
    const std::string rel = json_str_field(json, "path").value_or("");
    auto field = json_str_field(json, "field");
    if (!field || !is_writable_journaled_field(*field)) return std::nullopt;
    FieldChange change{*field, get_journal_field(json, "old"), get_journal_field(json, "new"), {}};
    std::optional<std::string> literal;
    if (auto seq = json.find("seq"); seq != json.end() && seq->is_number_integer()) {
      auto found = left.literals.find({seq->get<std::int64_t>(), rel, *field});
      if (found != left.literals.end()) literal = found->second;
    }
    // A copied literal counts only when it is the record's value.
    if (literal &&
        !json_equal(yaml_to_json_value(parse_yaml_literal(*literal)), change.new_value)) {
      literal.reset();
    }
    if (!literal) literal = field_value_literal(*field, change.new_value);
    if (!literal) return std::nullopt;
    change.literal = std::move(*literal);
    return change;
  }

  // The note path a record names. The names were checked before the copy was taken on: one that
  // no longer looks like a note of the vault (a look failing now, a folder made a link meanwhile)
  // keeps the change for the next run, with its line; it is never taken for done.
  std::expected<fs::path, std::string> note_path(std::string_view rel) const {
    const NameLook look = vault_note_name(vault_, rel);
    if (look.answer == NoteName::Note) return vault_ / platform::path_from_utf8(rel);
    return std::unexpected(look.answer == NoteName::CannotTell ? look.error.message()
                                                               : std::string("not a note"));
  }

  // Whether the note at `path` is the record's (its id, when the record names one); the reason
  // when it cannot tell: a note that cannot be read or parsed may be the record's, and taking it
  // for another would take the move for done.
  std::expected<bool, std::string> is_records_note(const fs::path& path) const {
    if (!id_) return true;
    auto text = vault::read_note_stamped(path, nullptr);
    if (!text) return std::unexpected(text.error().display());
    if (!text->starts_with("---")) return false;
    auto note = vault::parse_note(*text);
    if (!note) return std::unexpected(note.error().display());
    return get_field_text(note->frontmatter, "id") == id_;
  }

  bool unwritable(std::string_view rel, std::string_view reason) {
    lines_.push_back(kept_line(left_, fmt::format("{} ({}) from journal {}", rel, reason, ts_)));
    return false;
  }

  // Whether the journal holds, after the record being finished, a record of the recovery that
  // `matches`: a run killed after it journaled such a record and before the copy went finds the
  // same state again, and journals it once. Placed by the journal's order, not by the records'
  // times: a clock set back (or pinned) may date the recovery's record before the change it ends.
  // Where the record's own line is not found, any such record from its day on counts. The reason
  // when a day file or the journal's folder cannot be read (nothing can be said then: the change
  // waits).
  std::expected<bool, std::string> journal_holds(
      const std::function<bool(const JsonValue&)>& matches) const {
    const fs::path folder = vault_ / "state" / "journal";
    const auto listed = platform::list_folder(folder);
    if (listed.is_absent()) return false;
    if (listed.cannot_tell()) {
      return std::unexpected(fmt::format("state/journal ({})", listed.error().message()));
    }
    const std::string from = day_of(ts_).value_or("");
    std::vector<std::string> days;
    for (const platform::FolderEntry& entry : listed.value()) {
      if (entry.name.size() != 16 || !entry.name.ends_with(".jsonl")) continue;
      if (entry.name.substr(0, 10) >= from) days.push_back(entry.name);
    }
    std::ranges::sort(days);
    bool seen_own = false, found_after = false, found_any = false;
    std::vector<std::string> warnings;
    for (const std::string& day : days) {
      auto read = journal::scan_journal_day_file(
          folder / day, warnings, [&](journal::JournalRecord&& record) {
            if (record.line() == line_) {
              seen_own = true;
              return;
            }
            if (found_after ||
                !record.text_is(journal::JournalRecord::Text::Actor, kRecoveryActor) ||
                !matches(record.json())) {
              return;
            }
            found_any = true;
            found_after = seen_own;
          });
      if (!read) return std::unexpected(fmt::format("state/journal/{} (cannot be read)", day));
      if (found_after) return true;
    }
    return seen_own ? found_after : found_any;
  }

  // Appends the recovery's records that end a change which cannot land, once (journal_holds of
  // the first one), as one write; the reason when they are not known to be journaled.
  std::optional<std::string> journal_ending(std::vector<JsonValue> records) {
    const JsonValue first = records.front();
    auto held = journal_holds([&](const JsonValue& record) {
      for (const char* key : {"op", "path", "id", "field", "old", "new"}) {
        if (!json_equal(get_journal_field(record, key), get_journal_field(first, key))) {
          return false;
        }
      }
      return true;
    });
    if (!held) return held.error();
    if (*held) return std::nullopt;
    journal::Journal journal = journal::journal_open(vault_);
    if (auto ok = journal::append_journal_records(journal, records, nullptr); !ok) {
      return ok.error().message();
    }
    return std::nullopt;
  }

  JsonValue recovery_record(journal::JournalOp op, const std::string& rel,
                            std::optional<std::string> field, JsonValue old_value,
                            JsonValue new_value) const {
    journal::JournalEntry entry =
        journal::journal_entry(vault::new_write_ctx(std::string(kRecoveryActor), "cli"), op, rel);
    entry.id = id_;
    entry.field = std::move(field);
    entry.old_value = std::move(old_value);
    entry.new_value = std::move(new_value);
    return journal::build_journal_record(entry);
  }

  // A journaled move or delete whose destination was taken by the time it is finished: the note
  // stays at `rel`, and the journal says so with a move back, so that it never places two notes
  // at one path.
  bool taken_destination(journal::JournalOp op, const std::string& rel, const std::string& to_rel) {
    if (auto failed = journal_ending({recovery_record(
            journal::JournalOp::Move, to_rel, std::nullopt, JsonValue(to_rel), JsonValue(rel))})) {
      return unwritable(rel, *failed);
    }
    lines_.push_back(
        fmt::format("unwritable: {} {} to {} from journal {} not finished: {} is "
                    "taken; the note stays at {}",
                    journal::journal_op_name(op), rel, to_rel, ts_, to_rel, rel));
    return true;
  }

  // A journaled change the note would be unreadable with (it grew since, or was put back by
  // hand): it can never land, so it is ended, as a taken destination is. The journal says so with
  // records of the recovery (`ending`) that give the note's value back, and the copy goes.
  bool never_lands(std::vector<JsonValue> ending, std::string_view what, const std::string& rel,
                   std::string_view why) {
    if (auto failed = journal_ending(std::move(ending))) return unwritable(rel, *failed);
    lines_.push_back(
        fmt::format("unwritable: {} from journal {} not finished: the note {}; it stays as it is",
                    what, ts_, why));
    return true;
  }

  bool create(const std::string& rel, std::int64_t pid) {
    auto target = note_path(rel);
    if (!target) return unwritable(rel, target.error());
    const platform::Presence placed_at = vault::path_presence(*target);
    if (placed_at.cannot_tell()) return unwritable(rel, placed_at.error().message());
    if (placed_at.is_there()) return true;
    const fs::path staged = staged_note_path(*target, pid);
    const std::string staged_rel = vault::vault_rel_path(vault_, staged);
    const platform::KindLook kind = platform::entry_kind_no_follow(staged);
    if (kind.cannot_tell()) return unwritable(staged_rel, kind.error().message());
    // Gone with the note never placed: nothing is left to place it from.
    if (kind.is_absent()) return true;
    if (kind.kind() != platform::EntryKind::Regular) {
      return unwritable(staged_rel, "not a regular file");
    }
    auto text = vault::read_file_bytes(staged);
    if (!text) return unwritable(staged_rel, text.error().message());
    auto note = vault::parse_note(*text);
    if (!note || (id_ && get_field_text(note->frontmatter, "id") != id_)) {
      return unwritable(staged_rel, "not the journaled note");
    }
    vault::forget_note_entry(*target);
    if (auto placed = platform::place_staged_file(staged, *target); !placed) {
      return unwritable(rel, placed.error().message());
    }
    lines_.push_back(fmt::format("re-applied create {} from journal {}", rel, ts_));
    return true;
  }

  bool rename(journal::JournalOp op, const std::string& rel, const std::string& to_rel) {
    auto from = note_path(rel);
    if (!from) return unwritable(rel, from.error());
    auto to = note_path(to_rel);
    if (!to) return unwritable(to_rel, to.error());
    // A new spelling of the note's own name goes through a name of its own (move_note).
    fs::path source = *from;
    const fs::path aside = respelling_path(*from);
    const platform::Presence aside_at = vault::path_presence(aside);
    if (aside_at.cannot_tell()) {
      return unwritable(vault::vault_rel_path(vault_, aside), aside_at.error().message());
    }
    if (aside_at.is_there()) {
      source = aside;
      const platform::Presence to_at = vault::path_presence(*to);
      if (to_at.cannot_tell()) return unwritable(to_rel, to_at.error().message());
      // Its new spelling taken meanwhile: the note goes back to its old one.
      if (to_at.is_there()) {
        vault::forget_note_entry(*from);
        if (auto back = platform::rename_no_replace(aside, *from); !back) {
          return unwritable(rel, back.error().message());
        }
        return taken_destination(op, rel, to_rel);
      }
    } else {
      const platform::Presence from_at = vault::path_presence(source);
      if (from_at.cannot_tell()) return unwritable(rel, from_at.error().message());
      if (from_at.is_absent()) return true;
      auto own = is_records_note(source);
      if (!own) return unwritable(rel, own.error());
      if (!*own) return true;
      const platform::Presence to_at = vault::path_presence(*to);
      if (to_at.cannot_tell()) return unwritable(to_rel, to_at.error().message());
      if (to_at.is_there()) {
        // Whether the destination is the note itself decides: a look that fails waits.
        const auto there = platform::file_identity(*to);
        if (there.cannot_tell()) return unwritable(to_rel, there.error().message());
        const auto own = platform::file_identity(source);
        if (own.cannot_tell()) return unwritable(rel, own.error().message());
        if (!there.is_there() || !own.is_there() || there.value() != own.value()) {
          return taken_destination(op, rel, to_rel);
        }
        // Another spelling of the note's own name, on a system that ignores case: done once the
        // folder holds the new spelling, and otherwise made through the name beside it.
        if (!vault::CaseTwins().twin_of(vault_, *to)) return true;
        if (auto moved = platform::rename_no_replace(source, aside); !moved) {
          return unwritable(rel, moved.error().message());
        }
        source = aside;
      }
    }
    (void)platform::make_folders(to->parent_path());  // a failure shows in the rename
    vault::RenameListings listings(source, *to);
    vault::forget_note_entry(source);
    vault::forget_note_entry(*to);
    if (auto moved = platform::rename_no_replace(source, *to); !moved) {
      return unwritable(rel, moved.error().message());
    }
    listings.renamed();
    lines_.push_back(fmt::format("re-applied {} {} to {} from journal {}",
                                 journal::journal_op_name(op), rel, to_rel, ts_));
    return true;
  }

  // Writes `edit` of the record's note under the writer lock, when `applies` still holds of it.
  // A result the reader would refuse is `refused` with the reason.
  template <typename Applies, typename Edit>
  bool rewrite(const std::string& rel, const fs::path& path, Applies applies, Edit edit,
               const std::function<void()>& done,
               const std::function<bool(std::string_view)>& refused) {
    auto written = rewrite_note_atomically(
        vault_, path, rel,
        [&](const std::string& text)
            -> std::expected<std::optional<std::string>, vault::WriteError> {
          auto now = vault::parse_note(text);
          if (!now || !text.starts_with("---") || !applies(*now)) return std::nullopt;
          if (id_ && get_field_text(now->frontmatter, "id") != id_) return std::nullopt;
          return edit(text, *now);
        });
    if (!written) {
      const vault::WriteError& error = written.error();
      if (!error.unreadable_result.empty()) return refused(error.unreadable_result);
      return unwritable(rel, error.text());
    }
    if (*written) done();
    return true;
  }

  // The fields of one group on one note, written together: only those the note still holds the
  // value before the change of (as the re-apply pass judges; any other value is a later change).
  bool set(const std::string& record_rel, const std::vector<FieldChange>& changes) {
    const EditedNote note = edited_note(record_rel);
    if (note.unknown) return unwritable(note.rel, *note.unknown);
    if (note.gone) return true;
    const std::string& rel = note.rel;
    const fs::path* path = &note.path;
    auto lost = [&](const Note& note, const FieldChange& change) {
      return lost_change(note.frontmatter, change.field, change.old_value, change.new_value);
    };
    std::vector<std::string> written;
    return rewrite(
        rel, *path,
        [&](const Note& note) {
          return std::ranges::any_of(changes, [&](const FieldChange& c) { return lost(note, c); });
        },
        [&](const std::string& text,
            const Note& now) -> std::expected<std::optional<std::string>, vault::WriteError> {
          std::vector<FieldPair> edits;
          written.clear();
          for (const FieldChange& change : changes) {
            if (!lost(now, change)) continue;
            edits.push_back({change.field, change.literal});
            written.push_back(change.field);
          }
          auto edited = set_frontmatter_lines(text, edits, rel);
          if (!edited) return std::unexpected(edited.error());
          return std::optional<std::string>(std::move(*edited));
        },
        [&] {
          for (const std::string& field : written) {
            lines_.push_back(fmt::format("re-applied {} on {} from journal {}", field, rel, ts_));
          }
        },
        [&](std::string_view why) {
          // Each field the edit would have written gets its value back in the journal.
          std::vector<JsonValue> ending;
          for (const FieldChange& change : changes) {
            if (std::ranges::find(written, change.field) == written.end()) continue;
            ending.push_back(recovery_record(journal::JournalOp::Set, rel, change.field,
                                             change.new_value, change.old_value));
          }
          return never_lands(std::move(ending),
                             fmt::format("set {} on {}", fmt::join(written, ", "), rel), rel, why);
        });
  }

  bool append_body(const std::string& record_rel, const std::string& line) {
    const EditedNote note = edited_note(record_rel);
    if (note.unknown) return unwritable(note.rel, *note.unknown);
    if (note.gone) return true;
    const std::string& rel = note.rel;
    const fs::path* path = &note.path;
    return rewrite(
        rel, *path, [](const Note&) { return true; },
        [&](const std::string& text,
            const Note&) -> std::expected<std::optional<std::string>, vault::WriteError> {
          return text_with_quoted_line(text, line);
        },
        [&] {
          lines_.push_back(fmt::format("re-applied append_body on {} from journal {}", rel, ts_));
        },
        [&](std::string_view why) {
          // No record takes a body line back: a supersede of the append says it never landed.
          return never_lands({recovery_record(journal::JournalOp::Supersede, rel, std::nullopt,
                                              JsonValue(line), JsonValue())},
                             fmt::format("append_body on {}", rel), rel, why);
        });
  }

  // The names the record's note takes by the later moves and archives of it (by its id), in
  // order, after its own: a change to a note can be finished after the note left its place. A
  // pull moves its notes before it writes their fields, so a write stopped between the two finds
  // the note at its new name.
  std::vector<std::string> later_names(const std::string& rel) const {
    std::vector<std::string> names;
    if (!id_) return names;
    std::string at = rel;
    for (const CopiedRecord& later : later_) {
      const std::optional<journal::JournalOp> op = journal::journal_op_of(later.json);
      if ((op != journal::JournalOp::Move && op != journal::JournalOp::Delete) ||
          json_str_field(later.json, "path") != at || json_str_field(later.json, "id") != id_) {
        continue;
      }
      auto to = json_str_field(later.json, "new");
      if (!to) break;
      at = std::move(*to);
      names.push_back(at);
    }
    return names;
  }

  // The note a set or append-body is finished on: at the record's path, or, when nothing is
  // there, at the first later name of it that holds it. Gone when none does (the change went with
  // the note); the reason, with the name, when a look cannot tell.
  struct EditedNote {
    std::string rel;
    fs::path path;
    std::optional<std::string> unknown;
    bool gone = false;
  };
  EditedNote edited_note(const std::string& rel) const {
    EditedNote own = look_at(rel, false);
    if (own.unknown || !own.gone) return own;
    // The later names are looked for only once the note is not at its own.
    for (const std::string& name : later_names(rel)) {
      EditedNote later = look_at(name, true);
      if (later.unknown || !later.gone) return later;
    }
    return own;
  }

  // What stands at `rel`: the note to finish the change on, nothing (gone), or why a look cannot
  // tell. With `only_own`, a note there that is not the record's counts as nothing.
  EditedNote look_at(const std::string& rel, bool only_own) const {
    EditedNote note{rel, {}, std::nullopt, true};
    auto path = note_path(rel);
    if (!path) {
      note.unknown = path.error();
      return note;
    }
    note.path = *path;
    const platform::Presence at = vault::path_presence(*path);
    if (at.cannot_tell()) {
      note.unknown = at.error().message();
      return note;
    }
    if (at.is_absent()) return note;
    if (only_own) {
      auto own = is_records_note(*path);
      if (!own) {
        note.unknown = own.error();
        return note;
      }
      if (!*own) return note;
    }
    note.gone = false;
    return note;
  }

  const fs::path& vault_;
  std::vector<std::string>& lines_;
  const std::span<const CopiedRecord> records_;
  const std::span<const CopiedRecord> later_;
  const LeftFile& left_;
  const std::string ts_;
  const std::string line_;  // the journal line of the record being finished
  const std::optional<std::string> id_;
};

// Looks at what a left file names before anything of it is done: the file is set aside when a
// name leads out of the vault's notes or a staged text is anything but a regular file, and kept
// when a staged text cannot be looked at. Whether it may go on.
bool check_names(const fs::path& vault, LeftFile& left, const std::vector<CopiedRecord>& own,
                 std::vector<std::string>& lines) {
  std::optional<OutsideName> outside;
  for (const std::string& rel : left.staged) {
    if (const NameLook look = vault_note_name(vault, rel); look.answer != NoteName::Note) {
      outside = OutsideName{rel, look};
      break;
    }
  }
  for (std::size_t i = 0; !outside && i < own.size(); ++i) outside = outside_name(vault, own[i]);
  if (outside && outside->look.answer == NoteName::CannotTell) {
    lines.push_back(
        kept_line(left, fmt::format("{} ({})", outside->name, outside->look.error.message())));
    return false;
  }
  if (outside) {
    set_aside(left.file, fmt::format("names {}, not a note of the vault", outside->name), lines);
    return false;
  }
  for (const std::string& rel : left.staged) {
    const fs::path staged = staged_note_path(vault / platform::path_from_utf8(rel), left.pid);
    const platform::KindLook kind = platform::entry_kind_no_follow(staged);
    if (kind.cannot_tell()) {
      lines.push_back(kept_line(left, fmt::format("{} ({})", vault::vault_rel_path(vault, staged),
                                                  kind.error().message())));
      return false;
    }
    if (kind.is_there() && kind.kind() != platform::EntryKind::Regular) {
      set_aside(left.file,
                fmt::format("stages {}, which is not a regular file",
                            vault::vault_rel_path(vault, staged)),
                lines);
      return false;
    }
  }
  return true;
}

// Every note name a record of the finishing's kinds gives (its path, and the destination of a
// move or delete).
void named_notes(const CopiedRecord& copied, std::vector<std::string>& out) {
  const std::optional<journal::JournalOp> op = journal::journal_op_of(copied.json);
  if (!op) return;
  if (auto path = json_str_field(copied.json, "path")) out.push_back(*path);
  if (*op == journal::JournalOp::Move || *op == journal::JournalOp::Delete) {
    if (auto to = json_str_field(copied.json, "new")) out.push_back(*to);
  }
}

}  // namespace

bool NoteNameOrder::operator()(std::string_view a, std::string_view b) const {
  if (!platform::names_ignore_case()) return a < b;
  return vault::name_case_key(a) < vault::name_case_key(b);
}

std::optional<std::string> HeldWrites::held_by(std::string_view rel) const {
  if (!unknown.empty()) return unknown;
  if (auto found = notes.find(rel); found != notes.end()) return found->second;
  return std::nullopt;
}

HeldWrites held_writes(const fs::path& vault) {
  HeldWrites held;
  // Most runs find nothing, and take no lock for it.
  if (!has_unfinished_writes(vault)) return held;
  // Looked at under the writer lock: every writer removes its own copy before it lets the lock
  // go, so a write another process is making just now is never taken for one left unfinished.
  auto lock = vault::lock_note_writer(vault);
  if (!lock) {
    held.unknown = "state/" + std::string(vault::kWriterLockFile);
    return held;
  }
  bool unlisted = false;
  std::vector<LeftFile> left = left_files(vault, nullptr, &unlisted);
  if (unlisted) {
    held.unknown = "state";
    return held;
  }
  std::size_t groups = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    std::vector<CopiedRecord> own;
    const std::string copy = state_text(left[i].file);
    if (read_left_file(left[i], i, groups, own)) {
      held.unknown = copy;
      return held;
    }
    std::vector<std::string> names = left[i].staged;
    for (const CopiedRecord& copied : own) named_notes(copied, names);
    for (std::string& name : names) held.notes.try_emplace(std::move(name), copy);
  }
  return held;
}

bool has_unfinished_writes(const fs::path& vault) {
  // A state/ that cannot be listed may hold some: the roll-forward looks and says so.
  const auto listed = platform::list_folder(vault / "state");
  if (!listed.is_there()) return listed.cannot_tell();
  return std::ranges::any_of(listed.value(), [&](const platform::FolderEntry& entry) {
    return pid_of(entry.name) &&
           !is_live_unfinished_writes(vault / "state" / platform::path_from_utf8(entry.name));
  });
}

namespace {

// The left files read, and their names checked: the records of those that may go on, in journal
// order. A file that cannot be read, or names what it may not, is failed with its line.
std::vector<CopiedRecord> read_left_files(const fs::path& vault, std::vector<LeftFile>& left,
                                          std::vector<std::string>& lines) {
  std::vector<CopiedRecord> records;
  std::size_t groups = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    std::vector<CopiedRecord> own;
    if (auto unreadable = read_left_file(left[i], i, groups, own)) {
      lines.push_back(
          kept_line(left[i], fmt::format("{} ({})", state_text(left[i].file), *unreadable)));
      left[i].failed = true;
      continue;
    }
    if (!check_names(vault, left[i], own, lines)) {
      left[i].failed = true;  // nothing of it is done, and it is not removed
      continue;
    }
    std::ranges::move(own, std::back_inserter(records));
  }
  // In journal order, as the writes were made.
  std::ranges::stable_sort(records, [](const CopiedRecord& a, const CopiedRecord& b) {
    return journal::journal_order_less(journal::journal_order_key(a.record),
                                       journal::journal_order_key(b.record));
  });
  return records;
}

// A day file that cannot be read proves nothing of the writes with records there: they stay.
void keep_unreadable_days(const std::vector<CopiedRecord>& records, const JournalHolds& holds,
                          std::vector<LeftFile>& left, std::vector<std::string>& lines) {
  for (const CopiedRecord& copied : records) {
    LeftFile& of = left[copied.left];
    auto day = day_of(copied.record.ts());
    auto unreadable = day ? holds.unreadable.find(*day) : holds.unreadable.end();
    if (of.failed || unreadable == holds.unreadable.end()) continue;
    lines.push_back(
        kept_line(of, fmt::format("state/journal/{}.jsonl ({})", *day, unreadable->second)));
    of.failed = true;
  }
}

// A write whose append was tried, or any of whose records a day file holds whole, is journaled:
// every record of it that no day file holds whole is journaled again from the copy, in order,
// before anything of it is finished. One that is neither was stopped before the journal: it
// never happened.
void journal_again(const fs::path& vault, const std::vector<CopiedRecord>& records,
                   const JournalHolds& holds, std::vector<LeftFile>& left,
                   std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (holds.whole[i]) left[records[i].left].attempted = true;
  }
  journal::Journal appender = journal::journal_open(vault);
  for (std::size_t i = 0; i < records.size(); ++i) {
    LeftFile& of = left[records[i].left];
    if (holds.whole[i] || !of.attempted || of.failed) continue;
    if (auto ok = journal::append_journal_record_as_given(appender, records[i].json); !ok) {
      lines.push_back(kept_line(of, ok.error().message()));
      of.failed = true;
    }
  }
}

// A new spelling of a note's name that a kill cut short left the note under the name beside it
// (respelling_path), where no change can reach it: that move is finished first, so that the
// changes journaled before it find the note at its new name. Finished again in its turn, it
// finds itself done.
void finish_respellings(const fs::path& vault, const std::vector<CopiedRecord>& records,
                        std::vector<LeftFile>& left, std::vector<std::string>& lines) {
  const std::span<const CopiedRecord> all(records);
  for (std::size_t i = 0; i < records.size(); ++i) {
    LeftFile& of = left[records[i].left];
    if (!of.attempted || of.failed ||
        journal::journal_op_of(records[i].json) != journal::JournalOp::Move) {
      continue;
    }
    const auto from = json_str_field(records[i].json, "path");
    if (!from || !vault::path_presence(respelling_path(vault / platform::path_from_utf8(*from)))
                      .is_there()) {
      continue;
    }
    if (!Finisher(vault, lines, all.subspan(i, 1), all.subspan(i + 1), of).finish()) {
      of.failed = true;
    }
  }
}

// The journaled records finished in journal order. A record that cannot be finished stops its
// whole write: the rest of it waits, with the copy, for the next run (which finds done what this
// one did).
void finish_in_order(const fs::path& vault, const std::vector<CopiedRecord>& records,
                     std::vector<LeftFile>& left, std::vector<std::string>& lines) {
  const std::span<const CopiedRecord> all(records);
  for (std::size_t i = 0; i < records.size();) {
    const CopiedRecord& copied = records[i];
    std::size_t end = i + 1;
    // The set records of one group on one note are one edit of it.
    if (copied.group != 0 && journal::journal_op_of(copied.json) == journal::JournalOp::Set) {
      const auto rel = json_str_field(copied.json, "path");
      while (end < records.size() && records[end].left == copied.left &&
             records[end].group == copied.group &&
             journal::journal_op_of(records[end].json) == journal::JournalOp::Set &&
             json_str_field(records[end].json, "path") == rel) {
        ++end;
      }
    }
    LeftFile& of = left[copied.left];
    if (of.attempted && !of.failed &&
        !Finisher(vault, lines, all.subspan(i, end - i), all.subspan(end), of).finish()) {
      of.failed = true;
    }
    i = end;
  }
}

// What is done, or proved never journaled, goes: the staged texts, then the copy. A staged text
// that cannot be removed keeps the copy that names it, so that the next run removes both; a
// copy that cannot be removed is said (the next run finds its change done).
void remove_finished(const fs::path& vault, const std::vector<LeftFile>& left,
                     std::vector<std::string>& lines) {
  for (const LeftFile& of : left) {
    if (of.failed) continue;
    std::optional<std::string> stays;
    for (const std::string& rel : of.staged) {
      const fs::path staged = staged_note_path(vault / platform::path_from_utf8(rel), of.pid);
      if (const std::error_code ec = platform::remove_entry(staged); ec && !stays) {
        stays = fmt::format("{} ({})", vault::vault_rel_path(vault, staged), ec.message());
      }
    }
    if (!stays) {
      if (const std::error_code ec = platform::remove_entry(of.file)) {
        stays = fmt::format("{} ({})", state_text(of.file), ec.message());
      }
    }
    if (stays) lines.push_back(kept_line(of, *stays));
  }
}

}  // namespace

std::vector<std::string> finish_unfinished_writes(const fs::path& vault) {
  std::vector<std::string> lines;
  // Most runs find nothing, and take no lock for it.
  if (!has_unfinished_writes(vault)) return lines;
  auto lock = vault::lock_note_writer(vault);
  if (!lock) {
    lines.push_back(
        fmt::format("unwritable: state ({}); its unfinished writes are left for the "
                    "next run",
                    lock.error().text()));
    return lines;
  }
  std::vector<LeftFile> left = left_files(vault, &lines);
  const std::vector<CopiedRecord> records = read_left_files(vault, left, lines);
  const JournalHolds holds = journaled(vault / "state" / "journal", records);
  keep_unreadable_days(records, holds, left, lines);
  journal_again(vault, records, holds, left, lines);
  finish_respellings(vault, records, left, lines);
  finish_in_order(vault, records, left, lines);
  remove_finished(vault, left, lines);
  return lines;
}

}  // namespace brisol::notes
