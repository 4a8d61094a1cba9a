#include "journal/journal_fold.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "journal/journal_reader.hpp"
#include "support/journal_lines.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::journal {
namespace {

// The fold of the day files in `folder`, through a handle of its own.
std::expected<std::optional<JournalIndex>, JournalGap> fold_folder(
    const std::filesystem::path& folder) {
  Journal handle = journal_open(folder.parent_path(), folder);
  return fold_journal_day_files(handle);
}

namespace fs = std::filesystem;
using testing::record_line;
using testing::TempDir;
using testing::write_file;

std::string fold_set_line(std::string ts, std::string id, std::string field, JsonValue value) {
  return record_line({{"ts", ts}, {"id", id}, {"field", field}, {"new", value}});
}

// The index a plain walk gives: every record of a whole read, in record order, through set().
JournalIndex walked_index(const fs::path& folder) {
  std::vector<std::string> warnings;
  JournalIndex index;
  JournalRecordValues values;
  for (const JournalRecord& r : testing::read_journal_folder(folder, warnings)) {
    values.fold(
        r, [](auto&&...) { return true; },
        [&](std::string_view id, std::string_view field, std::string_view text) {
          index.set(id, field, text);
        });
  }
  return index;
}

// Each field takes its newest value across day files and across the batches the files are read
// in (more files than one batch); a set of `id` is never folded; a create gives every member
// of its `new` object (a repeated key its last value); damaged lines and records of other ops
// give nothing; lines the fast reader leaves to the tree (escapes of surrogates) fold alike.
TEST(JournalFold, TakesTheNewestValueOfEveryFieldAsAPlainWalkDoes) {
  TempDir dir;
  std::string first =
      record_line({{"ts", "2025-01-01T08:00:00.000Z"},
                   {"op", "create"},
                   {"id", "task_a"},
                   {"field", nullptr},
                   {"new", {{"id", "task_a"}, {"title", "A"}, {"due", "2025-02-01"}}}}) +
      "\r\n" + "not json\r\n" +
      R"({"ts": "2025-01-01T09:00:00.000Z", "op": "create", "id": "task_b", "new": )"
      R"({"title": "first", "title": "last", "n": 2.0}, "seq": 2})" +
      "\n" + fold_set_line("2025-01-01T10:00:00.000Z", "task_a", "id", "task_z") + "\r\n" +
      record_line({{"ts", "2025-01-01T11:00:00.000Z"}, {"op", "delete"}, {"new", nullptr}}) +
      "\r\n";
  write_file(dir / "2025-01-01.jsonl", first);
  for (int day = 2; day <= 140; ++day) {
    const std::string date =
        fmt::format("2025-{:02}-{:02}", 1 + (day - 1) / 28, 1 + (day - 1) % 28);
    std::string lines;
    for (int i = 0; i < 3; ++i) {
      lines += fold_set_line(fmt::format("{}T0{}:00:00.000Z", date, i), "task_a", "progress",
                             day * 10 + i) +
               "\r\n";
    }
    if (day == 100) {
      lines +=
          R"({"ts": ")" + date +
          R"(T09:30:00.000Z", "op": "set", "id": "task_b", "field": "title", "new": "\uD83D\uDE00 done"})" +
          "\r\n";
    }
    write_file(dir / (date + ".jsonl"), lines);
  }

  const std::optional<JournalIndex> folded = fold_folder(dir.path()).value();
  ASSERT_TRUE(folded.has_value());
  EXPECT_TRUE(folded->values_changed());
  const JournalIndex expected = walked_index(dir.path());
  EXPECT_EQ(folded->text(), expected.text());
  const JsonValue values = JsonValue::parse(folded->text()).at("values");
  EXPECT_EQ(values.at("task_a").at("progress"), 1402);
  EXPECT_EQ(values.at("task_a").at("id"), "task_a");
  EXPECT_EQ(values.at("task_b").at("title"), "\U0001F600 done");
  EXPECT_EQ(values.at("task_b").at("n"), 2.0);
  EXPECT_FALSE(values.contains("task_z"));
  EXPECT_FALSE(values.at("task_a").contains("status"));
}

// Many notes, spread over every share the fold splits them into, each written to in many files
// of several batches: a create, sets of its fields, and a create again (a note made anew over
// the same id) whose members replace the earlier values; every note ends as the walk leaves it.
TEST(JournalFold, ManyNotesFoldAsAPlainWalkDoes) {
  TempDir dir;
  constexpr int kNotes = 97;
  for (int day = 1; day <= 150; ++day) {
    const std::string date =
        fmt::format("2025-{:02}-{:02}", 1 + (day - 1) / 28, 1 + (day - 1) % 28);
    std::string lines;
    for (int k = 0; k < 12; ++k) {
      const int note = (day * 7 + k * 13) % kNotes;
      const std::string id = fmt::format("task_{:03}", note);
      const std::string ts = fmt::format("{}T{:02}:00:00.000Z", date, k);
      if ((day + k) % 17 == 0) {
        lines += record_line({{"ts", ts},
                              {"op", "create"},
                              {"id", id},
                              {"field", nullptr},
                              {"new", {{"id", id}, {"title", fmt::format("t{}", day)}}}}) +
                 "\r\n";
      } else {
        const char* field = k % 3 == 0 ? "title" : (k % 3 == 1 ? "progress" : "due");
        lines += fold_set_line(ts, id, field, day * 100 + k) + "\r\n";
      }
    }
    write_file(dir / (date + ".jsonl"), lines);
  }
  const std::optional<JournalIndex> folded = fold_folder(dir.path()).value();
  ASSERT_TRUE(folded.has_value());
  EXPECT_EQ(folded->text(), walked_index(dir.path()).text());
  EXPECT_EQ(JsonValue::parse(folded->text()).at("values").size(), std::size_t{kNotes});
}

// Folded as read, the day files must hold their records in record order (ts, device, seq):
// a record before the one read ahead of it, in its own file or across a border between files
// (also between two batches of files), gives nothing, and the caller folds a sorted read.
TEST(JournalFold, RecordsOutOfOrderGiveNothing) {
  // 70 day files, two records each at 01:00 and 02:00; the 65th is the first of the second batch.
  const auto date = [](int n) {
    return fmt::format("2025-{:02}-{:02}", 1 + (n - 1) / 28, 1 + (n - 1) % 28);
  };
  struct Case {
    const char* what;
    int file;       // the file given one more record
    bool at_start;  // as its first line, else as its last
    std::string ts;
    bool folds;
  };
  const Case cases[] = {
      {"in order", 5, true, date(5) + "T00:30:00.000Z", true},
      {"within a file", 5, false, date(5) + "T00:30:00.000Z", false},
      {"across files", 5, true, date(4) + "T01:30:00.000Z", false},
      {"across batches", 65, true, date(64) + "T01:30:00.000Z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (int n = 1; n <= 70; ++n) {
      std::string lines =
          fold_set_line(date(n) + "T01:00:00.000Z", "task_a", "progress", n) + "\r\n" +
          fold_set_line(date(n) + "T02:00:00.000Z", "task_a", "progress", n) + "\r\n";
      if (n == c.file) {
        const std::string extra = fold_set_line(c.ts, "task_a", "progress", 0) + "\r\n";
        lines = c.at_start ? extra + lines : lines + extra;
      }
      write_file(dir / (date(n) + ".jsonl"), lines);
    }
    EXPECT_EQ(fold_folder(dir.path()).value().has_value(), c.folds);
  }
  // Equal keys are in order; no folder is an empty journal.
  TempDir dir;
  const std::string same = fold_set_line("2025-01-01T01:00:00.000Z", "task_a", "progress", 1);
  write_file(dir / "2025-01-01.jsonl", same + "\r\n" + same + "\r\n");
  EXPECT_TRUE(fold_folder(dir.path()).value().has_value());
  const auto none = fold_folder(dir / "missing").value();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->values_changed());
  EXPECT_EQ(none->text(), R"({"through": null, "values": {}})");
}

}  // namespace
}  // namespace brisol::journal
