/*
 * Checks that card payloads read back strictly, that archived cards are indexed by series, and
 * that links are filtered. Payloads are parsed from YAML literals, while the index test writes
 * real files into a temporary vault, named alphabetically because path order decides which card
 * wins.
 */
#include "campus/event_card_readers.hpp"

#include <gtest/gtest.h>

#include "support/event_test_support.hpp"
#include "support/support.hpp"
#include "text/literals.hpp"
#include "text/yaml_emit.hpp"

namespace brisol::campus {
namespace {

using namespace event_test;
using testing::TempDir;
using testing::write_file;

// The uid is padded to show that it is trimmed, and the deadline is unquoted where the times are
// quoted.
constexpr std::string_view kGood =
    "{uid: ' u1 ', title: Fair, start: '2025-03-05T18:00:00', end: '2025-03-05T19:30:00', "
    "location: Hall, url: 'https://x.edu', registration: true, registration_deadline: "
    "2025-03-03}";

TEST(EventCardReaders, PayloadsReadBackOrNot) {
  const auto good = read_card_event(parse_yaml_literal(kGood));
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (EventFields{"u1", "Fair", "Hall", "https://x.edu", day_at(1, 18),
                                day_at(1, 19, 30), ymd(2025, 3, 3), true}));
  struct Case {
    std::string yaml;
    bool readable;
  };
  // Just the first case reads: a null registration counts as absent. The others fail on a quoted
  // boolean, a missing end, a deadline that is no date, a blank uid, a start without the T and
  // seconds, and a payload that is a list.
  const Case cases[] = {
      {"{uid: u, start: '2025-03-05T18:00:00', end: '2025-03-05T18:00:00', registration: null}",
       true},
      {"{uid: u, start: '2025-03-05T18:00:00', end: '2025-03-05T18:00:00', registration: 'true'}",
       false},
      {"{uid: u, start: '2025-03-05T18:00:00'}", false},
      {"{uid: u, start: '2025-03-05T18:00:00', end: '2025-03-05T18:00:00', "
       "registration_deadline: soon}",
       false},
      {"{uid: '  ', start: '2025-03-05T18:00:00', end: '2025-03-05T18:00:00'}", false},
      {"{uid: u, start: '2025-03-05 18:00', end: '2025-03-05T18:00:00'}", false},
      {"[uid, u]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_card_event(parse_yaml_literal(c.yaml)).has_value(), c.readable) << c.yaml;
  }
  // What the card writer writes reads back as it was.
  const EventFields fields = *good;
  // Going through emitted text and the parser, not just the in-memory mapping, also covers the
  // quoting of the times.
  const YamlValue written = parse_yaml_literal(emit_yaml(event_payload(fields), true, false));
  EXPECT_EQ(read_card_event(written), fields);
  // The number becomes "7" and ' a ' is trimmed, while the blank, the mapping and the null are
  // skipped. A scalar in place of the list gives no uids.
  EXPECT_EQ(read_card_event_uids(parse_yaml_literal("{events: [7, '', ' a ', {x: 1}, null]}")),
            (std::vector<std::string>{"7", "a"}));
  EXPECT_TRUE(read_card_event_uids(parse_yaml_literal("{events: a}")).empty());
}

// For s1 the rejected a.md beats the executed b.md by path alone. For s2 the malformed id is left
// empty and the padded verdict trimmed. An approved card and a file that is no note leave no
// entry.
TEST(EventCardReaders, SettledCardsAndAnswersFirstInPathOrderWins) {
  TempDir vault;
  write_file(vault / "archive/a.md",
             event_card("event-accept", "rejected", "s1", "id: appr_00000000a1\nevents: [u1]\n"));
  write_file(vault / "archive/b.md",
             event_card("event-accept", "executed", "s1", "id: appr_00000000b1\n"));
  write_file(vault / "archive/c.md",
             event_card("event-accept", "executed", "s2",
                        "id: not-an-id\nverdict: ' opportunity '\nevents: [u2, u3]\n"));
  write_file(vault / "archive/d.md", event_card("event-accept", "approved", "s3", ""));
  write_file(vault / "archive/e.md", "not a note");
  const auto settled = index_settled_event_cards(vault.path());
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_EQ(settled.at("s1"), (SettledEventCard{false, "a.md", "appr_00000000a1", "", {"u1"}}));
  EXPECT_EQ(settled.at("s2"), (SettledEventCard{true, "c.md", "", "opportunity", {"u2", "u3"}}));

  // The ledger knows u4 but not u5, so s4 is answered by the student and s5 by "unknown". The
  // rejected i.md comes after f.md and cannot turn s4 into a drop.
  write_file(vault / "state/events-seen.md",
             "# header\n- u4 · T · verdict:obligation · by:student · answered 2025-03-01\n");
  write_file(vault / "archive/f.md",
             event_card("event-check", "executed", "s4", "source_uid: u4\n"));
  write_file(vault / "archive/g.md",
             event_card("event-check", "rejected", "s5", "source_uid: u5\n"));
  write_file(vault / "archive/h.md",
             event_card("event-check", "approved", "s6", "source_uid: u6\n"));
  write_file(vault / "archive/i.md",
             event_card("event-check", "rejected", "s4", "source_uid: u7\n"));
  const auto answers = index_event_check_answers(vault.path());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers.at("s4"), (CheckAnswer{"obligation", "student", "u4"}));
  EXPECT_EQ(answers.at("s5"), (CheckAnswer{"drop", "unknown", "u5"}));
}

TEST(EventCardReaders, OnlyHttpLinksWithoutBlanksOrBackticks) {
  EXPECT_EQ(card_safe_url("https://x.edu/a?b=1"), "https://x.edu/a?b=1");
  // The scheme is matched in any case, and the link comes back as written.
  EXPECT_EQ(card_safe_url("HTTP://x.edu"), "HTTP://x.edu");
  for (std::string_view bad : {"javascript:alert(1)", "ftp://x", "https://x.edu/`rm`",
                               "https://x.edu/a b", "//x.edu", ""}) {
    EXPECT_EQ(card_safe_url(bad), "") << bad;
  }
}

}  // namespace
}  // namespace brisol::campus
