/*
 * Checks the mail report against journals and notes built on disk, and the evidence line parser
 * against plain strings. The report tests queue journal records in memory and write note files at
 * once; report() then puts the queued days on disk and runs the real report over the folder. A
 * note written here leaves no journal record, so a test has to keep its notes and records in step
 * itself. Expected values therefore depend on both the order of the record calls and the
 * frontmatter given to the notes.
 */
#include "mail/mail_applied.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_skips.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::mail {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kMail = "agent:brisol.mail";
// UTF-8 bytes of a middle dot between two spaces. The parser searches for this exact sequence; the
// space after \xB7 also ends the hex escape.
constexpr std::string_view kDot = " \xC2\xB7 ";

// A vault (a folder inside a temp folder, so that "outside the vault" is a real place) with a
// journal written record by record, in the order given.
class MailAppliedReport : public ::testing::Test {
 protected:
  // Queues one record without touching the disk, so it has to come before the report() call that
  // should see it. Members in `extra` replace the defaults, which is how a create gets its "new"
  // object.
  void record(std::string ts, std::string_view actor, std::string_view op, std::string_view id,
              std::string_view path, JsonValue extra = JsonValue::object()) {
    JsonValue r = {{"ts", ts},          {"device", "desk"}, {"actor", actor}, {"via", "judge"},
                   {"run_id", nullptr}, {"op", op},         {"id", id},       {"path", path},
                   {"field", nullptr},  {"old", nullptr},   {"new", nullptr}, {"evidence", nullptr},
                   {"seq", seq_++}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    // The first ten characters of ts name the day file: "2026-03-02T09:00:00.000Z" goes to
    // 2026-03-02. A ts with another date starts another file.
    days_[ts.substr(0, 10)] += canonical_json(r) + "\r\n";
  }
  void set(std::string ts, std::string_view actor, std::string_view id, std::string_view path,
           std::string_view field, JsonValue old_value, JsonValue new_value) {
    record(std::move(ts), actor, "set", id, path,
           {{"field", field}, {"old", std::move(old_value)}, {"new", std::move(new_value)}});
  }
  void note(std::string_view rel, std::string_view frontmatter) {
    write_file(root() / rel, fmt_note(frontmatter));
  }
  // The closing "---" is joined on directly, so the frontmatter passed in must end with a newline.
  static std::string fmt_note(std::string_view frontmatter) {
    return "---\n" + std::string(frontmatter) + "---\nbody\n";
  }

  // Hands over the whole text of each day on every call, so a test can ask for several reports
  // with different bounds from the same records.
  JsonValue report(std::optional<std::string_view> since = std::nullopt) {
    for (const auto& [day, lines] : days_) {
      write_file(root() / "state/journal" / (day + ".jsonl"), lines);
    }
    return report_mail_applied(root(), since);
  }
  fs::path root() const { return dir_.path() / "vault"; }

  // The one mail task of the fixtures: created by mail, then its due moved with an evidence line.
  void lab_three() {
    record("2026-03-02T09:00:00.000Z", kMail, "create", "t1", "tasks/cs-101-lab-3.md",
           {{"new",
             {{"title", "Lab 3"},
              {"course", "CS 101"},
              {"due", "2026-03-10"},
              {"source_uid", "mail:m1:0"}}}});
    set("2026-03-03T09:00:00.000Z", kMail, "t1", "tasks/cs-101-lab-3.md", "due", "2026-03-10",
        "2026-03-12");
    set("2026-03-03T09:00:00.001Z", kMail, "t1", "tasks/cs-101-lab-3.md", "mail_asof", nullptr,
        "2026-03-03");
    // Comes after the mail_asof set, which the evidence scan passes over, so the due change still
    // finds this line and takes its date and sender from it.
    record("2026-03-03T09:00:00.002Z", kMail, "append_body", "t1", "tasks/cs-101-lab-3.md",
           {{"new", "2026-03-03" + std::string(kDot) + "Prof X <x@uni.edu>: Lab 3 now due Thu"}});
    // The due here is what mail last wrote, 2026-03-12, not the 2026-03-10 of the create. The
    // created entry is compared with the later value, so the task counts as untouched.
    note("tasks/cs-101-lab-3.md",
         "type: task\nid: t1\ntitle: Lab 3\ncourse: CS 101\ndue: 2026-03-12\nstatus: open\n");
  }

  TempDir dir_;
  std::map<std::string, std::string> days_;
  // Runs on across the day files of one test; each test gets a new fixture and starts again at 1.
  int seq_ = 1;
};

TEST_F(MailAppliedReport, NoMailRecordsGiveNoGroups) {
  set("2026-03-02T09:00:00.000Z", "student", "t9", "tasks/own.md", "title", "a", "b");
  EXPECT_EQ(canonical_json(report()), R"({"courses": [], "since": null})");
  // A non-empty bound is echoed even when nothing matches; without one, "since" is the ts of the
  // first reported record, here null.
  EXPECT_EQ(canonical_json(report("2026-03-01")), R"({"courses": [], "since": "2026-03-01"})");
  // An empty --since counts as none.
  EXPECT_EQ(canonical_json(report("")), R"({"courses": [], "since": null})");
}

TEST_F(MailAppliedReport, CreatedChangedAndNoticeInCourseOrder) {
  lab_three();
  record("2026-03-03T10:00:00.000Z", kMail, "create", "i1", "info/info_0000000001.md",
         {{"new",
           {{"title", "CS 101: office hours"},
            {"kind", "notice"},
            {"opened_at", "2026-03-03T10:00:00Z"}}}});
  note("info/info_0000000001.md", "type: info\nid: i1\nstatus: open\n");
  // Another course's task sorts before "CS 101" by bytes ("BIO" < "CS").
  record("2026-03-04T08:00:00.000Z", kMail, "create", "t2", "tasks/bio-quiz.md",
         {{"new", {{"title", "Quiz"}, {"course", "BIO 2"}}}});
  // Neither the create nor this note has a due, and null equals null, so the quiz is unchanged.
  // The note also lacks a course; the group comes from the create record.
  note("tasks/bio-quiz.md", "type: task\nid: t2\ntitle: Quiz\nstatus: open\n");

  // Compares the full text, so member order and explicit nulls count too. The notice was created
  // without a course and lands in the null group, which sorts last.
  EXPECT_EQ(
      canonical_json(report()),
      R"({"courses": [)"
      R"({"archived": {"count": 0, "items": []}, "changed": [], "course": "BIO 2", "created": [)"
      R"({"changed_since": false, "current": {"due": null, "status": "open", "title": "Quiz"}, )"
      R"("due": null, "id": "t2", "path": "tasks/bio-quiz.md", "title": "Quiz", )"
      R"("ts": "2026-03-04T08:00:00.000Z", "uid": null}], "notices": []}, )"
      R"({"archived": {"count": 0, "items": []}, "changed": [)"
      R"({"changed_since": false, "current": "2026-03-12", "date": "2026-03-03", "field": "due", )"
      R"("id": "t1", "new": "2026-03-12", "old": "2026-03-10", "path": "tasks/cs-101-lab-3.md", )"
      R"("sender": "Prof X <x@uni.edu>", "title": "Lab 3", "ts": "2026-03-03T09:00:00.000Z"}], )"
      R"("course": "CS 101", "created": [)"
      R"({"changed_since": false, "current": {"due": "2026-03-12", "status": "open", )"
      R"("title": "Lab 3"}, "due": "2026-03-10", "id": "t1", "path": "tasks/cs-101-lab-3.md", )"
      R"("title": "Lab 3", "ts": "2026-03-02T09:00:00.000Z", "uid": "mail:m1:0"}], )"
      R"("notices": []}, )"
      R"({"archived": {"count": 0, "items": []}, "changed": [], "course": null, "created": [], )"
      R"("notices": [{"changed_since": false, "id": "i1", "kind": "notice", )"
      R"("opened_at": "2026-03-03T10:00:00Z", "path": "info/info_0000000001.md", )"
      R"("title": "CS 101: office hours", "ts": "2026-03-03T10:00:00.000Z"}]}], )"
      R"("since": "2026-03-02T09:00:00.000Z"})");
}

TEST_F(MailAppliedReport, AnyNonAgentChangeLaterCountsAsTouched) {
  lab_three();
  // A system actor's change counts as a hand change, even when the values still agree.
  set("2026-03-05T09:00:00.000Z", "system:sync", "t1", "tasks/cs-101-lab-3.md", "status", "open",
      "open");
  // Copies the element out: the report is a temporary that is gone after this statement, so a
  // reference into it would dangle.
  const JsonValue item = report()["courses"][0]["created"][0];
  EXPECT_EQ(item["changed_since"], true);
  EXPECT_EQ(item["current"]["title"], "Lab 3");
}

TEST_F(MailAppliedReport, AMoveIsFollowedAndADeleteIsGone) {
  lab_three();
  record("2026-03-04T09:00:00.000Z", kMail, "move", "t1", "tasks/cs-101-lab-3.md",
         {{"old", "tasks/cs-101-lab-3.md"}, {"new", "archive/cs-101-lab-3.md"}});
  // With the old file gone, the "done" status below can only come from the path the move recorded.
  fs::remove(root() / "tasks/cs-101-lab-3.md");
  note("archive/cs-101-lab-3.md",
       "type: task\nid: t1\ntitle: Lab 3\ndue: 2026-03-12\nstatus: done\n");
  // Same course as the lab task and later in the journal, so it is the second created entry of the
  // one group.
  record("2026-03-04T10:00:00.000Z", kMail, "create", "t3", "tasks/gone.md",
         {{"new", {{"title", "Gone"}, {"course", "CS 101"}}}});
  record("2026-03-05T10:00:00.000Z", "student", "delete", "t3", "tasks/gone.md");

  const JsonValue group = report()["courses"][0];
  const JsonValue moved = group["created"][0];
  EXPECT_EQ(moved["path"], "archive/cs-101-lab-3.md");
  EXPECT_EQ(moved["current"]["status"], "done");
  // The move was made by the mail agent, so it is no hand change, and status is not compared: only
  // title and due are.
  EXPECT_EQ(moved["changed_since"], false);
  EXPECT_EQ(group["changed"][0]["path"], "archive/cs-101-lab-3.md");

  const JsonValue deleted = group["created"][1];
  // The delete leaves no current path, so the entry falls back to the path in its own record.
  EXPECT_EQ(deleted["path"], "tasks/gone.md");
  EXPECT_TRUE(deleted["current"].is_null());
  EXPECT_EQ(deleted["changed_since"], true);
}

TEST_F(MailAppliedReport, AClosedNoticeAndAnArchivedCreate) {
  record("2026-03-02T09:00:00.000Z", kMail, "create", "i1", "info/a.md",
         {{"new", {{"title", "Room change"}}}});
  note("info/a.md", "type: info\nid: i1\nstatus: closed\n");
  record("2026-03-02T09:00:01.000Z", kMail, "create", "a1", "archive/old.md",
         {{"new", {{"title", "Old"}}}});
  note("archive/old.md", "type: task\nid: a1\ntitle: Old\nstatus: done\n");

  const JsonValue group = report()["courses"][0];
  // Neither create names a course, so the notice and the archived note share one group.
  EXPECT_TRUE(group["course"].is_null());
  EXPECT_EQ(group["notices"][0]["changed_since"], true);
  EXPECT_TRUE(group["notices"][0]["kind"].is_null());
  EXPECT_EQ(group["archived"]["count"], 1);
  EXPECT_EQ(group["archived"]["items"][0]["path"], "archive/old.md");
}

TEST_F(MailAppliedReport, AnotherSetBeforeTheEvidenceLeavesDateAndSenderNull) {
  record("2026-03-02T09:00:00.000Z", kMail, "create", "t1", "tasks/x.md",
         {{"new", {{"title", "X"}}}});
  set("2026-03-03T09:00:00.000Z", kMail, "t1", "tasks/x.md", "due", nullptr, "2026-03-12");
  // Another note's evidence, a mail_asof set and someone else's body line do not end the scan...
  record("2026-03-03T09:00:00.001Z", kMail, "append_body", "t2", "tasks/y.md",
         {{"new", "2026-03-01" + std::string(kDot) + "a@b.c: other"}});
  set("2026-03-03T09:00:00.002Z", kMail, "t1", "tasks/x.md", "mail_asof", nullptr, "x");
  record("2026-03-03T09:00:00.003Z", "student", "append_body", "t1", "tasks/x.md",
         {{"new", "2026-03-02" + std::string(kDot) + "me@x.y: mine"}});
  // ...this set does.
  set("2026-03-03T09:00:00.004Z", kMail, "t1", "tasks/x.md", "title", "X", "Y");
  // Belongs to the title set just before it. The due set's scan has already stopped at that title
  // set, so it cannot borrow this date and sender.
  record("2026-03-03T09:00:00.005Z", kMail, "append_body", "t1", "tasks/x.md",
         {{"new", "2026-03-03" + std::string(kDot) + "p@uni.edu: moved"}});
  note("tasks/x.md", "type: task\nid: t1\ntitle: Y\ndue: 2026-03-12\n");

  const JsonValue changed = report()["courses"][0]["changed"];
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_TRUE(changed[0]["date"].is_null());
  EXPECT_TRUE(changed[0]["sender"].is_null());
  EXPECT_EQ(changed[1]["date"], "2026-03-03");
  EXPECT_EQ(changed[1]["sender"], "p@uni.edu");
  EXPECT_EQ(changed[1]["changed_since"], false);
}

TEST_F(MailAppliedReport, ApprovalsAndMailAsofNeverAppearAndSinceIsATextBound) {
  set("2026-03-02T09:00:00.000Z", kMail, "c1", "approvals/card.md", "status", "pending", "done");
  set("2026-03-02T10:00:00.000Z", kMail, "t1", "tasks/x.md", "mail_asof", nullptr, "2026-03-02");
  set("2026-03-02T11:00:00.000Z", kMail, "t1", "tasks/x.md", "due", nullptr, "2026-03-09");
  set("2026-03-03T00:00:00.000Z", kMail, "t1", "tasks/x.md", "due", "2026-03-09", "2026-03-10");
  note("tasks/x.md", "type: task\nid: t1\ntitle: X\ndue: 2026-03-10\n");

  const JsonValue all = report()["courses"][0]["changed"];
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["changed_since"], true);  // its 2026-03-09 was replaced since
  EXPECT_EQ(all[1]["field"], "due");

  // Bounds compare as text: "2026-03-03" is a prefix of "2026-03-03T00:00:00.000Z" and sorts
  // before it, so the midnight record stays, while the one from 2026-03-02T11 drops out.
  const JsonValue bounded = report("2026-03-03");
  EXPECT_EQ(bounded["since"], "2026-03-03");
  ASSERT_EQ(bounded["courses"][0]["changed"].size(), 1u);
  EXPECT_EQ(bounded["courses"][0]["changed"][0]["ts"], "2026-03-03T00:00:00.000Z");
}

TEST_F(MailAppliedReport, PathsLeavingTheVaultCountAsGoneAndAreNeverRead) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  // Carries the same title as the creates below, and neither side has a due. If it were read,
  // current would be filled and changed_since false, so both checks in the loop would fail.
  write_file(dir_.path() / "outside.md", fmt_note("title: Secret outside\nstatus: open\n"));
  // No note is written under tasks/ in this test, so the folder must be made before the link can
  // be placed in it.
  fs::create_directories(root() / "tasks");
  const std::vector<std::pair<std::string, std::string>> creates = {
      {"t1", "tasks/../../outside.md"},
      {"t2", "tasks/fine.md"},
      {"t3", "tasks/also.md"},
      {"t4", "tasks/link.md"},
  };
  for (const auto& [id, path] : creates) {
    record("2026-03-02T09:00:00.000Z", kMail, "create", id, path,
           {{"new", {{"title", "Secret outside"}, {"course", "C"}}}});
  }
  // Moves to an absolute path and to one with a drive prefix.
  record("2026-03-02T10:00:00.000Z", kMail, "move", "t2", "tasks/fine.md",
         {{"new", (dir_.path() / "outside.md").string()}});
  record("2026-03-02T10:00:00.001Z", kMail, "move", "t3", "tasks/also.md",
         {{"new", "C:/outside.md"}});
  // A link inside the vault that points outside it.
  fs::create_symlink(dir_.path() / "outside.md", root() / "tasks/link.md");

  const JsonValue items = report()["courses"][0]["created"];
  ASSERT_EQ(items.size(), 4u);
  for (const JsonValue& item : items) {
    EXPECT_TRUE(item["current"].is_null()) << item;
    EXPECT_EQ(item["changed_since"], true) << item;
  }
  EXPECT_EQ(items[0]["path"], "tasks/../../outside.md");
  // Shows the path from the create record, not the absolute target of the later move, because the
  // note did not load.
  EXPECT_EQ(items[1]["path"], "tasks/fine.md");
}

TEST(MailEvidence, DateAndSender) {
  // A std::string, since the cases join it to literals with +, which a string_view does not offer.
  const std::string dot(kDot);
  struct Case {
    std::string line;
    std::optional<std::string> date, sender;
  };
  // Date and sender are found independently, so a bad date such as 03/03/2026 can still come with
  // a sender. Without the middle dot separator both stay empty, even when the line starts with a
  // valid date.
  const std::vector<Case> cases = {
      {"2026-03-03" + dot + "Prof X <x@uni.edu>: moved", "2026-03-03", "Prof X <x@uni.edu>"},
      {"2026-03-03" + dot + "x@uni.edu: moved: twice", "2026-03-03", "x@uni.edu"},
      // A bare head with a space or "<" falls back to the bracket form; none here.
      {"2026-03-03" + dot + "x @uni.edu: moved", "2026-03-03", std::nullopt},
      // Each candidate is read from its first "<": past the first ">: " that span holds a blank.
      {"03/03/2026" + dot + "a <b>: c <d@e.f>: g", std::nullopt, std::nullopt},
      {"03/03/2026" + dot + "a b: c <d@e.f>: g", std::nullopt, "a b: c <d@e.f>"},
      {"2026-3-03" + dot + "<x y@z>: moved", std::nullopt, std::nullopt},
      {"2026-03-03 - x@uni.edu: no separator", std::nullopt, std::nullopt},
      {"2026-03-03" + dot + "no sender at all", "2026-03-03", std::nullopt},
  };
  for (const Case& c : cases) {
    const MailEvidence got = parse_mail_evidence(c.line);
    EXPECT_EQ(got.date, c.date) << c.line;
    EXPECT_EQ(got.sender, c.sender) << c.line;
  }
}

}  // namespace
}  // namespace brisol::mail
