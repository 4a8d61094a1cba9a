/*
 * Runs the engine and the system's date program as whole processes, checking the exact version
 * line and that the pinned clock takes effect.
 */
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::testing {
namespace {

TEST(Binary, PrintsVersion) {
  auto r = run_engine({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "brisol-engine 0.1.5\n");
}

TEST(Binary, FaketimePinsTheClock) {
  auto r = run_program({"date", "-u", "+%F"}, {.faketime = "2026-03-04 08:00:00", .tz = "UTC"});
  EXPECT_EQ(r.out, "2026-03-04\n");
}

}  // namespace
}  // namespace brisol::testing
