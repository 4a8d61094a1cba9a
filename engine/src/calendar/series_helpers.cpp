/*
 * Reduces a recurring series' raw lines, texts and instances to the short values stored for it. A
 * recurrence rule is read in two steps: its parts are checked one by one, then the same parts are
 * expanded from the first date, which shows whether the rule can be followed and where a COUNT
 * ends. A malformed part leaves its default and sets a flag, and the reading goes on. A place
 * comes from the location text or, failing that, from the description, with one filter judging
 * both. Weekly slots are counted by weekday and times, then merged by times.
 */
#include "calendar/series_helpers.hpp"

#include <date/tz.h>
#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <variant>

#include "ics/content_lines.hpp"
#include "ics/ics_time.hpp"
#include "ics/rrule.hpp"
#include "text/column_text.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"

namespace brisol::calendar {

namespace {

// A decimal integer with an optional leading "+", within [min, 2^32 - 1]; checked, never wrapped.
std::optional<std::uint32_t> read_u32(std::string_view text, std::uint32_t min) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so n is below 2^32 before the next multiplication and the 64-bit
    // sum cannot wrap, however long the text is.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (n < min) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// A part of the rule, trimmed; nothing when absent or empty.
std::optional<std::string_view> rule_part(const ics::RruleParts& parts, std::string_view name) {
  const auto it = parts.find(std::string(name));
  if (it == parts.end()) return std::nullopt;
  const std::string_view value = trim_view(it->second);
  if (value.empty()) return std::nullopt;
  return value;
}

// The lines of a text split at line feeds, a trailing carriage return dropped from each.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t lf = text.find('\n');
    // Without a line feed, lf is npos and substr takes the whole rest. A text that ends in a line
    // feed yields one last empty line, which the callers skip.
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

constexpr std::size_t kPlaceChars = 80;

}  // namespace

SeriesRuleReading read_series_rule(const std::vector<std::string>& lines,
                                   const std::optional<Date>& first, const date::time_zone* zone) {
  SeriesRuleReading out;
  std::vector<std::string> rules;
  bool exrule = false;
  for (const auto& line : lines) {
    const auto parsed = ics::parse_content_line(trim_view(line));
    if (!parsed) continue;
    if (parsed->name == "RRULE") {
      rules.push_back(parsed->value);
    } else if (parsed->name == "RDATE") {
      out.rdate = true;
    } else if (parsed->name == "EXRULE") {
      exrule = true;
    }
  }
  if (rules.empty()) {
    out.unsupported = true;
    return out;
  }
  // With several RRULE lines the first is still read, so the rule's fields are filled even though
  // the series is flagged.
  out.unsupported = rules.size() > 1 || exrule;
  const ics::RruleParts parts = ics::parse_rrule_parts(rules.front());

  if (const auto freq = rule_part(parts, "FREQ")) out.rule.freq = ascii_upper(*freq);
  if (const auto interval = rule_part(parts, "INTERVAL")) {
    if (const auto n = read_u32(*interval, 1)) {
      out.rule.interval = *n;
    } else {
      out.unsupported = true;
    }
  }
  if (const auto until = rule_part(parts, "UNTIL")) {
    // The zone can move the date: 20250115T040000Z is 22:00 on January 14 in Chicago, so the 14th
    // is stored.
    const auto value = ics::parse_ics_time(*until, {}, zone);
    if (!value) {
      out.unsupported = true;
    } else if (const auto* date = std::get_if<Date>(&*value)) {
      out.rule.until = *date;
    } else {
      out.rule.until = std::get<CivilDateTime>(*value).date;
    }
  }
  if (const auto count = rule_part(parts, "COUNT")) {
    // Zero is accepted here, unlike for INTERVAL, and stays distinct from an absent COUNT.
    out.rule.count = read_u32(*count, 0);
    if (!out.rule.count) out.unsupported = true;
  }
  out.end = out.rule.until;

  if (first) {
    const auto occurrences = ics::expand_rrule(CivilDateTime::at(*first, 0, 0), parts, zone);
    if (!occurrences) {
      out.unsupported = true;
    } else if (out.rule.count && !out.rule.until && *out.rule.count >= 1 &&
               occurrences->size() == *out.rule.count) {
      // Reached only when the expansion yields all COUNT occurrences; a shorter list stopped
      // early, and its last date would not be the series' end. The test for at least 1 keeps
      // back() off the empty list of COUNT=0.
      out.end = occurrences->back().date;
    }
  }
  return out;
}

std::string cut_to_chars(std::string_view text, std::size_t n) {
  const std::string cut = first_chars(text, n);
  // The view points into cut, so it is copied into a string before cut goes away.
  return std::string(trim_end_view(cut));
}

std::string clean_series_title(std::string_view title) {
  const std::string_view trimmed = trim_view(title);
  return cut_to_chars(trimmed.empty() ? std::string_view("(untitled)") : trimmed, 200);
}

bool is_usable_location(std::string_view line) {
  // Letters outside ASCII never lower-case into these ASCII needles, so an ASCII fold suffices.
  const std::string lower = ascii_lower(line);
  for (std::string_view needle : {"://", "www.", "meet.google", "meeting id"}) {
    if (lower.find(needle) != std::string::npos) return false;
  }
  // Six or more digits with at most one space, tab or hyphen between neighbours: "123-456"
  // matches, while the double space in "12  3456" breaks the run.
  static const RE2 dial_in(R"(\p{Nd}(?:[ \t-]?\p{Nd}){5,})");
  // A word ends at any character but a letter, so "webex_room" matches and "Zoomer Hall" does not.
  static const RE2 conferencing(
      R"((?i)(?:^|[^a-z])(?:zoom|teams|webex|pwd|passcode|password|pin)(?:[^a-z]|$))");
  return !RE2::PartialMatch(line, dial_in) && !RE2::PartialMatch(line, conferencing);
}

std::optional<std::string> pick_series_location(std::string_view location,
                                                std::string_view description) {
  for (const auto line : text_lines(location)) {
    const std::string_view trimmed = trim_view(line);
    if (trimmed.empty()) continue;
    if (is_usable_location(trimmed)) return cut_to_chars(trimmed, kPlaceChars);
    // Only the first non-empty line is judged; after "Zoom meeting", a second line "Room 5" is not
    // considered and the description is searched.
    break;
  }
  for (const auto line : text_lines(description)) {
    const std::string_view trimmed = trim_view(line);
    if (!trimmed.empty() && char_count(trimmed) <= kPlaceChars && is_usable_location(trimmed)) {
      return std::string(trimmed);
    }
  }
  return std::nullopt;
}

std::vector<MeetsEntry> group_instances_into_meets(const std::vector<SeriesInstance>& instances) {
  std::map<std::tuple<int, TimeOfDay, TimeOfDay>, int> counts;
  for (const auto& instance : instances) {
    if (!instance.start || !instance.end) continue;
    ++counts[{weekday_index(instance.date), *instance.start, *instance.end}];
  }
  // Times to their weekdays, ascending from Monday (the map's order).
  std::map<std::pair<TimeOfDay, TimeOfDay>, std::vector<int>> groups;
  for (const auto& [slot, count] : counts) {
    if (count < 2) continue;
    const auto& [weekday, start, end] = slot;
    // counts is ordered by weekday first, so each list grows in weekday order without duplicates.
    groups[{start, end}].push_back(weekday);
  }
  std::vector<MeetsEntry> entries;
  for (const auto& [times, weekdays] : groups) {
    MeetsEntry entry;
    for (int weekday : weekdays) entry.days.emplace_back(weekday_key_at(weekday));
    entry.start = times.first;
    entry.end = times.second;
    entries.push_back(std::move(entry));
  }
  // groups is ordered by times, so entries need sorting by first weekday. Each has at least one
  // day, because a group is created only when a weekday is added to it, and front() relies on
  // that.
  std::stable_sort(entries.begin(), entries.end(), [](const MeetsEntry& a, const MeetsEntry& b) {
    return meet_slot_order({*weekday_key_index(a.days.front()), a.start, a.end},
                           {*weekday_key_index(b.days.front()), b.start, b.end});
  });
  return entries;
}

}  // namespace brisol::calendar
