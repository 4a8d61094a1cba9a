/*
 * Pins the words of the card statuses and kinds and the way card fields are read. The word tables
 * are written out a second time here, so a changed spelling in the code fails a test instead of
 * quietly changing what stored cards mean. The field and weight checks send small YAML snippets
 * through the note parser, so YAML's own typing is covered too.
 */
#include "approvals/cards.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "vault/note.hpp"

namespace brisol::approvals {
namespace {

// `yaml` must end with a newline, because the closing fence is appended right after it. A snippet
// that does not parse makes value() throw, which fails the test.
YamlValue cards_fm(std::string_view yaml) {
  return vault::parse_note(std::string("---\n") + std::string(yaml) + "---\n").value().frontmatter;
}

TEST(CardWords, StatusesAndKindsReadExactly) {
  const std::pair<std::string_view, CardStatus> statuses[] = {
      {"pending", CardStatus::Pending},       {"approved", CardStatus::Approved},
      {"rejected", CardStatus::Rejected},     {"snoozed", CardStatus::Snoozed},
      {"expired", CardStatus::Expired},       {"refused", CardStatus::Refused},
      {"superseded", CardStatus::Superseded}, {"executed", CardStatus::Executed},
  };
  for (const auto& [text, status] : statuses) {
    EXPECT_EQ(card_status_from_text(text), status) << text;
  }
  const std::pair<CardKind, std::string_view> kinds[] = {
      {CardKind::CommitmentAsk, "commitment-ask"},
      {CardKind::CommitmentCheck, "commitment-check"},
      {CardKind::CourseworkMap, "coursework-map"},
      {CardKind::EventsDigest, "events-digest"},
      {CardKind::CalendarEvent, "calendar-event"},
      {CardKind::EventAccept, "event-accept"},
      {CardKind::EventCheck, "event-check"},
      {CardKind::Task, "task"},
      {CardKind::Amend, "amend"},
      {CardKind::Rule, "rule"},
  };
  for (const auto& [kind, text] : kinds) EXPECT_EQ(card_kind_text(kind), text);
  // The status parser does not trim or fold case; trimming is the work of card_field_text.
  EXPECT_FALSE(card_status_from_text("Approved"));
  EXPECT_FALSE(card_status_from_text(" pending"));
  EXPECT_TRUE(is_final_status(CardStatus::Refused));
  EXPECT_FALSE(is_final_status(CardStatus::Executed));
  EXPECT_FALSE(is_final_status(CardStatus::Rejected));
}

TEST(CardWords, FieldTextAndWeight) {
  EXPECT_EQ(card_field_text(cards_fm("status: ' approved '\n"), "status"), "approved");
  // Unquoted true and null are a YAML boolean and a YAML null, so their Python text forms come
  // back.
  EXPECT_EQ(card_field_text(cards_fm("status: true\n"), "status"), "True");
  EXPECT_EQ(card_field_text(cards_fm("status: null\n"), "status"), "None");
  EXPECT_EQ(card_field_text(cards_fm("kind: x\n"), "status"), "");
  EXPECT_EQ(card_weight(cards_fm("kind: events-digest\nevents: [a, b, c]\n")), 3);
  EXPECT_EQ(card_weight(cards_fm("kind: events-digest\nevents: a\n")), 0);
  EXPECT_EQ(card_weight(cards_fm("kind: events-digest\n")), 0);
  // The kind is decided first: the two events of a task card are not counted.
  EXPECT_EQ(card_weight(cards_fm("kind: task\nevents: [a, b]\n")), 1);
}

}  // namespace
}  // namespace brisol::approvals
