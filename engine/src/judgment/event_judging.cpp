/*
 * Runs one judging pass over the campus events: feeds are fetched, the ledger is loaded, events
 * are filtered and stripped of those already dealt with, and the rest are sent one at a time. Each
 * answer passes through ask_about_event, which turns it into a judgment or an error, and a
 * recognised verdict is written to the ledger before the next event is sent. Feeds and judging
 * share one clock started at the beginning of the pass, so slow feeds leave less time for judging.
 * The ledger is also the memory between runs: an event that gets no recorded verdict stays a
 * candidate.
 */
#include "judgment/event_judging.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>

#include "campus/event_card_readers.hpp"
#include "campus/event_feeds.hpp"
#include "campus/event_filter.hpp"
#include "campus/events_config.hpp"
#include "platform/platform.hpp"
#include "text/column_text.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"

namespace brisol::judgment {

namespace fs = std::filesystem;
using namespace std::chrono;
using campus::FeedEvent;

namespace {

constexpr std::string_view kJudgeEventPath = "/judge-event";
// Limits on fetching: 90 s for one feed and 180 s for all feeds together, the latter lowered
// further when the run has less time left.
constexpr seconds kFeedBudget{90};
constexpr seconds kFeedsBudget{180};

// The causes of an answer without a verdict that still count as one: "unsure".
bool is_unsure_cause(std::string_view cause) {
  // The match is exact, so a reply without a cause gives an empty text and stays a failure.
  return cause == "below floor" || cause == "incomplete" || cause == "refused" ||
         cause == "truncated";
}

// Seconds are floored away, not rounded: 10:30:45 is sent as 10:30.
std::string minutes_text(const CivilDateTime& at) {
  return date::format("%Y-%m-%dT%H:%M", floor<minutes>(at.date_local()));
}

JsonValue text_list(const std::vector<std::string>& texts) {
  JsonValue list = JsonValue::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

// One event sent and its answer read, in the order of the reply reader: a verdict, out of
// credit, capped, then the four causes that count as "unsure", else a failure.
std::expected<EventJudgment, cloud::JudgeCallError> ask_about_event(cloud::JudgmentClient& judge,
                                                                    const FeedEvent& event,
                                                                    std::string_view interests) {
  const auto reply =
      cloud::call_judgment_service(judge, kJudgeEventPath, judge_event_request(event, interests));
  // A failed call has no reply to interpret, so its error goes back unchanged.
  if (!reply) return std::unexpected(reply.error());
  auto verdict = cloud::read_judgment_reply(judge, kJudgeEventPath, *reply);
  if (verdict) return read_event_judgment(*verdict, *reply);
  // Only a general failure is checked for an unsure cause. The capped and out-of-credit kinds must
  // reach the caller as they are, because they end its loop.
  if (verdict.error().kind != cloud::JudgeCallError::Kind::kFailed ||
      !is_unsure_cause(cloud::get_json_text_or_empty(*reply, "cause"))) {
    return std::unexpected(verdict.error());
  }
  // The error text serves as the why. Once recorded, this "unsure" counts as a verdict like any
  // other, so the event is not sent again.
  return EventJudgment{.verdict = "unsure",
                       .why = collapse_and_truncate(verdict.error().text, kEventWhyLimit),
                       .confidence = 0,
                       .judgment_id = cloud::read_judgment_id(*reply)};
}

}  // namespace

std::unique_ptr<cloud::FeedFetcher> fetch_feed_for_judge(const cloud::CloudClient& client) {
  return std::make_unique<cloud::EventPageFetcher>(&client);
}

std::string read_interests_text(const fs::path& vault) {
  const auto text = vault::read_note(vault / "profile" / "interests.md");
  if (!text) return {};
  // Trimming comes before cutting, so leading blank lines do not use up the 600 characters. Inner
  // line breaks are kept.
  return first_chars(trim_view(*text), kInterestsTextLimit);
}

JsonValue judge_event_request(const FeedEvent& event, std::string_view interests) {
  // One-line fields are collapsed before they are cut, so runs of white space do not count towards
  // the limit. The description is only trimmed and cut, which keeps its paragraphs.
  JsonValue item = {
      {"uid", event.uid},
      {"title", collapse_and_truncate(event.title, 200)},
      {"start", minutes_text(campus::event_start(event))},
      {"end", minutes_text(campus::event_end(event))},
      {"source", event.source},
      {"organizer", collapse_and_truncate(event.organizer, 120)},
      {"location", collapse_and_truncate(event.location, 120)},
      {"url", event.url},
      {"description", first_chars(trim_view(event.description), 1200)},
      {"categories", text_list(event.categories)},
      {"audiences", text_list(event.audiences)},
      {"series_uid", event.series_uid},
  };
  // Appending to an explicit array keeps the single word a list, ["unsure"], in the body.
  JsonValue accepts = JsonValue::array();
  accepts.push_back("unsure");
  return JsonValue{{"kind", "event"},
                   {"item", std::move(item)},
                   {"heuristics_seed", JsonValue{{"interests", std::string(interests)}}},
                   {"accepts", std::move(accepts)}};
}

EventJudgment read_event_judgment(const JsonValue& verdict, const JsonValue& reply) {
  EventJudgment judgment;
  // A verdict that is not an object leaves the word and the why empty and the confidence 0; the
  // caller checks the word before recording anything.
  if (verdict.is_object()) {
    judgment.verdict = cloud::get_json_text_or_empty(verdict, "verdict");
    judgment.why =
        collapse_and_truncate(cloud::get_json_text_or_empty(verdict, "why"), kEventWhyLimit);
    const auto confidence = verdict.find("confidence");
    // A confidence of 1.7 becomes 1.0, while a text such as "high" leaves the default 0.
    if (confidence != verdict.end() && confidence->is_number()) {
      judgment.confidence = std::clamp(confidence->get<double>(), 0.0, 1.0);
    }
  }
  judgment.judgment_id = cloud::read_judgment_id(reply);
  return judgment;
}

std::string clean_event_why(std::string_view why) {
  std::string text(why);
  std::ranges::replace(text, '"', '\'');
  static constexpr std::string_view kSeparator = " \xC2\xB7 ";
  std::string out;
  // The separator is four bytes long, since the dot takes two. In "a · b" it is found at 1, so "a"
  // and " - " are written and the search resumes at 5, on "b".
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(kSeparator, at);
    out.append(text, at, found == std::string::npos ? std::string::npos : found - at);
    if (found == std::string::npos) break;
    out += " - ";
    at = found + kSeparator.size();
  }
  std::string cleaned = collapse_and_truncate(out, kEventWhyLimit);
  // The last space of a replacement can open a new separator when dots follow one another, and
  // so can white space folded around a dot: replace until none is left. The dash is as long as
  // the dot, so the text stays within its limit.
  for (std::size_t found; (found = cleaned.find(kSeparator)) != std::string::npos;) {
    // For "a · · b" the first loop gives "a - · b", which holds a separator again, and this turns
    // it into "a - - b". Each round removes a dot and adds none, so the loop ends.
    cleaned.replace(found, kSeparator.size(), " - ");
  }
  return cleaned;
}

// Only the series ids matter here, and the set merges a series found in both indexes.
std::set<std::string> settled_event_series(const fs::path& vault) {
  std::set<std::string> settled;
  for (const auto& [series, answer] : campus::index_event_check_answers(vault)) {
    settled.insert(series);
  }
  for (const auto& [series, card] : campus::index_settled_event_cards(vault)) {
    settled.insert(series);
  }
  return settled;
}

std::vector<FeedEvent> select_unjudged_events(std::span<const FeedEvent> kept,
                                              const campus::EventLedger& ledger,
                                              const std::set<std::string>& settled) {
  std::vector<FeedEvent> out;
  for (const FeedEvent& event : kept) {
    const auto entry = ledger.find(event.uid);
    // An entry without a verdict, such as one that only marks a proposal, does not exclude the
    // event.
    if (entry != ledger.end() && entry->second.verdict) continue;
    if (settled.contains(event.series_uid)) continue;
    out.push_back(event);
  }
  return out;
}

std::vector<std::string> judge_campus_events(JudgeRun& run) {
  // Without an enabled source the pass ends before any request, and an empty source list counts as
  // such.
  if (std::ranges::none_of(run.events.sources, &campus::EventSource::enabled)) return {};
  std::vector<std::string> lines;
  const auto pass_start = platform::monotonic_now();
  // Read once, so a pass that crosses midnight filters and records with a single date.
  const year_month_day today = today_in_zone(system_time_zone());

  campus::EventFeedBudget budget;
  budget.per_feed = kFeedBudget;
  // With 100 s left in the run the feeds get 100 s in total, with 900 s left they get 180 s.
  budget.per_run = duration_cast<milliseconds>(std::min<nanoseconds>(run.left, kFeedsBudget));
  budget.elapsed = [pass_start] {
    return duration_cast<milliseconds>(platform::read_elapsed_clock(pass_start));
  };
  const auto fetcher = fetch_feed_for_judge(run.client);
  campus::EventFeedsResult fetched =
      campus::fetch_event_feeds(run.vault, fetcher.get(), platform::now(), budget);
  for (const std::string& warning : fetched.warnings) {
    lines.push_back(fmt::format("events: {}", warning));
  }
  if (fetched.events.empty()) return lines;

  const campus::EventLedgerRead read = campus::load_event_ledger(run.vault);
  if (!read) {
    // Which events were judged before is in the ledger: none is judged again on a guess.
    lines.push_back(fmt::format("events: {}; left for the next slot", read.error().text()));
    return lines;
  }
  const campus::EventLedger& ledger = *read;
  const std::string interests = read_interests_text(run.vault);
  // The profile supplies the never list for the local filter, while the raw text above is what
  // travels to the service.
  const campus::InterestsProfile profile = campus::read_interests(run.vault);
  const campus::EventFilterResult filtered = campus::filter_events_by_interests(
      fetched.events, profile.never, run.events.roster_window_days, today);
  const std::vector<FeedEvent> candidates =
      select_unjudged_events(filtered.kept, ledger, settled_event_series(run.vault));

  // A negative cap is raised to 0 first, because converting it directly to an unsigned size would
  // give a huge number.
  const std::size_t cap =
      static_cast<std::size_t>(std::max<std::int64_t>(0, run.events.judge_per_run_cap));
  const std::size_t to_judge = std::min(cap, candidates.size());
  const std::size_t overflow = candidates.size() - to_judge;
  std::size_t attempted = 0;
  std::size_t judged = 0;
  std::optional<std::string_view> end_reason;
  for (std::size_t i = 0; i < to_judge; ++i) {
    // Tested only before a request, so one that starts just inside the limit may finish after it.
    if (platform::read_elapsed_clock(pass_start) >= run.left) break;
    const FeedEvent& event = candidates[i];
    // The cleaned uid is for output lines only; the ledger is given the original, which later
    // lookups compare with.
    const std::string uid = clean_output_line(event.uid);
    const auto judgment = ask_about_event(run.judge, event, interests);
    if (!judgment) {
      // Leaving the loop before attempted is raised keeps this event among those left for the next
      // slot.
      if (judgment.error().kind == cloud::JudgeCallError::Kind::kCapped) {
        end_reason = cloud::kDailyCapText;
        break;
      }
      if (judgment.error().kind == cloud::JudgeCallError::Kind::kOutOfCredit) {
        end_reason = cloud::kOutOfCreditText;
        break;
      }
      ++attempted;
      lines.push_back(fmt::format("events {}: not judged ({})", uid,
                                  cloud::fmt_judge_call_error(judgment.error())));
      continue;
    }
    ++attempted;
    if (!campus::parse_event_verdict(judgment->verdict)) {
      lines.push_back(fmt::format("events {}: refused ({} is not a verdict)", uid,
                                  clean_output_line(judgment->verdict)));
      continue;
    }
    const std::string why = clean_event_why(judgment->why);
    // A view into judgment, valid until the end of this round of the loop.
    std::optional<std::string_view> jid;
    if (judgment->judgment_id) jid = *judgment->judgment_id;
    if (auto recorded = campus::append_judged_verdict(run.vault, event.uid, event.title, today,
                                                      judgment->verdict, why, jid);
        !recorded) {
      lines.push_back(fmt::format("events {}: not recorded ({})", uid,
                                  campus::format_event_ledger_error(recorded.error())));
      continue;
    }
    ++judged;
    lines.push_back(
        fmt::format("events {}: {} ({:.2f})", uid, judgment->verdict, judgment->confidence));
  }

  std::string summary = fmt::format("events: {} judged", judged);
  // With 12 candidates, a cap of 10 and a stop at the third request, this is 10 - 2 + 2 = 10.
  // Failed events count as attempted and so are not included, although they remain candidates.
  // Attempted cannot exceed to_judge, so the subtraction does not wrap.
  if (const std::size_t left = to_judge - attempted + overflow; left > 0) {
    summary += fmt::format(", {} left for the next slot", left);
  }
  if (end_reason) summary += fmt::format(" ({})", *end_reason);
  lines.push_back(std::move(summary));
  return lines;
}

}  // namespace brisol::judgment
