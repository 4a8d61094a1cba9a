/*
 * Runs the real events phase over one configured feed while the fake monotonic clock stands at
 * chosen distances from the run's start, and checks the time limit each request gets. The fetcher
 * fails every request, so the outcome shows in the recorded limits and in the first warning line.
 */
#include "rank/passes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/passes_test_vault.hpp"

namespace brisol::rank {
namespace {

using namespace std::chrono_literals;
using passes_test::PassesVault;

// Answers nothing; records the time limit of every request.
class LimitRecorder : public cloud::FeedFetcher {
 public:
  std::vector<std::chrono::milliseconds> limits;

 private:
  cloud::FetchResult do_fetch(std::string_view, cloud::FetchLimit limit) override {
    // A request without a limit is recorded as -1 ms, which matches neither case's expected list.
    limits.push_back(limit.value_or(std::chrono::milliseconds{-1}));
    return std::unexpected("offline");
  }
};

class EventsPhaseClock : public PassesVault {};

TEST_F(EventsPhaseClock, FeedBudgetsCountFromTheRunsStartNotThePhases) {
  put("config/events.yaml",
      "sources:\n  - {name: Cal, type: ics, url: 'http://127.0.0.1:9/cal.ics', enabled: true}\n");
  // Read once before the loop, so each case offsets from the same start and the first case's 100 s
  // does not add to the second's.
  const auto run_began = fake_.monotonic;
  struct Case {
    std::chrono::seconds spent_before_the_phase;
    std::vector<std::chrono::milliseconds> limits;
    std::string line;
  } cases[] = {
      // What is left of the run's 180 seconds bounds the request.
      {100s, {80s}, "Cal: fetch failed (offline)"},
      // The earlier passes spent the run's budget: nothing is fetched.
      {180s, {}, "Cal: skipped (run time budget)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spent_before_the_phase.count());
    fake_.monotonic = run_began + c.spent_before_the_phase;
    RankHooks hooks;
    auto fetcher = std::make_unique<LimitRecorder>();
    // Stays valid after the move below, because the hooks own the same object until the end of the
    // iteration.
    LimitRecorder& recorder = *fetcher;
    hooks.event_fetcher = std::move(fetcher);
    journal::Journal journal = journal::journal_open(vault());
    const EventsPhaseResult result =
        run_events_phase(vault(), Date{std::chrono::year{2026} / 3 / 4},
                         vault::WriteCtx{"agent:events", "cli", std::nullopt}, 5, hooks,
                         RunStart{fake_.clock, run_began}, journal);
    EXPECT_EQ(recorder.limits, c.limits);
    // Stops the test on an empty list, where front() would be undefined.
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.front(), c.line);
  }
}

}  // namespace
}  // namespace brisol::rank
