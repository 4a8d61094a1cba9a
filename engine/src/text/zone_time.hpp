// The engine's one way between an instant and a zone's wall-clock time, for any year. The zone's
// listed changes come from the time-zone database; past the last one its rules list (2037 in the
// compiled files Linux reads) the rule the zone's file carries for the years after applies, so
// Linux and Windows, whose text rules give every year, tell the same time.
#pragma once

#include <date/tz.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace brisol {

// The offset in force in the zone at an instant, with the stretch it holds for.
date::sys_info zone_info(const date::time_zone* zone, date::sys_seconds instant);

// How a wall-clock time falls in the zone: once, in a gap (nonexistent) or in a fold (ambiguous,
// `first` the earlier offset), as the library tells it.
date::local_info zone_info(const date::time_zone* zone, date::local_seconds local);

// The zone's wall-clock time of an instant.
template <class Duration>
date::local_time<std::common_type_t<Duration, std::chrono::seconds>> local_time_in(
    const date::time_zone* zone, date::sys_time<Duration> instant) {
  const date::sys_info info = zone_info(zone, date::floor<std::chrono::seconds>(instant));
  return date::local_time<std::common_type_t<Duration, std::chrono::seconds>>{
      instant.time_since_epoch() + info.offset};
}

// A zone's rule for later years (a POSIX TZ text, as compiled zone files end with) in the form the
// date library's reader takes, which reads a change's time of day only as an unsigned hour below
// 100: the zone's offsets and both change times moved by `shift`, which the answers give back.
// The file format allows change times of -167 to 167 hours (America/Nuuk changes at -1:00).
// Nothing for a text that is not such a rule, or where no shift brings both change times into
// 0..99:59:59 and both offsets into -99:59:59..99:59:59 (change times 100 hours apart or more,
// or -167 hours with an offset west of Greenwich).
struct ReaderRule {
  std::string text;
  std::chrono::seconds shift{0};
};
std::optional<ReaderRule> rule_for_reader(std::string_view posix_rule);

}  // namespace brisol
