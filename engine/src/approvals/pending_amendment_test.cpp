/*
 * Checks how a pending amend card is laid out as day-file lines, and which amendments get such a
 * block. Each test builds AmendmentSummary values in memory; where the target matters it also
 * writes a real note into the fixture's temporary vault, one that reads or one that does not.
 * Expected lines are compared whole where layout is at stake, which pins their order, indentation
 * and wording.
 */
#include "approvals/pending_amendment.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"

namespace brisol::approvals {
namespace {

using testing::write_file;

// `changes` is JSON text; "null" gives a JSON null instead of a map, for cases with no change to
// show.
AmendmentSummary summary(std::string target, std::string title, std::string_view changes,
                         std::string urgency = "increases") {
  return AmendmentSummary{.target = std::move(target),
                          .title = std::move(title),
                          .urgency = std::move(urgency),
                          .card = "amend-essay-1a2b3c",
                          .age_days = 2,
                          .changes = JsonValue::parse(changes)};
}

class PendingBlock : public ::testing::Test {
 protected:
  PendingBlock() : guard_(fake_) {}
  const std::filesystem::path& vault() const { return dir_.path(); }
  // Members are built in declaration order and `guard_` is built from `fake_`, so `fake_` has to
  // stay above it.
  platform::FakePlatform fake_;
  platform::ScopedPlatform guard_;
  testing::TempDir dir_;
};

TEST_F(PendingBlock, LabelAndDueComeFromTheTargetNoteWhenItReads) {
  write_file(vault() / "tasks/essay.md",
             "---\ntitle: '  History   essay '\ndue: 2026-03-09\n---\n");
  // The note reads 3/9, not the card's `from` of 3/8, so the line is marked stale and counts from
  // the note: 9 - 5 = 4 days, not 3.
  const auto lines =
      render_pending_amendment(summary("tasks/essay.md", "Due moved",
                                       R"({"due": {"from": "2026-03-08", "to": "2026-03-05"}})"),
                               vault());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "- ⚠ **PENDING AMENDMENT** (2d unactioned)",
                "  - History essay",
                "  - due 3/9 → 3/5 (4 days EARLIER) — stale: the note now reads a different date",
                "  - → `approvals/amend-essay-1a2b3c.md`",
            }));
}

TEST_F(PendingBlock, WithoutAReadableTargetTheSummaryStands) {
  write_file(vault() / "tasks/broken.md", "---\ntitle: [\n---\n");
  const char* due = R"({"due": {"from": "2026-03-05 10:00", "to": "2026-03-05 09:00"}})";
  struct Case {
    AmendmentSummary s;
    std::vector<std::string> middle;
  };
  // The label falls back to the summary's title, then to the card name when that is empty. A due
  // line needs a `due` change with a `to`; on equal dates the times decide.
  const Case cases[] = {
      {summary("tasks/broken.md", "Due  moved", due),
       {"  - Due moved", "  - due 3/5 10:00 → 3/5 09:00 (EARLIER same day)"}},
      {summary("../outside.md", "", due),
       {"  - amend-essay-1a2b3c", "  - due 3/5 10:00 → 3/5 09:00 (EARLIER same day)"}},
      {summary("", "Done?", R"({"status": {"from": "active", "to": "done"}})"), {"  - Done?"}},
      {summary("", "No to", R"({"due": {"from": "2026-03-05"}})"), {"  - No to"}},
      {summary("", "Not a map", "null"), {"  - Not a map"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = {"- ⚠ **PENDING AMENDMENT** (2d unactioned)"};
    want.insert(want.end(), c.middle.begin(), c.middle.end());
    want.push_back("  - → `approvals/amend-essay-1a2b3c.md`");
    EXPECT_EQ(render_pending_amendment(c.s, vault()), want) << c.s.title;
  }
}

TEST_F(PendingBlock, OnlyIncreasesGetABlock) {
  SettlementReport report;
  report.amendments = {summary("", "a", "null", "decreases"), summary("", "b", "null"),
                       summary("", "c", "null", "neutral"), summary("", "d", "null")};
  const auto blocks = pending_increase_blocks(report, vault());
  ASSERT_EQ(blocks.size(), 2u);
  // Element 0 is the heading both blocks share, so the label in element 1 tells which amendment
  // was kept.
  EXPECT_EQ(blocks[0][1], "  - b");
  EXPECT_EQ(blocks[1][1], "  - d");
}

}  // namespace
}  // namespace brisol::approvals
