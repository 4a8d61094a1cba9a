#include "platform/zone_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brisol::platform {
namespace {

TEST(ZoneRules, ATablesNamesAreItsThirdColumn) {
  const std::string text =
      "# tzdb timezone descriptions\n"
      "#\n"
      "AD\t+4230+00131\tEurope/Andorra\n"
      "US\t+404251-0740023\tAmerica/New_York\tEastern (most areas)\r\n"
      "CA,US\t+4339-07923\tAmerica/Toronto\tEastern - ON, QC (most areas)\n"
      "\n"
      "XX\tno name\n"
      "ZZ\t+0000+00000\t\n"
      "AQ\t-7824+10654\tAntarctica/Vostok";
  EXPECT_EQ(zone_table_names(text),
            (std::vector<std::string>{"Europe/Andorra", "America/New_York", "America/Toronto",
                                      "Antarctica/Vostok"}));
  EXPECT_EQ(zone_table_names(""), std::vector<std::string>{});
}

// The rules this build reads are whole and list their zones: sorted, each once, New York among
// them.
TEST(ZoneRules, TheRulesInUseAreWholeAndListTheirZones) {
  const ZoneRulesFolderLook look = look_at_zone_rules_folder();
  EXPECT_FALSE(look.folder_missing) << zone_rules_folder();
  EXPECT_EQ(look.missing_files, std::vector<std::string>{}) << zone_rules_folder();
  const std::vector<std::string> names = listed_zone_names();
  ASSERT_FALSE(names.empty()) << zone_rules_folder();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "America/New_York"));
}

}  // namespace
}  // namespace brisol::platform
