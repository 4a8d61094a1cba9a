#include "notes/roll_forward.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>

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
#include "platform/file_read.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "vault/file_bytes.hpp"
#include "vault/folder_listing.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::notes {
namespace {

namespace fs = std::filesystem;

// One file a write left behind: whose process made it, the new notes it staged, and whether a
// change of it failed again (then it stays).
struct LeftFile {
  fs::path file;
  std::int64_t pid = 0;
  std::vector<std::string> staged;  // vault-relative paths of the notes staged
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

// Numbers the groups of every file read by one finishing.
std::size_t g_last_group = 0;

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

// The files of writes no live writer holds: taken under the writer lock, every one left by a
// process that ended midway (each writer removes its own before it lets the lock go).
std::vector<LeftFile> left_files(const fs::path& vault) {
  std::vector<LeftFile> out;
  const fs::path state = vault / "state";
  std::vector<std::string> names = vault::list_names_for_tidying(state);
  std::ranges::sort(names);
  for (const std::string& name : names) {
    auto pid = pid_of(name);
    if (!pid) continue;
    const fs::path file = state / platform::path_from_utf8(name);
    if (is_live_unfinished_writes(file)) continue;
    out.push_back({file, *pid, {}, false, {}});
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

// Which of the copied records' lines the journal holds as whole lines: each day file named is
// read once, a stretch at a time (holes passed over), and its lines looked up among the copied
// ones, so the cost follows the copy's records plus the day files' size.
std::vector<bool> journaled(const fs::path& folder, const std::vector<CopiedRecord>& records) {
  std::map<std::string, std::unordered_set<std::string_view>> wanted;
  for (const CopiedRecord& copied : records) {
    if (auto day = day_of(copied.record.ts())) wanted[*day].insert(copied.line);
  }
  std::unordered_set<std::string_view> held;
  std::vector<std::string> warnings;  // a damaged line holds no copied record: nothing to say
  for (const auto& day_lines : wanted) {
    const auto& lines = day_lines.second;
    (void)journal::scan_journal_day_file(folder / (day_lines.first + ".jsonl"), warnings,
                                [&](journal::JournalRecord&& record) {
                                  if (auto it = lines.find(record.line()); it != lines.end()) {
                                    held.insert(*it);
                                  }
                                });
  }
  std::vector<bool> out;
  out.reserve(records.size());
  for (const CopiedRecord& copied : records) {
    out.push_back(day_of(copied.record.ts()) && held.contains(copied.line));
  }
  return out;
}

// Reads a left file: its staged names into `left`, its records (complete lines only) into `out`.
void read_left_file(LeftFile& left, std::size_t at, std::vector<CopiedRecord>& out) {
  auto bytes = vault::read_file_bytes(left.file);
  if (!bytes) return;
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
    if (json->is_array() && json->size() == 2 && (*json)[0] == std::string(journal::kJournalGroupMarker) &&
        (*json)[1].is_number_unsigned()) {
      group = ++g_last_group;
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
}

// Whether `rel` names a note of the vault the writers may write: vault-relative, without "." or
// "..", and (links resolved) inside a note folder. Every name a copy gives is checked so before
// anything is removed or written by it.
bool is_vault_note_name(const fs::path& vault, std::string_view rel) {
  if (rel.empty() || rel.find('\\') != std::string_view::npos) return false;
  const fs::path path = platform::path_from_utf8(rel);
  if (path.has_root_name() || path.has_root_directory()) return false;
  for (const fs::path& part : path) {
    if (part == ".." || part == ".") return false;
  }
  return vault::require_note_path(vault, vault / path, rel).has_value();
}

// Sets aside a copy naming something other than a note of the vault: renamed inside state/ (not
// removed, so that it can be looked at), and never read again.
void set_aside(const LeftFile& left, std::string_view name, std::vector<std::string>& lines) {
  const fs::path aside =
      left.file.parent_path() / platform::path_from_utf8(".set-aside" + vault::file_name_text(left.file));
  const bool moved = platform::rename_no_replace(left.file, aside).has_value();
  lines.push_back(fmt::format("unwritable: state/{} names {}, not a note of the vault; {}",
                              vault::file_name_text(left.file), name,
                              moved ? fmt::format("set aside as state/{}", vault::file_name_text(aside))
                                    : std::string("left in place")));
}

class Finisher {
 public:
  Finisher(const fs::path& vault, std::vector<std::string>& lines) : vault_(vault), lines_(lines) {}

  // Finishes one journaled record; false when a note could not be written.
  bool finish(const CopiedRecord& copied, const LeftFile& left) {
    const JsonValue& json = copied.json;
    const std::optional<journal::JournalOp> op = journal::journal_op_of(json);
    const std::string rel = json_str_field(json, "path").value_or("");
    ts_ = std::string(copied.record.ts());
    id_ = json_str_field(json, "id");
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
        auto field = json_str_field(json, "field");
        if (!field || !is_writable_journaled_field(*field)) return true;
        // In the writer's own form when the copy holds it.
        std::optional<std::string> literal;
        if (auto seq = json.find("seq"); seq != json.end() && seq->is_number_integer()) {
          auto found = left.literals.find({seq->get<std::int64_t>(), rel, *field});
          if (found != left.literals.end()) literal = found->second;
        }
        return set(rel, *field, get_journal_field(json, "old"), get_journal_field(json, "new"),
                   literal);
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

  // The note path a record names, when it is one the writers may write.
  std::optional<fs::path> note_path(std::string_view rel) const {
    if (!is_vault_note_name(vault_, rel)) return std::nullopt;
    return vault_ / platform::path_from_utf8(rel);
  }

  // Whether the note at `path` is the record's (its id, when the record names one).
  bool is_records_note(const fs::path& path) const {
    if (!id_) return true;
    auto note = vault::load_note(path);
    return note && get_field_text(note->frontmatter, "id") == id_;
  }

  bool unwritable(std::string_view rel) {
    lines_.push_back(fmt::format("unwritable: {}", rel));
    return false;
  }

  // A journaled move or delete whose destination was taken by the time it is finished: the note
  // stays at `rel`, and the journal says so with a move back, so that it never places two notes
  // at one path.
  bool taken_destination(journal::JournalOp op, const std::string& rel, const std::string& to_rel) {
    journal::JournalEntry entry =
        journal::journal_entry(vault::new_write_ctx(std::string(kRecoveryActor), "cli"), journal::JournalOp::Move, to_rel);
    entry.id = id_;
    entry.old_value = JsonValue(to_rel);
    entry.new_value = JsonValue(rel);
    journal::Journal journal = journal::journal_open(vault_);
    if (auto ok = journal::append_journal_record(journal, journal::build_journal_record(entry)); !ok) {
      return unwritable(rel);
    }
    lines_.push_back(
        fmt::format("unwritable: {} {} to {} from journal {} not finished: {} is "
                    "taken; the note stays at {}",
                    journal::journal_op_name(op), rel, to_rel, ts_, to_rel, rel));
    return true;
  }

  bool create(const std::string& rel, std::int64_t pid) {
    auto target = note_path(rel);
    if (!target || vault::path_exists(*target)) return true;
    const fs::path staged = staged_note_path(*target, pid);
    auto note = vault::path_exists(staged) ? vault::load_note(staged) : std::nullopt;
    if (!note || (id_ && get_field_text(note->frontmatter, "id") != id_)) return true;
    vault::forget_note_entry(*target);
    if (!platform::place_staged_file(staged, *target)) return unwritable(rel);
    lines_.push_back(fmt::format("re-applied create {} from journal {}", rel, ts_));
    return true;
  }

  bool rename(journal::JournalOp op, const std::string& rel, const std::string& to_rel) {
    auto from = note_path(rel);
    auto to = note_path(to_rel);
    if (!from || !to) return true;
    // A new spelling of the note's own name goes through a name of its own (move_note).
    fs::path source = *from;
    if (const fs::path aside = respelling_path(*from); vault::path_exists(aside)) {
      source = aside;
      // Its new spelling taken meanwhile: the note goes back to its old one.
      if (vault::path_exists(*to)) {
        vault::forget_note_entry(*from);
        if (!platform::rename_no_replace(aside, *from)) return unwritable(rel);
        return taken_destination(op, rel, to_rel);
      }
    } else if (!vault::path_exists(source) || !is_records_note(source)) {
      return true;
    } else if (vault::path_exists(*to)) {
      return taken_destination(op, rel, to_rel);
    }
    (void)platform::make_folders(to->parent_path());  // a failure shows in the rename
    vault::RenameListings listings(source, *to);
    vault::forget_note_entry(source);
    vault::forget_note_entry(*to);
    if (!platform::rename_no_replace(source, *to)) return unwritable(rel);
    listings.renamed();
    lines_.push_back(fmt::format("re-applied {} {} to {} from journal {}", journal::journal_op_name(op), rel,
                                 to_rel, ts_));
    return true;
  }

  // Writes `edit` of the record's note under the writer lock, when `applies` still holds of it.
  template <typename Applies, typename Edit>
  bool rewrite(const std::string& rel, const fs::path& path, Applies applies, Edit edit,
               const std::string& done) {
    auto written = rewrite_note_atomically(
        vault_, path, rel,
        [&](const std::string& text) -> std::expected<std::optional<std::string>, vault::WriteError> {
          auto now = vault::parse_note(text);
          if (!now || !text.starts_with("---") || !applies(*now)) return std::nullopt;
          if (id_ && get_field_text(now->frontmatter, "id") != id_) return std::nullopt;
          return edit(text);
        });
    if (!written) return unwritable(rel);
    if (*written) lines_.push_back(done);
    return true;
  }

  bool set(const std::string& rel, const std::string& field, const JsonValue& old_value,
           const JsonValue& new_value, std::optional<std::string> literal) {
    auto path = note_path(rel);
    if (!path || !vault::path_exists(*path)) return true;
    // A copied literal counts only when it is the record's value.
    if (literal && !json_equal(yaml_to_json_value(parse_yaml_literal(*literal)), new_value)) {
      literal.reset();
    }
    if (!literal) literal = field_value_literal(field, new_value);
    if (!literal) return true;
    // Only a note that still holds the value before the change lost it (as the re-apply pass
    // judges): any other value is a later change.
    auto lost = [&](const Note& note) {
      return lost_change(note.frontmatter, field, old_value, new_value);
    };
    const FieldPair edit{field, *literal};
    return rewrite(
        rel, *path, lost,
        [&](const std::string& text) -> std::expected<std::optional<std::string>, vault::WriteError> {
          auto edited = set_frontmatter_lines(text, {&edit, 1}, rel);
          if (!edited) return std::unexpected(edited.error());
          return std::optional<std::string>(std::move(*edited));
        },
        fmt::format("re-applied {} on {} from journal {}", field, rel, ts_));
  }

  bool append_body(const std::string& rel, const std::string& line) {
    auto path = note_path(rel);
    if (!path || !vault::path_exists(*path)) return true;
    return rewrite(
        rel, *path, [](const Note&) { return true; },
        [&](const std::string& text) -> std::expected<std::optional<std::string>, vault::WriteError> {
          return text_with_quoted_line(text, line);
        },
        fmt::format("re-applied append_body on {} from journal {}", rel, ts_));
  }

  const fs::path& vault_;
  std::vector<std::string>& lines_;
  std::string ts_;
  std::optional<std::string> id_;
};

}  // namespace

std::vector<std::string> finish_unfinished_writes(const fs::path& vault) {
  std::vector<std::string> lines;
  // Most runs find nothing, and take no lock for it.
  if (left_files(vault).empty()) return lines;
  auto lock = vault::lock_note_writer(vault);
  if (!lock) return lines;
  std::vector<LeftFile> left = left_files(vault);
  std::vector<CopiedRecord> records;
  for (std::size_t i = 0; i < left.size(); ++i) {
    std::vector<CopiedRecord> own;
    read_left_file(left[i], i, own);
    auto outside = std::ranges::find_if(
        left[i].staged, [&](const std::string& rel) { return !is_vault_note_name(vault, rel); });
    if (outside != left[i].staged.end()) {
      set_aside(left[i], *outside, lines);
      left[i].staged.clear();
      left[i].failed = true;  // nothing of it is done, and it is not removed
      continue;
    }
    std::ranges::move(own, std::back_inserter(records));
  }
  // In journal order, as the writes were made.
  std::ranges::stable_sort(records, [](const CopiedRecord& a, const CopiedRecord& b) {
    return journal::journal_order_less(journal::journal_order_key(a.record), journal::journal_order_key(b.record));
  });
  const std::vector<bool> in_journal = journaled(vault / "state" / "journal", records);
  Finisher finisher(vault, lines);
  // A record the kill stopped before the journal was never made: nothing of it is done, unless
  // another record of its write reached the journal. A group lands whole: the records a torn
  // write lost are journaled again, and all of them are finished.
  std::vector<bool> held(records.size());
  std::set<std::size_t> landed;
  for (std::size_t i = 0; i < records.size(); ++i) {
    held[i] = in_journal[i];
    if (held[i] && records[i].group != 0) landed.insert(records[i].group);
  }
  journal::Journal appender = journal::journal_open(vault);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CopiedRecord& copied = records[i];
    LeftFile& of = left[copied.left];
    if (!held[i]) {
      if (copied.group == 0 || !landed.contains(copied.group)) continue;
      if (!journal::append_journal_record(appender, copied.json)) {
        of.failed = true;
        continue;
      }
    }
    if (!finisher.finish(copied, of)) of.failed = true;
  }
  for (const LeftFile& of : left) {
    if (of.failed) continue;
    for (const std::string& rel : of.staged) {
      (void)platform::remove_entry(staged_note_path(vault / platform::path_from_utf8(rel), of.pid));
    }
    (void)platform::remove_entry(of.file);
  }
  return lines;
}

}  // namespace brisol::notes
