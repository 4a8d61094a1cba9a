/*
 * Checks event cards end to end against a test vault: which events are due a card, what the
 * written card holds, and how an event's time is worded. The selection tests fill a list of events
 * and a matching ledger, put card files into approvals/ and archive/, and compare the uids picked,
 * in order. The writing test passes a selected group on to the writer, then reads back both the
 * card and the ledger from the vault. The last test needs no vault and compares when-lines with
 * their expected text. Days are counted from the run date, 2025-03-04, so day 1 is Wed 5 Mar.
 */
#include "campus/event_cards.hpp"

#include <gtest/gtest.h>

#include "support/event_test_support.hpp"
#include "support/writer_test_vault.hpp"
#include "vault/note.hpp"

namespace brisol::campus {
namespace {

namespace fs = std::filesystem;

using namespace event_test;
using Strings = std::vector<std::string>;

// Holds the events and the ledger that selection reads side by side; a test adds to both through
// add() and may then edit a ledger entry by uid.
class EventCards : public writer_test::WriterVault {
 protected:
  // The default allowance of 10 lies above the three cards a day, so the daily limit is what binds
  // unless a test passes a smaller number.
  std::vector<EventCardGroup> select(const EventCardKind& kind, std::int64_t allowance = 10) {
    return select_card_events(vault(), kind, events_, ledger_, config_, kRunDate, allowance);
  }
  // The ledger line is written first because it needs event.uid, which the move on the next line
  // gives away. Adding a uid twice replaces its ledger entry but leaves two events in the list,
  // which the series test relies on.
  void add(FeedEvent event, EventVerdict verdict, std::string strength = "") {
    ledger_[event.uid] = judged(event.uid, verdict, "", std::move(strength));
    events_.push_back(std::move(event));
  }
  // Gives the uid of each group's first event in the order selected, so comparisons check the
  // order too; further events of a series don't show here.
  static Strings firsts(const std::vector<EventCardGroup>& groups) {
    Strings out;
    for (const auto& g : groups) out.push_back(g.first.uid);
    return out;
  }

  std::vector<FeedEvent> events_;
  EventLedger ledger_;
  EventsConfig config_;
  vault::WriteCtx ctx_{"agent:events", "cli", "run-1"};
};

TEST_F(EventCards, ThreeCardsPerKindPerDayWithinTheAllowance) {
  // Five separate events at 9:00 to 13:00 tomorrow. With room for three, the earliest three win;
  // an allowance of 2 cuts that to o0 and o1.
  for (int i = 0; i < 5; ++i)
    add(feed_event(fmt::format("o{}", i), "", day_at(1, 9 + i)), EventVerdict::Obligation);
  EXPECT_EQ(firsts(select(obligation_card_kind())), (Strings{"o0", "o1", "o2"}));
  EXPECT_EQ(firsts(select(obligation_card_kind(), 2)), (Strings{"o0", "o1"}));
  EXPECT_TRUE(select(obligation_card_kind(), 0).empty());

  // Two obligation cards first proposed today (one pending, one settled) leave room for one; an
  // opportunity card and one proposed yesterday do not count.
  const std::string today = "first_proposed_at: 2025-03-04\nverdict: obligation\nevents: [x1]\n";
  put("approvals/a.md", event_card("event-accept", "pending", "sx1", today));
  // A settled card in the archive still uses up one of the day's places, so answering a card early
  // doesn't make room for another.
  put("archive/b.md", event_card("event-accept", "executed", "sx2",
                                 "first_proposed_at: 2025-03-04\nverdict: obligation\n"));
  put("approvals/c.md", event_card("event-accept", "pending", "sx3",
                                   "first_proposed_at: 2025-03-04\nverdict: opportunity\n"));
  put("approvals/d.md", event_card("event-accept", "pending", "sx4",
                                   "first_proposed_at: 2025-03-03\nverdict: obligation\n"));
  // Three a day less the two counted cards leaves one place, which goes to o0, the earliest.
  EXPECT_EQ(firsts(select(obligation_card_kind())), (Strings{"o0"}));
}

// Each event but "free" is held back by a different record. "free" starts last, so an event
// wrongly let through would appear ahead of it in the result.
TEST_F(EventCards, AnsweredCardedAndSettledEventsAreKeptAway) {
  add(feed_event("pending-series", "s1", day_at(1, 9)), EventVerdict::Obligation);
  add(feed_event("on-a-card", "s2", day_at(1, 10)), EventVerdict::Obligation);
  add(feed_event("settled-series", "s3", day_at(1, 11)), EventVerdict::Obligation);
  add(feed_event("answered-series", "s4", day_at(1, 12)), EventVerdict::Obligation);
  add(feed_event("source-uid", "s5", day_at(1, 13)), EventVerdict::Obligation);
  add(feed_event("answered", "s6", day_at(1, 14)), EventVerdict::Obligation);
  add(feed_event("declined", "s7", day_at(1, 15)), EventVerdict::Obligation);
  add(feed_event("proposed", "s8", day_at(1, 16)), EventVerdict::Obligation);
  add(feed_event("unsure", "s9", day_at(1, 17)), EventVerdict::Unsure);
  add(feed_event("free", "s10", day_at(1, 18)), EventVerdict::Obligation);
  // These three are held back by their ledger entry alone: an answer by the student, a decline,
  // and an earlier proposal.
  ledger_["answered"].by = "student";
  ledger_["declined"].declined = true;
  ledger_["proposed"].proposed = true;
  // A pending event-check card blocks an obligation card for the same series, so the kind of the
  // earlier card doesn't matter.
  put("approvals/p.md", event_card("event-check", "pending", "s1", ""));
  // The series on this card doesn't match the event's; the uid in its events list is what blocks
  // "on-a-card", even though the card has expired.
  put("archive/q.md", event_card("event-check", "expired", "other", "events: [on-a-card]\n"));
  put("archive/r.md", event_card("event-accept", "rejected", "s3", ""));
  put("archive/s.md", event_card("event-check", "executed", "s4", ""));
  // A calendar approval of another kind has no series here and blocks by its source_uid.
  put("archive/t.md", "---\ntype: approval\nkind: calendar-event\nsource_uid: source-uid\n---\n");
  EXPECT_EQ(firsts(select(obligation_card_kind())), (Strings{"free"}));
}

TEST_F(EventCards, DateRules) {
  // With 14 days, an event on day 14 is due today and one on day 15 is due tomorrow.
  config_.propose_horizon_days = 14;
  // Registration closes in 10 days, the event is in 30: carded from 3 days before the deadline.
  FeedEvent reg = feed_event("reg", "", day_at(30, 9));
  reg.registration = true;
  // Three days before a deadline on day 3 is today, so "reg" is due now, although its start on day
  // 30 would make it wait until day 16.
  reg.registration_deadline = *add_days(kRunDate, 3);
  add(reg, EventVerdict::Obligation);
  FeedEvent late = reg;
  // Both ids have to change, or the copy would share the ledger entry and the series of "reg". Its
  // deadline on day 4 makes it due tomorrow, one day too late for this run.
  late.uid = late.series_uid = "reg-later";
  late.registration_deadline = *add_days(kRunDate, 4);
  add(late, EventVerdict::Obligation);
  add(feed_event("in-14", "", day_at(14, 9)), EventVerdict::Obligation);
  add(feed_event("in-15", "", day_at(15, 9)), EventVerdict::Obligation);
  add(feed_event("past", "", day_at(-1, 9)), EventVerdict::Obligation);
  EXPECT_EQ(firsts(select(obligation_card_kind())), (Strings{"in-14", "reg"}));

  add(feed_event("u-today", "", day_at(0, 23)), EventVerdict::Unsure);
  add(feed_event("u-14", "", day_at(14, 9)), EventVerdict::Unsure);
  add(feed_event("u-15", "", day_at(15, 9)), EventVerdict::Unsure);
  FeedEvent from_roster = feed_event("u-roster", "", day_at(2, 9));
  from_roster.source = "roster";
  add(from_roster, EventVerdict::Unsure);
  // Unsure cards do take roster events, unlike the obligation cards checked below. The order is by
  // start: day 0, day 2, day 14.
  EXPECT_EQ(firsts(select(unsure_card_kind())), (Strings{"u-today", "u-roster", "u-14"}));
  // Obligations read back from the roster get no card.
  FeedEvent roster_obligation = feed_event("o-roster", "", day_at(1, 9));
  roster_obligation.source = "roster";
  // Drops the earlier events so that "in-14" and "reg" can't fill the result; their ledger entries
  // stay but have no event to go with.
  events_.clear();
  add(roster_obligation, EventVerdict::Obligation);
  EXPECT_TRUE(select(obligation_card_kind()).empty());
}

TEST_F(EventCards, SeriesGroupOneAndNineteenAndOpportunitiesGoByProposalOrder) {
  // Wide enough that all 21 daily dates fall inside the horizon, leaving the size of the group as
  // the limit under test.
  config_.propose_horizon_days = 60;
  for (int i = 0; i < 21; ++i)
    add(feed_event(fmt::format("w{:02}", i), "weekly", day_at(i, 18)), EventVerdict::Obligation);
  add(feed_event("w05", "weekly", day_at(5, 18)), EventVerdict::Obligation);  // a repeated uid
  const auto groups = select(obligation_card_kind());
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].first.uid, "w00");
  ASSERT_EQ(groups[0].further.size(), 19u);
  // The first event w00 plus w01 to w19 make twenty, and w20 is left over. Had the repeated w05
  // been counted twice, the nineteenth further event would be w18.
  EXPECT_EQ(groups[0].further.back().uid, "w19");

  events_.clear();
  config_.event_cards = true;
  add(feed_event("late-strong", "", day_at(5, 9)), EventVerdict::Opportunity, "strong");
  add(feed_event("early-plain", "", day_at(1, 9)), EventVerdict::Opportunity);
  add(feed_event("mid-mild", "", day_at(3, 9)), EventVerdict::Opportunity, "mild");
  // Strength comes before date: by start the order would be exactly the reverse, days 1, 3 and 5.
  EXPECT_EQ(firsts(select(opportunity_card_kind())),
            (Strings{"late-strong", "mid-mild", "early-plain"}));
}

TEST_F(EventCards, WrittenCardsAndTheirProposedLines) {
  config_.propose_horizon_days = 60;
  // Six weekly dates of one series, from 5 Mar (day 1) to 9 Apr (day 36). The double space in the
  // title and the line break in the location must come out as single spaces on the card.
  for (int i = 0; i < 6; ++i) {
    FeedEvent e = feed_event(fmt::format("localist:7:{}", i), "localist:7", day_at(1 + 7 * i, 18),
                             day_at(1 + 7 * i, 19, 30), "Robotics  Night");
    e.location = "Hall\n2";
    e.organizer = "Engineering";
    e.url = i == 0 ? "javascript:alert(1)" : "https://example.edu/e";
    add(std::move(e), EventVerdict::Obligation);
  }
  // Set after add(), which would have replaced the entry. The reason of the first event leads the
  // card, with its line break turned into a space.
  ledger_["localist:7:0"].why = "Required for the\nmajor";
  ledger_["localist:7:0"].jid = "0f0e0d0c-1111-2222-3333-444455556666";
  const auto groups = select(obligation_card_kind());
  const Strings written =
      write_event_cards(vault(), obligation_card_kind(), groups, ledger_, kRunDate, ctx_, journal_);
  // The name is built from the title's slug and the first event's start date, not from the run
  // date.
  ASSERT_EQ(written, (Strings{"approvals/event-robotics-night-2025-03-05.md"}));
  const std::string text = get(written[0]);
  // The card is stored with CRLF line ends, as checked further down, so they are normalized before
  // parsing and comparing.
  const auto note = vault::parse_note(vault::normalize_newlines(text));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->body,
            "**Brisol thinks this is required of you.** Required for the major\n\n"
            "Wed 5 Mar 6\xE2\x80\x93"
            "7:30pm · Hall 2 · Engineering\n"
            "Also on: Wed 12 Mar 6\xE2\x80\x93"
            "7:30pm, Wed 19 Mar 6\xE2\x80\x93"
            "7:30pm, "
            "Wed 26 Mar 6\xE2\x80\x93"
            "7:30pm, Wed 2 Apr 6\xE2\x80\x93"
            "7:30pm, "
            "Wed 9 Apr 6\xE2\x80\x93"
            "7:30pm\n\n"
            "Approve to put it on your schedule for that day. Reject and it's dropped. Either way "
            "you won't be asked again.\n");
  // "+5 more" counts the further dates: six events less the one named in the title.
  EXPECT_EQ(get_text_or_empty(note->frontmatter, "title"),
            "Required · Robotics Night · Wed 5 Mar 6\xE2\x80\x93"
            "7:30pm · +5 more");
  EXPECT_EQ(get_text_or_empty(note->frontmatter, "expires"), "2025-03-05");
  EXPECT_EQ(get_text_or_empty(note->frontmatter, "judgment_kind"), "event");
  EXPECT_EQ(get_text_or_empty(note->frontmatter, "verdict"), "obligation");
  const YamlValue* instances = get_field(note->frontmatter, "instances");
  ASSERT_TRUE(instances && instances->is_sequence());
  ASSERT_EQ(instances->as_sequence().size(), 6u);
  // The script link is left out; a plain link is kept.
  EXPECT_EQ(get_text_or_empty(instances->as_sequence()[0], "url"), "");
  EXPECT_EQ(get_text_or_empty(instances->as_sequence()[1], "url"), "https://example.edu/e");
  EXPECT_EQ(get_text_or_empty(instances->as_sequence()[0], "start"), "2025-03-05T18:00:00");
  // Read back from the vault, because ledger_ is passed as const and can't show what was written.
  // All six dates must be marked, not just the first.
  const EventLedger after = load_event_ledger(vault()).value();
  int proposed = 0;
  for (const auto& [uid, entry] : after) proposed += entry.proposed ? 1 : 0;
  EXPECT_EQ(proposed, 6);
  EXPECT_TRUE(text.find("\r\n") != std::string::npos);

  // A second card of the same name and date gets "-2"; an unsure card carries the buttons.
  const EventCardGroup other{feed_event("u", "", day_at(1, 9), std::nullopt, "Robotics night!"),
                             {}};
  EXPECT_EQ(write_event_cards(vault(), obligation_card_kind(), std::span(&other, 1), ledger_,
                              kRunDate, ctx_, journal_),
            (Strings{"approvals/event-robotics-night-2025-03-05-2.md"}));
  // The unsure kind has its own file prefix, so the same title and date need no number here.
  const Strings check = write_event_cards(vault(), unsure_card_kind(), std::span(&other, 1),
                                          ledger_, kRunDate, ctx_, journal_);
  ASSERT_EQ(check, (Strings{"approvals/event-check-robotics-night-2025-03-05.md"}));
  const std::string check_text = vault::normalize_newlines(get(check[0]));
  EXPECT_NE(check_text.find("```meta-bind-button\nlabel: Approve"), std::string::npos);
  EXPECT_EQ(check_text.find("verdict:"), std::string::npos);
}

TEST(EventWhen, WhenLines) {
  struct Case {
    CivilDateTime start;
    std::optional<CivilDateTime> end;
    std::string want;
  };
  // Ends at midnight are exclusive: from day 1 to day 4 at 0:00 covers 5 to 7 Mar. An end equal to
  // the start is left out, an evening that runs past midnight shows its two dates without times,
  // and am or pm is written once when both ends share it.
  const Case cases[] = {
      {day_at(1, 18), day_at(1, 19, 30),
       "Wed 5 Mar 6\xE2\x80\x93"
       "7:30pm"},
      {day_at(1, 11), day_at(1, 13),
       "Wed 5 Mar 11am\xE2\x80\x93"
       "1pm"},
      {day_at(1, 0), day_at(4, 0), "Wed 5 Mar \xE2\x80\x93 Fri 7 Mar"},
      {day_at(1, 0), day_at(2, 0), "Wed 5 Mar"},
      {day_at(1, 18), day_at(1, 18), "Wed 5 Mar 6pm"},
      {day_at(1, 18), std::nullopt, "Wed 5 Mar 6pm"},
      {day_at(1, 22), day_at(2, 1), "Wed 5 Mar \xE2\x80\x93 Thu 6 Mar"},
      {day_at(1, 9, 15), day_at(1, 10),
       "Wed 5 Mar 9:15\xE2\x80\x93"
       "10am"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_event_when(feed_event("u", "", c.start, c.end)), c.want) << c.want;
  }
  // An event without a start still gets a line, worded from a fallback date.
  EXPECT_EQ(format_event_when(feed_event("u", "", std::nullopt)), "Thu 1 Jan");
  EXPECT_EQ(format_event_date(ymd(2025, 10, 6)), "Mon 6 Oct");
}

}  // namespace
}  // namespace brisol::campus
