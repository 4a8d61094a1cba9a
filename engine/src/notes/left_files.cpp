/*
 * Finds the copies of unfinished writes that earlier runs left in state/, reads them back and
 * judges the note names in their records. left_files lists the copies, and read_left_file then
 * fills in one of them and appends its records to a list that can span several files. outside_name
 * and named_notes work on those records afterwards, the first checking names against the vault,
 * the second only collecting them. The one change made on disk is the renaming of entries that are
 * not regular files.
 */
#include "notes/left_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "journal/journal.hpp"
#include "journal/journal_op.hpp"
#include "notes/journaled_write.hpp"
#include "notes/unfinished_writes.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_kind.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/text_forms.hpp"
#include "vault/file_bytes.hpp"
#include "vault/folder_listing.hpp"
#include "vault/note_path.hpp"
#include "vault/vault.hpp"

namespace brisol::notes::recovery {

namespace fs = std::filesystem;

// Takes the number between the prefix and a hyphen: a rest of "412-7" gives 412, while "412",
// "x-7" and a number too large for 64 bits give nothing.
std::optional<std::int64_t> pid_of(std::string_view name) {
  if (!name.starts_with(kUnfinishedWritesPrefix)) return std::nullopt;
  name.remove_prefix(kUnfinishedWritesPrefix.size());
  std::int64_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The test for the end of the name must come before *end, which would otherwise read past the
  // text.
  if (ec != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-') {
    return std::nullopt;
  }
  return pid;
}

std::string state_text(const fs::path& file) { return "state/" + vault::file_name_text(file); }

std::string kept_line(const LeftFile& left, std::string_view why) {
  return fmt::format("unwritable: {}; {} is kept for the next run", why, state_text(left.file));
}

// The rename never replaces: if the new name is already taken, the entry stays where it is and the
// line says so.
void set_aside(const fs::path& file, std::string_view why, std::vector<std::string>& lines) {
  const fs::path aside =
      file.parent_path() / platform::path_from_utf8(".set-aside" + vault::file_name_text(file));
  const bool moved = platform::rename_no_replace(file, aside).has_value();
  lines.push_back(fmt::format(
      "unwritable: {} {}; {}", state_text(file), why,
      moved ? fmt::format("set aside as {}", state_text(aside)) : std::string("left in place")));
}

// Both pointers may be null. Without `lines` nothing is renamed or reported, so such a call only
// looks. `unlisted` is written only when there is no listing, so the caller gives it its starting
// value.
std::vector<LeftFile> left_files(const fs::path& vault, std::vector<std::string>* lines,
                                 bool* unlisted) {
  std::vector<LeftFile> out;
  const fs::path state = vault / "state";
  auto listed = platform::list_folder(state);
  // A missing state folder is normal and passes in silence; only a folder that could not be looked
  // at is reported.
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
  // Sorting by name keeps the order of the copies independent of the file system's own order.
  std::ranges::sort(entries, {}, &platform::FolderEntry::name);
  for (const platform::FolderEntry& entry : entries) {
    auto pid = pid_of(entry.name);
    if (!pid) continue;
    const fs::path file = state / platform::path_from_utf8(entry.name);
    // A live copy is skipped before its kind is looked at, so that it is never set aside.
    if (is_live_unfinished_writes(file)) continue;
    if (entry.kind != platform::EntryKind::Regular) {
      if (lines != nullptr) set_aside(file, "is not a regular file", *lines);
      continue;
    }
    out.push_back({file, *pid, {}, false, false, {}});
  }
  return out;
}

// "2026-03-03T10:00" gives "2026-03-03". Only digits and hyphens pass, so the result cannot hold a
// path separator.
std::optional<std::string> day_of(std::string_view ts) {
  if (ts.size() < 10) return std::nullopt;
  const std::string stem(ts.substr(0, 10));
  if (stem.find_first_not_of("0123456789-") != std::string::npos) return std::nullopt;
  return stem;
}

// The returned text is the read error; nothing returned means the file was read. `groups` counts
// on across calls, so group numbers stay distinct between files, and `at` is stored with each
// record to tell which file it came from.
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
    // A line that does not parse is skipped and does not use up a place in the current group.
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
    if (json->is_array() && json->size() == 1 && (*json)[0] == std::string(kAsGivenMarker)) {
      left.as_given = true;
      continue;
    }
    // The marker's number says how many of the next records belong together. After a marker with
    // 2, three records get the groups 1, 1 and 0, where 0 means no group.
    if (json->is_array() && json->size() == 2 &&
        (*json)[0] == std::string(journal::kJournalGroupMarker) &&
        (*json)[1].is_number_unsigned()) {
      group = ++groups;
      group_left = (*json)[1].get<std::size_t>();
      continue;
    }
    // Literals are keyed by seq, path and field, so a later line with the same key replaces the
    // earlier one.
    if (auto literal = copied_literal(*json)) {
      left.literals[{literal->seq, std::move(literal->path), std::move(literal->field)}] =
          std::move(literal->literal);
      continue;
    }
    auto record = journal::JournalRecord::from_line(line);
    if (!json->is_object() || !record) continue;
    // The line is kept as it was read, without its line end, beside its parsed form. Only a record
    // accepted here counts the group down.
    out.push_back(
        {std::move(*record), std::move(*json), std::string(line), at, group_left > 0 ? group : 0});
    if (group_left > 0) --group_left;
  }
  return std::nullopt;
}

// Accepts only the form folder/file.md with a known note folder: "tasks/sub/a.md", "../a.md" and
// "/tasks/a.md" are refused by their form, before the disk is looked at.
NameLook vault_note_name(const fs::path& vault, std::string_view rel) {
  if (rel.empty() || rel.find('\\') != std::string_view::npos) return {};
  const fs::path path = platform::path_from_utf8(rel);
  if (path.has_root_name() || path.has_root_directory()) return {};
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    // The empty part catches a trailing slash, since "tasks/" splits into "tasks" and "".
    if (part == ".." || part == "." || part.empty()) return {};
    parts.push_back(part);
  }
  if (parts.size() != 2 || parts.back().extension() != ".md" ||
      !vault::is_note_folder(platform::path_utf8(parts.front()))) {
    return {};
  }
  // The resolution below reads a failed look as a name leading elsewhere: each look is made here
  // first, so that a failed one keeps the copy instead.
  for (const fs::path& at : {vault, vault / parts.front(), vault / path}) {
    // Only a look that failed ends here; a name that is simply absent goes on to the check below.
    const platform::Presence presence = platform::presence_no_follow(at);
    if (presence.cannot_tell()) return {NoteName::CannotTell, presence.error()};
  }
  if (!vault::require_note_path(vault, vault / path, rel)) return {};
  return {NoteName::Note, {}};
}

// Returns the first name that is not plainly a note in the vault, a failed look included; `look`
// tells the two apart. Nothing is also returned for an unknown op and for the ops not checked
// here.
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
      // `path` goes to the front so that it is judged before the destination added above. A
      // missing path becomes "", which vault_note_name refuses.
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

// Unlike outside_name this takes the path of every known op, Supersede and SetBody included, and a
// missing path adds nothing. Names are neither checked nor freed of duplicates.
void named_notes(const CopiedRecord& copied, std::vector<std::string>& out) {
  const std::optional<journal::JournalOp> op = journal::journal_op_of(copied.json);
  if (!op) return;
  if (auto path = json_str_field(copied.json, "path")) out.push_back(*path);
  if (*op == journal::JournalOp::Move || *op == journal::JournalOp::Delete) {
    if (auto to = json_str_field(copied.json, "new")) out.push_back(*to);
  }
}

}  // namespace brisol::notes::recovery
