/*
 * Runs the carry pass on a scratch vault: a test puts answered cards in archive/, feeds events,
 * runs the pass, and checks commitments, ledger and warnings. The ledger is reloaded from disk
 * before a pass, so a second carry() sees what the first one wrote; that is how the tests show
 * that a repeat adds nothing. Fed events stay in the fixture until a test clears them. The last
 * test calls draft_event_commitment directly and needs no vault.
 */
#include "campus/carry_pass.hpp"

#include <gtest/gtest.h>

#include "commitments/commitments.hpp"
#include "support/event_test_support.hpp"
#include "support/writer_test_vault.hpp"
#include "text/yaml_emit.hpp"
#include "vault/note.hpp"

namespace brisol::campus {
namespace {

namespace fs = std::filesystem;

using namespace event_test;
using Strings = std::vector<std::string>;

// Doubled braces are fmt's escape for the literal braces of the YAML flow mapping. The uid goes in
// unquoted, so it has to be plain YAML text.
std::string instance(std::string_view uid, const CivilDateTime& start, const CivilDateTime& end) {
  auto text = [](const CivilDateTime& t) {
    return fmt::format("{}T{:02}:{:02}:00", format_iso_date(t.date), t.hour(), t.minute());
  };
  return fmt::format(
      "  - {{uid: {}, title: Fair, start: '{}', end: '{}', location: Hall, url: '', "
      "registration: false, registration_deadline: null}}\n",
      uid, text(start), text(end));
}

// The one uid serves as source_uid, as the sole `events` item and as the sole instance. The series
// is the same "series" that feed() uses, which ties fed events to this card. An empty id leaves
// the id line out.
std::string accepted_card(std::string_view verdict, std::string_view id, std::string_view uid,
                          const CivilDateTime& start, const CivilDateTime& end) {
  return event_card("event-accept", "executed", "series",
                    fmt::format("{}verdict: {}\nsource_uid: {}\nevents: [{}]\ninstances:\n{}",
                                id.empty() ? "" : fmt::format("id: {}\n", id), verdict, uid, uid,
                                instance(uid, start, end)));
}

class CarryPass : public writer_test::WriterVault {
 protected:
  // Reloading drops what the previous pass left in memory, so assertions on ledger_ after a second
  // run rest on the file. Most tests start without a ledger file, and that has to load too.
  CarryOutcome carry() {
    ledger_ = load_event_ledger(vault()).value();
    return carry_event_verdicts(vault(), events_, ledger_, kRunDate, ctx_, journal_);
  }
  void feed(std::string uid, const CivilDateTime& start, const CivilDateTime& end) {
    events_.push_back(feed_event(std::move(uid), "series", start, end, "Fair"));
  }
  std::vector<brisol::commitments::Commitment> commitments() {
    return brisol::commitments::load_commitments(vault()).commitments;
  }

  std::vector<FeedEvent> events_;
  EventLedger ledger_;
  // The pass runs as agent:events, yet the booking's create record is expected under another
  // actor.
  vault::WriteCtx ctx_{"agent:events", "cli", "run-1"};
};

// The card accepts e0, and of the three fed events just e1, a week later, is booked. Neither e0,
// the card's own event, nor e-past, a week before it, gets a ledger entry.
TEST_F(CarryPass, LaterOccurrencesOfAnAcceptedSeriesAreBookedOnce) {
  put("archive/acc.md",
      accepted_card("opportunity", "appr_00000000a1", "e0", day_at(0, 18), day_at(0, 19)));
  feed("e0", day_at(0, 18), day_at(0, 19));
  feed("e1", day_at(7, 18), day_at(7, 19));
  feed("e-past", day_at(-7, 18), day_at(-7, 19));
  const CarryOutcome first = carry();
  EXPECT_TRUE(first.warnings.empty()) << first.warnings.front();
  EXPECT_EQ(first.lines_written, 1);
  const auto booked = commitments();
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0].source_uid, "e1");
  EXPECT_EQ(booked[0].level, brisol::commitments::CommitmentLevel::Soft);
  EXPECT_EQ(booked[0].from, day_at(7, 0).date);
  const EventLedgerEntry& entry = ledger_.at("e1");
  EXPECT_EQ(entry.by, "agent:brisol.carry");
  EXPECT_EQ(entry.verdict, EventVerdict::Opportunity);
  EXPECT_EQ(entry.booking, (LedgerBooking{"appr_00000000a1", day_at(7, 18), day_at(7, 19)}));
  EXPECT_FALSE(ledger_.contains("e0"));
  EXPECT_FALSE(ledger_.contains("e-past"));
  // The creation is journaled as the commitments agent.
  bool created = false;
  for (const JsonValue& r : records()) {
    created |= r.at("op") == "create" && r.at("actor") == "agent:commitments";
  }
  EXPECT_TRUE(created);

  // The raw text is compared because the loaded ledger is keyed by uid and could hide a repeated
  // line.
  const std::string ledger_text = get("state/events-seen.md");
  const CarryOutcome second = carry();
  EXPECT_EQ(second.lines_written, 0);
  EXPECT_TRUE(second.warnings.empty());
  EXPECT_EQ(commitments().size(), 1u);
  EXPECT_EQ(get("state/events-seen.md"), ledger_text);
}

// r0 is listed on the rejected card, while r1 shares nothing but its series; both are declined,
// hence two lines. The second run finds both declined and writes none.
TEST_F(CarryPass, ARejectedSeriesIsDeclinedOnce) {
  put("archive/rej.md", event_card("event-accept", "rejected", "series", "events: [r0]\n"));
  feed("r0", day_at(1, 9), day_at(1, 10));
  feed("r1", day_at(8, 9), day_at(8, 10));
  EXPECT_EQ(carry().lines_written, 2);
  EXPECT_TRUE(ledger_.at("r0").declined && ledger_.at("r1").declined);
  EXPECT_EQ(carry().lines_written, 0);
  EXPECT_TRUE(commitments().empty());
}

// The card holds a0 from midnight of day 5 to midnight of day 6, and the feed now has it one day
// later, so one line records the new dates. The repeat writes nothing because that line's booking
// matches the feed.
TEST_F(CarryPass, AMovedAllDayBookingGetsANewLine) {
  put("archive/acc.md",
      accepted_card("obligation", "appr_00000000a2", "a0", day_at(5, 0), day_at(6, 0)));
  feed("a0", day_at(6, 0), day_at(7, 0));
  const CarryOutcome first = carry();
  EXPECT_EQ(first.lines_written, 1);
  EXPECT_EQ(ledger_.at("a0").booking,
            (LedgerBooking{"appr_00000000a2", day_at(6, 0), day_at(7, 0)}));
  EXPECT_TRUE(commitments().empty());  // the card's own event is booked by its settlement
  EXPECT_EQ(carry().lines_written, 0);
  // Moved again: the booking is the old date now.
  events_.clear();
  feed("a0", day_at(9, 0), day_at(10, 0));
  EXPECT_EQ(carry().lines_written, 1);
  EXPECT_EQ(ledger_.at("a0").booking->start, day_at(9, 0));
  // A timed move of a card's own event is not carried.
  events_.clear();
  feed("a0", day_at(9, 9), day_at(9, 10));
  EXPECT_EQ(carry().lines_written, 0);
}

// Two dates are booked under the card, but the warning comes once per pass, and again on the next
// pass. The commitments stay at two although no ledger line exists to mark them as done.
TEST_F(CarryPass, ACardWithoutIdWarnsOnceAndBooksWithoutLines) {
  put("archive/noid.md", accepted_card("obligation", "", "n0", day_at(0, 9), day_at(0, 10)));
  feed("n1", day_at(7, 9), day_at(7, 10));
  feed("n2", day_at(14, 9), day_at(14, 10));
  for (int run = 0; run < 2; ++run) {
    const CarryOutcome out = carry();
    EXPECT_EQ(out.warnings, (Strings{"carry: archive/noid.md has no id; its dates are booked but "
                                     "not listed"}));
    EXPECT_EQ(out.lines_written, 0);
    EXPECT_EQ(commitments().size(), 2u);
  }
  EXPECT_FALSE(fs::exists(at("state/events-seen.md")));
}

// The student's own drop of d1 is in the ledger before the pass and outranks the accepted series,
// without a warning.
TEST_F(CarryPass, APersonsDropBlocksBookingAndLine) {
  put("archive/acc.md",
      accepted_card("obligation", "appr_00000000a3", "d0", day_at(0, 9), day_at(0, 10)));
  ASSERT_TRUE(append_answered_verdict(vault(), "d1", "Fair", kRunDate, "drop", "student", {}));
  feed("d1", day_at(7, 9), day_at(7, 10));
  for (int run = 0; run < 2; ++run) {
    const CarryOutcome out = carry();
    EXPECT_EQ(out.lines_written, 0);
    EXPECT_TRUE(out.warnings.empty());
  }
  EXPECT_TRUE(commitments().empty());
  EXPECT_EQ(ledger_.at("d1").verdict, EventVerdict::Drop);
}

// The check card comes first in path order, yet the accept card must win.
TEST_F(CarryPass, AnAcceptCardDecidesOverACheckCardAndNoVerdictIsNoBooking) {
  put("archive/a-check.md", event_card("event-check", "executed", "series",
                                       "id: appr_00000000c1\nevents: [k0]\ninstances: []\n"));
  put("archive/b-acc.md",
      accepted_card("opportunity", "appr_00000000a4", "k0", day_at(0, 9), day_at(0, 10)));
  feed("k1", day_at(7, 9), day_at(7, 10));
  carry();
  // An executed check card counts as an obligation, so the opportunity verdict also shows which
  // card decided.
  EXPECT_EQ(ledger_.at("k1").booking->from, "appr_00000000a4");
  EXPECT_EQ(ledger_.at("k1").verdict, EventVerdict::Opportunity);

  put("archive/b-acc.md",
      accepted_card("unsure", "appr_00000000a4", "k0", day_at(0, 9), day_at(0, 10)));
  // With the check card gone, nothing else can answer for the series; clearing the ledger and
  // commitments keeps the k1 booking out of the final check.
  fs::remove(at("archive/a-check.md"));
  fs::remove(at("state/events-seen.md"));
  fs::remove_all(at("commitments"));
  events_.clear();
  feed("k2", day_at(7, 9), day_at(7, 10));
  const CarryOutcome out = carry();
  EXPECT_EQ(out.warnings, (Strings{"carry: archive/b-acc.md has no verdict the carry reads; its "
                                   "series is not booked"}));
  EXPECT_TRUE(commitments().empty());
}

// Blanks in the title are collapsed, and the 81-character location is left out, whereas "Hall 2"
// below is kept as `where`.
TEST(DraftEventCommitment, SlotsOfTimedEventsOnly) {
  EventFields timed{
      "u",  "  Robotics   Night ", std::string(81, 'h'), "", day_at(1, 18), day_at(1, 19, 30), {},
      false};
  auto draft = draft_event_commitment(timed, brisol::commitments::CommitmentLevel::Hard);
  ASSERT_TRUE(draft);
  EXPECT_EQ(dump_yaml_flow(*draft),
            "{from: '2025-03-05', kind: event, level: hard, meets: [{days: [wed], end: '19:30', "
            "start: '18:00'}], title: Robotics Night, until: '2025-03-05'}\n");
  // A slot cannot cross midnight: 22:00 to 01:00 becomes 22:00 to 23:59, and the real end moves
  // into `ends`. The empty title becomes (untitled).
  EventFields overnight{"u", "", "Hall 2", "", day_at(1, 22), day_at(2, 1), {}, false};
  draft = draft_event_commitment(overnight, brisol::commitments::CommitmentLevel::Soft);
  ASSERT_TRUE(draft);
  EXPECT_EQ(dump_yaml_flow(*draft),
            "{ends: 1am the next day, from: '2025-03-05', kind: event, level: soft, meets: [{days: "
            "[wed], end: '23:59', start: '22:00'}], title: (untitled), until: '2025-03-05', "
            "where: Hall 2}\n");
  EventFields all_day{"u", "Fair", "", "", day_at(1, 0), day_at(2, 0), {}, false};
  EXPECT_FALSE(draft_event_commitment(all_day, brisol::commitments::CommitmentLevel::Hard));
}

}  // namespace
}  // namespace brisol::campus
