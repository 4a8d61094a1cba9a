/*
 * Decides which feed events are worth showing and in what order they are proposed. Events are
 * first split into kept and filtered by date window, length, unwanted words and audience. Those
 * the ledger marks as obligation or opportunity, and has not yet proposed, are then picked out and
 * sorted. The roster note state/events.md is read back into events, with format_event_tags and
 * read_tags as the two sides of its tag notation. The comparison functions end on the uid, so the
 * order does not depend on the input's.
 */
#include "campus/event_filter.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>

#include "ics/ics_time.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "text/unicode_text.hpp"
#include "vault/note.hpp"

namespace brisol::campus {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Ends with a space and follows every tag, so the text after the tags can be appended directly.
constexpr std::string_view kTagSeparator = " \xC2\xB7 ";  // " · "
constexpr std::int64_t kWeekDays = 7;
// What an absent registration deadline or start date counts as: after every other.
constexpr year_month_day kNoDeadline{year{9999}, December, day{31}};

// Starts with a missing one as 1970-01-01 00:00:00.
std::strong_ordering compare_start(const std::optional<local_time<nanoseconds>>& a,
                                   const std::optional<local_time<nanoseconds>>& b) {
  // A missing start sorts first here, the opposite of a missing date, which kNoDeadline puts last.
  return a.value_or(local_time<nanoseconds>{}) <=> b.value_or(local_time<nanoseconds>{});
}

// A word character as the patterns of this module mean it: letters, marks, digits, connectors.
constexpr std::string_view kWordClass = "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]";

// Audiences no student event is meant for; whole words only ("undergraduate" is not one).
const std::vector<std::unique_ptr<RE2>>& restricted_audience_patterns() {
  static const std::vector<std::unique_ptr<RE2>> patterns = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (std::string_view word : {"faculty", "staff", "alumni", "graduate"}) {
      // Turns the class into its negation by replacing the opening bracket. RE2's own \b knows
      // only ASCII word characters and would see a word edge beside an accented letter.
      const std::string edge = "[^" + std::string(kWordClass.substr(1));
      auto re = std::make_unique<RE2>(
          "(?:^|" + edge + ")" + RE2::QuoteMeta(word) + "(?:" + edge + "|$)", RE2::Quiet);
      if (re->ok()) out.push_back(std::move(re));
    }
    return out;
  }();
  return patterns;
}

bool only_restricted_audiences(const std::vector<std::string>& audiences) {
  // Without this, all_of would be true for an empty list, and every event that names no audience
  // would be filtered.
  if (audiences.empty()) return false;
  const auto& patterns = restricted_audience_patterns();
  // One open audience is enough to keep the event: "Faculty" with "Students" stays, "Faculty" with
  // "Staff" goes.
  return std::all_of(audiences.begin(), audiences.end(), [&](const std::string& audience) {
    const std::string lower = unicode_lower(audience);
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const auto& re) { return RE2::PartialMatch(lower, *re); });
  });
}

// Takes exactly HH:MM in ASCII digits, from 00:00 to 23:59, as the time since midnight. The roster
// pattern lets through digits of other scripts and hours such as 24, so this is where they are
// refused.
std::optional<nanoseconds> parse_clock(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int hour = (text[0] - '0') * 10 + (text[1] - '0');
  const int minute = (text[3] - '0') * 10 + (text[4] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  return hours{hour} + minutes{minute};
}

// The organizer and location of an event line's tags ("free food" carries nothing back).
void read_tags(std::string_view rest, FeedEvent& event) {
  std::size_t at = 0;
  // The last part sets `at` to two past the end, which ends the loop; an empty rest gives one
  // empty part and changes nothing.
  while (at <= rest.size()) {
    std::size_t next = rest.find("\xC2\xB7", at);
    if (next == std::string_view::npos) next = rest.size();
    const std::string_view part = trim_view(rest.substr(at, next - at));
    // The middle dot takes two bytes in UTF-8.
    at = next + 2;
    if (part.empty() || part == "free food") continue;
    if (part.starts_with("@ ")) {
      event.location = std::string(part.substr(2));
    } else {
      // Any part without the "@ " mark is taken as the organizer, and a later one replaces an
      // earlier one.
      event.organizer = std::string(part);
    }
  }
}

}  // namespace

// Puts each event into exactly one of the two lists, in input order. The tests run one after the
// other, and the first that applies decides.
EventFilterResult filter_events_by_interests(std::span<const FeedEvent> events,
                                             std::span<const std::string> never,
                                             std::int64_t roster_window_days,
                                             year_month_day run_date) {
  const CivilDateTime lower = CivilDateTime::at(run_date, 0, 0);
  const CivilDateTime upper = plus_days_or_same(lower, roster_window_days);
  std::vector<std::string> never_words;
  for (const std::string& word : never) {
    // An empty word is found in every text and would filter all events.
    if (!word.empty()) never_words.push_back(unicode_lower(word));
  }
  const CivilDateTime epoch = unix_epoch_civil();

  EventFilterResult result;
  for (const FeedEvent& event : events) {
    const CivilDateTime start = event.start.value_or(epoch);
    const CivilDateTime reference = event.end ? *event.end : start;
    // The window is open at both ends. An event that began earlier but ends after midnight of the
    // run date stays; one ending exactly at that midnight is out, as is one starting exactly at
    // the upper bound.
    bool filtered = reference <= lower || start >= upper;
    // Long all-day entries go: from the 1st at 00:00 to the 8th at 00:00 is 7 days and is
    // filtered, while the same span starting at 09:00 is kept.
    if (!filtered && start.time == nanoseconds::zero()) {
      // Seven days or more: the rest of a length is below a day.
      filtered = event.end && ics::length_between(start, *event.end).days >= kWeekDays;
    }
    if (!filtered && !never_words.empty()) {
      const std::string text = unicode_lower(
          fmt::format("{} {} {}", event.title, event.organizer, fmt::join(event.categories, " ")));
      // Matches parts of words as well, so "art" also hits "party".
      filtered = std::any_of(never_words.begin(), never_words.end(), [&](const std::string& w) {
        return text.find(w) != std::string::npos;
      });
    }
    if (!filtered) filtered = only_restricted_audiences(event.audiences);
    (filtered ? result.filtered : result.kept).push_back(event);
  }
  return result;
}

// Lines that fit neither pattern are passed over, and a note that cannot be read gives an empty
// list.
std::vector<FeedEvent> read_event_roster(const fs::path& vault) {
  std::vector<FeedEvent> events;
  auto text = vault::read_note(vault / "state" / "events.md");
  if (!text) return events;
  // Compiled only once there is a roster: its Unicode classes cost the console's every refresh
  // some milliseconds on a vault without one.
  static const RE2 heading("### " + std::string(kWordClass) +
                           "+ (\\p{Nd}{4}-\\p{Nd}{2}-\\p{Nd}{2})");
  // The title ends at the first closing ** that lets the whole line match. The tags run up to the
  // last pair of backticks, which holds the uid and must end the line.
  static const RE2 line_re(
      "- (\\p{Nd}{2}:\\p{Nd}{2})\xE2\x80\x93(\\p{Nd}{2}:\\p{Nd}{2}) \xC2\xB7 \\*\\*(.+?)\\*\\* "
      "\xC2\xB7 (.*)`([^`]+)`");

  std::optional<year_month_day> day;
  std::string day_text, start_text, end_text, title, rest, uid;
  std::string_view all = *text;
  while (!all.empty()) {
    const std::size_t cut = all.find('\n');
    const std::string_view line = all.substr(0, cut);
    all = cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1);
    const re2::StringPiece piece(line.data(), line.size());
    if (RE2::FullMatch(piece, heading, &day_text)) {
      // The day applies to the event lines below until the next heading; event lines before the
      // first heading are skipped.
      day = parse_iso_date(day_text);
      continue;
    }
    if (!day || !RE2::FullMatch(piece, line_re, &start_text, &end_text, &title, &rest, &uid)) {
      continue;
    }
    const auto start_time = parse_clock(start_text);
    const auto end_time = parse_clock(end_text);
    if (!start_time || !end_time) continue;
    FeedEvent event;
    event.uid = uid;
    event.series_uid = uid;
    event.title = title;
    event.source = "roster";
    read_tags(rest, event);
    event.start = CivilDateTime{*day, *start_time};
    event.end = CivilDateTime{*day, *end_time};
    // Both times get the same date, so 23:00–00:30 would end before it starts; such an end becomes
    // one hour after the start.
    if (!(*event.end > *event.start)) event.end = one_hour_after(*event.start);
    events.push_back(std::move(event));
  }
  return events;
}

std::string format_event_tags(const FeedEvent& event) {
  std::string out;
  auto tag = [&](std::string_view text) {
    out += text;
    out += kTagSeparator;
  };
  if (!event.organizer.empty()) tag(event.organizer);
  if (!event.location.empty()) tag("@ " + event.location);
  // Searches the joined benefits in lower case, so "Free food and drinks" counts.
  if (unicode_lower(fmt::format("{}", fmt::join(event.benefits, " "))).find("free food") !=
      std::string::npos) {
    tag("free food");
  }
  return out;
}

std::vector<FeedEvent> collect_relevant_events(std::span<const FeedEvent> events,
                                               const EventLedger& ledger) {
  std::vector<FeedEvent> relevant;
  for (const FeedEvent& event : events) {
    auto it = ledger.find(event.uid);
    // Needs a verdict and no earlier proposal; an event unknown to the ledger is left out.
    if (it == ledger.end() || it->second.proposed || !it->second.verdict) continue;
    if (*it->second.verdict == EventVerdict::Obligation ||
        *it->second.verdict == EventVerdict::Opportunity) {
      relevant.push_back(event);
    }
  }
  std::stable_sort(relevant.begin(), relevant.end(), event_start_title_less);
  return relevant;
}

planning::ComingUpEvent coming_up_event(const FeedEvent& event) {
  planning::ComingUpEvent row;
  row.uid = event.uid;
  row.title = event.title;
  if (!event.location.empty()) row.location = event.location;
  if (!event.organizer.empty()) row.organizer = event.organizer;
  if (event.start) row.start = *event.start;
  return row;
}

// If adding the days gives no date-time, the bound stays where it was, and the event filter's
// window then has no length.
CivilDateTime plus_days_or_same(const CivilDateTime& at, std::int64_t days) {
  return ics::add_days_to_date_time(at, days).value_or(at);
}

EventProposalOrderKey event_proposal_key(const FeedEvent& event, const EventLedger& ledger) {
  EventProposalOrderKey key;
  auto it = ledger.find(event.uid);
  // An event unknown to the ledger ranks with those of neither strong nor mild strength.
  key.strength_class =
      it == ledger.end() ? 2 : event_strength_class(std::string_view(it->second.strength));
  key.registration_deadline = event.registration_deadline.value_or(kNoDeadline);
  key.start = event.start.value_or(unix_epoch_civil());
  key.uid = event.uid;
  return key;
}

// Strong before mild before the rest, then the earliest deadline. A strong event due on 9 March
// precedes a strong one without a deadline, even if that one starts sooner.
bool event_proposal_key_less(const EventProposalOrderKey& a, const EventProposalOrderKey& b) {
  if (a.strength_class != b.strength_class) return a.strength_class < b.strength_class;
  if (a.registration_deadline != b.registration_deadline) {
    return a.registration_deadline < b.registration_deadline;
  }
  if (a.start != b.start) return a.start < b.start;
  return compare_text(a.uid, b.uid) < 0;
}

// The match is exact: "Strong", an empty text and no text all give 2.
int event_strength_class(std::optional<std::string_view> strength_text) {
  if (strength_text == "strong") return 0;
  if (strength_text == "mild") return 1;
  return 2;
}

bool event_proposal_order(const EventProposalKey& a, const EventProposalKey& b) {
  if (a.strength_class != b.strength_class) return a.strength_class < b.strength_class;
  const auto da = a.start_date.value_or(kNoDeadline);
  const auto db = b.start_date.value_or(kNoDeadline);
  if (da != db) return da < db;
  if (auto c = compare_start(a.start, b.start); c != 0) return c < 0;
  return compare_text(a.uid, b.uid) < 0;
}

}  // namespace brisol::campus
