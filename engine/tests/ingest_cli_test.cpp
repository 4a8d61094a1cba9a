// Whole-process runs of `ingest` under a pinned clock and zone: the LMS feed served by a loopback
// HTTP server, the service's /ingest-ics answered by the fake service, and the session read from
// a private gnome-keyring. Printed lines, exit codes, written notes (byte for byte), the journal
// and the ingest-seen ledger.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_service.hpp"
#include "support/keyring_session.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

using Lines = std::vector<std::string>;

// 08:00 in Chicago on this date is daylight time, so 13:00 UTC, the instant named in the run id
// that `ingest` passes. The feed's dates are chosen around it: the quiz due 2025-03-20 is already
// past and the essay due 2025-03-25 is still ahead. Moving the clock past either date changes the
// expected output.
const RunOptions kIngestPinned{.faketime = "2025-03-21 08:00:00", .tz = "America/Chicago"};

// Each event takes a different path. Quiz 1 has a date-only due day in the past and an escaped
// comma; Spring break's UID is a calendar entry's, not a gradable one; Essay 2 has its SUMMARY
// folded, so CRLF and one space must be removed to give back "[CS-101-001]"; Lab 3 has a DUE that
// is no date and counts as malformed although its DTSTART is valid.
const std::string kIngestFeed =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "BEGIN:VEVENT\r\nUID:_900_1-gradable@lms.example\r\nSUMMARY:Quiz 1 [CS-101-001]\r\n"
    "DUE;VALUE=DATE:20250320\r\nDESCRIPTION:Chapter 3\\, sections 1-4\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:_1_1-Blackboard.Data.Calendar.CalendarEntry-_5_1\r\n"
    "SUMMARY:Spring break\r\nDTSTART;VALUE=DATE:20250310\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:_901_1-gradable@lms.example\r\nSUMMARY:Essay 2 [CS-1\r\n 01-001]\r\n"
    "DTSTART;TZID=America/Chicago:20250325T235900\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:_902_1-gradable@lms.example\r\nSUMMARY:Lab 3\r\nDUE:next week\r\n"
    "DTSTART:20250330T100000\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// The note as written, without its stamped id line.
std::string without_id(const std::string& text) {
  // The leading CRLF ties the match to the start of a line, so "id: " inside another line, such as
  // a title, is not taken for it.
  const auto at = text.find("\r\nid: ");
  if (at == std::string::npos) return text;
  // Searching from at + 2 steps over the CRLF before the id line and finds the one that ends it.
  // The kept tail begins with that CRLF, so "a\r\nid: x\r\nb" becomes "a\r\nb", with no blank line
  // left behind.
  return text.substr(0, at) + text.substr(text.find("\r\n", at + 2));
}

// Joins the journal's files into one text, or gives "" before a journal exists, since iterating a
// missing directory throws. Directory order is unspecified, so two results compare reliably while
// the journal holds a single file, as it does when runs share one pinned day.
std::string journal_of(const fs::path& vault) {
  std::string all;
  if (!fs::exists(vault / "state/journal")) return all;
  for (const auto& entry : fs::directory_iterator(vault / "state/journal")) {
    all += read_file(entry.path());
  }
  return all;
}

// A vault with its own feed server, made afresh for each test. `dir` must stay declared before
// `vault` and `log`, whose initializers use it.
struct IngestVault {
  TempDir dir;
  fs::path vault = dir / "vault";
  FakeService feeds;
  // The config line needs the server's address, so the server member has to be up before this body
  // runs. `/gone.ics` serves the failed-fetch case.
  IngestVault() {
    feeds.reply("/lms.ics", FakeReply::text(kIngestFeed, 200));
    feeds.reply("/gone.ics", FakeReply::text("not here", 404));
    config("ics_url: " + feeds.base_url() + "/lms.ics\n");
  }
  // Writes the whole file again, so a later call must repeat the `ics_url` line if it still wants
  // one. `extra` is appended as top-level YAML and has to bring its own line ends.
  void config(const std::string& extra) const {
    write_file(vault / "config/ingest.yaml", "course_map:\n  CS-101: cs-101\n" + extra);
  }
  // `--via` and `--run-id` are fixed here because the journal records repeat them and the first
  // test looks for exactly these values.
  ProcessResult ingest() const {
    return run_engine({"ingest", "--vault", vault.string(), "--via", "local-runner", "--run-id",
                       "ingest-2025-03-21T13:00:00Z"},
                      kIngestPinned);
  }
  std::string file(std::string_view rel) const { return read_file(vault / rel); }
  // `ingest` with the n-th file call of any kind failing (0: none), the calls logged to `log`.
  ProcessResult ingest_failing(long n) const {
    // A call number means something just for the vault contents it was counted on: one more file
    // read earlier in the run shifts all later numbers. Callers therefore count with n = 0 and put
    // the same tree back before each failing run.
    RunOptions at = with_failing_call(kIngestPinned, vault, n, log);
    at.env["BRISOL_FAULT_KINDS"] = "all";
    return run_engine({"ingest", "--vault", vault.string()}, at);
  }
  // Kept beside the vault, not in it, so removing and restoring the vault leaves the log alone.
  fs::path log = dir / "calls.txt";
};

TEST(IngestCli, FirstRunArchivesThePastAndASecondRunChangesNothing) {
  IngestVault v;
  const auto first = v.ingest();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // The lines follow feed order, then come the run's totals. Three events are those that could be
  // read, without Lab 3; five actions equals the number of lines printed above the summary.
  EXPECT_EQ(lines_of(first.out),
            (Lines{"archived (imported-past) cs-101-quiz-1",
                   "skipped (institutional calendar entry): Spring break", "created cs-101-essay-2",
                   "ingest: first run \u2014 1 item(s) already past were archived",
                   "skipped 1 malformed event(s)", "ingest: 3 events, 5 action(s)"}));
  // A past item is written straight into archive/ with `needs_enrichment: false`, where the active
  // essay below has true. The date-only DUE stays a plain date, the bracketed course tag leaves
  // the title and becomes `course` through course_map, and "\\," in the description is unescaped
  // to a comma.
  EXPECT_EQ(without_id(v.file("archive/cs-101-quiz-1.md")),
            "---\r\n"
            "title: \"Quiz 1\"\r\n"
            "course: \"cs-101\"\r\n"
            "domain: school\r\n"
            "due: 2025-03-20\r\n"
            "effort_hours: 1.0\r\n"
            "effort_confidence: low\r\n"
            "effort_source: inferred\r\n"
            "importance: 3\r\n"
            "importance_reason: \"pending enrichment\"\r\n"
            "status: archived\r\n"
            "archived_reason: imported-past\r\n"
            "progress: 0\r\n"
            "created_by: blackboard\r\n"
            "source_uid: \"_900_1-gradable@lms.example\"\r\n"
            "needs_enrichment: false\r\n"
            "---\r\n"
            "\r\n"
            "Chapter 3, sections 1-4\r\n");
  // With neither DUE nor DTEND in the event, DTSTART gives the due time, written in the vault's
  // local time without seconds: 20250325T235900 becomes 2025-03-25T23:59. An event without a
  // description leaves an empty body, hence the two closing CRLFs.
  EXPECT_EQ(without_id(v.file("tasks/cs-101-essay-2.md")),
            "---\r\n"
            "title: \"Essay 2\"\r\n"
            "course: \"cs-101\"\r\n"
            "domain: school\r\n"
            "due: 2025-03-25T23:59\r\n"
            "effort_hours: 1.0\r\n"
            "effort_confidence: low\r\n"
            "effort_source: inferred\r\n"
            "importance: 3\r\n"
            "importance_reason: \"pending enrichment\"\r\n"
            "status: active\r\n"
            "progress: 0\r\n"
            "created_by: blackboard\r\n"
            "source_uid: \"_901_1-gradable@lms.example\"\r\n"
            "needs_enrichment: true\r\n"
            "---\r\n"
            "\r\n"
            "\r\n");
  const std::string ledger = v.file("state/ingest-seen.md");
  EXPECT_EQ(lines_of(ledger).size(), 4u);
  // "\xc2\xb7" is the middle dot as UTF-8 bytes. The day is the pinned one, not the event's own
  // date.
  EXPECT_NE(ledger.find("- _901_1-gradable@lms.example \xc2\xb7 Essay 2 \xc2\xb7 first seen "
                        "2025-03-21\r\n"),
            std::string::npos);
  const std::string journal = journal_of(v.vault);
  // One record for each note and none for the ledger. The archived quiz is also a single "create",
  // since it is made in archive/ and not moved there from tasks/.
  EXPECT_EQ(lines_of(journal).size(), 2u);
  for (const auto& line : lines_of(journal)) {
    EXPECT_NE(line.find("\"actor\": \"agent:ingest.blackboard\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"op\": \"create\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"via\": \"local-runner\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"run_id\": \"ingest-2025-03-21T13:00:00Z\""), std::string::npos) << line;
  }

  // These copies keep the id lines that `without_id` hides, so a second run that rewrote a note
  // under a new id would be caught below.
  const std::string quiz = v.file("archive/cs-101-quiz-1.md");
  const std::string essay = v.file("tasks/cs-101-essay-2.md");
  const auto second = v.ingest();
  EXPECT_EQ(second.exit_code, 0) << second.err;
  // Still reported as a first run, because `ingest` itself writes no state/today.md. Both items
  // are found again by uid and print nothing, which leaves three lines and so three actions.
  EXPECT_EQ(lines_of(second.out),
            (Lines{"skipped (institutional calendar entry): Spring break",
                   "ingest: first run \u2014 0 item(s) already past were archived",
                   "skipped 1 malformed event(s)", "ingest: 3 events, 3 action(s)"}));
  EXPECT_EQ(v.file("archive/cs-101-quiz-1.md"), quiz);
  EXPECT_EQ(v.file("tasks/cs-101-essay-2.md"), essay);
  EXPECT_EQ(v.file("state/ingest-seen.md"), ledger);
  EXPECT_EQ(journal_of(v.vault), journal);
}

TEST(IngestCli, AfterTheFirstRankHandSetDatesAreProposed) {
  IngestVault v;
  write_file(v.vault / "state/today.md", "# today\n");
  // Names `student` as the human actor, the same name the `write` below passes as `--actor`. That
  // makes the new due date a hand-set one, which a later feed may not simply overwrite.
  write_file(v.vault / "config/actor.yaml", "human_actor: student\n");
  const auto first = v.ingest();
  // Past items are created active once the vault has a day file.
  EXPECT_EQ(lines_of(first.out),
            (Lines{"created cs-101-quiz-1", "skipped (institutional calendar entry): Spring break",
                   "created cs-101-essay-2", "skipped 1 malformed event(s)",
                   "ingest: 3 events, 4 action(s)"}));
  // The note's due date now differs from what the feed last gave, 2025-03-25T23:59, while its
  // title is still the feed's own. The second ingest has to treat the two fields differently.
  const auto set = run_engine({"write", "--vault", v.vault.string(), "--actor", "student", "set",
                               "tasks/cs-101-essay-2.md", "due=2025-03-26"},
                              kIngestPinned);
  ASSERT_EQ(set.exit_code, 0) << set.err;

  std::string feed = kIngestFeed;
  // The search text stops at "[CS-1", 13 characters, because the feed folds the line there and the
  // rest of the tag stands on the next one. The UID is left alone, so the event still belongs to
  // the same task in spite of its new title.
  feed.replace(feed.find("Essay 2 [CS-1"), 13, "Essay 2b [CS-1");
  feed.replace(feed.find("20250325T235900"), 15, "20250327T120000");
  v.feeds.reply("/lms.ics", FakeReply::text(feed, 200));
  const auto second = v.ingest();
  // The untouched title is updated in place, and the hand-set due date becomes a proposal. The
  // file keeps its name though the title changed, and the unchanged quiz prints no line.
  EXPECT_EQ(lines_of(second.out),
            (Lines{"skipped (institutional calendar entry): Spring break",
                   "updated cs-101-essay-2: title", "proposed cs-101-essay-2: due",
                   "skipped 1 malformed event(s)", "ingest: 3 events, 4 action(s)"}));
  // `from` holds the student's date, not the feed's earlier one, so the card shows what approving
  // it would replace. The quotes keep 2025-03-26 a string where plain YAML could read it as a
  // date.
  const std::string card = v.file("approvals/amend-cs-101-essay-2-due.md");
  EXPECT_NE(card.find("changes:\r\n  due:\r\n    from: '2025-03-26'\r\n    to: "
                      "2025-03-27T12:00\r\n"),
            std::string::npos)
      << card;
  EXPECT_NE(v.file("tasks/cs-101-essay-2.md").find("title: \"Essay 2b\"\r\n"), std::string::npos);
}

TEST(IngestCli, AnEventLeftOpenDoesNotHideTheEventsAfterIt) {
  IngestVault v;
  // With a day file present the run is not a first run, so no first-run total appears among the
  // expected lines.
  write_file(v.vault / "state/today.md", "# today\n");
  // Quiz 9 has no END:VEVENT before the next BEGIN:VEVENT, so it is dropped and counted as
  // malformed while Quiz 10 starts anew. Quiz 10 also contains an alarm with a SUMMARY of its own;
  // if nested properties leaked into the event, the task would be titled "Reminder".
  v.feeds.reply("/lms.ics",
                FakeReply::text("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                                "BEGIN:VEVENT\r\nUID:_910_1-gradable@lms.example\r\n"
                                "SUMMARY:Quiz 9 [CS-101-001]\r\nDUE;VALUE=DATE:20250324\r\n"
                                "BEGIN:VEVENT\r\nUID:_911_1-gradable@lms.example\r\n"
                                "SUMMARY:Quiz 10 [CS-101-001]\r\nDUE;VALUE=DATE:20250325\r\n"
                                "BEGIN:VALARM\r\nSUMMARY:Reminder\r\nEND:VALARM\r\n"
                                "END:VEVENT\r\n"
                                "BEGIN:VEVENT\r\nUID:_912_1-gradable@lms.example\r\n"
                                "SUMMARY:Quiz 11 [CS-101-001]\r\nDUE;VALUE=DATE:20250326\r\n"
                                "END:VEVENT\r\nEND:VCALENDAR\r\n",
                                200));
  const auto run = v.ingest();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(lines_of(run.out),
            (Lines{"created cs-101-quiz-10", "created cs-101-quiz-11",
                   "skipped 1 malformed event(s)", "ingest: 2 events, 3 action(s)"}));
  // Comparing the whole note shows that nothing of the open event carried over: Quiz 9's uid or
  // its date, 2025-03-24, would appear here.
  EXPECT_EQ(without_id(v.file("tasks/cs-101-quiz-10.md")),
            "---\r\n"
            "title: \"Quiz 10\"\r\n"
            "course: \"cs-101\"\r\n"
            "domain: school\r\n"
            "due: 2025-03-25\r\n"
            "effort_hours: 1.0\r\n"
            "effort_confidence: low\r\n"
            "effort_source: inferred\r\n"
            "importance: 3\r\n"
            "importance_reason: \"pending enrichment\"\r\n"
            "status: active\r\n"
            "progress: 0\r\n"
            "created_by: blackboard\r\n"
            "source_uid: \"_911_1-gradable@lms.example\"\r\n"
            "needs_enrichment: true\r\n"
            "---\r\n"
            "\r\n"
            "\r\n");
  EXPECT_TRUE(fs::exists(v.vault / "tasks/cs-101-quiz-11.md"));
  EXPECT_FALSE(fs::exists(v.vault / "tasks/cs-101-quiz-9.md"));
  const std::string ledger = v.file("state/ingest-seen.md");
  // The dropped event must not be entered as seen. A uid that is in the ledger but has no task is
  // taken as deleted by the student, so Quiz 9 would be refused once the feed delivered it whole.
  EXPECT_EQ(ledger.find("_910_1"), std::string::npos);
  EXPECT_NE(ledger.find("_911_1-gradable@lms.example"), std::string::npos);
  EXPECT_NE(ledger.find("_912_1-gradable@lms.example"), std::string::npos);
}

// Due times keep the vault zone's summer time in any year, past the last change the system's
// compiled zone files list (2037): every event ends at 19:00 UTC on July 11, 14:00 in Chicago.
TEST(IngestCli, DueTimesOfLaterYearsKeepTheirSummerTime) {
  IngestVault v;
  // Replaces the constructor's config, so the feed address is given again next to the zone.
  v.config("timezone: America/Chicago\nics_url: " + v.feeds.base_url() + "/lms.ics\n");
  std::string feed = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  // The due time comes from DTEND, not DTSTART. 19:00 UTC less Chicago's five summer hours is
  // 14:00; a zone that had fallen back to standard time would give 13:00. The Berlin event ends at
  // 21:00 local, two hours ahead of UTC, which is the same 19:00. The 2037 event is the one year
  // here that the compiled files still list.
  const std::vector<std::pair<std::string, std::string>> events = {
      {"2037", "DTSTART:20370711T180000Z\r\nDTEND:20370711T190000Z"},
      {"2038", "DTSTART:20380711T180000Z\r\nDTEND:20380711T190000Z"},
      {"2048", "DTSTART:20480711T180000Z\r\nDTEND:20480711T190000Z"},
      {"2099", "DTSTART:20990711T180000Z\r\nDTEND:20990711T190000Z"},
      // Berlin's summer time (UTC+2) read, Chicago's written.
      {"2040",
       "DTSTART;TZID=Europe/Berlin:20400711T200000\r\n"
       "DTEND;TZID=Europe/Berlin:20400711T210000"}};
  for (const auto& [year, times] : events) {
    // The year goes into both the UID and the title, so each event has its own identity and its
    // own file, such as tasks/cs-101-exam-2037.md.
    feed += fmt::format(
        "BEGIN:VEVENT\r\nUID:_{}_1-gradable@lms.example\r\nSUMMARY:Exam {} [CS-101-001]\r\n{}\r\n"
        "END:VEVENT\r\n",
        year, year, times);
  }
  v.feeds.reply("/lms.ics", FakeReply::text(feed + "END:VCALENDAR\r\n", 200));
  const auto run = v.ingest();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const auto& [year, times] : events) {
    const std::string note = v.file(fmt::format("tasks/cs-101-exam-{}.md", year));
    EXPECT_NE(note.find(fmt::format("\r\ndue: {}-07-11T14:00\r\n", year)), std::string::npos)
        << note;
  }
}

TEST(IngestCli, FrontHalfFailuresPrintOnStandardOutput) {
  IngestVault v;
  struct Case {
    std::string config;  // empty: no config file
    // Empty when the message ends in the parser's own words; then just its beginning is compared.
    std::string want;
    int exit_code;
  };
  // The cases stop at successive points: reading the file, resolving the zone, parsing the YAML,
  // finding a feed address, fetching it. A number as `ics_url` counts as none configured. Every
  // case reports on standard output, leaves standard error empty and exits with 1.
  const std::vector<Case> cases = {
      {"",
       // The Windows engine names the file as its other lines do, from its drive on with "\\".
       "ingest: config unreadable: " + shown_path(v.vault / "config/ingest.yaml") +
           ": no such file or directory\n",
       1},
      {"timezone: Mars/Base\n",
       "ingest: config unreadable: config/ingest.yaml: unknown timezone Mars/Base: Mars/Base not "
       "found in the time-zone database\n",
       1},
      {"timezone: [\n", "", 1},  // the parser's text, after the file's name
      {"ics_url: 12\n", "ingest: no ics_url configured\n", 1},
      {"ics_url: " + v.feeds.base_url() + "/gone.ics\n", "ingest: fetch failed: HTTP status 404\n",
       1},
  };
  for (const Case& c : cases) {
    // Removing the directory gives the first case its missing file and keeps one case's config
    // from reaching the next.
    fs::remove_all(v.vault / "config");
    if (!c.config.empty()) v.config(c.config);
    const auto r = v.ingest();
    EXPECT_EQ(r.exit_code, c.exit_code) << c.config;
    EXPECT_EQ(r.err, "") << c.config;
    if (c.want.empty()) {
      EXPECT_TRUE(
          r.out.starts_with("ingest: config unreadable: config/ingest.yaml does not read "
                            "as YAML ("))
          << r.out;
    } else {
      EXPECT_EQ(r.out, c.want) << c.config;
    }
  }
  // Checked once after the loop, because the cases share one vault: whatever a failing run had
  // written would still be there.
  EXPECT_FALSE(fs::exists(v.vault / "state"));
  EXPECT_FALSE(fs::exists(v.vault / "tasks"));
}

// The service path: every vault below is signed in (its credential in a private keyring) and the
// fake service answers /ingest-ics with the next scripted reply.
TEST(IngestCli, ServiceFeedAndItsFallbacks) {
  TempDir dir;
  FakeService service;
  FakeService feeds;
  feeds.reply("/lms.ics", FakeReply::text(kIngestFeed, 200));
  // The token and key must match what the vaults present: "tok-1" is stored in the keyring by the
  // script, and "anon-1" is the `anon_key` of each cloud.yaml.
  service.require_auth("tok-1", "anon-1");
  // Replies are handed out in the order of the requests, so this list and `vaults` below must keep
  // the same order. The first reply has an extra field that must be ignored, the fourth a line
  // break in its error text, and the fifth is a success without the `ics` field.
  service.script(
      "/ingest-ics",
      {
          FakeReply::json(JsonValue{{"ics", kIngestFeed}, {"other", 1}}),
          FakeReply::json(JsonValue{{"error", "no lms_ics source for this account"}}, 404),
          FakeReply::json(JsonValue{{"error", "no lms_ics source for this account"}}, 404),
          FakeReply::json(JsonValue{{"error", "boom\nline"}}, 500),
          FakeReply::json(JsonValue{{"feed", "x"}}),
          FakeReply::json(JsonValue{{"ics", kIngestFeed}}),
      });

  const std::string feed_url = feeds.base_url() + "/lms.ics";
  // Vault name and extra config lines. A vault with an empty second part has no `ics_url` to fall
  // back on, which decides whether a refused request ends in a fetch, a skip or a failure.
  const std::vector<std::pair<std::string, std::string>> vaults = {
      {"served", "ics_url: " + feeds.base_url() + "/never.ics\n"},
      {"none", ""},
      {"fallback", "ics_url: " + feed_url + "\n"},
      {"refused", ""},
      {"no-ics", ""},
      {"ranked", ""},
  };
  // `secret-tool store` reads the secret from standard input, and printf '%s' sends it without a
  // line end. Exit code 91 sets a failed store apart from a failure of the engine.
  std::string script =
      "printf '%s' '{\"access_token\": \"tok-1\"}' | "
      "secret-tool store --label 'Brisol session' target brisol:session:test user alice || "
      "exit 91\n";
  for (const auto& [name, extra] : vaults) {
    const fs::path vault = dir / name;
    write_file(vault / "config/cloud.yaml", "api_base: " + service.base_url() +
                                                "/\nanon_key: anon-1\nsession_credential_target: "
                                                "brisol:session:test\naccount_id: acct-1\n");
    write_file(vault / "config/ingest.yaml", "course_map:\n  CS-101: cs-101\n" + extra);
    // Each run is framed by a "== name" heading and an echoed exit code. The echo also makes the
    // shell go on after a run that fails, so the script as a whole still returns 0.
    script += "echo '== " + name + "'\nTZ=America/Chicago " +
              pinned_clock_shell("@2025-03-21 08:00:00") + engine_binary().string() +
              " ingest --vault " + vault.string() + "; echo \"exit $?\"\n";
  }
  // The script has only been put together so far, not run, so this file is in place before the
  // vault's ingest starts. It makes "ranked" the one vault that is past its first run.
  write_file(dir / "ranked/state/today.md", "# today\n");
  const auto r = run_in_keyring_session(dir.path(), script);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const Lines out = lines_of(r.out);
  // Returns the lines between a vault's heading and the next one, the echoed "exit N" being the
  // last.
  const auto section = [&](const std::string& name) {
    Lines lines;
    auto it = std::find(out.begin(), out.end(), "== " + name);
    for (++it; it != out.end() && !it->starts_with("== "); ++it) lines.push_back(*it);
    return lines;
  };
  // The same lines as a first run that fetches the feed itself, plus the echoed exit code.
  const Lines imported = {"archived (imported-past) cs-101-quiz-1",
                          "skipped (institutional calendar entry): Spring break",
                          "created cs-101-essay-2",
                          "ingest: first run \u2014 1 item(s) already past were archived",
                          "skipped 1 malformed event(s)",
                          "ingest: 3 events, 5 action(s)",
                          "exit 0"};
  EXPECT_EQ(section("served"), imported);
  // A 404 saying that the account has no feed is not a failure when the vault names none either:
  // one line and exit 0. The 500 and the reply without `ics` below end with exit 1.
  EXPECT_EQ(section("none"),
            (Lines{"ingest: no LMS feed on this account \u2014 skipped", "exit 0"}));
  Lines fallback = imported;
  // The notice about the fallback comes before the import lines and is not counted as an action:
  // the summary still says five.
  fallback.insert(fallback.begin(),
                  "ingest: /ingest-ics unavailable (the service refused (HTTP 404: no lms_ics "
                  "source for this account)); using the vault's ics_url");
  EXPECT_EQ(section("fallback"), fallback);
  // The line break in the service's error text is printed as a space, so the message stays on one
  // line.
  EXPECT_EQ(section("refused"),
            (Lines{"ingest: no feed \u2014 the service answered HTTP 500 (the service refused "
                   "(HTTP 500: boom line)) and no ics_url is configured",
                   "exit 1"}));
  EXPECT_EQ(section("no-ics"),
            (Lines{"ingest: no feed \u2014 the service is unavailable (an unreadable reply (the "
                   "reply carried no ics field)) and no ics_url is configured",
                   "exit 1"}));
  EXPECT_EQ(section("ranked"),
            (Lines{"created cs-101-quiz-1", "skipped (institutional calendar entry): Spring break",
                   "created cs-101-essay-2", "skipped 1 malformed event(s)",
                   "ingest: 3 events, 4 action(s)", "exit 0"}));

  const auto requests = service.requests();
  // Must hold before the indexing below. The requests arrive in vault order, so the sixth belongs
  // to "ranked", the one that asks without `first_run=1`.
  ASSERT_EQ(requests.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(requests[i].target, "/ingest-ics?first_run=1");
  EXPECT_EQ(requests[5].target, "/ingest-ics");
  // The served feed was used as it came: the vault's own ics_url was never asked for.
  const auto feed_requests = feeds.requests();
  // The single fetch is the "fallback" vault's.
  ASSERT_EQ(feed_requests.size(), 1u);
  EXPECT_EQ(feed_requests[0].path, "/lms.ics");
}

// A seen ledger whose open, fstat or read fails once is no answer: the task the student deleted
// is not made again, no uid is entered twice, and the next run reads the whole ledger.
TEST(IngestCli, ALedgerThatCannotBeReadBringsBackNoDeletedTask) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  IngestVault v;
  ASSERT_EQ(v.ingest().exit_code, 0);
  fs::remove(v.vault / "tasks/cs-101-essay-2.md");
  // `rank` writes state/today.md, so the runs below are not first runs and print no first-run
  // total. The essay is now missing from tasks/ while its uid stays in the ledger, which is how a
  // deletion is recognised.
  const auto ranked = run_engine({"rank", "--vault", v.vault.string()}, kIngestPinned);
  ASSERT_EQ(ranked.exit_code, 0) << ranked.out << ranked.err;
  const std::string ledger = v.file("state/ingest-seen.md");
  ASSERT_EQ(count_of(ledger, "_901_1-gradable@lms.example"), 1u) << ledger;

  const fs::path kept = v.dir / "kept";
  // The failing runs start from this copy, so the numbers counted on the same tree below stay
  // valid for each of them.
  copy_tree(v.vault, kept);
  const fs::path& log = v.log;
  const auto faulted = [&](long n) { return v.ingest_failing(n); };
  ASSERT_EQ(faulted(0).exit_code, 0);
  // The number of each kind of call on the ledger, counted in a run where none failed.
  std::map<std::string, long> call_at;
  for (const std::string& line : lines_of(read_file(log))) {
    if (!line.ends_with("/state/ingest-seen.md")) continue;
    // A log line is number, call, path. For "12 openat /v/state/ingest-seen.md" the text between
    // the first and the last space is "openat", and std::stol below stops at the first space and
    // gives 12.
    const std::string call = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    // Matching by prefix lets "open" stand for openat and the like. The first call of each kind on
    // the ledger is the one kept.
    for (const std::string kind : {"open", "fstat", "read"}) {
      if (call.starts_with(kind) && !call_at.contains(kind)) call_at[kind] = std::stol(line);
    }
  }
  for (const std::string kind : {"open", "fstat", "read"}) {
    // Without a call of this kind there would be nothing to fail, and the checks below would say
    // nothing about it.
    ASSERT_TRUE(call_at.contains(kind)) << kind << "\n" << read_file(log);
    fs::remove_all(v.vault);
    copy_tree(kept, v.vault);
    const auto r = faulted(call_at[kind]);
    EXPECT_EQ(r.exit_code, 0) << kind << r.err;
    // Without the ledger a uid that has no task could be new or deleted, so no task is made in
    // this run. The run still ends with 0, and the notice counts as one of the three actions.
    EXPECT_EQ(lines_of(r.out),
              (Lines{"ingest: state/ingest-seen.md unreadable (Input/output error); no new task "
                     "this run",
                     "skipped (institutional calendar entry): Spring break",
                     "skipped 1 malformed event(s)", "ingest: 3 events, 3 action(s)"}))
        << kind;
    EXPECT_FALSE(fs::exists(v.vault / "tasks/cs-101-essay-2.md")) << kind;
    // Unchanged byte for byte: a run that could not read the ledger must not append to it, or a
    // uid could be entered twice.
    EXPECT_EQ(v.file("state/ingest-seen.md"), ledger) << kind;

    // The fault has passed, so the entry is read again and the missing task is reported as
    // deleted.
    const auto next = v.ingest();
    EXPECT_EQ(lines_of(next.out),
              (Lines{"skipped (institutional calendar entry): Spring break",
                     "skipped (deleted earlier): Essay 2", "skipped 1 malformed event(s)",
                     "ingest: 3 events, 3 action(s)"}))
        << kind;
    EXPECT_FALSE(fs::exists(v.vault / "tasks/cs-101-essay-2.md")) << kind;
    EXPECT_EQ(v.file("state/ingest-seen.md"), ledger) << kind;
  }
}

// A task note whose open, look or read fails once while the source-uid index is built may carry
// any item's uid: its item is neither "deleted earlier" nor made a second time, the line names the
// note, and the next run finds the task again.
TEST(IngestCli, ATaskThatCannotBeReadIsNeitherDeletedNorNew) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  IngestVault v;
  ASSERT_EQ(v.ingest().exit_code, 0);
  const fs::path kept = v.dir / "kept";
  copy_tree(v.vault, kept);
  const auto faulted = [&](long n) { return v.ingest_failing(n); };
  ASSERT_EQ(faulted(0).exit_code, 0);
  std::vector<long> calls;
  // Every matching call on the note is collected here, not just the first of each kind, because a
  // run may open the same note more than once.
  for (const LoggedCall& call : read_logged_calls(v.log)) {
    if (!call.path.ends_with("/tasks/cs-101-essay-2.md")) continue;
    for (const char* kind : {"open", "fstat", "read"}) {
      if (call.name.starts_with(kind)) calls.push_back(call.n);
    }
  }
  ASSERT_FALSE(calls.empty());
  std::size_t named = 0;
  for (const long n : calls) {
    SCOPED_TRACE(n);
    fs::remove_all(v.vault);
    copy_tree(kept, v.vault);
    const auto r = faulted(n);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Added up over the runs, because a failing call may belong to another reading of the note
    // than the index's, and then this line need not appear.
    named += count_of(r.out, "skipped (cannot tell: tasks/cs-101-essay-2.md could not be read (");
    EXPECT_EQ(r.out.find("deleted earlier"), std::string::npos) << r.out;
    // Exactly this one file: the task was neither lost nor made again under a second name.
    EXPECT_EQ(files_in(v.vault / "tasks"), Lines{"cs-101-essay-2.md"}) << r.out;
    const auto next = v.ingest();
    EXPECT_EQ(next.out.find("deleted earlier"), std::string::npos) << next.out;
    EXPECT_EQ(files_in(v.vault / "tasks"), Lines{"cs-101-essay-2.md"}) << next.out;
  }
  // A read the index itself could not make is named.
  EXPECT_GT(named, 0u);
}

}  // namespace
}  // namespace brisol::testing
