// The commitment approval cards in approvals/: "commitment-check" asks whether a weekly series
// (or the planning window) is part of the student's week, or whether a commitment whose calendar
// entry changed should follow it; "commitment-ask" asks when a course without a class meets.
// This module words and files the cards, and lists the series that change cards already
// propose so the same series is not proposed twice.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commitments/commitments.hpp"
#include "commitments/proposals.hpp"
#include "journal/journal.hpp"
#include "text/civil.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"

namespace brisol::commitments {

// The `change.source_uid` texts of the commitment-check cards in approvals/ and archive/ that
// are neither superseded nor expired.
std::set<std::string> collect_change_card_uids(const std::filesystem::path& vault);

// A card's own fields, in the order they are written after `status`.
using CardFields = std::vector<std::pair<std::string, YamlValue>>;

// A card's title, body (ending in one line break) and own fields.
struct CommitmentCard {
  std::string kind;  // "commitment-check" or "commitment-ask"
  std::string title;
  std::string body;
  CardFields fields;
};

// "Is this part of your week?" for a series proposal or the planning window.
CommitmentCard proposal_card(const CommitmentDraft& draft);
// "Has this changed?" for a commitment whose calendar entry now looks different.
CommitmentCard change_card(const ChangeProposal& change);
// "When does {} meet?" for an active course without a class; `source` is its "card:" text.
CommitmentCard course_card(std::string_view slug, std::string_view course_title,
                           std::string_view source);

// The name the card is filed under before any "-2": "{kind}-{slug of title}".
std::string commitment_card_stem(const CommitmentCard& card);

// Files the card as approvals/{kind}-{slug of title}.md ("-2", "-3"... while the name is taken),
// pending, proposed on `run_date`, created by "agent:commitments" with the context's via and run
// id. Returns the card's vault path, or "{kind}: not a local card kind, not filed" /
// "card not filed ({title}): {why}"; nothing is written then.
std::expected<std::string, std::string> file_commitment_card(const std::filesystem::path& vault,
                                                             const CommitmentCard& card,
                                                             const Date& run_date,
                                                             const vault::WriteCtx& ctx,
                                                             journal::Journal& journal);

}  // namespace brisol::commitments
