// Whole-process tests of `surface` under a pinned clock and zone: the document of every view
// (golden files over the example vault with a runs ledger, a journal day and a plan file added),
// the option errors and the revision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/support.hpp"

namespace brisol::testing {
namespace {

// Runs the engine as a child process against a throwaway vault, then checks its exit code, its two
// output streams and the JSON it prints. The fixture lays an overlay on a copy of the example
// vault; `pinned` fixes view, date, clock and build identifier and hands over to `surface`, which
// adds the vault path and starts the process. Tests that study one option call `surface` directly,
// so whatever they leave out falls back to the engine's defaults and the faked system clock. Some
// tests write extra notes first, which must happen before the run that reads them. The last test
// does without the fixture because it needs a vault that does not exist.
const RunOptions kSurfacePinned{.faketime = "2026-03-04 13:00:00", .tz = "America/New_York"};
// These names serve both as `--view` arguments and as golden file stems, so a view added here also
// needs its golden file.
const char* const kViews[] = {"today",     "overdue",      "week",   "later", "all",
                              "decisions", "good-to-know", "issues", "runs"};

// GoogleTest builds a new fixture object for each test, so notes written into the vault by one
// test are not seen by another.
class SurfaceCli : public ::testing::Test {
 protected:
  // The example vault goes in first and the overlay on top of it. Expected values below rest on
  // both trees, so a change to either can move counts, texts and golden files.
  void SetUp() override {
    copy_tree(source_dir() / "examples/vault", vault.path());
    copy_tree(source_dir() / "engine/tests/fixtures/surface/overlay", vault.path());
  }
  ProcessResult surface(std::vector<std::string> args, const RunOptions& opts = kSurfacePinned) {
    std::vector<std::string> argv = {"surface", "--vault", vault.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_engine(argv, opts);
  }
  // The `--now` of 08:00 differs from the 13:00 of the faked system clock, so a value taken from
  // the wrong clock shows up in the document. A fixed `--build-sha` keeps the golden files
  // independent of the checkout. Arguments in `more` follow the fixed ones.
  ProcessResult pinned(const std::string& view, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--view",      view,    "--today",
                                     "2026-03-04",  "--now", "2026-03-04T08:00",
                                     "--build-sha", "pinned"};
    args.insert(args.end(), more.begin(), more.end());
    return surface(args);
  }
  TempDir vault;
};

// The path lies in the source tree, not in the temporary vault, so an update run changes the
// checkout itself.
std::string golden_path(const std::string& view) {
  return (source_dir() / "engine/tests/fixtures/surface/golden" / (view + ".json")).string();
}

TEST_F(SurfaceCli, EveryViewMatchesItsGoldenDocument) {
  // BRISOL_UPDATE_GOLDEN=1 rewrites the files after a deliberate change of the document.
  const char* update = std::getenv("BRISOL_UPDATE_GOLDEN");
  // Copying each name into a std::string lets `golden_path` append to it.
  for (const std::string view : kViews) {
    const ProcessResult r = pinned(view);
    // A failed run ends the test here, before an update could replace a golden file with its
    // output.
    ASSERT_EQ(r.exit_code, 0) << view << r.err;
    EXPECT_EQ(r.err, "");
    // Just the value 1 rewrites. The comparison below still runs, now against the text written a
    // moment ago.
    if (update != nullptr && std::string(update) == "1") write_file(golden_path(view), r.out);
    EXPECT_EQ(r.out, read_file(golden_path(view))) << view;
  }
}

TEST_F(SurfaceCli, OneLineWithEveryKeyListOnlyOnListViewsMovedOnlyOnToday) {
  const char* const keys[] = {"schema",
                              "view",
                              "today",
                              "now",
                              "revision",
                              "topline",
                              "delta",
                              "verdict",
                              "meter",
                              "gauge",
                              "must_do",
                              "recommended",
                              "list",
                              "the_day",
                              "decisions",
                              "ahead",
                              "coming_up",
                              "good_to_know",
                              "closed_this_week",
                              "runs_panel",
                              "issues_panel",
                              "nav_counts",
                              "empty",
                              "texts",
                              "unreadable",
                              "warnings"};
  // With std::string the `view == "overdue"` tests below compare characters; with plain `const
  // char*` they would compare pointers.
  for (const std::string view : kViews) {
    const ProcessResult r = pinned(view);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The document must be a single line closed by a newline, so a caller can read it as one
    // record.
    ASSERT_EQ(lines_of(r.out).size(), 1u);
    ASSERT_EQ(r.out.back(), '\n');
    const auto doc = nlohmann::json::parse(r.out);
    for (const char* key : keys) EXPECT_TRUE(doc.contains(key)) << view << " " << key;
    EXPECT_EQ(doc["view"], view);
    const bool list_view = view == "overdue" || view == "week" || view == "later" || view == "all";
    // The `list` key is present in every view, but holds null outside the four list views. `moved`
    // and `grades` behave differently: they are left out altogether when there is nothing to tell.
    EXPECT_EQ(doc["list"].is_null(), !list_view) << view;
    if (list_view) {
      EXPECT_EQ(doc["list"]["horizon"], view);
    }
    // state/plan.json opens today at 13:00 instead of 08:00: the morning's work moves.
    EXPECT_EQ(doc.contains("moved"), view == "today") << view;
    // The vault as set up has no grade to show; the grades test further down adds one and then
    // finds exactly one.
    EXPECT_FALSE(doc.contains("grades"));
    EXPECT_EQ(doc["topline"]["engine_build"], "pinned");
    EXPECT_EQ(doc["topline"]["generated_by"], "local");
    // This is three days before the pinned `--now`, so it is not the moment of printing. Without a
    // vault the field is null.
    EXPECT_EQ(doc["topline"]["generated_at"], "2026-03-01 09:00");
    EXPECT_EQ(doc["delta"]["since_kind"], "run");
    EXPECT_EQ(doc["gauge"]["points"].size(), 2u);
  }
}

// These cases go through `surface`, not `pinned`, so the bad option stands alone. View names are
// case-sensitive ("Today" fails), and dates are checked against the calendar, so 30 February is
// refused although its form is right.
TEST_F(SurfaceCli, OptionErrorsExitTwoWithNothingOnStandardOutput) {
  // The `runs` case pairs a wrong view with text that is not YAML and expects the complaint about
  // the view, so the view is checked before the window is parsed. The later window cases name no
  // view and still get as far as the day checks, so the default view is today. A window may not
  // run past midnight (20:00 to 08:00), and two windows for one day are refused, not merged.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--view", "Today"}, "brisol-engine: unknown view \"Today\"\n"},
      {{"--view", "x"}, "brisol-engine: unknown view \"x\"\n"},
      {{"--today", "2026-13-01"}, "brisol-engine: bad --today \"2026-13-01\"\n"},
      {{"--now", "2026-03-04 8am"}, "brisol-engine: bad --now \"2026-03-04 8am\"\n"},
      {{"--now", "2026-02-30T08:00"}, "brisol-engine: bad --now \"2026-02-30T08:00\"\n"},
      {{"--view", "runs", "--window", "not even yaml: ["},
       "brisol-engine: bad --window: --window previews the today view, not \"runs\"\n"},
      {{"--window", "[{days: [mon], start: '20:00', end: '08:00'}]"},
       "brisol-engine: bad --window: planning day mon: 20:00–08:00 is not a valid window\n"},
      {{"--window",
        "[{days: [mon], start: '08:00', end: '20:00'}, {days: [mon], start: '09:00', end: "
        "'21:00'}]"},
       "brisol-engine: bad --window: planning day mon: listed twice\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = surface(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.err;
    EXPECT_EQ(r.out, "");
    // The whole stream is compared, so a second message or a missing newline fails too.
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(SurfaceCli, TheRevisionIgnoresTheClockAndFollowsTheBuildIdentifier) {
  auto doc_of = [](const ProcessResult& r) { return nlohmann::json::parse(r.out); };
  const auto at8 = doc_of(pinned("today"));
  // This run also leaves out `--view`, so the default view has to yield the same revision as an
  // explicit `today`.
  const auto at9 = doc_of(
      surface({"--today", "2026-03-04", "--now", "2026-03-04T09:15", "--build-sha", "pinned"}));
  // Shows that the later clock did reach the document; without this, equal revisions would prove
  // little.
  EXPECT_EQ(at9["now"], "2026-03-04T09:15");
  EXPECT_EQ(at8["revision"], at9["revision"]);
  const auto other = doc_of(
      surface({"--today", "2026-03-04", "--now", "2026-03-04T08:00", "--build-sha", "other"}));
  // The counterpart of the equality above: a revision that never changed would pass that check but
  // fail here.
  EXPECT_NE(other["revision"], at8["revision"]);
  // The compiled-in identifier: seven hex digits of the checkout, or "unknown" outside one.
  const auto built = doc_of(surface({"--today", "2026-03-04", "--now", "2026-03-04T08:00"}));
  const std::string id = built["topline"]["engine_build"];
  EXPECT_TRUE(id == "unknown" ||
              (id.size() == 7 && id.find_first_not_of("0123456789abcdef") == std::string::npos))
      << id;
}

TEST_F(SurfaceCli, PinnedDateAndClockAreIndependentAndPlacedInTheVaultZone) {
  // Only --now: the date stays the system date (13:00 New York on 4 March).
  auto r = surface({"--now", "2026-03-01T23:30"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["today"], "2026-03-04");
  // The clock keeps its own date, 1 March, while `today` stays on 4 March: neither option is
  // derived from the other.
  EXPECT_EQ(doc["now"], "2026-03-01T23:30");
  // 02:30 on 8 March 2026 does not exist in New York: the clock moves forward by the gap.
  doc = nlohmann::json::parse(surface({"--now", "2026-03-08T02:30"}).out);
  EXPECT_EQ(doc["now"], "2026-03-08T03:30");
  // Seconds and a fraction may follow.
  doc = nlohmann::json::parse(surface({"--now", "2026-03-04T08:00:59.5"}).out);
  // Seconds are cut off, not rounded: 08:00:59.5 gives 08:00 and not 08:01.
  EXPECT_EQ(doc["now"], "2026-03-04T08:00");
  // Only --today: the clock stays the system clock.
  doc = nlohmann::json::parse(surface({"--today", "2026-03-10"}).out);
  EXPECT_EQ(doc["today"], "2026-03-10");
  // Moving `--today` to 10 March leaves the date inside `now` on 4 March, at the faked 13:00.
  EXPECT_EQ(doc["now"], "2026-03-04T13:00");
}

// 4 March 2026 is a Wednesday, so the `wed` entry is the one that applies to the pinned day.
TEST_F(SurfaceCli, AWindowPreviewTellsWhatItMoves) {
  // The template's own window for today gives no `moved` even though plan.json differs.
  std::vector<std::string> same = {"--window", "[{days: [wed], start: '08:00', end: '21:00'}]"};
  auto doc = nlohmann::json::parse(pinned("today", same).out);
  EXPECT_FALSE(doc.contains("moved"));
  // Opening at 13:00 instead of 08:00 takes five hours from the morning, so there is something to
  // report as moved.
  std::vector<std::string> late = {"--window", "[{days: [wed], start: '13:00', end: '21:00'}]"};
  doc = nlohmann::json::parse(pinned("today", late).out);
  // `doc` is not const, so indexing a missing key would insert a null and the string conversion
  // below would throw. The assertion stops the test first with a clearer message.
  ASSERT_TRUE(doc.contains("moved"));
  EXPECT_FALSE(doc["moved"]["text"].get<std::string>().empty());
}

TEST_F(SurfaceCli, GradesInfoIssuesAndUnreadableTaskNotesReachTheDocument) {
  // The unclosed bracket makes the front matter invalid YAML. One such note must not fail the run:
  // it is listed by its path within the vault and the rest is still read.
  write_file(vault / "tasks/broken.md", "---\ntitle: [unclosed\n---\n");
  // The stem `bio` is what the grade note below gives as its `course`.
  write_file(vault / "courses/bio.md", "---\ntitle: Biology\n---\n");
  write_file(vault / "grades/lab.md",
             "---\ncourse: bio\nstatus: graded\nscore: 92.996\npossible: 100\ntitle: Lab\n---\n");
  write_file(vault / "issues/one.md",
             "---\ntype: issue\nstatus: open\nid: iss-1\ntitle: Broken feed\n---\n");
  const ProcessResult r = pinned("all");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["unreadable"], nlohmann::json::array({"tasks/broken.md"}));
  ASSERT_EQ(doc["grades"].size(), 1u);
  // 92.996 of 100 is shown rounded as 93.0 while the letter stays A−. On the common scale where A
  // starts at 93, that means the letter comes from the unrounded score. The sign in the letter is
  // U+2212, not a hyphen.
  EXPECT_EQ(doc["grades"][0]["pct"], 93.0);
  EXPECT_EQ(doc["grades"][0]["letter"], "A\u2212");
  EXPECT_EQ(doc["issues_panel"]["rows"][0]["id"], "iss-1");
  // The navigation counts are held against the panels they lead to, so the two cannot drift apart.
  EXPECT_EQ(doc["nav_counts"]["issues"]["count"], doc["issues_panel"]["open_count"]);
  EXPECT_EQ(doc["nav_counts"]["good_to_know"]["count"], doc["good_to_know"].size());
}

TEST_F(SurfaceCli, TheDayShowsTheLabOnceFromTheDayWindowOnBesideTheCalendar) {
  const auto doc = nlohmann::json::parse(pinned("today").out);
  const auto& day = doc["the_day"];
  EXPECT_EQ(day["all_day"], nlohmann::json::array({"Midterm week"}));
  // The all-day entries appear by title alone; their uids must not reach the document.
  EXPECT_FALSE(day.contains("all_day_uids"));
  // The lab commitment meets 07:00-09:00 and the calendar holds the same meeting: one block,
  // from the day window's 08:00 on.
  std::vector<nlohmann::json> labs;
  for (const auto& block : day["blocks"]) {
    if (block["label"] == "CHEM 101 lab") labs.push_back(block);
  }
  ASSERT_EQ(labs.size(), 1u);
  EXPECT_EQ(labs[0]["start"], "08:00");
  EXPECT_EQ(labs[0]["end"], "09:00");
  EXPECT_EQ(labs[0]["kind"], "class");
  // Hours follow the clipped block, 08:00 to 09:00, not the two hours of the full meeting.
  EXPECT_EQ(labs[0]["hours"], 1.0);
  // Starts are zero-padded HH:MM, so text order is time order. The empty string sorts before all
  // of them, and equal starts are allowed.
  std::string previous;
  for (const auto& block : day["blocks"]) {
    const std::string start = block["start"];
    EXPECT_LE(previous, start);
    previous = start;
  }
  // Spanish vocabulary review recurs on Wednesdays.
  EXPECT_EQ(day["commitments"], doc["recommended"]["commitments"]);
  EXPECT_EQ(day["commitments_hours"], 0.5);
  EXPECT_EQ(doc["ahead"]["buckets"].size(), 14u);
  EXPECT_EQ(doc["nav_counts"]["all"]["count"], doc["topline"]["active"]);
  EXPECT_EQ(doc["nav_counts"]["today"]["count"], doc["must_do"]["total_count"]);
}

TEST_F(SurfaceCli, DecisionsEventsClosedNotesRunsAndJournalWarningsReachTheDocument) {
  // An event booked through an answer to its series, on a card executed on Sunday 1 March.
  write_file(vault / "state/events.md",
             "# Event roster\n\n### Thu 2026-03-05\n\n- 18:00\xE2\x80\x93"
             "19:30 \xC2\xB7 **Robotics Night** \xC2\xB7 Engineering \xC2\xB7 @ Hall 2 \xC2\xB7 "
             "`localist:9`\n");
  // `localist:9` ties this answer to the roster line above, and `from:` names the card written
  // next. Both links are needed for the provenance text checked below.
  write_file(vault / "state/events-seen.md",
             "- localist:9 \xC2\xB7 Robotics Night \xC2\xB7 verdict:obligation \xC2\xB7 "
             "by:agent:brisol.carry \xC2\xB7 from:appr_00000000aa \xC2\xB7 "
             "start:2026-03-05T18:00:00 \xC2\xB7 end:2026-03-05T19:30:00 \xC2\xB7 "
             "answered 2026-03-01\n");
  // The card's `executed_at` supplies the "Sun 3/1" in the provenance, and its id must match the
  // `from:` above.
  write_file(vault / "archive/series.md",
             "---\ntype: approval\nkind: event-check\nstatus: executed\nid: appr_00000000aa\n"
             "executed_at: '2026-03-01T10:00'\n---\n");
  // A closing record and a damaged line in a day file that both the delta and the closed-week
  // reads cover.
  const fs::path day = vault / "state/journal/2026-03-03.jsonl";
  write_file(day, read_file(day) +
                      "{\"actor\": \"student\", \"field\": \"status\", \"id\": \"task_1\", "
                      "\"new\": \"done\", \"op\": \"set\", \"path\": \"tasks/essay.md\", "
                      "\"ts\": \"2026-03-03T17:00:00.000Z\", \"via\": \"cli\"}\n{not json\n");

  // The view is `decisions`, yet events, closed notes, runs and must-do amendments are checked
  // too: those parts are filled whichever view is asked for.
  const ProcessResult r = pinned("decisions");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  // Two reads meet the damaged line, but it may be reported just once.
  ASSERT_EQ(doc["warnings"].size(), 1u) << doc["warnings"];
  EXPECT_NE(doc["warnings"][0].get<std::string>().find("2026-03-03.jsonl:3"), std::string::npos);
  ASSERT_EQ(doc["closed_this_week"].size(), 1u);
  // The record carries no title; the expected one equals the stem of its path, tasks/essay.md.
  EXPECT_EQ(doc["closed_this_week"][0]["title"], "essay");
  EXPECT_EQ(doc["closed_this_week"][0]["mark"], "me");
  // The record's 17:00 UTC is 12:00 in New York, five hours behind until the clocks change on 8
  // March.
  EXPECT_EQ(doc["closed_this_week"][0]["when"], "2026-03-03 12:00");

  ASSERT_EQ(doc["coming_up"].size(), 1u);
  const auto& event = doc["coming_up"][0];
  EXPECT_EQ(event["when"], "Thu 3/5 18:00");
  EXPECT_EQ(event["accepted"], true);
  EXPECT_EQ(event["provenance"], "Accepted \xC2\xB7 from your answer to the series on Sun 3/1");

  // The example vault's two pending cards: the task proposal first, then the mail's amendment.
  const auto& decisions = doc["decisions"];
  EXPECT_EQ(decisions["pending"], 2);
  EXPECT_EQ(doc["nav_counts"]["decisions"]["count"], 2);
  ASSERT_EQ(decisions["cards"].size(), 2u);
  EXPECT_EQ(decisions["cards"][0]["slug"], "task-club-fair-shift");
  EXPECT_FALSE(decisions["cards"][0].contains("from"));
  EXPECT_EQ(decisions["cards"][1]["urgency"], "increases");
  EXPECT_EQ(decisions["cards"][1]["why"],
            "Professor Lindqvist's announcement moves problem set 6 to Thursday 11:59pm.");
  EXPECT_TRUE(decisions["empty_text"].is_null());
  // The amendment shows up twice in the document: as a decision card and, with the path of its
  // proposal, beside the must-do work.
  ASSERT_EQ(doc["must_do"]["amendments"].size(), 1u);
  EXPECT_EQ(doc["must_do"]["amendments"][0]["proposal_path"],
            "approvals/amend-math-problem-set-6-due.md");

  // The cloud run of 3 March never ended; the local run of 1 March lies before the 48 hours.
  const auto& runs = doc["runs_panel"];
  ASSERT_EQ(runs["recent"].size(), 1u);
  EXPECT_EQ(runs["recent"][0]["result"], "running");
  // The list and the text use different spans. Counted back from 08:00 on 4 March, 48 hours reach
  // 08:00 on 2 March and take in the cloud run, while 24 hours reach 08:00 on 3 March and find
  // none.
  EXPECT_EQ(runs["empty_text"], "No run recorded in the last 24 hours.");
}

// A path that does not exist is not an error: the run exits with zero and prints a document whose
// parts hold their empty values and texts.
TEST(SurfaceCliVault, AMissingVaultPrintsTheEmptyDocument) {
  TempDir dir;
  const ProcessResult r = run_engine({"surface", "--vault", (dir / "nowhere").string(), "--today",
                                      "2026-03-04", "--now", "2026-03-04T08:00"},
                                     kSurfacePinned);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["topline"]["active"], 0);
  EXPECT_EQ(doc["verdict"]["headline"], "Nothing active.");
  EXPECT_EQ(doc["delta"]["since_kind"], "none");
  EXPECT_EQ(doc["gauge"]["direction"], "no-history");
  EXPECT_TRUE(doc["topline"]["generated_at"].is_null());
  EXPECT_FALSE(doc.contains("moved"));
  EXPECT_EQ(doc["must_do"]["empty_text"], "Nothing is at risk today.");
  EXPECT_EQ(doc["empty"]["must_do"], "Nothing is at risk today.");
  EXPECT_EQ(doc["recommended"]["empty_text"], "No spare capacity today.");
  // The fortnight ahead is laid out even with no data, and all fourteen days count as clear.
  EXPECT_EQ(doc["ahead"]["buckets"].size(), 14u);
  EXPECT_EQ(doc["ahead"]["clear_days"].size(), 14u);
  EXPECT_EQ(doc["ahead"]["takeaway"], "Nothing due in the next fortnight.");
  // Printing the document only reads: it must not create the missing vault directory.
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

}  // namespace
}  // namespace brisol::testing
