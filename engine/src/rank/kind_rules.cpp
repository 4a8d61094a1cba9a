#include "rank/kind_rules.hpp"

#include "approvals/kind_rules.hpp"
#include "campus/event_settlement.hpp"
#include "commitments/commitment_settlement.hpp"
#include "journal/places_view.hpp"
#include "rank/id_repair.hpp"

namespace brisol::rank {

approvals::KindRules rank_kind_rules() {
  approvals::KindRules rules;
  approvals::add_approval_kind_rules(rules);
  campus::add_event_kind_rules(rules);
  commitments::add_commitment_kind_rules(rules);
  rules.id_keeper = [](journal::Journal& journal, std::string_view id,
                       const std::vector<std::string>& holders) -> std::optional<std::string> {
    const auto view = journal::whole_places_view(journal);
    if (!view) return std::nullopt;
    const auto keepers =
        shared_id_keepers(journal, id, holders, (*view)->places(journal::device_name()));
    if (!keepers || keepers->empty()) return std::nullopt;
    return keepers->front();
  };
  return rules;
}

}  // namespace brisol::rank
