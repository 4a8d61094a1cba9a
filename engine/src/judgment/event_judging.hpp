// The event pass of a judge run: the campus event feeds fetched (through the service's proxy,
// else directly), the events the student's interests keep and nobody has judged yet sent to the
// judgment service one by one (POST /judge-event), and every verdict appended to the event
// verdict ledger state/events-seen.md, which the rank run reads to file event cards. It writes
// no notes.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "campus/campus_event.hpp"
#include "campus/event_ledger.hpp"
#include "cloud/feed_fetchers.hpp"
#include "judgment/judge_command.hpp"
#include "text/json_fwd.hpp"

namespace brisol::judgment {

// How many characters of profile/interests.md travel with each event.
inline constexpr std::size_t kInterestsTextLimit = 600;
inline constexpr std::size_t kEventWhyLimit = 140;

// The feed fetcher of the judge run: the service fetches the page (POST /events); when that
// fails, the page is downloaded directly without the session's headers, and the proxy's error is
// dropped. Both tries share the per-call time limit the feed budget gives. Borrows the client.
std::unique_ptr<cloud::FeedFetcher> fetch_feed_for_judge(const cloud::CloudClient& client);

// The whole text of profile/interests.md, trimmed and cut to its first 600 characters; empty
// when it cannot be read.
std::string read_interests_text(const std::filesystem::path& vault);

// The body of POST /judge-event for one event.
JsonValue judge_event_request(const campus::FeedEvent& event, std::string_view interests);

// What the pass takes from an answer.
struct EventJudgment {
  std::string verdict;  // as sent; may be a word outside the four verdicts, or empty
  std::string why;      // collapsed, at most 140 characters
  double confidence = 0;
  std::optional<std::string> judgment_id;
  friend bool operator==(const EventJudgment&, const EventJudgment&) = default;
};

// The verdict object's `verdict`, `why` and `confidence` (clamped to 0..1), with the reply's
// judgment id.
EventJudgment read_event_judgment(const JsonValue& verdict, const JsonValue& reply);

// A why as the ledger records it: double quotes become apostrophes, " · " becomes " - ", white
// space is collapsed and the text cut to 140 characters. The result never holds a double quote,
// a line break or the ledger's separator.
std::string clean_event_why(std::string_view why);

// The series that need no judgment: answered on an event-check card or settled on an
// event-accept card.
std::set<std::string> settled_event_series(const std::filesystem::path& vault);

// The events, in order, that have no verdict in the ledger and whose series is not settled.
std::vector<campus::FeedEvent> select_unjudged_events(std::span<const campus::FeedEvent> kept,
                                                      const campus::EventLedger& ledger,
                                                      const std::set<std::string>& settled);

// The pass: its lines are the feed warnings, one line per event sent, then the summary; nothing
// at all without an enabled source.
std::vector<std::string> judge_campus_events(JudgeRun& run);

}  // namespace brisol::judgment
