/*
 * Runs the expiry pass over info notes put into a test vault, then checks the lines it returns,
 * which notes are still in info/ and which actor the journal names. Each test writes its notes
 * with `item` before calling `run`, which opens the journal anew and hands back the pass's own
 * result or error. A second `run` in the same test works on the vault as the first one left it.
 */
#include "rank/info_expiry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/passes_test_vault.hpp"

namespace brisol::rank {
namespace {

using passes_test::PassesVault;
namespace fs = std::filesystem;

constexpr std::chrono::year_month_day kToday{std::chrono::year{2026}, std::chrono::March,
                                             std::chrono::day{4}};

class InfoExpiry : public PassesVault {
 protected:
  std::expected<std::vector<std::string>, std::string> run(
      std::chrono::year_month_day today = kToday) {
    journal::Journal journal = journal::journal_open(vault());
    const vault::WriteCtx ctx{"system:expiry", "cli", std::string("run-1")};
    return expire_info_items(vault(), today, ctx, journal);
  }
  // `fields` must end in a newline, since the closing --- follows it directly.
  void item(std::string_view name, std::string_view fields) {
    put(fmt::format("info/{}.md", name),
        fmt::format("---\ntype: info\nstatus: open\n{}---\n\nbody\n", fields));
  }
};

TEST_F(InfoExpiry, ClosesItemsThatExpiredBeforeTheRunDate) {
  item("a", "id: info_aaaaaaaaaa\ntitle: Package at the desk\nexpires: 2026-03-03\n");
  item("b", "id: info_bbbbbbbbbb\ntitle: Today\nexpires: 2026-03-04\n");
  item("c", "id: info_cccccccccc\ntitle: Never\n");
  item("d", "id: info_dddddddddd\ntitle: Soon\nexpires: soon\n");
  // Without an id or a title the item still expires; its line then has an empty id, hence the two
  // spaces, and None for the title.
  item("e", "expires: 2026-01-01\n");

  auto lines = run();
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{"expired info info_aaaaaaaaaa (Package at the desk)",
                                              "expired info  (None)"}));
  EXPECT_FALSE(fs::exists(at("info/a.md")));
  EXPECT_FALSE(fs::exists(at("info/e.md")));
  for (std::string_view kept : {"info/b.md", "info/c.md", "info/d.md"}) {
    EXPECT_TRUE(fs::exists(at(kept))) << kept;
  }
  const auto written = records();
  ASSERT_FALSE(written.empty());
  for (const auto& r : written) EXPECT_EQ(r.at("actor"), "system:expiry") << r.dump();

  // The run date decides, not the clock: a month later the rest with a date expire too.
  auto later = run(std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::April,
                                               std::chrono::day{4}});
  ASSERT_TRUE(later);
  // Only b still has a date to go by, and 2026-03-04 lies before 2026-04-04; c has none and d's
  // does not parse.
  EXPECT_EQ(*later, (std::vector<std::string>{"expired info info_bbbbbbbbbb (Today)"}));
}

TEST_F(InfoExpiry, AFailedCloseStopsThePassAndKeepsEarlierCloses) {
  item("a", "id: info_aaaaaaaaaa\ntitle: A\nexpires: 2026-03-01\n");
  // The note writer refuses a note whose judgment is written as a block.
  item("b", "id: info_bbbbbbbbbb\ntitle: B\nexpires: 2026-03-01\njudgment:\n  actor: x\n");
  // Expired as well, so finding it still in info/ shows that the pass stopped at b instead of
  // skipping it.
  item("c", "id: info_cccccccccc\ntitle: C\nexpires: 2026-03-01\n");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "judgment block is not a single-line flow mapping; engine.write only writes "
            "single-line flow mappings");
  EXPECT_FALSE(fs::exists(at("info/a.md")));
  EXPECT_TRUE(fs::exists(at("info/b.md")));
  EXPECT_TRUE(fs::exists(at("info/c.md")));
}

}  // namespace
}  // namespace brisol::rank
