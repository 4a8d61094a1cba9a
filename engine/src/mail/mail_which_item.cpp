/*
 * Puts claims whose note is unclear to the service and writes its answers back into them.
 * ask_which_item reconciles the batch to find these claims, drops those held too often, and has
 * ask_groups post the rest by course, in chunks that carry the course's candidate notes. Answers
 * go into the resolution of the claims in the messages, so a second reconcile shows what is still
 * open. The caller keeps WhichItemState between calls, and a stop reason left in it by one call
 * bars the next from asking.
 */
#include "mail/mail_which_item.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "cloud/judgment_calls.hpp"
#include "cloud/service_calls.hpp"
#include "cloud/service_error.hpp"
#include "mail/mail_reconcile.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/orders.hpp"

namespace brisol::mail {

// Reconciles afresh on every call, so the result follows the resolutions the claims carry at that
// moment. ask_which_item relies on this when it calls once before and once after asking.
std::vector<ClaimId> claims_in_question(const std::vector<MailNoteIndexEntry>& index,
                                        const std::vector<MailMessage>& messages, Date today,
                                        std::int64_t activity_days) {
  std::vector<ClaimId> ids;
  for (const MailAction& action : reconcile_mail_claims(index, messages, today, activity_days)) {
    if (action.unmatched && action.claim != nullptr && action.claim->course) {
      ids.push_back(action.claim_id);
    }
  }
  return ids;
}

// With today 2026-03-04, an open note due 2026-03-05 gets ranks 0 and 1, and an archived undated
// one gets 3 and 0. The key's text is a view of the id, so the id must outlive the key.
MailCandidateKey mail_candidate_key(const MailCandidateFacts& facts,
                                    std::chrono::year_month_day today, std::size_t position) {
  std::optional<std::chrono::year_month_day> due;
  if (facts.due != nullptr && facts.due->is_string()) {
    const auto& text = facts.due->get_ref<const std::string&>();
    // Ten characters cover the date part, so "2026-03-05T09:00" counts as 2026-03-05. Shorter text
    // or a failed parse leaves `due` empty, and the note ranks as undated.
    if (text.size() >= 10) due = parse_iso_date(std::string_view(text).substr(0, 10));
  }
  // A day late and a day ahead are equally near. Undated notes share distance 0, so among
  // themselves the id decides.
  const std::int64_t distance = due ? std::abs(days_between(*due, today)) : 0;
  // Archived last, then undated after dated; the distance fits: dates span under 4 million days.
  return MailCandidateKey{(facts.archived ? 2 : 0) + (due ? 0 : 1),
                          static_cast<std::int32_t>(distance), facts.id, position};
}

bool mail_candidate_order(const MailCandidateKey& a, const MailCandidateKey& b) {
  if (a.rank1 != b.rank1) return a.rank1 < b.rank1;
  if (a.rank2 != b.rank2) return a.rank2 < b.rank2;
  if (auto c = compare_text(a.text, b.text); c != 0) return c < 0;
  return a.position < b.position;
}

// The result points into `index`, which must stay alive and unchanged while the pointers are in
// use.
std::vector<const MailNoteIndexEntry*> which_item_candidates(
    const std::vector<MailNoteIndexEntry>& index, std::string_view course, Date today) {
  std::vector<const MailNoteIndexEntry*> candidates;
  for (const MailNoteIndexEntry& entry : index) {
    if ((entry.folder == "tasks" || entry.folder == "archive") && entry.course == course) {
      candidates.push_back(&entry);
    }
  }
  keep_mail_candidates(candidates, today, [](const MailNoteIndexEntry* entry) {
    return MailCandidateFacts{entry->folder == "archive" || entry->status == "archived",
                              &entry->due, entry->id};
  });
  return candidates;
}

namespace {

// With a repeated uid the first message wins, as in the write-back loop of ask_groups, so both
// work on the same message.
const MailMessage* find_message(const std::vector<MailMessage>& messages, std::string_view uid) {
  for (const MailMessage& message : messages) {
    if (message.uid == uid) return &message;
  }
  return nullptr;
}

// Statuses after which asking again in this run is pointless.
bool stops_questions(const cloud::ServiceError& error) {
  // Without an HTTP answer, or with a status outside 4xx such as 500, the next chunk has little
  // chance either.
  if (error.kind != cloud::ServiceError::Kind::kHttp) return true;
  if (error.status < 400 || error.status > 499) return true;
  // These concern access, timeouts and rate limits rather than the content of one chunk. A 404 or
  // 422 returns false, and the next chunk still goes.
  return error.status == 401 || error.status == 403 || error.status == 408 || error.status == 429;
}

// The first answer per (uid, index) of the reply; its target only when it is a candidate sent.
std::map<ClaimId, std::optional<std::string>> read_answers(
    const JsonValue& reply, const std::vector<const MailNoteIndexEntry*>& candidates) {
  std::map<ClaimId, std::optional<std::string>> answers;
  // A reply of the wrong shape gives an empty map, not an error; the chunk's claims simply stay
  // unanswered.
  if (!reply.is_object()) return answers;
  auto list = reply.find("answers");
  if (list == reply.end() || !list->is_array()) return answers;
  for (const JsonValue& answer : *list) {
    if (!answer.is_object()) continue;
    auto uid = answer.find("uid");
    auto index = answer.find("index");
    // Requiring an unsigned number keeps a negative or fractional index from being converted into
    // some other claim's position.
    if (uid == answer.end() || !uid->is_string() || index == answer.end() ||
        !index->is_number_unsigned()) {
      continue;
    }
    ClaimId id{uid->get<std::string>(), index->get<std::size_t>()};
    if (answers.contains(id)) continue;
    // An empty target is still an answer: the service picked none of the notes sent. A claim
    // without a map entry got no answer.
    std::optional<std::string> target;
    auto target_id = answer.find("target_id");
    if (target_id != answer.end() && target_id->is_string()) {
      const auto& text = target_id->get_ref<const std::string&>();
      if (std::any_of(candidates.begin(), candidates.end(),
                      [&](const MailNoteIndexEntry* entry) { return entry->id == text; })) {
        target = text;
      }
    }
    answers.emplace(std::move(id), std::move(target));
  }
  return answers;
}

// Asks about the groups in course order; stops at a stop reason.
void ask_groups(std::vector<MailMessage>& messages, const std::vector<MailNoteIndexEntry>& index,
                Date today, const std::vector<ClaimId>& questions, WhichItemState& state,
                std::set<ClaimId>& asked_now, const cloud::CloudClient& client,
                std::chrono::steady_clock::time_point pass_start, std::chrono::nanoseconds budget) {
  std::map<std::string, std::vector<ClaimId>> groups;  // byte order of the course text
  for (const ClaimId& id : questions) {
    const MailMessage* message = find_message(messages, id.uid);
    // The claim's position is checked before it is used as an index, and a claim that can't be
    // found is left out.
    if (message == nullptr || id.position >= message->claims.size()) continue;
    const auto& course = message->claims[id.position].course;
    if (!course) continue;
    groups[*course].push_back(id);
  }
  for (const auto& [course, ids] : groups) {
    // Built once per course, so all chunks of the course carry the same list and their answers are
    // checked against it.
    const auto candidates = which_item_candidates(index, course, today);
    JsonValue candidate_list = JsonValue::array();
    for (const MailNoteIndexEntry* entry : candidates) {
      candidate_list.push_back({{"id", entry->id},
                                {"title", entry->title},
                                {"due", entry->due.is_string() ? entry->due : JsonValue(nullptr)}});
    }
    // 31 claims give starts 0, 15 and 30, so chunks of 15, 15 and 1.
    for (std::size_t start = 0; start < ids.size(); start += kWhichItemChunk) {
      // Checked before each chunk, so answers from earlier chunks stay in the claims when time
      // runs out.
      if (cloud::judge_out_of_time(pass_start, budget)) {
        state.stop_reason = "out of time";
        return;
      }
      const std::size_t end = std::min(ids.size(), start + kWhichItemChunk);
      JsonValue claims = JsonValue::array();
      for (std::size_t i = start; i < end; ++i) {
        // Marked before the post, so claims of a failed chunk count as asked, while those of
        // chunks never reached do not.
        asked_now.insert(ids[i]);
        claims.push_back({{"uid", ids[i].uid}, {"index", ids[i].position}});
      }
      const JsonValue body = {
          {"course", course}, {"claims", std::move(claims)}, {"candidates", candidate_list}};
      auto reply = cloud::post_to_service(client, "/mail-resolve", body);
      if (!reply) {
        if (stops_questions(reply.error())) {
          state.stop_reason = cloud::label_service_error(reply.error());
          return;
        }
        // A later refusal replaces an earlier one; the remaining chunks still go.
        state.refusal = cloud::label_service_error(reply.error());
        continue;
      }
      const auto answers = read_answers(*reply, candidates);
      // Goes through the claims of this chunk rather than the answers, so an answer about a claim
      // that was not in the chunk has no effect.
      for (std::size_t i = start; i < end; ++i) {
        auto answer = answers.find(ids[i]);
        if (answer == answers.end()) continue;
        for (MailMessage& message : messages) {
          if (message.uid != ids[i].uid) continue;
          if (ids[i].position < message.claims.size()) {
            // Set even when the target is empty, which differs from a claim with no resolution at
            // all.
            message.claims[ids[i].position].resolution = Resolution{answer->second};
          }
          break;
        }
      }
    }
  }
}

}  // namespace

std::set<ClaimId> ask_which_item(std::vector<MailMessage>& messages,
                                 const std::vector<MailNoteIndexEntry>& index, Date today,
                                 std::int64_t activity_days, HeldClaims& held,
                                 WhichItemState& state, const cloud::CloudClient& client,
                                 std::chrono::steady_clock::time_point pass_start,
                                 std::chrono::nanoseconds budget) {
  const std::vector<ClaimId> in_question =
      claims_in_question(index, messages, today, activity_days);
  std::vector<ClaimId> questions;
  for (const ClaimId& id : in_question) {
    // A claim dropped here is not asked about but stays in `in_question`, which is passed on to
    // the count below.
    if (!held_past_limit(held.counts, id.key())) questions.push_back(id);
  }
  // How often a claim was asked is in the file that could not be read: none is asked again.
  if (!questions.empty() && held.unread && !state.stop_reason) state.stop_reason = held.unread;
  std::set<ClaimId> asked_now;
  if (!questions.empty() && !state.stop_reason) {
    ask_groups(messages, index, today, questions, state, asked_now, client, pass_start, budget);
  }
  // Must follow the asking, since it takes the messages with their new resolutions and the set of
  // claims asked. It also runs when nothing was asked.
  count_held_claims(held, messages, std::set<ClaimId>(in_question.begin(), in_question.end()),
                    asked_now, state.counted);
  const std::vector<ClaimId> still = claims_in_question(index, messages, today, activity_days);
  return {still.begin(), still.end()};
}

std::optional<std::string> could_not_ask_line(const WhichItemState& state) {
  // A stop reason takes precedence over a refusal met earlier in the run.
  const auto& reason = state.stop_reason ? state.stop_reason : state.refusal;
  if (!reason) return std::nullopt;
  return fmt::format("mail: could not ask which item ({}); left for the next slot", *reason);
}

}  // namespace brisol::mail
