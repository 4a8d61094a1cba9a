/*
 * Checks the calendar line functions on small literal inputs, from unfolding and parsing through
 * unescaping and property access to event splitting and attendee declines. Table tests stream the
 * input into the failure message, so a failing row can be told from the others. The remaining
 * tests build their lines by hand and call one function or a few that work together.
 */
#include "ics/content_lines.hpp"

#include <gtest/gtest.h>

namespace brisol::ics {
namespace {

using Lines = std::vector<std::string>;

TEST(IcsUnfold, Table) {
  const struct {
    std::string_view text;
    Lines lines;
  } cases[] = {
      {"A\r\n B\r\nC", {"AB", "C"}}, {"A\n\tB\rC\n", {"AB", "C", ""}},
      {"A\n  B", {"A B"}},           // only one leading blank is removed
      {" lead\nX", {" lead", "X"}},  // nothing to continue: kept with its blank
      {"A\n\nB", {"A", "", "B"}},    {"", {""}},
  };
  // The rows cover CRLF, lone CR and LF. Text that ends in a newline yields a final empty line,
  // and empty text yields one empty line.
  for (const auto& c : cases) EXPECT_EQ(unfold_ics_lines(c.text), c.lines) << c.text;
}

TEST(IcsUnfold, FoldInsideMultiByteCharacterJoinsBeforeDecoding) {
  // "é" is C3 A9; a server folded between the two bytes.
  const std::string body = "SUMMARY:Caf\xC3\r\n \xA9\r\nX:\xFF";
  const Lines lines = unfold_ics_lines(body);
  // ASSERT rather than EXPECT, because the lines below index into the result.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "SUMMARY:Caf\xC3\xA9");
  EXPECT_EQ(lines[1], "X:\xEF\xBF\xBD");  // invalid byte replaced
}

TEST(IcsContentLine, Table) {
  const struct {
    std::string_view line;
    std::optional<IcsContentLine> want;
  } cases[] = {
      {"dtstart;tzid=America/Chicago:20250304T093000",
       IcsContentLine{"DTSTART", {{"TZID", "America/Chicago"}}, "20250304T093000"}},
      {"SUMMARY:a:b", IcsContentLine{"SUMMARY", {}, "a:b"}},
      {"X;A=1;B;a=2:v", IcsContentLine{"X", {{"A", "2"}}, "v"}},  // later duplicate wins
      {":v", IcsContentLine{"", {}, "v"}},
      {"no colon here", std::nullopt},
      // Quote-aware: colons and semicolons inside double quotes do not cut.
      {"DTSTART;TZID=\"Central Standard Time\":20250304T093000",
       IcsContentLine{"DTSTART", {{"TZID", "\"Central Standard Time\""}}, "20250304T093000"}},
      {"ATTENDEE;CN=\"Doe; J: x\":mailto:j@x.org",
       IcsContentLine{"ATTENDEE", {{"CN", "\"Doe; J: x\""}}, "mailto:j@x.org"}},
      // Every colon quoted: the first colon as before.
      {"X;P=\"a:b\"", IcsContentLine{"X", {{"P", "\"a"}}, "b\""}},
  };
  // Compares whole optionals, so a row fails on a wrong name, parameter or value as well as on a
  // missing result.
  for (const auto& c : cases) EXPECT_EQ(parse_content_line(c.line), c.want) << c.line;
}

TEST(IcsUnescape, Table) {
  EXPECT_EQ(unescape_ics_text("a\\, b\\; c\\nd\\Ne"), "a, b; c\nd\ne");
  // As characters the input is two backslashes and n. The pair becomes one backslash and the n
  // stays a plain letter.
  EXPECT_EQ(unescape_ics_text("\\\\n"), "\\n");
  // An unknown sequence keeps its backslash, and so does a backslash at the very end.
  EXPECT_EQ(unescape_ics_text("x\\ty\\"), "x\\ty\\");
}

TEST(IcsProperties, AccessorsAndSummary) {
  const auto props = build_event_properties(
      {"SUMMARY: Lab \\, room 2 ", "status:Cancelled ", "summary:second", "no colon"});
  EXPECT_EQ(property_text(props, "SUMMARY"), "Lab , room 2");
  // "summary:second" is filed under SUMMARY because names are upper-cased; property_text above
  // still takes the first occurrence.
  EXPECT_EQ(property_values(props, "SUMMARY").size(), 2u);
  EXPECT_TRUE(property_equals(props, "STATUS", "CANCELLED"));
  EXPECT_EQ(event_summary(build_event_properties({"SUMMARY:  "})), "(untitled)");
  EXPECT_EQ(first_property(props, "DTSTART"), nullptr);
  EXPECT_TRUE(property_values(props, "DTSTART").empty());
}

TEST(IcsSplitEvents, NestedComponentsAreNotEventLines) {
  // The alarm contains another component, so the first END only lowers the depth from 2 to 1.
  // DTSTART after the alarm must still belong to the event.
  const Lines lines = {"BEGIN:VCALENDAR", "BEGIN:VEVENT", "SUMMARY:a",       "BEGIN:VALARM",
                       "TRIGGER:-PT10M",  "BEGIN:X",      "END:X",           "END:VALARM",
                       "DTSTART:1",       "END:VEVENT",   "SUMMARY:outside", "BEGIN:VEVENT",
                       "SUMMARY:open",    "END:VCALENDAR"};
  const auto events = split_vevents(lines);
  ASSERT_EQ(events.size(), 1u);  // the second event never closes
  EXPECT_EQ(events[0], (Lines{"SUMMARY:a", "DTSTART:1"}));
}

TEST(IcsAttendees, DeclineStates) {
  // Mixed case and a trailing blank in the address must not prevent the match with the lower-case
  // owner.
  const Lines lines = {"ATTENDEE;PARTSTAT=DECLINED:mailto:Me@Example.org ",
                       "ATTENDEE;PARTSTAT=ACCEPTED:mailto:other@example.org"};
  EXPECT_EQ(attendee_decline_state(lines, std::string("me@example.org")),
            AttendeeDecline::DeclinedByOwner);
  EXPECT_EQ(attendee_decline_state(lines, std::nullopt), AttendeeDecline::OwnerUnknown);
  // The owner is known and accepted; the other attendee's decline must not count against them.
  EXPECT_EQ(attendee_decline_state(lines, std::string("other@example.org")),
            AttendeeDecline::NotDeclined);
  EXPECT_EQ(attendee_decline_state({"ATTENDEES;PARTSTAT=DECLINED:x"}, std::nullopt),
            AttendeeDecline::NotDeclined);
}

}  // namespace
}  // namespace brisol::ics
