#include "shell/surface_command.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include "text/dates.hpp"

namespace brisol::shell {
namespace {

std::string utc(std::string_view text) {
  const auto t = parse_pinned_now(text, find_time_zone("America/New_York"));
  if (!t) return "error: " + t.error();
  return date::format("%Y-%m-%dT%H:%M:%S", date::floor<std::chrono::seconds>(*t));
}

TEST(SurfaceCommand, PinnedClockPlacement) {
  EXPECT_EQ(utc("2026-03-04T08:00"), "2026-03-04T13:00:00");
  EXPECT_EQ(utc("2026-03-04T08:00:07"), "2026-03-04T13:00:07");
  // Spring gap: 02:30 does not exist; the offset before the change moves it to 03:30 EDT.
  EXPECT_EQ(utc("2026-03-08T02:30"), "2026-03-08T07:30:00");
  // Autumn fold: 01:30 happens twice; the earlier instant (EDT) is taken.
  EXPECT_EQ(utc("2026-11-01T01:30"), "2026-11-01T05:30:00");
  EXPECT_TRUE(utc("2026-03-04").starts_with("error"));
  EXPECT_TRUE(utc("2026-03-04T08:00Z").starts_with("error"));
  EXPECT_TRUE(utc("2026-03-04T08:00:00.").starts_with("error"));
}

}  // namespace
}  // namespace brisol::shell
