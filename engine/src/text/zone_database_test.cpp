#include "text/zone_database.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zone_rules.hpp"

namespace brisol {
namespace {

TEST(ZoneDatabase, TheRulesInUseServeEveryZoneTheirReleaseLists) {
  EXPECT_TRUE(check_time_zone_database().has_value());
  EXPECT_EQ(zones_not_found({"America/New_York", "Mars/Olympus", "UTC", "Moon/Base"}),
            (std::vector<std::string>{"Mars/Olympus", "Moon/Base"}));
}

TEST(ZoneDatabase, TheLineNamesTheFolderAndTheZoneInUse) {
  const std::string folder = platform::zone_rules_folder();
  const std::string missing = std::string(platform::zone_rules_missing_advice());
  EXPECT_EQ(zone_database_error_line({.unreadable = true}),
            "the time-zone database cannot be read from " + folder + ": " + missing);
  const std::string damaged(platform::zone_rules_damaged_advice());
  const ZoneDatabaseFault one{.missing = {"America/New_York"}};
  EXPECT_EQ(zone_database_error_line(one),
            folder + " lacks the time-zone rules of America/New_York, which its release lists: " +
                damaged);
  const ZoneDatabaseFault many{.missing = {"America/Adak", "America/Chicago", "America/New_York"}};
  // The vault's zone is named when it is among them, else the first.
  EXPECT_EQ(zone_database_error_line(many, "America/New_York"),
            folder +
                " lacks the time-zone rules of America/New_York and 2 other zones, which its "
                "release lists: " +
                damaged);
  EXPECT_EQ(zone_database_error_line(many, "Europe/Paris"),
            folder +
                " lacks the time-zone rules of America/Adak and 2 other zones, which its "
                "release lists: " +
                damaged);
}

}  // namespace
}  // namespace brisol
