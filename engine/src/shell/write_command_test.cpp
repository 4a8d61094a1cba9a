/*
 * Pins the text handling at both ends of `write set`: how arguments become field pairs, and how an
 * outcome becomes printed lines. Both functions work on plain values, so no vault or journal is
 * set up.
 */
#include "shell/write_command.hpp"

#include <gtest/gtest.h>

namespace brisol::shell {
namespace {

TEST(WritePairs, SplitAtTheFirstEqualsTrimmedLaterPairWinsInFirstPosition) {
  // The second "status" replaces "done" in the first slot instead of adding a pair. An empty
  // literal and an empty field name both pass.
  auto pairs = parse_write_pairs(
      {"status=done", " title = Read ch 3 ", "url=a=b", "status=open", "empty=", "=x"});
  ASSERT_TRUE(pairs.has_value());
  EXPECT_EQ(
      *pairs,
      (std::vector<notes::FieldPair>{
          {"status", "open"}, {"title", "Read ch 3"}, {"url", "a=b"}, {"empty", ""}, {"", "x"}}));
}

TEST(WritePairs, APairWithoutEqualsIsARuntimeErrorShowingThePair) {
  // One bad text fails the whole call, even after a good pair.
  auto bad = parse_write_pairs({"a=1", "abc"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), CommandError::runtime("expected field=literal, got 'abc'"));
}

TEST(WriteSetLines, ChangedThenHeldWithPendingProposalsLastThenTheProposal) {
  notes::SetOutcome outcome;
  outcome.changed = {{"importance", "high"}, {"judgment", "{}"}};
  outcome.held = {{"effort_hours", "judge-once: proposal already pending (amend-a-1.md)"},
                  {"due", "judge-once: due set by student at 2026-09-01T07:00:00.000Z"},
                  {"course", "judge-once: course set by student at 2026-09-01T07:00:00.000Z"}};
  outcome.proposal = "approvals/amend-a-2.md";
  // The pair order differs from the held list on purpose: "course" prints before "due", while
  // "effort_hours", first here, moves last because its proposal is pending.
  std::vector<notes::FieldPair> pairs = {
      {"effort_hours", "5"}, {"course", "CS 101"}, {"importance", "high"}, {"due", "x"}};
  EXPECT_EQ(set_outcome_lines(outcome, pairs),
            (CommandLines{"set importance", "set judgment",
                          "skipped course: judge-once: course set by student at "
                          "2026-09-01T07:00:00.000Z",
                          "skipped due: judge-once: due set by student at 2026-09-01T07:00:00.000Z",
                          "skipped effort_hours: judge-once: proposal already pending "
                          "(amend-a-1.md)",
                          "proposed amend-a-2.md"}));
  EXPECT_TRUE(set_outcome_lines(notes::SetOutcome{}, pairs).empty());
}

}  // namespace
}  // namespace brisol::shell
