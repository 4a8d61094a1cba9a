/*
 * Checks the feed reader on calendar text spelled out in the tests, and the ingest on a temporary
 * vault with a fixed clock and zone. The reader tests go from bytes to LmsEvent values, while the
 * ingest tests build such values directly with event(). Within an ingest test the successive
 * ingest() calls share the vault's files, and each opens the journal anew over what earlier calls
 * left there. The order of those calls, and of the hand edits between them, is therefore part of
 * each case.
 */
#include "coursework/lms_ingest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "courses/ingest_seen.hpp"
#include "notes/note_writer.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "support/test_dates.hpp"
#include "text/dates.hpp"
#include "vault/note.hpp"

namespace brisol::coursework {
namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Lines = std::vector<std::string>;
using Rows = std::vector<courses::CourseMapRow>;

// The note as written, without its stamped id line.
std::string without_id(const std::string& text) {
  // The line break in front is part of the search, so a key that merely ends in "id", such as
  // source_uid, is not taken for the id line.
  const auto at = text.find("\r\nid: ");
  if (at == std::string::npos) return text;
  // Starting two bytes on skips the break before the id line and finds the one that ends it:
  // "a\r\nid: x\r\nb" becomes "a\r\nb". The id line must end in CR LF, or substr throws.
  return text.substr(0, at) + text.substr(text.find("\r\n", at + 2));
}

// The events must bring their own final CR LF, or END:VCALENDAR would run on from the last
// property.
std::string feed_of(std::string_view events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + std::string(events) + "END:VCALENDAR\r\n";
}

// Eight events go in; four are returned and four are only counted.
TEST(LmsFeed, ReadsEventsAndCountsTheMalformed) {
  // A doubled backslash here is a single one in the feed, so the description holds an escaped
  // comma. The fold in the essay's summary goes away with its CR LF and one blank, which joins
  // "[CS-1" and "01-001]" into one tag.
  const std::string feed = feed_of(
      "BEGIN:VEVENT\r\nUID:_900_1-gradable@lms.example\r\nSUMMARY:Quiz 1 [CS-101-001]\r\n"
      "DUE;VALUE=DATE:20250320\r\nDESCRIPTION:Chapter 3\\, sections 1-4\r\nEND:VEVENT\r\n"
      // Folded summary; the due of a TZID date-time stays in its zone.
      "BEGIN:VEVENT\r\nUID:essay\r\nSUMMARY:Essay 2 [CS-1\r\n 01-001]\r\n"
      "DTSTART;TZID=America/Chicago:20250325T235900\r\nEND:VEVENT\r\n"
      // An unreadable DUE is not replaced by a good DTSTART.
      "BEGIN:VEVENT\r\nUID:bad-due\r\nSUMMARY:Bad\r\nDUE:soon\r\nDTSTART:20250401T100000\r\n"
      "END:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:only-tag\r\nSUMMARY:  [CS-101] \r\nDTSTART:20250401\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nSUMMARY:No uid\r\nDTSTART:20250401\r\nEND:VEVENT\r\n"
      // DUE wins over an earlier DTSTART; the second SUMMARY is ignored; a middle tag stays.
      "BEGIN:VEVENT\r\nUID:order\r\nDTSTART:20250401T100000Z\r\nSUMMARY:Read [ch 2] notes\r\n"
      "SUMMARY:Other\r\nDUE:20250402T150000Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:undated\r\nSUMMARY:Line\\none [X]\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:open\r\nSUMMARY:Never closed\r\n");
  const LmsFeed read = read_lms_events(feed, find_time_zone("America/Chicago"));
  // bad-due, only-tag, the one without a uid, and the one the feed never closed.
  EXPECT_EQ(read.malformed, 4u);
  // An assertion that stops the test, since the lines below index four events.
  ASSERT_EQ(read.events.size(), 4u);

  const LmsEvent& quiz = read.events[0];
  EXPECT_EQ(quiz.uid, "_900_1-gradable@lms.example");
  EXPECT_EQ(quiz.title, "Quiz 1");
  EXPECT_EQ(quiz.description, "Chapter 3, sections 1-4");
  EXPECT_EQ(quiz.due, ics::IcsTime(ymd(2025, 3, 20)));
  // The raw lines keep the escapes and the bracketed tag that the title loses, and leave out BEGIN
  // and END. match_event_course depends on this, as it looks for the tag here.
  EXPECT_EQ(quiz.vevent_text,
            "UID:_900_1-gradable@lms.example\nSUMMARY:Quiz 1 [CS-101-001]\n"
            "DUE;VALUE=DATE:20250320\nDESCRIPTION:Chapter 3\\, sections 1-4");

  EXPECT_EQ(read.events[1].title, "Essay 2");
  EXPECT_EQ(read.events[1].due, ics::IcsTime(CivilDateTime::at(ymd(2025, 3, 25), 23, 59)));
  EXPECT_EQ(read.events[2].title, "Read [ch 2] notes");
  // 15:00 UTC is 10:00 in Chicago, which is five hours behind on 2 April.
  EXPECT_EQ(read.events[2].due, ics::IcsTime(CivilDateTime::at(ymd(2025, 4, 2), 10, 0)));
  // The escaped line break turns into a blank before the tag at the end is cut off.
  EXPECT_EQ(read.events[3].title, "Line one");
  // Having no date at all is not malformed; the ingest reports such an event itself.
  EXPECT_EQ(read.events[3].due, std::nullopt);
  EXPECT_EQ(read.events[3].description, "");
}

TEST(LmsFeed, AnEventLeftOpenDropsOnlyItselfAndNestedComponentsAreNotTheEvents) {
  const std::string feed = feed_of(
      // Never ended: the next BEGIN drops it.
      "BEGIN:VEVENT\r\nUID:open-1\r\nSUMMARY:Lost\r\nDUE:20250320T120000Z\r\n"
      "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Quiz A\r\nDUE:20250321T120000Z\r\nEND:VEVENT\r\n"
      // An alarm's own properties do not count as the event's, even when they come first.
      "BEGIN:VEVENT\r\nBEGIN:VALARM\r\nUID:alarm\r\nSUMMARY:Reminder\r\n"
      "DESCRIPTION:Soon\r\nDUE:20250101\r\nEND:VALARM\r\nUID:b\r\nSUMMARY:Quiz B\r\n"
      "DUE:20250322T120000Z\r\nEND:VEVENT\r\n"
      // An alarm left open: the event still ends at its END:VEVENT.
      "BEGIN:VEVENT\r\nUID:c\r\nSUMMARY:Quiz C\r\nBEGIN:VALARM\r\nTRIGGER:-PT1H\r\n"
      "END:VEVENT\r\n"
      // A BEGIN:VEVENT inside an open alarm drops the event around it and opens a new one.
      "BEGIN:VEVENT\r\nUID:open-2\r\nSUMMARY:Lost too\r\nBEGIN:VALARM\r\n"
      "BEGIN:VEVENT\r\nUID:d\r\nSUMMARY:Quiz D\r\nEND:VEVENT\r\n");
  // With UTC as the zone, the times ending in Z read back with the same figures.
  const LmsFeed read = read_lms_events(feed, find_time_zone("UTC"));
  // The two are open-1 and open-2; the events that cut them short are read in full.
  EXPECT_EQ(read.malformed, 2u);
  std::vector<std::string> seen;
  for (const LmsEvent& e : read.events) seen.push_back(e.uid + " " + e.title);
  EXPECT_EQ(seen, (Lines{"a Quiz A", "b Quiz B", "c Quiz C", "d Quiz D"}));
  // The alarm's "Soon" comes first in event b, so it would win as the first DESCRIPTION if nested
  // properties were counted.
  EXPECT_EQ(read.events[1].description, "");
  EXPECT_EQ(read.events[1].due, ics::IcsTime(CivilDateTime::at(ymd(2025, 3, 22), 12, 0)));
  EXPECT_EQ(read.events[1].vevent_text, "UID:b\nSUMMARY:Quiz B\nDUE:20250322T120000Z");
  // The alarm that was never closed still keeps its TRIGGER line out of the event's text.
  EXPECT_EQ(read.events[2].vevent_text, "UID:c\nSUMMARY:Quiz C");
}

TEST(LmsFeed, AsciiJsonTitles) {
  // The wanted values in raw literals hold the escape's own characters, a backslash and digits,
  // while the inputs hold the real character. U+007F stays as it is because escaping for non-ASCII
  // starts at U+0080; U+0001 is escaped as a control character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Plain \"q\" \\ end", R"("Plain \"q\" \\ end")"},
      {"tab\there\x01\x7f", "\"tab\\there\\u0001\x7f\""},
      {"Caf\u00e9 \u20ac", R"("Caf\u00e9 \u20ac")"},
      {"Smile \U0001F600", R"("Smile \U0001f600")"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ascii_json_text(text), want) << text;
}

TEST(LmsFeed, CourseFromUidThenSummaryAndCategories) {
  const Rows rows = {{"CS-101", "cs-101"}, {"_77_1", "math-221"}, {"Writing", "eng-110"}};
  LmsEvent event;
  event.uid = "x";
  // The description names Writing, which has a row, but descriptions are not searched.
  event.vevent_text = "UID:x\nSUMMARY:Quiz [CS-101-001]\nDESCRIPTION:Writing";
  EXPECT_EQ(match_event_course(event, rows), "cs-101");
  // The summary still matches the first row, yet the uid's match on the second row wins: the uid
  // is tried against the rows before the summary is looked at.
  event.uid = "_77_1-gradable";
  EXPECT_EQ(match_event_course(event, rows), "math-221");
  event.uid = "x";
  // The property name counts in lower case too, and the CS-101 in the description is passed over.
  event.vevent_text = "UID:x\nSUMMARY:Draft\nDESCRIPTION:CS-101\ncategories:Writing\\, lab";
  EXPECT_EQ(match_event_course(event, rows), "eng-110");
  event.vevent_text = "UID:x\nSUMMARY:Draft\nDESCRIPTION:CS-101";
  EXPECT_EQ(match_event_course(event, rows), std::nullopt);
}

LmsEvent event(std::string uid, std::string title, std::optional<ics::IcsTime> due,
               std::string summary_tag = "") {
  LmsEvent e;
  e.uid = std::move(uid);
  e.title = std::move(title);
  e.due = std::move(due);
  e.description = "About " + e.title;
  // Like the reader, this leaves the tag out of the title but keeps it in the raw text, so
  // summary_tag is what decides the course.
  e.vevent_text = "UID:" + e.uid + "\nSUMMARY:" + e.title + summary_tag;
  return e;
}

// Today is 2025-03-21 in the system zone (America/Chicago, 08:00).
class LmsIngest : public ::testing::Test {
 protected:
  LmsIngest() {
    // 13:00 UTC is 08:00 in Chicago in late March, so both zones are on the same day.
    fake_.clock = chr::sys_days{ymd(2025, 3, 21)} + chr::hours{13};
    fake_.zone = "America/Chicago";
    // student_sets writes under this same name, which is what makes its journal entries count as a
    // human's.
    write_file(vault_ / "config/actor.yaml", "human_actor: student\n");
  }
  Lines ingest(const std::vector<LmsEvent>& events, bool first_run = false) {
    journal::Journal journal = journal::journal_open(vault_.path());
    return run_ingest(events, vault_.path(), rows_, ctx_, journal, first_run);
  }
  std::string file(std::string_view rel) { return read_file(vault_ / rel); }
  // The value is passed as it should stand in the YAML. A failed assertion leaves only this
  // helper, not the test that called it.
  void student_sets(std::string_view rel, std::string_view field, std::string_view literal) {
    journal::Journal journal = journal::journal_open(vault_.path());
    const std::vector<notes::FieldPair> pairs = {{std::string(field), std::string(literal)}};
    ASSERT_TRUE(notes::set_note_fields(vault_.path(), rel, pairs, {"student", "cli", std::nullopt},
                                       journal));
  }
  // Joins the journal's files in whatever order the directory yields them. The directory must
  // exist or the iterator throws, so this is called after an ingest has written something.
  std::string journal_text() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(vault_ / "state/journal")) {
      all += read_file(entry.path());
    }
    return all;
  }

  // The order matters: scoped_ is built from fake_, so fake_ must be constructed before it and
  // destroyed after it.
  platform::FakePlatform fake_;
  platform::ScopedPlatform scoped_{fake_};
  TempDir vault_;
  // The second row's course holds a path, to show what becomes of it in file names.
  Rows rows_ = {{"CS-101", "cs-101"}, {"EVIL", "../x"}};
  vault::WriteCtx ctx_{"agent:ingest.blackboard", "cli", "ingest-1"};
};

TEST_F(LmsIngest, NewEventsBecomeTasksAndUidsAreLedgered) {
  const std::string cal = "_1_1-Blackboard.Data.Calendar.CalendarEntry-";
  // The second u1 event finds the task the first one just made and updates it. The two events
  // titled Lab have different uids, so the later one gets the suffix -2. Calendar entry 5 has no
  // date and is skipped as institutional, while entry 6, with a course and a date, becomes a task.
  const Lines lines =
      ingest({event("u1", "Essay", ymd(2025, 3, 10), " [CS-101-001]"),
              event("u1", "Essay again", ymd(2025, 3, 12), " [CS-101-001]"),
              event("u2", "Lab", CivilDateTime::at(ymd(2025, 4, 1), 9, 30)),
              event("u3", "Lab", ymd(2025, 4, 2)), event("u4", "Nothing", std::nullopt),
              event(cal + "5", "Spring break", std::nullopt),
              event(cal + "6", "Office hours", ymd(2025, 3, 25), " [CS-101]"),
              event("u7", "Evil one", ymd(2025, 3, 30), " EVIL")});
  EXPECT_EQ(lines, (Lines{"created cs-101-essay", "updated cs-101-essay: due, title",
                          "created task-lab", "created task-lab-2", "skipped (no date): Nothing",
                          "skipped (institutional calendar entry): Spring break",
                          "created cs-101-office-hours", "created x-evil-one"}));
  // After the first run a past event is created active.
  EXPECT_NE(file("tasks/cs-101-essay.md").find("status: active\r\n"), std::string::npos);
  EXPECT_NE(file("tasks/task-lab.md").find("due: 2025-04-01T09:30\r\n"), std::string::npos);
  // No row matches this event, which gives a null course and the file name prefix "task".
  EXPECT_NE(file("tasks/task-lab.md").find("course: null\r\n"), std::string::npos);
  // The field keeps the course as the row has it, quoted, while the file name takes only the x.
  EXPECT_NE(file("tasks/x-evil-one.md").find("course: \"../x\"\r\n"), std::string::npos);
  // With "../x" used unchanged in the name, the note would have landed here, one level above
  // tasks/.
  EXPECT_FALSE(fs::exists(vault_ / "x-evil-one.md"));
  // Skipped events are not in the ledger, so u4 can still become a task once it has a date. This
  // comparison ignores order, which is why the file's text is searched below.
  EXPECT_EQ(courses::read_ingest_seen(vault_.path()),
            (courses::IngestSeenLedger{"u1", "u2", "u3", "u7", cal + "6"}));
  // The ledger lists the uids in the order their notes were made.
  const std::string ledger = file("state/ingest-seen.md");
  std::vector<std::size_t> at;
  for (const std::string& uid :
       {std::string("u1"), std::string("u2"), std::string("u3"), cal + "6", std::string("u7")}) {
    // The blank after the uid keeps it from matching a longer uid that begins the same way.
    at.push_back(ledger.find("- " + uid + " "));
    EXPECT_NE(at.back(), std::string::npos) << uid;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << ledger;
  EXPECT_NE(journal_text().find("\"actor\": \"agent:ingest.blackboard\""), std::string::npos);
  EXPECT_NE(journal_text().find("\"run_id\": \"ingest-1\""), std::string::npos);
}

TEST_F(LmsIngest, FirstRunArchivesPastEventsOnly) {
  // An event with only a day is past once that day is over: the 20th is archived, the 21st is not,
  // although it is already 08:00. An event with a time is compared by its time.
  const Lines lines =
      ingest({event("a", "Yesterday", ymd(2025, 3, 20)), event("b", "Today", ymd(2025, 3, 21)),
              event("c", "Late last night", CivilDateTime::at(ymd(2025, 3, 20), 23, 59))},
             true);
  EXPECT_EQ(lines, (Lines{"archived (imported-past) task-yesterday", "created task-today",
                          "archived (imported-past) task-late-last-night"}));
  const std::string archived = file("archive/task-yesterday.md");
  EXPECT_NE(archived.find("status: archived\r\narchived_reason: imported-past\r\nprogress: 0\r\n"),
            std::string::npos);
  EXPECT_NE(archived.find("needs_enrichment: false\r\n"), std::string::npos);
  // Known now, wherever they lie: nothing changes on the next run.
  EXPECT_EQ(ingest({event("a", "Yesterday renamed", ymd(2025, 3, 20)),
                    event("b", "Today", ymd(2025, 3, 21))},
                   true),
            Lines{});
}

TEST_F(LmsIngest, HandSetFieldsBecomeCardsOnce) {
  ASSERT_EQ(ingest({event("u1", "Essay", ymd(2025, 3, 28))}), Lines{"created task-essay"});
  // From here on the due date is the student's, while the title still belongs to the feed.
  student_sets("tasks/task-essay.md", "due", "2025-03-29");

  const auto moved = [](std::string title, unsigned day) {
    return std::vector<LmsEvent>{event("u1", std::move(title), ymd(2025, 3, day))};
  };
  // The decision is made per field: the same run updates the title directly and only proposes the
  // due date.
  EXPECT_EQ(ingest(moved("Essay final", 30)),
            (Lines{"updated task-essay: title", "proposed task-essay: due"}));
  const std::string card = file("approvals/amend-task-essay-due.md");
  EXPECT_NE(card.find("\r\nid: appr_"), std::string::npos);
  // "from" is the student's date and "to" the feed's. The card's title says Essay, the name from
  // before this run, although the same run renames the task to Essay final.
  const std::string want =
      "---\r\n"
      "changes:\r\n"
      "  due:\r\n"
      "    from: '2025-03-29'\r\n"
      "    to: '2025-03-30'\r\n"
      "created_by: blackboard\r\n"
      "expires: null\r\n"
      "first_proposed_at: 2025-03-21\r\n"
      "kind: amend\r\n"
      "proposed_at: 2025-03-21\r\n"
      "snooze_until: null\r\n"
      "status: pending\r\n"
      "target: tasks/task-essay.md\r\n"
      "title: Your course feed changed due for Essay\r\n"
      "type: approval\r\n"
      "---\r\n"
      "\r\n"
      "**Why proposed:** Your course feed now says 2025-03-30; you set 2025-03-29 by hand, so "
      "this is a proposal\r\n"
      "\r\n```meta-bind-button\r\nlabel: Approve\r\nstyle: primary\r\naction:\r\n"
      "  type: updateMetadata\r\n  bindTarget: status\r\n  evaluate: false\r\n"
      "  value: approved\r\n```\r\n\r\n```meta-bind-button\r\nlabel: Reject\r\n"
      "style: destructive\r\naction:\r\n  type: updateMetadata\r\n  bindTarget: status\r\n"
      "  evaluate: false\r\n  value: rejected\r\n```\r\n";
  EXPECT_EQ(without_id(card), want) << card;

  // A pending card, then a snoozed one, stops a second card.
  EXPECT_EQ(ingest(moved("Essay final", 30)), Lines{});
  // "status: pending" is 15 characters long, so exactly that text is swapped.
  write_file(vault_ / "approvals/amend-task-essay-due.md",
             std::string(card).replace(card.find("status: pending"), 15, "status: snoozed"));
  // Even a date the card does not show adds no second card while this one is snoozed.
  EXPECT_EQ(ingest(moved("Essay final", 31)), Lines{});
  // Rejected with the same date: nothing; a new feed date is proposed again.
  fs::create_directories(vault_ / "archive");
  write_file(vault_ / "archive/amend-task-essay-due.md",
             std::string(card).replace(card.find("status: pending"), 15, "status: rejected"));
  // The open card has to go first, or it would stop the new proposal and hide the effect of the
  // rejected one.
  fs::remove(vault_ / "approvals/amend-task-essay-due.md");
  EXPECT_EQ(ingest(moved("Essay final", 30)), Lines{});
  // The rejected card proposed the 30th, so the 31st is a new question.
  EXPECT_EQ(ingest(moved("Essay final", 31)), Lines{"proposed task-essay: due"});
  EXPECT_TRUE(fs::exists(vault_ / "approvals/amend-task-essay-due.md"));
}

TEST_F(LmsIngest, DeletedDoneArchivedAndEscapedTitles) {
  ASSERT_EQ(ingest({event("gone", "Gone", ymd(2025, 4, 1)), event("done", "Done", ymd(2025, 4, 1)),
                    event("smile", "Smile", ymd(2025, 4, 1))}),
            (Lines{"created task-gone", "created task-done", "created task-smile"}));
  fs::remove(vault_ / "tasks/task-gone.md");
  // Written with bare LF line ends, so any rewrite by the ingest would show in the byte comparison
  // below.
  write_file(vault_ / "tasks/task-done.md",
             "---\ntitle: Done\nstatus: done\nsource_uid: done\n---\n");
  const std::string done_before = file("tasks/task-done.md");
  // The done task's event has a new title and a new date, yet it gives no line and no write.
  const std::vector<LmsEvent> feed = {
      event("gone", "Gone", ymd(2025, 4, 1)), event("done", "Done later", ymd(2025, 4, 9)),
      event("smile", "Smile \U0001F600 caf\u00e9", ymd(2025, 4, 1))};
  EXPECT_EQ(ingest(feed), (Lines{"skipped (deleted earlier): Gone", "updated task-smile: title"}));
  EXPECT_EQ(file("tasks/task-done.md"), done_before);
  const std::string smile = file("tasks/task-smile.md");
  EXPECT_NE(smile.find("title: \"Smile \\U0001f600 caf\\u00e9\"\r\n"), std::string::npos) << smile;
  const auto note = vault::load_note(vault_ / "tasks/task-smile.md");
  ASSERT_TRUE(note);
  // Read as YAML, the escapes give back the original characters.
  EXPECT_EQ(get_field_text(note->frontmatter, "title"), "Smile \U0001F600 caf\u00e9");
  // The same feed again must write nothing: the title is not seen as changed just because the file
  // holds it in escaped form.
  const std::string journal_before = journal_text();
  EXPECT_EQ(ingest(feed), (Lines{"skipped (deleted earlier): Gone"}));
  EXPECT_EQ(journal_text(), journal_before);
}

}  // namespace
}  // namespace brisol::coursework
