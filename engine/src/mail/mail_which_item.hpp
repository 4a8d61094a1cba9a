// Which-item questions: claims that name a course but match no single note are put to the
// service (POST /mail-resolve) with the course's candidate notes, in chunks of at most 15, and
// each answer is written into its claim as the claim's resolution before the final reconcile.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/cloud_session.hpp"
#include "mail/mail_held.hpp"
#include "mail/mail_note_index.hpp"
#include "mail/mail_plan.hpp"

namespace brisol::mail {

inline constexpr std::size_t kWhichItemChunk = 15;

// What the questions of one run have met.
struct WhichItemState {
  std::optional<std::string> stop_reason;  // once set, nothing more is asked in the run
  std::optional<std::string> refusal;      // a refused chunk that did not stop the questions
  std::set<std::string> counted;           // claim keys whose slot was counted in this run
};

// The claims of the batch that matched no note or several and name a course, in plan order.
std::vector<ClaimId> claims_in_question(const std::vector<MailNoteIndexEntry>& index,
                                        const std::vector<MailMessage>& messages, Date today,
                                        std::int64_t activity_days);

// The candidate notes sent for a course: its tasks and archive notes in index order, or, beyond
// 200, the first 200 in the candidate order.
std::vector<const MailNoteIndexEntry*> which_item_candidates(
    const std::vector<MailNoteIndexEntry>& index, std::string_view course, Date today);

// Asks about the batch's claims in question, writes the answers into the claims, counts slots
// and gives claims up; the claims still in question after that.
std::set<ClaimId> ask_which_item(std::vector<MailMessage>& messages,
                                 const std::vector<MailNoteIndexEntry>& index, Date today,
                                 std::int64_t activity_days, HeldClaims& held,
                                 WhichItemState& state, const cloud::CloudClient& client,
                                 std::chrono::steady_clock::time_point pass_start,
                                 std::chrono::nanoseconds budget);

// "mail: could not ask which item ({}); left for the next slot", when the questions stopped or
// were refused.
std::optional<std::string> could_not_ask_line(const WhichItemState& state);

}  // namespace brisol::mail
