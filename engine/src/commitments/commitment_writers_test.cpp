/*
 * Checks commitment notes from the YAML mapping through to the file in a test vault and its
 * journal record, and checks the short texts shown for fields and card titles. The fixture's
 * helper parses a mapping and runs the creating call; each vault test then reads the written note
 * back or looks at the refusal. The text tests need no vault: they run tables of inputs and wanted
 * results through one call each.
 */
#include "commitments/commitment_writers.hpp"

#include <gtest/gtest.h>

#include "support/writer_test_vault.hpp"
#include "text/literals.hpp"
#include "vault/note.hpp"

namespace brisol::commitments {
namespace {

namespace fs = std::filesystem;

using writer_test::WriterVault;

// The confirmation date given to each create. The event in the first test falls a day later, on
// 2025-03-05, so a confirmed_at taken from the event's own dates would not match.
constexpr Date kWritersDay{std::chrono::year{2025}, std::chrono::March, std::chrono::day{4}};

class CommitmentWriters : public WriterVault {
 protected:
  std::expected<std::string, vault::WriteError> create(std::string_view yaml,
                                                       std::string_view source) {
    return create_commitment_as_agent(vault(), parse_yaml_literal(yaml), source, kWritersDay, ctx_,
                                      journal_);
  }
  // Names a different actor from the one expected in the journal: the record must show
  // agent:commitments, not agent:events, while run-3 has to come through unchanged.
  vault::WriteCtx ctx_{"agent:events", "local-runner", "run-3"};
};

TEST_F(CommitmentWriters, EventNotesAreWrittenInTheirFixedFormAsTheAgent) {
  // The meets entry stops at 23:59 and the end after midnight travels as the `ends` label, which
  // becomes part of the closing sentence and not a frontmatter key. The source holds a line break
  // and must come out on one line as 'localist:7: 1'.
  auto made = create(
      "{kind: event, level: soft, title: Robotics Night, meets: [{days: [wed], start: '22:00', "
      "end: '23:59'}], from: '2025-03-05', until: '2025-03-05', where: Hall 2, ends: 1am the next "
      "day}",
      "localist:7:\n1");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, "commitments/robotics-night.md");
  const std::string text = vault::normalize_newlines(get(*made));
  const auto note = vault::parse_note(text);
  ASSERT_TRUE(note);
  // The id is fresh for each note, so it is read back and put into the wanted text. All the rest
  // is compared exactly, key order and quoting included.
  const std::string id = get_text_or_empty(note->frontmatter, "id");
  EXPECT_TRUE(id.starts_with("cmt_")) << id;
  EXPECT_EQ(text, "---\nid: " + id +
                      "\ntype: commitment\nkind: event\nlevel: soft\ntitle: Robotics Night\n"
                      "meets: [{days: [wed], end: '23:59', start: '22:00'}]\nwhere: Hall 2\n"
                      "from: 2025-03-05\nuntil: 2025-03-05\nsource_uid: 'localist:7: 1'\n"
                      "status: confirmed\nconfirmed_at: 2025-03-04\n---\n\n"
                      "You accepted this from your campus events. Ends at 1am the next day.\n");
  // `this->` is needed because the local of the same name is already in scope in its own
  // initializer and hides the method.
  const auto records = this->records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().at("actor"), "agent:commitments");
  EXPECT_EQ(records.back().at("run_id"), "run-3");

  // The same title again takes the next free name; a plain weekly series gets its own sentence.
  made = create(
      "{kind: club, title: Robotics Night, meets: [{days: [mon], start: '9:00', end: "
      "'10:00'}]}",
      "");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, "commitments/robotics-night-2.md");
  const std::string plain = vault::normalize_newlines(get(*made));
  // The mapping gives no level, yet the note must state one.
  EXPECT_NE(plain.find("\nlevel: soft\n"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("source_uid"), std::string::npos);
  EXPECT_TRUE(plain.ends_with("\n\nFound as a weekly series on your calendar.\n"));
}

TEST_F(CommitmentWriters, MappingsThatDoNotCheckAreRefused) {
  // Each mapping breaks one rule and is otherwise complete, which ties the message to that rule.
  // In the last, 2025-13-01 has the shape of a date but no such month exists.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{title: T, meets: [{days: [mon], start: '9:00', end: '10:00'}]}",
       "commitment not created: commitment has no kind"},
      {"{kind: event, meets: [{days: [mon], start: '9:00', end: '10:00'}]}",
       "commitment not created: commitment has no title"},
      {"{kind: event, title: T}", "commitment not created: no meets"},
      {"{kind: event, title: T, meets: [{days: [mon], start: '9:00', end: '10:00'}], from: "
       "2025-13-01}",
       "commitment not created: from 2025-13-01 is not a date"},
  };
  for (const auto& [yaml, want] : cases) {
    auto made = create(yaml, "x");
    ASSERT_FALSE(made) << yaml;
    EXPECT_EQ(made.error().text(), want);
  }
  // A refusal must come before any write, so not even the folder may appear.
  EXPECT_FALSE(fs::exists(at("commitments")));
}

TEST(CommitmentFieldTexts, ChangeRowsShowEachFieldInItsOwnForm) {
  // Ninety characters must be cut to eighty. Both strings are named locals because the table below
  // keeps only views of them.
  const std::string long_where = "'" + std::string(90, 'x') + "'";
  const std::string cut_where(80, 'x');
  const struct {
    std::string_view field;
    std::optional<std::string_view> yaml;  // none: the key is absent
    std::string_view shown;
  } cases[] = {
      {"meets", "[{days: [tue, thu], start: '9:30', end: '10:45'}]", "Tue/Thu 9:30–10:45am"},
      {"meets", "[{days: [xyz], start: '9:30', end: '10:45'}]", "(not set)"},
      {"meets", std::nullopt, "(not set)"},
      {"until", "2025-03-05", "Mar 5"},
      {"until", "'2025-12-31'", "Dec 31"},
      {"until", "soon", "soon"},
      {"where", std::nullopt, "(not set)"},
      {"where", "null", "(not set)"},
      {"where", "'  '", "(not set)"},
      {"where", "'Hall\n  2'", "Hall 2"},
      {"level", "true", "true"},
      {"where", long_where, cut_where},
  };
  for (const auto& c : cases) {
    // An absent key is passed as a null pointer and a written `null` as a YAML null value; both
    // must show "(not set)".
    const std::optional<YamlValue> value =
        c.yaml ? std::optional(parse_yaml_literal(*c.yaml)) : std::nullopt;
    EXPECT_EQ(describe_commitment_field(c.field, value ? &*value : nullptr), c.shown)
        << c.field << " " << c.yaml.value_or("(absent)");
  }
}

TEST(CommitmentFieldTexts, CardTitlesMonthDaysAndOptionalTexts) {
  // The limit counts characters, not bytes: the accented title keeps 40 characters although they
  // take more than 40 bytes in UTF-8.
  const std::pair<std::string_view, std::string_view> titles[] = {
      {"  CS   101\n Lecture ", "CS 101 Lecture"},
      {"", "(untitled)"},
      {" \t ", "(untitled)"},
      {"An extremely long title for a weekly meeting", "An extremely long title for a weekly mee"},
      // The 40th character is a space: it is not kept at the end.
      {"abcdefghij abcdefghij abcdefghij abcdef hij", "abcdefghij abcdefghij abcdefghij abcdef"},
      {"Café über straße ünïcödé çharacters ünïcödé", "Café über straße ünïcödé çharacters ünïc"},
  };
  for (const auto& [text, want] : titles) EXPECT_EQ(cut_card_title(text), want) << text;

  EXPECT_EQ(
      format_month_day(Date{std::chrono::year{2025}, std::chrono::March, std::chrono::day{5}}),
      "Mar 5");
  EXPECT_EQ(
      format_month_day(Date{std::chrono::year{2026}, std::chrono::December, std::chrono::day{25}}),
      "Dec 25");
  EXPECT_EQ(text_or_null_value(std::string("x")), YamlValue::string("x"));
  EXPECT_TRUE(text_or_null_value(std::nullopt).is_null());
}

}  // namespace
}  // namespace brisol::commitments
