/*
 * Reads the feed list and zone from the vault's config, then loads the old snapshot before any
 * feed is fetched. Each feed ends up with either freshly parsed events or its lines from that
 * snapshot, gathered in one map by name. The map is written back as the new snapshot, and its
 * events that touch the window are sorted and merged for the caller. A config problem, or an empty
 * list, returns before the snapshot is read or written.
 */
#include "calendar/calendar_pass.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <string_view>

#include "calendar/feed_events.hpp"
#include "calendar/snapshot.hpp"
#include "ics/ics_time.hpp"
#include "ics/zones.hpp"
#include "text/text_forms.hpp"
#include "vault/config.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::calendar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultZone = "America/Chicago";
constexpr std::int64_t kWindowDays = 28;

// A fetcher's error text without the feed's address: calendar addresses can carry secrets and
// these lines reach the run records.
std::string without_address(std::string text, std::string_view url) {
  // An empty url matches at every position, so the loop below would never end.
  if (url.empty()) return text;
  for (std::size_t at = text.find(url); at != std::string::npos; at = text.find(url, at)) {
    text.replace(at, url.size(), "the feed address");
  }
  return text;
}

std::vector<CalendarEvent> previous_events(const FeedMap& previous, const std::string& name) {
  const auto it = previous.find(name);
  return it == previous.end() ? std::vector<CalendarEvent>{} : it->second;
}

}  // namespace

std::string calendar_zone_name(const YamlValue& ingest) {
  const YamlValue* zone_value = get_field(ingest, "timezone");
  return zone_value != nullptr && zone_value->is_string() ? zone_value->as_string()
                                                          : std::string(kDefaultZone);
}

// Tests the list before the zone, as run_calendar_pass does: with no calendars that pass returns
// before it looks the zone up.
bool calendar_pass_warns_of_zone(const YamlValue& ingest) {
  auto entries = vault::parse_calendars_value(ingest);
  if (!entries || !*entries || (*entries)->empty()) return false;
  return ics::lookup_zone(calendar_zone_name(ingest)) == nullptr;
}

CalendarPassResult run_calendar_pass(const fs::path& vault,
                                     const std::chrono::year_month_day& today,
                                     cloud::FeedFetcher* fetcher) {
  CalendarPassResult out;
  if (vault::path_presence(vault / "config" / "ingest.yaml").is_absent()) return out;
  auto config = vault::read_ingest_config(vault);
  if (!config) {
    out.warnings.push_back(fmt::format("config unreadable: {}", config.error()));
    return out;
  }
  if (!config->warnings.empty()) {
    out.warnings = std::move(config->warnings);
    return out;
  }
  auto entries = vault::parse_calendars_value(config->mapping);
  if (!entries) {
    out.warnings.push_back(entries.error());
    return out;
  }
  if (!*entries || (*entries)->empty()) return out;

  const std::string zone_name = calendar_zone_name(config->mapping);
  const date::time_zone* zone = ics::lookup_zone(zone_name);
  if (zone == nullptr) {
    out.warnings.push_back(
        fmt::format("config: bad timezone ({}); using {}", zone_name, kDefaultZone));
    zone = ics::lookup_zone(kDefaultZone);
  }

  cloud::PlainFeedFetcher plain;
  if (fetcher == nullptr) fetcher = &plain;
  const FeedMap previous = read_calendar_snapshot(vault / "state" / "calendar.md");
  const CivilDateTime window_start = CivilDateTime::at(today, 0, 0);
  // The end is exclusive: for 2025-03-04 it is 2025-04-01 00:00. If the sum leaves the calendar
  // range, the window collapses to its start.
  const CivilDateTime window_end =
      ics::add_days_to_date_time(window_start, kWindowDays).value_or(window_start);

  FeedMap feeds;
  for (const YamlValue& entry : **entries) {
    if (!entry.is_mapping()) {
      out.warnings.push_back(fmt::format(
          "calendar: bad feed entry ('{}' object has no attribute 'get')", py_type_name(entry)));
      // An entry that is not a mapping has no name to look up, so it goes under the fixed name
      // "calendar".
      feeds["calendar"] = previous_events(previous, "calendar");
      continue;
    }
    const vault::CalendarConfig feed = vault::read_calendar_entry(entry);
    // Carries the feed's old events into the new map; without this the rewrite below would drop
    // them from the snapshot.
    const auto fall_back = [&](std::string warning) {
      out.warnings.push_back(std::move(warning));
      feeds[feed.name] = previous_events(previous, feed.name);
    };
    if (feed.ics_url.empty()) {
      fall_back(fmt::format("{}: no ics_url", feed.name));
      continue;
    }
    auto body = fetcher->fetch(feed.ics_url);
    if (!body) {
      fall_back(fmt::format("{}: fetch failed ({}); using snapshot", feed.name,
                            without_address(body.error(), feed.ics_url)));
      continue;
    }
    // A sign-in page can arrive as a successful download. Parsed as a calendar without events, it
    // would wipe the feed's snapshot lines.
    if (body->find("BEGIN:VCALENDAR") == std::string::npos) {
      fall_back(fmt::format("{}: fetch failed (not an ICS response); using snapshot", feed.name));
      continue;
    }
    FeedEvents read = read_feed_events(*body, zone, window_start, window_end);
    for (const auto& skip : read.skips)
      out.warnings.push_back(fmt::format("{}: {}", feed.name, skip));
    // Assigns rather than appends, so the last entry with a repeated name wins. A feed without
    // events clears its old lines.
    feeds[feed.name] = std::move(read.events);
  }

  // Written before the window filter, so a failed feed's past events stay in the file.
  write_calendar_snapshot(vault, feeds);

  for (const auto& [name, events] : feeds) {
    for (const auto& event : events) {
      // Keeps events that overlap the window: one that began yesterday and ends at 01:00 today
      // stays, one that ended at midnight does not.
      if (event.start < window_end && event.end > window_start) out.events.push_back(event);
    }
  }
  order_calendar_events(out.events);
  return out;
}

}  // namespace brisol::calendar
