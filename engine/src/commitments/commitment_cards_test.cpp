/*
 * Pins the exact wording of the cards and the exact note that filing produces. The text tests call
 * the builders alone and compare whole titles and bodies, so any change of wording has to be made
 * here too. The filing tests write into a vault on disk and look at the note, the journal record
 * and the choice of name. They also check that a refused card leaves nothing behind.
 */
#include "commitments/commitment_cards.hpp"

#include <gtest/gtest.h>

#include "support/test_dates.hpp"
#include "support/writer_test_vault.hpp"
#include "text/literals.hpp"
#include "vault/note.hpp"

namespace brisol::commitments {
namespace {

namespace fs = std::filesystem;

using writer_test::WriterVault;

// The run date for filing, which shows up in the filed note as both `proposed_at` and
// `first_proposed_at`.
const Date kCardsDay = ymd(2025, 3, 4);
const calendar::MeetsEntry kMonWed{{"mon", "wed"}, hm(9, 30), hm(10, 45)};

// A complete hard-level draft. It is filled by position, so the values must follow the order of
// the struct's fields. The place has stray blanks on purpose, to show where they are collapsed and
// where they are kept.
CommitmentDraft lecture() {
  return CommitmentDraft{"class",          "CS 101 Lecture", {kMonWed},
                         "ics-series:a",   "cs-101",         "  Hall   1 ",
                         ymd(2025, 1, 13), std::nullopt,     CommitmentLevel::Hard};
}

TEST(CommitmentCardTexts, ProposalTitlesByKindAndTheWindow) {
  // One row for each worded kind, plus an empty title, an unknown kind, a draft without meetings
  // and the window. In the window row the title "ignored" must not appear, and three days in a row
  // shorten to "Mon–Wed" where two separate days read "Mon/Wed".
  const struct {
    std::string kind;
    std::string title;
    std::vector<calendar::MeetsEntry> meets;
    std::string source_uid;
    std::string want;
  } cases[] = {
      {"class",
       "CS 101 Lecture",
       {kMonWed},
       "u",
       "CS 101 Lecture · Mon/Wed 9:30–10:45am · a class?"},
      {"lab", "Chem lab", {kMonWed}, "u", "Chem lab · Mon/Wed 9:30–10:45am · a lab?"},
      {"work", "Barista shift", {kMonWed}, "u", "Barista shift · Mon/Wed 9:30–10:45am · work?"},
      {"club", "Chess club", {kMonWed}, "u", "Chess club · Mon/Wed 9:30–10:45am · a club?"},
      {"meeting", "Weekly sync", {}, "u", "Weekly sync · a meeting?"},
      {"office-hours",
       "",
       {kMonWed},
       "u",
       "(untitled) · Mon/Wed 9:30–10:45am · part of your week?"},
      {"planning-day",
       "ignored",
       {{{"mon", "tue", "wed"}, hm(7, 0), hm(23, 0)}},
       "window:a,b",
       "Your day · Mon–Wed 7am–11pm · plan in this window?"},
  };
  for (const auto& c : cases) {
    // A fresh draft for each row, so nothing carries over from the row before.
    CommitmentDraft draft;
    draft.kind = c.kind;
    draft.title = c.title;
    draft.meets = c.meets;
    draft.source_uid = c.source_uid;
    EXPECT_EQ(proposal_card(draft).title, c.want) << c.kind;
  }
}

// Walks through the three levels and the window, each of which changes the middle paragraphs of
// the body.
TEST(CommitmentCardTexts, ProposalBodiesAndFields) {
  CommitmentCard card = proposal_card(lecture());
  EXPECT_EQ(card.kind, "commitment-check");
  EXPECT_EQ(card.body,
            "**Is this part of your week?** Brisol found it repeating on your calendar.\n\n"
            "Approve and Brisol never plans anything over it.\n\n"
            "Where: Hall 1\n\n"
            "Reject and it's ignored. Either way you won't be asked again.\n");
  ASSERT_EQ(card.fields.size(), 2u);
  EXPECT_EQ(card.fields[0].first, "source_uid");
  EXPECT_EQ(card.fields[1].first, "commitment");
  // The stored mapping comes out with its keys in alphabetical order, keeps an explicit null for
  // the missing end date and pads 9:30 to '09:30'. The place still has its blanks, although the
  // body above shows "Hall 1".
  EXPECT_EQ(dump_yaml_flow(card.fields[1].second),
            "{course: cs-101, from: '2025-01-13', kind: class, level: hard, meets: [{days: [mon, "
            "wed], end: '10:45', start: '09:30'}], title: CS 101 Lecture, until: null, where: "
            "'  Hall   1 '}\n");

  CommitmentDraft soft = lecture();
  soft.level = CommitmentLevel::Soft;
  // A place of blanks must drop the whole paragraph and not leave an empty "Where:" line.
  soft.where = " ";
  EXPECT_EQ(proposal_card(soft).body,
            "**Is this part of your week?** Brisol found it repeating on your calendar.\n\n"
            "Approve and Brisol counts it as busy; an event suggestion may overlap it, and will "
            "say so.\n\nReject and it's ignored. Either way you won't be asked again.\n");
  soft.level = CommitmentLevel::Optional;
  // The line breaks on both sides are part of the search, so the sentence has to stand as a
  // paragraph of its own.
  EXPECT_NE(proposal_card(soft).body.find("\n\nOptional: Brisol won't plan around it.\n\n"),
            std::string::npos);

  CommitmentDraft day;
  day.kind = "planning-day";
  day.title = "Your day";
  day.meets = {kMonWed};
  day.source_uid = "window:s";
  // A window draft may carry a place, but its body must not mention it; the exact comparison below
  // would catch it.
  day.where = "never shown";
  EXPECT_EQ(proposal_card(day).body,
            "**Is this part of your week?** Brisol found it repeating on your calendar.\n\n"
            "Approve to plan inside these hours. Reject to keep your usual hours.\n\n"
            "Either way you won't be asked again.\n");
}

// Wraps two YAML texts in a proposal whose note, series and title stay fixed, so the cases differ
// only in their old and new values.
ChangeProposal change(std::string_view now, std::string_view was) {
  return ChangeProposal{"commitments/cs-101-lecture.md", "ics-series:a", "CS 101 Lecture",
                        parse_yaml_literal(now), parse_yaml_literal(was)};
}

// The rows go down the order of preference: meetings, then end date, then place, then the general
// wording.
TEST(CommitmentCardTexts, ChangeTitlesTakeTheFirstChangeThatApplies) {
  // The first row also changes the place, and the meetings still win. The second has a `meets`
  // without a usable entry, so the end date is used. A changed uid alone is not worth naming and
  // gives the general title.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{meets: [{days: [tue, thu], start: '9:30', end: '10:45'}], where: Hall 2, source_uid: b}",
       "CS 101 Lecture now meets Tue/Thu 9:30–10:45am · update?"},
      {"{meets: [{days: [bad]}], until: 2025-05-02}", "CS 101 Lecture ends May 2 · update?"},
      {"{where: '  Room   12 ', source_uid: b}", "CS 101 Lecture is now in Room 12 · update?"},
      {"{level: soft}", "CS 101 Lecture changed · update?"},
      {"{source_uid: b}", "CS 101 Lecture changed · update?"},
  };
  // The old values are empty throughout, since the title is built from the new ones.
  for (const auto& [now, want] : cases) EXPECT_EQ(change_card(change(now, "{}")).title, want);
}

TEST(CommitmentCardTexts, ChangeBodiesHaveOneRowPerChangedField) {
  // The new values are listed as meets, where, source_uid, level, until, and the rows below must
  // keep that order without the uid. The old side has a null place and no end date at all, two
  // forms that must both read as "(not set)".
  const CommitmentCard card = change_card(
      change("{meets: [{days: [tue, thu], start: '9:30', end: '10:45'}], where: Hall 2, "
             "source_uid: b, level: soft, until: 2025-05-02}",
             "{meets: [{days: [mon, wed], start: '9:30', end: '10:45'}], where: null, "
             "source_uid: a, level: hard}"));
  EXPECT_EQ(card.body,
            "**Has this changed?** Your calendar entry for this now looks different.\n\n"
            "Meets: now Tue/Thu 9:30–10:45am, was Mon/Wed 9:30–10:45am.\n\n"
            "Where: now Hall 2, was (not set).\n\n"
            "Level: now soft, was hard.\n\n"
            "Ends: now May 2, was (not set).\n\n"
            "Approve and Brisol updates this. Reject and it stays as it is. You won't be asked "
            "about this change again.\n");
  std::vector<std::string> keys;
  for (const auto& [key, value] : card.fields) keys.push_back(key);
  // The order matters because filing writes the fields into the note in just this sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"source_uid", "target", "change", "was"}));
}

TEST(CommitmentCardTexts, CourseQuestions) {
  // The course title has a run of blanks, which must be collapsed in the title and in the body
  // alike.
  const CommitmentCard card = course_card("cs-101", "Intro   to Programming", "card:cs-101");
  EXPECT_EQ(card.kind, "commitment-ask");
  EXPECT_EQ(card.title, "When does Intro to Programming meet?");
  EXPECT_EQ(card.body,
            "**When does this class meet?** Brisol didn't find Intro to Programming on your "
            "calendar.\n\nAnswer with its days and times and Brisol plans around them.\n\n"
            "Reject if it has no set meeting times (an online course), and you won't be asked "
            "again.\n");
  // The uid comes first and the slug second, although the builder takes the slug as its first
  // argument.
  EXPECT_EQ(card.fields[0].second.as_string(), "card:cs-101");
  EXPECT_EQ(card.fields[1].second.as_string(), "cs-101");
}

// Files cards into a vault on disk, always on the same day and with the same write context.
class CommitmentCardFiling : public WriterVault {
 protected:
  std::expected<std::string, std::string> file(const CommitmentCard& card) {
    return file_commitment_card(vault(), card, kCardsDay, ctx_, journal_);
  }
  // The actor here differs on purpose from the one expected in the journal, so the test shows that
  // filing replaces it while via and run id pass through.
  vault::WriteCtx ctx_{"agent:approvals", "local-runner", "run-9"};
};

TEST_F(CommitmentCardFiling, CardsAreFiledPendingAsTheAgentUnderFreeNames) {
  auto filed = file(proposal_card(lecture()));
  ASSERT_TRUE(filed) << filed.error();
  // The slug turns each run of blanks and signs into one hyphen: "9:30–10:45am · a class?" becomes
  // "9-30-10-45am-a-class".
  EXPECT_EQ(*filed, "approvals/commitment-check-cs-101-lecture-mon-wed-9-30-10-45am-a-class.md");
  // Line endings are evened out first, so the comparison below holds whichever kind the note was
  // written with.
  const std::string text = vault::normalize_newlines(get(*filed));
  const auto note = vault::parse_note(text);
  ASSERT_TRUE(note);
  // The id is added when the note is created and is not known beforehand, so it is read back and
  // put into the expected text.
  const std::string id = get_text_or_empty(note->frontmatter, "id");
  // Compares from the first entry to the end of the note, which fixes the order of the
  // frontmatter, the blank line after it and the body together.
  EXPECT_EQ(text.substr(text.find("type:")),
            "type: approval\nkind: commitment-check\n"
            "title: CS 101 Lecture · Mon/Wed 9:30–10:45am · a class?\nstatus: pending\n"
            "source_uid: ics-series:a\n"
            "commitment: {course: cs-101, from: '2025-01-13', kind: class, level: hard, meets: "
            "[{days: [mon, wed], end: '10:45', start: '09:30'}], title: CS 101 Lecture, until: "
            "null, where: '  Hall   1 '}\n"
            "proposed_at: 2025-03-04\nfirst_proposed_at: 2025-03-04\nexpires: null\n"
            "snooze_until: null\ncreated_by: agent:commitments\nid: " +
                id + "\n---\n\n" + proposal_card(lecture()).body);
  // Needs `this->` because the new variable has the same name as the method and would otherwise be
  // found first.
  const auto records = this->records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().at("op"), "create");
  EXPECT_EQ(records.back().at("actor"), "agent:commitments");
  EXPECT_EQ(records.back().at("via"), "local-runner");
  // The run id comes from the context unchanged, as does via.
  EXPECT_EQ(records.back().at("run_id"), "run-9");

  // Titles with the same slug take "-2", then "-3".
  CommitmentCard same = course_card("x", "X", "card:x");
  same.title = "A  b";
  EXPECT_EQ(*file(same), "approvals/commitment-ask-a-b.md");
  // Another title with the same slug as the one just filed, so the first name is taken.
  same.title = "a b!";
  EXPECT_EQ(*file(same), "approvals/commitment-ask-a-b-2.md");
  // The same card once more: filing does not recognise a repeat, it just moves on to the next free
  // name.
  EXPECT_EQ(*file(same), "approvals/commitment-ask-a-b-3.md");
}

// Both refusals share one vault, so the two checks at the end cover them together.
TEST_F(CommitmentCardFiling, RefusedCardsWriteNothing) {
  CommitmentCard card = course_card("x", "X", "card:x");
  card.kind = "event-check";
  auto filed = file(card);
  ASSERT_FALSE(filed);
  EXPECT_EQ(filed.error(), "event-check: not a local card kind, not filed");

  // A text from outside that would break the frontmatter.
  card = course_card("x\ny", "X", "card:x");
  // The line break sits in the slug, which goes into the `course` field. The title is built from
  // "X" alone and stays whole, so the message can name the card by it.
  filed = file(card);
  ASSERT_FALSE(filed);
  EXPECT_EQ(filed.error(),
            "card not filed (When does X meet?): course: would span more than one frontmatter "
            "line");
  // Not even the folder may exist, which holds only while the kind and the frontmatter are checked
  // before it is made.
  EXPECT_FALSE(fs::exists(at("approvals")));
  EXPECT_EQ(record_count(), 0u);
}

}  // namespace
}  // namespace brisol::commitments
