#include "platform/zone_rules.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

// The rule after the listed changes is the text between a compiled file's last two line ends,
// from version 2 on.
TEST(ZoneRules, ACompiledFileEndsWithTheRuleForLaterYears) {
  using namespace std::string_literals;
  const std::string data = "TZif2"s + std::string(15, '\0') + "\x01\n\x02\nbinary";
  const struct {
    std::string bytes;
    std::optional<std::string> rule;
  } cases[] = {
      {data + "\nCST6CDT,M3.2.0,M11.1.0\n", "CST6CDT,M3.2.0,M11.1.0"},
      {"TZif3" + data.substr(5) + "\n<+0530>-5:30\n", "<+0530>-5:30"},
      {data + "\n\n", ""},  // no rule: the changes are listed for every year
      {data + "\nCST6CDT", std::nullopt},
      {"TZif"s + '\0' + data.substr(5) + "\nCST6CDT\n", std::nullopt},  // version 1
      {"TZi", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compiled_zone_footer(c.bytes), c.rule) << c.bytes;
}

// Linux reads the rule from the zone's compiled file; the text rules of the Windows build list
// every year and carry none.
TEST(ZoneRules, TheRuleAfterTheListedChangesOfTheRulesInUse) {
  const date::time_zone* chicago = date::locate_zone("America/Chicago");
  const date::time_zone* kolkata = date::locate_zone("Asia/Kolkata");
#ifdef _WIN32
  EXPECT_EQ(zone_rule_after_listed_changes(*chicago), std::nullopt);
  EXPECT_EQ(zone_rule_after_listed_changes(*kolkata), std::nullopt);
#else
  EXPECT_EQ(zone_rule_after_listed_changes(*chicago), "CST6CDT,M3.2.0,M11.1.0");
  EXPECT_EQ(zone_rule_after_listed_changes(*kolkata), "IST-5:30");
#endif
}

}  // namespace
}  // namespace brisol::platform
