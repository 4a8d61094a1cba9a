/*
 * Runs lookup_zone against the time-zone database the date library loads, with one table of names
 * and expected zones and a separate check for links.
 */
#include "ics/zones.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

namespace brisol::ics {
namespace {

// A miss becomes "(none)", so hits and misses can share one table of strings.
std::string zone_name(std::string_view name) {
  const date::time_zone* zone = lookup_zone(name);
  return zone == nullptr ? std::string("(none)") : std::string(zone->name());
}

TEST(IcsZones, NamesFeedsUse) {
  const struct {
    std::string_view name;
    std::string_view zone;
  } cases[] = {
      {"America/Chicago", "America/Chicago"},
      {"\"America/Chicago\"", "America/Chicago"},    // one pair of quotes removed
      {"Central Standard Time", "America/Chicago"},  // Windows name
      {"\"W. Europe Standard Time\"", "Europe/Berlin"},
      {"Europe/lisbon", "Europe/Lisbon"},                                // letter case
      {"/example.org/20050126_1/America/New_York", "America/New_York"},  // vendor prefix
      {"/softwarestudio.org/Olson_20011030_5/America/Los_Angeles", "America/Los_Angeles"},
      {"Mars/Olympus", "(none)"},
      {"localtime", "(none)"},  // the machine's alias is not a zone
      {"../../../etc/passwd", "(none)"},
      {"", "(none)"},
      {"\"\"", "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(zone_name(c.name), c.zone) << c.name;
}

// Asserts only that a zone came back, since its own name may be that of the link's target, such as
// America/Chicago for US/Central.
TEST(IcsZones, LinksAreNames) {
  EXPECT_NE(lookup_zone("US/Central"), nullptr);
  EXPECT_NE(lookup_zone("UTC"), nullptr);
}

}  // namespace
}  // namespace brisol::ics
