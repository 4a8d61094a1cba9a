#include "console/event_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/restamped_row.hpp"
#include "support/support.hpp"
#include "support/test_dates.hpp"
#include "vault/note_cache.hpp"
#include "vault/note_table.hpp"

namespace brisol::console {
namespace {

namespace fs = std::filesystem;
using brisol::testing::read_file;
using brisol::testing::TempDir;
using brisol::testing::write_file;
using campus::EventLedger;
using campus::EventLedgerEntry;
using campus::EventVerdict;
using campus::LedgerBooking;

// An archived approval card; `instances` is a flow list of event payloads.
std::string card(std::string_view kind, std::string_view status, std::string_view id,
                 std::string_view instances, std::string_view executed_at = "2025-03-01T10:00") {
  return fmt::format(
      "---\ntype: approval\nkind: {}\nstatus: {}\nid: {}\nexecuted_at: '{}'\ninstances: {}\n---\n",
      kind, status, id, executed_at, instances);
}

std::string instance(std::string_view uid, std::string_view title, std::string_view start,
                     std::string_view end) {
  return fmt::format("{{uid: '{}', title: '{}', start: '{}:00', end: '{}:00'}}", uid, title, start,
                     end);
}

EventLedgerEntry booked(std::string uid, std::string from, CivilDateTime start, CivilDateTime end,
                        std::string title = "Booked") {
  EventLedgerEntry entry;
  entry.uid = std::move(uid);
  entry.title = std::move(title);
  entry.verdict = EventVerdict::Obligation;
  entry.booking = LedgerBooking{std::move(from), start, end};
  return entry;
}

TEST(EventRows, FieldEqualsWordTrimsAndComparesExactly) {
  const YamlValue fm = YamlValue::mapping();
  EXPECT_FALSE(field_equals_word(fm, "status", "executed"));
  struct Case {
    YamlValue value;
    bool want;
  } cases[] = {{YamlValue::string("executed"), true},
               {YamlValue::string("  executed\t"), true},
               {YamlValue::string("Executed"), false},
               {YamlValue::string("executed now"), false},
               {YamlValue::boolean(true), false}};
  for (const auto& c : cases) {
    YamlValue note = YamlValue::mapping();
    note.as_mapping().emplace_back(YamlValue::string("status"), c.value);
    EXPECT_EQ(field_equals_word(note, "status", "executed"), c.want);
  }
}

TEST(EventRows, ExecutedAtReadsADateOrTheDateOfADateTime) {
  const struct {
    std::string_view text;
    std::optional<Date> want;
  } cases[] = {
      {"2025-03-01", ymd(2025, 3, 1)},
      {"2025-03-01T10:00", ymd(2025, 3, 1)},
      {"2025-03-01 10:00:00", ymd(2025, 3, 1)},
      {"2025-03-01T", ymd(2025, 3, 1)},
      {"2025-3-1", ymd(2025, 3, 1)},
      {"2025-03-01x", std::nullopt},
      {"2025-02-30T10:00", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(executed_at_date(c.text), c.want) << c.text;
}

class EventCardStateVault : public ::testing::Test {
 protected:
  void put(std::string_view rel, std::string_view text) const { write_file(dir_ / rel, text); }
  EventCardState state(const EventLedger& ledger = {}) const {
    return event_card_state(dir_.path(), ledger);
  }
  // Saves the vault's note table, dated long after the notes so that every row is trusted.
  fs::path save_trusted_table() const {
    const fs::path table = vault::note_table_path(dir_.path());
    {
      vault::NoteReadScope scope;
      vault::save_note_table(dir_.path(), *vault::list_vault_note_facts(dir_.path()));
    }
    fs::last_write_time(table, fs::file_time_type::clock::now() + std::chrono::seconds(30));
    return table;
  }
  // The state read through the table is the state read from the notes themselves.
  void expect_same_through_table(const EventLedger& ledger, const EventCardState& plain) const {
    vault::NoteReadScope scope;
    const EventCardState through = state(ledger);
    EXPECT_EQ(through.accepted, plain.accepted);
    EXPECT_EQ(through.day_rows, plain.day_rows);
    EXPECT_EQ(through.executed_on, plain.executed_on);
    EXPECT_EQ(through.card_events, plain.card_events);
  }
  TempDir dir_;
};

TEST_F(EventCardStateVault, ArchivedCardsBookTheirInstances) {
  // An all-day Friday (00:00 to Saturday 00:00) is one day row; a timed instance is only accepted.
  put("archive/a.md",
      card("event-accept", "executed", "appr_00000000aa",
           "[" + instance("u:fair", "Fair", "2025-03-07T00:00", "2025-03-08T00:00") + ", " +
               instance("u:talk", "Talk", "2025-03-05T18:00", "2025-03-05T19:00") +
               ", {uid: '', start: x}]"));
  // The same id again later in path order: its execution date does not replace the first.
  put("archive/b.md", card("event-check", "executed", "appr_00000000aa", "[]", "2025-03-02"));
  // Not a note id: instances count, the card has no entry of its own.
  put("archive/c.md",
      card("event-accept", "executed", "card-7",
           "[" + instance("u:camp", "Camp", "2025-03-10T00:00", "2025-03-12T00:00") + "]"));
  // Contribute nothing: a pending card in archive/, an executed card in approvals/, a card of
  // another kind (its execution date counts when a booking came from it).
  put("archive/d.md",
      card("event-accept", "pending", "appr_00000000dd",
           "[" + instance("u:no1", "No", "2025-03-07T00:00", "2025-03-08T00:00") + "]"));
  put("approvals/e.md",
      card("event-accept", "executed", "appr_00000000ee",
           "[" + instance("u:no2", "No", "2025-03-07T00:00", "2025-03-08T00:00") + "]"));
  put("archive/f.md",
      card("amend", "executed", "appr_00000000ff",
           "[" + instance("u:no3", "No", "2025-03-07T00:00", "2025-03-08T00:00") + "]",
           "2025-02-20 09:00"));
  put("archive/g.md", "---\ntype: [unclosed\n---\n");
  put("archive/h.md", card("amend", "executed", "appr_00000000hh", "[]", "2025-02-21"));

  EventLedger ledger;
  const auto late = booked("u:late", "appr_00000000ff", CivilDateTime::at(ymd(2025, 3, 9), 10, 0),
                           CivilDateTime::at(ymd(2025, 3, 9), 11, 0));
  ledger.emplace(late.uid, late);
  const auto talk = booked("u:talk", "appr_00000000aa", CivilDateTime::at(ymd(2025, 3, 5), 18, 0),
                           CivilDateTime::at(ymd(2025, 3, 5), 19, 0));
  ledger.emplace(talk.uid, talk);
  // Execution dates of the cards the bookings came from only (not of appr_00000000hh).
  const EventCardState s = state(ledger);
  EXPECT_EQ(s.accepted, (std::set<std::string>{"u:camp", "u:fair", "u:late", "u:talk"}));
  EXPECT_EQ(s.day_rows,
            (std::vector<EventDayRow>{{"u:fair", "Fair", ymd(2025, 3, 7), ymd(2025, 3, 7)},
                                      {"u:camp", "Camp", ymd(2025, 3, 10), ymd(2025, 3, 11)}}));
  EXPECT_EQ(s.executed_on, (std::map<std::string, Date>{{"appr_00000000aa", ymd(2025, 3, 1)},
                                                        {"appr_00000000ff", ymd(2025, 2, 20)}}));
  EXPECT_EQ(
      s.card_events,
      (std::map<std::string, std::set<std::string>>{{"appr_00000000aa", {"u:fair", "u:talk"}}}));
}

// The archive is read through the note table: a rank run's facts name the executed cards, and
// only those that book events or that a booking came from are read. What the table cannot tell
// (a `type` with white space around it, an id that reads only once trimmed) is read.
TEST_F(EventCardStateVault, ArchivedCardsComeThroughTheNoteTableAsWithoutIt) {
  put("archive/a.md",
      card("event-accept", "executed", "appr_00000000aa",
           "[" + instance("u:fair", "Fair", "2025-03-07T00:00", "2025-03-08T00:00") + "]"));
  put("archive/b.md", card("amend", "executed", "appr_00000000bb", "[]", "2025-02-20"));
  put("archive/c.md", card("amend", "executed", "appr_00000000cc", "[]", "2025-02-21"));
  put("archive/d.md",
      "---\ntype: ' approval '\nkind: event-check\nstatus: executed\nid: appr_00000000dd\n"
      "instances: [" +
          instance("u:loose", "Loose", "2025-03-10T00:00", "2025-03-11T00:00") + "]\n---\n");
  put("archive/e.md",
      "---\ntype: approval\nkind: notice\nstatus: executed\nid: ' appr_00000000ee '\n"
      "executed_at: '2025-02-22'\n---\n");
  put("archive/t.md", "---\nid: task_0000000001\ntitle: Done\nstatus: done\n---\n");
  EventLedger ledger;
  for (const auto& [uid, from] :
       {std::pair("u:b", "appr_00000000bb"), std::pair("u:e", "appr_00000000ee")}) {
    ledger.emplace(uid, booked(uid, from, CivilDateTime::at(ymd(2025, 3, 9), 10, 0),
                               CivilDateTime::at(ymd(2025, 3, 9), 11, 0)));
  }
  const EventCardState plain = state(ledger);
  EXPECT_EQ(plain.accepted, (std::set<std::string>{"u:b", "u:e", "u:fair", "u:loose"}));
  EXPECT_EQ(plain.executed_on,
            (std::map<std::string, Date>{{"appr_00000000bb", ymd(2025, 2, 20)},
                                         {"appr_00000000ee", ymd(2025, 2, 22)}}));

  const fs::path table = save_trusted_table();
  expect_same_through_table(ledger, plain);
  // A table that says the event card is not an executed one is believed while its digest
  // holds (the card is not read), and is rebuilt, not believed, when it does not.
  std::string text = read_file(table);
  const std::size_t row = text.find("archive/a.md\t");
  // The flag is the row's last cell but the digest of the note's bytes.
  const std::size_t end = text.rfind('\t', text.find('\n', row));
  ASSERT_EQ(text.substr(end - 2, 2), "\t1");
  text[end - 1] = '0';
  for (const bool sealed : {true, false}) {
    write_file(table, sealed ? testing::resealed(text) : text);
    fs::last_write_time(table, fs::file_time_type::clock::now() + std::chrono::seconds(30));
    vault::NoteReadScope scope;
    EXPECT_EQ(state(ledger).accepted.contains("u:fair"), !sealed) << sealed;
  }
}

// Through the table, an event card that no booking asks about adds only its instances, however
// its frontmatter writes the key; one that a booking asks about adds its execution date too.
TEST_F(EventCardStateVault, EventCardsThroughTheNoteTableKeepInstancesHoweverTheKeyIsWritten) {
  const std::string fair =
      "[" + instance("u:fair", "Fair", "2025-03-07T00:00", "2025-03-08T00:00") + "]";
  const std::string camp =
      "[" + instance("u:camp", "Camp", "2025-03-10T00:00", "2025-03-12T00:00") + "]";
  put("archive/a.md", card("event-accept", "executed", "appr_00000000aa", fair));
  put("archive/b.md",
      "---\ntype: approval\nkind: event-check\nstatus: executed\nid: appr_00000000bb\n"
      "\"\\x69nstances\": " +
          camp + "\n---\n");
  put("archive/c.md",
      "---\ntype: approval\nkind: event-check\nstatus: executed\nid: appr_00000000cc\n"
      "'instances': [" +
          instance("u:talk", "Talk", "2025-03-05T18:00", "2025-03-05T19:00") + "]\n---\n");
  put("archive/d.md",
      "---\ntype: approval\nkind: event-check\nstatus: executed\nid: appr_00000000dd\n"
      "executed_at: '2025-02-22'\n---\nNo events here.\n");
  // A booking asks for the date of the card without instances: that card is read whole.
  EventLedger ledger;
  ledger.emplace("u:late",
                 booked("u:late", "appr_00000000dd", CivilDateTime::at(ymd(2025, 3, 9), 10, 0),
                        CivilDateTime::at(ymd(2025, 3, 9), 11, 0)));
  const EventCardState plain = state(ledger);
  EXPECT_EQ(plain.accepted, (std::set<std::string>{"u:camp", "u:fair", "u:late", "u:talk"}));
  EXPECT_EQ(plain.day_rows.size(), 2u);
  EXPECT_EQ(plain.executed_on,
            (std::map<std::string, Date>{{"appr_00000000dd", ymd(2025, 2, 22)}}));

  save_trusted_table();
  expect_same_through_table(ledger, plain);
}

TEST_F(EventCardStateVault, LedgerBookingsReshapeRowsAndDeclinesRemoveTheUidEverywhere) {
  put("archive/a.md",
      card("event-accept", "executed", "appr_00000000aa",
           "[" + instance("u:fair", "Fair", "2025-03-07T00:00", "2025-03-08T00:00") + ", " +
               instance("u:expo", "Expo", "2025-03-07T00:00", "2025-03-08T00:00") + ", " +
               instance("u:gone", "Gone", "2025-03-07T00:00", "2025-03-08T00:00") + "]"));
  put("commitments/night.md",
      "---\nkind: event\nstatus: confirmed\ntitle: Night\nsource_uid: u:night\n"
      "meets: [{days: [wed], start: '18:00', end: '19:00'}]\n---\n");
  EventLedger ledger;
  auto add = [&](EventLedgerEntry e) { ledger.emplace(e.uid, std::move(e)); };
  // Booked again as a timed event: the row goes, the acceptance stays.
  add(booked("u:fair", "appr_00000000aa", CivilDateTime::at(ymd(2025, 3, 7), 10, 0),
             CivilDateTime::at(ymd(2025, 3, 7), 12, 0)));
  // Booked over two whole days: the row's days change in place.
  add(booked("u:expo", "appr_00000000aa", CivilDateTime::at(ymd(2025, 3, 6), 0, 0),
             CivilDateTime::at(ymd(2025, 3, 8), 0, 0)));
  // A booking of its own starting the same day as Expo: ordered by title, then uid.
  add(booked("u:b-art", "appr_00000000bb", CivilDateTime::at(ymd(2025, 3, 6), 9, 0),
             CivilDateTime::at(ymd(2025, 3, 7), 10, 0), "Art"));
  add(booked("u:a-art", "appr_00000000bb", CivilDateTime::at(ymd(2025, 3, 6), 0, 0),
             CivilDateTime::at(ymd(2025, 3, 6), 0, 0), "Art"));
  // Declined: out of accepted and rows, whether a card, a commitment or a booking accepted it.
  EventLedgerEntry gone = booked("u:gone", "appr_00000000aa", {}, {});
  gone.declined = true;
  add(gone);
  EventLedgerEntry night;
  night.uid = "u:night";
  night.declined = true;
  add(night);
  // A verdict without a booking accepts nothing.
  EventLedgerEntry judged;
  judged.uid = "u:judged";
  judged.verdict = EventVerdict::Opportunity;
  add(judged);

  const EventCardState s = state(ledger);
  EXPECT_EQ(s.accepted, (std::set<std::string>{"u:a-art", "u:b-art", "u:expo", "u:fair"}));
  EXPECT_EQ(s.day_rows,
            (std::vector<EventDayRow>{{"u:a-art", "Art", ymd(2025, 3, 6), ymd(2025, 3, 6)},
                                      {"u:b-art", "Art", ymd(2025, 3, 6), ymd(2025, 3, 7)},
                                      {"u:expo", "Expo", ymd(2025, 3, 6), ymd(2025, 3, 7)}}));

  // Without the decline, the confirmed event commitment accepts its uid.
  ledger.erase("u:night");
  EXPECT_TRUE(state(ledger).accepted.contains("u:night"));
}

TEST_F(EventCardStateVault, ComingUpMarksAcceptedEventsAndTellsASeriesAnswer) {
  put("state/events.md",
      "# Event roster\n\n## Coming up\n\n### Tue 2025-03-04\n\n"
      "- 09:00\xE2\x80\x93"
      "10:00 \xC2\xB7 **Breakfast** \xC2\xB7 `u:early`\n"
      "### Wed 2025-03-05\n\n"
      "- 18:00\xE2\x80\x93"
      "19:30 \xC2\xB7 **Robotics Night** \xC2\xB7 Engineering \xC2\xB7 "
      "@ Hall 2 \xC2\xB7 `u:robot`\n"
      "- 19:00\xE2\x80\x93"
      "20:00 \xC2\xB7 **Chess** \xC2\xB7 `u:chess`\n"
      "- 20:00\xE2\x80\x93"
      "21:00 \xC2\xB7 **Own card** \xC2\xB7 `u:own`\n"
      "- 21:00\xE2\x80\x93"
      "22:00 \xC2\xB7 **Skipped** \xC2\xB7 `u:drop`\n");
  put("archive/series.md", card("event-check", "executed", "appr_00000000aa", "[]", "2025-03-01"));
  put("archive/own.md",
      card("event-accept", "executed", "appr_00000000bb",
           "[" + instance("u:own", "Own card", "2025-03-05T20:00", "2025-03-05T21:00") + "]"));
  EventLedger ledger;
  auto add = [&](EventLedgerEntry e) { ledger.emplace(e.uid, std::move(e)); };
  const auto at = [](int day, int hour) { return CivilDateTime::at(ymd(2025, 3, day), hour, 0); };
  add(booked("u:early", "appr_00000000aa", at(4, 9), at(4, 10)));
  add(booked("u:robot", "appr_00000000aa", at(5, 18), at(5, 19)));
  add(booked("u:chess", "appr_00000000cc", at(5, 19), at(5, 20)));
  add(booked("u:own", "appr_00000000bb", at(5, 20), at(5, 21)));
  EventLedgerEntry drop;
  drop.uid = "u:drop";
  drop.verdict = EventVerdict::Drop;
  add(drop);

  const EventCardState s = state(ledger);
  // 08:30 on the 4th: the breakfast at 09:00 is still ahead; at 09:30 it is not.
  auto items = coming_up_panel(dir_.path(), ledger, s, ymd(2025, 3, 4), at(4, 8));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].uid, "u:early");
  items = coming_up_panel(dir_.path(), ledger, s, ymd(2025, 3, 4),
                          CivilDateTime::at(ymd(2025, 3, 4), 9, 30));
  ASSERT_EQ(items.size(), 3u);
  const ComingUpItem& robot = items[0];
  EXPECT_EQ(robot.uid, "u:robot");
  EXPECT_EQ(robot.start, "2025-03-05T18:00");
  EXPECT_EQ(robot.when, "Wed 3/5 18:00");
  EXPECT_EQ(robot.location, "Hall 2");
  EXPECT_EQ(robot.organizer, "Engineering");
  EXPECT_TRUE(robot.accepted);
  EXPECT_EQ(robot.provenance, "Accepted \xC2\xB7 from your answer to the series on Sat 3/1");
  // A booking whose card is unknown: the series text without a date.
  EXPECT_EQ(items[1].provenance, "Accepted \xC2\xB7 from your answer to the series");
  EXPECT_EQ(items[1].location, "");
  // Booked by the card that listed it: accepted, no provenance.
  EXPECT_EQ(items[2].uid, "u:own");
  EXPECT_TRUE(items[2].accepted);
  EXPECT_FALSE(items[2].provenance);
}

}  // namespace
}  // namespace brisol::console
