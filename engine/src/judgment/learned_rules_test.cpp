/*
 * Drives the learned-rules pass with card files written into the fixture's vault and a scripted
 * service. The tests check the returned lines exactly, and where it matters the posted bodies and
 * the files left in approvals/ and archive/. They cover which cards send a decision, how offers
 * turn into cards only once, and how the pass ends when time is short or the service fails.
 */
#include "judgment/learned_rules.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/service_pass_fixture.hpp"
#include "text/canonical_json.hpp"

namespace brisol::judgment {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::read_file;
using testing::write_file;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// The id is pasted in as raw text, so a test can pass it with quotes and get a YAML string instead
// of a number.
std::string rule_card(std::string_view rule_id, std::string_view status,
                      std::string_view created_by = "rules") {
  return fmt::format(
      "---\ntype: approval\nkind: rule\ntitle: Rule\nstatus: {}\ncreated_by: {}\nrule_id: {}\n"
      "---\n",
      status, created_by, rule_id);
}

struct RulesFixture : testing::ServicePassFixture {
  // The default of 900s gets past the pass's time checks; the 100s used in TimeAndOfferFailures
  // does not.
  Lines run(std::chrono::nanoseconds left = 900s) {
    return run_learned_rules_pass(
        {.vault = vault.path(), .client = client, .via = "cli", .run_id = "r1", .left = left});
  }
  // Keeps only the POSTs, since fetching the offers uses the same path.
  std::vector<std::string> decision_bodies() const {
    std::vector<std::string> bodies;
    for (const auto& r : service.requests()) {
      if (r.path == "/judge-rules" && r.method == "POST") bodies.push_back(r.body);
    }
    return bodies;
  }
};

TEST_F(RulesFixture, OnlyExactAnswersOnTheRulesOwnCardsAreSent) {
  write_file(vault / "approvals/rule-1.md", rule_card("\"1\"", "rejected"));
  write_file(vault / "approvals/rule-2.md", rule_card("2", "rejected (not now)"));
  write_file(vault / "approvals/rule-3.md", rule_card("3", "approved", "agent:someone"));
  write_file(vault / "approvals/rule-4.md", rule_card("4", "pending"));
  write_file(vault / "approvals/rule-5.md", rule_card("5", "approved"));
  // The list is never closed, so the front matter does not parse; the note must neither send a
  // decision nor stop the pass.
  write_file(vault / "approvals/broken.md", "---\nkind: [\n---\n");
  // No offers, and a 500 for rule 5, so one of the two valid answers fails while the other goes
  // through.
  service.serve_rules(JsonValue::array(), {{5, FakeReply::json({{"error", "busy"}}, 500)}});

  EXPECT_EQ(run(), (Lines{"rules 1: rejected",
                          "rules 5: not sent (the service refused (HTTP 500: busy))"}));
  // The quoted id goes as a JSON integer.
  EXPECT_EQ(decision_bodies(), (std::vector<std::string>{R"({"decision": "rejected", "id": 1})",
                                                         R"({"decision": "approved", "id": 5})"}));
  EXPECT_FALSE(fs::exists(vault / "approvals/rule-1.md"));
  const std::string archived = read_file(vault / "archive/rule-1.md");
  // The card was written with bare \n, yet the archived text is expected to have \r\n line ends.
  EXPECT_NE(archived.find("status: executed\r\n"), std::string::npos) << archived;
  EXPECT_NE(archived.find("executed_at: \"2026-03-04 08:00\"\r\n"), std::string::npos) << archived;
  // Cards 2, 3 and 4 stay because they hold no answer the pass accepts, card 5 because its answer
  // was not delivered.
  for (const char* kept : {"rule-2.md", "rule-3.md", "rule-4.md", "rule-5.md"}) {
    EXPECT_TRUE(fs::exists(vault / "approvals" / kept)) << kept;
  }
}

TEST_F(RulesFixture, OffersBecomeCardsOnce) {
  // Rule 7 is carded in archive/ alone, which must be enough to keep it from being proposed again.
  write_file(vault / "archive/rule-7.md", rule_card("7", "executed"));
  service.serve_rules(JsonValue::parse(R"([
      {"id": 7, "feature": "course+kind", "value": "CS 101|lab"},
      {"id": 11, "feature": "course", "value": "a|b|c", "verdict": [1, 2]},
      {"id": "12", "value": "text id"},
      {"feature": "no id"},
      {"id": 13, "value": "x", "verdict": {"why": "line\nbreak", "a\u2028b": 2.0, "n": null}}])"));
  // Of the five entries, the text id and the missing id are dropped, leaving 3 offered; rule 7 is
  // already carded, leaving 2 proposed.
  EXPECT_EQ(run(), (Lines{"rules 11: proposed (rule-11.md)", "rules 13: proposed (rule-13.md)",
                          "rules: 2 proposed of 3 offered"}));
  // A verdict that is not an object: the fixed text alone.
  const std::string eleven = read_file(vault / "approvals/rule-11.md");
  EXPECT_NE(eleven.find("the fields it will write are below."), std::string::npos) << eleven;
  EXPECT_EQ(eleven.find("\n- "), std::string::npos) << eleven;
  const std::string thirteen = read_file(vault / "approvals/rule-13.md");
  // The keys come out sorted, and both the \n in a value and the U+2028 in a key become a space.
  EXPECT_NE(thirteen.find("\r\n- a b: 2.0\r\n- n: None\r\n- why: line break\r\n"),
            std::string::npos)
      << thirteen;
  EXPECT_NE(eleven.find("title: \"Always judge a b c the same way\"\r\n"), std::string::npos);

  // The next run: every offer already carded.
  EXPECT_EQ(run(), (Lines{"rules: 0 proposed of 3 offered"}));
}

TEST_F(RulesFixture, TimeAndOfferFailures) {
  write_file(vault / "approvals/rule-1.md", rule_card("1", "approved"));
  write_file(vault / "approvals/rule-2.md", rule_card("2", "approved"));
  service.serve_rules(JsonValue::array());
  // Both decisions are still waiting, so the pass stops at its first time check, before any
  // request.
  EXPECT_EQ(run(100s), (Lines{"rules: 2 decision(s) left for the next slot"}));
  EXPECT_TRUE(service.requests().empty());

  // With no decisions left, the same short budget reaches the second time check, the one before
  // the offers are fetched.
  fs::remove(vault / "approvals/rule-1.md");
  fs::remove(vault / "approvals/rule-2.md");
  EXPECT_EQ(run(100s), (Lines{"rules: the offer was left for the next slot"}));
  service.reply("/judge-rules", FakeReply::json({{"error", "down"}}, 503));
  EXPECT_EQ(run(), (Lines{"rules: skipped (the service refused (HTTP 503: down))"}));
  // No proposals array: no offers, no line.
  service.reply("/judge-rules", FakeReply::json({{"rules", JsonValue::array()}}));
  EXPECT_EQ(run(), Lines{});
}

}  // namespace
}  // namespace brisol::judgment
