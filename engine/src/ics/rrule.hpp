// Recurrence rules (RRULE) of iCalendar events: the parts of a rule and the expansion of the
// subset this system reads (weekly and daily rules with INTERVAL, BYDAY, UNTIL, COUNT and a week
// start) into occurrences. The expansion is bounded whatever the rule says: at most 1000 weeks or
// days are generated and at most 1000 occurrences kept.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "text/dates.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::ics {

// Part name (upper-cased) to value as written; a later duplicate replaces an earlier one.
using RruleParts = std::map<std::string, std::string>;

RruleParts parse_rrule_parts(std::string_view value);

// The occurrences of a rule from `start`, in generation order, as civil date-times of `zone`
// (the zone UNTIL is read in); or the first failed check's text: the FREQ ("unknown" when
// absent), "DAILY+BYDAY", "INTERVAL={}", "unsupported: {}", "COUNT={}", "UNTIL={}", "BYDAY={}".
std::expected<std::vector<CivilDateTime>, std::string> expand_rrule(const CivilDateTime& start,
                                                                    const RruleParts& parts,
                                                                    const date::time_zone* zone);

// Whether the rule's UNTIL reads and lies strictly before `t`.
bool rule_ends_before(const RruleParts& parts, const date::time_zone* zone, const CivilDateTime& t);

}  // namespace brisol::ics
