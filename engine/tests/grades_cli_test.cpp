// The grades command as a whole process: a capture bundle applied to a small vault under a pinned
// clock and zone, then applied again, superseded, refused and locked out.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "runs/runner_log.hpp"
#include "support/support.hpp"
#include "support/sync_records.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::testing {
namespace {

const RunOptions kGradesPinned{
    .env = {{"BRISOL_DEVICE", "desk"}}, .faketime = "2025-03-02 08:00:00", .tz = "America/Chicago"};

const char* const kCs101 =
    R"({"membership": {"courseId": "_55_1", "course": {"id": "_55_1", "courseId": "CS-101-001"}})";

std::string bundle(std::string_view fetched_at, std::string_view courses) {
  return fmt::format(R"({{"schema": 1, "lms": "blackboard", "host": "bb.example.edu",
 "fetched_at": "{}", "user_id": "_12_1", "courses": [{}]}})",
                     fetched_at, courses);
}

// The Done-when capture: a matched course with a quiz and the overall column, and a course the
// app could not read.
std::string first_bundle() {
  return bundle("2025-03-01T12:00:00Z", std::string(kCs101) + R"(,
  "columns": [{"id": "_900_1", "name": "Quiz 1", "score": {"possible": 10},
               "grading": {"due": "2025-02-20T05:59:00.000Z"}, "gradebookCategoryId": "_7_1"},
              {"id": "_901_1", "name": "Total", "externalGrade": true}],
  "grades": [{"columnId": "_900_1", "score": 8.5, "status": "Graded"}],
  "categories": [{"id": "_7_1", "title": "Quiz"}]},
 {"membership": {"courseId": "_56_1", "course": {"id": "_56_1"}},
  "error": "HTTP 403 while reading the gradebook"})");
}

class GradesCli : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(vault_ / "config/actor.yaml", "human_actor: student\n");
    write_file(vault_ / "courses/cs-101.md",
               "---\nid: course_0000000001\ntitle: Intro\n"
               "code: CS-101-001\n---\n");
  }

  ProcessResult grades(std::string_view bundle_text, const RunOptions& opts = kGradesPinned) {
    write_file(dir_ / "b.json", bundle_text);
    return run_engine({"grades", "--vault", vault_.string(), "--input", (dir_ / "b.json").string()},
                      opts);
  }

  std::string get(std::string_view rel) const { return read_file(vault_ / rel); }
  std::string field(std::string_view rel, std::string_view key) const {
    auto note = vault::load_note(vault_ / rel);
    if (!note) return "<no note>";
    return get_field_text(note->frontmatter, key).value_or("<absent>");
  }

  // Every journal line so far.
  std::vector<std::string> journal() const {
    std::vector<std::string> lines;
    if (!fs::exists(vault_ / "state/journal")) return lines;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(vault_ / "state/journal"))
      files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      for (auto& line : lines_of(read_file(f))) {
        if (!line.empty()) lines.push_back(line);
      }
    }
    return lines;
  }

  // Every file of the vault (relative path to bytes) but the runner log and its lock.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(vault_)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = fs::relative(e.path(), vault_).generic_string();
      if (rel.starts_with("state/runner-log")) continue;
      out[rel] = read_file(e.path());
    }
    return out;
  }

  std::string last_log_line() const {
    auto lines = lines_of(get("state/runner-log.md"));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines.empty() ? "" : lines.back();
  }

  TempDir dir_;
  fs::path vault_ = dir_ / "v";
};

TEST_F(GradesCli, ACaptureBecomesGradeNotesAndAStateFile) {
  auto r = grades(first_bundle());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "grades: 1 course, 2 changed items\n"
            "grades: _56_1 failed (HTTP 403 while reading the gradebook)\n");
  EXPECT_EQ(get("grades/cs-101-900-1.md"),
            "---\r\n"
            "category: Quiz\r\n"
            "counts: true\r\n"
            "course: cs-101\r\n"
            "due: 2025-02-19T23:59\r\n"
            "id: grade_546f03019b\r\n"
            "kind: item\r\n"
            "possible: 10.0\r\n"
            "score: 8.5\r\n"
            "source: blackboard\r\n"
            "source_uid: _900_1\r\n"
            "status: graded\r\n"
            "title: Quiz 1\r\n"
            "type: grade\r\n"
            "---\r\n");
  EXPECT_EQ(get("grades/cs-101-901-1.md"),
            "---\r\n"
            "counts: true\r\n"
            "course: cs-101\r\n"
            "id: grade_c56a5cc7e1\r\n"
            "kind: overall\r\n"
            "source: blackboard\r\n"
            "source_uid: _901_1\r\n"
            "status: not-submitted\r\n"
            "title: Total\r\n"
            "type: grade\r\n"
            "---\r\n");
  const std::string state = get("state/grades.json");
  EXPECT_EQ(state,
            "{\"courses\": {\"failed\": 1, \"matched\": 1, \"skipped\": 0}, \"fetched_at\": "
            "\"2025-03-01T12:00:00Z\", \"host\": \"bb.example.edu\"}\n");
  EXPECT_EQ(last_log_line(),
            "- 2025-03-02 08:00 local WARN grades: 1 course, 2 changed items; grades: _56_1 failed "
            "(HTTP 403 while reading the gradebook)");
  const auto records = journal();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& line : records) {
    auto record = parse_json(line);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["op"], "create");
    EXPECT_EQ((*record)["actor"], "agent:brisol.grades");
  }

  // The same capture again writes nothing but the same state file.
  r = grades(first_bundle());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "grades: 1 course, 0 changed items\n"
            "grades: _56_1 failed (HTTP 403 while reading the gradebook)\n");
  EXPECT_EQ(journal().size(), 2u);
  EXPECT_EQ(get("state/grades.json"), state);

  // An older capture is refused once a newer one is applied.
  const auto before = files();
  r = grades(bundle("2025-02-28T12:00:00Z", "{\"membership\": {}}"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "grades (skipped: a newer capture is already applied)\n");
  EXPECT_EQ(last_log_line(),
            "- 2025-03-02 08:00 local ok grades (skipped: a newer capture is already applied)");
  EXPECT_EQ(files(), before);

  // While another process holds the vault lock, nothing is written. For the Windows engine a
  // Windows process holds it: Wine's locks are not seen across to Linux ones.
  {
    std::optional<vault::VaultLock> held;
    std::optional<WindowsVaultLock> held_on_windows;
    if (windows_engine()) {
      held_on_windows.emplace(vault_);
      ASSERT_EQ(held_on_windows->answer(), "locked");
    } else {
      held.emplace(vault::lock_vault(vault_));
      ASSERT_TRUE(held->is_locked());
    }
    r = grades(first_bundle());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "grades (skipped: the vault is busy with a sync or another grades run)\n");
    EXPECT_EQ(files(), before);
    EXPECT_EQ(runs::log_line_result_field(last_log_line()), "ok");
  }
}

// A grade note whose id line the student removed is given back the id of its name at the next
// planning run (an importer's note, made alike on every desktop), so its history still holds: the
// fields stay the import's and the next capture keeps the note in step. Without an id line, the
// capture itself names the note by the id the repair gives it.
TEST_F(GradesCli, AGradeNoteWithoutItsIdLineStaysTheImportsNote) {
  // A migrated vault, so that the planning run's hand-edit pass runs.
  write_migrated_welcome(vault_);
  ASSERT_EQ(grades(first_bundle()).exit_code, 0);
  const std::string rel = "grades/cs-101-900-1.md";
  const std::string id = field(rel, "id");
  std::string text = get(rel);
  const std::string id_line = "id: " + id + "\r\n";
  ASSERT_NE(text.find(id_line), std::string::npos) << text;
  text.erase(text.find(id_line), id_line.size());
  // A later capture in which the quiz is worth `possible` points.
  const auto later = [](int day, int possible) {
    return bundle(fmt::format("2025-03-0{}T12:00:00Z", day),
                  std::string(kCs101) + fmt::format(R"(,
  "columns": [{{"id": "_900_1", "name": "Quiz 1", "score": {{"possible": {}}},
               "grading": {{"due": "2025-02-20T05:59:00.000Z"}}, "gradebookCategoryId": "_7_1"}},
              {{"id": "_901_1", "name": "Total", "externalGrade": true}}],
  "grades": [{{"columnId": "_900_1", "score": 8.5, "status": "Graded"}}],
  "categories": [{{"id": "_7_1", "title": "Quiz"}}]}})",
                                                    possible));
  };
  int day = 1;
  for (const bool rank_first : {true, false}) {
    SCOPED_TRACE(rank_first ? "rank, then capture" : "capture alone");
    write_file(vault_ / rel, text);
    if (rank_first) {
      const auto ranked =
          run_engine({"rank", "--vault", vault_.string(), "--today", "2025-03-02"}, kGradesPinned);
      ASSERT_EQ(ranked.exit_code, 0) << ranked.err;
      EXPECT_EQ(field(rel, "id"), id) << ranked.out;
      EXPECT_EQ(ranked.out.find("external create"), std::string::npos) << ranked.out;
    }
    ++day;
    const auto r = grades(later(day, 10 + day));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "grades: 1 course, 1 changed item\n");
    EXPECT_EQ(field(rel, "possible"), fmt::format("{}.0", 10 + day));
    text = get(rel);
    if (text.find(id_line) != std::string::npos) text.erase(text.find(id_line), id_line.size());
  }
}

TEST_F(GradesCli, LaterCapturesKeepNotesInStep) {
  ASSERT_EQ(grades(first_bundle()).exit_code, 0);
  auto set = run_engine({"write", "--vault", vault_.string(), "--actor", "student", "set",
                         "grades/cs-101-901-1.md", "title=\"My total\""},
                        kGradesPinned);
  ASSERT_EQ(set.exit_code, 0) << set.err;

  // _900_1 is gone; _901_1 now has a grade; three new columns; categories null; another course
  // that matches nothing.
  const std::string later = bundle("2025-03-02T12:00:00Z", std::string(kCs101) + R"j(,
  "columns": [{"id": "_901_1", "name": "Course total", "externalGrade": true,
               "gradebookCategoryId": "_7_1"},
              {"id": "_902_1", "name": "Lab\r\n2", "includeInCalculations": false},
              {"id": "_903_1", "name": "Survey"},
              {"id": "_904_1", "name": "Essay"}],
  "grades": [{"columnId": "_901_1", "score": 91.25},
             {"columnId": "_902_1", "score": 4, "exempt": true},
             {"columnId": "_903_1", "status": "Graded",
              "displayGrade": {"scaleType": "CompleteIncomplete", "score": 1}},
             {"columnId": "_904_1", "status": "NeedsGrading"}],
  "categories": null},
 {"membership": {"courseId": "_77_1", "course": {"courseId": "HIST 200 (Fall)"}}})j");
  auto r = grades(later);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "grades: 1 course, 5 changed items\n"
            "grades: HIST200Fall not matched\n");
  EXPECT_EQ(runs::log_line_result_field(last_log_line()), "ok");

  struct Expect {
    const char* note;
    const char* field;
    const char* value;
  } expected[] = {
      {"cs-101-900-1", "status", "removed"},
      {"cs-101-900-1", "category", "Quiz"},   // left untouched
      {"cs-101-901-1", "title", "My total"},  // the student's title stays
      {"cs-101-901-1", "score", "91.25"},
      {"cs-101-901-1", "status", "graded"},
      {"cs-101-901-1", "category", "<absent>"},
      {"cs-101-902-1", "title", "Lab 2"},
      {"cs-101-902-1", "status", "exempt"},
      {"cs-101-902-1", "score", "4.0"},
      {"cs-101-902-1", "counts", "false"},
      {"cs-101-903-1", "status", "graded"},
      {"cs-101-903-1", "score", "1.0"},
      {"cs-101-904-1", "status", "needs-grading"},
      {"cs-101-904-1", "score", "<absent>"},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(field(fmt::format("grades/{}.md", e.note), e.field), e.value)
        << e.note << " " << e.field;
  }
  EXPECT_EQ(get("state/grades.json"),
            "{\"courses\": {\"failed\": 0, \"matched\": 1, \"skipped\": 1}, \"fetched_at\": "
            "\"2025-03-02T12:00:00Z\", \"host\": \"bb.example.edu\"}\n");

  // Once removed, a note is left alone by later runs.
  const auto records = journal().size();
  r = grades(later);
  EXPECT_EQ(r.out, "grades: 1 course, 0 changed items\ngrades: HIST200Fall not matched\n");
  EXPECT_EQ(journal().size(), records);
}

TEST_F(GradesCli, BadInputFailsOnceOnStandardErrorAndWritesNothingElse) {
  const std::string good = first_bundle();
  struct Case {
    std::string text;  // the bundle's bytes; empty name below: the file is missing
    std::string message;
    bool missing = false;
  } cases[] = {
      {"",
       "brisol-engine: --input " + shown_path(dir_ / "missing.json") +
           " could not be read (No such file or directory)",
       true},
      {"", "brisol-engine: --input is not a capture bundle (eof, line 1, column 1)"},
      {good.substr(0, 60),
       "brisol-engine: --input is not a capture bundle (eof, line 1, column 61)"},
      {good + "\n{}", "brisol-engine: --input is not a capture bundle (syntax, line 10, column 1)"},
      // A NUL is no blank: the bundle it follows is refused, and nothing is applied.
      {good + "\n" + std::string("\0{}", 3),
       "brisol-engine: --input is not a capture bundle (syntax, line 10, column 1)"},
      {R"({"schema": "1"})",
       "brisol-engine: --input is not a capture bundle (data, line 1, column 14)"},
      {R"([1, "b", "h", "t"])",
       "brisol-engine: --input is not a capture bundle (data, line 1, "
       "column 18)"},
      {R"({"schema": 1, "schema": 1})",
       "brisol-engine: --input is not a capture bundle (data, "
       "line 1, column 22)"},
      {R"([2, "b", "h", "t", "u", []])",
       "brisol-engine: --input is not a capture bundle (schema 2)"},
  };
  const auto before = files();
  vault::VaultLock held = vault::lock_vault(vault_);  // bad input fails even on a busy vault
  ASSERT_TRUE(held.is_locked());
  const auto locked = files();
  for (const auto& c : cases) {
    ProcessResult r;
    if (c.missing) {
      r = run_engine(
          {"grades", "--vault", vault_.string(), "--input", (dir_ / "missing.json").string()},
          kGradesPinned);
    } else {
      r = grades(c.text);
    }
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(last_log_line(), "- 2025-03-02 08:00 local FAIL " + c.message);
    EXPECT_EQ(files(), locked) << c.message;
  }
  EXPECT_EQ(before.size() + 1, locked.size());  // only the lock file itself
}

TEST_F(GradesCli, ARunStoppedMidwaySaysWhichNotesWereWrittenAndJournaled) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  ASSERT_EQ(grades(first_bundle()).exit_code, 0);
  // The next capture changes Quiz 1's score and brings Quiz 2; the listing of grades/ that follows
  // Quiz 2's note fails, after both notes were written.
  const std::string second = bundle("2025-03-02T12:00:00Z", std::string(kCs101) + R"(,
  "columns": [{"id": "_900_1", "name": "Quiz 1", "score": {"possible": 10},
               "grading": {"due": "2025-02-20T05:59:00.000Z"}, "gradebookCategoryId": "_7_1"},
              {"id": "_902_1", "name": "Quiz 2", "score": {"possible": 10}},
              {"id": "_901_1", "name": "Total", "externalGrade": true}],
  "grades": [{"columnId": "_900_1", "score": 9.5, "status": "Graded"}],
  "categories": [{"id": "_7_1", "title": "Quiz"}]})");
  auto faulted = [&](long n) {
    RunOptions at = kGradesPinned;
    at.env["LD_PRELOAD"] = (tools_dir() / "libfail_call.so").string();
    at.env["BRISOL_FAULT_ROOT"] = fs::canonical(vault_).string();
    at.env["BRISOL_FAULT_AT"] = std::to_string(n);
    at.env["BRISOL_FAULT_LISTINGS"] = "1";
    at.env["BRISOL_FAULT_LOG"] = (dir_ / "calls.txt").string();
    at.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    return at;
  };
  // The call to fail, counted on a copy of the vault.
  const fs::path kept = dir_ / "kept";
  copy_tree(vault_, kept);
  ASSERT_EQ(grades(second, faulted(0)).exit_code, 0);
  fs::remove_all(vault_);
  copy_tree(kept, vault_);
  long listing = 0;
  bool created = false;
  for (const std::string& line : lines_of(read_file(dir_ / "calls.txt"))) {
    if (line.find("grades/cs-101-902-1.md") != std::string::npos &&
        line.find(" rename") != std::string::npos) {
      created = true;
    } else if (created && line.find(" opendir ") != std::string::npos &&
               line.ends_with("/grades")) {
      listing = std::stol(line);
      break;
    }
  }
  ASSERT_NE(listing, 0) << read_file(dir_ / "calls.txt");

  const std::vector<std::string> before = journal();
  auto r = grades(second, faulted(listing));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brisol-engine: ")) << r.err;
  EXPECT_TRUE(
      r.err.ends_with("grades: cannot be listed (Input/output error); written and journaled: "
                      "grades/cs-101-900-1.md, grades/cs-101-902-1.md; the rest was not written\n"))
      << r.err;
  // What it says was written is in the notes and in the journal, and nothing else is.
  EXPECT_EQ(field("grades/cs-101-900-1.md", "score"), "9.5");
  EXPECT_EQ(field("grades/cs-101-902-1.md", "title"), "Quiz 2");
  const std::vector<std::string> after = journal();
  ASSERT_GT(after.size(), before.size());
  std::set<std::string> paths;
  for (std::size_t i = before.size(); i < after.size(); ++i) {
    auto record = parse_json(after[i]);
    ASSERT_TRUE(record) << after[i];
    paths.insert(record->value("path", ""));
  }
  EXPECT_EQ(paths, (std::set<std::string>{"grades/cs-101-900-1.md", "grades/cs-101-902-1.md"}));
  for (const std::string& name : files_in(vault_ / "state")) {
    EXPECT_FALSE(name.starts_with(".unfinished-")) << name;
  }
}

TEST_F(GradesCli, ANoteWhoseCreateWasJournaledIsSaidToBeFinishedByTheNextRun) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  // The flush of the day file that holds a new note's create record fails: the record may be in
  // the journal, so the note is the next run's to finish, and the line says so.
  auto faulted = [&](long n) {
    return with_failing_call(kGradesPinned, vault_, n, dir_ / "calls.txt");
  };
  const fs::path kept = dir_ / "kept";
  copy_tree(vault_, kept);
  ASSERT_EQ(grades(first_bundle(), faulted(0)).exit_code, 0);
  fs::remove_all(vault_);
  copy_tree(kept, vault_);
  long flush = 0;
  for (const std::string& line : lines_of(read_file(dir_ / "calls.txt"))) {
    if (line.find(" fsync ") != std::string::npos &&
        line.find("/state/journal/") != std::string::npos) {
      flush = std::stol(line);
      break;
    }
  }
  ASSERT_NE(flush, 0) << read_file(dir_ / "calls.txt");

  const ProcessResult r = grades(first_bundle(), faulted(flush));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string said =
      "grades: grades/cs-101-900-1.md not written (io); journaled; the next run finishes it\n";
  EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(vault_ / "grades/cs-101-900-1.md"));

  const ProcessResult next =
      run_engine({"rank", "--vault", vault_.string(), "--today", "2025-03-02"}, kGradesPinned);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(field("grades/cs-101-900-1.md", "title"), "Quiz 1");
  std::size_t creates = 0;
  for (const std::string& line : journal()) {
    auto record = parse_json(line);
    if (record && record->value("op", "") == "create" &&
        record->value("path", "") == "grades/cs-101-900-1.md") {
      ++creates;
    }
  }
  EXPECT_EQ(creates, 1u);
  for (const std::string& name : files_in(vault_ / "state")) {
    EXPECT_FALSE(name.starts_with(".unfinished-")) << name;
  }
}

// A grade note whose open, look or read fails once is not written, and the line says the disk
// failed ("io"), never that the note has no frontmatter; the next run writes it.
TEST_F(GradesCli, AGradeNoteThatCannotBeReadIsNotCalledBroken) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  ASSERT_EQ(grades(first_bundle()).exit_code, 0);
  // The next capture changes Quiz 1's score.
  const std::string later = bundle("2025-03-02T12:00:00Z", std::string(kCs101) + R"(,
  "columns": [{"id": "_900_1", "name": "Quiz 1", "score": {"possible": 10},
               "grading": {"due": "2025-02-20T05:59:00.000Z"}, "gradebookCategoryId": "_7_1"}],
  "grades": [{"columnId": "_900_1", "score": 9, "status": "Graded"}],
  "categories": [{"id": "_7_1", "title": "Quiz"}]})");
  auto faulted = [&](long n) {
    RunOptions at = with_failing_call(kGradesPinned, vault_, n, dir_ / "calls.txt");
    at.env["BRISOL_FAULT_KINDS"] = "open,stat,read";
    return at;
  };
  const fs::path kept = dir_ / "kept";
  copy_tree(vault_, kept);
  ASSERT_EQ(grades(later, faulted(0)).exit_code, 0);
  std::vector<long> calls;
  for (const LoggedCall& call : read_logged_calls(dir_ / "calls.txt")) {
    if (call.path.ends_with("/grades/cs-101-900-1.md")) calls.push_back(call.n);
  }
  ASSERT_FALSE(calls.empty());
  for (const long n : calls) {
    SCOPED_TRACE(n);
    fs::remove_all(vault_);
    copy_tree(kept, vault_);
    const ProcessResult r = grades(later, faulted(n));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("(no-frontmatter)"), std::string::npos) << r.out;
    ASSERT_EQ(grades(later).exit_code, 0);
    EXPECT_EQ(field("grades/cs-101-900-1.md", "score"), "9.0");
  }
}

}  // namespace
}  // namespace brisol::testing
