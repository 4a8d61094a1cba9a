#include "platform/durable_append.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::platform {
namespace {

using testing::TempDir;

TEST(DurableAppend, AppendsWholeLinesAndCreatesTheFile) {
  TempDir dir;
  auto file = dir / "log.jsonl";
  ASSERT_TRUE(durable_append(file, "first\r\n").has_value());
  ASSERT_TRUE(durable_append(file, "second\r\n").has_value());
  EXPECT_EQ(testing::read_file(file), "first\r\nsecond\r\n");
}

TEST(DurableAppend, ReportsTheOperatingSystemsErrorText) {
  TempDir dir;
  auto missing = durable_append(dir / "no-such-folder" / "log.jsonl", "x\r\n");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");

  // A folder in the file's place cannot be opened for writing.
  std::filesystem::create_directories(dir / "taken.jsonl");
  auto taken = durable_append(dir / "taken.jsonl", "x\r\n");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "Is a directory");
}

}  // namespace
}  // namespace brisol::platform
