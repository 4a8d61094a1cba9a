/*
 * Builds the week that planning is fitted into from the template YAML file, the commitments, the
 * series file and the calendar events the caller hands in. load_week_template runs the whole path:
 * parse_week_template fills the hours, busy blocks and sorted events, then the commitment blocks,
 * the planning window and one span per source_uid are added. scheduling_context_of turns the
 * finished template into the planner's input. The small readers return nothing for input they
 * can't use, so their callers keep a default or drop that item, while parse_planning_window stops
 * at the first mistake and returns its text.
 */
#include "commitments/week_template.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "text/text_forms.hpp"
#include "text/yaml_reader.hpp"
#include "vault/config.hpp"
#include "vault/note.hpp"

namespace brisol::commitments {

namespace fs = std::filesystem;

namespace {

// A piece of a template time: one or two decimal digits, blanks around them allowed.
std::optional<int> template_piece(std::string_view piece) {
  const std::string t = trim_text(piece);
  // An empty piece fails here, which is how "8:" is refused. The two-character limit also keeps
  // the value at 99 or less, so the sum below can't overflow.
  if (t.empty() || t.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::vector<planning::TimeWindow> read_weekday_blocks(const YamlValue* day) {
  std::vector<planning::TimeWindow> out;
  if (!day || !day->is_sequence()) return out;
  for (const auto& block : day->as_sequence()) {
    // An unreadable block is dropped on its own; the blocks around it stay, in file order.
    if (auto window = read_template_block(block)) out.push_back(*window);
  }
  return out;
}

TimeOfDay read_day_bound(const YamlValue& doc, std::string_view key, TimeOfDay fallback) {
  const auto text = get_field_text(doc, key);
  if (!text) return fallback;
  // A missing field and an unreadable one end in the same fallback, so a bad day_end leaves
  // day_start untouched.
  return read_template_time(*text).value_or(fallback);
}

// calendar_event_less without the all-day key, as the template orders its events.
bool template_event_order(const calendar::CalendarEvent& a, const calendar::CalendarEvent& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  return a.title < b.title;
}

}  // namespace

std::optional<TimeOfDay> read_template_time(std::string_view text) {
  std::string t = trim_text(text);
  std::string_view rest = t;
  std::vector<std::string_view> pieces;
  // Cuts off one piece per turn: "8:30" gives "8", then "30". Without a colon left, substr takes
  // the whole remainder as the last piece, so there is at least one piece even for empty text.
  while (true) {
    std::size_t colon = rest.find(':');
    pieces.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // Must come before the loop below, which writes one slot of a three-slot array for each piece.
  if (pieces.size() > 3) return std::nullopt;
  // Starts at zero so that pieces left out count as 0: "8" fills only the hour and becomes 08:00.
  std::array<int, 3> values{};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto value = template_piece(pieces[i]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  // Seconds are read and dropped: a planning day is planned to the minute.
  if (values[0] >= 24 || values[1] >= 60 || values[2] >= 60) return std::nullopt;
  return hm(values[0], values[1]);
}

std::optional<planning::TimeWindow> read_template_block(const YamlValue& block) {
  // Items after the second are ignored, but fewer than two would make the indexing below run past
  // the end.
  if (!block.is_sequence() || block.as_sequence().size() < 2) return std::nullopt;
  auto start = field_text(block.as_sequence()[0]);
  auto end = field_text(block.as_sequence()[1]);
  if (!start || !end) return std::nullopt;
  auto from = read_template_time(*start);
  auto to = read_template_time(*end);
  if (!from || !to) return std::nullopt;
  return planning::TimeWindow{*from, *to};
}

std::optional<std::int64_t> read_min_block_minutes(const YamlValue& v) {
  if (v.kind() == YamlValue::Kind::Int) return v.as_int();
  if (v.kind() == YamlValue::Kind::UInt) {
    // An unsigned value above the signed maximum is capped there, since a plain cast could turn it
    // negative.
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(v.as_uint(), std::numeric_limits<std::int64_t>::max()));
  }
  if (v.is_string()) {
    std::string t = trim_text(v.as_string());
    std::int64_t value = 0;
    const char* first = t.data();
    // from_chars doesn't accept a leading plus sign, so it is stepped over by hand.
    if (!t.empty() && t.front() == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), value);
    // The number must use up the whole text: for "30.5" parsing stops at the dot, ptr falls short
    // of the end, and nothing is returned.
    if (ec == std::errc{} && ptr == t.data() + t.size() && first != ptr) return value;
  }
  return std::nullopt;
}

WeekTemplate parse_week_template(const fs::path& path,
                                 std::vector<calendar::CalendarEvent> events) {
  WeekTemplate tpl;
  const YamlValue doc = vault::read_yaml_mapping(path);
  tpl.day_start = read_day_bound(doc, "day_start", kDefaultDayStart);
  tpl.day_end = read_day_bound(doc, "day_end", kDefaultDayEnd);
  const YamlValue* minutes = get_field(doc, "min_block_minutes");
  tpl.min_block_minutes =
      (minutes ? read_min_block_minutes(*minutes) : std::nullopt).value_or(kDefaultMinBlockMinutes);
  const YamlValue* classes = get_field(doc, "classes");
  if (classes && classes->is_mapping()) {
    for (std::size_t i = 0; i < 7; ++i) {
      tpl.weekday_blocks[i] = read_weekday_blocks(get_field(*classes, kTemplateWeekdays[i]));
    }
  }
  // Events that tie on start, end and title keep the order in which they were passed in.
  std::stable_sort(events.begin(), events.end(), template_event_order);
  tpl.events = std::move(events);
  return tpl;
}

std::optional<SeriesSpan> next_template_class(const SeriesFile& file, std::size_t& cursor) {
  while (cursor < file.series.size()) {
    // The cursor moves before the date check, so a series that is passed over isn't visited again
    // on the next call.
    const calendar::CalendarSeries& s = file.series[cursor++];
    // The calendar's read date wins over the series' own last_seen, which serves only when the
    // calendar has no entry.
    const auto read = file.calendars.find(s.calendar);
    const std::optional<Date> from =
        read != file.calendars.end() ? std::optional<Date>(read->second) : s.last_seen;
    if (!from) continue;
    SeriesSpan span{s.source_uid, s.calendar, *from, calendar::plus_28_days(*from), {}};
    // Instances count only if the series was still seen at the calendar's last read. With a read
    // on 2026-03-02 and last_seen 2026-02-20 the span comes back without instances. When from was
    // itself taken from last_seen, the two are equal and the instances are kept.
    if (s.last_seen && !(*s.last_seen < *from)) {
      for (const auto& inst : s.instances) {
        if (inst.start && inst.end) span.instances.push_back({inst.date, *inst.start, *inst.end});
      }
    }
    return span;
  }
  return std::nullopt;
}

WeekTemplate load_week_template(const fs::path& vault,
                                std::vector<calendar::CalendarEvent> events) {
  const CommitmentSet commitments = load_commitments(vault);
  const SeriesFile series = read_series_file(vault).file;
  WeekTemplate tpl =
      parse_week_template(vault / "config" / "week_template.yaml", std::move(events));
  for (const auto& c : commitments.commitments) {
    if (c.level == CommitmentLevel::Optional) continue;
    for (const auto& entry : c.meets) {
      for (const auto& day : entry.days) {
        // Each weekday gets its own block: days [mon, wed] in one entry give two blocks with the
        // same times and the same from and until. A commitment without a source_uid carries an
        // empty one.
        tpl.commitment_blocks.push_back(CommitmentBlock{c.source_uid.value_or(""), day, entry.start,
                                                        entry.end, c.from, c.until, c.title,
                                                        c.kind});
      }
    }
  }
  tpl.window = commitments.window;
  // A series kept under two calendars gives one span: the one the commitment proposals prefer
  // ("google:" calendars first, then the calendar key), so both pick the same series.
  std::size_t cursor = 0;
  while (auto span = next_template_class(series, cursor)) {
    // The span is passed as an lvalue, so it is copied and remains intact for the replacement
    // below when the source_uid is already taken.
    auto [it, inserted] = tpl.series_spans.try_emplace(span->source_uid, *span);
    if (!inserted && calendar_key_order(span->calendar, it->second.calendar)) {
      it->second = std::move(*span);
    }
  }
  return tpl;
}

std::expected<PlanningWindow, std::string> parse_planning_window(std::string_view text) {
  const auto doc = parse_yaml_document(text);
  if (!doc) return std::unexpected(fmt::format("{} is not a flow sequence", text));
  if (!doc->is_sequence()) {
    return std::unexpected(
        fmt::format("{} is not a sequence of {{days, start, end}} entries", text));
  }
  PlanningWindow window;
  for (const auto& element : doc->as_sequence()) {
    auto entry = calendar::parse_meets_entry(element);
    if (!entry) {
      return std::unexpected(fmt::format("planning day {}: {}–{} is not a valid window",
                                         entry.error().days, entry.error().start,
                                         entry.error().end));
    }
    for (const auto& day : entry->days) {
      // The dereference relies on parse_meets_entry having accepted only day keys that
      // weekday_key_index knows.
      auto& slot = window.slots[static_cast<std::size_t>(*weekday_key_index(day))];
      // The slots are shared by all entries, so a repeated day is caught both within one entry and
      // across two.
      if (slot) return std::unexpected(fmt::format("planning day {}: listed twice", day));
      slot = WindowSlot{entry->start, entry->end};
    }
  }
  return window;
}

// Takes the template by value so its lists can be moved out; a caller that still needs its
// template passes a copy.
planning::SchedulingContext scheduling_context_of(WeekTemplate tpl) {
  planning::SchedulingContext ctx;
  ctx.calendar_events = std::move(tpl.events);
  ctx.commitment_entries = std::move(tpl.commitment_blocks);
  ctx.weekday_blocks = std::move(tpl.weekday_blocks);
  ctx.day_start = tpl.day_start;
  ctx.day_end = tpl.day_end;
  ctx.min_block_minutes = tpl.min_block_minutes;
  // Bound by non-const reference so the instances can be moved; the map key is const and gets
  // copied.
  for (auto& [uid, span] : tpl.series_spans) {
    ctx.series_windows.emplace(
        uid, planning::SeriesWindow{span.from, span.to, std::move(span.instances)});
  }
  for (std::size_t i = 0; i < 7; ++i) {
    // A weekday without a slot leaves its planning_window entry unset, and day_start and day_end
    // then apply to it.
    if (const auto& slot = tpl.window.slots[i]) {
      ctx.planning_window[i] = planning::TimeWindow{slot->start, slot->end};
    }
  }
  return ctx;
}

}  // namespace brisol::commitments
