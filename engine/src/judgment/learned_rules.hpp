// The learned-rules pass of a judge run: the service offers a rule once enough judgments of one
// pattern agreed; the engine never applies one by itself. Each new offer becomes a rule card in
// approvals/, and the student's answer on each decided rule card is sent back, after which the
// card is marked executed and archived. Decisions go first, offers second.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_session.hpp"
#include "text/json_value.hpp"

namespace brisol::judgment {

struct LearnedRulesInput {
  const std::filesystem::path& vault;
  const cloud::CloudClient& client;
  std::string via;
  std::optional<std::string> run_id;
  std::chrono::nanoseconds left{};  // what is left of the judge run's budget
};

// One entry of the offer reply's `proposals` that has an integer `id`.
struct RuleOffer {
  std::int64_t id = 0;
  std::string feature;
  std::string value;
  JsonValue verdict;  // null when absent
};

// The pass's lines; it never fails as a whole.
std::vector<std::string> run_learned_rules_pass(const LearnedRulesInput& input);

// The offers of a GET /judge-rules reply, in reply order.
std::vector<RuleOffer> read_rule_offers(const JsonValue& reply);

// The rule card of an offer; `today` and `expires` as YYYY-MM-DD.
std::string render_rule_card(const RuleOffer& offer, std::string_view today,
                             std::string_view expires);

}  // namespace brisol::judgment
