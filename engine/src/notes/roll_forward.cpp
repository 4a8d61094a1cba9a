#include "notes/roll_forward.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "journal/journal.hpp"
#include "journal/journal_op.hpp"
#include "journal/journal_order.hpp"
#include "journal/journal_reader.hpp"
#include "journal/journal_record.hpp"
#include "notes/held_writes.hpp"
#include "notes/left_files.hpp"
#include "notes/note_ops.hpp"
#include "notes/roll_forward_finisher.hpp"
#include "notes/unfinished_writes.hpp"
#include "platform/chunked_file.hpp"
#include "platform/file_kind.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::notes {
namespace {

namespace fs = std::filesystem;

// What the journal holds of the copied records: whether each one's line is there whole, and the
// day files that could not be read (with the reason), which prove nothing either way.
struct JournalHolds {
  std::vector<bool> whole;
  std::map<std::string, std::string> unreadable;  // day → reason
};

// Which of the copied records' lines the journal holds as whole lines: each day file named is
// read once, a stretch at a time (holes passed over), and its lines looked up among the copied
// ones, so the cost follows the copy's records plus the day files' size.
JournalHolds journaled(const fs::path& folder, const std::vector<recovery::CopiedRecord>& records) {
  std::map<std::string, std::unordered_set<std::string_view>> wanted;
  for (const recovery::CopiedRecord& copied : records) {
    if (auto day = recovery::day_of(copied.record.ts())) wanted[*day].insert(copied.line);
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
  for (const recovery::CopiedRecord& copied : records) {
    out.whole.push_back(recovery::day_of(copied.record.ts()) && held.contains(copied.line));
  }
  return out;
}

// Looks at what a left file names before anything of it is done: the file is set aside when a
// name leads out of the vault's notes or a staged text is anything but a regular file, and kept
// when a staged text cannot be looked at. Whether it may go on.
bool check_names(const fs::path& vault, recovery::LeftFile& left,
                 const std::vector<recovery::CopiedRecord>& own, std::vector<std::string>& lines) {
  std::optional<recovery::OutsideName> outside;
  for (const std::string& rel : left.staged) {
    if (const recovery::NameLook look = recovery::vault_note_name(vault, rel);
        look.answer != recovery::NoteName::Note) {
      outside = recovery::OutsideName{rel, look};
      break;
    }
  }
  for (std::size_t i = 0; !outside && i < own.size(); ++i) {
    outside = recovery::outside_name(vault, own[i]);
  }
  if (outside && outside->look.answer == recovery::NoteName::CannotTell) {
    lines.push_back(recovery::kept_line(
        left, fmt::format("{} ({})", outside->name, outside->look.error.message())));
    return false;
  }
  if (outside) {
    recovery::set_aside(left.file, fmt::format("names {}, not a note of the vault", outside->name),
                        lines);
    return false;
  }
  for (const std::string& rel : left.staged) {
    const fs::path staged = staged_note_path(vault / platform::path_from_utf8(rel), left.pid);
    const platform::KindLook kind = platform::entry_kind_no_follow(staged);
    if (kind.cannot_tell()) {
      lines.push_back(recovery::kept_line(
          left,
          fmt::format("{} ({})", vault::vault_rel_path(vault, staged), kind.error().message())));
      return false;
    }
    if (kind.is_there() && kind.kind() != platform::EntryKind::Regular) {
      recovery::set_aside(left.file,
                          fmt::format("stages {}, which is not a regular file",
                                      vault::vault_rel_path(vault, staged)),
                          lines);
      return false;
    }
  }
  return true;
}

// The left files read, and their names checked: the records of those that may go on, in journal
// order. A file that cannot be read, or names what it may not, is failed with its line.
std::vector<recovery::CopiedRecord> read_left_files(const fs::path& vault,
                                                    std::vector<recovery::LeftFile>& left,
                                                    std::vector<std::string>& lines) {
  std::vector<recovery::CopiedRecord> records;
  std::size_t groups = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    std::vector<recovery::CopiedRecord> own;
    if (auto unreadable = recovery::read_left_file(left[i], i, groups, own)) {
      lines.push_back(recovery::kept_line(
          left[i], fmt::format("{} ({})", recovery::state_text(left[i].file), *unreadable)));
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
  std::ranges::stable_sort(
      records, [](const recovery::CopiedRecord& a, const recovery::CopiedRecord& b) {
        return journal::journal_order_less(journal::journal_order_key(a.record),
                                           journal::journal_order_key(b.record));
      });
  return records;
}

// A day file that cannot be read proves nothing of the writes with records there: they stay.
void keep_unreadable_days(const std::vector<recovery::CopiedRecord>& records,
                          const JournalHolds& holds, std::vector<recovery::LeftFile>& left,
                          std::vector<std::string>& lines) {
  for (const recovery::CopiedRecord& copied : records) {
    recovery::LeftFile& of = left[copied.left];
    auto day = recovery::day_of(copied.record.ts());
    auto unreadable = day ? holds.unreadable.find(*day) : holds.unreadable.end();
    if (of.failed || unreadable == holds.unreadable.end()) continue;
    lines.push_back(recovery::kept_line(
        of, fmt::format("state/journal/{}.jsonl ({})", *day, unreadable->second)));
    of.failed = true;
  }
}

// A write whose append was tried, or any of whose records a day file holds whole, is journaled:
// every record of it that no day file holds whole is journaled again from the copy, in order,
// before anything of it is finished. One that is neither was stopped before the journal: it
// never happened.
void journal_again(const fs::path& vault, const std::vector<recovery::CopiedRecord>& records,
                   const JournalHolds& holds, std::vector<recovery::LeftFile>& left,
                   std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (holds.whole[i]) left[records[i].left].attempted = true;
  }
  journal::Journal appender = journal::journal_open(vault);
  for (std::size_t i = 0; i < records.size(); ++i) {
    recovery::LeftFile& of = left[records[i].left];
    if (holds.whole[i] || !of.attempted || of.failed) continue;
    if (auto ok = journal::append_journal_record_as_given(appender, records[i].json); !ok) {
      lines.push_back(recovery::kept_line(of, ok.error().message()));
      of.failed = true;
    }
  }
}

// A new spelling of a note's name that a kill cut short left the note under the name beside it
// (respelling_path), where no change can reach it: that move is finished first, so that the
// changes journaled before it find the note at its new name. Finished again in its turn, it
// finds itself done.
void finish_respellings(const fs::path& vault, const std::vector<recovery::CopiedRecord>& records,
                        std::vector<recovery::LeftFile>& left, std::vector<std::string>& lines) {
  const std::span<const recovery::CopiedRecord> all(records);
  for (std::size_t i = 0; i < records.size(); ++i) {
    recovery::LeftFile& of = left[records[i].left];
    if (!of.attempted || of.failed ||
        journal::journal_op_of(records[i].json) != journal::JournalOp::Move) {
      continue;
    }
    const auto from = json_str_field(records[i].json, "path");
    if (!from || !vault::path_presence(respelling_path(vault / platform::path_from_utf8(*from)))
                      .is_there()) {
      continue;
    }
    if (!recovery::finish_change(vault, lines, all.subspan(i, 1), all.subspan(i + 1), of)) {
      of.failed = true;
    }
  }
}

// The journaled records finished in journal order. A record that cannot be finished stops its
// whole write: the rest of it waits, with the copy, for the next run (which finds done what this
// one did).
void finish_in_order(const fs::path& vault, const std::vector<recovery::CopiedRecord>& records,
                     std::vector<recovery::LeftFile>& left, std::vector<std::string>& lines) {
  const std::span<const recovery::CopiedRecord> all(records);
  for (std::size_t i = 0; i < records.size();) {
    const recovery::CopiedRecord& copied = records[i];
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
    recovery::LeftFile& of = left[copied.left];
    if (of.attempted && !of.failed &&
        !recovery::finish_change(vault, lines, all.subspan(i, end - i), all.subspan(end), of)) {
      of.failed = true;
    }
    i = end;
  }
}

// What is done, or proved never journaled, goes: the staged texts, then the copy. A staged text
// that cannot be removed keeps the copy that names it, so that the next run removes both; a
// copy that cannot be removed is said (the next run finds its change done).
void remove_finished(const fs::path& vault, const std::vector<recovery::LeftFile>& left,
                     std::vector<std::string>& lines) {
  for (const recovery::LeftFile& of : left) {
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
        stays = fmt::format("{} ({})", recovery::state_text(of.file), ec.message());
      }
    }
    if (stays) lines.push_back(recovery::kept_line(of, *stays));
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
  std::vector<recovery::LeftFile> left = recovery::left_files(vault, &lines);
  const std::vector<recovery::CopiedRecord> records = read_left_files(vault, left, lines);
  const JournalHolds holds = journaled(vault / "state" / "journal", records);
  keep_unreadable_days(records, holds, left, lines);
  journal_again(vault, records, holds, left, lines);
  finish_respellings(vault, records, left, lines);
  finish_in_order(vault, records, left, lines);
  remove_finished(vault, left, lines);
  return lines;
}

}  // namespace brisol::notes
