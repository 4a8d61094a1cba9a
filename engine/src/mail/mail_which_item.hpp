// Which-item questions: claims that name a course but match no single note are put to the
// service (POST /mail-resolve) with the course's candidate notes, in chunks of at most 15, and
// each answer is written into its claim as the claim's resolution before the final reconcile;
// a course with too many candidates sends those nearest in the candidate order.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloud_session.hpp"
#include "mail/mail_held.hpp"
#include "mail/mail_note_index.hpp"
#include "mail/mail_plan.hpp"
#include "text/json_fwd.hpp"

namespace brisol::mail {

inline constexpr std::size_t kWhichItemChunk = 15;

// How many candidate notes one question about a claim carries at most.
inline constexpr std::size_t kMailCandidateLimit = 200;

// What the candidate order reads of a note: whether it is archived (in archive/ or with status
// "archived"), its frontmatter `due` (null when absent) and its id.
struct MailCandidateFacts {
  bool archived = false;
  const JsonValue* due = nullptr;
  std::string_view id;
};

// The order of mail candidates: both ranks, the text by bytes, then the position before sorting,
// which makes it total.
struct MailCandidateKey {
  std::int64_t rank1 = 0;
  std::int32_t rank2 = 0;
  std::string_view text;
  std::size_t position = 0;
};
bool mail_candidate_order(const MailCandidateKey& a, const MailCandidateKey& b);

// The sort key: open before archived, dated before undated, nearest due date to `today` first,
// then the id by bytes, then the position before sorting.
MailCandidateKey mail_candidate_key(const MailCandidateFacts& facts,
                                    std::chrono::year_month_day today, std::size_t position);

// With more than kMailCandidateLimit entries: sorted by the key and cut to the limit. With fewer,
// the order given stands. `facts(entry)` gives an entry's MailCandidateFacts.
template <class Entry, class FactsFn>
void keep_mail_candidates(std::vector<Entry>& entries, std::chrono::year_month_day today,
                          FactsFn facts) {
  if (entries.size() <= kMailCandidateLimit) return;
  std::vector<std::pair<MailCandidateKey, std::size_t>> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keyed.emplace_back(mail_candidate_key(facts(entries[i]), today, i), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return mail_candidate_order(a.first, b.first);
  });
  std::vector<Entry> kept;
  kept.reserve(kMailCandidateLimit);
  for (std::size_t i = 0; i < kMailCandidateLimit; ++i) {
    kept.push_back(std::move(entries[keyed[i].second]));
  }
  entries = std::move(kept);
}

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
