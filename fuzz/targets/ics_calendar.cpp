// A calendar feed's body -> the calendar pass's reader (the 28-day window of a run, recurrences
// expanded) and the campus events' ICS source. Whatever the body, each event lies in the window,
// ends after it starts, all-day events run from midnight to midnight, the list is ordered without
// duplicates, no VEVENT expands past the cap, and the campus events carry well-formed uids.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/feed_events.hpp"
#include "campus/event_feeds.hpp"
#include "fuzz_support.hpp"
#include "ics/content_lines.hpp"
#include "ics/zones.hpp"
#include "text/utf8.hpp"

using namespace brisol;
using namespace std::chrono;

namespace {

// Runs each body through two separate readers, the calendar pass and the campus source, and checks
// the events each returns. The campus source gets the body through a fetcher that answers from
// memory. Both results are measured against the body's count of opened VEVENTs. Zone, window and
// campus date are fixed, so they do not vary between replays.
constexpr std::size_t kOccurrenceCap = 1000;

// Keeps only a view, so the body must outlive the fetcher. The URL and the fetch limit are
// ignored: every request gets the whole body.
class BodyFetcher : public cloud::FeedFetcher {
 public:
  explicit BodyFetcher(std::string_view body) : body_(body) {}

 private:
  cloud::FetchResult do_fetch(std::string_view, cloud::FetchLimit) override {
    return std::string(body_);
  }
  std::string_view body_;
};

// Counts opening lines whether or not the event is complete, so it serves as a ceiling, not an
// exact count.
std::size_t count_vevents(std::string_view body) {
  return fuzz::vevent_lines(body, [](std::string_view t) { return ics::unfold_ics_lines(t); });
}

bool uid_chars_ok(std::string_view uid) {
  // Bytes of non-ASCII characters match no range and fail. An empty uid passes, so the caller
  // checks the length itself.
  for (char c : uid) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == ':' || c == '@' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

void check_calendar_pass(std::string_view body) {
  static const date::time_zone* zone = ics::lookup_zone("America/Chicago");
  // The 28 days from 4 March up to, not including, 1 April take in the change to daylight time on
  // 9 March 2025.
  const CivilDateTime window_start = CivilDateTime::at(2025y / March / 4, 0, 0);
  const CivilDateTime window_end = CivilDateTime::at(2025y / April / 1, 0, 0);
  // Timing starts at construction, so this stands right before the read. A body of 1000 bytes is
  // allowed 2.0 + 0.002 * 1000 = 4 seconds.
  const fuzz::CpuBound bound(body.size());
  const auto read = calendar::read_feed_events(body, zone, window_start, window_end);
  bound.check("the calendar reader");

  const std::size_t vevents = count_vevents(body);
  // Two VEVENTs allow up to 2 * 1000 = 2000 events; a body with none allows none.
  fuzz::check(read.events.size() <= vevents * kOccurrenceCap, "more events than the cap allows");
  fuzz::check(read.skips.size() <= vevents, "more skips than events");
  for (std::size_t i = 0; i < read.events.size(); ++i) {
    const auto& e = read.events[i];
    fuzz::check(e.start.date.ok() && e.end.date.ok(), "an event with an invalid date");
    fuzz::check(e.start < e.end, "an event that does not end after it starts", e.title);
    // Overlap is enough: 3 March 23:00 to 4 March 01:00 passes, while an event ending exactly at 4
    // March 00:00 fails.
    fuzz::check(e.start < window_end && e.end > window_start, "an event outside the window");
    fuzz::check(!e.all_day || (e.start.time == nanoseconds{0} && e.end.time == nanoseconds{0}),
                "an all-day event not from midnight to midnight");
    fuzz::check(!e.title.empty() && is_valid_utf8(e.title), "an empty or ill-formed title");
    if (i > 0) {
      // A strict "less" between neighbours rejects equal events as well as swapped ones.
      fuzz::check(calendar::calendar_event_less(read.events[i - 1], e),
                  "events out of order or duplicated");
    }
  }
}

void check_campus_source(std::string_view body) {
  // Written once per process, on the first call. With a single enabled source, the body under test
  // is the only feed configured.
  static const std::filesystem::path vault = [] {
    const auto dir = fuzz::scratch_dir() / "campus-vault";
    fuzz::write_bytes(dir / "config" / "events.yaml",
                      "timezone: America/Chicago\n"
                      "sources:\n"
                      "  - {name: feed, type: ics, url: 'https://events.example/feed.ics', "
                      "enabled: true}\n");
    return dir;
  }();
  BodyFetcher fetcher(body);
  campus::EventFeedBudget budget;
  budget.elapsed = [] { return milliseconds{0}; };
  const fuzz::CpuBound bound(body.size());
  const auto result =
      campus::fetch_event_feeds(vault, &fetcher, sys_days{2025y / March / 4}, budget);
  bound.check("the campus ICS source");
  // No cap factor here: a VEVENT may give at most one campus event.
  fuzz::check(result.events.size() <= count_vevents(body), "more events than VEVENTs");
  for (std::size_t i = 0; i < result.events.size(); ++i) {
    const auto& e = result.events[i];
    // The prefix takes four characters, so a size above 4 demands something after it.
    fuzz::check(e.uid.starts_with("ics:") && e.uid.size() > 4 && uid_chars_ok(e.uid),
                "a malformed campus uid", e.uid);
    fuzz::check(e.series_uid == e.uid, "a campus ICS event with another series uid");
    // Must come before the next check, which dereferences both times.
    fuzz::check(e.start.has_value() && e.end.has_value(), "a campus event without start or end");
    // Unlike in the calendar pass, an event may end at the moment it starts.
    fuzz::check(*e.start < *e.end || *e.end == *e.start, "a campus event ending before its start");
    fuzz::check(!e.title.empty() && is_valid_utf8(e.title) && is_valid_utf8(e.location) &&
                    is_valid_utf8(e.description) && is_valid_utf8(e.url),
                "a campus event with an empty title or ill-formed text");
    if (i > 0) {
      // Only a later event sorting before its predecessor fails; ties in this order pass.
      fuzz::check(!campus::event_start_title_less(e, result.events[i - 1]),
                  "campus events out of order");
      // Events sharing a uid need not be neighbours, so each is compared with all earlier ones.
      for (std::size_t j = 0; j < i; ++j) {
        fuzz::check(result.events[j].uid != e.uid, "a campus uid kept twice", e.uid);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  check_calendar_pass(body);
  check_campus_source(body);
  return 0;
}
