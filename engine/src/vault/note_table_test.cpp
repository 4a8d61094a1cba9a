#include "vault/note_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/restamped_row.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/table_seal.hpp"

namespace brisol::vault {
namespace {

namespace fs = std::filesystem;
using platform::FileStamps;

constexpr std::int64_t kOneSecond = 1'000'000'000;
constexpr std::int64_t kWritten = 1'800'000'000 * kOneSecond;

FileStamps stamps(std::int64_t modified, std::int64_t changed, std::uint64_t size = 40) {
  return FileStamps{{2049, 77}, size, modified, changed};
}

NoteFactsRow row(std::string rel, FileStamps s, bool loads, std::string id) {
  return NoteFactsRow{nullptr, std::move(rel),
                      NoteFacts{loads, std::move(id), loads ? std::string(64, 'a') : "",
                                loads ? "2026-03-04" : "", "", loads ? "uid-7" : ""},
                      s};
}

// The table keeps a row only while the file's stamps are the kept ones and are older than the
// table's write by more than the time granularity; a same-stamp file changed within that time
// of the write must be read again.
TEST(NoteTable, TrustsOnlyUnchangedStampsOlderThanItsWriteByTheGranularity) {
  const FileStamps old = stamps(kWritten - 5 * kOneSecond, kWritten - 5 * kOneSecond);
  const FileStamps close = stamps(kWritten - kOneSecond / 2, kWritten - 5 * kOneSecond);
  const FileStamps close_change = stamps(kWritten - 5 * kOneSecond, kWritten - kOneSecond / 3);
  const NoteTable table =
      NoteTable::parse(note_table_text({row("tasks/a.md", old, true, "task_0123456789"),
                                        row("tasks/b.md", close, true, "task_1111111111"),
                                        row("tasks/c.md", close_change, true, ""),
                                        row("courses/x.md", old, false, "")}),
                       kWritten);
  ASSERT_FALSE(table.empty());
  const auto a = table.trusted("tasks/a.md", old);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a,
            (NoteFacts{true, "task_0123456789", std::string(64, 'a'), "2026-03-04", "", "uid-7"}));
  for (const auto& [rel, s] :
       {std::pair("tasks/b.md", close), std::pair("tasks/c.md", close_change)}) {
    RowTrust trust;
    EXPECT_EQ(table.trusted(rel, s, &trust), std::nullopt) << rel;
    EXPECT_TRUE(trust.any_too_close()) << rel;
  }
  ASSERT_NE(table.trusted("courses/x.md", old), std::nullopt);
  EXPECT_FALSE(table.trusted("courses/x.md", old)->readable);
  // Any stamp that moved, and a path the table does not know.
  FileStamps moved = old;
  moved.size += 1;
  EXPECT_EQ(table.trusted("tasks/a.md", moved), std::nullopt);
  moved = old;
  moved.identity.inode += 1;
  EXPECT_EQ(table.trusted("tasks/a.md", moved), std::nullopt);
  moved = old;
  moved.changed_ns += 1;
  RowTrust trust;
  EXPECT_EQ(table.trusted("tasks/a.md", moved, &trust), std::nullopt);
  EXPECT_FALSE(trust.any_too_close());
  EXPECT_EQ(table.trusted("tasks/z.md", old), std::nullopt);
  // The same table read as written later trusts the close rows too.
  const NoteTable later = NoteTable::parse(
      note_table_text({row("tasks/b.md", close, true, "task_1111111111")}), kWritten + kOneSecond);
  EXPECT_NE(later.trusted("tasks/b.md", close), std::nullopt);
}

TEST(NoteTable, ADamagedTextIsAnEmptyTable) {
  const FileStamps old = stamps(kWritten - 5 * kOneSecond, kWritten - 5 * kOneSecond);
  const std::string good = note_table_text(
      {row("tasks/a.md", old, true, "task_0123456789"), row("tasks/b.md", old, false, "")});
  ASSERT_FALSE(NoteTable::parse(good, kWritten).empty());
  // Changed and sealed anew, as only a hand that knows the digest leaves it: each is still
  // refused for what it holds.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return testing::resealed(text);
  };
  // Changed in place, the closing line left as it was: a cell that reads well (bit rot, a
  // tool merging lines, a hand edit) is refused by the digest alone.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  for (const std::string& text : {
           good.substr(0, good.size() - 1),          // no final line break
           good.substr(0, good.find("tasks/b.md")),  // cut before a row: no closing line
           replaced("end\t2", "end\t1"),             // a row lost in the middle
           edited("\t1\ttask_0123456789", "\t0\ttask_0123456789"),  // "loads" now 0
           edited("2026-03-04", "2026-03-05"),                      // "proposed on" moved
           edited("uid-7", "uid-8"),
           [&] {  // another digest
             std::string text = good;
             text[text.size() - 2] = text[text.size() - 2] == '0' ? '1' : '0';
             return text;
           }(),
           replaced("brisol note table 6", "brisol note table 9"),
           replaced("brisol note table 6", "brisol note table 5"),  // an older table
           replaced("\t1\ttask_0123456789", "\t2\ttask_0123456789"),
           replaced("task_0123456789", "not an id"),
           replaced("tasks/b.md\t2049", "tasks/a.md\t2049"),  // one path twice
           replaced("tasks/b.md\t2049", "tasks/b.md\tx2049"),
           replaced("\ntasks/b.md", "\ntasks/b.md\t"),  // a cell too many
           replaced("2026-03-04", "2026-13-04"),        // not a date where one is kept
           replaced("\t0\t\n", "\tx\t\n"),              // not a flag where one is kept
           replaced("\t0\t\n", "\t0\tabc\n"),           // a content digest cut short
           replaced("\t0\t\n", fmt::format("\t0\t{}\n", std::string(32, 'g'))),  // not hex
           good + "tasks/c.md\n",
           std::string(),
       }) {
    EXPECT_TRUE(NoteTable::parse(text, kWritten).empty()) << text;
  }
  // Rows that cannot be kept on a line, or without stamps, are left out rather than written.
  NoteFactsRow tab = row("tasks/a\tb.md", old, true, "");
  NoteFactsRow unstamped = row("tasks/c.md", old, true, "");
  unstamped.stamps.reset();
  NoteFactsRow uid = row("tasks/u.md", old, true, "");
  uid.facts.source_uid = "a\nb";
  NoteFactsRow change = row("tasks/v.md", old, true, "");
  change.facts.change_uid = "a\rb";
  EXPECT_EQ(note_table_text({tab, uid, change, unstamped}),
            "brisol note table 6\n" + table_end_line("brisol note table 6\n", 0));
}

// Rows are looked up in any order, whether the file holds them in byte order of their paths or
// not (a listing of names that are not plain keeps its own order).
TEST(NoteTable, FindsEveryRowInAnyOrderOfLookups) {
  const FileStamps old = stamps(kWritten - 5 * kOneSecond, kWritten - 5 * kOneSecond);
  const std::vector<std::string> paths = {"archive/z.md", "tasks/a.md", "tasks/b.md", "tasks/c.md"};
  for (const bool sorted : {true, false}) {
    std::vector<NoteFactsRow> rows;
    for (const std::string& path : paths) rows.push_back(row(path, old, true, ""));
    if (!sorted) std::swap(rows[0], rows[3]);
    const NoteTable table = NoteTable::parse(note_table_text(rows), kWritten);
    ASSERT_FALSE(table.empty());
    EXPECT_TRUE(table.holds_exactly(rows));
    for (const std::string_view path :
         {"tasks/c.md", "tasks/a.md", "tasks/a.md", "archive/z.md", "tasks/b.md", "tasks/c.md"}) {
      EXPECT_TRUE(table.trusted(path, old).has_value()) << path << " sorted " << sorted;
    }
    EXPECT_FALSE(table.trusted("tasks/bb.md", old).has_value());
    EXPECT_FALSE(table.trusted("a.md", old).has_value());
    std::swap(rows[1], rows[2]);  // the same rows listed in another order
    EXPECT_TRUE(table.holds_exactly(rows));
    rows.pop_back();
    EXPECT_FALSE(table.holds_exactly(rows));
  }
}

// A run that finds a few notes changed writes only their rows, laid over the table file they
// name: the table as read then holds exactly the new listing, trusting each row by the write
// time of the file that keeps it, and changes that do not apply leave the table file's rows.
TEST(NoteTable, ChangesLaidOverTheTableHoldTheNewListing) {
  const FileStamps old = stamps(kWritten - 5 * kOneSecond, kWritten - 5 * kOneSecond);
  const FileStamps close = stamps(kWritten - kOneSecond / 2, kWritten - kOneSecond / 2, 41);
  const FileStamps edited = stamps(kWritten + 3 * kOneSecond, kWritten + 3 * kOneSecond, 42);
  const FileStamps table_file = stamps(kWritten, kWritten, 999);
  const std::vector<NoteFactsRow> before = {
      row("archive/a.md", old, true, "task_0000000001"),
      row("tasks/b.md", old, true, "task_0000000002"),
      row("tasks/c.md", old, true, "task_0000000003"),
      row("tasks/d.md", close, true, "task_0000000004"),  // too close to the write
  };
  const std::string table_text = note_table_text(before);
  // b edited, c deleted, d as it was, e new; the listing in another order.
  const std::vector<NoteFactsRow> after = {
      row("tasks/e.md", edited, false, ""),
      row("tasks/d.md", close, true, "task_0000000004"),
      row("archive/a.md", old, true, "task_0000000001"),
      row("tasks/b.md", edited, true, "task_0000000009"),
  };
  const auto changes = NoteTable::parse(table_text, kWritten).changes_text(after, table_file);
  ASSERT_TRUE(changes.has_value());
  const std::int64_t changes_written = kWritten + 10 * kOneSecond;
  NoteTable table = NoteTable::parse(table_text, kWritten);
  ASSERT_TRUE(table.lay_over(*changes, table_file, changes_written));
  EXPECT_TRUE(table.holds_exactly(after));
  EXPECT_FALSE(table.holds_exactly(before));
  for (const NoteFactsRow& r : after) {
    EXPECT_EQ(table.trusted(r.rel, *r.stamps), r.facts) << r.rel;
  }
  EXPECT_EQ(table.trusted("tasks/c.md", old), std::nullopt);
  EXPECT_EQ(table.trusted("tasks/b.md", old), std::nullopt);
  // Only what changed is written: a and its facts stay in the table file alone.
  EXPECT_EQ(changes->find("archive/a.md"), std::string::npos);
  // The same changes laid over once more change nothing.
  EXPECT_EQ(table.changes_text(after, table_file), changes);

  // Changes that do not apply: written for another table file, or damaged in any way.
  FileStamps other_file = table_file;
  other_file.modified_ns += 1;
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = *changes;
    text.replace(text.find(from), from.size(), to);
    return testing::resealed(text);
  };
  auto edited_changes = [&](std::string_view from, std::string_view to) {
    std::string text = *changes;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::pair<std::string, FileStamps> refused[] = {
      {*changes, other_file},
      {changes->substr(0, changes->size() - 1), table_file},          // no final line break
      {changes->substr(0, changes->find("tasks/d.md")), table_file},  // no closing line
      {replaced("end\t4", "end\t3"), table_file},
      {edited_changes("task_0000000009", "task_0000000008"),
       table_file},  // a cell, the digest as it was
      {replaced("tasks/c.md\tgone", "tasks/e.md\tgone"), table_file},  // one path twice
      {replaced("tasks/c.md\tgone", "tasks/c.md\tgone\t"), table_file},
      {replaced("brisol note table changes 4", "brisol note table 6"), table_file},
      {replaced("table\t", "table\tx"), table_file},
      {std::string(), table_file},
  };
  for (const auto& [text, file] : refused) {
    NoteTable alone = NoteTable::parse(table_text, kWritten);
    EXPECT_FALSE(alone.lay_over(text, file, changes_written)) << text;
    EXPECT_TRUE(alone.holds_exactly(before)) << text;
    EXPECT_TRUE(alone.trusted("tasks/c.md", old).has_value()) << text;
  }
}

// Past a share of the table's rows the changes are not worth writing alone: none are made, and
// the table is written whole.
TEST(NoteTable, ManyChangesAreNoChangesText) {
  const FileStamps old = stamps(kWritten - 5 * kOneSecond, kWritten - 5 * kOneSecond);
  const FileStamps table_file = stamps(kWritten, kWritten, 999);
  for (const int notes : {100, 8000}) {
    std::vector<NoteFactsRow> rows;
    for (int i = 0; i < notes; ++i) {
      rows.push_back(row(fmt::format("tasks/n{:05}.md", i), old, true, ""));
    }
    const NoteTable table = NoteTable::parse(note_table_text(rows), kWritten);
    // 256 rows, or one in sixteen of a larger table's rows, may change; one more may not.
    const int most = std::max(256, notes / 16);
    for (const int added : {most, most + 1}) {
      SCOPED_TRACE(fmt::format("{} notes, {} added", notes, added));
      std::vector<NoteFactsRow> listed = rows;
      for (int i = 0; i < added; ++i) {
        listed.push_back(row(fmt::format("tasks/p{:05}.md", i), old, true, ""));
      }
      EXPECT_EQ(table.changes_text(listed, table_file).has_value(), added <= most);
    }
  }
}

// Saved over the same vault: a whole table first, then a few edited notes as changes beside the
// table file, which stays as it was; many edits write the table whole again and its changes go.
// Changes left beside a table file they were not written for are not laid over it.
TEST(NoteTable, AFewEditedNotesLeaveTheTableFileAsItWas) {
  testing::TempDir vault;
  constexpr int kNotes = 300;
  std::vector<std::string> rels;
  std::vector<fs::path> paths;
  for (int i = 0; i < kNotes; ++i) {
    rels.push_back(fmt::format("tasks/n{:03}.md", i));
    paths.push_back(vault / rels.back());
    testing::write_file(paths.back(), fmt::format("---\nid: task_{:010}\n---\n", i));
  }
  std::vector<NoteFactsReader::NoteRef> refs;
  for (std::size_t i = 0; i < rels.size(); ++i) refs.push_back({rels[i], &paths[i]});
  const fs::path table = note_table_path(vault.path());
  const fs::path changes = note_table_changes_path(vault.path());
  // Each save as a run of its own would make it, on the listing as the run sees it.
  const auto save = [&] {
    const auto rows = NoteFactsReader(vault.path()).rows(refs);
    save_note_table(vault.path(), rows);
    return rows;
  };
  save();
  ASSERT_TRUE(fs::exists(table));
  EXPECT_FALSE(fs::exists(changes));
  // As if written well after the notes: its rows are trusted.
  fs::last_write_time(table, fs::file_time_type::clock::now() + std::chrono::seconds(10));
  const std::string table_text = testing::read_file(table);

  testing::rewrite_restamped(paths[7], "---\nid: task_7777777777\n---\n");  // the same size
  const auto edited = save();
  EXPECT_EQ(testing::read_file(table), table_text);
  ASSERT_TRUE(fs::exists(changes));
  EXPECT_TRUE(read_note_table_files(vault.path()).holds_exactly(edited));
  EXPECT_FALSE(NoteTable::parse(table_text, 0).holds_exactly(edited));
  const std::string edited_changes = testing::read_file(changes);

  for (int i = 0; i < kNotes; ++i) {
    testing::write_file(paths[i], fmt::format("---\nid: task_{:010}\ntitle: t\n---\n", i));
  }
  const auto rewritten = save();
  EXPECT_EQ(testing::read_file(table), note_table_text(rewritten));
  EXPECT_FALSE(fs::exists(changes));

  testing::write_file(changes, edited_changes);
  EXPECT_TRUE(read_note_table_files(vault.path()).holds_exactly(rewritten));
}

// The hints a look at one note's id takes from the table files say of each path what the table
// read whole says: its changes laid over (a row changed, one gone, one added) while they name the
// table file as it is, and never those written for another table file.
TEST(NoteTable, IdHintsSayWhatTheTableFilesSay) {
  testing::TempDir vault;
  const std::vector<NoteFactsRow> first = {
      row("tasks/a.md", stamps(10, 10), true, "task_0000000001"),
      row("tasks/b.md", stamps(11, 11), true, "task_0000000002"),
      row("tasks/c.md", stamps(12, 12), false, ""),
  };
  save_note_table(vault.path(), first);
  const fs::path table = note_table_path(vault.path());
  ASSERT_TRUE(fs::exists(table));
  const std::vector<NoteFactsRow> later = {
      row("tasks/a.md", stamps(20, 20), false, ""),
      row("tasks/c.md", stamps(12, 12), false, ""),
      row("tasks/d.md", stamps(21, 21), true, "task_0000000001"),
  };
  const auto changes = read_note_table_files(vault.path())
                           .changes_text(later, platform::regular_file_stamps(table).value());
  ASSERT_TRUE(changes);
  testing::write_file(note_table_changes_path(vault.path()), *changes);
  ASSERT_TRUE(read_note_table_files(vault.path()).holds_exactly(later));

  using Hint = std::optional<std::pair<bool, std::string>>;
  // The hints as the scan leaves them: a later row of a path stands for the earlier ones.
  const auto scanned = [&] {
    std::map<std::string, std::pair<bool, std::string>, std::less<>> hints;
    EXPECT_TRUE(scan_note_id_hints(vault.path(), [&](std::string_view path, auto hint) {
      if (hint) {
        hints.insert_or_assign(std::string(path),
                               std::pair(hint->first, std::string(hint->second)));
      } else {
        hints.erase(std::string(path));
      }
    }));
    return hints;
  };
  const auto hint_of = [](const auto& hints, std::string_view rel) -> Hint {
    const auto found = hints.find(rel);
    if (found == hints.end()) return std::nullopt;
    return found->second;
  };
  struct Case {
    std::string rel;
    Hint laid_over, table_alone;
  };
  const std::vector<Case> cases = {
      {"tasks/a.md", std::pair(false, ""), std::pair(true, "task_0000000001")},
      {"tasks/b.md", std::nullopt, std::pair(true, "task_0000000002")},
      {"tasks/c.md", std::pair(false, ""), std::pair(false, "")},
      {"tasks/d.md", std::pair(true, "task_0000000001"), std::nullopt},
      {"tasks/e.md", std::nullopt, std::nullopt},
  };
  const auto laid_over = scanned();
  for (const Case& c : cases) EXPECT_EQ(hint_of(laid_over, c.rel), c.laid_over) << c.rel;
  // The table file written anew: the changes lie over another file.
  fs::last_write_time(table, fs::last_write_time(table) + std::chrono::seconds(10));
  const auto table_alone = scanned();
  for (const Case& c : cases) EXPECT_EQ(hint_of(table_alone, c.rel), c.table_alone) << c.rel;
  // A file that is not a table gives no hints at all.
  testing::write_file(table, "brisol note table 5\n" + testing::read_file(table).substr(20));
  EXPECT_FALSE(scan_note_id_hints(vault.path(), [](std::string_view, auto) {
    ADD_FAILURE() << "a hint from a file that is not a table";
  }));
}

// A hint is taken only from a line shaped as a row: a path, five stamp cells, a load cell of "1"
// or "0", and an id cell closed by a tab; any other line hands nothing.
TEST(NoteTable, IdHintsComeOnlyFromLinesShapedAsRows) {
  testing::TempDir vault;
  save_note_table(vault.path(), {row("tasks/a.md", stamps(10, 10), true, "task_0000000001")});
  const fs::path table = note_table_path(vault.path());
  const std::string text = testing::read_file(table);
  const std::string header = text.substr(0, text.find('\n') + 1);
  const std::vector<std::string> lines = {
      "tasks/b.md\t1\t2\t3\t4\t5\t1\ttask_0000000002\t",
      "tasks/c.md\t1\t2\t3\t4\t5\t0\t\trest",
      "tasks/d.md\t1\t2\t3\t4\t5\t11\ttask_0000000004\t",
      "tasks/e.md\t1\t2\t3\t4\t5\t2\ttask_0000000005\t",
      "tasks/f.md\t1\t2\t3\t4\t5\t1\ttask_0000000006",
      "tasks/g.md\t1\t2\t3\t4\t1\ttask_0000000007\t",
      "\t1\t2\t3\t4\t5\t1\ttask_0000000008\t",
      "tasks/h.md\t1\t2\t3\t4\t5\t",
  };
  std::string rows = header;
  for (const std::string& line : lines) rows += line + "\n";
  testing::write_file(table, rows);
  std::vector<std::string> seen;
  ASSERT_TRUE(scan_note_id_hints(vault.path(), [&](std::string_view path, auto hint) {
    ASSERT_TRUE(hint);
    seen.push_back(fmt::format("{} {} {}", path, hint->first, hint->second));
  }));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"tasks/b.md true task_0000000002", "tasks/c.md false "}));
}

// The hint scan reads the table a stretch at a time: a row cut by a stretch's end, and one
// longer than a stretch, come out whole and each once.
TEST(NoteTable, IdHintsCutByTheReadsComeOutWhole) {
  testing::TempDir vault;
  std::vector<NoteFactsRow> rows;
  for (int i = 0; i < 3000; ++i) {
    // Paths of differing lengths, so rows end at every offset of a stretch.
    rows.push_back(row(fmt::format("archive/{}-{:04}.md", std::string(i % 37, 'n'), i),
                       stamps(10 + i, 10 + i), i % 5 != 0, fmt::format("task_{:010}", i)));
  }
  rows.push_back(row(fmt::format("tasks/{}.md", std::string(100'000, 'l')), stamps(9, 9), true,
                     "task_9999999999"));
  ASSERT_GT(note_table_text(rows).size(), std::size_t{300'000});
  save_note_table(vault.path(), rows);
  std::vector<std::string> seen;
  ASSERT_TRUE(scan_note_id_hints(vault.path(), [&](std::string_view path, auto hint) {
    ASSERT_TRUE(hint);
    seen.push_back(fmt::format("{} {} {}", path, hint->first, hint->second));
  }));
  std::vector<std::string> want;
  for (const NoteFactsRow& r : rows) {
    want.push_back(fmt::format("{} {} {}", r.rel, r.facts.readable, r.facts.id));
  }
  std::ranges::sort(want);
  std::ranges::sort(seen);
  EXPECT_EQ(seen, want);
}

// A vault-sized table is parsed in chunks: each row keeps its own facts, damage in any chunk
// empties the whole table, and order or a repeated path is judged across the chunks as well.
TEST(NoteTable, ALargeTableReadsAsOneWhateverItsChunks) {
  const FileStamps old = stamps(kWritten - 5 * kOneSecond, kWritten - 5 * kOneSecond);
  constexpr int kRows = 12000;  // some megabytes of text: several chunks
  std::vector<NoteFactsRow> rows;
  for (int i = 0; i < kRows; ++i) {
    NoteFactsRow r = row(fmt::format("archive/note-{:05}.md", i), old, i % 3 != 0,
                         i % 3 != 0 ? fmt::format("task_{:010x}", i) : "");
    r.stamps->size = static_cast<std::uint64_t>(i);
    rows.push_back(std::move(r));
  }
  const std::string text = note_table_text(rows);
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  auto check_all = [&](const NoteTable& table, const std::vector<NoteFactsRow>& listed) {
    for (const NoteFactsRow& r : listed) {
      const auto facts = table.trusted(r.rel, *r.stamps);
      ASSERT_TRUE(facts.has_value()) << r.rel;
      EXPECT_EQ(*facts, r.facts) << r.rel;
    }
    EXPECT_TRUE(table.holds_exactly(listed));
  };
  check_all(NoteTable::parse(text, kWritten), rows);

  auto swapped = rows;  // out of byte order from the first row to the last
  std::swap(swapped.front(), swapped.back());
  check_all(NoteTable::parse(note_table_text(swapped), kWritten), swapped);

  auto twice = rows;  // the first path again at the end
  twice.back().rel = twice.front().rel;
  auto damaged_at = [&](std::size_t at) {
    std::string spoilt = text;
    const std::size_t line = spoilt.rfind('\n', at) + 1;
    spoilt.insert(spoilt.find('\t', line), "\t");  // a cell too many
    return spoilt;
  };
  for (const std::string& bad : {note_table_text(twice), damaged_at(text.size() / 10),
                                 damaged_at(text.size() / 2), damaged_at(text.size() - 100)}) {
    EXPECT_TRUE(NoteTable::parse(bad, kWritten).empty());
  }
}

// The calendar phase takes the uids of the check cards still in play from the facts.
TEST(NoteTable, FactsKeepTheChangeUidOfCheckCardsInPlay) {
  testing::TempDir vault;
  struct Case {
    std::string_view name;
    std::string_view frontmatter;
    std::string_view uid;
  };
  const Case cases[] = {
      {"pending",
       "type: approval\nkind: commitment-check\nstatus: pending\nchange: {source_uid: u1}", "u1"},
      {"approved",
       "type: approval\nkind: commitment-check\nstatus: approved\nchange:\n  source_uid: u2", "u2"},
      {"superseded",
       "type: approval\nkind: commitment-check\nstatus: superseded\nchange: {source_uid: u3}", ""},
      {"expired",
       "type: approval\nkind: commitment-check\nstatus: expired\nchange: {source_uid: u4}", ""},
      {"blank", "type: approval\nkind: commitment-check\nchange: {source_uid: '  '}", ""},
      {"listed", "type: approval\nkind: commitment-check\nchange: [source_uid, u5]", ""},
      {"ask", "type: approval\nkind: commitment-ask\nchange: {source_uid: u6}", ""},
      {"task", "type: task\nkind: commitment-check\nchange: {source_uid: u7}", ""},
  };
  for (const auto& c : cases) {
    testing::write_file(vault / "approvals" / fmt::format("{}.md", c.name),
                        fmt::format("---\n{}\n---\nbody\n", c.frontmatter));
  }
  NoteFactsReader reader(vault.path());
  for (const auto& c : cases) {
    const std::string rel = fmt::format("approvals/{}.md", c.name);
    const fs::path path = vault / rel;
    EXPECT_EQ(reader.row(rel, path).facts.change_uid, c.uid) << c.name;
  }
}

// The read model reads only the archive's executed cards: the fact must hold exactly where the
// trimmed `type` and `status` are "approval" and "executed", and survive the table's text.
TEST(NoteTable, FactsTellExecutedCardsByTheirTrimmedTypeAndStatus) {
  testing::TempDir vault;
  struct Case {
    std::string_view name;
    std::string_view frontmatter;
    bool executed_card;
  };
  const Case cases[] = {
      {"plain", "type: approval\nstatus: executed", true},
      {"spaced", "type: ' approval '\nstatus: \"executed\\t\"", true},
      {"pending", "type: approval\nstatus: pending", false},
      {"capital", "type: Approval\nstatus: executed", false},
      {"no-type", "status: executed", false},
      {"no-status", "type: approval", false},
      {"listed", "type: [approval]\nstatus: executed", false},
      {"task", "type: task\nstatus: executed", false},
  };
  for (const auto& c : cases) {
    testing::write_file(vault / "archive" / fmt::format("{}.md", c.name),
                        fmt::format("---\n{}\n---\nbody\n", c.frontmatter));
  }
  NoteFactsReader reader(vault.path());
  std::vector<fs::path> paths;
  for (const auto& c : cases) paths.push_back(vault / "archive" / fmt::format("{}.md", c.name));
  std::vector<NoteFactsRow> rows;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    rows.push_back(reader.row(fmt::format("archive/{}.md", cases[i].name), paths[i]));
    EXPECT_EQ(rows.back().facts.executed_card, cases[i].executed_card) << cases[i].name;
  }
  for (auto& r : rows) r.stamps = stamps(kWritten - 5 * kOneSecond, kWritten - 5 * kOneSecond);
  const NoteTable table = NoteTable::parse(note_table_text(rows), kWritten);
  ASSERT_FALSE(table.empty());
  for (const auto& r : rows) {
    const auto kept = table.trusted(r.rel, *r.stamps);
    ASSERT_TRUE(kept) << r.rel;
    EXPECT_EQ(*kept, r.facts) << r.rel;
  }
}

// Many notes are read on several threads: each row holds what reading its note alone gives,
// and the notes read are kept for the rest of the run.
TEST(NoteTable, RowsReadTogetherMatchRowsReadOneByOne) {
  testing::TempDir vault;
  std::vector<std::string> rels;
  for (int i = 0; i < 300; ++i) {
    const std::string rel = fmt::format("{}/n{:03}.md", i % 3 == 0 ? "approvals" : "tasks", i);
    std::string text;
    switch (i % 5) {
      case 0:
        text = fmt::format("---\nid: task_{:010}\ntitle: t{}\n---\nbody\n", i, i);
        break;
      case 1:
        text =
            fmt::format("---\ntype: approval\nkind: k{}\nproposed_at: 2026-03-0{}T08:00:00Z\n---\n",
                        i, 1 + i % 9);
        break;
      case 2:
        text = "no frontmatter\n";
        break;
      case 3:
        text = fmt::format("---\ntitle: [unclosed {}\n---\n", i);
        break;
      default:
        text = fmt::format("---\nsource_uid: u{}\nid: {}\n---\n", i, i);
    }
    testing::write_file(vault / rel, text);
    rels.push_back(rel);
  }
  std::vector<fs::path> paths;
  for (const std::string& rel : rels) paths.push_back(vault / rel);
  std::vector<NoteFactsReader::NoteRef> refs;
  for (std::size_t i = 0; i < rels.size(); ++i) refs.push_back({rels[i], &paths[i]});

  std::vector<NoteFactsRow> alone;
  {
    NoteFactsReader reader(vault.path());
    for (std::size_t i = 0; i < rels.size(); ++i) alone.push_back(reader.row(rels[i], paths[i]));
  }
  NoteReadScope scope;
  const auto together = NoteFactsReader(vault.path()).rows(refs);
  ASSERT_EQ(together.size(), alone.size());
  for (std::size_t i = 0; i < alone.size(); ++i) {
    EXPECT_EQ(together[i].rel, alone[i].rel);
    EXPECT_EQ(*together[i].path, paths[i]);
    EXPECT_EQ(together[i].facts, alone[i].facts) << rels[i];
    EXPECT_EQ(together[i].stamps, alone[i].stamps) << rels[i];
  }
  EXPECT_EQ(together[0].facts.id, "task_0000000000");
  EXPECT_TRUE(together[1].facts.card);
  // The run's cache holds the notes read: a note changed on disk since still reads as it was.
  testing::write_file(paths[0], "---\nid: task_1111111111\n---\n");
  const auto kept = load_note_shared(paths[0]);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(get_field_text(kept->frontmatter, "id"), "task_0000000000");
}

// The texts a listing reads are kept for the run while they are a few changed notes, which the
// passes after it read again; a listing that reads a whole vault (a first run) keeps none, and
// a note it read is read from the disk when a later pass loads it.
TEST(NoteTable, OnlyAListingThatReadsFewNotesKeepsTheirTexts) {
  struct Case {
    int notes;
    const char* loaded_id;  // of the first note, changed on disk after the listing
  };
  const Case cases[] = {{3, "task_0000000000"}, {1500, "task_1111111111"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes);
    testing::TempDir vault;
    std::vector<std::string> rels;
    std::vector<fs::path> paths;
    for (int i = 0; i < c.notes; ++i) {
      rels.push_back(fmt::format("archive/n{:04}.md", i));
      paths.push_back(vault / rels.back());
      testing::write_file(paths.back(), fmt::format("---\nid: task_{:010}\n---\n", i));
    }
    std::vector<NoteFactsReader::NoteRef> refs;
    for (int i = 0; i < c.notes; ++i) refs.push_back({rels[i], &paths[i]});
    NoteReadScope scope;
    const auto rows = NoteFactsReader(vault.path()).rows(refs);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.notes));
    EXPECT_EQ(rows[0].facts.id, "task_0000000000");
    EXPECT_EQ(rows.back().facts.id, fmt::format("task_{:010}", c.notes - 1));
    testing::write_file(paths[0], "---\nid: task_1111111111\n---\n");
    const auto loaded = load_note_shared(paths[0]);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(get_field_text(loaded->frontmatter, "id"), c.loaded_id);
  }
}

// A note read afresh (a pass deciding under the writer lock) that still carries the stamps the
// listing took leaves the run's listing standing, also when the listing read too many notes to
// keep their texts; a note changed since, or one the listing could not look at, drops it, and
// the next listing sees the change.
TEST(NoteTable, AFreshReadOfANoteAsListedKeepsTheListing) {
  testing::TempDir vault;
  constexpr int kNotes = 1500;
  for (int i = 0; i < kNotes; ++i) {
    testing::write_file(vault / fmt::format("archive/n{:04}.md", i),
                        fmt::format("---\nid: task_{:010}\n---\n", i));
  }
  const fs::path first = vault / "archive/n0000.md";
  NoteReadScope scope;
  const auto listed = list_vault_note_facts(vault.path());
  ASSERT_EQ(listed->size(), static_cast<std::size_t>(kNotes));
  const NoteFactsRow& row = listed->front();
  ASSERT_EQ(row.rel, "archive/n0000.md");
  ASSERT_TRUE(row.stamps.has_value());

  std::optional<FileStamps> looked;
  EXPECT_EQ(read_note_fresh_listed(first, row.stamps, &looked).value_or(""),
            "---\nid: task_0000000000\n---\n");
  EXPECT_EQ(looked, row.stamps);
  EXPECT_EQ(cached_vault_note_facts(vault.path()), listed);

  EXPECT_TRUE(read_note_fresh_listed(first, std::nullopt, &looked).has_value());
  EXPECT_EQ(cached_vault_note_facts(vault.path()), nullptr);

  const auto again = list_vault_note_facts(vault.path());
  // Of another length: the stamps differ whatever the clock's granularity.
  testing::write_file(first, "---\nid: task_1111111111\ntitle: Edited\n---\n");
  EXPECT_EQ(read_note_fresh_listed(first, again->front().stamps, &looked).value_or(""),
            "---\nid: task_1111111111\ntitle: Edited\n---\n");
  EXPECT_NE(looked, again->front().stamps);
  EXPECT_EQ(cached_vault_note_facts(vault.path()), nullptr);
  EXPECT_EQ(list_vault_note_facts(vault.path())->front().facts.id, "task_1111111111");
}

// A vault's worth of notes is looked at in stretches, one per thread: every note still gets the
// row the table keeps for its own path.
TEST(NoteTable, RowsOfAVaultTakeEachNotesOwnKeptFacts) {
  testing::TempDir vault;
  constexpr int kNotes = 5000;
  std::vector<std::string> rels;
  std::vector<fs::path> paths;
  for (int i = 0; i < kNotes; ++i) {
    rels.push_back(fmt::format("{}/n{:04}.md", i % 4 == 0 ? "archive" : "tasks", i));
    paths.push_back(vault / rels.back());
    testing::write_file(paths.back(), fmt::format("---\nid: task_{:010}\n---\n", i));
  }
  std::vector<NoteFactsReader::NoteRef> refs;
  for (std::size_t i = 0; i < rels.size(); ++i) refs.push_back({rels[i], &paths[i]});
  auto read = NoteFactsReader(vault.path()).rows(refs);
  ASSERT_EQ(read.size(), rels.size());
  // A table that says something of each note only it can say, written well after the notes.
  for (NoteFactsRow& row : read) row.facts.source_uid = "kept " + row.rel;
  const fs::path table = note_table_path(vault.path());
  testing::write_file(table, note_table_text(read));
  fs::last_write_time(table, fs::file_time_type::clock::now() + std::chrono::seconds(10));
  const auto kept = NoteFactsReader(vault.path()).rows(refs);
  ASSERT_EQ(kept.size(), rels.size());
  for (std::size_t i = 0; i < rels.size(); ++i) {
    EXPECT_EQ(kept[i].rel, rels[i]);
    EXPECT_EQ(*kept[i].path, paths[i]);
    EXPECT_EQ(kept[i].facts.source_uid, "kept " + rels[i]);
    EXPECT_EQ(kept[i].facts.id, fmt::format("task_{:010}", i));
  }
}

// A copied vault's notes all carry new stamps. A note holding exactly the bytes the table kept
// facts of takes them unparsed; one whose bytes differ in any way (also at the same length) is
// parsed, whatever the table claims; and the rows the read makes carry the new stamps, so that
// the next read trusts them by their stamps again.
TEST(NoteTable, NotesWithTheKeptBytesTakeTheKeptFactsWhateverTheirStamps) {
  testing::TempDir vault;
  const auto note = [](std::string_view id) { return fmt::format("---\nid: {}\n---\n", id); };
  struct Case {
    const char* rel;
    std::string before, after;  // the note's bytes when the table was made, and at the read
    bool kept;                  // whether the table's facts are taken
  };
  const Case cases[] = {
      {"tasks/same.md", note("task_1111111111"), note("task_1111111111"), true},
      {"tasks/same-length.md", note("task_2222222222"), note("task_2222222223"), false},
      {"tasks/longer.md", note("task_3333333333"), note("task_3333333333") + "more\n", false},
      {"tasks/unmarked.md", "plain text\n", "plain text\n", true},
      {"tasks/undigested.md", note("task_5555555555"), note("task_5555555555"), false},
  };
  std::vector<std::string> rels;
  std::vector<fs::path> paths;
  for (const Case& c : cases) {
    rels.push_back(c.rel);
    paths.push_back(vault / c.rel);
    testing::write_file(paths.back(), c.before);
  }
  std::vector<NoteFactsReader::NoteRef> refs;
  for (std::size_t i = 0; i < rels.size(); ++i) refs.push_back({rels[i], &paths[i]});
  auto made = NoteFactsReader(vault.path()).rows(refs);
  ASSERT_EQ(made.size(), std::size(cases));
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(made[i].facts.content, note_content_digest(cases[i].before)) << rels[i];
    // What only the table can say, under stamps no file will carry again (another inode).
    made[i].facts.source_uid = "kept";
    made[i].stamps->identity.inode += 1000;
  }
  made[4].facts.content.reset();  // a row kept without the digest of its bytes
  const fs::path table = note_table_path(vault.path());
  testing::write_file(table, note_table_text(made));
  for (std::size_t i = 0; i < made.size(); ++i) testing::write_file(paths[i], cases[i].after);
  fs::last_write_time(table, fs::file_time_type::clock::now() + std::chrono::seconds(10));

  const auto read = NoteFactsReader(vault.path()).rows(refs);
  ASSERT_EQ(read.size(), std::size(cases));
  for (std::size_t i = 0; i < read.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.rel);
    // One note at a time gives the same.
    EXPECT_EQ(NoteFactsReader(vault.path()).row(rels[i], paths[i]).facts, read[i].facts);
    EXPECT_EQ(read[i].facts.source_uid, c.kept ? "kept" : "");
    EXPECT_EQ(read[i].facts.content, note_content_digest(c.after));
    EXPECT_EQ(read[i].facts.readable, c.after.starts_with("---"));
    if (c.after.starts_with("---")) {
      EXPECT_EQ(read[i].facts.id, c.after.substr(8, 15));
    }
    ASSERT_TRUE(read[i].stamps.has_value());
    EXPECT_EQ(*read[i].stamps, platform::regular_file_stamps(paths[i]).value());
  }
  // Written with the stamps the read took, the rows are trusted by them.
  testing::write_file(table, note_table_text(read));
  fs::last_write_time(table, fs::file_time_type::clock::now() + std::chrono::seconds(20));
  const NoteTable again = read_note_table_files(vault.path());
  for (const NoteFactsRow& row : read) {
    EXPECT_EQ(again.trusted(row.rel, *row.stamps), row.facts) << row.rel;
  }
}

// Within a run, the facts a listing took from notes serve the listings after a write without a
// copy: they stay right when a rewrite drops the listing, and when a new note drops the folder
// listings their rows' paths pointed into.
TEST(NoteTable, FactsTakenFromNotesServeTheListingsAfterWrites) {
  testing::TempDir vault;
  const auto note = [](std::string_view id) { return fmt::format("---\nid: {}\n---\n", id); };
  const std::vector<std::pair<std::string, std::string>> first = {
      {"archive/c.md", "task_3333333333"},
      {"tasks/a.md", "task_1111111111"},
      {"tasks/b.md", "task_2222222222"}};
  for (const auto& [rel, id] : first) testing::write_file(vault / rel, note(id));
  NoteReadScope scope;
  const auto ids_listed = [&] {
    std::vector<std::pair<std::string, std::string>> ids;
    for (const NoteFactsRow& row : *list_vault_note_facts(vault.path())) {
      EXPECT_EQ(*row.path, vault / row.rel);
      ids.emplace_back(row.rel, row.facts.id);
    }
    return ids;
  };
  EXPECT_EQ(ids_listed(), first);

  forget_note_file(vault / "tasks/a.md");
  testing::write_file(vault / "tasks/a.md", note("task_1111111112") + "title: longer now\n");
  auto second = first;
  second[1].second = "task_1111111112";
  EXPECT_EQ(ids_listed(), second);

  forget_note_entry(vault / "tasks/d.md");
  testing::write_file(vault / "tasks/d.md", note("task_4444444444"));
  forget_note_file(vault / "archive/c.md");
  testing::write_file(vault / "archive/c.md", note("task_3333333334") + "title: longer\n");
  auto third = second;
  third[0].second = "task_3333333334";
  third.emplace_back("tasks/d.md", "task_4444444444");
  EXPECT_EQ(ids_listed(), third);
  EXPECT_EQ(ids_listed(), third);
}

}  // namespace
}  // namespace brisol::vault
