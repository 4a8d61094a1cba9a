// Settling answered commitment cards. An approved "commitment-ask" card creates the class the
// student described in `answer_meets`; an approved "commitment-check" card creates the proposed
// weekly commitment or planning day, or writes the approved change into its commitment note. A
// rejected card writes decline markers so the same proposal does not come back. Every note these
// rules write is written as "agent:commitments"; the card's own status and archive stay the
// settlement driver's. The rules plug into the rank run's kind-rule table.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "approvals/settlement.hpp"
#include "journal/journal.hpp"
#include "text/civil.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::commitments {

// What applying an approved commitment card came to.
//   Applied:     the card is executed.
//   Refused:     status "refused", archived, warning "{card}: {message}".
//   AnswerAgain: status back to "pending", kept, warning (commitment-ask only).
//   Superseded:  status "superseded", archived, warning (commitment-check only).
struct CommitmentCardOutcome {
  // Unreadable: a file the answer needs (the target note, a commitment note) could not be read
  // just now; the card stays exactly as it is, for a later run.
  enum class Kind { Applied, Refused, AnswerAgain, Superseded, Unreadable };
  Kind kind = Kind::Applied;
  std::string message;

  static CommitmentCardOutcome applied() { return {Kind::Applied, {}}; }
  static CommitmentCardOutcome refused(std::string text) {
    return {Kind::Refused, std::move(text)};
  }
  static CommitmentCardOutcome answer_again(std::string text) {
    return {Kind::AnswerAgain, std::move(text)};
  }
  static CommitmentCardOutcome superseded(std::string text) {
    return {Kind::Superseded, std::move(text)};
  }
  static CommitmentCardOutcome unreadable(std::string text) {
    return {Kind::Unreadable, std::move(text)};
  }
  friend bool operator==(const CommitmentCardOutcome&, const CommitmentCardOutcome&) = default;
};

// The answer of an approved card; the error is the first failed write (the card stays as it is).
std::expected<CommitmentCardOutcome, vault::WriteError> apply_commitment_ask(
    const std::filesystem::path& vault, const YamlValue& card, const Date& run_date,
    const vault::WriteCtx& ctx, journal::Journal& journal);
std::expected<CommitmentCardOutcome, vault::WriteError> apply_commitment_check(
    const std::filesystem::path& vault, const YamlValue& card, const Date& run_date,
    const vault::WriteCtx& ctx, journal::Journal& journal);

// The decline markers of a rejected card: a course card declines "card:{course}"; a check card
// declines its series and every series describing the same commitment, the window, or the
// series a change card would have moved to, except uids a commitment already carries.
std::expected<void, vault::WriteError> refuse_commitment_ask(const std::filesystem::path& vault,
                                                             const YamlValue& card,
                                                             const vault::WriteCtx& ctx,
                                                             journal::Journal& journal);
std::expected<void, vault::WriteError> refuse_commitment_check(const std::filesystem::path& vault,
                                                               const YamlValue& card,
                                                               const vault::WriteCtx& ctx,
                                                               journal::Journal& journal);

// Registers the approved and refusal rules of commitment-ask and commitment-check cards.
void add_commitment_kind_rules(approvals::KindRules& rules);

}  // namespace brisol::commitments
