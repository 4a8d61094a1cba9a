/*
 * Checks the search for pending cards against files in a test vault, and the rendered card text in
 * memory. The search test first lays down near misses and expects nothing, then adds real matches
 * to the same folder, so its later steps depend on the earlier files. The rendering test runs a
 * table of titles, tokens and evidence through one fixed change.
 */
#include "notes/judge_once.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/writer_test_vault.hpp"

namespace brisol::writer_test {
namespace {

class JudgeOnce : public WriterVault {
 protected:
  // `changes` is put right before the closing ---, so it must be whole indented lines, each ending
  // in a line break.
  void card(std::string_view name, std::string_view status, std::string_view target,
            std::string_view changes) {
    put(fmt::format("approvals/{}", name),
        fmt::format("---\ntype: approval\nkind: amend\nstatus: {}\ntarget: {}\nchanges:\n{}---\n",
                    status, target, changes));
  }
};

// Each of the first six files fails for one reason: status (a, b), fields (c), the spelling of the
// target (d), broken YAML (e) and the file extension (f).
TEST_F(JudgeOnce, FindsOnlyAPendingCardWithExactlyTheFields) {
  const std::string both = "  effort_hours: {from: 1, to: 2}\n  importance: {from: 1, to: 2}\n";
  const std::string one = "  effort_hours: {from: 1, to: 2}\n";
  card("a-snoozed.md", "snoozed", "tasks/a.md", both);
  card("b-approved.md", "approved", "tasks/a.md", both);
  card("c-one.md", "pending", "tasks/a.md", one);
  card("d-other.md", "pending", "tasks\\a.md", both);
  // The bracket is left open so that the note does not parse; the search must step over it and not
  // stop there.
  put("approvals/e-broken.md", "---\nchanges: [\n---\n");
  card("f-both.txt", "pending", "tasks/a.md", both);
  const std::set<std::string> fields = {"effort_hours", "importance"};
  EXPECT_EQ(notes::find_pending_amendment(vault(), "tasks/a.md", fields), std::nullopt);

  // Both cards match, so the result shows that the first in path order wins.
  card("g-both.md", "pending", "tasks/a.md", both);
  card("h-both.md", "pending", "tasks/a.md", both);
  auto found = notes::find_pending_amendment(vault(), "tasks/a.md", fields);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->filename(), "g-both.md");
  // c-one.md, a miss for two fields, is the match for one; g and h hold that field too but have
  // one more.
  auto single = notes::find_pending_amendment(vault(), "tasks/a.md", {"effort_hours"});
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->filename(), "c-one.md");
  // A vault folder that does not exist counts as having no cards.
  EXPECT_EQ(notes::find_pending_amendment(dir_ / "no-vault", "tasks/a.md", fields), std::nullopt);
}

// The parts of the card that vary with the note and the write: title text, reason, evidence.
TEST(JudgeOnceCard, TitleAndReasonForms) {
  // A `title` of nullopt means the note has no title key, which differs from a title that is null.
  // `reason_tail` is matched only against the end of the reason, so it may be as short as the case
  // needs.
  struct Case {
    std::optional<YamlValue> title;
    std::string token;
    std::optional<JsonValue> evidence;
    std::string title_line;
    std::string reason_tail;
  };
  // Evidence of 0, {}, "" and false must leave the reason ending at the rule; only [1] adds a
  // sentence.
  const std::vector<Case> cases = {
      {std::nullopt, "student", std::nullopt, "title: Re-proposed domain for read-ch-3",
       "the student had set them by hand, so this is a proposal (judge-once rule).\n"},
      {YamlValue::boolean(true), "orlet", JsonValue(0), "title: Re-proposed domain for True",
       "Orlet had set them by hand, so this is a proposal (judge-once rule).\n"},
      {YamlValue::null(), "student", JsonValue::object(), "title: Re-proposed domain for None",
       "hand, so this is a proposal (judge-once rule).\n"},
      {YamlValue::floating(3.0), "student", JsonValue(""), "title: Re-proposed domain for 3.0",
       "(judge-once rule).\n"},
      {YamlValue::string("x"), "student", JsonValue::array({1}), "title: Re-proposed domain for x",
       "(judge-once rule). Evidence: [1]\n"},
      {YamlValue::string("x"), "student", JsonValue(false), "title: Re-proposed domain for x",
       "(judge-once rule).\n"},
  };
  for (const Case& c : cases) {
    YamlMapping m;
    if (c.title) m.emplace_back(YamlValue::string("title"), *c.title);
    YamlValue fm = YamlValue::mapping(std::move(m));
    notes::ProposalContext pc;
    pc.target_rel = "tasks/read-ch-3.md";
    pc.target_stem = "read-ch-3";
    pc.frontmatter = &fm;
    pc.actor = "agent:brisol.judge";
    pc.evidence = c.evidence;
    pc.today = std::chrono::year{2026} / 3 / 3;
    pc.judgment_id = "only-id";  // without a kind, neither is written
    pc.student_token = c.token;
    const std::vector<notes::ProposedChange> changes = {{"domain", JsonValue("a"), JsonValue("b")}};
    const std::string text = notes::render_judge_once_card(pc, changes);
    EXPECT_NE(text.find("\n" + c.title_line + "\n"), std::string::npos) << text;
    const std::string buttons_at = "\n\n```meta-bind-button\nlabel: Approve";
    // The text is cut where the buttons begin. The + 1 below keeps the line break that ends the
    // reason, which the expected tails include.
    const std::size_t end_of_reason = text.find(buttons_at);
    ASSERT_NE(end_of_reason, std::string::npos);
    EXPECT_TRUE(text.substr(0, end_of_reason + 1).ends_with(c.reason_tail)) << text;
    EXPECT_EQ(text.find("judgment_id"), std::string::npos);
    EXPECT_TRUE(text.ends_with("  value: rejected\n```\n"));
  }
}

}  // namespace
}  // namespace brisol::writer_test
