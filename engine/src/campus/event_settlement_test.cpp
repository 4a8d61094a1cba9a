/*
 * Runs full settlement passes over a test vault and checks what they leave on disk. Each test
 * writes cards as raw text, calls settle() and compares the report's executed names and warnings,
 * then reads back the cards, tasks, commitments or ledger lines that came out. Digest tests follow
 * ticks into calendar-event cards or declined lines, accept tests follow instances into
 * commitments and registration tasks, and check tests read the recorded verdicts. Context and
 * journal live in the fixture, so a second settle() in one test meets the files and records of the
 * first.
 */
#include "campus/event_settlement.hpp"

#include <gtest/gtest.h>

#include "approvals/card_phase.hpp"
#include "approvals/kind_rules.hpp"
#include "campus/event_ledger.hpp"
#include "commitments/commitments.hpp"
#include "notes/note_writer.hpp"
#include "support/event_test_support.hpp"
#include "support/writer_test_vault.hpp"
#include "vault/note.hpp"

namespace brisol::campus {
namespace {

namespace fs = std::filesystem;

using namespace event_test;
using approvals::SettlementReport;
using Strings = std::vector<std::string>;

// The quotes inside the first summary are escaped for YAML as well as C++, so a card built from it
// shows whether quoting survives being read and written again.
constexpr std::string_view kDigestEvents =
    "events:\n"
    "  - uid: \"localist:1\"\n    summary: \"Say \\\"hi\\\" night\"\n    start: 2025-03-05T18:00\n"
    "    end: 2025-03-05T19:00\n    location: \"Hall\"\n"
    "  - uid: \"localist:2\"\n    summary: \"Chess\"\n    start: 2025-03-06T18:00\n"
    "    end: 2025-03-06T19:00\n    location: \"\"\n";

// The events sit in the frontmatter while the ticks sit in the body, so a tick line finds its
// event only through the uid in backticks.
std::string digest(std::string_view status, std::string_view ticks, std::string_view expires) {
  return fmt::format(
      "---\ntype: approval\nkind: events-digest\ntitle: \"Events — 2025-03-04\"\nstatus: {}\n"
      "proposed_at: 2025-03-04\nexpires: {}\n{}---\n\n**2 events worth a look.**\n\n{}",
      status, expires, kDigestEvents, ticks);
}

// Builds one item of `instances` as a flow mapping; the doubled braces are fmt's escape for
// literal ones. `extra` must supply both registration keys, and its default describes an event
// that needs no registration.
std::string payload(std::string_view uid, std::string_view start, std::string_view end,
                    std::string_view extra = "registration: false, registration_deadline: null") {
  return fmt::format(
      "  - {{uid: {}, title: Robotics Night, start: '{}', end: '{}', location: Hall, url: "
      "'https://x.edu/r', {}}}\n",
      uid, start, end, extra);
}

class EventSettlement : public writer_test::WriterVault {
 protected:
  // Builds the rule table anew and runs at 08:00 of `today`. The event rules are added on top of
  // the general approval rules, as in a run that settles all kinds together.
  SettlementReport settle(Date today = kRunDate) {
    approvals::KindRules rules;
    approvals::add_approval_kind_rules(rules);
    add_event_kind_rules(rules);
    return approvals::settle_all_cards(vault(), today, CivilDateTime::at(today, 8, 0), ctx_,
                                       journal_, rules);
  }
  // A folder that was never created gives an empty list, where directory_iterator would throw.
  // Sorting is needed because the iteration order is unspecified and the tests compare whole
  // lists.
  Strings files_in(std::string_view folder) const {
    Strings names;
    if (!fs::exists(at(folder))) return names;
    for (const auto& e : fs::directory_iterator(at(folder)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  vault::WriteCtx ctx_{"agent:approvals", "cli", "run-1"};
};

// The ticked line has a capital X and two spaces after the closing backtick, both of which
// CHECKED_LINE_PATTERN accepts. The count in "(1 events)" covers the ticked event only, not the
// declined one.
TEST_F(EventSettlement, ApprovedDigestCardsTheTickedAndDeclinesTheRest) {
  put("approvals/events-digest-2025-03-04.md",
      digest("approved",
             "- [X] Wed 3/5 18:00 · Say \"hi\" night · `localist:1`  \n"
             "- [ ] Thu 3/6 18:00 · Chess · `localist:2`\n",
             "2025-03-05"));
  const SettlementReport r = settle();
  EXPECT_EQ(r.executed, (Strings{"events-digest-2025-03-04 (1 events)"}));
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(files_in("approvals"), (Strings{"calendar-event-say-hi-night.md"}));
  const std::string card =
      vault::normalize_newlines(get("approvals/calendar-event-say-hi-night.md"));
  const auto note = vault::parse_note(card);
  ASSERT_TRUE(note);
  // The id is taken from the card itself because its value is not known beforehand; everything
  // around it is compared byte for byte, so field order and quoting are fixed too.
  const std::string id = get_text_or_empty(note->frontmatter, "id");
  EXPECT_EQ(card,
            "---\ntype: approval\nkind: calendar-event\ntitle: \"Say \\\"hi\\\" night\"\n"
            "status: approved\nsource_uid: \"localist:1\"\ncreated_by: events\nevent:\n"
            "  summary: \"Say \\\"hi\\\" night\"\n  start: 2025-03-05T18:00\n"
            "  end: 2025-03-05T19:00\n  location: \"Hall\"\nid: " +
                id +
                "\n---\n\n"
                "Approved from the events digest. Source uid `localist:1`.\n");
  const EventLedger ledger = load_event_ledger(vault()).value();
  EXPECT_TRUE(ledger.at("localist:2").declined);
  // A carded event gets no ledger line from the digest; the calendar-event card is what records
  // it.
  EXPECT_FALSE(ledger.contains("localist:1"));
}

// localist:1 is ticked in both rounds and still ends up declined, because ticks count only on an
// approved digest. The pending one is settled through its past `expires` date.
TEST_F(EventSettlement, RejectedOrExpiredDigestsDeclineEveryEvent) {
  for (const auto& [status, expires] :
       {std::pair{"rejected", "2025-03-05"}, std::pair{"pending", "2025-03-03"}}) {
    // Without this the declined lines of the first round would satisfy the checks of the second.
    fs::remove_all(at("state/events-seen.md"));
    put("approvals/events-digest-2025-03-04.md",
        digest(status, "- [x] Wed 3/5 18:00 · A · `localist:1`\n", expires));
    const SettlementReport r = settle();
    EXPECT_TRUE(r.warnings.empty()) << status;
    const EventLedger ledger = load_event_ledger(vault()).value();
    EXPECT_TRUE(ledger.at("localist:1").declined && ledger.at("localist:2").declined) << status;
    EXPECT_FALSE(fs::exists(at("approvals/events-digest-2025-03-04.md")));
    fs::remove_all(at("archive"));
  }
}

TEST_F(EventSettlement, DigestPayloadProblemsAreWarnings) {
  put("approvals/calendar-event-x.md",
      "---\ntype: approval\nkind: calendar-event\nstatus: approved\nsource_uid: localist:1\n---\n");
  put("approvals/events-digest-2025-03-04.md",
      "---\ntype: approval\nkind: events-digest\nstatus: approved\nevents:\n  - uid: localist:1\n"
      "  - summary: no uid\n  - uid: localist:3\n---\n\n- [x] a `localist:1`\n- [x] b "
      "`localist:3`\n");
  put("approvals/events-digest-2025-03-05.md",
      "---\ntype: approval\nkind: events-digest\nstatus: approved\n---\n");
  const SettlementReport r = settle();
  // localist:1 has no summary or start, just like localist:3, yet draws no warning: its
  // calendar-event card already exists, so no new one has to be built from the payload.
  EXPECT_EQ(r.warnings, (Strings{"events-digest-2025-03-04.md: payload entry missing uid",
                                 "events-digest-2025-03-04.md: bad payload entry for localist:3",
                                 "events-digest with no payload: events-digest-2025-03-05.md"}))
      << fmt::format("{}", fmt::join(r.warnings, "\n"));
  // The one event counted is localist:1, so an event whose card was already there is included. A
  // digest without a payload is still executed, with a count of 0.
  EXPECT_EQ(r.executed, (Strings{"events-digest-2025-03-04 (1 events)",
                                 "events-digest-2025-03-05 (0 events)"}));
}

TEST_F(EventSettlement, ApprovedAcceptCardsBookTheirInstancesAndRegistration) {
  put("approvals/event-robotics.md",
      event_card("event-accept", "approved", "localist:7",
                 "id: appr_00000000e1\nverdict: opportunity\nsource_uid: localist:7:1\n"
                 "events: [localist:7:1, localist:7:2]\ninstances:\n" +
                     payload("localist:7:1", "2025-03-05T18:00:00", "2025-03-05T19:30:00",
                             "registration: true, registration_deadline: 2025-03-04") +
                     payload("localist:7:2", "2025-03-12T18:00:00", "2025-03-12T19:30:00") +
                     "  - {uid: ''}\n"));
  put("approvals/event-fair.md",
      event_card("event-accept", "approved", "localist:8",
                 "verdict: obligation\nsource_uid: localist:8\ninstances:\n" +
                     payload("localist:8", "2025-03-06T14:00:00", "2025-03-06T15:00:00",
                             "registration: true, registration_deadline: null")));
  put("approvals/event-odd.md",
      event_card("event-accept", "approved", "localist:9", "verdict: unsure\nsource_uid: x\n"));
  put("approvals/event-none.md",
      event_card("event-accept", "approved", "localist:10", "verdict: obligation\n"));
  // The second pass proves that settled cards are not booked again, while the two unusable cards
  // stay in place and repeat their warnings.
  for (int run = 0; run < 2; ++run) {
    const SettlementReport r = settle();
    Strings want{"missing event payload: event-none.md",
                 "event-odd.md: no verdict the settlement reads"};
    if (run == 0) {
      EXPECT_EQ(r.executed, (Strings{"event-fair", "event-robotics"}));
      // Entries are numbered from 1, so the one with the empty uid is 3. It does not stop the two
      // good instances before it from being booked.
      want.push_back("event-robotics.md: bad instance entry 3");
    }
    EXPECT_EQ(r.warnings, want) << fmt::format("{}", fmt::join(r.warnings, "\n"));
  }
  const commitments::CommitmentSet set = commitments::load_commitments(vault());
  // Two robotics instances plus one fair make three, still three after both passes.
  ASSERT_EQ(set.commitments.size(), 3u);
  for (const commitments::Commitment& c : set.commitments) {
    // The verdict sets the level: obligation books as Hard, opportunity as Soft.
    EXPECT_EQ(c.level, c.source_uid == "localist:8" ? commitments::CommitmentLevel::Hard
                                                    : commitments::CommitmentLevel::Soft)
        << c.path;
  }
  // The date in the name is the event's start day, not the deadline. localist:7:2 needs no
  // registration and so has no task.
  EXPECT_EQ(files_in("tasks"), (Strings{"register-robotics-night-2025-03-05.md",
                                        "register-robotics-night-2025-03-06.md"}));
  const auto with_deadline = vault::parse_note(
      vault::normalize_newlines(get("tasks/register-robotics-night-2025-03-05.md")));
  ASSERT_TRUE(with_deadline);
  // A deadline given as a bare date runs to the end of that day, so 2025-03-04 becomes 23:59.
  EXPECT_EQ(get_text_or_empty(with_deadline->frontmatter, "due"), "2025-03-04T23:59");
  EXPECT_EQ(get_text_or_empty(with_deadline->frontmatter, "source_uid"), "register:localist:7:1");
  EXPECT_EQ(with_deadline->body, "Register for this event by Tue 4 Mar.\n\nhttps://x.edu/r\n");
  const auto without = vault::parse_note(
      vault::normalize_newlines(get("tasks/register-robotics-night-2025-03-06.md")));
  ASSERT_TRUE(without);
  // With no deadline known, `due` stays null and the body offers the event's start, Thu 6 Mar 2pm,
  // as the latest possible moment.
  EXPECT_TRUE(get_field(without->frontmatter, "due")->is_null());
  EXPECT_EQ(without->body,
            "Registration closes by Thu 6 Mar 2pm at the latest; check the event page for the real "
            "deadline.\n\nhttps://x.edu/r\n");
  EXPECT_EQ(files_in("approvals"), (Strings{"event-none.md", "event-odd.md"}));
}

TEST_F(EventSettlement, CheckCardsRecordWhoAnswered) {
  put("approvals/event-check-a.md",
      event_card("event-check", "pending", "s1",
                 "id: appr_00000000f1\ntitle: Town hall\nsource_uid: u1\njudgment_id: not-a-jid\n"
                 "events: [u1, u2]\n"));
  // Changing the status through the note writer leaves a journal record naming the student. Card b
  // below is written with its status already set, so it has no such record and its answer is
  // credited to "unknown".
  ASSERT_TRUE(notes::set_note_fields_cloned(
      vault(), "approvals/event-check-a.md",
      std::array{std::pair<std::string_view, std::string_view>{"status", "approved"}}, student(),
      journal_));
  put("approvals/event-check-b.md",
      event_card("event-check", "rejected", "s2", "title: Meetup\nsource_uid: u3\n"));
  const SettlementReport r = settle();
  EXPECT_EQ(r.executed, (Strings{"event-check-a"}));
  const EventLedger ledger = load_event_ledger(vault()).value();
  EXPECT_EQ(ledger.at("u1").by, "student");
  EXPECT_EQ(ledger.at("u1").verdict, EventVerdict::Obligation);
  EXPECT_EQ(ledger.at("u2").by, "student");
  // Card b lists no `events`, so its verdict goes to the `source_uid`; card a's verdict covers
  // both uids of its list.
  EXPECT_EQ(ledger.at("u3").by, "unknown");
  EXPECT_EQ(ledger.at("u3").verdict, EventVerdict::Drop);
  // No instances: nothing is booked.
  EXPECT_TRUE(commitments::load_commitments(vault()).commitments.empty());
}

TEST_F(EventSettlement, ACheckCardWaitsForALedgerThatDoesNotRead) {
  const std::string rejected =
      event_card("event-check", "rejected", "s2", "title: Meetup\nsource_uid: u3\n");
  put("approvals/event-check-b.md", rejected);
  // A folder under the ledger's name: there, and every read of it fails.
  fs::create_directories(at("state/events-seen.md"));
  const SettlementReport r = settle();
  // The rejection must not be reported as done while its verdict could not be recorded.
  EXPECT_TRUE(r.rejected.empty());
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_TRUE(
      r.warnings[0].starts_with("event-check-b.md: state/events-seen.md: it could not be "
                                "read ("))
      << r.warnings[0];
  // The card keeps its exact text and its place, so a later pass can settle it once the ledger
  // reads again.
  EXPECT_EQ(get("approvals/event-check-b.md"), rejected);
}

}  // namespace
}  // namespace brisol::campus
