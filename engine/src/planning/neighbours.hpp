// What the rank run needs of the calendar, cloud, judgment and coursework subsystems, in one
// place: the small pure helpers for real, and "nothing configured" stand-ins for the rest (no
// cloud session, no downloads, no calendars, series, commitments or event sources; the week
// template from config/week_template.yaml alone). Those subsystems replace the stand-ins; until
// then a vault that does configure calendars or event feeds gets one honest warning each.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planning/civil.hpp"
#include "planning/scheduling.hpp"
#include "store/json_value.hpp"
#include "store/yaml_value.hpp"

namespace brisol::planning {

// The date part of a frontmatter date or date-time; nothing for a missing value, null, the empty
// text, the text "null" and anything that does not read as a date. Never fails.
std::optional<Date> value_as_date(const YamlValue* value);

// Signed whole days from `from` to `to`.
std::int64_t count_days_between(const Date& from, const Date& to);

// A copy of the record's "old" or "new" value; JSON null when the key is absent.
JsonValue get_journal_value(const JsonValue& record, std::string_view key);

// The date spelled exactly "%Y-%m-%d", or an error text.
std::expected<Date, std::string> parse_ymd_date(std::string_view text);

// "mon".."sun".
std::string_view format_weekday_key(const Date& date);

// The time elapsed since the run's start instant (never negative when the clock steps back).
std::chrono::nanoseconds read_elapsed_clock(std::chrono::system_clock::time_point run_start);

// A time of config/week_template.yaml, read leniently: trimmed, split at colons, hour and minute
// each a decimal 0..255 (missing or unreadable: 0); not a valid time of day gives 00:00.
TimeOfDay parse_template_time(std::string_view text);

// The week template part of config/week_template.yaml: day window, shortest block and the
// per-weekday busy blocks, with defaults for anything missing or malformed. Never fails.
struct WeekTemplate {
  TimeOfDay day_start = hm(8, 0);
  TimeOfDay day_end = hm(18, 0);
  std::int64_t min_block_minutes = 45;
  std::array<std::vector<TimeWindow>, 7> weekday_blocks;  // mon..sun
};
WeekTemplate parse_week_template(const std::filesystem::path& path);

// Stand-in: the scheduling context of a vault without commitments, series or planning window:
// the given calendar events (ordered by start, end, title) and config/week_template.yaml.
SchedulingContext load_week_template(const std::filesystem::path& vault,
                                     std::vector<CalendarEvent> calendar_events);

// Warnings for sources this build does not read yet: calendars listed in config/ingest.yaml
// and enabled event sources in config/events.yaml. Empty for a vault that configures neither.
struct UnreadSources {
  std::vector<std::string> calendar_lines;
  std::vector<std::string> event_lines;
};
UnreadSources unread_source_warnings(const std::filesystem::path& vault);

}  // namespace brisol::planning
