#include "text/zone_time.hpp"

// ptz.h's Posix::time_zone::name() spells hh_mm_ss unqualified under `using namespace date` and
// `using namespace std::chrono`, which C++20 makes ambiguous; a name in its own namespace is
// found before either. It defines a function out of line: no other file may include it.
namespace Posix {
template <class Duration>
using hh_mm_ss = date::hh_mm_ss<Duration>;
}
#include <date/ptz.h>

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
};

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
  } catch (const std::exception&) {
    // A rule the reader does not take (a change at a negative hour): the listed changes alone.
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
  date::local_info info = later.rule->get_info(local);
  clip(info.first, later.from);
  if (info.result != date::local_info::unique) clip(info.second, later.from);
  return info;
}

}  // namespace brisol
