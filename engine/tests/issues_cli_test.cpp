// Whole-process `issues open|list|address`: printed lines, exit codes, the notes written and
// archived.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/support.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

// Runs the real engine program against a temporary vault holding one task, then compares its
// output and files with exact text. GoogleTest builds a new fixture for each test, so no issue
// carries over from one to the next. Tests open an issue first, keep the id parsed from the
// printed line, and pass that id to later `address` runs or build the expected rows and paths from
// it. State passes between runs only through the vault's files, since each run is a separate
// process.
constexpr std::string_view kIssueTask =
    "---\nid: task_0123456789\ntitle: Essay draft\nstatus: open\ndue: 2026-09-05\n"
    "effort_hours: 3\nnotes: kept out\n---\nWrite it.\n";

class IssuesCli : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(vault_ / "config/actor.yaml", "human_actor: student\n");
    write_file(vault_ / "tasks/essay.md", kIssueTask);
  }

  // Puts `issues --vault <vault>` in front, so callers start with the subcommand. The device name
  // is fixed because it ends up in the note as `opened_on: desk`.
  ProcessResult issues(std::vector<std::string> args) {
    args.insert(args.begin(), {"issues", "--vault", vault_.path().string()});
    return run_engine(
        args, {.env = {{"BRISOL_DEVICE", "desk"}}, .faketime = "2026-09-01 07:00:00", .tz = "UTC"});
  }

  // The whole output must be the one `opened` line. The checks are non-fatal, so after a failed
  // open the caller goes on with an empty id.
  std::string open(std::vector<std::string> args) {
    args.insert(args.begin(), "open");
    auto r = issues(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string id;
    EXPECT_TRUE(RE2::FullMatch(r.out, R"(opened (iss_[0-9a-f]{10})\.md\n)", &id)) << r.out;
    return id;
  }

  TempDir vault_;
};

TEST_F(IssuesCli, OpenListAndAddress) {
  const std::string id =
      open({"task_0123456789", "--category", "wrong-date", "--text", "due is Friday"});
  const std::string text = read_file(vault_ / ("issues/" + id + ".md"));
  // The target was given by id, yet the note also holds its path. One search string over adjacent
  // lines pins their order and their CRLF ends as well as their values.
  EXPECT_NE(text.find("target_id: task_0123456789\r\ntarget_kind: task\r\n"
                      "target_path: tasks/essay.md\r\ntarget_record: null\r\n"
                      "categories:\r\n- wrong-date\r\n"),
            std::string::npos)
      << text;
  // The snapshot copies the task's title, status, due and effort_hours but not its `notes` field,
  // which would otherwise stand before `judgment`.
  EXPECT_NE(text.find("opened_on: desk\r\nsnapshot:\r\n  title: Essay draft\r\n  fields:\r\n"
                      "    title: Essay draft\r\n    status: open\r\n    due: '2026-09-05'\r\n"
                      "    effort_hours: 3\r\n  judgment: null\r\nresolution: null\r\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("---\r\n\r\ndue is Friday\r\n")) << text;

  auto list = issues({"list"});
  EXPECT_EQ(list.exit_code, 0);
  // Columns are padded and then parted by two spaces: status to 9, kind to 8, category to 20. So
  // `open` is followed by 7 spaces and `addressed` by 2.
  EXPECT_EQ(list.out,
            id + "  open       task      wrong-date            Essay draft  due is Friday\n");

  auto address = issues({"address", id, "--resolution", "fixed", "--commit", "abc1234"});
  EXPECT_EQ(address.exit_code, 0) << address.err;
  EXPECT_EQ(address.out, "addressed -> archive\\" + id + ".md\n");
  EXPECT_FALSE(fs::exists(vault_ / ("issues/" + id + ".md")));
  EXPECT_EQ(issues({"list"}).out, "");
  auto all = issues({"list", "--all"});
  EXPECT_EQ(all.out,
            id + "  addressed  task      wrong-date            Essay draft  due is Friday\n");

  // An issue already in the archive is refused, with its present status in the message.
  auto again = issues({"address", id, "--resolution", "fixed"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "brisol-engine: issue " + id + " is not open (status: addressed)\n");
}

// The panel row of an issue `issues open` wrote carries the target's title (kept in the note's
// snapshot) and its path; a note with a title and target of its own keeps them.
TEST_F(IssuesCli, TheIssuesPanelShowsTitleAndTargetOfAnOpenedIssue) {
  const std::string id = open({"task_0123456789", "--category", "wrong-date"});
  // The title and target here differ from the snapshot's title and from target_path, so the row
  // shows which of them wins.
  write_file(vault_ / "issues/hand.md",
             "---\ntype: issue\nid: iss_00000000aa\nstatus: open\ntitle: Typed by hand\n"
             "target: tasks/other.md\ntarget_path: tasks/essay.md\nsnapshot: {title: Snapshot}\n"
             "---\n");
  auto r = run_engine(
      {"surface", "--vault", vault_.path().string(), "--view", "issues", "--today", "2026-09-01"},
      {.faketime = "2026-09-01 07:00:00", .tz = "UTC"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const JsonValue doc = JsonValue::parse(r.out);
  const JsonValue& rows = doc.at("issues_panel").at("rows");
  // Fatal, because the loop below reads two rows by index.
  ASSERT_EQ(rows.size(), 2u) << r.out;
  struct Row {
    std::string id, title, target;
  } expected[] = {{"iss_00000000aa", "Typed by hand", "tasks/other.md"},
                  {id, "Essay draft", "tasks/essay.md"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const JsonValue& row = rows.at(i);
    const Row& e = expected[i];
    EXPECT_EQ(row.at("id"), e.id) << row.dump();
    EXPECT_EQ(row.at("title"), e.title) << row.dump();
    EXPECT_EQ(row.at("target"), e.target) << row.dump();
  }
}

TEST_F(IssuesCli, ListShowsDashForNoCategoriesAndCutsLongBodies) {
  const std::string body(200, 'x');
  write_file(vault_ / "approvals/card.md", "---\ntype: approval\nid: appr_00000000aa\n---\n");
  // The text is 201 characters, or 202 bytes in UTF-8. The list keeps 80 characters, é and 79 x,
  // which is 81 bytes: the cut counts characters. The card has no title, so that column reads
  // None.
  const std::string id = open({"appr_00000000aa", "--text", "\u00e9" + body});
  auto list = issues({"list"});
  EXPECT_EQ(list.out, id + "  open       approval  -                     None  \u00e9" +
                          body.substr(0, 79) + "\n");
}

TEST_F(IssuesCli, ErrorsAndExitCodes) {
  write_file(vault_ / "issues/iss_00000000dd.md",
             "---\ntype: issue\nid: iss_00000000dd\nstatus: open\n---\n");
  // Exit code 2 marks arguments the parser turns down; 1 marks a request the engine read and
  // refused.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // empty: parser text, not checked
  };
  const std::vector<Case> cases = {
      {{"open", "task_0123456789", "--category", "Foo"}, 2, ""},
      {{"open", "task_0123456789"},
       1,
       "brisol-engine: an issue needs at least one category chip or some text\n"},
      {{"open", "tasks/none.md", "--text", "x"}, 1, "brisol-engine: no such note: tasks/none.md\n"},
      {{"open", "iss_00000000dd", "--text", "x"},
       1,
       "brisol-engine: an issue cannot target another issue\n"},
      {{"address", "task_0123456789", "--resolution", "fixed"},
       1,
       "brisol-engine: task_0123456789 is not an issue (type: None)\n"},
      {{"address", "iss_0000000000", "--resolution", "fixed"},
       1,
       "brisol-engine: unknown id: iss_0000000000\n"},
      {{"address", "iss_00000000dd"}, 2, ""},
  };
  for (const Case& c : cases) {
    auto r = issues(c.args);
    // The failure text reads the first two arguments, so a new case needs at least two.
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Checked once after all the cases: a refused command changes no byte of the task and creates
  // neither folder.
  EXPECT_EQ(read_file(vault_ / "tasks/essay.md"), kIssueTask);
  EXPECT_FALSE(fs::exists(vault_ / "state"));
  EXPECT_FALSE(fs::exists(vault_ / "archive"));
}

TEST_F(IssuesCli, CommitmentsAndGradesCanBeFlagged) {
  write_file(vault_ / "commitments/lab.md", "---\ntype: commitment\ntitle: Lab\n---\n");
  write_file(vault_ / "grades/quiz.md", "---\ntype: grade\ntitle: Quiz 1\n---\n");
  open({"commitments/lab.md", "--category", "wrong-date"});
  open({"grades/quiz.md", "--category", "wrong-course"});
  auto lines = lines_of(issues({"list"}).out);
  ASSERT_EQ(lines.size(), 2u);
  // Ids differ from run to run, so rows are sorted without them. An id takes 14 characters and the
  // gap 2, so offset 16 starts at the status; both are `open`, and the kind decides: commitment
  // before grade.
  std::sort(lines.begin(), lines.end(),
            [](const std::string& a, const std::string& b) { return a.substr(16) < b.substr(16); });
  // `commitment` has 10 characters, more than the column's 8, and pushes the rest right instead of
  // being cut. With no text the row ends in the two spaces after the title.
  EXPECT_EQ(lines[0].substr(14), "  open       commitment  wrong-date            Lab  ");
  EXPECT_EQ(lines[1].substr(14), "  open       grade     wrong-course          Quiz 1  ");
}

TEST_F(IssuesCli, AFailedArchiveIsReportedAndFinishedByTheNextAddress) {
  const std::string id = open({"tasks/essay.md", "--category", "duplicate"});
  // A plain file named `archive` keeps the folder from being made, so the move fails after the
  // status has changed.
  write_file(vault_ / "archive", "a file where the folder should be");
  auto failed = issues({"address", id, "--resolution", "dup"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.err.starts_with("brisol-engine: io: archive: ")) << failed.err;
  EXPECT_EQ(issues({"list"}).out, "");  // addressed, not yet archived
  fs::remove(vault_ / "archive");
  // The issue is already addressed, yet this call succeeds because the note still has to be
  // archived; once archived, the same call would be refused.
  auto retried = issues({"address", id, "--resolution", "dup"});
  EXPECT_EQ(retried.exit_code, 0) << retried.err;
  EXPECT_EQ(retried.out, "addressed -> archive\\" + id + ".md\n");
}

}  // namespace
}  // namespace brisol::testing
