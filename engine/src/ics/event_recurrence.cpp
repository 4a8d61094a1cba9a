#include "ics/event_recurrence.hpp"

#include <date/tz.h>

#include <variant>

#include "ics/ics_time.hpp"

namespace brisol::ics {

std::expected<std::vector<CivilDateTime>, std::string> expand_in_start_zone(
    const IcsProperty& dtstart, const CivilDateTime& start, bool all_day, const RruleParts& parts,
    const date::time_zone* feed_zone) {
  const date::time_zone* source =
      all_day ? feed_zone : ics_value_zone(dtstart.value, dtstart.params, feed_zone);
  const bool zoned = !all_day && (dtstart.value.ends_with('Z') || dtstart.params.contains("TZID"));
  if (source == nullptr || !zoned) return expand_rrule(start, parts, feed_zone);

  // The rule repeats the wall-clock time as written: a start inside a daylight-saving gap moves
  // only that occurrence forward (when each one is converted below), not the whole series.
  IcsParams as_written = dtstart.params;
  as_written.erase("TZID");
  const auto local = parse_ics_time(dtstart.value, as_written, source);
  if (!local || !std::holds_alternative<CivilDateTime>(*local)) {
    return expand_rrule(start, parts, feed_zone);
  }
  auto occurrences = expand_rrule(std::get<CivilDateTime>(*local), parts, source);
  if (!occurrences) return occurrences;
  std::vector<CivilDateTime> converted;
  converted.reserve(occurrences->size());
  for (const auto& occurrence : *occurrences) {
    if (auto t = convert_civil(occurrence, source, feed_zone)) converted.push_back(*t);
  }
  return converted;
}

}  // namespace brisol::ics
