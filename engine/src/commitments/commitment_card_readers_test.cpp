/*
 * Exercises the card readers at two levels. The first tests feed YAML literals straight to the
 * pure readers: target, path, course, comparable text and proposed shapes. The two fixtures then
 * put real notes into a vault on disk, because freshness compares a card with a note file, and the
 * created-from-card answer comes from journal records that the tests produce through the ordinary
 * note writers. In those journal tests the order of approve and create is the thing under test, so
 * moving a call changes the expected answer.
 */
#include "commitments/commitment_card_readers.hpp"

#include <gtest/gtest.h>

#include "commitments/commitment_writers.hpp"
#include "journal/journal.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "support/writer_test_vault.hpp"
#include "text/literals.hpp"

namespace brisol::commitments {
namespace {

namespace fs = std::filesystem;

using writer_test::WriterVault;

// Handed to every create in this file. It is the same before and after an approval, so the
// differing answers below cannot come from the date.
constexpr Date kDay{std::chrono::year{2025}, std::chrono::March, std::chrono::day{4}};

YamlValue card(std::string_view yaml) { return parse_yaml_literal(yaml); }

// Covers the precedence between the two fields a target is read from, then the path rule, then the
// course text and its "card:" form.
TEST(CommitmentCardReaders, TargetsPathsAndCourses) {
  // Both fields are usable here and the trimmed `target` wins, even against a window source.
  EXPECT_EQ(read_card_target(card("{target: ' commitments/a.md ', source_uid: 'window:x'}")),
            CardTarget(TargetNote{"commitments/a.md"}));
  // A `target` of blanks counts as missing, so the reader moves on to `source_uid`, which is
  // trimmed before its "window:" start is looked for.
  EXPECT_EQ(read_card_target(card("{target: '  ', source_uid: ' window:week '}")),
            CardTarget(TargetWindow{}));
  EXPECT_EQ(read_card_target(card("{source_uid: ' google:7 '}")),
            CardTarget(TargetSeries{"google:7"}));
  // A list has no text, so this reads as a series with an empty uid instead of failing.
  EXPECT_EQ(read_card_target(card("{source_uid: [a]}")), CardTarget(TargetSeries{""}));

  // Each refused row breaks one part of the rule: a deeper folder, a hidden name, another folder,
  // nothing before ".md", a backslash, a wrong ending, or a "./" in front. The path is matched as
  // text and is not normalised first.
  const std::pair<std::string_view, bool> paths[] = {
      {"commitments/x.md", true},        {"commitments/sub/x.md", false},
      {"commitments/.hidden.md", false}, {"tasks/x.md", false},
      {"commitments/.md", false},        {"commitments/a\\b.md", false},
      {"commitments/x.txt", false},      {"commitments/ab.md", true},
      {"./commitments/x.md", false},
  };
  for (const auto& [path, ok] : paths) {
    EXPECT_EQ(check_commitment_path(path).has_value(), ok) << path;
  }

  EXPECT_EQ(read_card_course(card("{course: ' cs-101 '}")), "cs-101");
  EXPECT_EQ(read_card_course(card("{title: x}")), "");
  EXPECT_EQ(format_card_source("cs-101"), "card:cs-101");
}

TEST(CommitmentCardReaders, ComparableTextsIgnoreWhatIsNoEdit) {
  // The parsed value lives just as long as the call, which is enough because the result is a
  // string of its own and keeps no pointer into the YAML.
  auto text = [](std::string_view field, std::string_view yaml) {
    const YamlValue value = parse_yaml_literal(yaml);
    return comparable_field_text(field, &value);
  };
  const std::string_view meets = "[{days: [mon, wed], start: '9:30', end: '10:45'}]";
  // Order, repeats and unreadable entries of a meets list do not count.
  EXPECT_EQ(text("meets", meets),
            text("meets",
                 "[{days: [wed], start: '09:30', end: '10:45'}, {days: [mon, wed], start: "
                 "'9:30', end: '10:45'}, {days: [xyz], start: '1:00', end: '2:00'}]"));
  // The counterpart of the check above: losing Wednesday changes the weekly pattern, so the
  // equality there is not simply two empty texts.
  EXPECT_NE(text("meets", meets), text("meets", "[{days: [mon], start: '9:30', end: '10:45'}]"));
  EXPECT_EQ(text("window", "[{days: [tue], start: '8:00', end: '18:00'}]"),
            text("window", "[{days: [tue], start: '08:00', end: '18:00'}]"));
  // Dates compare as dates; unreadable dates are all alike.
  EXPECT_EQ(text("until", "'2025-01-10'"), text("until", "2025-01-10"));
  // Comparing with a literal pins the normal form itself, where the line above shows only that two
  // spellings agree.
  EXPECT_EQ(text("until", "' 2025-01-10 '"), "2025-01-10");
  // "2025-13-40" has the look of a date but month 13 does not exist, so it falls to the same empty
  // text as "soon".
  EXPECT_EQ(text("from", "soon"), text("from", "2025-13-40"));
  EXPECT_EQ(text("from", "soon"), "");
  // Other values: text with white space collapsed; no value, null and lists are empty.
  EXPECT_EQ(text("where", "'  Hall\t 2 '"), "Hall 2");
  // Unquoted true and 12 are not strings in YAML, yet they still compare by their text form.
  EXPECT_EQ(text("where", "true"), "true");
  EXPECT_EQ(text("where", "12"), "12");
  EXPECT_EQ(text("where", "null"), "");
  EXPECT_EQ(text("where", "[a]"), "");
  // A null pointer stands for a key that the mapping does not hold, and gives the same text as an
  // explicit null.
  EXPECT_EQ(comparable_field_text("where", nullptr), "");
}

// One proposed class yields two shapes, so it can be matched with its course and also without it.
TEST(CommitmentCardReaders, ShapesOfTheProposedCommitment) {
  const AliasTable aliases;
  const auto shapes = card_commitment_shapes(
      card("{commitment: {kind: class, title: CS 101 Lecture, course: cs-101, meets: [{days: "
           "[mon, wed], start: '9:30', end: '10:45'}]}}"),
      aliases);
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].kind, "class");
  EXPECT_TRUE(shapes[0].course.has_value());
  EXPECT_FALSE(shapes[1].course.has_value());
  // One meets entry on two days counts as two meetings in the shape, one for Monday and one for
  // Wednesday.
  EXPECT_EQ(shapes[0].meets.size(), 2u);

  // In order: no commitment at all, one that is not a mapping, a mapping without a kind, and a
  // planning day that is otherwise complete.
  for (std::string_view none :
       {"{title: x}", "{commitment: [a]}", "{commitment: {title: T}}",
        "{commitment: {kind: planning-day, title: Your day, window: [{days: [mon], start: "
        "'8:00', end: '18:00'}]}}"}) {
    EXPECT_TRUE(card_commitment_shapes(card(none), aliases).empty()) << none;
  }
}

// Holds one lecture note for the freshness checks, which need a file to compare the card with.
class CardFreshness : public WriterVault {
 protected:
  void SetUp() override {
    WriterVault::SetUp();
    // Deliberately untidy: Wednesday and Monday are separate entries, Monday is repeated, and
    // `where` has two spaces. The cards below write the same facts differently, so they fit only
    // if comparison goes by meaning and not by spelling.
    put("commitments/lecture.md",
        "---\ntype: commitment\nkind: class\ntitle: Lecture\nmeets: [{days: [wed], start: "
        "'9:30', end: '10:45'}, {days: [mon], start: '9:30', end: '10:45'}, {days: [mon], "
        "start: '9:30', end: '10:45'}]\nwhere: Hall  2\nuntil: 2025-01-10\n---\n\nBody\n");
  }
  // For cards where an answer is expected. The error text is streamed only when the expectation
  // fails, so error() is not called on a result that holds a value. The fallback text equals no
  // expected finding, so an unread note cannot pass for one.
  std::optional<std::string> check(std::string_view target, std::string_view yaml) {
    const auto stale = check_card_freshness(vault(), target, parse_yaml_literal(yaml));
    EXPECT_TRUE(stale) << stale.error();
    return stale.value_or("(could not tell)");
  }
};

TEST_F(CardFreshness, ACardFitsUntilAChangedFieldIsEditedByHand) {
  // The new values under `change` all differ from the note, which is no obstacle: `change`
  // supplies the keys, and the note is compared with `was`.
  const std::string_view fits =
      "{change: {meets: [{days: [tue, thu], start: '9:30', end: '10:45'}], until: 2025-05-01, "
      "where: Hall 3}, was: {meets: [{days: [mon, wed], start: '9:30', end: '10:45'}], until: "
      "'2025-01-10', where: Hall 2}}";
  EXPECT_EQ(check("commitments/lecture.md", fits), std::nullopt);
  // A key the note does not hold matches a missing `was` entry; non-mapping fields count empty.
  EXPECT_EQ(check("commitments/lecture.md", "{change: {level: soft}}"), std::nullopt);
  // A list under `change` offers no keys, so nothing is compared and the contradicting `was` goes
  // unnoticed.
  EXPECT_EQ(check("commitments/lecture.md", "{change: [where], was: {where: x}}"), std::nullopt);
  // Here `was` is the list, so the old value reads as "" while the note holds "Hall 2", and the
  // two differ.
  EXPECT_EQ(check("commitments/lecture.md", "{change: {where: Hall 3}, was: [x]}"),
            "commitments/lecture.md: where was edited since the card was filed");

  // The first changed key whose note value no longer matches is named.
  put("commitments/lecture.md",
      "---\ntype: commitment\nmeets: [{days: [mon, wed], start: '9:30', end: '11:00'}]\nwhere: "
      "Hall 9\nuntil: 2025-01-10\n---\n");
  // Both `meets` (end 11:00 instead of 10:45) and `where` (Hall 9) were edited; `meets` is named
  // because it comes first in `change`.
  EXPECT_EQ(check("commitments/lecture.md", fits),
            "commitments/lecture.md: meets was edited since the card was filed");

  // Targets outside commitments/ are not checked; missing and unreadable notes are findings.
  for (std::string_view target :
       {"commitments/sub/x.md", "commitments/.hidden.md", "tasks/x.md", "commitments/.md"}) {
    EXPECT_EQ(check(target, fits), std::nullopt) << target;
  }
  EXPECT_EQ(check("commitments/gone.md", fits), "commitments/gone.md is gone");
  // The file can be read but its flow list is not closed, so the text does not parse. That is a
  // finding, unlike the failed read below.
  put("commitments/bad.md", "---\nwhere: [unclosed\n---\n");
  EXPECT_EQ(check("commitments/bad.md", fits), "commitments/bad.md is unreadable");

  // A note that could not be read just now (a folder under its name fails every read) is no
  // finding: the card may still fit.
  fs::create_directories(at("commitments/held.md"));
  // Calls the reader directly because the helper above treats an error as a test failure.
  const auto unread = check_card_freshness(vault(), "commitments/held.md", parse_yaml_literal(fits));
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().starts_with("target note cannot be read (")) << unread.error();
}

// Sets up a pending card and the writers whose journal records decide whether its approval was
// carried out.
class CreatedFromCard : public WriterVault {
 protected:
  void SetUp() override {
    WriterVault::SetUp();
    put("approvals/commitment-check-lecture.md",
        "---\nid: appr_00000000c1\ntype: approval\nkind: commitment-check\nstatus: pending\n"
        "source_uid: google:lecture\n---\n\nBody\n");
  }
  // Reads the card from disk on each call, so a status set in between is seen. The result is kept
  // in a member because the loaded note is a temporary; the next call overwrites what an earlier
  // reference shows.
  const YamlValue& fm() {
    card_ = vault::load_note(at("approvals/commitment-check-lecture.md"))->frontmatter;
    return card_;
  }
  // Goes through the note writer with the journal, since the reader looks for the "approved"
  // status set among the records and not just in the card's text.
  void approve() {
    const notes::FieldPair pair{"status", "approved"};
    ASSERT_TRUE(notes::set_note_fields(vault(), "approvals/commitment-check-lecture.md", {&pair, 1},
                                student(), journal_));
  }
  std::string create(std::string_view yaml, std::string_view source) {
    auto made = create_commitment_as_agent(vault(), parse_yaml_literal(yaml), source, kDay, agent(),
                                           journal_);
    EXPECT_TRUE(made) << made.error().text();
    return made.value_or("");
  }
  // Passing no uid asks for the planning day instead of a series. A result that could not be
  // determined fails the expectation first and then reads as false.
  bool created(std::optional<std::string> uid) {
    const auto made = commitment_created_from_card(vault(), fm(), uid, journal_);
    EXPECT_TRUE(made) << made.error();
    return made.value_or(false);
  }
  static constexpr std::string_view kLecture =
      "{kind: class, title: Lecture, meets: [{days: [mon], start: '9:30', end: '10:45'}]}";
  YamlValue card_;
};

// The notes of the early creates stay in the vault throughout, so a mere search for the uid would
// find them. The refusals therefore rest on the record's place and device.
TEST_F(CreatedFromCard, OnlyACreateOnThisDeviceAfterTheApprovalCounts) {
  // Created before the approval: not this approval's work.
  create(kLecture, "google:lecture");
  approve();
  EXPECT_FALSE(created("google:lecture"));

  // Created on another device after the approval: not applied here.
  fake_.environment["BRISOL_DEVICE"] = "LAPTOP-2";
  create(kLecture, "google:lecture");
  // Changes the device name before asking, so the create recorded just above belongs to another
  // device.
  fake_.environment["BRISOL_DEVICE"] = "DESK-7";
  EXPECT_FALSE(created("google:lecture"));

  const std::string path = create(kLecture, "google:lecture");
  EXPECT_TRUE(created("google:lecture"));
  EXPECT_FALSE(created("google:other"));
  // Without a uid the search goes by kind, and the note created here is a class, not a planning
  // day.
  EXPECT_FALSE(created(std::nullopt));

  // The note must still be there; a later approval starts the search again.
  fs::rename(at(path), at("lecture-moved.md"));
  // Only the note of the counted create was moved out; the remaining lecture notes with the same
  // uid do not stand in for it.
  EXPECT_FALSE(created("google:lecture"));
  fs::rename(at("lecture-moved.md"), at(path));
  EXPECT_TRUE(created("google:lecture"));
  const notes::FieldPair pending{"status", "pending"};
  // The status goes back to pending so that the next approve() records a fresh change to
  // "approved", which puts the earlier create before the latest approval.
  ASSERT_TRUE(notes::set_note_fields(vault(), "approvals/commitment-check-lecture.md", {&pending, 1},
                              student(), journal_));
  approve();
  EXPECT_FALSE(created("google:lecture"));
}

TEST_F(CreatedFromCard, TheWindowIsFoundByItsKindAndACardWithoutIdNever) {
  approve();
  create(
      "{kind: planning-day, title: Your day, window: [{days: [mon], start: '8:00', end: "
      "'18:00'}]}",
      "");
  EXPECT_TRUE(created(std::nullopt));
  // The journal holds both an approval and a matching create, but this card has no id to tie it to
  // them. The fallback of true makes an error fail the check as well.
  EXPECT_FALSE(commitment_created_from_card(vault(), parse_yaml_literal("{status: approved}"),
                                            std::nullopt, journal_)
                   .value_or(true));
}

TEST_F(CreatedFromCard, AJournalThatDoesNotReadWholeCannotTell) {
  approve();
  create(kLecture, "google:lecture");
  ASSERT_TRUE(created("google:lecture"));
  // A day file that does not read may hold the approval or the create: no answer either way.
  fs::create_directories(vault() / "state/journal/2025-01-01.jsonl");
  // Makes the next question go back to the day files, including the folder that was just put where
  // one would be.
  journal::invalidate_journal_cache(journal_);
  const auto made = commitment_created_from_card(vault(), fm(), "google:lecture", journal_);
  // The create that gave a yes above is still recorded, yet one day that cannot be read turns the
  // answer into an error.
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("state/journal/2025-01-01.jsonl: it could not be read ("))
      << made.error();
}

}  // namespace
}  // namespace brisol::commitments
