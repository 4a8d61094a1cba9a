/*
 * Checks how the vault's two configuration files, ingest.yaml and planning.yaml, are read, and
 * which defaults stand in for what is missing or damaged. Most tests write a file into a temporary
 * vault through the fixture, call a reader and compare the result, often several times over the
 * same path with new content. The time zone tests also depend on a fake platform, which supplies
 * the system zone and the clock, so results do not change with the computer running them. The last
 * tests cover the source uids collected from notes and the current time in the vault's zone.
 */
#include "vault/config.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "text/dates.hpp"
#include "vault/note.hpp"

namespace brisol::vault {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A vault with no files yet, on a fake platform whose system zone is Europe/Berlin. The helpers
// replace the whole file, so a test can call them repeatedly to go through its cases.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.zone = "Europe/Berlin"; }
  void ingest(std::string_view text) { write_file(dir_ / "config" / "ingest.yaml", text); }
  void planning(std::string_view text) { write_file(dir_ / "config" / "planning.yaml", text); }
  PlanningConfig read_planning() { return read_planning_config(dir_ / "config" / "planning.yaml"); }

  TempDir dir_;
  platform::FakePlatform fake_;
  // Built from fake_, so it has to stay declared after it: members are initialised in this order
  // and destroyed in reverse, which ends the scope while the fake still exists.
  platform::ScopedPlatform scope_{fake_};
};

TEST_F(ConfigTest, NoConfigFolderGivesTheDefaults) {
  auto ingest = read_ingest_config(dir_.path());
  ASSERT_TRUE(ingest.has_value());
  EXPECT_TRUE(ingest->mapping.is_mapping());
  EXPECT_TRUE(ingest->mapping.as_mapping().empty());
  EXPECT_TRUE(ingest->warnings.empty());
  // No file names a zone here, so this is the fake system zone from SetUp.
  EXPECT_EQ(vault_time_zone(dir_.path())->name(), "Europe/Berlin");
  EXPECT_EQ(read_ingest_timezone_name(dir_.path()), std::nullopt);
  EXPECT_TRUE(read_calendar_configs(dir_.path()).empty());
  const PlanningConfig p = read_planning();
  EXPECT_EQ(p.daily_effort_budget, 4.0);
  EXPECT_EQ(p.slice_hours, 2.0);
  EXPECT_EQ(p.daily_approval_budget, 15);
  EXPECT_TRUE(p.recurring.empty());
  EXPECT_TRUE(collect_source_uids(dir_.path()).empty());
}

// The zone used and the name read are separate answers. Mars/Base is no known zone, so Berlin
// applies, yet the name is still reported as written. With a trailing space, 'America/Chicago ' is
// reported trimmed but not accepted as a zone. A blank name, a list or a damaged file gives no
// name.
TEST_F(ConfigTest, TimeZoneFallsBackToTheSystemZoneThenUtc) {
  struct Case {
    std::string file;
    std::string zone;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"timezone: America/Chicago\n", "America/Chicago", "America/Chicago"},
      {"timezone: Mars/Base\n", "Europe/Berlin", "Mars/Base"},
      {"timezone: 'America/Chicago '\n", "Europe/Berlin", "America/Chicago"},
      {"timezone: '  '\n", "Europe/Berlin", std::nullopt},
      {"timezone: [UTC]\n", "Europe/Berlin", std::nullopt},
      {"timezone: ../../../etc/localtime\n", "Europe/Berlin", "../../../etc/localtime"},
      {"timezone: [unclosed\n", "Europe/Berlin", std::nullopt},
      {"- a list\n", "Europe/Berlin", std::nullopt},
  };
  for (const auto& c : cases) {
    ingest(c.file);
    EXPECT_EQ(vault_time_zone(dir_.path())->name(), c.zone) << c.file;
    EXPECT_EQ(read_ingest_timezone_name(dir_.path()), c.name) << c.file;
  }
  // With the system zone unknown as well, UTC is the last resort.
  fake_.zone = "Not/AZone";
  ingest("timezone: Mars/Base\n");
  EXPECT_EQ(vault_time_zone(dir_.path()), utc_time_zone());
}

TEST_F(ConfigTest, IngestConfigWarnsOnDamageAndFailsOnlyOnBadUtf8) {
  // Windows line endings must read without a warning and leave both keys in place.
  ingest("feed: x\r\ncourse_map:\r\n  a: b\r\n");
  auto ok = read_ingest_config(dir_.path());
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->warnings.empty());
  EXPECT_EQ(ok->mapping.as_mapping().size(), 2u);

  // Damaged YAML still gives a value: an empty mapping with one warning, so a caller can go on
  // with the defaults. Only the start of the warning is compared, as the rest is the reader's own
  // text.
  ingest("feed: [unclosed\n");
  auto bad_yaml = read_ingest_config(dir_.path());
  ASSERT_TRUE(bad_yaml.has_value());
  EXPECT_TRUE(bad_yaml->mapping.as_mapping().empty());
  ASSERT_EQ(bad_yaml->warnings.size(), 1u);
  EXPECT_TRUE(bad_yaml->warnings[0].starts_with("config unreadable: ")) << bad_yaml->warnings[0];

  for (const char* not_mapping : {"", "- a\n- b\n", "~\n", "just text\n"}) {
    // An empty file, a list, null and plain text are valid YAML without being mappings; they count
    // as an empty configuration and give no warning.
    ingest(not_mapping);
    auto r = read_ingest_config(dir_.path());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->mapping.as_mapping().empty());
    EXPECT_TRUE(r->warnings.empty()) << not_mapping;
  }

  // The one input here that returns an error instead of a warning. The index in its message counts
  // bytes from 0: "feed: caf" takes up 0 to 8, so the bad byte is at 9.
  ingest("feed: caf\xe9\n");
  auto latin1 = read_ingest_config(dir_.path());
  ASSERT_FALSE(latin1.has_value());
  EXPECT_EQ(latin1.error(),
            "config/ingest.yaml is not UTF-8 text (invalid utf-8 sequence of 1 bytes from index "
            "9), so this computer's zone applies and nothing else in it is used");

  // The file has to go first, because a folder cannot be created where a file of that name exists.
  // The failed read then comes back as a warning, not an error.
  fs::remove(dir_ / "config" / "ingest.yaml");
  fs::create_directories(dir_ / "config" / "ingest.yaml");
  auto folder = read_ingest_config(dir_.path());
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->warnings,
            std::vector<std::string>{"config unreadable: config/ingest.yaml could not be read (is "
                                     "a directory), so this computer's zone applies and nothing "
                                     "else in it is used"});
}

// A text gives one item per character, not per byte: "é€" is five bytes in UTF-8 but two items. A
// mapping gives its keys, and a number, a boolean or a text with an unknown tag is refused with an
// error.
TEST_F(ConfigTest, CalendarsValueIsReadAsAnIterationWould) {
  struct Case {
    std::string yaml;
    std::optional<std::vector<YamlValue>> items;  // nothing inside: an absent value
    std::string error;
  };
  const auto s = [](const char* t) { return YamlValue::string(t); };
  using Items = std::vector<YamlValue>;
  const Case cases[] = {
      {"other: 1\n", Items{}, ""},
      {"calendars: abc\n", Items{s("a"), s("b"), s("c")}, ""},
      {"calendars: é€\n", Items{s("é"), s("€")}, ""},
      {"calendars: [x, 1]\n", Items{s("x"), YamlValue::integer(1)}, ""},
      {"calendars: {k1: v, k2: w}\n", Items{s("k1"), s("k2")}, ""},
      {"calendars: true\n", std::nullopt,
       "calendar: bad calendars value ('bool' object is not iterable)"},
      {"calendars: 3\n", std::nullopt,
       "calendar: bad calendars value ('int' object is not iterable)"},
      {"calendars: 2.5\n", std::nullopt,
       "calendar: bad calendars value ('float' object is not iterable)"},
      {"calendars: !x tagged\n", std::nullopt,
       "calendar: bad calendars value ('str' object is not iterable)"},
  };
  for (const auto& c : cases) {
    ingest(c.yaml);
    const YamlValue doc = read_yaml_mapping(dir_ / "config" / "ingest.yaml");
    auto r = parse_calendars_value(doc);
    if (!c.items) {
      ASSERT_FALSE(r.has_value()) << c.yaml;
      EXPECT_EQ(r.error(), c.error);
      // The same value that is an error for parse_calendars_value simply means no calendars here.
      EXPECT_TRUE(read_calendar_configs(dir_.path()).empty());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.yaml;
    // value_or lets a missing key pass whether it is answered by an absent value or an empty list.
    EXPECT_EQ(r->value_or(Items{}), *c.items) << c.yaml;
  }
  // Falsy values give nothing at all.
  for (const char* falsy : {"calendars: false\n", "calendars: 0\n", "calendars: ''\n",
                            "calendars: []\n", "calendars: {}\n", "calendars:\n"}) {
    ingest(falsy);
    auto r = parse_calendars_value(read_yaml_mapping(dir_ / "config" / "ingest.yaml"));
    ASSERT_TRUE(r.has_value()) << falsy;
    // Even an empty list comes back as an absent value, and without an error.
    EXPECT_FALSE(r->has_value()) << falsy;
  }
}

TEST_F(ConfigTest, CalendarConfigsTakeMappingEntriesOnly) {
  ingest(
      "calendars:\n"
      "  - name: ''\n"
      "    ics_url: '  https://example.test/a.ics  '\n"
      "  - plain text entry\n"
      "  - name: Work\n"
      "  - name: 7\n"
      "    ics_url: 8\n");
  // The text entry is dropped and the three mappings stay in order. An empty name or one that is
  // not text becomes "calendar", the address loses its surrounding spaces, and a missing or
  // numeric address becomes empty.
  const std::vector<CalendarConfig> want = {
      {"calendar", "https://example.test/a.ics"}, {"Work", ""}, {"calendar", ""}};
  EXPECT_EQ(read_calendar_configs(dir_.path()), want);
  // This value parses into three one-letter texts, none of them a mapping, so no calendar is left.
  ingest("calendars: abc\n");
  EXPECT_TRUE(read_calendar_configs(dir_.path()).empty());
}

TEST_F(ConfigTest, NextTextPairSkipsNonTextEntries) {
  ingest("course_map:\n  a: b\n  1: c\n  d: 2\n  e: f\n  g: [h]\n");
  const YamlValue doc = read_yaml_mapping(dir_ / "config" / "ingest.yaml");
  const YamlMapping map = get_mapping_or_empty(doc, "course_map");
  // next_text_pair keeps its place in the cursor between calls, so it must start at 0 and not be
  // reset in the loop. Both key and value must be text: 1: c fails on its key, d: 2 on its value,
  // and the list under g ends the walk.
  std::size_t cursor = 0;
  std::vector<std::pair<std::string, std::string>> pairs;
  while (auto p = next_text_pair(map, cursor)) pairs.push_back(*p);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"e", "f"}}));
}

// Four of the nine entries survive. An entry is dropped without a usable name or a number of
// hours, and a number serves as a name but true does not. Day names are lowered and null is left
// out, while 3 stays as "3". Empty days, or days that are not a list, mean Monday to Friday, so
// "days: sat" does not give Saturday.
TEST_F(ConfigTest, PlanningRecurringEntries) {
  planning(
      "recurring:\n"
      "  - {name: Gym, hours: '2.5', days: [Mon, 3, null]}\n"
      "  - {name: Later, hours: soon}\n"
      "  - {name: Read, hours: 1, days: []}\n"
      "  - {name: 42, hours: 0.5, days: sat}\n"
      "  - {name: true, hours: 1}\n"
      "  - {hours: 1}\n"
      "  - {name: NaN, hours: .nan}\n"
      "  - {name: Weekend, hours: 3, days: [SAT, Sun]}\n"
      "  - just text\n");
  const std::vector<std::string> weekdays = {"mon", "tue", "wed", "thu", "fri"};
  const std::vector<RecurringBlock> want = {
      {"Gym", {"mon", "3"}, 2.5},
      {"Read", weekdays, 1.0},
      {"42", weekdays, 0.5},
      {"Weekend", {"sat", "sun"}, 3.0},
  };
  EXPECT_EQ(read_planning().recurring, want);
}

TEST_F(ConfigTest, PlanningScalarSettings) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string budget;
    std::int64_t want;
  };
  // Fractions are cut, negatives and NaN become 0, and values too large for 64 bits stop at the
  // maximum: 9.3e18 is just above its 9.22e18. Quoted numbers count, spaces included. What is no
  // number at all gives the default 15.
  const Case cases[] = {{"-3", 0},   {"7.9", 7},     {"'12'", 12},     {"' 12 '", 12},
                        {".nan", 0}, {"1e30", kMax}, {"9.3e18", kMax}, {"lots", 15},
                        {"[1]", 15}, {"~", 15},      {"0", 0}};
  for (const auto& c : cases) {
    planning("daily_approval_budget: " + c.budget + "\n");
    EXPECT_EQ(read_planning().daily_approval_budget, c.want) << c.budget;
  }
  // Unlike the approval budget, these two settings are not limited: infinity and negative hours
  // come through as given, and a 0 further down is kept instead of turning into the default 2.
  planning("daily_effort_budget: inf\nslice_hours: -1\n");
  EXPECT_TRUE(std::isinf(read_planning().daily_effort_budget));
  EXPECT_EQ(read_planning().slice_hours, -1.0);
  planning("daily_effort_budget: '6.5'\nslice_hours: 0\n");
  EXPECT_EQ(read_planning().daily_effort_budget, 6.5);
  EXPECT_EQ(read_planning().slice_hours, 0.0);

  for (const char* damaged : {"recurring: [unclosed\n", "- a list\n", "\xff\xfe"}) {
    planning(damaged);
    // Unclosed YAML, a list and bytes that are not UTF-8 all end in the defaults, with no error
    // for the caller to handle.
    const PlanningConfig p = read_planning();
    EXPECT_EQ(p.daily_effort_budget, 4.0) << damaged;
    EXPECT_EQ(p.daily_approval_budget, 15) << damaged;
    EXPECT_TRUE(p.recurring.empty());
  }
}

// Three of the eight notes count. Uids are trimmed, and the number 44 is taken as text. Blank uids
// and notes with broken front matter are passed over.
TEST_F(ConfigTest, SourceUidsSkipApprovalsAndBlanks) {
  const auto& v = dir_.path();
  write_file(v / "tasks" / "a.md", "---\nsource_uid: ' ics:1 '\n---\n");
  write_file(v / "tasks" / "card.md", "---\ntype: approval\nsource_uid: ics:2\n---\n");
  write_file(v / "tasks" / "blank.md", "---\nsource_uid: '   '\n---\n");
  write_file(v / "tasks" / "broken.md", "---\nsource_uid: [x\n---\n");
  write_file(v / "commitments" / "c.md", "---\ntype: commitment\nsource_uid: cal:3\n---\n");
  write_file(v / "archive" / "old.md", "---\nsource_uid: 44\n---\n");
  // This note has no approval type, so it is its folder that keeps it out.
  write_file(v / "approvals" / "p.md", "---\nsource_uid: ics:5\n---\n");
  // Subfolders of archive are not searched.
  write_file(v / "archive" / "deep" / "d.md", "---\nsource_uid: ics:6\n---\n");
  EXPECT_EQ(collect_source_uids(v), (std::set<std::string>{"44", "cal:3", "ics:1"}));
}

TEST(VaultTimeZone, NowIsTheClockInTheVaultZone) {
  testing::TempDir vault;
  platform::FakePlatform fake;
  platform::ScopedPlatform scope(fake);
  fake.zone = "Asia/Tokyo";
  // The fake clock is in UTC. 20:00 plus nine hours for Tokyo is 05:00 on the next day, so the
  // date has to move as well.
  fake.clock = date::sys_days{date::year{2026} / 3 / 4} + std::chrono::hours(20);
  auto now = now_in_vault_tz(vault.path());
  EXPECT_EQ(date::format("%F %H:%M", now), "2026-03-05 05:00");

  testing::write_file(vault / "config" / "ingest.yaml", "timezone: America/Chicago\n");
  // The clock has not moved; the zone now comes from the file, which wins over the system's Tokyo.
  // Chicago is six hours behind UTC in early March, hence 14:00.
  now = now_in_vault_tz(vault.path());
  EXPECT_EQ(date::format("%F %H:%M", now), "2026-03-04 14:00");
}

}  // namespace
}  // namespace brisol::vault
