/*
 * Checks the database against the rules present where the tests run, then the wording of the error
 * line for each kind of fault. The faults are built by hand, so no damaged folder is needed. The
 * folder and both advice texts are taken from the same platform functions the line is built with,
 * which keeps the expected text independent of the machine.
 */
#include "text/zone_database.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zone_rules.hpp"

namespace brisol {
namespace {

TEST(ZoneDatabase, TheRulesInUseServeEveryZoneTheirReleaseLists) {
  EXPECT_TRUE(check_time_zone_database().has_value());
  // Made-up names are mixed with real ones; only the made-up ones may come back, in the order
  // given.
  EXPECT_EQ(zones_not_found({"America/New_York", "Mars/Olympus", "UTC", "Moon/Base"}),
            (std::vector<std::string>{"Mars/Olympus", "Moon/Base"}));
}

TEST(ZoneDatabase, TheLineNamesTheFolderWhatItLacksAndTheZoneInUse) {
  using Kind = ZoneDatabaseFault::Kind;
  const std::string folder = platform::zone_rules_folder();
  const std::string missing(platform::zone_rules_missing_advice());
  const std::string damaged(platform::zone_rules_damaged_advice());
  // Only a folder that is not there is told to be missing; one that is there is damaged.
  EXPECT_EQ(zone_database_error_line({.kind = Kind::FolderMissing}),
            "the time-zone database cannot be read from " + folder + ": " + missing);
  EXPECT_EQ(zone_database_error_line({.kind = Kind::Unreadable}),
            "the time-zone database cannot be read from " + folder + ": " + damaged);
  EXPECT_EQ(zone_database_error_line({.kind = Kind::FilesMissing, .names = {"version"}}),
            folder + " lacks version, which every copy of the folder holds: " + damaged);
  // The zone in use is passed but changes nothing here, since it is only looked up among missing
  // zones.
  EXPECT_EQ(zone_database_error_line(
                {.kind = Kind::FilesMissing, .names = {"zone1970.tab", "zone.tab", "version"}},
                "America/New_York"),
            folder + " lacks zone1970.tab, zone.tab and version, which every copy of the folder "
                     "holds: " +
                damaged);
  // A single name leaves 0 others, so the line has no "and N other zones" part.
  const ZoneDatabaseFault one{.kind = Kind::ZonesMissing, .names = {"America/New_York"}};
  EXPECT_EQ(zone_database_error_line(one),
            folder + " lacks the time-zone rules of America/New_York, which its release lists: " +
                damaged);
  const ZoneDatabaseFault many{.kind = Kind::ZonesMissing,
                               .names = {"America/Adak", "America/Chicago", "America/New_York"}};
  // The vault's zone is named when it is among them, else the first.
  EXPECT_EQ(zone_database_error_line(many, "America/New_York"),
            folder +
                " lacks the time-zone rules of America/New_York and 2 other zones, which its "
                "release lists: " +
                damaged);
  // Europe/Paris is not among the three names, so the front one, America/Adak, is named and 3 - 1
  // = 2 others are counted.
  EXPECT_EQ(zone_database_error_line(many, "Europe/Paris"),
            folder +
                " lacks the time-zone rules of America/Adak and 2 other zones, which its "
                "release lists: " +
                damaged);
}

}  // namespace
}  // namespace brisol
