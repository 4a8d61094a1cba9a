#include "planning/task_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "vault/note_cache.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::planning {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Tasks of every kind the loader tells apart: fields of each type, texts holding the table's
// own separators, and notes that fail each way.
void write_tasks(const fs::path& vault) {
  const auto note = [&](std::string_view name, std::string_view frontmatter) {
    write_file(vault / "tasks" / name, fmt::format("---\r\n{}---\r\nbody\r\n", frontmatter));
  };
  note("essay.md",
       "title: History essay\ndue: 2026-03-04 09:30\neffort_hours: 0.1\nimportance: '4'\n"
       "progress: 50\ncourse: HIST 1301\nrank_override: -9223372036854775808\n"
       "conflicts_with: Lab\nslice_hours: 1.5\nid: task_aaaaaaaaaa\nsource_uid: 'lms:c1:a7'\n"
       "created_by: agent:ingest\nimportance_reason: \"final\\n40%\"\neffort_source: ''\n"
       "effort_confidence: 12\njudgment: {migrated: true, score: 2}\nsplit_of: essay-0\n");
  note("lab.md",
       "title: \"Lab\\t3:\\nwrite-up 12:34\"\ndue: 2026-03-05\nstatus: done\n"
       "judgment: {migrated: 1}\nsplit_of: [a]\n");
  note("caf\u00e9.md", "title: Caf\u00e9 \u2014 r\u00e9sum\u00e9\ndomain: 7\ncourse: ''\n");
  note("plain.md", "type: task\n");
  note("bad-field.md", "effort_hours: lots\n");
  note("bad-date.md", "due: someday\n");
  note("bad-yaml.md", "title: [unclosed\n");
  write_file(vault / "tasks/no-frontmatter.md", "just text\n");
  fs::create_directories(vault / "tasks/folder.md");
  write_file(vault / "tasks/notes.txt", "not a task\n");
}

// What the table stands for: each note of tasks/ read, parsed and made a task afresh.
std::vector<TaskLoad> tasks_from_notes(const fs::path& vault) {
  std::vector<TaskLoad> out;
  for (const fs::path& path : vault::list_note_paths(vault / "tasks")) {
    auto text = vault::read_note(path);
    if (!text) {
      out.push_back({path, std::unexpected(text.error())});
      continue;
    }
    auto note = vault::parse_note(*text);
    if (!note) {
      out.push_back({path, std::unexpected(note.error())});
      continue;
    }
    auto task = task_from_note(*note, path);
    std::optional<TaskNoteFacts> facts;
    if (task) facts = task_note_facts(note->frontmatter);
    out.push_back({path, std::move(task), std::move(note->frontmatter), std::move(facts)});
  }
  return out;
}

// What a load gives, in a form gtest can compare and print.
std::vector<std::string> shown(const std::vector<TaskLoad>& loads) {
  std::vector<std::string> out;
  for (const TaskLoad& load : loads) {
    if (!load.task) {
      out.push_back(fmt::format("{} error {}", load.path.string(), load.task.error().display()));
      continue;
    }
    const Task& t = *load.task;
    out.push_back(fmt::format(
        "{} {}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", load.path.string(), t.stem, t.title, t.status,
        t.domain, t.course.value_or("-"), t.conflicts_with.value_or("-"),
        t.due ? date_time_minutes_text(*t.due) : "-", t.effort_hours, t.importance, t.progress,
        t.rank_override ? fmt::to_string(*t.rank_override) : "-",
        t.slice_hours ? fmt::to_string(*t.slice_hours) : "-", t.due ? t.due->time.count() : -1));
  }
  return out;
}

// The note facts of each task a load gives ("-" for a load without them).
std::vector<std::string> shown_facts(const std::vector<TaskLoad>& loads) {
  std::vector<std::string> out;
  for (const TaskLoad& load : loads) {
    if (!load.facts) {
      out.push_back(fmt::format("{} -", load.path.string()));
      continue;
    }
    const TaskNoteFacts& f = *load.facts;
    const auto o = [](const std::optional<std::string>& text) {
      return text ? "<" + *text + ">" : std::string("none");
    };
    out.push_back(fmt::format("{} {}|{}|{}|{}|{}|{}|{}|{}", load.path.string(), o(f.id),
                              o(f.source_uid), o(f.created_by), o(f.importance_reason),
                              o(f.effort_source), o(f.effort_confidence), f.judged, f.split));
  }
  return out;
}

std::string title_of(const std::vector<TaskLoad>& loads, std::string_view name) {
  for (const TaskLoad& load : loads) {
    if (load.path.filename() == name) return load.task ? load.task->title : "(error)";
  }
  return "(missing)";
}

bool same_loads(const std::vector<TaskLoad>& a, const std::vector<TaskLoad>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path || a[i].task != b[i].task) return false;
  }
  return true;
}

// The run's load (which writes the table) keeps what selecting the active tasks of `loads` keeps.
void expect_selected(const ActiveTasks& got, const std::vector<TaskLoad>& loads,
                     std::string_view what) {
  const ActiveTasks want = select_active_tasks(loads);
  EXPECT_EQ(got.active, want.active) << what;
  EXPECT_EQ(got.unreadable, want.unreadable) << what;
}

// The title of the active task with this stem in the run's load.
std::string active_title(const ActiveTasks& tasks, std::string_view stem) {
  const auto task = std::ranges::find(tasks.active, stem, &Task::stem);
  return task == tasks.active.end() ? "(missing)" : task->title;
}

// The table's rows are trusted once they lie more than the granularity before its write: a
// table stamped a while ahead trusts all of them.
void age_rows(const fs::path& table) {
  fs::last_write_time(table, fs::file_time_type::clock::now() + std::chrono::seconds(30));
}

// The table with `from` replaced by `to` (of the same length) in its rows, its closing digest
// made to match: a table that trusts a row gives that row's task without reading the note.
void forge(const fs::path& table, std::string_view from, std::string_view to) {
  std::string text = read_file(table);
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(from.size(), to.size());
  text.replace(at, from.size(), to);
  const std::size_t end = text.rfind("end\t");
  const std::string body = text.substr(0, end);
  const std::size_t count = std::stoul(text.substr(end + 4));
  write_file(table, fmt::format("{}end\t{}\t{}\n", body, count, sha256_hex(body)));
}

TEST(TaskTable, GivesWhatTheNotesGiveWhateverStateTheTableIsIn) {
  testing::TempDir dir;
  const fs::path vault = dir.path();
  write_tasks(vault);
  const std::vector<TaskLoad> expected = tasks_from_notes(vault);
  ASSERT_EQ(expected.size(), 9u);
  const fs::path table = task_table_path(vault);

  expect_selected(load_active_tasks_through_table(vault), expected, "no table yet");
  ASSERT_TRUE(fs::exists(table));
  const std::string written = read_file(table);
  age_rows(table);
  // Every row reads back as its note gives it, the done task's too.
  const auto trusted = read_tasks_through_table(vault);
  EXPECT_EQ(shown(trusted), shown(expected));
  EXPECT_TRUE(same_loads(trusted, expected));
  expect_selected(load_active_tasks_through_table(vault), expected, "trusted");

  using Spoil = std::function<void(const fs::path&)>;
  const std::vector<std::pair<std::string, Spoil>> spoils = {
      {"cut short",
       [&](const fs::path& p) { write_file(p, written.substr(0, written.size() / 2)); }},
      {"cut before its end line",
       [&](const fs::path& p) { write_file(p, written.substr(0, written.rfind("end\t"))); }},
      {"a byte changed",
       [&](const fs::path& p) {
         std::string text = written;
         text[text.find("History essay")] = 'h';
         write_file(p, text);
       }},
      {"a row's length wrong",
       [&](const fs::path& p) {
         std::string text = written;
         text.replace(text.find("13:History essay"), 2, "99");
         write_file(p, text);
       }},
      {"an empty file", [](const fs::path& p) { write_file(p, ""); }},
      {"another format",
       [](const fs::path& p) { write_file(p, "brisol task table 9\nend\t0\t\n"); }},
      {"deleted", [](const fs::path& p) { fs::remove(p); }},
      {"a folder", [](const fs::path& p) {
         fs::remove(p);
         fs::create_directories(p);
       }}};
  for (const auto& [what, spoil] : spoils) {
    spoil(table);
    if (fs::is_regular_file(table)) age_rows(table);
    const auto loads = read_tasks_through_table(vault);
    EXPECT_EQ(shown(loads), shown(expected)) << what;
    EXPECT_TRUE(same_loads(loads, expected)) << what;
    expect_selected(load_active_tasks_through_table(vault), expected, what);
    if (fs::is_directory(table)) {
      fs::remove_all(table);
      (void)load_active_tasks_through_table(vault);
    }
    EXPECT_EQ(read_file(table), written) << what;  // written again whole
  }
}

// The run keeps what selecting the active tasks of the whole load keeps, in the same order,
// whether the table is missing, too new to trust or trusted, whatever a trusted row holds, and
// whether the run's listing of the vault gave the stamps or the folder is looked at.
TEST(TaskTable, TheRunsLoadKeepsTheActiveTasksAndTheUnreadableNotes) {
  testing::TempDir dir;
  const fs::path vault = dir.path();
  write_tasks(vault);
  const fs::path table = task_table_path(vault);
  const auto same_as_selected = [&](const std::string& what) {
    const ActiveTasks want = select_active_tasks(read_tasks_through_table(vault));
    const auto load = [&](bool listed) {
      const vault::NoteReadScope scope;
      if (listed) (void)vault::list_vault_note_facts(vault);
      return load_active_tasks_through_table(vault);
    };
    for (const bool listed : {false, true}) {
      const ActiveTasks got = load(listed);
      EXPECT_EQ(got.active, want.active) << what << (listed ? ", listed" : "");
      EXPECT_EQ(got.unreadable, want.unreadable) << what << (listed ? ", listed" : "");
    }
    return load(true);
  };
  const ActiveTasks fresh = same_as_selected("no table");
  const ActiveTasks from_notes = select_active_tasks(tasks_from_notes(vault));
  EXPECT_EQ(fresh.active, from_notes.active);
  EXPECT_EQ(fresh.unreadable, from_notes.unreadable);
  ASSERT_EQ(fresh.active.size(), 4u);  // lab.md is done
  ASSERT_EQ(fresh.unreadable.size(), 4u);
  EXPECT_EQ(fresh.unreadable.front(), vault / "tasks/bad-date.md");
  same_as_selected("a table written now");
  age_rows(table);
  same_as_selected("a trusted table");
  forge(table, "History essay", "Forged  essay");
  age_rows(table);
  const ActiveTasks forged = same_as_selected("a forged row");
  const auto essay = std::ranges::find(forged.active, "essay", &Task::stem);
  ASSERT_NE(essay, forged.active.end());
  EXPECT_EQ(essay->title, "Forged  essay");
  // A trusted row whose values do not read as a task (another kind, a length that is not digits,
  // none, one running past the next value): its note is read, with or without the run's listing.
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"1:T5:essay", "1:Q5:essay"},
                                                        {"13:History essay", "1x:History essay"},
                                                        {"13:History essay", "13;History essay"},
                                                        {"13:History essay", "+3:History essay"},
                                                        {"13:History essay", "99:History essay"}}) {
    for (const bool listed : {false, true}) {
      forge(table, from, to);
      age_rows(table);
      const vault::NoteReadScope scope;
      if (listed) (void)vault::list_vault_note_facts(vault);
      EXPECT_EQ(load_active_tasks_through_table(vault).active, from_notes.active) << to;
    }
  }
}

// A row is used only while the note has the row's stamps and they lie more than the file
// system's time granularity before the table's write: a note edited within the same second as
// the write can carry the same stamps as before, and is read again.
TEST(TaskTable, TrustsOnlyUnchangedStampsOlderThanItsWrite) {
  testing::TempDir dir;
  const fs::path vault = dir.path();
  write_tasks(vault);
  const fs::path table = task_table_path(vault);
  (void)load_active_tasks_through_table(vault);
  forge(table, "History essay", "Forged  essay");

  // Written now, within the granularity of the notes' stamps: the notes are read.
  EXPECT_EQ(active_title(load_active_tasks_through_table(vault), "essay"), "History essay");
  forge(table, "History essay", "Forged  essay");
  age_rows(table);
  const auto forged_time = fs::last_write_time(table);
  const std::string forged = read_file(table);
  EXPECT_EQ(active_title(load_active_tasks_through_table(vault), "essay"), "Forged  essay");
  // Taken from the table, which is left as it is.
  EXPECT_EQ(read_file(table), forged);
  EXPECT_EQ(fs::last_write_time(table), forged_time);

  // Any change of the note's stamps: it is read again and its row replaced.
  write_file(vault / "tasks/essay.md", "---\ntitle: History essay, second draft\n---\n");
  EXPECT_EQ(active_title(load_active_tasks_through_table(vault), "essay"),
            "History essay, second draft");
  EXPECT_EQ(read_file(table).find("Forged"), std::string::npos);
  // A note removed and one added.
  fs::remove(vault / "tasks/plain.md");
  write_file(vault / "tasks/new.md", "---\ntitle: New\n---\n");
  age_rows(table);
  expect_selected(load_active_tasks_through_table(vault), tasks_from_notes(vault),
                  "a note removed and one added");
  EXPECT_EQ(read_file(table).find("plain.md"), std::string::npos);
  EXPECT_NE(read_file(table).find("New"), std::string::npos);
}

// The read model's load: the same tasks through a trusted, a stale or a missing table, and the
// table never written, created or refreshed.
TEST(TaskTable, ReadingThroughTheTableNeverWritesIt) {
  testing::TempDir dir;
  const fs::path vault = dir.path();
  write_tasks(vault);
  const fs::path table = task_table_path(vault);
  // Every task comes with its note's facts, whether the note or the table gave it.
  const auto expected_facts = shown_facts(tasks_from_notes(vault));
  EXPECT_NE(expected_facts[4].find("<task_aaaaaaaaaa>|<lms:c1:a7>|<agent:ingest>|<final\n40%>|<>|"
                                   "<12>|true|true"),
            std::string::npos)
      << expected_facts[4];
  EXPECT_EQ(shown(read_tasks_through_table(vault)), shown(tasks_from_notes(vault)));
  EXPECT_EQ(shown_facts(read_tasks_through_table(vault)), expected_facts);
  EXPECT_FALSE(fs::exists(table));

  (void)load_active_tasks_through_table(vault);
  age_rows(table);
  EXPECT_EQ(shown_facts(read_tasks_through_table(vault)), expected_facts);
  forge(table, "History essay", "Forged  essay");
  forge(table, "task_aaaaaaaaaa", "task_ffffffffff");
  age_rows(table);
  const auto written_time = fs::last_write_time(table);
  const std::string written = read_file(table);
  // Trusted rows come from the table, the note's facts with them.
  const auto trusted = read_tasks_through_table(vault);
  EXPECT_EQ(title_of(trusted, "essay.md"), "Forged  essay");
  EXPECT_NE(shown_facts(trusted)[4].find("<task_ffffffffff>"), std::string::npos);
  // A note changed since, one removed and one added: read afresh, and the table left stale.
  write_file(vault / "tasks/essay.md", "---\ntitle: History essay, second draft\n---\n");
  fs::remove(vault / "tasks/plain.md");
  write_file(vault / "tasks/new.md", "---\ntitle: New\n---\n");
  const auto loads = read_tasks_through_table(vault);
  EXPECT_EQ(shown(loads), shown(tasks_from_notes(vault)));
  EXPECT_EQ(read_file(table), written);
  EXPECT_EQ(fs::last_write_time(table), written_time);
}

// A folder of many tasks is looked at in several batches at once: every note still gets its own
// row's stamps and task, trusted rows from the table and changed notes read afresh, in the
// folder's order.
TEST(TaskTable, ManyTasksKeepTheirOwnRowsWhenLookedAtTogether) {
  testing::TempDir dir;
  const fs::path vault = dir.path();
  constexpr int kTasks = 900;
  for (int i = 0; i < kTasks; ++i) {
    write_file(vault / "tasks" / fmt::format("t{:04}.md", i),
               fmt::format("---\ntitle: Task {:04}\neffort_hours: {}\n---\n", i, i % 7 + 1));
  }
  const fs::path table = task_table_path(vault);
  (void)load_active_tasks_through_table(vault);
  for (const int i : {0, 333, 899}) {
    forge(table, fmt::format("Task {:04}", i), fmt::format("Fake {:04}", i));
  }
  age_rows(table);
  for (const int i : {1, 334, 500, 898}) {
    write_file(vault / "tasks" / fmt::format("t{:04}.md", i),
               fmt::format("---\ntitle: Edited {:04}\n---\n", i));
  }
  const auto loads = read_tasks_through_table(vault);
  ASSERT_EQ(loads.size(), static_cast<std::size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) {
    const std::string name = fmt::format("t{:04}.md", i);
    ASSERT_EQ(loads[static_cast<std::size_t>(i)].path.filename(), name);
    std::string want = fmt::format("Task {:04}", i);
    if (i == 0 || i == 333 || i == 899) want = fmt::format("Fake {:04}", i);
    if (i == 1 || i == 334 || i == 500 || i == 898) want = fmt::format("Edited {:04}", i);
    EXPECT_EQ(title_of(loads, name), want) << name;
  }
  // And the run's load gives the same, then writes the table anew without the forged rows.
  expect_selected(load_active_tasks_through_table(vault), loads, "many tasks");
}

}  // namespace
}  // namespace brisol::planning
