// The issue-note library over a scratch vault with a pinned clock, entropy and device.
#include "items/issue_notes.hpp"

#include <gtest/gtest.h>

#include "support/writer_test_vault.hpp"
#include "vault/note.hpp"

namespace brisol::items {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Holds one of each case the snapshot has to handle: a null value, a number, a date, a nested
// mapping in flow style and a key, `notes`, that is not on the snapshot list.
constexpr std::string_view kTask =
    "---\r\ntype: task\r\nid: task_0123456789\r\ntitle: Essay draft\r\nstatus: open\r\n"
    "due: 2026-09-10\r\neffort_hours: 2.5\r\ncourse: null\r\nnotes: not copied\r\n"
    "judgment: {actor: 'agent:brisol.judge', fields: [effort_hours]}\r\n---\r\nBody\r\n";

// Each test starts with one task on disk and shares journal_ between its calls. Use open() to look
// at an error and opened() where success is expected; on failure opened() records it and returns
// an empty path, so the test carries on.
class IssueLib : public writer_test::WriterVault {
 protected:
  void SetUp() override {
    WriterVault::SetUp();
    put("tasks/essay.md", kTask);
  }
  std::expected<std::string, IssueError> open(std::string_view target,
                                              std::vector<std::string> categories,
                                              std::string text = "") {
    return open_issue(vault(), target, {std::move(categories), std::move(text)}, student(),
                      &journal_);
  }
  std::string opened(std::string_view target, std::vector<std::string> categories = {"other"},
                     std::string text = "") {
    auto r = open(target, std::move(categories), std::move(text));
    EXPECT_TRUE(r.has_value()) << (r ? "" : fmt_issue_error(r.error()));
    return r.value_or("");
  }
};

TEST_F(IssueLib, OpenSnapshotsOnlyTheKeysTheTargetHas) {
  // The repeated category and the padded text show that duplicates and order are kept while the
  // text is trimmed at both ends.
  auto path = open("task_0123456789", {"wrong-date", "other", "wrong-date"}, "  due is Friday \n");
  ASSERT_TRUE(path.has_value()) << fmt_issue_error(path.error());
  EXPECT_EQ(*path, "issues/iss_0001020304.md");
  // `course: null` is copied because the key is present, while `progress` is left out because it
  // is absent. The line endings are CRLF although open_issue builds its text with "\n", so the
  // writer converts them.
  EXPECT_EQ(get(*path),
            "---\r\ntype: issue\r\nid: iss_0001020304\r\nstatus: open\r\n"
            "target_id: task_0123456789\r\ntarget_kind: task\r\ntarget_path: tasks/essay.md\r\n"
            "target_record: null\r\ncategories:\r\n- wrong-date\r\n- other\r\n- wrong-date\r\n"
            "opened_at: '2026-03-04T03:05:09.042Z'\r\nopened_on: DESK-7\r\nsnapshot:\r\n"
            "  title: Essay draft\r\n  fields:\r\n    title: Essay draft\r\n    status: open\r\n"
            "    due: '2026-09-10'\r\n    effort_hours: 2.5\r\n    course: null\r\n"
            "  judgment:\r\n    actor: agent:brisol.judge\r\n    fields:\r\n    - effort_hours\r\n"
            "resolution: null\r\naddressed_at: null\r\naddressed_in: null\r\n---\r\n\r\n"
            "due is Friday\r\n");
  // The task put on disk by the fixture leaves no record, so the single one comes from open_issue.
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["op"], "create");
}

TEST_F(IssueLib, TargetKindComesFromTheNotesTypeAndFolder) {
  put("approvals/card.md", "---\ntype: approval\nid: appr_00000000aa\n---\n");
  // No type here, so the folder has to supply the kind.
  put("courses/cs101.md", "---\nid: course_00000000bb\ntitle: CS 101\n---\n");
  // No id, so this note can only be targeted by its path.
  put("info/parcel.md", "---\ntype: info\nstatus: open\n---\n");
  put("commitments/lab.md", "---\ntitle: Lab\n---\n");
  // A numeric id is copied as a value, and its text form is compared below.
  put("grades/quiz.md", "---\ntype: grade\nid: 7\n---\n");
  // An id text says nothing: a task note whose id looks like a card's is still a task.
  put("tasks/odd.md", "---\nid: appr_00000000cc\n---\n");
  struct Case {
    std::string target, kind, target_id;
  };
  for (const Case& c :
       {Case{"appr_00000000aa", "approval", "appr_00000000aa"},
        Case{"courses/cs101.md", "course", "course_00000000bb"},
        Case{"info/parcel.md", "info", "None"}, Case{"commitments/lab.md", "commitment", "None"},
        Case{"grades/quiz.md", "grade", "7"}, Case{"appr_00000000cc", "task", "appr_00000000cc"}}) {
    auto path = opened(c.target);
    auto note = vault::load_note(at(path));
    ASSERT_TRUE(note.has_value()) << c.target;
    // Read back from the written issue and not from the return value, so the test covers what
    // lands on disk.
    EXPECT_EQ(py_str_issue_field(note->frontmatter, "target_kind"), c.kind) << c.target;
    EXPECT_EQ(py_str_issue_field(note->frontmatter, "target_id"), c.target_id) << c.target;
  }
}

TEST_F(IssueLib, OpenChecksRunInOrderAndWriteNothing) {
  // The one issue on disk beforehand; it serves as the refused target and as the expected count at
  // the end.
  put("issues/old.md", "---\ntype: issue\nid: iss_00000000dd\nstatus: open\n---\n");
  put("tasks/broken.md", "---\ntitle: [unclosed\n---\n");
  struct Case {
    std::string target;
    std::vector<std::string> categories;
    std::string text, message;
  };
  // The first two targets would not resolve either, yet the messages speak of categories and text,
  // which shows those checks come first. The remaining cases go on through resolving, loading and
  // the kind check.
  for (const Case& c : {
           Case{"nowhere",
                {"wrong-date", "Foo", "other", "bar"},
                "",
                "unknown categories: ['Foo', 'bar']"},
           Case{"nowhere", {}, " \n\t", "an issue needs at least one category chip or some text"},
           Case{"task_9999999999", {"other"}, "", "unknown id: task_9999999999"},
           Case{"tasks/none.md", {}, "x", "no such note: tasks/none.md"},
           Case{"../outside.md",
                {},
                "x",
                "target escapes the vault: " + (vault() / "../outside.md").string()},
           Case{"tasks/broken.md", {}, "x", "cannot read tasks/broken.md"},
           Case{"iss_00000000dd", {"duplicate"}, "", "an issue cannot target another issue"},
       }) {
    auto r = open(c.target, c.categories, c.text);
    ASSERT_FALSE(r.has_value()) << c.target;
    EXPECT_EQ(fmt_issue_error(r.error()), c.message);
  }
  // A journal is passed in, yet no journal folder appears, so the refused calls recorded nothing.
  EXPECT_FALSE(fs::exists(at("state/journal")));
  // Only old.md is there, so no issue file was created.
  EXPECT_EQ(std::distance(fs::directory_iterator(at("issues")), fs::directory_iterator()), 1);
}

TEST_F(IssueLib, TextAloneOrCategoriesAloneAreEnough) {
  const std::string text_only = opened("tasks/essay.md", {}, "looks wrong");
  auto note = vault::load_note(at(text_only));
  ASSERT_TRUE(note.has_value());
  const YamlValue* cats = get_field(note->frontmatter, "categories");
  ASSERT_NE(cats, nullptr);
  // No categories are written as an empty list and not as null, so readers can treat the field as
  // a sequence.
  EXPECT_TRUE(cats->is_sequence() && cats->as_sequence().empty());
  const std::string chips_only = opened("tasks/essay.md", {"wrong-effort"}, "   ");
  // Blank text is trimmed away, so the file ends with the empty line after the closing fence.
  EXPECT_TRUE(get(chips_only).ends_with("addressed_in: null\r\n---\r\n\r\n"));
}

TEST_F(IssueLib, AddressSetsTheResolutionAndArchives) {
  const std::string path = opened("task_0123456789");
  // "issues/" is 7 characters and "iss_" with ten digits is 14, so "issues/iss_0001020304.md"
  // gives "iss_0001020304".
  const std::string id = path.substr(7, 14);
  // Moves the time from 03:05:09 to 03:07:09, so addressed_at can be told from opened_at.
  fake_.clock += minutes{2};
  auto r = address_issue(vault(), id, "fixed", std::string("abc1234"), student(), &journal_);
  ASSERT_TRUE(r.has_value()) << fmt_issue_error(r.error());
  EXPECT_EQ(*r, "archive/" + id + ".md");
  const std::string text = get(*r);
  // Double quotes appear because these values are written through string_literal, unlike the plain
  // `status: open` of a new issue.
  EXPECT_NE(text.find("status: \"addressed\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("resolution: \"fixed\"\r\naddressed_at: \"2026-03-04T03:07:09.042Z\"\r\n"
                      "addressed_in: \"abc1234\"\r\n"),
            std::string::npos)
      << text;
  // Already archived: found by id, refused as not open.
  auto again = address_issue(vault(), id, "fixed", std::nullopt, student(), &journal_);
  // The status is "addressed" but the note is no longer in issues/, so it does not count as a
  // half-finished address.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(fmt_issue_error(again.error()), "issue " + id + " is not open (status: addressed)");
}

TEST_F(IssueLib, AddressWithoutCommitWritesNull) {
  const std::string path = opened("task_0123456789");
  auto r =
      address_issue(vault(), path, "wontfix: \"as designed\"", std::nullopt, student(), &journal_);
  ASSERT_TRUE(r.has_value()) << fmt_issue_error(r.error());
  auto note = vault::load_note(at(*r));
  ASSERT_TRUE(note.has_value());
  // The text form of null is "None"; had the word been quoted in the file, this would read "null".
  EXPECT_EQ(py_str_issue_field(note->frontmatter, "addressed_in"), "None");
  // The quotes inside the resolution have to survive being escaped and read back.
  EXPECT_EQ(issue_text_field(note->frontmatter, "resolution"), "wontfix: \"as designed\"");
}

// Addressing an open task or info item would archive it out of the student's day: only notes
// whose type is issue are addressed, and nothing is written otherwise.
TEST_F(IssueLib, AddressRefusesNotesThatAreNotIssues) {
  // Its status is open, so only the type check stands between this note and the archive.
  put("info/parcel.md", "---\ntype: info\nid: info_00000000aa\nstatus: open\n---\n");
  // Lying in issues/ is not enough: without a type the note is refused.
  put("issues/untyped.md", "---\nstatus: open\n---\n");
  // The unclosed list keeps the frontmatter from parsing, so the load fails before the type is
  // looked at.
  put("issues/broken.md", "---\ntype: [issue\n---\n");
  struct Case {
    std::string target, message;
  };
  for (const Case& c : {
           Case{"task_0123456789", "task_0123456789 is not an issue (type: task)"},
           Case{"info/parcel.md", "info/parcel.md is not an issue (type: info)"},
           Case{"issues/untyped.md", "issues/untyped.md is not an issue (type: None)"},
           Case{"issues/broken.md", "cannot read issues/broken.md"},
           Case{"iss_0000000000", "unknown id: iss_0000000000"},
       }) {
    auto r = address_issue(vault(), c.target, "fixed", std::nullopt, student(), &journal_);
    ASSERT_FALSE(r.has_value()) << c.target;
    EXPECT_EQ(fmt_issue_error(r.error()), c.message);
  }
  // Compared as whole text, so even a changed line ending would show.
  EXPECT_EQ(get("tasks/essay.md"), kTask);
  EXPECT_FALSE(fs::exists(at("archive")));
  EXPECT_EQ(record_count(), 0u);
}

TEST_F(IssueLib, AFailedArchiveStepIsFinishedByTheNextAddress) {
  const std::string path = opened("task_0123456789");
  const std::string id = path.substr(7, 14);
  // A plain file takes the name of the archive folder, so setting the fields succeeds and only the
  // move after it fails.
  put("archive", "not a folder");
  auto failed = address_issue(vault(), id, "fixed", std::string("abc"), student(), &journal_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, IssueError::Kind::Write);
  // Kept as the reference for the retry: the archived file has to match it exactly.
  const std::string half = get(path);
  EXPECT_NE(half.find("status: \"addressed\"\r\n"), std::string::npos);
  // Still in issues/, but its status is no longer open, so the open list leaves it out.
  EXPECT_TRUE(list_issues(vault(), true).empty());

  fs::remove(at("archive"));
  // The later time, the other resolution and the missing commit would each change the file if the
  // retry wrote the fields again.
  fake_.clock += hours{1};
  auto retried = address_issue(vault(), id, "other words", std::nullopt, student(), &journal_);
  ASSERT_TRUE(retried.has_value()) << fmt_issue_error(retried.error());
  EXPECT_EQ(get(*retried), half);  // the fields of the first address stand
  // The retry journals the archive step as a delete, and that is the last record.
  EXPECT_EQ(records().back()["op"], "delete");
}

TEST_F(IssueLib, ListsOpenIssuesOrAllWithBodyAndPath) {
  const std::string first = opened("task_0123456789", {"duplicate"}, "first");
  const std::string second = opened("tasks/essay.md", {}, "second");
  // Sends the first issue to archive/, so the two listings below have to differ.
  auto done = address_issue(vault(), first, "dup", std::nullopt, student(), &journal_);
  ASSERT_TRUE(done.has_value());
  // Has a `body` key that the real body must replace, and no blank line after the fence, so its
  // body starts without a newline.
  put("issues/closed.md", "---\ntype: issue\nstatus: closed\nbody: kept?\n---\nno blank line\n");
  put("issues/notes.md", "---\ntype: note\nstatus: open\n---\n");
  // The boolean status keeps it off the open list, but its string type still puts it in the full
  // one.
  put("issues/numeric.md", "---\ntype: issue\nstatus: true\n---\n");
  put("archive/task.md", "---\ntype: task\n---\n");

  auto open_only = list_issues(vault(), true);
  ASSERT_EQ(open_only.size(), 1u);
  EXPECT_EQ(py_str_issue_field(open_only[0], "path"), second);
  // The leading newline is the blank line that open_issue leaves after the closing fence.
  EXPECT_EQ(py_str_issue_field(open_only[0], "body"), "\nsecond\n");

  auto all = list_issues(vault(), false);
  std::vector<std::string> paths;
  for (const auto& r : all) paths.push_back(py_str_issue_field(r, "path"));
  std::vector<std::string> in_issues = {second, "issues/closed.md", "issues/numeric.md"};
  // Within issues/ the expected order is by path. The archived note is appended after sorting
  // because archive/ is walked second.
  std::sort(in_issues.begin(), in_issues.end());
  in_issues.push_back(*done);
  EXPECT_EQ(paths, in_issues);
  for (const auto& r : all) {
    if (py_str_issue_field(r, "path") == "issues/closed.md") {
      EXPECT_EQ(py_str_issue_field(r, "body"), "no blank line\n");
    }
  }
}

}  // namespace
}  // namespace brisol::items
