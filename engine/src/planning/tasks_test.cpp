/*
 * Checks how frontmatter becomes a Task, which values are refused and with what message, and which
 * entries of a folder are kept as active. The field tests go through load_one, which writes a
 * single note into a temporary vault and reads it back through the task table's reader. The folder
 * test builds a vault of its own and passes the loads on to select_active_tasks.
 */
#include "planning/tasks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "planning/task_table.hpp"
#include "support/support.hpp"
#include "support/test_dates.hpp"

namespace brisol::planning {
namespace {

// The text must end with a newline, because the closing fence follows it directly. The new vault
// has no table yet, so the result comes from parsing the note. Using at() makes an empty load
// throw instead of reading past the end.
std::expected<Task, NoteError> load_one(std::string_view frontmatter) {
  testing::TempDir dir;
  testing::write_file(dir / "tasks/essay.md", fmt::format("---\r\n{}---\r\nbody\r\n", frontmatter));
  auto loads = read_tasks_through_table(dir.path());
  EXPECT_EQ(loads.size(), 1u);
  return loads.at(0).task;
}

// A note that loads gives "loaded", so a case that should have failed shows up as a plain text
// mismatch.
std::string error_of(std::string_view frontmatter) {
  auto t = load_one(frontmatter);
  return t ? "loaded" : t.error().display();
}

TEST(Tasks, DefaultsFromAnAlmostEmptyNote) {
  auto t = load_one("type: task\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->stem, "essay");
  EXPECT_EQ(t->title, "essay");
  EXPECT_EQ(t->status, "active");
  EXPECT_EQ(t->domain, "school");
  EXPECT_EQ(t->effort_hours, 1.0);
  EXPECT_EQ(t->importance, 3);
  EXPECT_EQ(t->progress, 0);
  EXPECT_FALSE(t->due || t->slice_hours || t->rank_override || t->course || t->conflicts_with);
}

TEST(Tasks, FieldsAreReadAndCoerced) {
  // The quoted '2.5' and '4' are YAML strings that must become numbers, while the bare 7 must
  // become text. The rank_override is the lowest 64-bit value, which shows that the whole range
  // survives.
  auto t = load_one(
      "title: History essay\ndue: 2026-03-04 09:30\neffort_hours: '2.5'\nimportance: '4'\n"
      "status: done\nprogress: 50\ncourse: HIST 1301\ndomain: 7\nrank_override: "
      "-9223372036854775808\n"
      "conflicts_with: Lab\nslice_hours: 1.5\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, "History essay");
  EXPECT_EQ(t->due, (DateTime{ymd(2026, 3, 4), hm(9, 30)}));
  EXPECT_EQ(t->effort_hours, 2.5);
  EXPECT_EQ(t->importance, 4);
  EXPECT_EQ(t->status, "done");
  EXPECT_EQ(t->progress, 50);
  EXPECT_EQ(t->course, "HIST 1301");
  EXPECT_EQ(t->domain, "7");
  EXPECT_EQ(t->rank_override, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(t->conflicts_with, "Lab");
  EXPECT_EQ(t->slice_hours, 1.5);

  EXPECT_EQ(load_one("due: 2026-03-04\n")->due, (DateTime{ymd(2026, 3, 4), hm(23, 59)}));
  // Zero, negative and null slices all load as a task without a slice, not as an error.
  EXPECT_FALSE(load_one("slice_hours: 0\n")->slice_hours);
  EXPECT_FALSE(load_one("slice_hours: -1\n")->slice_hours);
  EXPECT_FALSE(load_one("slice_hours:\n")->slice_hours);
  EXPECT_FALSE(load_one("rank_override: ~\n")->rank_override);
  EXPECT_FALSE(load_one("due:\n")->due);
  EXPECT_EQ(load_one("title: [a, b]\n")->title, "essay");  // no text form
  // Out-of-range numbers load as they are: progress 150 is neither refused nor cut to 100.
  EXPECT_EQ(load_one("effort_hours: 0\nimportance: -2\nprogress: 150\n")->progress, 150);
}

TEST(Tasks, FieldErrorsMakeTheNoteUnreadable) {
  // An empty error stands for a failure of the YAML parser, here a duplicate key, whose exact
  // wording the test leaves open.
  struct Case {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"effort_hours:\n", "bad field: effort_hours is null"},
      {"effort_hours: lots\n", "bad field: effort_hours is not a float"},
      {"importance: high\n", "bad field: importance is not an int"},
      {"importance:\n", "bad field: importance is null"},
      {"progress: 4.5x\n", "bad field: progress is not an int"},
      {"rank_override: first\n", "bad field: rank_override is not an int"},
      {"slice_hours: some\n", "bad field: slice_hours is not a float"},
      {"due: soon\n", "unparseable date: soon"},
      // The first field in reading order wins: slice_hours before importance.
      {"importance: high\nslice_hours: some\n", "bad field: slice_hours is not a float"},
      {"title: a\ntitle: b\n", ""},
  };
  for (const auto& c : cases) {
    std::string err = error_of(c.yaml);
    if (std::string_view(c.error).empty()) {
      // rfind with position 0 can match only at the start, so this checks the prefix alone.
      EXPECT_EQ(err.rfind("yaml: ", 0), 0u) << c.yaml << " -> " << err;
    } else {
      EXPECT_EQ(err, c.error) << c.yaml;
    }
  }
}

TEST(Tasks, FolderListingAndActiveSelection) {
  testing::TempDir dir;
  testing::write_file(dir / "tasks/b.md", "---\ntitle: B\n---\n");
  testing::write_file(dir / "tasks/a.md", "---\r\ntitle: A\r\nstatus: done\r\n---\r\n");
  testing::write_file(dir / "tasks/c.md", "---\ntitle: C\nstatus: Active\n---\n");
  testing::write_file(dir / "tasks/d.md", "---\ntitle: [unclosed\n---\n");
  testing::write_file(dir / "tasks/e.md", "no frontmatter at all\n");
  testing::write_file(dir / "tasks/notes.txt", "---\ntitle: X\n---\n");
  testing::write_file(dir / "tasks/sub/f.md", "---\ntitle: F\n---\n");

  auto loads = read_tasks_through_table(dir.path());
  // Five entries are a.md to e.md: notes.txt has the wrong extension, and sub/f.md is not directly
  // in tasks. They come in path order, not in the order written above.
  ASSERT_EQ(loads.size(), 5u);
  EXPECT_EQ(loads[0].path.filename(), "a.md");
  EXPECT_EQ(loads[4].path.filename(), "e.md");
  EXPECT_FALSE(loads[3].task);

  ActiveTasks kept = select_active_tasks(std::move(loads));
  // Of the five, a.md is done, c.md has "Active" with a capital, and d.md does not parse, which
  // leaves B and e.
  ASSERT_EQ(kept.active.size(), 2u);
  EXPECT_EQ(kept.active[0].title, "B");
  EXPECT_EQ(kept.active[1].title, "e");  // a note without frontmatter is an active task
  ASSERT_EQ(kept.unreadable.size(), 1u);
  EXPECT_EQ(kept.unreadable[0].filename(), "d.md");

  EXPECT_TRUE(read_tasks_through_table(dir / "missing").empty());
}

}  // namespace
}  // namespace brisol::planning
