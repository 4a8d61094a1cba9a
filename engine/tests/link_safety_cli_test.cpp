// Whole-process runs against a vault where links lead out of it: a day file, a log, a ledger, a
// lock file, a note and the archive folder that name files or folders elsewhere. No run may
// change anything outside the vault (a digest of the outside folder is compared), each refusal is
// reported by name, and the vault's own files stay whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"

namespace brisol::testing {
namespace {

const RunOptions kPinned{
    .env = {{"BRISOL_DEVICE", "DESK-7"}}, .faketime = "2026-03-04 08:00:00", .tz = "UTC"};

constexpr std::string_view kNoteA = "---\ntitle: A\nid: task_1111111111\n---\nbody\n";

// One digest of every entry under a folder: relative names, kinds, link targets and bytes.
std::string digest_of_tree(const fs::path& root) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    all += fs::relative(e.path(), root).generic_string();
    all += '\0';
    all += e.is_symlink()        ? "link:" + fs::read_symlink(e.path()).string()
           : e.is_regular_file() ? "file:" + read_file(e.path())
                                 : "folder";
    all += '\0';
  }
  return sha256_hex(all);
}

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

class LinkSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS_ENGINE(
        "Wine shows a host symbolic link as the file it leads to, never as a reparse point, and "
        "makes no reparse points of its own");
    write_file(vault_ / "config/actor.yaml", "human_actor: student\n");
    write_file(vault_ / "tasks/a.md", kNoteA);
    write_file(vault_ / "state/journal/2026-03-01.jsonl",
               R"({"actor": "system:migration", "op": "create", "ts": "2026-03-01T00:00:00.000Z"})"
               "\r\n");
    write_file(outside_ / "today.md", "the student's own file\n");
    write_file(outside_ / "log.jsonl", "{\"outside\": true}\n");
    write_file(outside_ / "b.md", "---\ntitle: B\nid: task_2222222222\ndue: 2026-03-01\n---\n");
    fs::create_directories(outside_ / "folder");
  }

  ProcessResult engine(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--vault", vault_.string()});
    return run_engine(args, kPinned);
  }
  ProcessResult rank() const { return run_rank(vault_, "2026-03-04", kPinned); }
  void link(std::string_view rel, const fs::path& to) const {
    fs::create_directories((vault_ / rel).parent_path());
    fs::create_symlink(to, vault_ / rel);
  }

  TempDir dir_;
  fs::path vault_ = dir_ / "vault";
  fs::path outside_ = dir_ / "outside";
};

TEST_F(LinkSafety, TheDayFileReplacesALinkAndLeavesItsFileAlone) {
  link("state/today.md", outside_ / "today.md");
  const std::string before = digest_of_tree(outside_);
  const auto r = rank();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(digest_of_tree(outside_), before);
  EXPECT_FALSE(fs::is_symlink(vault_ / "state/today.md"));
  EXPECT_TRUE(has(read_file(vault_ / "state/today.md"), "A"))
      << read_file(vault_ / "state/today.md");
  EXPECT_EQ(read_file(vault_ / "tasks/a.md"), kNoteA);
}

// Appends and lock files never open a link: the run reports the refusal (or, where the command
// must not stop for it, goes on without the file), and nothing is made or changed outside.
TEST_F(LinkSafety, AppendsAndLockFilesRefuseLinks) {
  FakeService feeds;
  feeds.reply("/lms.ics",
              FakeReply::text("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:_900_1-gradable@lms.example"
                              "\r\nSUMMARY:Quiz 1 [CS-101-001]\r\nDUE;VALUE=DATE:20260320\r\n"
                              "END:VEVENT\r\nEND:VCALENDAR\r\n"));
  struct Case {
    std::string link;    // vault-relative
    std::string target;  // under the outside folder; a missing one makes a dangling link
    std::vector<std::string> args;
    int exit_code;
    std::string reported;  // in the standard error or output
  };
  const std::vector<std::string> set_title = {"write", "set", "tasks/a.md", "title=Changed"};
  const std::vector<Case> cases = {
      {"state/journal/2026-03-04.jsonl", "log.jsonl", set_title, 1,
       "state/journal/2026-03-04.jsonl: a symbolic link; refused"},
      {"state/journal/2026-03-04.jsonl", "made-by-journal.jsonl", set_title, 1,
       "state/journal/2026-03-04.jsonl: a symbolic link; refused"},
      {"state/writer.lock", "made-by-lock", set_title, 1,
       "state/writer.lock: a symbolic link; refused"},
      {"state/sync.lock",
       "made-by-sync-lock",
       {"sync"},
       0,
       "state/sync.lock: a symbolic link; refused"},
      // A run whose ledger record cannot be written is not reported as done.
      {"state/runs/2026-03-04.jsonl",
       "log.jsonl",
       {"rank", "--today", "2026-03-04"},
       1,
       "state/runs/2026-03-04.jsonl: a symbolic link; refused"},
      {"state/runner-log.lock", "made-by-runner-log", {"rank", "--today", "2026-03-04"}, 0, ""},
      {"state/ingest-seen.md", "log.jsonl", {"ingest"}, 0, ""},
      {"state/run.lock",
       "made-by-run-lock",
       {"rank", "--today", "2026-03-04"},
       1,
       "state/run.lock: a symbolic link; refused"},
      {"state/run.lock", "today.md", {"ingest"}, 1, "state/run.lock: a symbolic link; refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link + " -> " + c.target);
    fs::remove_all(vault_);
    SetUp();
    write_file(vault_ / "config/ingest.yaml",
               "course_map:\n  CS-101: cs-101\nics_url: " + feeds.base_url() + "/lms.ics\n");
    write_file(vault_ / "state/today.md", "# Today\n");
    link(c.link, outside_ / c.target);
    const std::string before = digest_of_tree(outside_);
    const auto r = engine(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(digest_of_tree(outside_), before) << r.out << r.err;
    EXPECT_FALSE(fs::exists(outside_ / c.target) && c.target.starts_with("made-by"));
    if (!c.reported.empty()) {
      EXPECT_TRUE(has(r.err + r.out, c.reported)) << r.out << r.err;
    }
    if (c.args == set_title) {
      EXPECT_EQ(read_file(vault_ / "tasks/a.md"), kNoteA);
    }
    // The vault's journal holds whole records only.
    for (const std::string& line : journal_lines_of(vault_)) {
      EXPECT_TRUE(parse_json(line).has_value()) << line;
    }
  }
}

// A note that is a link out of the vault: the re-apply pass refuses it as the id repair and
// `write set` do, and counts it unwritable; nothing outside changes.
TEST_F(LinkSafety, ReapplyRefusesANoteThatLeadsOutOfTheVault) {
  link("tasks/b.md", outside_ / "b.md");
  write_file(vault_ / "state/journal/2026-03-02.jsonl",
             R"({"actor": "agent:brisol.judge", "device": "DESK-7", "field": "due", )"
             R"("id": "task_2222222222", "new": "2026-03-04", "old": "2026-03-01", "op": "set", )"
             R"("path": "tasks/b.md", "run_id": null, "seq": 1, "ts": "2026-03-02T09:00:00.000Z", )"
             R"("via": "cli"})"
             "\r\n");
  const std::string before = digest_of_tree(outside_);
  const auto r = rank();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(digest_of_tree(outside_), before);
  EXPECT_TRUE(has(r.out, "passes: 0 unreadable, 1 unwritable, 0 re-applied")) << r.out;
  EXPECT_TRUE(fs::is_symlink(vault_ / "tasks/b.md"));

  auto set = engine({"write", "set", "tasks/b.md", "due=2026-03-09"});
  EXPECT_EQ(set.exit_code, 1);
  EXPECT_TRUE(has(set.err, "target escapes the vault: ")) << set.err;
  EXPECT_EQ(digest_of_tree(outside_), before);
}

TEST_F(LinkSafety, DeleteRefusesAnArchiveOutsideTheVault) {
  link("archive", outside_ / "folder");
  const std::string before = digest_of_tree(outside_);
  const std::size_t records = journal_lines_of(vault_).size();
  const auto r = engine({"write", "delete", "tasks/a.md"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brisol-engine: target escapes the vault: " +
                       shown_path(vault_ / "archive/a.md") + "\n");
  EXPECT_EQ(digest_of_tree(outside_), before);
  EXPECT_EQ(read_file(vault_ / "tasks/a.md"), kNoteA);
  EXPECT_EQ(journal_lines_of(vault_).size(), records);
}

// A state folder that is itself a link out of the vault (state/, or the journal's or the run
// records' folder in it, a dangling link included) takes no write out: every command that
// writes refuses before it writes anything, naming the folder; a command that only reads reads.
TEST_F(LinkSafety, AStateFolderLeadingOutTakesNoWrite) {
  struct Case {
    std::string link;    // vault-relative
    std::string target;  // under the outside folder
    std::vector<std::string> args;
  };
  const std::vector<std::string> set_title = {"write", "set", "tasks/a.md", "title=Changed"};
  const std::vector<std::string> rank_today = {"rank", "--today", "2026-03-04"};
  const std::string new_note = (dir_ / "c.txt").string();
  write_file(new_note, "---\ntitle: C\n---\n");
  const std::vector<Case> cases = {
      {"state", "folder", set_title},
      {"state", "folder", rank_today},
      {"state", "folder", {"sync"}},
      {"state", "folder", {"ingest"}},
      {"state", "made-by-state", {"write", "create", "tasks/c.md", "--from-file", new_note}},
      {"state/journal", "folder", set_title},
      {"state/runs", "folder", rank_today},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link + " -> " + c.target);
    fs::remove_all(vault_);
    fs::remove_all(outside_);
    SetUp();
    fs::remove_all(vault_ / c.link);
    link(c.link, outside_ / c.target);
    const std::string before = digest_of_tree(outside_);
    const auto r = engine(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.err,
              "brisol-engine: target escapes the vault: " + shown_path(vault_ / c.link) + "\n");
    EXPECT_EQ(digest_of_tree(outside_), before);
    EXPECT_FALSE(fs::exists(outside_ / "made-by-state"));
    EXPECT_EQ(read_file(vault_ / "tasks/a.md"), kNoteA);
    EXPECT_FALSE(fs::exists(vault_ / "tasks/c.md"));
  }
  const auto status = engine({"runs", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
}

}  // namespace
}  // namespace brisol::testing
