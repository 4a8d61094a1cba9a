// Time zones named by calendar feeds and by the vault's configuration. Feeds name zones loosely:
// quoted, by their Windows names, in the wrong letter case, or behind a vendor prefix. The lookup
// accepts those forms but only ever answers with a zone of the time-zone database, matched by
// name against the database's list (a name is never used as a path).
#pragma once

#include <string_view>

#include "text/zone_fwd.hpp"

namespace brisol::ics {

// The zone a name stands for, or null. One pair of enclosing double quotes is removed, then the
// first that matches wins: the exact database name (zones and links; "localtime", the machine's
// own alias, is not one), a Windows zone name (CLDR's territory "001" mapping), the database
// name ignoring ASCII case, the longest trailing "/"-separated part that is a database name.
const date::time_zone* lookup_zone(std::string_view name);

}  // namespace brisol::ics
