/*
 * Pins down what the two vault readers return for present, missing and malformed files: the parsed
 * values, the defaults they fall back to and the warning texts. Each case writes at most one file
 * into a temporary vault, runs the real reader on that folder and compares the returned struct.
 * Where warnings are compared as whole lists, a reworded, extra or reordered line fails the test.
 * No state passes between cases, since each one works in a vault of its own.
 */
#include "campus/events_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"

namespace brisol::campus {
namespace {

using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

// The vault is local to this call, so the returned struct has to own its strings; it does, and can
// be checked after the folder object is gone.
EventsConfig config_of(const std::string& yaml) {
  TempDir vault;
  write_file(vault / "config/events.yaml", yaml);
  return read_events_config(vault.path());
}

// The defaults are spelled out as literals instead of being compared with a fresh EventsConfig, so
// changing one in the header fails here too.
TEST(EventsConfig, MissingFileGivesDefaultsWithoutWarnings) {
  TempDir vault;
  EventsConfig c = read_events_config(vault.path());
  EXPECT_EQ(c.timezone, "America/Chicago");
  EXPECT_EQ(c.roster_window_days, 90);
  EXPECT_EQ(c.audit_window_days, 14);
  EXPECT_EQ(c.judge_per_run_cap, 150);
  EXPECT_EQ(c.propose_horizon_days, 14);
  EXPECT_EQ(c.urgency_window_days, 7);
  EXPECT_EQ(c.daily_proposal_target, 5);
  EXPECT_EQ(c.daily_proposal_ceiling, 15);
  EXPECT_TRUE(c.sources.empty());
  EXPECT_FALSE(c.event_cards);
  EXPECT_TRUE(c.warnings.empty());
}

TEST(EventsConfig, NumbersFromEveryKindOfValue) {
  struct Case {
    std::string yaml;
    std::int64_t roster;
    std::int64_t cap;
    Strings warnings;
  };
  // Quoted text must be a whole number once trimmed, with an optional sign, so '3.5' is refused,
  // while the bare number 12.9 is cut toward zero to 12 and -12.9 to -12. A bare .nan gives 0,
  // numbers above the int64 range stop at INT64_MAX, and booleans count as 1 and 0. A null is
  // reported as None, and a refused value leaves the other keys untouched.
  const std::vector<Case> cases = {
      {"roster_window_days: '30'\n", 30, 150, {}},
      {"roster_window_days: ' 30 '\n", 30, 150, {}},
      {"roster_window_days: '+7'\n", 7, 150, {}},
      {"roster_window_days: '-3'\n", -3, 150, {}},
      {"roster_window_days: 0\n", 0, 150, {}},
      {"roster_window_days: abc\n", 90, 150, {"config: bad roster_window_days (abc); using 90"}},
      {"roster_window_days: '3.5'\n", 90, 150, {"config: bad roster_window_days (3.5); using 90"}},
      {"judge_per_run_cap: 12.9\n", 90, 12, {}},
      {"judge_per_run_cap: -12.9\n", 90, -12, {}},
      {"judge_per_run_cap: .nan\n", 90, 0, {}},
      {"judge_per_run_cap: 1e300\n", 90, INT64_MAX, {}},
      {"judge_per_run_cap: 18446744073709551615\n", 90, INT64_MAX, {}},
      {"judge_per_run_cap: true\n", 90, 1, {}},
      {"judge_per_run_cap: false\n", 90, 0, {}},
      {"judge_per_run_cap: null\n", 90, 150, {"config: bad judge_per_run_cap (None); using 150"}},
      {"judge_per_run_cap: [1]\n",
       90,
       150,
       {"config: bad judge_per_run_cap (Sequence [Number(1)]); using 150"}},
      {"roster_window_days: x\njudge_per_run_cap: ~\n",
       90,
       150,
       {"config: bad roster_window_days (x); using 90",
        "config: bad judge_per_run_cap (None); using 150"}},
  };
  for (const Case& c : cases) {
    // All rows share the same assertion lines, so the trace is what tells which YAML failed.
    SCOPED_TRACE(c.yaml);
    EventsConfig got = config_of(c.yaml);
    EXPECT_EQ(got.roster_window_days, c.roster);
    EXPECT_EQ(got.judge_per_run_cap, c.cap);
    EXPECT_EQ(got.warnings, c.warnings);
  }
}

TEST(EventsConfig, UrgencyWindowMustStayBelowHorizon) {
  const std::string reset =
      "config: urgency_window_days must be less than propose_horizon_days; using defaults";
  // Equality already breaks the rule: 14 is not below the default horizon of 14. Only the two
  // related values are reset; the audit window keeps its 3.
  EventsConfig a = config_of("urgency_window_days: 14\naudit_window_days: 3\n");
  EXPECT_EQ(a.propose_horizon_days, 14);
  EXPECT_EQ(a.urgency_window_days, 7);
  EXPECT_EQ(a.audit_window_days, 3);
  EXPECT_EQ(a.warnings, Strings{reset});

  // Both values are given and 9 is not below 5, so both go back, to 14 and 7, with a single
  // warning for the pair.
  EventsConfig b = config_of("propose_horizon_days: 5\nurgency_window_days: 9\n");
  EXPECT_EQ(b.propose_horizon_days, 14);
  EXPECT_EQ(b.urgency_window_days, 7);
  EXPECT_EQ(b.warnings, Strings{reset});

  EventsConfig c = config_of("propose_horizon_days: 30\nurgency_window_days: 9\n");
  EXPECT_EQ(c.propose_horizon_days, 30);
  EXPECT_EQ(c.urgency_window_days, 9);
  EXPECT_TRUE(c.warnings.empty());
}

TEST(EventsConfig, Sources) {
  EventsConfig c = config_of(
      "sources:\n"
      "  - {name: ' Campus ', type: localist, url: ' https://c.example/api ', enabled: true}\n"
      "  - {name: Caps, type: ICS, url: u}\n"
      "  - {name: Clubs, type: engage, url: e, enabled: no}\n"
      "  - {name: Quiet, type: ics, url: i}\n"
      "  - {name: '', type: ics, url: i}\n"
      "  - {type: ics, url: i}\n"
      "  - {name: Nourl, type: html, url: '  '}\n"
      "  - {name: Zero, type: html, url: h, enabled: 0}\n"
      "  - just text\n"
      "  - [1, 2]\n");
  // Accepted entries keep their file order, with name and url trimmed. A missing enabled key and
  // the number 0 both give false, while the bare word no gives true.
  const std::vector<EventSource> want = {
      {"Campus", "localist", "https://c.example/api", true},
      {"Clubs", "engage", "e", true},
      {"Quiet", "ics", "i", false},
      {"Zero", "html", "h", false},
  };
  EXPECT_EQ(c.sources, want);
  // The warnings follow the order of the entries. Types are matched by case, so ICS is refused
  // although ics is known, and an empty name and a missing one give the same text, hence the
  // repeated line.
  EXPECT_EQ(c.warnings,
            (Strings{"Caps: unknown type 'ICS'", "source with no name skipped",
                     "source with no name skipped", "Nourl: no url", "bad source entry: just text",
                     "bad source entry: Sequence [Number(1), Number(2)]"}));

  EventsConfig d = config_of("sources: {a: 1}\n");
  EXPECT_TRUE(d.sources.empty());
  EXPECT_EQ(d.warnings, Strings{"sources must be a list"});
}

TEST(EventsConfig, TimezoneAndEventCards) {
  struct Case {
    std::string yaml;
    std::string zone;
    bool cards;
  };
  // Only true and the integer 1 switch the cards on; the text 'true', 2 and 1.0 leave them off
  // without a warning. The zone name is not checked here: Not/AZone passes through and the number
  // 5 becomes text, while an empty value or a list gives the default.
  const std::vector<Case> cases = {
      {"timezone: Europe/Paris\nevent_cards: true\n", "Europe/Paris", true},
      {"timezone: ''\nevent_cards: 1\n", "America/Chicago", true},
      {"timezone: [a]\nevent_cards: 'true'\n", "America/Chicago", false},
      {"timezone: Not/AZone\nevent_cards: 2\n", "Not/AZone", false},
      {"timezone: 5\nevent_cards: 1.0\n", "5", false},
      {"event_cards: false\n", "America/Chicago", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    EventsConfig got = config_of(c.yaml);
    EXPECT_EQ(got.timezone, c.zone);
    EXPECT_EQ(got.event_cards, c.cards);
    EXPECT_TRUE(got.warnings.empty());
  }
}

TEST(EventsConfig, UnreadableDocumentsGiveDefaults) {
  EventsConfig empty = config_of("");
  EXPECT_TRUE(empty.warnings.empty());
  EventsConfig list = config_of("- a\n- b\n");
  EXPECT_EQ(list.warnings, Strings{"config unreadable: config/events.yaml is not a mapping of keys "
                                   "to values, so the defaults apply"});
  // A repeated key makes the whole document unreadable, so neither 5 nor 6 is taken and the window
  // stays at 90.
  EventsConfig broken = config_of("roster_window_days: 5\nroster_window_days: 6\n");
  // Has to be an ASSERT, because the next line indexes the first warning.
  ASSERT_EQ(broken.warnings.size(), 1u);
  EXPECT_TRUE(broken.warnings[0].starts_with("config unreadable: ")) << broken.warnings[0];
  EXPECT_EQ(broken.roster_window_days, 90);
  // The byte 0xFF cannot occur in UTF-8, so the document is refused as a whole.
  EventsConfig bytes = config_of("timezone: \xff\n");
  ASSERT_EQ(bytes.warnings.size(), 1u);
  EXPECT_TRUE(bytes.warnings[0].starts_with("config unreadable: ")) << bytes.warnings[0];
}

InterestsProfile interests_of(const std::string& text) {
  TempDir vault;
  write_file(vault / "profile/interests.md", text);
  return read_interests(vault.path());
}

TEST(Interests, WordListsFromFrontmatter) {
  // The CRLF line ends must not leak into the words. List items become trimmed text and blank ones
  // are dropped, so four entries of strong give three words; true and null turn into True and
  // None. A single text where a list is expected, as in never, gives an empty list and no warning.
  InterestsProfile p = interests_of(
      "---\r\nstrong: [robotics, 42, '  ', ' chess ']\r\nmild:\r\n  - music\r\n"
      "never: career fair\r\nclubs: [true, null]\r\n---\r\nbody: [ignored]\r\n");
  EXPECT_EQ(p.strong, (Strings{"robotics", "42", "chess"}));
  EXPECT_EQ(p.mild, Strings{"music"});
  EXPECT_TRUE(p.never.empty());
  EXPECT_EQ(p.clubs, (Strings{"True", "None"}));
  EXPECT_TRUE(p.warnings.empty());

  TempDir none;
  InterestsProfile missing = read_interests(none.path());
  EXPECT_TRUE(missing.strong.empty());
  EXPECT_TRUE(missing.warnings.empty());
}

TEST(Interests, UnreadableFrontmatterWarns) {
  InterestsProfile list = interests_of("---\n- a\n---\n");
  EXPECT_EQ(list.warnings, Strings{"interests unreadable: not a mapping"});
  InterestsProfile bad = interests_of("---\nstrong: [a\n---\n");
  ASSERT_EQ(bad.warnings.size(), 1u);
  // Only the two ends of the message are checked, which leaves the parser's own wording between
  // the quotes free to change.
  EXPECT_TRUE(bad.warnings[0].starts_with("interests unreadable: Yaml(\"")) << bad.warnings[0];
  EXPECT_TRUE(bad.warnings[0].ends_with("\")")) << bad.warnings[0];
  EXPECT_TRUE(bad.strong.empty());
  InterestsProfile bytes = interests_of("---\nstrong: [\xfe]\n---\n");
  ASSERT_EQ(bytes.warnings.size(), 1u);
  EXPECT_TRUE(bytes.warnings[0].starts_with("interests unreadable: ")) << bytes.warnings[0];
}

}  // namespace
}  // namespace brisol::campus
