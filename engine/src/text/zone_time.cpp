#include "text/zone_time.hpp"

// ptz.h's Posix::time_zone::name() spells hh_mm_ss unqualified under `using namespace date` and
// `using namespace std::chrono`, which C++20 makes ambiguous; a name in its own namespace is
// found before either. It defines a function out of line: no other file may include it.
namespace Posix {
template <class Duration>
using hh_mm_ss = date::hh_mm_ss<Duration>;
}
#include <date/ptz.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/zone_rules.hpp"

namespace brisol {

namespace {

namespace chr = std::chrono;

// What the zone follows after the last change its rules list: the rule its compiled file carries,
// from that change on. None where the rules list every year (text rules, a file without a rule).
struct LaterRule {
  date::sys_seconds from;
  std::optional<Posix::time_zone> rule;
  chr::seconds shift{0};  // the rule's offsets as the library holds them, less the zone's
};

// [+-]h[:mm[:ss]] as seconds, its hours at most `max_hours`.
std::optional<chr::seconds> signed_time(const std::string& text, int max_hours) {
  static const re2::RE2 kTime(R"(([-+]?)([0-9]{1,3})(?::([0-9]{2})(?::([0-9]{2}))?)?)");
  std::string sign, hours, minutes, seconds;
  if (!re2::RE2::FullMatch(text, kTime, &sign, &hours, &minutes, &seconds)) return std::nullopt;
  const int h = std::stoi(hours), m = minutes.empty() ? 0 : std::stoi(minutes),
            s = seconds.empty() ? 0 : std::stoi(seconds);
  if (h > max_hours || m > 59 || s > 59) return std::nullopt;
  const chr::seconds value = chr::hours{h} + chr::minutes{m} + chr::seconds{s};
  return sign == "-" ? -value : value;
}

std::string time_text(chr::seconds value) {
  const auto a = chr::abs(value).count();
  return fmt::format("{}{}:{:02}:{:02}", value < chr::seconds{0} ? "-" : "", a / 3600,
                     a / 60 % 60, a % 60);
}

// A change's day: Jn (1-365, February 29 never counted), n (0-365) or Mm.w.d.
bool day_in_range(const std::string& day) {
  static const re2::RE2 kDay(R"(J([0-9]{1,3})|([0-9]{1,3})|M([0-9]{1,2})\.[1-5]\.[0-6])");
  std::string julian, zero_based, month;
  if (!re2::RE2::FullMatch(day, kDay, &julian, &zero_based, &month)) return false;
  if (!julian.empty()) return std::stoi(julian) >= 1 && std::stoi(julian) <= 365;
  if (!zero_based.empty()) return std::stoi(zero_based) <= 365;
  return std::stoi(month) >= 1 && std::stoi(month) <= 12;
}

LaterRule read_later_rule(const date::time_zone* zone) {
  LaterRule later;
  const std::optional<std::string> text = platform::zone_rule_after_listed_changes(*zone);
  if (!text || text->empty()) return later;
  // The library holds the last listed offset for ever after: the stretch it gives for a far year
  // begins at the last listed change and never ends.
  const date::sys_info last = zone->get_info(date::sys_days{date::year{9000} / 1 / 1});
  if (last.end < date::sys_days{date::year{9001} / 1 / 1}) return later;
  later.from = last.begin;
  try {
    later.rule.emplace(*text);
    return later;
  } catch (const std::exception&) {
    // A change at a negative hour, or at 100 hours or more: the rule moved into its range.
  }
  const std::optional<ReaderRule> moved = rule_for_reader(*text);
  if (!moved) return later;
  try {
    later.rule.emplace(moved->text);
    later.shift = moved->shift;
  } catch (const std::exception&) {
    // Not a rule at all (a damaged file): the listed changes alone.
  }
  return later;
}

// Read once per zone and kept for the process: the database's zones live as long.
const LaterRule& later_rule(const date::time_zone* zone) {
  static std::mutex mutex;
  static std::map<const date::time_zone*, LaterRule> rules;
  const std::lock_guard lock(mutex);
  auto found = rules.find(zone);
  if (found == rules.end()) found = rules.emplace(zone, read_later_rule(zone)).first;
  return found->second;
}

// The rule's stretch begins no earlier than the change it follows.
void clip(date::sys_info& info, date::sys_seconds from) {
  if (info.begin < from) info.begin = from;
}

}  // namespace

date::sys_info zone_info(const date::time_zone* zone, date::sys_seconds instant) {
  const LaterRule& later = later_rule(zone);
  if (!later.rule || instant < later.from) return zone->get_info(instant);
  date::sys_info info = later.rule->get_info(instant);
  info.offset -= later.shift;
  clip(info, later.from);
  return info;
}

date::local_info zone_info(const date::time_zone* zone, date::local_seconds local) {
  const LaterRule& later = later_rule(zone);
  // Within a day and a half of the last listed change a wall-clock time may still fall before it
  // (no offset is larger): the listed changes tell those, and the rule's next change is months on.
  if (!later.rule || date::sys_seconds{local.time_since_epoch()} < later.from + chr::hours{36}) {
    return zone->get_info(local);
  }
  // The moved rule's wall clock runs `shift` ahead of the zone's.
  date::local_info info = later.rule->get_info(local + later.shift);
  info.first.offset -= later.shift;
  clip(info.first, later.from);
  if (info.result != date::local_info::unique) {
    info.second.offset -= later.shift;
    clip(info.second, later.from);
  }
  return info;
}

std::optional<ReaderRule> rule_for_reader(std::string_view posix_rule) {
  // std offset dst [offset],day[/time],day[/time]: a zone without summer time needs no moving.
  static const re2::RE2 kRule(
      R"re((<[-+0-9A-Za-z]{3,}>|[A-Za-z]{3,})([-+]?[0-9:]+)(<[-+0-9A-Za-z]{3,}>|[A-Za-z]{3,}))re"
      R"re(([-+]?[0-9:]+)?,(J?[0-9]+|M[0-9.]+)(?:/([-+]?[0-9:]+))?,(J?[0-9]+|M[0-9.]+))re"
      R"re((?:/([-+]?[0-9:]+))?)re");
  std::string std_name, std_offset, dst_name, dst_offset, start_day, start_time, end_day,
      end_time;
  if (!re2::RE2::FullMatch(posix_rule, kRule, &std_name, &std_offset, &dst_name, &dst_offset,
                           &start_day, &start_time, &end_day, &end_time) ||
      !day_in_range(start_day) || !day_in_range(end_day)) {
    return std::nullopt;
  }
  // Offsets are hours west of Greenwich, at most 24; a change is at 2:00 unless it says.
  const auto west = signed_time(std_offset, 24);
  const auto dst_west =
      dst_offset.empty() ? std::optional<chr::seconds>{} : signed_time(dst_offset, 24);
  const auto change_time = [](const std::string& text) {
    return text.empty() ? chr::seconds{chr::hours{2}} : signed_time(text, 167);
  };
  const auto start = change_time(start_time), end = change_time(end_time);
  if (!west || (!dst_offset.empty() && !dst_west) || !start || !end) return std::nullopt;
  // The reader takes two digits of hours: 0 to 99:59:59 for a change, -99:59:59 to 99:59:59
  // for an offset. Moving the change times and the offsets alike keeps every instant of change.
  constexpr chr::seconds kMost = chr::hours{99} + chr::minutes{59} + chr::seconds{59};
  const chr::seconds low = std::min(*start, *end), high = std::max(*start, *end);
  if (high - low > kMost) return std::nullopt;
  const chr::seconds shift = low < chr::seconds{0} ? -low
                             : high > kMost        ? kMost - high
                                                   : chr::seconds{0};
  // An offset east of Greenwich grows by the shift, so the west-counted text shrinks by it.
  for (const auto offset : {west, dst_west}) {
    if (offset && chr::abs(*offset - shift) > kMost) return std::nullopt;
  }
  ReaderRule moved{std_name + time_text(*west - shift) + dst_name, shift};
  if (dst_west) moved.text += time_text(*dst_west - shift);
  moved.text += "," + start_day + "/" + time_text(*start + shift) + "," + end_day + "/" +
                time_text(*end + shift);
  return moved;
}

}  // namespace brisol
