/*
 * Builds the week template and turns it into the scheduler's context. parse_week_template reads
 * the day bounds, smallest block and weekday blocks from YAML; load_week_template adds the
 * commitment blocks, the planning window and one span per series; scheduling_context_of then moves
 * the result over. Template times are read leniently, with bad pieces counting as 0, whereas
 * parse_planning_window rejects the whole text at the first bad entry.
 */
#include "calendar/week_template.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "store/config.hpp"
#include "store/note.hpp"
#include "store/text_forms.hpp"
#include "store/yaml_reader.hpp"

namespace brisol::calendar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWeekdayKeys[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// A decimal 0..255 piece of a template time; anything else counts as 0.
int template_piece(std::string_view piece) {
  std::string t = trim_text(piece);
  int value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The pointer test demands that the whole piece was read, so "9a" gives 0 and not 9.
  if (ec != std::errc{} || ptr != t.data() + t.size() || t.empty() || value < 0 || value > 255) {
    return 0;
  }
  return value;
}

// Accepts an integer or a string holding one, and falls back to 45 for a missing or unreadable
// value. No range is enforced, so zero and negative numbers pass through as written.
std::int64_t read_min_block_minutes(const YamlValue* v) {
  constexpr std::int64_t kDefault = 45;
  if (!v) return kDefault;
  if (v->kind() == YamlValue::Kind::Int) return v->as_int();
  if (v->kind() == YamlValue::Kind::UInt) {
    // Capped before the cast, so a huge unsigned value becomes the largest signed one and does not
    // turn negative.
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(v->as_uint(), std::numeric_limits<std::int64_t>::max()));
  }
  if (v->is_string()) {
    std::string t = trim_text(v->as_string());
    std::int64_t value = 0;
    const char* first = t.data();
    // from_chars takes a minus sign but no plus, so a leading plus is stepped over by hand.
    if (!t.empty() && t.front() == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), value);
    if (ec == std::errc{} && ptr == t.data() + t.size() && first != ptr) return value;
  }
  return kDefault;
}

std::vector<planning::TimeWindow> read_weekday_blocks(const YamlValue* day) {
  std::vector<planning::TimeWindow> out;
  if (!day || !day->is_sequence()) return out;
  for (const auto& block : day->as_sequence()) {
    // A malformed block is skipped without losing the day's others, and items after the second are
    // ignored. An unreadable time does not drop its block, since parse_template_time still returns
    // a value.
    if (!block.is_sequence() || block.as_sequence().size() < 2) continue;
    auto start = field_text(block.as_sequence()[0]);
    auto end = field_text(block.as_sequence()[1]);
    if (!start || !end) continue;
    out.push_back({parse_template_time(*start), parse_template_time(*end)});
  }
  return out;
}

// calendar_event_less without the all-day key, as the template orders its events.
bool template_event_order(const CalendarEvent& a, const CalendarEvent& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  return a.title < b.title;
}

}  // namespace

// Uses the first two colon-separated pieces: "9" gives 9:00, "9:30:15" gives 9:30 and "x:30" gives
// 0:30. An hour from 24 or a minute from 60 discards both pieces, so "24:30" gives the default
// TimeOfDay.
TimeOfDay parse_template_time(std::string_view text) {
  std::string t = trim_text(text);
  std::string_view rest = t;
  std::vector<std::string_view> pieces;
  while (true) {
    std::size_t colon = rest.find(':');
    // With no colon left, substr takes all the rest, so there is at least one piece even for empty
    // text and pieces[0] is valid.
    pieces.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  const int hour = template_piece(pieces[0]);
  const int minute = pieces.size() > 1 ? template_piece(pieces[1]) : 0;
  if (hour >= 24 || minute >= 60) return TimeOfDay{};
  return hm(hour, minute);
}

WeekTemplate parse_week_template(const fs::path& path, std::vector<CalendarEvent> events) {
  WeekTemplate tpl;
  const YamlValue doc = read_yaml_mapping(path);
  // The default stands in only for an absent text; one that is present but unreadable goes through
  // parse_template_time and does not become 08:00.
  tpl.day_start = parse_template_time(get_field_text(doc, "day_start").value_or("08:00"));
  tpl.day_end = parse_template_time(get_field_text(doc, "day_end").value_or("18:00"));
  tpl.min_block_minutes = read_min_block_minutes(get_field(doc, "min_block_minutes"));
  const YamlValue* classes = get_field(doc, "classes");
  if (classes && classes->is_mapping()) {
    for (std::size_t i = 0; i < 7; ++i) {
      tpl.weekday_blocks[i] = read_weekday_blocks(get_field(*classes, kWeekdayKeys[i]));
    }
  }
  // Stable, so events that differ only in their all-day flag keep the order they came in.
  std::stable_sort(events.begin(), events.end(), template_event_order);
  tpl.events = std::move(events);
  return tpl;
}

// Yields one span per call: start the cursor at 0 and call until nullopt. The span starts at the
// date recorded for the series' calendar, or at last_seen if that calendar has none; a series with
// neither is passed over.
std::optional<SeriesSpan> next_template_class(const SeriesFile& file, std::size_t& cursor) {
  while (cursor < file.series.size()) {
    // The cursor moves on before any check, so a skipped series cannot be met again.
    const CalendarSeries& s = file.series[cursor++];
    const auto read = file.calendars.find(s.calendar);
    const std::optional<Date> from =
        read != file.calendars.end() ? std::optional<Date>(read->second) : s.last_seen;
    if (!from) continue;
    SeriesSpan span{s.source_uid, s.calendar, *from, plus_28_days(*from), {}};
    // Instances count only if the series was seen on or after the span's start. With a calendar
    // date of 2025-03-10 and last_seen 2025-03-03, the span goes out with no instances.
    if (s.last_seen && !(*s.last_seen < *from)) {
      for (const auto& inst : s.instances) {
        if (inst.start && inst.end) span.instances.push_back({inst.date, *inst.start, *inst.end});
      }
    }
    return span;
  }
  return std::nullopt;
}

WeekTemplate load_week_template(const fs::path& vault, std::vector<CalendarEvent> events) {
  const CommitmentSet commitments = load_commitments(vault);
  const SeriesFile series = read_series_file(vault).file;
  WeekTemplate tpl =
      parse_week_template(vault / "config" / "week_template.yaml", std::move(events));
  for (const auto& c : commitments.commitments) {
    if (c.level == CommitmentLevel::Optional) continue;
    for (const auto& entry : c.meets) {
      for (const auto& day : entry.days) {
        // One block per meeting day, so an entry on two days gives two blocks with the same times
        // and date range.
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
    // Passes a copy, because the span is still needed below when the uid is already taken.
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
    auto entry = parse_meets_entry(element);
    if (!entry) {
      return std::unexpected(fmt::format("planning day {}: {}–{} is not a valid window",
                                         entry.error().days, entry.error().start,
                                         entry.error().end));
    }
    for (const auto& day : entry->days) {
      // The dereference relies on parse_meets_entry returning only day keys that weekday_key_index
      // knows.
      auto& slot = window.slots[static_cast<std::size_t>(*weekday_key_index(day))];
      // A repeated day fails the whole window; otherwise a later entry would silently replace an
      // earlier one.
      if (slot) return std::unexpected(fmt::format("planning day {}: listed twice", day));
      slot = WindowSlot{entry->start, entry->end};
    }
  }
  return window;
}

// Takes the template by value so its lists can be moved out; a caller that needs the template
// afterwards must pass a copy.
planning::SchedulingContext scheduling_context_of(WeekTemplate tpl) {
  planning::SchedulingContext ctx;
  ctx.calendar_events = std::move(tpl.events);
  ctx.commitment_entries = std::move(tpl.commitment_blocks);
  ctx.weekday_blocks = std::move(tpl.weekday_blocks);
  ctx.day_start = tpl.day_start;
  ctx.day_end = tpl.day_end;
  ctx.min_block_minutes = tpl.min_block_minutes;
  for (auto& [uid, span] : tpl.series_spans) {
    ctx.series_windows.emplace(
        uid, planning::SeriesWindow{span.from, span.to, std::move(span.instances)});
  }
  for (std::size_t i = 0; i < 7; ++i) {
    // A weekday without a slot is left as the new context has it, so it gets no planning window.
    if (const auto& slot = tpl.window.slots[i]) {
      ctx.planning_window[i] = planning::TimeWindow{slot->start, slot->end};
    }
  }
  return ctx;
}

}  // namespace brisol::calendar
