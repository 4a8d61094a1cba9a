// Paths as students have them, run against the Linux engine and (scripts/test-windows-process)
// the Windows one under Wine with the same expectations: a profile folder with an accent, a vault
// deep in a synced folder past the old 260-character limit, a note named in another letter case,
// a "\" in a new note's name, and names a Linux desktop may give files.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/lecture_feed.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

// The clock stands still: two runs of one script stamp the same times.
const RunOptions kPinnedAtEight{.env = {{"BRISOL_DEVICE", "desk"}},
                                .faketime = "2025-03-04 07:00:00",
                                .clock_stands_still = true,
                                .tz = "America/Chicago"};

// A capture bundle with one graded quiz of CS-101-001.
const char* const kBundle = R"({"schema": 1, "lms": "blackboard", "host": "bb.example.edu",
 "fetched_at": "2025-03-01T12:00:00Z", "user_id": "_12_1", "courses": [
 {"membership": {"courseId": "_55_1", "course": {"id": "_55_1", "courseId": "CS-101-001"}},
  "columns": [{"id": "_900_1", "name": "Quiz 1", "score": {"possible": 10}}],
  "grades": [{"columnId": "_900_1", "score": 8.5, "status": "Graded"}]}]})";

const char* const kNewNote =
    "---\nid: task_0a0b0c0d0e\ntitle: R\u00e9sum\u00e9 draft\nstatus: active\n---\nBody\n";

// The calendar fixture vault with its course and a loopback calendar feed, at `vault`.
void make_vault(const fs::path& vault, const FakeService& server) {
  copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault);
  write_file(vault / "courses/cs-101.md",
             "---\nid: course_0000000001\ntitle: Intro to CS\ncode: CS-101-001\nstatus: "
             "active\n---\n");
  write_file(vault / "config/ingest.yaml",
             "timezone: America/Chicago\ncalendars:\n  - name: "
             "school\n    ics_url: " +
                 server.base_url() + "/school.ics\n");
  // The journal's start (scripts/migrate_s1): hand edits are told from it.
  write_file(vault / "state/journal/2025-03-01.jsonl",
             R"({"actor": "system:migration", "device": "desk", "evidence": null, "field": null, )"
             R"("id": "task_0c1a2b3d4e", "new": {"due": "2025-03-07", "effort_hours": 2, "id": )"
             R"("task_0c1a2b3d4e", "title": "History essay"}, "old": null, "op": "create", )"
             R"("path": "tasks/history-essay.md", "run_id": null, "seq": 1, "ts": )"
             R"("2025-03-01T00:00:00.000Z", "via": "cli"})"
             "\r\n");
}

ProcessResult engine(const std::vector<std::string>& args) {
  return run_engine(args, kPinnedAtEight);
}

// The journal's records, parsed.
std::vector<JsonValue> records_of(const fs::path& vault) {
  std::vector<JsonValue> out;
  for (const std::string& line : journal_lines_of(vault)) {
    auto record = parse_json(line);
    EXPECT_TRUE(record) << line;
    if (record) out.push_back(std::move(*record));
  }
  return out;
}

// Every file of a vault by vault-relative path, but the caches that record file-system stamps
// (sizes, times, file numbers), which differ between two copies of a vault.
std::map<std::string, std::string> vault_files(const fs::path& vault) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(vault)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), vault).generic_string();
    if (rel == "state/.note-table" || rel == "state/.note-table-changes" ||
        rel == "state/.fold-check" || rel == "state/.journal-days" || rel == "state/.task-table" ||
        rel == "state/.reapply-check") {
      continue;
    }
    out[rel] = read_file(e.path());
  }
  return out;
}

// New ids are drawn from the system's entropy: texts of two runs are compared with each id
// numbered in the order it first appears (over all the texts given), and the read model's
// revision, a digest of them, left out.
class DrawnIds {
 public:
  std::string numbered(std::string_view text) {
    static const RE2 kId(R"(\b([a-z]+_[0-9a-f]{10})\b)");
    static const RE2 kRevision(R"("revision": "[0-9a-f]{12}")");
    std::string out;
    re2::StringPiece id;
    std::size_t at = 0;
    while (kId.Match(text, at, text.size(), RE2::UNANCHORED, &id, 1)) {
      const auto start = static_cast<std::size_t>(id.data() - text.data());
      out.append(text.substr(at, start - at));
      const auto [known, added] =
          numbers_.try_emplace(std::string(id), "<id " + std::to_string(numbers_.size()) + ">");
      out += known->second;
      at = start + id.size();
    }
    out.append(text.substr(at));
    RE2::GlobalReplace(&out, kRevision, R"("revision": "<digest of ids>")");
    return out;
  }

 private:
  std::map<std::string, std::string> numbers_;
};

// A profile folder with an accent: every path argument (the vault, --from-file, --input,
// --confirm) reaches the file system as the text says, and a file that cannot be read is named.
TEST(UserPathsCli, AccentedVaultAndFilePathsWork) {
  TempDir dir;
  FakeService server;
  server.reply("/school.ics", FakeReply::text(kLecture));
  const fs::path profile = dir.path() / "Utilisateurs \u00c9l\u00e8ve";
  const fs::path vault = profile / "Vault \u00e9t\u00e9";
  const fs::path files = profile / "T\u00e9l\u00e9chargements";
  make_vault(vault, server);
  write_file(files / "note \u00e9.md", kNewNote);
  write_file(files / "capture \u00e9.json", kBundle);
  write_file(files / "r\u00e9ponses.json",
             R"({"mine": [{"source_uid": "ics-series:cs101", "level": "hard"}]})");

  auto ranked = engine({"rank", "--vault", vault.string(), "--today", "2025-03-04"});
  ASSERT_EQ(ranked.exit_code, 0) << ranked.err;
  EXPECT_TRUE(ranked.out.starts_with("wrote " + shown_path(vault / "state/today.md") + "\n"))
      << ranked.out;
  EXPECT_TRUE(fs::exists(vault / "state/today.md"));

  auto created = engine({"write", "--vault", vault.string(), "create", "tasks/r\u00e9sum\u00e9.md",
                         "--from-file", (files / "note \u00e9.md").string()});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(created.out, "created tasks\\r\u00e9sum\u00e9.md\n");
  EXPECT_EQ(read_file(vault / "tasks/r\u00e9sum\u00e9.md"),
            "---\r\nid: task_0a0b0c0d0e\r\ntitle: R\u00e9sum\u00e9 draft\r\nstatus: "
            "active\r\n---\r\nBody\r\n");
  EXPECT_EQ(records_of(vault).back()["path"], "tasks/r\u00e9sum\u00e9.md");

  const fs::path missing = files / "absent \u00e9.md";
  auto unread = engine({"write", "--vault", vault.string(), "create", "tasks/absent.md",
                        "--from-file", missing.string()});
  EXPECT_EQ(unread.exit_code, 1);
  EXPECT_EQ(unread.err,
            "brisol-engine: --from-file " + shown_path(missing) + ": No such file or directory\n");

  auto graded = engine(
      {"grades", "--vault", vault.string(), "--input", (files / "capture \u00e9.json").string()});
  ASSERT_EQ(graded.exit_code, 0) << graded.err;
  EXPECT_EQ(graded.out, "grades: 1 course, 1 changed item\n");
  EXPECT_TRUE(fs::exists(vault / "grades/cs-101-900-1.md"));
  EXPECT_TRUE(fs::exists(vault / "state/grades.json"));

  auto confirmed = engine({"commitments", "--vault", vault.string(), "--today", "2025-03-04",
                           "--confirm", (files / "r\u00e9ponses.json").string()});
  ASSERT_EQ(confirmed.exit_code, 0) << confirmed.err;
  EXPECT_EQ(confirmed.out,
            "{\"created\": 1, \"declined\": 0, \"warnings\": [], \"window\": null}\n");
  EXPECT_TRUE(fs::exists(vault / "commitments/cs-101-lecture.md"));
}

// A vault deep in a synced folder, past the old 260-character limit of Windows paths: the same
// runs in it and in a short vault print the same and leave the same files, the journal (hand
// edits journaled, nothing unmigrated), its index, the note table, the calendar series and every
// state file included.
TEST(UserPathsCli, AVaultPastThe260CharacterLimitWorksAsAShortOne) {
  TempDir dir;
  FakeService server;
  server.reply("/school.ics", FakeReply::text(kLecture));
  fs::path deep = dir.path() / "OneDrive - State University";
  for (const char* course :
       {"Fall 2025 Semester Coursework and Study Materials Archive",
        "Introduction to Computer Science and Programming Fundamentals",
        "Weekly Problem Sets Lecture Notes and Reading Summaries",
        "Student Personal Operations Vault Folder Kept In Sync Across Desktops"}) {
    deep /= course;
  }
  const fs::path short_vault = dir.path() / "v";
  const fs::path long_vault = deep / "v";
  ASSERT_GT(long_vault.string().size(), 300u);
  write_file(dir.path() / "new.md", kNewNote);
  write_file(dir.path() / "bundle.json", kBundle);
  write_file(dir.path() / "answers.json",
             R"({"mine": [{"source_uid": "ics-series:cs101", "level": "hard"}]})");

  struct Run {
    std::vector<std::string> args;  // after the command name and its --vault
    std::string hand_edit;          // written into tasks/history-essay.md first, when not empty
  };
  const std::string essay =
      read_file(source_dir() / "engine/tests/fixtures/calendar/vault/tasks/history-essay.md");
  std::string edited = essay;
  edited.replace(edited.find("effort_hours: 2"), 15, "effort_hours: 5");
  const std::vector<std::pair<std::string, Run>> script = {
      {"rank", {{"--today", "2025-03-04"}}},
      {"commitments", {{"--today", "2025-03-04"}}},
      {"commitments", {{"--today", "2025-03-04", "--confirm", (dir / "answers.json").string()}}},
      {"write", {{"set", "tasks/history-essay.md", "effort_hours=3"}}},
      {"rank", {{"--today", "2025-03-04"}, edited}},
      {"write", {{"create", "tasks/new.md", "--from-file", (dir / "new.md").string()}}},
      {"write", {{"move", "tasks/new.md", "tasks/moved.md"}}},
      {"write", {{"delete", "tasks/moved.md"}}},
      {"grades", {{"--input", (dir / "bundle.json").string()}}},
      {"rank", {{"--today", "2025-03-04"}}},
      {"surface",
       {{"--view", "all", "--today", "2025-03-04", "--now", "2025-03-04T07:00", "--build-sha",
         "pinned"}}},
  };
  std::map<fs::path, std::vector<std::string>> printed;
  for (const fs::path& vault : {short_vault, long_vault}) {
    make_vault(vault, server);
    for (const auto& [command, run] : script) {
      if (!run.hand_edit.empty()) write_file(vault / "tasks/history-essay.md", run.hand_edit);
      std::vector<std::string> args = {command, "--vault", vault.string()};
      args.insert(args.end(), run.args.begin(), run.args.end());
      ProcessResult r = engine(args);
      EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
      // The vault's own path is the one thing the two may print differently.
      for (std::string* text : {&r.out, &r.err}) {
        const std::string shown = shown_path(vault);
        for (std::size_t at; (at = text->find(shown)) != std::string::npos;) {
          text->replace(at, shown.size(), "<vault>");
        }
      }
      printed[vault].push_back(command + " " + std::to_string(r.exit_code) + "\n" + r.out + r.err);
    }
  }
  // The vault's journal index is compared as JSON: its keys are ids, ordered by their text.
  const auto texts_of = [&](const fs::path& vault) {
    DrawnIds ids;
    std::vector<std::string> out;
    for (const std::string& text : printed[vault]) out.push_back(ids.numbered(text));
    auto files = vault_files(vault);
    const std::string index = files["state/.journal-index.json"];
    files.erase("state/.journal-index.json");
    files.erase("state/.journal-index.map");  // its map: where each entry lies, by digest
    for (const auto& [rel, bytes] : files) out.push_back(rel + "\n" + ids.numbered(bytes));
    const auto parsed = parse_json(ids.numbered(index));
    out.push_back(parsed ? canonical_json(*parsed) : "<no journal index>");
    return out;
  };
  EXPECT_EQ(texts_of(long_vault), texts_of(short_vault));
  for (const std::string& text : printed[long_vault]) {
    EXPECT_EQ(text.find("unmigrated"), std::string::npos) << text;
  }
  // The journaled hand edit, and the state files a run keeps.
  bool hand_edit = false;
  for (const JsonValue& record : records_of(long_vault)) {
    hand_edit = hand_edit || (record["via"] == "external" && record["field"] == "effort_hours");
  }
  EXPECT_TRUE(hand_edit);
  for (const char* rel :
       {"state/.journal-index.json", "state/.note-table", "state/.task-table",
        "state/calendar-series.json", "state/grades.json", "state/today.md", "state/runner-log.md",
        "commitments/cs-101-lecture.md", "archive/moved.md"}) {
    EXPECT_TRUE(fs::exists(long_vault / rel)) << rel;
  }
}

// On Windows a note is found whatever the letter case of its name: the change is journaled under
// the path the vault holds, which every other desktop can follow. Linux has no such note.
TEST(UserPathsCli, ACaseOnlyTargetJournalsTheNotesOwnPath) {
  TempDir dir;
  const fs::path vault = dir / "v";
  copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault);
  const std::vector<std::vector<std::string>> writes = {
      {"set", "tasks/HISTORY-essay.md", "effort_hours=3"},
      {"append-body", "TASKS/History-Essay.md", "--line", "checked"},
      {"move", "tasks/History-Essay.MD", "tasks/essay.md"},
  };
  for (const auto& write : writes) {
    std::vector<std::string> args = {"write", "--vault", vault.string()};
    args.insert(args.end(), write.begin(), write.end());
    const ProcessResult r = engine(args);
    if (!windows_engine()) {
      EXPECT_EQ(r.exit_code, 1) << write[1];
      EXPECT_EQ(r.err, "brisol-engine: no such note: " + write[1] + "\n");
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << write[1] << ": " << r.err;
  }
  const auto records = records_of(vault);
  if (!windows_engine()) {
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(fs::exists(vault / "tasks/history-essay.md"));
    return;
  }
  ASSERT_EQ(records.size(), 3u);
  for (const JsonValue& record : records) {
    EXPECT_EQ(record["path"], "tasks/history-essay.md") << canonical_json(record);
  }
  EXPECT_EQ(records[2]["new"], "tasks/essay.md");
  EXPECT_TRUE(fs::exists(vault / "tasks/essay.md"));
}

// A "\" in a new note's name is a name's character on Linux and a separator on Windows: the two
// would make different files of one text, so neither makes it. Nor does either make a note in a
// sub-folder, which rank would never list.
TEST(UserPathsCli, ABackslashOrASubFolderInANewNotesPathIsRefusedOnEverySystem) {
  TempDir dir;
  const fs::path vault = dir / "v";
  copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault);
  write_file(dir / "new.md", kNewNote);
  const std::string from = (dir / "new.md").string();
  const std::string backslash = "(folders are written with \"/\")\n";
  const std::string sub = "(rank lists no note in a sub-folder)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"create", "tasks/a\\b.md", "--from-file", from},
       "a name holding \"\\\": tasks/a\\b.md " + backslash},
      {{"create", "tasks\\b.md", "--from-file", from},
       "a name holding \"\\\": tasks\\b.md " + backslash},
      {{"move", "tasks/history-essay.md", "tasks\\essay.md"},
       "a name holding \"\\\": tasks\\essay.md " + backslash},
      {{"create", "tasks/term/b.md", "--from-file", from},
       "not directly in a note folder: tasks/term/b.md " + sub},
      {{"move", "tasks/history-essay.md", "archive/2025/essay.md"},
       "not directly in a note folder: archive/2025/essay.md " + sub},
  };
  const auto before = vault_files(vault);
  for (const Case& c : cases) {
    std::vector<std::string> args = {"write", "--vault", vault.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = engine(args);
    EXPECT_EQ(r.exit_code, 1) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brisol-engine: " + c.err);
  }
  EXPECT_EQ(vault_files(vault), before);
  EXPECT_FALSE(fs::exists(vault / "tasks/a"));
  EXPECT_FALSE(fs::exists(vault / "tasks/term"));
}

// A name a Linux desktop gave a note may hold ":" or "\": the run's summary names it whole on
// every system.
TEST(UserPathsCli, UnreadableNotesAreNamedWhole) {
  TempDir dir;
  const fs::path vault = dir / "v";
  copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault);
  for (const char* name : {"tasks/back\\slash.md", "tasks/at 9:30.md"}) {
    write_file(vault / name, "---\ntitle: [broken\n---\n");
  }
  const ProcessResult r = engine({"rank", "--vault", vault.string(), "--today", "2025-03-04"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("2 unreadable: at 9:30.md, back\\slash.md;"), std::string::npos) << r.out;
  const ProcessResult s = engine({"surface", "--vault", vault.string(), "--view", "today",
                                  "--today", "2025-03-04", "--build-sha", "pinned"});
  EXPECT_NE(s.out.find("\"unreadable\": [\"tasks/at 9:30.md\", \"tasks/back\\\\slash.md\"]"),
            std::string::npos)
      << s.out;
}

// A folder of the vault that is there but cannot be listed is an error of the run, named: read as
// empty, the journal would make every note look new and index nothing.
TEST(UserPathsCli, AFolderThatCannotBeListedEndsTheRunNamingIt) {
  SKIP_ON_WINDOWS_ENGINE("links: Wine makes no reparse points");
  TempDir dir;
  const fs::path vault = dir / "v";
  copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault);
  fs::create_directories(vault / "state");
  fs::create_symlink("journal", vault / "state/journal");  // a link that leads to itself
  const ProcessResult r = engine({"rank", "--vault", vault.string(), "--today", "2025-03-04"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string named =
      (vault / "state/journal").string() + ": cannot be listed (Too many levels of symbolic links)";
  EXPECT_EQ(r.err, "brisol-engine: " + named + "\n");
  EXPECT_FALSE(fs::exists(vault / "state/today.md"));
  // The run ends failed, as any I/O error ends it.
  EXPECT_NE(read_file(vault / "state/runner-log.md").find("FAIL engine crashed: Io: " + named),
            std::string::npos)
      << read_file(vault / "state/runner-log.md");
}

}  // namespace
}  // namespace brisol::testing
