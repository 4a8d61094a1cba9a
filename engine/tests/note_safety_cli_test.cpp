// Whole-process tests of what keeps notes whole and writes where they belong: write targets kept
// to notes, ids never taken over by a newcomer, `rank` never making a vault of a typo, the
// migration script, the example vault's task card, and `write set` racing a `rank`.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"

namespace brisol::testing {
namespace {

std::string fmt_path(int i) { return "tasks/t" + std::to_string(i) + ".md"; }

// A note without the field gives no text, which counts as no id; only present text reaches the
// engine's own id check.
bool is_note_id_text(const std::optional<std::string>& text) {
  return text && vault::is_note_id(*text);
}

// Every file of the tree by relative path, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  // The iterator does not descend into linked folders, so a link such as tasks/cfg shows up as one
  // entry and its target's files are not listed a second time under it.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    // The link test has to come first, because is_regular_file follows links and would record a
    // link to a file as the file's bytes. Folders get an entry too, so a comparison of two trees
    // also notices an empty folder that was made or removed.
    out[rel] = e.is_symlink()        ? "link:" + fs::read_symlink(e.path()).string()
               : e.is_regular_file() ? read_file(e.path())
                                     : "folder";
  }
  return out;
}

ProcessResult engine(const fs::path& vault, std::vector<std::string> args) {
  // The option goes in after the first word, so args must not be empty: {"write", "set", ...}
  // becomes write --vault VAULT set .... The list is a copy, and the caller's stays as it was.
  args.insert(args.begin() + 1, {"--vault", vault.string()});
  RunOptions opts;
  opts.env["BRISOL_DEVICE"] = "DESK-7";
  return run_engine(args, opts);
}

// The day handed to the run is fixed, and the device name is the same one engine() and migrate()
// use.
ProcessResult rank(const fs::path& vault) {
  return run_rank(vault, "2026-03-04", {.env = {{"BRISOL_DEVICE", "DESK-7"}}});
}

// The summary line of a rank run ("ok ..." or "WARN ...").
std::string summary_of(const ProcessResult& r) {
  // A successful run prints its "wrote ..." line first, so the summary is the second line. With
  // fewer lines the whole output is returned, and a failed comparison then shows what was printed
  // instead.
  const auto lines = lines_of(r.out);
  return lines.size() >= 2 ? lines[1] : r.out;
}

class NoteSafety : public ::testing::Test {
 protected:
  // Runs before each test on a vault of its own. tasks/a.md is the one note and holds
  // task_1111111111; new.md lies in the vault's root, outside the note folders, and serves as the
  // source text for `write create`.
  void SetUp() override {
    write_file(vault_ / "config/actor.yaml", "human_actor: student\n");
    write_file(vault_ / "tasks/a.md", "---\ntitle: A\nid: task_1111111111\n---\nbody\n");
    write_file(vault_ / "state/today.md", "# Today\n");
    write_file(vault_ / "config/planning.yaml", "daily_effort_budget: 4\n");
    write_file(vault_ / "state/journal/2026-03-01.jsonl",
               R"({"actor": "system:migration", "op": "create", "ts": "2026-03-01T00:00:00.000Z"})"
               "\r\n");
    write_file(vault_ / "new.md", "---\ntitle: New\n---\n");
  }

  fs::path file(std::string_view rel) const { return vault_ / rel; }

  TempDir vault_;
};

TEST_F(NoteSafety, WriteTargetsOutsideTheNoteFoldersAreRefused) {
  // The link target is relative to tasks/, so tasks/cfg/actor.yaml reads like a path under a note
  // folder but leads to config/actor.yaml.
  fs::create_directory_symlink("../config", vault_ / "tasks/cfg");
  const std::string tail =
      " (notes are .md files under tasks/, approvals/, archive/, courses/, issues/, info/, "
      "commitments/ or grades/)\n";
  const std::string from = file("new.md").string();
  // `shown` is the path the refusal must name, spelled as it was typed. For a move that can be
  // either end, whichever one is not a note.
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  // The rows differ in why the path is no note: a folder that holds none, a ".." that leaves
  // tasks/, the linked folder, an ending other than .md, or the vault's root. One move names its
  // note by id, so the target is checked for that spelling too.
  const std::vector<Case> cases = {
      {{"set", "state/today.md", "x=1"}, "state/today.md"},
      {{"set", "config/actor.yaml", "human_actor=agent:x"}, "config/actor.yaml"},
      {{"set", "tasks/../config/planning.yaml", "daily_effort_budget=9"},
       "tasks/../config/planning.yaml"},
      {{"append-body", "tasks/cfg/actor.yaml", "--line", "x"}, "tasks/cfg/actor.yaml"},
      {{"delete", "state/journal/2026-03-01.jsonl"}, "state/journal/2026-03-01.jsonl"},
      {{"delete", "config/planning.yaml"}, "config/planning.yaml"},
      {{"move", "state/today.md", "tasks/today.md"}, "state/today.md"},
      {{"move", "tasks/a.md", "state/today2.md"}, "state/today2.md"},
      {{"move", "tasks/a.md", "tasks/a.txt"}, "tasks/a.txt"},
      {{"move", "task_1111111111", "notes.md"}, "notes.md"},
      {{"create", "state/x.md", "--from-file", from}, "state/x.md"},
      {{"create", "tasks/cfg/x.md", "--from-file", from}, "tasks/cfg/x.md"},
      {{"create", "x.md", "--from-file", from}, "x.md"},
  };
  // Taken after the link is made. One snapshot serves all the cases, since every refused command
  // must leave the tree byte for byte as it was.
  const auto before = tree_of(vault_.path());
  for (const Case& c : cases) {
    // Wine shows the linked folder tasks/cfg as a plain folder (no reparse point): not on Windows.
    if (windows_engine() && c.shown.starts_with("tasks/cfg/")) continue;
    std::vector<std::string> args = {"write"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = engine(vault_.path(), args);
    EXPECT_EQ(r.exit_code, 1) << c.shown;
    EXPECT_EQ(r.out, "") << c.shown;
    EXPECT_EQ(r.err, "brisol-engine: not a note: " + c.shown + tail);
    EXPECT_EQ(tree_of(vault_.path()), before) << c.shown;
  }

  // A sub-folder of a note folder is no place for a new note: rank would never list it.
  const std::string sub_tail = " (rank lists no note in a sub-folder)\n";
  // These paths do start with a note folder and end in .md, so they get past the first check and
  // meet a refusal with its own wording. Neither tasks/term nor archive/old exists, and the tree
  // comparison below would show it if a refused command had made one.
  auto sub = engine(vault_.path(), {"write", "create", "tasks/term/x.md", "--from-file", from});
  EXPECT_EQ(sub.exit_code, 1);
  EXPECT_EQ(sub.err, "brisol-engine: not directly in a note folder: tasks/term/x.md" + sub_tail);
  auto moved = engine(vault_.path(), {"write", "move", "tasks/a.md", "archive/old/x.md"});
  EXPECT_EQ(moved.exit_code, 1);
  EXPECT_EQ(moved.err, "brisol-engine: not directly in a note folder: archive/old/x.md" + sub_tail);
  EXPECT_EQ(tree_of(vault_.path()), before);
}

TEST_F(NoteSafety, CreateRefusesAnIdAnotherNoteHolds) {
  // The claiming file lies in the vault's root, so it is not itself a note that holds the id;
  // tasks/a.md is the only holder.
  write_file(vault_ / "claim.md", "---\ntitle: Newcomer\nid: task_1111111111\n---\n");
  const auto before = tree_of(vault_.path());
  auto r = engine(vault_.path(),
                  {"write", "create", "tasks/new.md", "--from-file", file("claim.md").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "brisol-engine: tasks/new.md: id task_1111111111 is already held by tasks/a.md\n");
  EXPECT_EQ(tree_of(vault_.path()), before);

  // Archived notes keep their ids too.
  ASSERT_EQ(engine(vault_.path(), {"write", "delete", "tasks/a.md"}).exit_code, 0);
  // The same claim again after the delete: the note now lies in archive/, and the refusal must
  // name the holder at its new path.
  auto archived = engine(
      vault_.path(), {"write", "create", "tasks/new.md", "--from-file", file("claim.md").string()});
  EXPECT_EQ(archived.err,
            "brisol-engine: tasks/new.md: id task_1111111111 is already held by archive/a.md\n");
}

// A FIFO or a link to a device where a note or a journal day file belongs is no file to read:
// the run ends, and names the notes it skipped.
TEST_F(NoteSafety, FifosAndDevicesInTheVaultAreSkippedNotWaitedFor) {
  // Opening a FIFO for reading blocks until a writer comes, and none ever does here, so a run that
  // simply opened it would hang.
  ASSERT_EQ(::mkfifo(file("tasks/pipe.md").c_str(), 0600), 0);
  // Reading /dev/zero never reaches an end. The link's own name looks like a note's, so only a
  // look at what it leads to tells it apart.
  fs::create_symlink("/dev/zero", file("tasks/zero.md"));
  ASSERT_EQ(::mkfifo(file("state/journal/2026-03-02.jsonl").c_str(), 0600), 0);
  const ProcessResult r = rank(vault_.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("skipped (unreadable): " + shown_path(file("tasks/pipe.md"))),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("skipped (unreadable): " + shown_path(file("tasks/zero.md"))),
            std::string::npos)
      << r.out;
  EXPECT_NE(read_file(file("state/today.md")).find("A"), std::string::npos);
}

TEST(RankVault, AVaultThatIsNoFolderIsRefusedAndNeverMade) {
  TempDir dir;
  write_file(dir / "file", "x");
  struct Case {
    fs::path vault;
    std::string err;
  };
  // One path that does not exist and one that is a plain file: each has its own message, and both
  // exit with 1.
  const std::vector<Case> cases = {
      {dir / "with-typo",
       "brisol-engine: vault not found: " + shown_path(dir / "with-typo") + "\n"},
      {dir / "file", "brisol-engine: vault is not a folder: " + shown_path(dir / "file") + "\n"},
  };
  for (const Case& c : cases) {
    auto r = rank(c.vault);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Looked at after the runs: a run that created its state folders before checking the vault would
  // have left this folder behind.
  EXPECT_FALSE(fs::exists(dir / "with-typo"));
  EXPECT_EQ(read_file(dir / "file"), "x");
}

// The script takes the vault as its one plain argument. The device name set here is what the
// "device" field of its records must show; the clock is not pinned, so their times vary.
ProcessResult migrate(const fs::path& vault) {
  RunOptions opts;
  opts.env["BRISOL_DEVICE"] = "DESK-7";
  return run_program({migration_program().string(), vault.string()}, opts);
}

TEST(Migration, AHandMadeVaultRanksOkAfterwardsAndHandEditsAreSeen) {
  TempDir vault;
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  // Values whose reading differs between YAML dialects: dates and "yes" stay texts, 1e3 and
  // .5 are floats, 0o17 an integer, a big integer stays whole, keys that are numbers.
  write_file(
      vault / "tasks/essay.md",
      "---\r\ntype: task\r\ntitle: \"Essay — draft\"\r\nstatus: active\r\ndue: 2026-03-09\r\n"
      "effort_hours: 2.5\r\nflag: yes\r\nsize: 1e3\r\nhalf: .5\r\nperm: 0o17\r\n"
      "big: 18446744073709551615\r\nwhen: 2026-03-09 10:00\r\ntags: [a, 'b', 3]\r\n"
      "meta: {1: one, true: t, nested: {x: ~}}\r\nnote: !custom 12\r\n"
      "id: task_aaaaaaaaaa\r\n---\r\nBody\r\n");
  write_file(vault / "courses/chem.md", "---\ntitle: Chemistry\n---\n");  // no id yet
  // The bracket is never closed, so the front matter does not parse. The migration must name this
  // note and go on with the others.
  write_file(vault / "info/broken.md", "---\ntitle: [unclosed\n---\n");

  // Ranking before the migration gives the unjournaled vault its WARN, and it also gives the
  // chemistry note the id it lacks.
  auto first = rank(vault.path());
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(summary_of(first).starts_with("WARN ")) << first.out;

  auto migrated = migrate(vault.path());
  ASSERT_EQ(migrated.exit_code, 0) << migrated.err;
  EXPECT_EQ(migrated.out,
            "skipped (unreadable): info/broken.md\nmigrated 2 notes (0 already in the journal)\n");
  // Removed so that the later runs can end in "ok", with no unreadable note left in the vault.
  fs::remove(vault / "info/broken.md");
  const auto lines = journal_lines_of(vault.path());
  std::vector<std::string> creates;
  for (const auto& line : lines) {
    // Only the migration's own records count here; the rank before it may have written some of its
    // own.
    if (line.find(R"("actor": "system:migration")") != std::string::npos) creates.push_back(line);
  }
  ASSERT_EQ(creates.size(), 2u);
  // The file was written without an id, so the course_ id in its record is the one the first rank
  // assigned. courses/ comes before tasks/, which makes this the first record.
  EXPECT_NE(creates[0].find(R"("id": "course_)"), std::string::npos) << creates[0];
  EXPECT_NE(creates[0].find(R"("seq": 1, )"), std::string::npos) << creates[0];
  // The whole record is matched, with the keys in sorted order. 0o17 is 1*8 + 7 = 15, 1e3 becomes
  // 1000.0, and 18446744073709551615 is 2^64 - 1, too big for a signed 64-bit integer. The tagged
  // !custom 12 stays the text "12", ~ becomes null and the key 1 becomes "1". Only the time is
  // left open, as a pattern.
  EXPECT_TRUE(RE2::FullMatch(
      creates[1],
      R"(\{"actor": "system:migration", "device": "DESK-7", "evidence": null, "field": null, )"
      R"("id": "task_aaaaaaaaaa", "new": \{"big": 18446744073709551615, "due": "2026-03-09", )"
      R"("effort_hours": 2.5, "flag": "yes", "half": 0.5, "id": "task_aaaaaaaaaa", )"
      R"("meta": \{"1": "one", "nested": \{"x": null\}, "true": "t"\}, "note": "12", "perm": 15, )"
      R"("size": 1000.0, "status": "active", "tags": \["a", "b", 3\], "title": "Essay — draft", )"
      R"("type": "task", "when": "2026-03-09 10:00"\}, "old": null, "op": "create", )"
      R"("path": "tasks/essay.md", "run_id": null, "seq": 2, )"
      R"("ts": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", "via": "cli"\})"))
      << creates[1];

  auto again = migrate(vault.path());
  EXPECT_EQ(again.out, "migrated 0 notes (2 already in the journal)\n");
  EXPECT_EQ(journal_lines_of(vault.path()).size(), lines.size());

  auto second = rank(vault.path());
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // Had the migration and the engine read some value differently, this rank would have journaled
  // the difference as an external edit, and the count would have grown past the migration's.
  const std::size_t settled = journal_lines_of(vault.path()).size();
  EXPECT_TRUE(summary_of(second).starts_with("ok ")) << second.out;
  EXPECT_EQ(settled, lines.size()) << "no external edit of a value read differently";

  // A hand edit is now seen.
  std::string text = read_file(vault / "tasks/essay.md");
  // 14 is the length of "status: active". Should the text be missing, replace throws on the npos
  // position and the test fails here.
  text.replace(text.find("status: active"), 14, "status: done");
  write_file(vault / "tasks/essay.md", text);
  auto third = rank(vault.path());
  EXPECT_TRUE(summary_of(third).starts_with("ok ")) << third.out;
  const auto after = journal_lines_of(vault.path());
  // Exactly one new record for one changed field. The "old" value checked next can only come from
  // the journal, since the file no longer holds "active".
  ASSERT_EQ(after.size(), settled + 1);
  EXPECT_NE(after.back().find(R"("field": "status", "id": "task_aaaaaaaaaa", "new": "done", )"
                              R"("old": "active", "op": "set")"),
            std::string::npos)
      << after.back();
  EXPECT_NE(after.back().find(R"("via": "external")"), std::string::npos);
}

// What the migration refuses, and the exit code and message of each: nothing is recorded.
TEST(Migration, StopsWithTheExitCodeOfEachRefusal) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  write_file(vault / "tasks/a.md", "---\ntitle: A\n---\n");
  const fs::path unreadable_day = dir / "unreadable-day";
  write_file(unreadable_day / "tasks/a.md", "---\ntitle: A\n---\n");
  // A folder with a day file's name: it is there, but cannot be read as a file.
  fs::create_directories(unreadable_day / "state/journal/2026-03-01.jsonl");
  const fs::path journal_file = dir / "journal-file";
  write_file(journal_file / "tasks/a.md", "---\ntitle: A\n---\n");
  // A plain file where the journal folder belongs, so no day file can be made beneath it.
  write_file(journal_file / "state/journal", "not a folder\n");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // its first line
  };
  // Exit code 2 is for a wrong command line: no vault, two vaults, or an option. Exit code 1 is
  // for a vault that cannot be used; a note's path given as the vault counts as not found.
  const std::vector<Case> cases = {
      {{}, 2, "usage: scripts/migrate_s1 VAULT"},
      {{vault.string(), vault.string()}, 2, "usage: scripts/migrate_s1 VAULT"},
      {{"--vault"}, 2, "usage: scripts/migrate_s1 VAULT"},
      {{(dir / "missing").string()},
       1,
       "migrate_s1: vault not found: " + (dir / "missing").string()},
      {{(vault / "tasks/a.md").string()},
       1,
       "migrate_s1: vault not found: " + (vault / "tasks/a.md").string()},
      {{unreadable_day.string()}, 1, "migrate_s1: 2026-03-01.jsonl unreadable"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {migration_program().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_program(argv);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, "");
    // Without a line break find gives npos, and substr then keeps the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
  }
  // This vault has a note ready to be recorded and was named in refused command lines, yet no
  // journal may have been started in it.
  EXPECT_FALSE(fs::exists(vault / "state/journal"));
  // Kept out of the table, which compares the whole first line: here only the prefix of the
  // message is fixed.
  const auto r = migrate(journal_file);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("migrate_s1: ")) << r.err;
  EXPECT_EQ(read_file(journal_file / "state/journal"), "not a folder\n");
}

// A note without an id is known to the journal by its path: a second migration leaves it alone
// even after the note got its id, and a note the engine created is never recorded twice.
TEST(Migration, KnowsANoteByItsIdOrByItsPath) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  write_file(vault / "tasks/no-id.md", "---\ntitle: No id\n---\n");
  write_file(vault / "tasks/bad-id.md", "---\nid: task_XYZ\ntitle: Bad id\n---\n");
  // task_XYZ is not a valid id, so that note is recorded like the one without any: both records
  // carry a null id and are known by path alone.
  ASSERT_EQ(migrate(vault).out, "migrated 2 notes (0 already in the journal)\n");
  for (const auto& line : journal_lines_of(vault)) {
    EXPECT_NE(line.find(R"("id": null)"), std::string::npos) << line;
  }
  // The first note now carries an id the journal never saw, but its path is journaled; the second
  // moved by hand to a path the journal never saw, with no valid id to know it by.
  write_file(vault / "tasks/no-id.md", "---\nid: task_0123456789\ntitle: No id\n---\n");
  fs::create_directories(vault / "courses");
  fs::rename(vault / "tasks/bad-id.md", vault / "courses/bad-id.md");
  // tasks/no-id.md is the one already known, by its path. The moved note matches neither by id nor
  // by path, so it is recorded anew.
  EXPECT_EQ(migrate(vault).out, "migrated 1 notes (1 already in the journal)\n");
  const auto lines = journal_lines_of(vault);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines.back().find(R"("path": "courses/bad-id.md")"), std::string::npos) << lines.back();
  // The numbering starts again with each migration run, so the third line of the journal has seq
  // 1.
  EXPECT_NE(lines.back().find(R"("seq": 1, )"), std::string::npos) << lines.back();
}

TEST(ExampleVault, ApprovingItsTaskCardCreatesTheTask) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  copy_tree(source_dir() / "examples/vault", vault);
  std::string card = read_file(vault / "approvals/task-club-fair-shift.md");
  // 15 is the length of "status: pending". This is the edit a student makes by hand to approve the
  // card; the rank that follows carries it out, creating the task and moving the card to archive/.
  card.replace(card.find("status: pending"), 15, "status: approved");
  write_file(vault / "approvals/task-club-fair-shift.md", card);
  auto r = rank(vault);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("missing task payload"), std::string::npos) << r.out;
  const auto task = vault::load_note(vault / "tasks/club-fair-shift.md");
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(get_field_text(task->frontmatter, "title"), "Club fair table shift");
  EXPECT_EQ(get_field_text(task->frontmatter, "status"), "active");
  EXPECT_TRUE(fs::exists(vault / "archive/task-club-fair-shift.md"));
}

// `write set` in a loop against a concurrent `rank` that assigns ids to a few hundred notes: every
// value a write reported is in its note at the end, every id the run assigned too, every note
// reads, and the journal holds a record of each.
TEST(WriteAgainstRank, NoReportedWriteIsLostAndNoNoteIsTorn) {
  constexpr int kNotes = 200;
  // Shared by all rounds and looked at only between them: a round that has begun is always
  // finished, and at least one is played even on a slow machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // The fixed seed repeats the order in which notes are picked, but not how the writes and the run
  // interleave; the repeated rounds are there to vary that.
  std::mt19937 rng(7);
  int rounds = 0;
  while (rounds < 1 || std::chrono::steady_clock::now() < deadline) {
    ++rounds;
    TempDir vault;
    write_file(vault / "config/actor.yaml", "human_actor: student\n");
    // No note has an id, so the run must write to every one of them while the writes below touch
    // the same files.
    for (int i = 0; i < kNotes; ++i) {
      write_file(vault / fmt_path(i), "---\ntype: task\ntitle: Task " + std::to_string(i) +
                                          "\nstatus: active\n---\nSome body text.\n");
    }
    std::atomic<bool> done{false};
    ProcessResult ranked;
    // `ranked` is a plain object and is read only after the join. Until then nothing may leave the
    // test body: an ASSERT that returned early would destroy a joinable thread and end the whole
    // process, so the loop below uses EXPECT.
    std::thread runner([&] {
      ranked = rank(vault.path());
      done = true;
    });
    std::map<int, int> last;  // note -> the last value a write reported set
    int reported = 0;
    // Goes on as long as the run does, and makes at least five writes if the run ends sooner. n
    // only grows, so each value is written once and tells which write it came from.
    for (int n = 1; !done || n <= 5; ++n) {
      const int i = static_cast<int>(rng() % kNotes);
      auto w = engine(vault.path(), {"write", "set", fmt_path(i), "stress=" + std::to_string(n)});
      EXPECT_EQ(w.exit_code, 0) << w.err;
      // `reported` counts every such write, `last` keeps only the newest per note: writes of 4 and
      // then 9 to one note give last = 9 but add 2 to the count.
      if (w.out == "set stress\n") {
        last[i] = n;
        ++reported;
      }
    }
    runner.join();
    ASSERT_EQ(ranked.exit_code, 0) << ranked.err;
    for (int i = 0; i < kNotes; ++i) {
      const auto note = vault::load_note(vault / fmt_path(i));
      ASSERT_TRUE(note.has_value()) << fmt_path(i);
      EXPECT_TRUE(is_note_id_text(get_field_text(note->frontmatter, "id"))) << fmt_path(i);
      auto it = last.find(i);
      // A note that no write happened to pick has no value to compare; its id is checked all the
      // same.
      if (it != last.end()) {
        EXPECT_EQ(get_field_text(note->frontmatter, "stress"), std::to_string(it->second))
            << fmt_path(i);
      }
    }
    int stress_records = 0, id_records = 0;
    for (const std::string& line : journal_lines_of(vault.path())) {
      auto record = parse_json(line);
      // A line torn by two processes appending at once would not parse.
      ASSERT_TRUE(record.has_value()) << line;
      const auto field = json_str_field(*record, "field");
      if (field == std::optional<std::string>("stress")) ++stress_records;
      if (field == std::optional<std::string>("id")) ++id_records;
    }
    // Equal, not at least: a lost record and a doubled one both fail. The same holds for the ids,
    // one record for each of the 200 notes.
    EXPECT_EQ(stress_records, reported);
    EXPECT_EQ(id_records, kNotes);
  }
}

}  // namespace
}  // namespace brisol::testing
