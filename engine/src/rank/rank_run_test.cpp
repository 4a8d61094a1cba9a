/*
 * Checks the rank run from two sides. The first tests fill a RankTally by hand and compare the
 * summary, result word and step records computed from it, so they need no vault. The ScriptedRun
 * tests run the whole pipeline in a temporary vault under a fake platform, replacing single passes
 * with lambdas that log their call, return chosen results or throw. They then read back what the
 * run left on disk: the run records of the day, state/today.md and the runner log.
 */
#include "rank/rank_run.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "platform/child_process.hpp"
#include "platform/file_lock.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::rank {
namespace {

using namespace ::brisol::approvals;
using namespace ::brisol::planning;
using namespace ::brisol::runs;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// --- summary, warnings and steps ---------------------------------------------------------------

struct SummaryCase {
  // Printed when an expectation fails, as the cases share one loop and its line number would not
  // tell them apart.
  std::string name;
  RankTally tally;
  std::string summary;
  std::string result;
};

// Builds a tally inside an initializer list. Fields the callback leaves alone keep their defaults
// of zero or empty, so a case shows just what matters to it.
RankTally tally_with(std::function<void(RankTally&)> fill) {
  RankTally t;
  fill(t);
  return t;
}

// Compares whole strings, so order, separators and the parts left out for zero counts are all
// pinned. A change to the summary wording has to be made here too.
TEST(RankSummary, TextAndResultWord) {
  const std::vector<SummaryCase> cases = {
      {"empty vault", {}, "today.md refreshed (0 active)", "ok"},
      {"unreadable tasks then calendar lines", tally_with([](RankTally& t) {
         t.active = 2;
         // The count and the file names are separate fields of the tally and both reach the text,
         // so a case has to set them in agreement.
         t.unreadable = 2;
         t.unreadable_tasks = {"a.md", "b.md"};
         // Three lines fold to the first plus the number left over, 3 - 1 = 2, which gives "c1 (+2
         // more)".
         t.calendar_lines = {"c1", "c2", "c3"};
       }),
       "today.md refreshed (2 active; 2 unreadable: a.md, b.md; calendar: c1 (+2 more))", "WARN"},
      {"approvals counts without warnings", tally_with([](RankTally& t) {
         t.active = 1;
         t.report.executed = {"x", "y"};
         // Deferred cards are kept in the tally and executed ones in the settlement report, yet
         // both end up in the same approvals part. That part is information, not a warning, so the
         // result stays "ok".
         t.deferred = {"z"};
       }),
       "today.md refreshed (1 active; approvals: 2 executed, 1 deferred)", "ok"},
      {"lines that are counted but make no passes line", tally_with([](RankTally& t) {
         // None of these four kinds of line raises a warning, not even the one about a skipped
         // pass, so the result word stays "ok".
         t.pass_lines = {"external edit due on tasks/a.md",
                         "assigned task_0123456789 to tasks/b.md",
                         "expired info info_0123456789 (Parcel)", "detect_external skipped: x"};
       }),
       "today.md refreshed (0 active)", "ok"},
      {"passes line with duplicate and unmigrated", tally_with([](RankTally& t) {
         // Once one of the counts calls for a passes part, the first three are printed even at
         // zero. Duplicate and unmigrated appear just when they are not zero, which is why the
         // next case ends at "1 re-applied".
         t.pass_lines = {"unreadable: courses/x.md", "duplicate a (b) — c re-idd d",
                         "journal has no migration records — run scripts/migrate_s1 before "
                         "relying on detect_external"};
       }),
       "today.md refreshed (0 active; passes: 1 unreadable, 0 unwritable, 0 re-applied, "
       "1 duplicate, 1 unmigrated)",
       "WARN"},
      {"every warning in its order", tally_with([](RankTally& t) {
         // The fields are filled in another order than the one expected in the text, so the order
         // must come from the summary code: approval counts, unreadable tasks, calendar, events,
         // approval warnings, journal, future records, passes.
         t.pass_lines = {"re-applied due on tasks/a.md from journal 2026-03-01T00:00:00.000Z"};
         // Three records from two devices: the count is of records, while a device is named once,
         // in the order first seen, hence "3 record(s)" and "(laptop, desk)".
         t.future_lines = {"2026-09-01T00:00:00.000Z from laptop is 9000 min in the future",
                           "2026-09-02T00:00:00.000Z from desk is 9000 min in the future",
                           "2026-09-03T00:00:00.000Z from laptop is 9000 min in the future"};
         t.journal_warnings = {"j1"};
         t.report.warnings = {"w1", "w2"};
         t.report.woken = {"s"};
         t.report.rejected = {"r"};
         t.report.expired = {"e"};
         t.event_lines = {"e1"};
         t.calendar_lines = {"c1"};
         t.unreadable = 1;
         t.unreadable_tasks = {"t.md"};
       }),
       "today.md refreshed (0 active; approvals: 1 expired, 1 woken, 1 rejected; 1 unreadable: "
       "t.md; calendar: c1; events: e1; approvals: w1 (+1 more); journal: j1; journal: 3 "
       "record(s) from the future (laptop, desk); passes: 0 unreadable, 0 unwritable, 1 "
       "re-applied)",
       "WARN"},
      {"every day file a read could not take in, in full, before the other journal warnings",
       tally_with([](RankTally& t) {
         // Unread day files are not folded into a "+n more": both get their own journal part. The
         // two ordinary warnings after them do fold, to the first and "(+1 more)".
         t.journal_unread = {"2026-03-05.jsonl unreadable (Input/output error)",
                             "2026-03-06.jsonl unreadable (Is a directory)"};
         t.journal_warnings = {"2026-03-01.jsonl:3 not a record", "2026-03-01.jsonl:4 bad seq"};
       }),
       "today.md refreshed (0 active; journal: 2026-03-05.jsonl unreadable (Input/output error); "
       "journal: 2026-03-06.jsonl unreadable (Is a directory); journal: 2026-03-01.jsonl:3 not a "
       "record (+1 more))",
       "WARN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rank_summary(c.tally), c.summary) << c.name;
    EXPECT_EQ(rank_result_word(c.tally), c.result) << c.name;
  }
}

// The name ends at the first " is " after " from ", so a device called "my laptop is big" would be
// cut to "my laptop". Without a closing " is " the rest of the line is taken, and without " from "
// the result is empty.
TEST(RankSummary, FutureLineDevice) {
  EXPECT_EQ(future_line_device("ts from laptop is 10 min in the future"), "laptop");
  EXPECT_EQ(future_line_device("ts from my laptop is big is 10 min"), "my laptop");
  EXPECT_EQ(future_line_device("ts from laptop"), "laptop");
  EXPECT_EQ(future_line_device("no device here"), "");
}

// No lines give nullopt instead of an empty string, so a caller can tell that there is no part to
// print.
TEST(RankSummary, SummarizeLines) {
  EXPECT_EQ(summarize_lines("x", {}), std::nullopt);
  EXPECT_EQ(summarize_lines("x", {"a"}), "x: a");
  EXPECT_EQ(summarize_lines("x", {"a", "b", "c"}), "x: a (+2 more)");
}

TEST(RankStepRecords, NamesCountsMessagesAndResults) {
  RankTally t;
  // The counts are taken from how these lines begin: the first adds one to external, the second
  // one to unwritable.
  t.pass_lines = {"external create tasks/n.md", "unwritable: tasks/r.md"};
  // Future records add to the passes step's count but not to its message, which holds just the two
  // pass lines.
  t.future_lines = {"x from d is 6 min in the future"};
  t.active = 3;
  t.unreadable = 1;
  t.unreadable_tasks = {"bad.md"};
  // A negative runway has to reach the step record unchanged, not clamped to zero.
  t.runway_days = -2;
  t.deficit_hours_x10 = 15;
  t.must_count = 2;
  t.calendar_lines = {"c1", "c2"};
  t.coming_up = 4;
  t.report.executed = {"a"};
  t.report.pending_cards = 7;
  t.deferred = {"d1", "d2"};
  const auto steps = rank_steps(t);
  // An assertion rather than an expectation, because the indexing below would run past the end of
  // a shorter list.
  ASSERT_EQ(steps.size(), 5u);

  EXPECT_EQ(steps[0].name, "passes");
  EXPECT_EQ(steps[0].result, "WARN");
  // The order of the pairs is compared as well as their values, so reordering the counts in
  // rank_steps fails here.
  EXPECT_EQ(steps[0].counts, (StepCounts{{"unreadable", 0},
                                         {"unwritable", 1},
                                         {"re_applied", 0},
                                         {"external", 1},
                                         {"assigned", 0},
                                         {"duplicate", 0},
                                         {"unmigrated", 0},
                                         {"future", 1}}));
  EXPECT_EQ(steps[0].message, "external create tasks/n.md\nunwritable: tasks/r.md");

  EXPECT_EQ(steps[1].name, "tasks");
  EXPECT_EQ(steps[1].result, "WARN");
  EXPECT_EQ(steps[1].counts, (StepCounts{{"active", 3},
                                         {"unreadable", 1},
                                         {"runway_days", -2},
                                         {"deficit_hours_x10", 15},
                                         {"must_count", 2}}));
  EXPECT_EQ(steps[1].message, "1 unreadable: bad.md");

  EXPECT_EQ(steps[2].name, "calendar");
  EXPECT_EQ(steps[2].result, "WARN");
  // The calendar step carries no counts. Its lines alone make it a warning, and they are joined in
  // full, one to a line, unlike the folded text of the summary.
  EXPECT_TRUE(steps[2].counts.empty());
  EXPECT_EQ(steps[2].message, "c1\nc2");

  EXPECT_EQ(steps[3].name, "events");
  EXPECT_EQ(steps[3].result, "ok");
  // Coming-up events are a plain count and leave the step "ok", since there are no event lines.
  EXPECT_EQ(steps[3].counts, (StepCounts{{"coming_up", 4}}));

  EXPECT_EQ(steps[4].name, "approvals");
  EXPECT_EQ(steps[4].result, "ok");
  // Six counts from two sources: deferred is the length of the tally's own list, pending is the
  // number held in the report, and the others are lengths of the report's lists.
  EXPECT_EQ(steps[4].counts, (StepCounts{{"executed", 1},
                                         {"expired", 0},
                                         {"woken", 0},
                                         {"rejected", 0},
                                         {"deferred", 2},
                                         {"pending", 7}}));
  EXPECT_EQ(steps[4].message, "");
}

// The passes read the journal: a day file one of their reads could not take in makes the step a
// warning and is named after their lines, whatever the counts.
TEST(RankStepRecords, ADayFileAReadMissedIsNamedByThePassesStep) {
  RankTally t;
  // A skipped pass matches none of the counted prefixes, so the warning here can come only from
  // journal_unread.
  t.pass_lines = {"reapply_journal skipped: state/journal/2026-03-05.jsonl unreadable (x)"};
  t.journal_unread = {"2026-03-05.jsonl unreadable (x)"};
  const auto steps = rank_steps(t);
  EXPECT_EQ(steps[0].result, "WARN");
  EXPECT_EQ(steps[0].message,
            "reapply_journal skipped: state/journal/2026-03-05.jsonl unreadable (x)\n"
            "journal: 2026-03-05.jsonl unreadable (x)");
  for (const auto& [name, count] : steps[0].counts) EXPECT_EQ(count, 0) << name;
}

// The match is exact: a capital letter or a trailing space is enough to fall through to "cli".
TEST(RankRunValues, ViaOfRunner) {
  EXPECT_EQ(via_of_runner("local"), "local-runner");
  EXPECT_EQ(via_of_runner("cloud"), "cloud-routine");
  EXPECT_EQ(via_of_runner("manual"), "cli");
  EXPECT_EQ(via_of_runner("Local"), "cli");
  EXPECT_EQ(via_of_runner("local "), "cli");
}

TEST(RankRunValues, CrashErrorVariant) {
  // The generic lambda takes the exception by its concrete type, so make_exception_ptr stores that
  // type. Through a std::exception parameter it would be sliced and the variants could not be told
  // apart.
  auto of = [](auto exception) { return crash_error(std::make_exception_ptr(exception)); };
  const RankError fs_error = of(fs::filesystem_error(
      "cannot open", fs::path("state/x"), std::make_error_code(std::errc::permission_denied)));
  EXPECT_EQ(rank_error_name(fs_error), "Io");
  const RankError stream = of(std::ios_base::failure("stream broke"));
  EXPECT_EQ(rank_error_name(stream), "Io");
  const RankError logic = of(std::out_of_range("index 9"));
  EXPECT_EQ(rank_error_name(logic), "Internal");
  EXPECT_EQ(format_rank_error(logic), "index 9");
  // A thrown int has no what() text, so a fixed message stands in for it.
  EXPECT_EQ(format_rank_error(crash_error(std::make_exception_ptr(42))), "unknown exception");
}

// --- the orchestration over scripted passes ------------------------------------------------------

class ScriptedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // 13:00 UTC is 08:00 in New York on this date, before summer time starts there. The settlement
    // time and the runner-log line expected below are this local time.
    fake_.clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{13};
    fake_.zone = "America/New_York";
    fake_.environment["BRISOL_DEVICE"] = "desk";
    write_file(vault() / "config/ingest.yaml", "timezone: America/New_York\n");
    // The order test builds on this budget: deferral is given the full 10, the events phase what
    // is left after the cards already proposed today.
    write_file(vault() / "config/planning.yaml", "daily_approval_budget: 10\n");
    // The single active task behind the "1 active" of the summaries below.
    write_file(vault() / "tasks/a.md", "---\ntitle: A\ndue: 2026-03-06\n---\n");
  }

  fs::path vault() const { return dir_.path(); }

  // Without a run id the run makes its own, beginning with "manual-", and writes a start and an
  // end record. With a given id there is just the end record, which changes the indexes into
  // records().
  RankResult run(std::optional<std::string_view> run_id = std::nullopt) {
    return run_rank_with(vault(), "2026-03-04", "manual", run_id, RankHooks{}, passes_);
  }

  // Reads the whole day file, so after a second run in the same vault its records follow those of
  // the first.
  std::vector<JsonValue> records() const {
    std::vector<JsonValue> out;
    for (const auto& line : testing::lines_of(read_file(vault() / "state/runs/2026-03-04.jsonl"))) {
      if (!line.empty()) out.push_back(JsonValue::parse(line));
    }
    return out;
  }

  TempDir dir_;
  // Declared before scoped_, which is built from it: members are destroyed in reverse order, so
  // the fake outlives its registration.
  platform::FakePlatform fake_;
  platform::ScopedPlatform scoped_{fake_};
  // Starts as the real passes. A test replaces just those it scripts, and the others do their real
  // work on the temporary vault.
  RankPasses passes_ = default_rank_passes();
};

TEST_F(ScriptedRun, PassesRunInOrderWithTheirActorsAndHandOnTheirResults) {
  std::vector<std::string> calls;
  passes_.fix_note_ids = [&](const fs::path&, const vault::WriteCtx& ctx, journal::Journal&) {
    calls.push_back("ids as " + ctx.actor + " via " + ctx.via);
    return PassLines{"assigned task_0123456789 to tasks/a.md"};
  };
  passes_.reapply_journal = [&](const fs::path&, journal::Journal&) {
    calls.push_back("reapply");
    return PassLines{};
  };
  passes_.detect_external = [&](const fs::path&, journal::Journal&, const std::string& run_id) {
    // Only the first seven characters are logged, "manual-", as the rest of the generated id is
    // not what this test is about.
    calls.push_back("external in " + run_id.substr(0, 7));
    return PassLines{"external edit due on tasks/a.md"};
  };
  passes_.expire_info_items = [&](const fs::path&, const Date&, const vault::WriteCtx& ctx,
                                  journal::Journal&) -> std::expected<PassLines, std::string> {
    calls.push_back("expiry as " + ctx.actor);
    return PassLines{};
  };
  passes_.find_future_records = [&](journal::Journal&) {
    calls.push_back("future");
    return std::vector<std::string>{};
  };
  passes_.defer_over_budget = [&](const fs::path&, const Date&, std::int64_t budget,
                                  const vault::WriteCtx& ctx, journal::Journal&,
                                  const notes::HeldWrites&) {
    calls.push_back(fmt::format("defer {} as {}", budget, ctx.actor));
    return std::vector<std::string>{"late-card"};
  };
  passes_.settle_all_cards = [&](const fs::path&, const Date&, const CivilDateTime& now,
                                 const vault::WriteCtx&, journal::Journal&,
                                 const notes::HeldWrites&) {
    calls.push_back(fmt::format("settle at {:02}:{:02}", now.hour(), now.minute()));
    SettlementReport report;
    report.executed = {"done-card"};
    report.pending_cards = 2;
    return report;
  };
  // Leaves 10 - 4 = 6 for the events phase. The call is not logged, so its place in the order is
  // not checked.
  passes_.approvals_proposed_today = [&](const fs::path&, const Date&) -> std::int64_t {
    return 4;
  };
  // The three cards filed here are added to the two pending after settlement, so the calendar
  // phase must see five.
  passes_.run_events_phase = [&](const fs::path&, const Date&, const vault::WriteCtx& ctx,
                                 std::int64_t budget, const RankHooks&, const RunStart&,
                                 journal::Journal&) {
    calls.push_back(fmt::format("events {} as {}", budget, ctx.actor));
    EventsPhaseResult out;
    out.cards_filed = 3;
    out.coming_up = 1;
    return out;
  };
  // The report comes in by reference and the phase changes it in place: 5 pending becomes 4, the
  // number the approvals step and the day file have to show.
  passes_.run_calendar_phase = [&](const fs::path&, const Date&, const vault::WriteCtx& ctx,
                                   const RankHooks&, SettlementReport& report, journal::Journal&) {
    calls.push_back(fmt::format("calendar with {} pending as {}", report.pending_cards, ctx.actor));
    report.pending_cards -= 1;
    CalendarPhaseResult out;
    out.lines = {"calendar: one feed failed"};
    return out;
  };
  // This warning joins the calendar lines after the feed failure, so the summary folds it into
  // "(+1 more)" and the calendar step lists both.
  passes_.keep_plan_file = [&](const fs::path&, const Date&, const SchedulingContext&, bool) {
    calls.push_back("plan file");
    return std::vector<std::string>{"plan file: could not write state/plan.json (denied)"};
  };

  const RankResult result = run();
  ASSERT_TRUE(result) << format_rank_error(result.error());
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "ids as system:idfix via cli", "reapply", "external in manual-",
                       "expiry as system:expiry", "future", "defer 10 as agent:approvals",
                       "settle at 08:00", "events 6 as agent:events",
                       "calendar with 5 pending as agent:approvals", "plan file"}));
  EXPECT_EQ(result->summary,
            "today.md refreshed (1 active; approvals: 1 executed, 1 deferred; calendar: calendar: "
            "one feed failed (+1 more))");
  EXPECT_EQ(result->result, "WARN");
  EXPECT_EQ(result->today_path, vault() / "state" / "today.md");
  EXPECT_EQ(result->steps.at(4).counts.back(),
            (std::pair<std::string, std::int64_t>{"pending", 4}));
  EXPECT_EQ(result->steps.at(2).message,
            "calendar: one feed failed\nplan file: could not write state/plan.json (denied)");

  const auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].at("run_id"), result->run_id);
  EXPECT_EQ(recs[1].at("summary"), result->summary);
  // The day file shows the pending count as the phases left it.
  EXPECT_NE(read_file(result->today_path).find("**Approvals: 4 pending** (oldest 0d)"),
            std::string::npos);
}

// The shell asks git for the revision as the process starts. The run takes that answer when it
// got the lock at once; after waiting for another run it asks again, as git may answer otherwise.
TEST_F(ScriptedRun, RevisionAskedBeforeTheLockIsTheRunsUnlessItWaited) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoPosixProgramsOnWindows);
  fs::create_directories(vault() / ".git");
  TempDir early_bin;
  TempDir later_bin;
  for (auto [bin, revision] : {std::pair{&early_bin, "early1"}, std::pair{&later_bin, "later2"}}) {
    write_file(*bin / "git", fmt::format("#!/bin/sh\necho {}\n", revision));
    fs::permissions(*bin / "git", fs::perms::owner_all);
  }
  auto run_with_early_question = [&] {
    // PATH is switched between the early question and the run. "early1" in a record therefore
    // means the early answer was kept, and "later2" that git was asked again.
    fake_.environment["PATH"] = early_bin.path().string() + ":/usr/bin:/bin";
    RankHooks hooks;
    hooks.revision = std::make_unique<runs::RevisionQuestion>(runs::ask_git_revision(vault()));
    fake_.environment["PATH"] = later_bin.path().string() + ":/usr/bin:/bin";
    return run_rank_with(vault(), "2026-03-04", "manual", std::nullopt, hooks, passes_);
  };

  ASSERT_TRUE(run_with_early_question());
  auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].at("git_before"), "early1");
  EXPECT_EQ(recs[1].at("git_after"), "early1");

  // Another process holds the vault's run lock for a moment.
  const fs::path lock = vault() / "state" / "run.lock";
  auto holder = platform::start_child({.program = "flock", .args = {lock.string(), "sleep", "1"}});
  ASSERT_TRUE(holder.has_value()) << holder.error();
  // Starting the child does not mean it has the lock yet. Were the run to begin too soon, it would
  // get the lock at once and keep "early1". The loop tries for up to 500 × 10 ms, about five
  // seconds, and goes on as soon as the lock is reported busy.
  for (int i = 0; i < 500; ++i) {
    auto mine = platform::try_lock_file(lock);
    if (!mine && mine.error().kind == platform::LockFailureKind::Busy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(run_with_early_question());
  ASSERT_TRUE(holder->wait().has_value());
  recs = records();
  ASSERT_EQ(recs.size(), 4u);
  // Indexes 2 and 3 are the second run's start and end records, appended to the same day file.
  EXPECT_EQ(recs[2].at("git_before"), "later2");
  EXPECT_EQ(recs[3].at("git_after"), "later2");
}

TEST_F(ScriptedRun, JournalRecordsOfTheRunAreCountedInTheEndRecord) {
  passes_.fix_note_ids = [](const fs::path& v, const vault::WriteCtx& ctx,
                            journal::Journal& journal) {
    // Writes two records that differ only in their run id. The end record must count one, so the
    // count goes by run id and not by what was appended during the run.
    for (const char* run : {"mine", "other"}) {
      journal::JournalEntry entry{.actor = ctx.actor,
                                  .via = ctx.via,
                                  .run_id = std::string(run) == "mine"
                                                ? ctx.run_id
                                                : std::optional<std::string>("other-run"),
                                  .op = journal::JournalOp::Set,
                                  .id = "task_0123456789",
                                  .path = "tasks/a.md",
                                  .field = "id"};
      EXPECT_TRUE(journal::append_journal_record(journal, journal::build_journal_record(entry)));
    }
    (void)v;
    return PassLines{};
  };
  const RankResult result = run("local-2026-03-04T12:59:00Z");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->run_id, "local-2026-03-04T12:59:00Z");
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);  // a given run id has no start record
  EXPECT_EQ(recs[0].at("journal_records"), 1);
  // The runner comes from the argument, not from the "local-" at the start of the given id.
  EXPECT_EQ(recs[0].at("runner"), "manual");
}

TEST_F(ScriptedRun, JournalWarningsComeFromAFullReadEvenWhenPassesReadLess) {
  // Dated before the pass's cut-off of 2026-03-01, so the pass's own read skips it and just a read
  // of the full journal can report it.
  write_file(vault() / "state/journal/2026-02-01.jsonl", "not json\r\n");
  // A pass that reads only recent days leaves the journal's warnings without the old damage.
  passes_.detect_external = [](const fs::path&, journal::Journal& journal, const std::string&) {
    journal::load_journal_records(journal, "2026-03-01").records;
    EXPECT_TRUE(journal.warnings.empty());
    return PassLines{};
  };
  const RankResult result = run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result, "WARN");
  EXPECT_TRUE(
      result->summary.starts_with("today.md refreshed (1 active; journal: 2026-02-01.jsonl:1 "))
      << result->summary;
}

// A day file the re-apply pass could not read is named by the summary and the passes step, also
// when it reads again by the run's last read of the journal.
TEST_F(ScriptedRun, ADayFileAPassCouldNotReadIsNamedWhenALaterReadTakesItIn) {
  const fs::path day = vault() / "state/journal/2026-03-03.jsonl";
  fs::create_directories(day);  // listed, opened, and unreadable, as a failing disk is
  // Detection runs after the re-apply pass, so by now that pass has met the unreadable day.
  // Putting a readable empty file in its place lets the later reads succeed, and the warning can
  // survive only if the run remembered the earlier failure.
  passes_.detect_external = [&](const fs::path&, journal::Journal&, const std::string&) {
    fs::remove(day);
    write_file(day, "");
    return PassLines{};
  };
  const RankResult result = run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result, "WARN");
  EXPECT_TRUE(result->summary.starts_with(
      "today.md refreshed (1 active; journal: 2026-03-03.jsonl unreadable ("))
      << result->summary;
  EXPECT_EQ(result->steps[0].result, "WARN");
  EXPECT_NE(result->steps[0].message.find(
                "reapply_journal skipped: state/journal/2026-03-03.jsonl unreadable ("),
            std::string::npos)
      << result->steps[0].message;
  // The same failure stands in the message twice: as the line of the pass that skipped its work,
  // and as a journal line after the pass lines.
  EXPECT_NE(result->steps[0].message.find("\njournal: 2026-03-03.jsonl unreadable ("),
            std::string::npos)
      << result->steps[0].message;
}

TEST_F(ScriptedRun, InfoItemThatCannotBeClosedStopsTheRunBeforeTheDayFile) {
  // An older plan that must still be there afterwards: a stopped run leaves the day file as it
  // was.
  write_file(vault() / "state/today.md", "yesterday's plan\n");
  bool later_step_ran = false;
  passes_.expire_info_items = [](const fs::path&, const Date&, const vault::WriteCtx&,
                                 journal::Journal&) -> std::expected<PassLines, std::string> {
    // The pass reports failure by value, not by throwing. The run turns the text into an Io error
    // and returns it, with settlement never reached.
    return std::unexpected("info/x.md: denied");
  };
  passes_.settle_all_cards = [&](const fs::path&, const Date&, const CivilDateTime&,
                                 const vault::WriteCtx&, journal::Journal&,
                                 const notes::HeldWrites&) {
    later_step_ran = true;
    return SettlementReport{};
  };
  const RankResult result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(rank_error_name(result.error()), "Io");
  EXPECT_EQ(format_rank_error(result.error()), "info/x.md: denied");
  EXPECT_FALSE(later_step_ran);
  EXPECT_EQ(read_file(vault() / "state/today.md"), "yesterday's plan\n");
  // The stopped run still closes its record, so the start record is not left without an end.
  const auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].at("result"), "FAIL");
  EXPECT_EQ(recs[1].at("summary"), "engine crashed: Io: info/x.md: denied");
  EXPECT_EQ(read_file(vault() / "state/runner-log.md"),
            "- 2026-03-04 08:00 manual FAIL engine crashed: Io: info/x.md: denied\r\n");
}

TEST_F(ScriptedRun, UnexpectedExceptionsEndTheRunAsCrashed) {
  struct Case {
    std::function<void()> thrower;
    // Just the beginning of the expected summary, as the what() text of a filesystem_error differs
    // between standard libraries.
    std::string summary;
  };
  const std::vector<Case> cases = {
      {[] { throw std::runtime_error("boom"); }, "engine crashed: Internal: boom"},
      {[] {
         throw fs::filesystem_error("listing failed", fs::path("tasks"),
                                    std::make_error_code(std::errc::io_error));
       },
       "engine crashed: Io: "},
  };
  for (const auto& c : cases) {
    // Clears the records and log of the case before, so that two records and a missing today.md
    // speak for this case alone.
    fs::remove_all(vault() / "state");
    passes_.run_events_phase = [&](const fs::path&, const Date&, const vault::WriteCtx&,
                                   std::int64_t, const RankHooks&, const RunStart&,
                                   journal::Journal&) -> EventsPhaseResult {
      // Throws in the events phase, after the start record is written and before the day file is.
      // The return below it is there only for the compiler.
      c.thrower();
      return {};
    };
    const RankResult result = run();
    // The exception must not leave run_rank_with: it comes back as an error value, and the end
    // record and the log line are written all the same.
    ASSERT_FALSE(result);
    EXPECT_EQ(rank_error_exit_code(result.error()), 1);
    const auto recs = records();
    ASSERT_EQ(recs.size(), 2u) << c.summary;
    EXPECT_EQ(recs[1].at("phase"), "end");
    EXPECT_EQ(recs[1].at("result"), "FAIL");
    EXPECT_TRUE(recs[1].at("summary").get<std::string>().starts_with(c.summary)) << recs[1].dump();
    EXPECT_FALSE(fs::exists(vault() / "state/today.md"));
    EXPECT_NE(read_file(vault() / "state/runner-log.md").find(" manual FAIL engine crashed: "),
              std::string::npos);
  }
}

}  // namespace
}  // namespace brisol::rank
