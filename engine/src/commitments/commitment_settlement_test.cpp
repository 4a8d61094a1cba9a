/*
 * Runs the commitment rules through the real settlement driver against a temporary vault and
 * checks what they leave behind. A test writes card notes into approvals/, calls settle(), then
 * reads the report, the notes in commitments/, the card's archived copy and the journal. State
 * builds up within a test: a later card meets the notes, archive names and journal records of
 * earlier runs, so the order of the steps matters. Warning texts are compared word for word, so
 * rewording a message in the rules breaks these tests.
 */
#include "commitments/commitment_settlement.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "approvals/card_phase.hpp"
#include "commitments/commitment_card_readers.hpp"
#include "commitments/commitment_writers.hpp"
#include "commitments/commitments.hpp"
#include "notes/note_writer.hpp"
#include "support/writer_test_vault.hpp"
#include "text/literals.hpp"
#include "vault/note.hpp"

namespace brisol::commitments {
namespace {

namespace fs = std::filesystem;

using approvals::SettlementReport;
using Strings = std::vector<std::string>;

// One day after the proposed_at written by card_text, so the cards are a day old when they settle.
constexpr Date kRunDate{std::chrono::year{2025}, std::chrono::March, std::chrono::day{4}};

// The existing class that change and rejection cards run against. Its source_uid, google:lecture,
// is the series a commitment already carries, and one test compares the whole text to show that
// refused changes left it alone.
constexpr std::string_view kLectureNote =
    "---\nid: cmt_00000000a1\ntype: commitment\nkind: class\nlevel: hard\ntitle: Lecture\n"
    "meets: [{days: [mon, wed], start: '9:30', end: '10:45'}]\nwhere: Hall 2\n"
    "source_uid: google:lecture\nstatus: confirmed\n---\n\nBody\n";

// The fields text is pasted between status and proposed_at, so it must end with a line break;
// without one its last line would run into proposed_at and spoil the frontmatter.
std::string card_text(std::string_view kind, std::string_view status, std::string_view fields) {
  return fmt::format(
      "---\nid: appr_00000000c1\ntype: approval\nkind: {}\ntitle: Card\nstatus: {}\n{}"
      "proposed_at: 2025-03-03\nfirst_proposed_at: 2025-03-03\nexpires: null\n"
      "snooze_until: null\ncreated_by: agent:commitments\n---\n\nBody\n",
      kind, status, fields);
}

// Adds settlement helpers to the writer test vault. The vault and journal last for one test, so
// counts and archive names start afresh in the next.
class CommitmentSettlement : public writer_test::WriterVault {
 protected:
  // Builds the rule table anew for the run and puts just the commitment rules in it, so a result
  // can't lean on another kind's rule.
  SettlementReport settle() {
    approvals::KindRules rules;
    add_commitment_kind_rules(rules);
    return approvals::settle_all_cards(vault(), kRunDate, CivilDateTime::at(kRunDate, 8, 0), ctx_,
                                       journal_, rules);
  }
  // Writes approvals/c.md directly, replacing a card still lying there. Once a card has settled
  // into the archive, the name is free for the next one.
  void card(std::string_view kind, std::string_view status, std::string_view fields) {
    put("approvals/c.md", card_text(kind, status, fields));
  }
  // A folder that does not exist gives an empty list, so a test can check for "no files" whether
  // or not the folder was ever made.
  Strings files_in(std::string_view folder) const {
    Strings names;
    if (!fs::exists(at(folder))) return names;
    // Directory iteration has no guaranteed order, hence the sort below before lists are compared.
    for (const auto& e : fs::directory_iterator(at(folder)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // "(no note)" marks a note that could not be loaded, which an empty string would hide: that is
  // what a missing key reads as.
  std::string field(std::string_view rel, std::string_view key) const {
    const auto note = vault::load_note(at(rel));
    return note ? get_text_or_empty(note->frontmatter, key) : "(no note)";
  }
  // The actors of the journal records that touched commitments/.
  Strings commitment_actors() const {
    // Reads the journal from the start of the test, not just the last run. Comparing two calls
    // therefore shows whether a run in between wrote to commitments/.
    Strings actors;
    for (const JsonValue& r : records()) {
      if (r.at("path").get<std::string>().starts_with("commitments/")) {
        actors.push_back(r.at("actor").get<std::string>());
      }
    }
    return actors;
  }
  // The run's own actor differs from "agent:commitments" on purpose: the actor checks pass only if
  // the rules swap the actor before writing.
  vault::WriteCtx ctx_{"agent:brisol.rank", "local-runner", "run-1"};
};

TEST_F(CommitmentSettlement, AskCardsCreateTheAnsweredClassOrAskAgain) {
  put("courses/cs-101.md", "---\ntype: course\ntitle: CS 101 Intro\nstatus: active\n---\n");
  // Approved but without answer_meets: the rule can't build a class, so the card goes back to
  // pending and stays in approvals/, and no commitments folder appears.
  card("commitment-ask", "approved", "source_uid: card:cs-101\ncourse: cs-101\n");
  SettlementReport r = settle();
  EXPECT_EQ(r.warnings, (Strings{"c.md: no answer_meets; answer again"}));
  EXPECT_EQ(field("approvals/c.md", "status"), "pending");
  EXPECT_FALSE(fs::exists(at("commitments")));

  // Replaces the pending card. It has no source_uid this time, so the card:cs-101 checked below
  // must come from the course.
  card("commitment-ask", "approved",
       "course: cs-101\nanswer_meets: [{days: [tue, thu], start: '13:00', end: '14:15'}]\n");
  r = settle();
  // The message after << is evaluated only when the expectation fails, that is when warnings is
  // not empty, so front() is not reached on an empty list.
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(r.executed, (Strings{"c"}));
  EXPECT_EQ(field("archive/c.md", "status"), "executed");
  // The file name is the slug of the course note's title: "CS 101 Intro" becomes cs-101-intro.
  ASSERT_EQ(files_in("commitments"), (Strings{"cs-101-intro.md"}));
  const auto made = vault::load_note(at("commitments/cs-101-intro.md"));
  ASSERT_TRUE(made);
  EXPECT_EQ(get_text_or_empty(made->frontmatter, "title"), "CS 101 Intro");
  EXPECT_EQ(get_text_or_empty(made->frontmatter, "course"), "cs-101");
  EXPECT_EQ(get_text_or_empty(made->frontmatter, "level"), "hard");
  EXPECT_EQ(get_text_or_empty(made->frontmatter, "source_uid"), "card:cs-101");
  // Pins the exact line: the card gave start before end, the note has the keys as days, end,
  // start. Newlines are normalized first so the check doesn't depend on the line-ending style.
  EXPECT_NE(vault::normalize_newlines(get("commitments/cs-101-intro.md"))
                .find("\nmeets: [{days: [tue, thu], end: '14:15', start: '13:00'}]\n"),
            std::string::npos);
  EXPECT_EQ(commitment_actors(), (Strings{"agent:commitments"}));

  // A second card for the course that now has a class is refused; one without a course too.
  card("commitment-ask", "approved",
       "course: cs-101\nanswer_meets: [{days: [fri], start: '9:00', end: '10:00'}]\n");
  // A course of blanks counts as no course, since text fields are trimmed before they are tested.
  put("approvals/d.md", card_text("commitment-ask", "approved", "course: '  '\n"));
  r = settle();
  EXPECT_EQ(r.warnings, (Strings{"c.md: cs-101 already has a confirmed class; nothing written",
                                 "d.md: the card has no course"}));
  // archive/c.md is taken by the card executed earlier in this test, so this one is filed as
  // c-2.md.
  EXPECT_EQ(field("archive/c-2.md", "status"), "refused");
  EXPECT_EQ(field("archive/d.md", "status"), "refused");
  EXPECT_EQ(files_in("commitments"), (Strings{"cs-101-intro.md"}));
}

TEST_F(CommitmentSettlement, SeriesCardsCreateOnceAndRefuseWhatIsConfirmed) {
  const std::string_view proposal =
      "source_uid: google:lab\ncommitment: {kind: lab, level: hard, title: Chem Lab, meets: "
      "[{days: [fri], start: '14:00', end: '16:50'}]}\n";
  card("commitment-check", "approved", proposal);
  SettlementReport r = settle();
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(r.executed, (Strings{"c"}));
  EXPECT_EQ(field("commitments/chem-lab.md", "source_uid"), "google:lab");

  // The same series again is already confirmed; so is the same shape from another series.
  card("commitment-check", "approved", proposal);
  // Another uid, and the Friday meeting listed twice, yet still refused: the shape is compared as
  // a set of meetings, so a repeated entry doesn't make it a different lab.
  put("approvals/d.md",
      card_text("commitment-check", "approved",
                "source_uid: ics:other\ncommitment: {kind: lab, title: Chem Lab, meets: [{days: "
                "[fri], start: '14:00', end: '16:50'}, {days: [fri], start: '14:00', end: "
                "'16:50'}]}\n"));
  // A planning day proposed under an ordinary series uid is refused even though its window is well
  // formed; the uid must be a window one.
  put("approvals/e.md", card_text("commitment-check", "approved",
                                  "source_uid: google:x\ncommitment: {kind: planning-day, title: "
                                  "Your day, window: [{days: [mon], start: '8:00', end: "
                                  "'18:00'}]}\n"));
  put("approvals/f.md", card_text("commitment-check", "approved", "source_uid: google:y\n"));
  // This draft lacks meets as well, but the title is checked first, so that is the fault reported.
  put("approvals/g.md",
      card_text("commitment-check", "approved", "source_uid: google:z\ncommitment: {kind: lab}\n"));
  r = settle();
  EXPECT_EQ(r.warnings,
            (Strings{"c.md: commitments/chem-lab.md is already confirmed; nothing written",
                     "d.md: commitments/chem-lab.md is already confirmed; nothing written",
                     "e.md: a planning day needs a window: key", "f.md: the card has no commitment",
                     "g.md: commitment has no title"}));
  EXPECT_EQ(files_in("commitments"), (Strings{"chem-lab.md"}));
  // Refused cards are archived too, so none of them is left to be settled again.
  EXPECT_EQ(files_in("approvals"), Strings{});
}

TEST_F(CommitmentSettlement, AnApprovalAlreadyCarriedOutIsExecutedWithoutASecondNote) {
  // Filed as pending and approved in a separate step, so that the journal holds the approval ahead
  // of the create. The other tests write "approved" straight into the card text.
  card("commitment-check", "pending",
       "source_uid: google:lab\ncommitment: {kind: lab, title: Chem Lab, meets: [{days: [fri], "
       "start: '14:00', end: '16:50'}]}\n");
  const notes::FieldPair approved{"status", "approved"};
  ASSERT_TRUE(notes::set_note_fields(vault(), "approvals/c.md", {&approved, 1}, student(), journal_));
  // An earlier run created the commitment and stopped before the card was written.
  ASSERT_TRUE(create_commitment_as_agent(
      vault(), *get_field(vault::load_note(at("approvals/c.md"))->frontmatter, "commitment"), "google:lab",
      kRunDate, ctx_, journal_));
  // The proposed lab already exists, as in the repeat of the previous test, but here the note came
  // from this very approval. The card is therefore executed, without a warning, instead of
  // refused.
  const SettlementReport r = settle();
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(r.executed, (Strings{"c"}));
  // A second create would have taken another free name and shown up here as a second file.
  EXPECT_EQ(files_in("commitments"), (Strings{"chem-lab.md"}));
}

TEST_F(CommitmentSettlement, WindowCardsSetThePlanningDayOnce) {
  const std::string_view window =
      "source_uid: 'window:week'\ncommitment: {kind: planning-day, title: Your day, window: "
      "[{days: [mon, tue, wed, thu, fri], start: '8:00', end: '18:00'}]}\n";
  // A window uid with a class behind it: the uid and the kind must agree, so the card is refused.
  // It sorts before c.md, and its refusal does not stop c.md from settling.
  put("approvals/b.md", card_text("commitment-check", "approved",
                                  "source_uid: 'window:x'\ncommitment: {kind: class, title: X, "
                                  "meets: [{days: [mon], start: '8:00', end: '9:00'}]}\n"));
  card("commitment-check", "approved", window);
  SettlementReport r = settle();
  EXPECT_EQ(r.warnings, (Strings{"b.md: a window card's commitment is not a planning day"}));
  EXPECT_EQ(r.executed, (Strings{"c"}));
  // The stem is the fixed "planning-day", not a slug of the title "Your day".
  EXPECT_EQ(files_in("commitments"), (Strings{"planning-day.md"}));
  EXPECT_EQ(field("commitments/planning-day.md", "kind"), "planning-day");

  // The vault holds one planning day, so an identical proposal is refused rather than filed under
  // a second name.
  card("commitment-check", "approved", window);
  r = settle();
  EXPECT_EQ(r.warnings,
            (Strings{"c.md: commitments/planning-day.md already sets the planning day"}));
}

TEST_F(CommitmentSettlement, ChangeCardsWriteTheChangeOrSayWhyNot) {
  put("commitments/lecture.md", kLectureNote);
  const std::string_view was =
      "was: {meets: [{days: [mon, wed], start: '9:30', end: '10:45'}], where: Hall 2, "
      "source_uid: google:lecture}\n";
  // The doubled braces are fmt escapes for single ones. The \\n reaches YAML as \n inside double
  // quotes, so the proposed place holds a real line break, which must be flattened to "Hall 3".
  card("commitment-check", "approved",
       fmt::format("target: commitments/lecture.md\nchange: {{meets: [{{days: [tue, thu], start: "
                   "'9:30', end: '10:45'}}], where: \"Hall\\n3\", source_uid: google:new}}\n{}",
                   was));
  SettlementReport r = settle();
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(r.executed, (Strings{"c"}));
  const auto note = vault::load_note(at("commitments/lecture.md"));
  ASSERT_TRUE(note);
  const YamlValue tue_thu = parse_yaml_literal("[{days: [tue, thu], start: '9:30', end: '10:45'}]");
  // Compares the normalized form of both values, so the check holds however the note spells the
  // list.
  EXPECT_EQ(comparable_field_text("meets", get_field(note->frontmatter, "meets")),
            comparable_field_text("meets", &tue_thu));
  EXPECT_EQ(field("commitments/lecture.md", "where"), "Hall 3");
  EXPECT_EQ(field("commitments/lecture.md", "source_uid"), "google:new");
  const Strings writers = commitment_actors();
  // Builds as many copies of the expected actor as there are records, which leaves open how many
  // writes one change takes. The check after it rules out an empty list, for which this one would
  // pass.
  EXPECT_EQ(writers, Strings(writers.size(), "agent:commitments"));
  EXPECT_FALSE(writers.empty());

  // A change the note already holds is executed without writing; one whose field was edited
  // since the card was filed is superseded.
  card("commitment-check", "approved",
       "target: commitments/lecture.md\nchange: {where: ' Hall  3 '}\nwas: {where: Hall 2}\n");
  // " Hall  3 " equals the stored "Hall 3" once whitespace is collapsed. The card's was still says
  // Hall 2, so the already-held test must win over the edited-since test.
  r = settle();
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  // An unchanged actor list means that the run added no journal record under commitments/.
  EXPECT_EQ(commitment_actors(), writers);
  card("commitment-check", "approved",
       "target: commitments/lecture.md\nchange: {until: 2025-05-01}\nwas: {until: null}\n"
       "source_uid: google:new\n");
  // The card expects until to be unset, but the student sets 2025-04-01 before the run. The
  // student's value must survive the card's 2025-05-01.
  notes::FieldPair edited{"until", "2025-04-01"};
  ASSERT_TRUE(
      notes::set_note_fields(vault(), "commitments/lecture.md", {&edited, 1}, student(), journal_));
  r = settle();
  EXPECT_EQ(r.warnings,
            (Strings{"c.md: commitments/lecture.md: until was edited since the card was filed; "
                     "not applied"}));
  // The third card named c.md to be archived in this test, after c.md and c-2.md.
  EXPECT_EQ(field("archive/c-3.md", "status"), "superseded");
  EXPECT_EQ(field("commitments/lecture.md", "until"), "2025-04-01");
}

TEST_F(CommitmentSettlement, ChangesTheNoteCannotHoldAreRefused) {
  put("commitments/lecture.md", kLectureNote);
  // Pairs of card fields and the refusal they must produce: first a bad target, then a bad change
  // mapping, then a field that may not be changed, then values of the wrong form. In the last
  // group, blank text and null are refused too, so a change can't empty where or source_uid.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"target: tasks/x.md\nchange: {where: x}\n",
       "target tasks/x.md is not a note in commitments/"},
      {"target: commitments/sub/x.md\nchange: {where: x}\n",
       "target commitments/sub/x.md is not a note in commitments/"},
      {"target: commitments/lecture.md\nchange: [where]\n", "change is not a mapping"},
      {"target: commitments/lecture.md\n", "change is not a mapping"},
      {"target: commitments/lecture.md\nchange: {}\n", "change is empty"},
      {"target: commitments/lecture.md\nchange: {level: soft}\n",
       "level is not a field a change may write"},
      {"target: commitments/lecture.md\nchange: {until: soon}\n",
       "until: not a value the note can hold"},
      {"target: commitments/lecture.md\nchange: {meets: []}\n",
       "meets: not a value the note can hold"},
      {"target: commitments/lecture.md\nchange: {meets: [{days: [mon], start: '9:00'}]}\n",
       "meets: not a value the note can hold"},
      {"target: commitments/lecture.md\nchange: {where: [Hall]}\n",
       "where: not a value the note can hold"},
      {"target: commitments/lecture.md\nchange: {where: '  '}\n",
       "where: not a value the note can hold"},
      {"target: commitments/lecture.md\nchange: {source_uid: null}\n",
       "source_uid: not a value the note can hold"},
  };
  // The failure message carries the card's fields, which tells which pair went wrong.
  for (const auto& [fields, message] : cases) {
    card("commitment-check", "approved", fields);
    const SettlementReport r = settle();
    EXPECT_EQ(r.warnings, (Strings{fmt::format("c.md: {}", message)})) << fields;
  }
  // Compares the full text, so even a reformatted but equal note would fail.
  EXPECT_EQ(vault::normalize_newlines(get("commitments/lecture.md")), kLectureNote);
  EXPECT_EQ(files_in("approvals"), Strings{});
}

TEST_F(CommitmentSettlement, RejectedCardsDeclineWhatNoCommitmentCarries) {
  put("commitments/lecture.md", kLectureNote);
  put("approvals/a.md", card_text("commitment-ask", "rejected", "course: cs-101\n"));
  put("approvals/b.md", card_text("commitment-check", "rejected", "source_uid: 'window:week'\n"));
  // google:lecture is carried by the confirmed lecture, so rejecting this card must not decline
  // it; a marker would work against a class the student has.
  put("approvals/c.md",
      card_text("commitment-check", "rejected",
                "source_uid: google:lecture\ncommitment: {kind: class, title: Lecture, meets: "
                "[{days: [mon], start: '9:30', end: '10:45'}]}\n"));
  // The change would have moved the lecture to another series. That new uid is declined, with its
  // surrounding blanks trimmed.
  put("approvals/d.md", card_text("commitment-check", "rejected",
                                  "target: commitments/lecture.md\nchange: {source_uid: ' "
                                  "google:new '}\n"));
  const SettlementReport r = settle();
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(r.rejected, (Strings{"a", "b", "c", "d"}));
  const CommitmentSet loaded = load_commitments(vault());
  // Four rejected cards leave three markers, since c.md adds none. The window card is stored as
  // plain "window", without the part after the colon.
  EXPECT_EQ(loaded.declined, (std::set<std::string>{"card:cs-101", "google:new", "window"}));
  EXPECT_EQ(commitment_actors(), Strings(3, "agent:commitments"));
}

}  // namespace
}  // namespace brisol::commitments
