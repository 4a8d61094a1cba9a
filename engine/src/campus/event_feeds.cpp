/*
 * Downloads the enabled sources of a vault's events config one after another and returns a single
 * sorted event list with the warnings gathered on the way. fetch_event_feeds settles the zone and
 * the query values, then passes each source to one FeedRun, which pages through the Localist and
 * Engage APIs, reads an ICS file in one download, or merely tries the download for other types.
 * The sources share the run's clock, the set of kept uids and the result object. A failing source
 * adds a warning and keeps the events it already gave, and the loop goes on to the next source.
 */
#include "campus/event_feeds.hpp"

#include <date/date.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "campus/events_config.hpp"
#include "ics/content_lines.hpp"
#include "ics/ics_time.hpp"
#include "ics/zones.hpp"
#include "text/bounded_text.hpp"
#include "text/canonical_json.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"

namespace brisol::campus {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// With kFeedPageSize entries a page, one paged source reads at most 20 * 100 = 2000 entries in a
// run.
constexpr int kMaxPages = 20;

enum class PagedApi { Localist, Engage };

// A feed's private key often travels in its URL's query; a fetch error that quotes the URL must
// not carry it into the printed warnings. Every http(s) URL keeps its scheme, host and path.
std::string without_url_queries(std::string_view text) {
  static const RE2 re(R"((?i)(https?://[^\s?#]*)\?[^\s#)\]>"']*)");
  std::string out(text);
  RE2::GlobalReplace(&out, re, R"(\1)");
  return out;
}

// What every source of one run shares: where to fetch, the zone, the query values, the budget,
// and the events kept so far (a uid is kept once per run, from the first source listing it).
class FeedRun {
 public:
  // The budget and the result are held by reference and must outlive the run; events and warnings
  // go straight into the caller's result.
  FeedRun(cloud::FeedFetcher* fetcher, const EventFeedBudget& budget, const date::time_zone* zone,
          std::int64_t days, std::string ends_after, EventFeedsResult& out)
      : fetcher_(fetcher),
        budget_(budget),
        zone_(zone),
        days_(days),
        ends_after_(std::move(ends_after)),
        out_(out) {}

  // The run budget is tested before the type is looked at, so once it is spent each remaining
  // source gives one "skipped" warning and no request. A type other than the three named ones
  // takes the last branch.
  void fetch_source(const EventSource& source) {
    if (event_budget_status(budget_, 1, std::nullopt).state != BudgetState::Go) {
      warn(source, "skipped (run time budget)");
      return;
    }
    if (source.type == "localist") {
      fetch_paged(source, PagedApi::Localist);
    } else if (source.type == "engage") {
      fetch_paged(source, PagedApi::Engage);
    } else if (source.type == "ics") {
      fetch_ics(source);
    } else {
      // An html source yields no events; only a failed download is worth a line.
      if (auto body = fetch(source.url, run_limit()); !body) {
        warn(source, fmt::format("fetch failed ({})", body.error()));
      }
    }
  }

 private:
  cloud::FetchResult fetch(std::string_view url, milliseconds limit) {
    if (fetcher_ != nullptr) return fetcher_->fetch(url, limit);
    return cloud::fetch_url_as_browser(url, limit);
  }

  // Page 1 without a start time leaves the feed budget out, so a source read in a single download
  // is bounded by the run alone.
  milliseconds run_limit() const { return event_budget_status(budget_, 1, std::nullopt).limit; }
  milliseconds now() const { return budget_.elapsed ? budget_.elapsed() : milliseconds{0}; }

  // Warnings quote the feed (titles, uids, error texts): printed and logged, they carry no
  // control character of its.
  void warn(const EventSource& source, std::string_view text) {
    // Queries are cut from the text first; the cleaning then covers the whole line, the configured
    // source name included.
    out_.warnings.push_back(
        clean_output_line(fmt::format("{}: {}", source.name, without_url_queries(text))));
  }

  // Keeps the event unless the run already has its uid.
  bool keep(FeedEvent event) {
    // The set takes its own copy of the uid before the event is moved from; after the move the uid
    // could no longer be relied on.
    if (!kept_uids_.insert(event.uid).second) return false;
    out_.events.push_back(std::move(event));
    return true;
  }

  // Localist is asked by page number, Engage by the number of entries to pass over: page 3 gives
  // skip = (3 - 1) * 100 = 200. Such an offset only works if the order holds between requests,
  // hence the explicit sort. The values enter the URL unescaped, so they must be legal in a query
  // as they stand.
  std::vector<std::pair<std::string, std::string>> page_params(PagedApi api, int page) const {
    if (api == PagedApi::Localist) {
      return {{"days", std::to_string(days_)},
              {"pp", std::to_string(kFeedPageSize)},
              {"page", std::to_string(page)}};
    }
    return {{"endsAfter", ends_after_},
            {"orderByField", "endsOn"},
            {"orderByDirection", "ascending"},
            {"status", "Approved"},
            {"take", std::to_string(kFeedPageSize)},
            {"skip", std::to_string((page - 1) * kFeedPageSize)}};
  }

  // Requests pages until the API has no more, a budget runs out, a request or parse fails, a page
  // brings nothing new, or kMaxPages is reached. Events are kept page by page, so stopping early
  // loses none of the earlier ones.
  void fetch_paged(const EventSource& source, PagedApi api) {
    std::optional<milliseconds> feed_started;
    // Uids seen in this feed alone, apart from kept_uids_. If another source already supplied all
    // events of a page, none is kept, yet the page is still new to this feed and paging must go
    // on.
    std::set<std::string> feed_uids;
    std::size_t kept = 0;
    bool total_reported = false;
    for (int page = 1; page <= kMaxPages; ++page) {
      const BudgetStatus budget = event_budget_status(budget_, page, feed_started);
      if (budget.state == BudgetState::RunSpent) {
        warn(source, page == 1 ? std::string("skipped (run time budget)")
                               : fmt::format("stopped at page {} (run time budget); kept {} events",
                                             page, kept));
        return;
      }
      if (budget.state == BudgetState::FeedSpent) {
        warn(source, fmt::format("stopped at page {} (time budget); kept {} events", page, kept));
        return;
      }
      // Set once, after the budget test and right before the first request, so time spent on
      // earlier sources does not count against this feed.
      if (!feed_started) feed_started = now();
      const auto body =
          fetch(build_feed_page_url(source.url, page_params(api, page)), budget.limit);
      if (!body) {
        warn(source, page == 1 ? fmt::format("fetch failed ({})", body.error())
                               : fmt::format("page {} failed ({}); kept {} events", page,
                                             body.error(), kept));
        return;
      }
      const auto payload = parse_json(utf8_lossy(*body));
      if (!payload) {
        warn(source, page == 1 ? fmt::format("parse failed ({})", payload.error().message)
                               : fmt::format("page {} failed ({}); kept {} events", page,
                                             payload.error().message, kept));
        return;
      }
      FeedPage read = api == PagedApi::Localist ? read_localist_page(*payload, source.name, zone_)
                                                : read_engage_page(*payload, source.name, zone_);
      for (const std::string& w : read.warnings) warn(source, w);

      bool any_new = false;
      for (FeedEvent& event : read.events) {
        // The uid must be read here, before keep() takes the event over on the next line.
        if (feed_uids.insert(event.uid).second) any_new = true;
        if (keep(std::move(event))) ++kept;
      }
      // Stops a server that ignores the page parameter and would send the same page again up to
      // the page limit. A page whose entries were all unusable has no events to compare and does
      // not count as a repeat.
      if (!read.events.empty() && !any_new) {
        warn(source, fmt::format("page {} repeated an earlier page; kept {} events", page, kept));
        return;
      }
      // total_reported can only come from an earlier page here, one whose total promised more.
      // Without such a total, an empty page simply ends the feed below.
      if (read.entries == 0 && total_reported) {
        warn(source, fmt::format("page {} was empty; kept {} events", page, kept));
        return;
      }
      // Without a total, a full page suggests another: 100 entries continue, 99 end the feed.
      bool more = read.entries == static_cast<std::size_t>(kFeedPageSize);
      if (read.total) {
        total_reported = true;
        // Localist's total counts pages, Engage's counts entries. For an Engage total of 250, 100
        // and 200 are below it and 300 is not, so page 3 is the last.
        more = api == PagedApi::Localist ? page < *read.total
                                         : std::int64_t{page} * kFeedPageSize < *read.total;
      }
      if (!more) return;
    }
    warn(source, fmt::format("stopped after {} pages; later events wait for the window to move",
                             kMaxPages));
  }

  void fetch_ics(const EventSource& source) {
    const auto body = fetch(source.url, run_limit());
    if (!body) {
      warn(source, fmt::format("fetch failed ({})", body.error()));
      return;
    }
    // An error or login page can arrive as a successful download; without this test it would pass
    // for a calendar with no events.
    if (body->find("BEGIN:VCALENDAR") == std::string::npos) {
      warn(source, "fetch failed (not an ICS response)");
      return;
    }
    // Folded lines are joined before the split, since a property may run over several lines. A
    // later block with a uid already kept is dropped without a warning.
    for (const auto& block : ics::split_vevents(ics::unfold_ics_lines(*body))) {
      if (auto event = read_ics_event(source, ics::build_event_properties(block))) {
        keep(std::move(*event));
      }
    }
  }

  // A value that is only a date becomes midnight of that day. Missing and unreadable properties
  // both give nothing, and the callers treat them alike.
  std::optional<CivilDateTime> ics_time(const ics::EventProperties& props, std::string_view name) {
    const ics::IcsProperty* prop = ics::first_property(props, name);
    if (prop == nullptr) return std::nullopt;
    const auto value = ics::parse_ics_time(prop->value, prop->params, zone_);
    if (!value) return std::nullopt;
    if (const auto* day = std::get_if<year_month_day>(&*value)) {
      return CivilDateTime{*day, nanoseconds{0}};
    }
    return std::get<CivilDateTime>(*value);
  }

  std::optional<FeedEvent> read_ics_event(const EventSource& source,
                                          const ics::EventProperties& props) {
    const ics::IcsProperty* uid_prop = ics::first_property(props, "UID");
    const std::string uid = uid_prop != nullptr ? trim_text(uid_prop->value) : std::string();
    // Without a uid the event could not be told from others in keep(), so it is skipped and named
    // by its summary in the warning.
    if (uid.empty()) {
      const ics::IcsProperty* summary = ics::first_property(props, "SUMMARY");
      warn(source,
           fmt::format("{}: no uid, skipped",
                       bounded_outside_text(summary != nullptr ? summary->value : "untitled")));
      return std::nullopt;
    }
    const auto start = ics_time(props, "DTSTART");
    if (!start) {
      warn(source, fmt::format("{}: no start, skipped", bounded_outside_text(uid)));
      return std::nullopt;
    }
    FeedEvent event;
    // The prefix keeps calendar uids apart from the "localist:" and "engage:" ones in the shared
    // set.
    event.uid = "ics:" + escape_uid_part(uid);
    event.series_uid = event.uid;
    event.source = source.name;
    event.title = ics::event_summary(props);
    event.location = ics::property_text(props, "LOCATION");
    event.description = ics::property_text(props, "DESCRIPTION");
    if (const ics::IcsProperty* url = ics::first_property(props, "URL")) {
      event.url = trim_text(url->value);
    }
    event.start = start;
    event.end = ics_end(props, *start);
    return event;
  }

  // DTEND when it is after the start; else a positive DURATION; else an hour.
  CivilDateTime ics_end(const ics::EventProperties& props, const CivilDateTime& start) {
    // For a start at 18:00 with DTEND also 18:00 and a DURATION of PT90M, the end is 19:30. A
    // duration that cannot be read, is not positive or cannot be added leaves the hour.
    if (const auto end = ics_time(props, "DTEND"); end && *end > start) return *end;
    if (const ics::IcsProperty* duration = ics::first_property(props, "DURATION")) {
      if (const auto length = ics::parse_ics_duration(trim_text(duration->value));
          length && ics::is_positive(*length)) {
        if (const auto end = ics::add_length(start, *length)) return *end;
      }
    }
    return one_hour_after(start);
  }

  cloud::FeedFetcher* fetcher_;
  const EventFeedBudget& budget_;
  const date::time_zone* zone_;
  std::int64_t days_;
  std::string ends_after_;
  EventFeedsResult& out_;
  std::set<std::string> kept_uids_;
};

}  // namespace

EventFeedsResult fetch_event_feeds(const fs::path& vault, cloud::FeedFetcher* fetcher,
                                   system_clock::time_point now, const EventFeedBudget& budget) {
  EventsConfig config = read_events_config(vault);
  EventFeedsResult out;
  out.warnings = std::move(config.warnings);
  // The zone falls back in steps: the configured one, then the default with a warning, then UTC if
  // the default cannot be found either.
  const date::time_zone* zone = ics::lookup_zone(config.timezone);
  if (zone == nullptr) {
    out.warnings.push_back(
        fmt::format("config: bad timezone ({}); using {}", config.timezone, kDefaultEventsZone));
    zone = find_time_zone(kDefaultEventsZone);
    if (zone == nullptr) zone = utc_time_zone();
  }
  // Values out of range are pulled to the nearest bound: 0 asks for 1 day, 1000 for 365.
  const std::int64_t days = std::clamp<std::int64_t>(config.roster_window_days, 1, 365);
  // Flooring to whole seconds keeps %S from printing a fraction. The clock counts in UTC, which
  // the literal Z states.
  const std::string ends_after = date::format("%Y-%m-%dT%H:%M:%SZ", floor<seconds>(now));

  FeedRun run(fetcher, budget, zone, days, ends_after, out);
  // Config order matters: when two sources list the same uid, the earlier one's event is kept.
  for (const EventSource& source : config.sources) {
    if (source.enabled) run.fetch_source(source);
  }
  // The stable sort leaves events that compare equal in the order they were fetched.
  std::stable_sort(out.events.begin(), out.events.end(), event_start_title_less);
  return out;
}

}  // namespace brisol::campus
