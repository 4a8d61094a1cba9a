#include "rank/phase_inputs.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "store/test_dates.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"

namespace brisol::rank {
namespace {

TEST(PhaseInputs, ElapsedClockNeverGoesNegative) {
  platform::FakePlatform fake;
  platform::ScopedPlatform scope(fake);
  const auto start = std::chrono::system_clock::time_point{std::chrono::seconds{1000}};
  fake.clock = start + std::chrono::seconds{95};
  EXPECT_EQ(read_elapsed_clock(start), std::chrono::seconds{95});
  fake.clock = start - std::chrono::seconds{5};
  EXPECT_EQ(read_elapsed_clock(start), std::chrono::nanoseconds{0});
}

TEST(PhaseInputs, TemplateTimesAreLenient) {
  struct Case {
    const char* text;
    int hour, minute;
  } cases[] = {{"8", 8, 0},          {"8:3", 8, 3},   {"8:30:15", 8, 30}, {"25:00", 0, 0},
               {" 07 : 30 ", 7, 30}, {"x:15", 0, 15}, {"9:60", 0, 0},     {"", 0, 0},
               {"300:00", 0, 0},     {"-1:30", 0, 30}};
  for (const auto& c : cases) {
    EXPECT_EQ(parse_template_time(c.text), hm(c.hour, c.minute)) << c.text;
  }
}

TEST(PhaseInputs, WeekTemplateDefaultsAndBlocks) {
  testing::TempDir vault;
  SchedulingContext none = load_week_template(vault.path(), {});
  EXPECT_EQ(none.day_start, hm(8, 0));
  EXPECT_EQ(none.day_end, hm(18, 0));
  EXPECT_EQ(none.min_block_minutes, 45);
  for (const auto& blocks : none.weekday_blocks) EXPECT_TRUE(blocks.empty());

  testing::write_file(vault / "config/week_template.yaml",
                      "day_start: 7\r\nday_end: '25:00'\r\nmin_block_minutes: ' 30 '\r\n"
                      "classes:\r\n  mon: [['09:00', '10:15'], [9], '13:00']\r\n  tue: nope\r\n"
                      "  wed: [[1300, '14:00', extra]]\r\n");
  SchedulingContext ctx = load_week_template(
      vault.path(), {{"b", {ymd(2026, 3, 4), hm(9, 0)}, {ymd(2026, 3, 4), hm(10, 0)}, false},
                     {"a", {ymd(2026, 3, 4), hm(9, 0)}, {ymd(2026, 3, 4), hm(10, 0)}, false},
                     {"early", {ymd(2026, 3, 4), hm(8, 0)}, {ymd(2026, 3, 4), hm(12, 0)}, false}});
  EXPECT_EQ(ctx.day_start, hm(7, 0));
  EXPECT_EQ(ctx.day_end, hm(0, 0));
  EXPECT_EQ(ctx.min_block_minutes, 30);
  EXPECT_EQ(ctx.weekday_blocks[0], (std::vector<TimeWindow>{{hm(9, 0), hm(10, 15)}}));
  EXPECT_TRUE(ctx.weekday_blocks[1].empty());
  EXPECT_EQ(ctx.weekday_blocks[2], (std::vector<TimeWindow>{{hm(0, 0), hm(14, 0)}}));  // 1300 h
  ASSERT_EQ(ctx.calendar_events.size(), 3u);
  EXPECT_EQ(ctx.calendar_events[0].title, "early");
  EXPECT_EQ(ctx.calendar_events[1].title, "a");
  EXPECT_TRUE(ctx.commitment_entries.empty());
  EXPECT_TRUE(ctx.series_windows.empty());

  struct Case {
    const char* yaml;
    std::int64_t minutes;
  } cases[] = {{"min_block_minutes: 30.5\n", 45}, {"min_block_minutes: thirty\n", 45},
               {"min_block_minutes: 0\n", 0},     {"min_block_minutes: -5\n", -5},
               {"min_block_minutes: true\n", 45}, {"- not a mapping\n", 45},
               {"min_block_minutes: [\n", 45}};
  for (const auto& c : cases) {
    testing::write_file(vault / "config/week_template.yaml", c.yaml);
    EXPECT_EQ(load_week_template(vault.path(), {}).min_block_minutes, c.minutes) << c.yaml;
  }
}

}  // namespace
}  // namespace brisol::rank
