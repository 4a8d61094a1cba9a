// The week template: the shape of an ordinary week that work is fitted into. The planning day's
// default hours and shortest useful block, the fixed busy blocks of config/week_template.yaml,
// the calendar's events, the weekly meetings of confirmed commitments, the recent instances of
// each calendar series, and the student's planning window. Also the strict reader of a planning
// window given as text (`surface --window`, the commitments confirm input).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_event.hpp"
#include "commitments/commitments.hpp"
#include "commitments/series_file.hpp"
#include "planning/scheduling.hpp"
#include "text/civil.hpp"

namespace brisol::commitments {

inline constexpr TimeOfDay kDefaultDayStart = hm(8, 0);
inline constexpr TimeOfDay kDefaultDayEnd = hm(18, 0);
inline constexpr std::int64_t kDefaultMinBlockMinutes = 45;
// The weekday keys of `classes`, in the order of WeekTemplate::weekday_blocks.
inline constexpr std::array<std::string_view, 7> kTemplateWeekdays = {"mon", "tue", "wed", "thu",
                                                                      "fri", "sat", "sun"};

// One weekday of one meets entry of a hard or soft commitment; the planner's record as it is.
using CommitmentBlock = planning::CommitmentEntry;

// What the template knows of one series of the series file: instances inside [from, to).
struct SeriesSpan {
  std::string source_uid;
  std::string calendar;  // the calendar key it was kept under
  Date from;             // the calendar's last read (or the series' last_seen)
  Date to;               // from plus 28 days
  std::vector<planning::SeriesInstance> instances;  // timed instances only
};

struct WeekTemplate {
  std::vector<brisol::calendar::CalendarEvent> events;  // by start, end, title
  std::vector<CommitmentBlock> commitment_blocks;
  std::array<std::vector<planning::TimeWindow>, 7> weekday_blocks;  // mon..sun, file order
  TimeOfDay day_start = kDefaultDayStart;
  TimeOfDay day_end = kDefaultDayEnd;
  std::int64_t min_block_minutes = kDefaultMinBlockMinutes;
  std::map<std::string, SeriesSpan> series_spans;  // by source_uid
  PlanningWindow window;
};

// A time of config/week_template.yaml: trimmed and split at colons into an hour, a minute and
// seconds (dropped), each one or two decimal digits with blanks around them allowed; "8" is
// 08:00 and "8:3" 08:03. Anything else, or no valid time of day, is nothing: the reader then
// keeps its default, and the file's check names the mistake.
std::optional<TimeOfDay> read_template_time(std::string_view text);
// A block of `classes`: a list whose first two items are times; nothing for anything else.
std::optional<planning::TimeWindow> read_template_block(const YamlValue& block);
// `min_block_minutes`: an integer, or a text holding one (trimmed); nothing for anything else.
std::optional<std::int64_t> read_min_block_minutes(const YamlValue& value);

// config/week_template.yaml alone, with the given events; defaults for anything missing or bad.
WeekTemplate parse_week_template(const std::filesystem::path& path,
                                 std::vector<brisol::calendar::CalendarEvent> events);
// The whole template: the file, the events, the commitments' blocks and planning window, and
// the series spans of the series file. Never fails and reports nothing.
WeekTemplate load_week_template(const std::filesystem::path& vault,
                                std::vector<brisol::calendar::CalendarEvent> events);

// The span of the next series of the file from `cursor` on (which is advanced past it); series
// with neither a calendar read date nor a last_seen are passed over. Nothing at the end.
std::optional<SeriesSpan> next_template_class(const SeriesFile& file, std::size_t& cursor);

// A planning window as a YAML flow sequence of {days, start, end} entries. The errors are
// "{} is not a flow sequence", "{} is not a sequence of {days, start, end} entries",
// "planning day {}: {}–{} is not a valid window" and "planning day {}: listed twice".
std::expected<PlanningWindow, std::string> parse_planning_window(std::string_view text);

// The planner's context of one run: the template with series spans as series windows and the
// planning window's slots replacing the default day on their weekdays.
planning::SchedulingContext scheduling_context_of(WeekTemplate tpl);

}  // namespace brisol::commitments
