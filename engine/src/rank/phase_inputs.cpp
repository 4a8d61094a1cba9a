#include "rank/phase_inputs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/platform.hpp"
#include "store/config.hpp"
#include "store/note.hpp"
#include "store/text_forms.hpp"

namespace brisol::rank {

namespace {

namespace fs = std::filesystem;

// A decimal 0..255 piece of a template time; anything else counts as 0.
int template_piece(std::string_view piece) {
  std::string t = trim_text(piece);
  int value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc{} || ptr != t.data() + t.size() || t.empty() || value < 0 || value > 255 ||
      t.front() == '-' || t.front() == '+') {
    return 0;
  }
  return value;
}

std::int64_t read_min_block_minutes(const YamlValue* v) {
  constexpr std::int64_t kDefault = 45;
  if (!v) return kDefault;
  if (v->kind() == YamlValue::Kind::Int) return v->as_int();
  if (v->kind() == YamlValue::Kind::UInt) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(v->as_uint(), std::numeric_limits<std::int64_t>::max()));
  }
  if (v->is_string()) {
    std::string t = trim_text(v->as_string());
    std::int64_t value = 0;
    const char* first = t.data();
    if (!t.empty() && t.front() == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), value);
    if (ec == std::errc{} && ptr == t.data() + t.size() && first != ptr) return value;
  }
  return kDefault;
}

std::vector<TimeWindow> read_weekday_blocks(const YamlValue* day) {
  std::vector<TimeWindow> out;
  if (!day || !day->is_sequence()) return out;
  for (const auto& block : day->as_sequence()) {
    if (!block.is_sequence() || block.as_sequence().size() < 2) continue;
    auto start = field_text(block.as_sequence()[0]);
    auto end = field_text(block.as_sequence()[1]);
    if (!start || !end) continue;
    out.push_back(TimeWindow{parse_template_time(*start), parse_template_time(*end)});
  }
  return out;
}

// calendar_event_order without the all-day key, as the week template orders its events.
bool template_event_order(const CalendarEvent& a, const CalendarEvent& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  return a.title < b.title;
}

}  // namespace

std::chrono::nanoseconds read_elapsed_clock(std::chrono::system_clock::time_point run_start) {
  auto elapsed = platform::now() - run_start;
  if (elapsed < decltype(elapsed)::zero()) return std::chrono::nanoseconds{0};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

TimeOfDay parse_template_time(std::string_view text) {
  std::string t = trim_text(text);
  std::string_view rest = t;
  std::vector<std::string_view> pieces;
  while (true) {
    std::size_t colon = rest.find(':');
    pieces.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  const int hour = template_piece(pieces[0]);
  const int minute = pieces.size() > 1 ? template_piece(pieces[1]) : 0;
  if (hour >= 24 || minute >= 60) return TimeOfDay{};
  return hm(hour, minute);
}

WeekTemplate parse_week_template(const fs::path& path) {
  WeekTemplate tpl;
  const YamlValue doc = read_yaml_mapping(path);
  tpl.day_start = parse_template_time(get_field_text(doc, "day_start").value_or("08:00"));
  tpl.day_end = parse_template_time(get_field_text(doc, "day_end").value_or("18:00"));
  tpl.min_block_minutes = read_min_block_minutes(get_field(doc, "min_block_minutes"));
  const YamlValue* classes = get_field(doc, "classes");
  if (classes && classes->is_mapping()) {
    static constexpr std::string_view kKeys[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    for (std::size_t i = 0; i < 7; ++i) {
      tpl.weekday_blocks[i] = read_weekday_blocks(get_field(*classes, kKeys[i]));
    }
  }
  return tpl;
}

SchedulingContext load_week_template(const fs::path& vault,
                                     std::vector<CalendarEvent> calendar_events) {
  const WeekTemplate tpl = parse_week_template(vault / "config" / "week_template.yaml");
  SchedulingContext ctx;
  std::stable_sort(calendar_events.begin(), calendar_events.end(), template_event_order);
  ctx.calendar_events = std::move(calendar_events);
  ctx.weekday_blocks = tpl.weekday_blocks;
  ctx.day_start = tpl.day_start;
  ctx.day_end = tpl.day_end;
  ctx.min_block_minutes = tpl.min_block_minutes;
  return ctx;
}

}  // namespace brisol::rank
