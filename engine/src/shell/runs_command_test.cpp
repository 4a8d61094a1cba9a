/*
 * Covers the count parser on its own and the two command bodies against a temporary vault. The
 * fixture fixes the clock at 07:30 on 2026-09-01 and the device name, so that ledger records and
 * slot rows can be compared as exact text.
 */
#include "shell/runs_command.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "text/json_value.hpp"

namespace brisol::shell {
namespace {

using namespace std::chrono;
using brisol::testing::lines_of;
using brisol::testing::read_file;
using brisol::testing::TempDir;
using brisol::testing::write_file;

class RunsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.clock = sys_days{year(2026) / 9 / 1} + hours(7) + minutes(30);
    fake.environment["BRISOL_DEVICE"] = "DESK-7";
  }
  platform::FakePlatform fake;
  // Declared after `fake`, which it refers to, so it is destroyed first and the fake outlives its
  // use.
  platform::ScopedPlatform scoped{fake};
  TempDir vault;
};

TEST(RunsCountValue, NameBeforeTheFirstEqualsAndASigned64BitInteger) {
  using Parsed = std::optional<std::pair<std::string, std::int64_t>>;
  // An empty `parsed` means the value must be refused. The two 64-bit limits pass and one above
  // the maximum fails; "a=b=2" fails because the name ends at the first "=", leaving "b=2" as the
  // number.
  struct Case {
    std::string_view value;
    Parsed parsed;
  } cases[] = {
      {"a=1", std::pair{std::string("a"), 1}},
      {"b=-2", std::pair{std::string("b"), -2}},
      {"c=+7", std::pair{std::string("c"), 7}},
      {"=3", std::pair{std::string(""), 3}},
      {"max=9223372036854775807", std::pair{std::string("max"), INT64_MAX}},
      {"min=-9223372036854775808", std::pair{std::string("min"), INT64_MIN}},
      {"a=1.5", {}},
      {"a", {}},
      {"a=", {}},
      {"a= 1", {}},
      {"a=1 ", {}},
      {"a=+", {}},
      {"a=+-1", {}},
      {"a=1e3", {}},
      {"a=b=2", {}},
      {"a=9223372036854775808", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_count_value(c.value), c.parsed) << c.value;
}

TEST_F(RunsCommandTest, StepRecordsOneLineAndNamesIt) {
  auto out = run_runs_step(vault.path(), "manual-2026-09-01T07:00:00Z", "fetch", "ok",
                           {"a=1", "b=-2"}, "hi");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, CommandLines{"recorded step fetch on manual-2026-09-01T07:00:00Z"});
  // The ledger file is named by day, here 2026-09-01.
  auto text = read_file(vault / "state/runs/2026-09-01.jsonl");
  auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 1u);
  // Ledger lines end in a carriage return and a newline, checked on the raw text.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  auto record = JsonValue::parse(lines[0]);
  EXPECT_EQ(record["counts"], JsonValue::parse(R"({"a": 1, "b": -2})"));
  EXPECT_EQ(record["message"], "hi");
  EXPECT_EQ(record["name"], "fetch");
  EXPECT_EQ(record["result"], "ok");
  EXPECT_EQ(record["phase"], "step");
  // The time comes from the fake clock, 07:30, and not from the 07:00 inside the run id.
  EXPECT_EQ(record["ts"], "2026-09-01T07:30:00.000Z");
  EXPECT_EQ(record["device"], "DESK-7");
}

TEST_F(RunsCommandTest, BadCountsAreAUsageErrorAndWriteNothing) {
  // The good "a=1" comes first on purpose: it shows that values before the bad one are not written
  // either.
  auto out = run_runs_step(vault.path(), "r", "fetch", "ok", {"a=1", "a=1.5"}, "");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), CommandError::usage("--counts expects name=int, got 'a=1.5'"));
  EXPECT_FALSE(std::filesystem::exists(vault / "state/runs"));
}

TEST_F(RunsCommandTest, StatusPrintsOneRowPerSlotOrTheScheduleError) {
  // No config/runners.yaml exists yet, and that counts as no slots.
  auto empty = run_runs_status(vault.path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  write_file(vault / "config/runners.yaml", "runners:\n  - name: local\n    times: ['07:00']\n");
  auto rows = run_runs_status(vault.path());
  ASSERT_TRUE(rows.has_value());
  // The slot was due at 07:00, the clock says 07:30 and the vault holds no run, so the row says
  // late.
  EXPECT_EQ(*rows, CommandLines{"local  due 2026-09-01T07:00:00Z  late"});

  // An hour of 24 is refused, and the error replaces the whole list of rows.
  write_file(vault / "config/runners.yaml", "runners:\n  - name: local\n    times: ['24:00']\n");
  auto bad = run_runs_status(vault.path());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), CommandError::runtime("bad runner time 24:00"));
}

}  // namespace
}  // namespace brisol::shell
