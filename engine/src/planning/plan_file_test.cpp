/*
 * Runs keep_plan_file against temporary vaults and compares the stored file and the returned
 * warnings. The cases follow its decisions in order: no planning-day note, a stored plan that
 * cannot be read, the choice of window by stored date, and a write that fails. An empty result
 * means no warning, not that a file was written, so the tests look at the vault as well.
 */
#include "planning/plan_file.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "support/test_dates.hpp"

namespace brisol::planning {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The template's day is 08:00-18:00; the planning-day note asks for 07:30-22:00 on Wednesdays.
SchedulingContext context_with_wednesday_window() {
  SchedulingContext ctx;
  // Weekdays count from Monday as 0, so 2 is Wednesday, the weekday of 2026-03-04 in the expected
  // texts.
  ctx.planning_window[2] = TimeWindow{hm(7, 30), hm(22, 0)};
  return ctx;
}

TEST(PlanFile, WrittenOncePerDayWithTheWindowTheStoredDateCalls) {
  struct Case {
    std::string name;
    // Without a value no file is created, which stands for the first run.
    std::optional<std::string> stored;
    std::string expected;
  };
  // Compared byte for byte, so the sorted keys, the spacing and the final newline all matter.
  const std::string kDefault = R"({"date": "2026-03-04", "end": "18:00", "start": "08:00"})"
                               "\n";
  const std::string kWindow = R"({"date": "2026-03-04", "end": "22:00", "start": "07:30"})"
                              "\n";
  // This window matches neither the default nor Wednesday's, so a rewrite from either source would
  // show.
  const std::string kToday = R"({"date": "2026-03-04", "end": "12:00", "start": "09:00"})"
                             "\n";
  // Only a readable date other than today's selects the weekday window; stored content without one
  // falls back to the default, just as an absent file does.
  const std::vector<Case> cases = {
      {"first run: the default window, not the weekday's", std::nullopt, kDefault},
      {"yesterday's file: today's weekday window",
       R"({"date": "2026-03-03", "end": "18:00", "start": "08:00"})", kWindow},
      {"today's file stays as the first run wrote it", kToday, kToday},
      {"not json", "not json", kDefault},
      {"a date that is not a text", R"({"date": 20260303})", kDefault},
      {"not UTF-8", "\xff\xfe", kDefault},
      // Today's plan followed by a megabyte of zeros: past any plan's size, written anew.
      {"swollen", kToday + std::string(kPlanFileLimit, '\0'), kDefault},
  };
  for (const auto& c : cases) {
    TempDir vault;
    if (c.stored) write_file(vault / "state/plan.json", *c.stored);
    EXPECT_TRUE(keep_plan_file(vault.path(), kWed, context_with_wednesday_window(), true).empty())
        << c.name;
    EXPECT_EQ(read_file(vault / "state/plan.json"), c.expected) << c.name;
  }
}

TEST(PlanFile, NothingWithoutAPlanningDayNote) {
  TempDir vault;
  // With the flag set this text would be replaced as damage, so its survival shows that the flag
  // is checked first.
  write_file(vault / "state/plan.json", "old");
  EXPECT_TRUE(keep_plan_file(vault.path(), kWed, context_with_wednesday_window(), false).empty());
  EXPECT_EQ(read_file(vault / "state/plan.json"), "old");
  TempDir empty;
  EXPECT_TRUE(keep_plan_file(empty.path(), kWed, {}, false).empty());
  // Not even the state folder may appear.
  EXPECT_FALSE(fs::exists(empty / "state"));
}

TEST(PlanFile, UnreadableFileIsReportedAndNotOverwritten) {
  TempDir vault;
  // A directory in the plan's place fails with an error that is neither "not found" nor "too
  // large", the two that lead on to a write.
  fs::create_directories(vault / "state/plan.json");  // cannot be read as a file
  const auto lines = keep_plan_file(vault.path(), kWed, {}, true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "plan file: state/plan.json unreadable (is a directory); not written this run");
  EXPECT_TRUE(fs::is_directory(vault / "state/plan.json"));
}

TEST(PlanFile, FailedWriteIsReported) {
  platform::FakePlatform fake;  // pid 4242 names the temporary file
  platform::ScopedPlatform scoped(fake);
  TempDir vault;
  // No plan.json exists here, so the read step lets the run go on and the failure comes from the
  // write.
  fs::create_directories(vault / "state/plan.json.tmp4242");  // blocks the temporary file
  const auto lines = keep_plan_file(vault.path(), kWed, {}, true);
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared, since the reason in parentheses is the system's own wording.
  EXPECT_TRUE(lines[0].starts_with("plan file: could not write state/plan.json (")) << lines[0];
}

}  // namespace
}  // namespace brisol::planning
