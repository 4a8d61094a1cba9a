#include "journal/note_places.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "journal/journal_order.hpp"
#include "journal/journal_record.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::journal {
namespace {

// A create ("+"), move (">") or archive ("x") record of note `id` at minute `minute`.
JournalRecord rec(char kind, const std::string& id, int minute, const std::string& path,
                  const std::string& to = "", const std::string& device = "a-desk",
                  const std::string& actor = "student", int seq = 1) {
  JsonValue r = {{"ts", fmt::format("2026-03-04T08:{:02}:00.000Z", minute)},
                 {"device", device},
                 {"actor", actor},
                 {"via", "cli"},
                 {"id", id},
                 {"path", path},
                 {"seq", seq}};
  r["op"] = kind == '+' ? "create" : kind == '>' ? "move" : "delete";
  r["new"] = kind == '+' ? JsonValue{{"id", id}} : JsonValue(to);
  return JournalRecord::from_json(r);
}

std::map<std::string, std::string> places_of(JournalRecords records, std::string_view here = "") {
  sort_journal_records(records);
  std::map<std::string, std::string> out;
  const NotePlaces places = NotePlaces::of(records, here);
  for (const auto& [id, path] : places.places()) out.emplace(id, path);
  return out;
}

const std::string kX = "task_00000000a1", kY = "task_00000000b2", kZ = "task_00000000c3";

// The latest create, move or archive names the path, whoever wrote it and whatever the desktops
// did in between: a move and its move back, an archive and a restore, two desktops' concurrent
// moves, a move beside an archive. At equal times the student beats an agent and the greater
// device wins.
TEST(NotePlaces, TheLatestPlacingRecordNamesThePath) {
  struct Case {
    const char* what;
    JournalRecords records;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"moved away and back",
       {rec('+', kX, 1, "tasks/n1.md"), rec('>', kX, 2, "tasks/n1.md", "tasks/x.md"),
        rec('>', kX, 3, "tasks/x.md", "tasks/n1.md")},
       "tasks/n1.md"},
      {"archived and restored",
       {rec('+', kX, 1, "tasks/n1.md"), rec('x', kX, 2, "tasks/n1.md", "archive/n1.md"),
        rec('>', kX, 3, "archive/n1.md", "tasks/n1.md")},
       "tasks/n1.md"},
      {"two desktops move at once: the later",
       {rec('+', kX, 1, "tasks/n1.md"), rec('>', kX, 4, "tasks/n1.md", "tasks/y.md", "b-desk"),
        rec('>', kX, 3, "tasks/n1.md", "tasks/x.md")},
       "tasks/y.md"},
      {"a move after an archive on another desktop",
       {rec('+', kX, 1, "tasks/n1.md"), rec('x', kX, 2, "tasks/n1.md", "archive/n1.md"),
        rec('>', kX, 3, "tasks/n1.md", "tasks/x.md", "b-desk")},
       "tasks/x.md"},
      {"the student beats an agent at one time",
       {rec('+', kX, 1, "tasks/n1.md"), rec('>', kX, 2, "tasks/n1.md", "tasks/s.md"),
        rec('>', kX, 2, "tasks/n1.md", "tasks/g.md", "z-desk", "agent:brisol.judge")},
       "tasks/s.md"},
      {"the greater device at one time and class",
       {rec('+', kX, 1, "tasks/n1.md"), rec('>', kX, 2, "tasks/n1.md", "tasks/b.md", "b-desk"),
        rec('>', kX, 2, "tasks/n1.md", "tasks/a.md", "a-desk")},
       "tasks/b.md"},
      {"sync's own moves decide nothing",
       {rec('+', kX, 1, "tasks/n1.md"),
        rec('>', kX, 5, "tasks/n1.md", "tasks/s.md", "a-desk", "agent:brisol.sync")},
       "tasks/n1.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(places_of(c.records)[kX], c.want) << c.what;
  }
  // A record outside the note folders, or of no note id, places nothing.
  EXPECT_TRUE(
      places_of({rec('+', "not-an-id", 1, "tasks/a.md"), rec('+', kX, 1, "state/a.md")}).empty());
}

// Notes that name one path share it by the replay of their records: a note takes its target when
// no other note holds it at that point, else the first numbered name free then, letter case aside.
TEST(NotePlaces, NotesNamingOnePathShareItByTheirOrder) {
  const JournalRecords records = {
      rec('+', kY, 3, "tasks/a.md", "", "b-desk"),
      rec('+', kX, 1, "tasks/n.md"),
      rec('>', kX, 2, "tasks/n.md", "tasks/A.md"),
      rec('+', kZ, 4, "tasks/a-2.md", "", "c-desk"),
      rec('+', "task_00000000d4", 5, "tasks/a.md", "", "c-desk"),
  };
  const auto places = places_of(records);
  EXPECT_EQ(places.at(kX), "tasks/A.md");
  EXPECT_EQ(places.at(kY), "tasks/a-2.md");
  EXPECT_EQ(places.at(kZ), "tasks/a-2-2.md");
  EXPECT_EQ(places.at("task_00000000d4"), "tasks/a-3.md");
  // Whatever order the records came in.
  JournalRecords shuffled = records;
  std::mt19937 rng(5);
  for (int i = 0; i < 20; ++i) {
    std::ranges::shuffle(shuffled, rng);
    EXPECT_EQ(places_of(shuffled), places);
  }
}

// A note keeps the name it was given until a record of its own moves it: other notes leaving a
// name never rename it, and every arrival order of the records gives the same names.
TEST(NotePlaces, ANoteKeepsItsNameUntilItsOwnRecordMovesIt) {
  const std::string kW = "task_00000000d4";
  struct Case {
    const char* what;
    JournalRecords records;
    std::map<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"two earlier creates at the name, then one of them moves away",
       {rec('+', kY, 1, "tasks/a.md", "", "b-desk"), rec('+', kZ, 2, "tasks/a.md", "", "c-desk"),
        rec('+', kX, 3, "tasks/a.md"), rec('>', kY, 4, "tasks/a.md", "tasks/y.md", "b-desk")},
       {{kY, "tasks/y.md"}, {kZ, "tasks/a-2.md"}, {kX, "tasks/a-3.md"}}},
      {"the note holding the plain name moves away",
       {rec('+', kX, 1, "tasks/n.md"), rec('+', kY, 2, "tasks/n.md", "", "b-desk"),
        rec('>', kX, 3, "tasks/n.md", "tasks/m.md")},
       {{kX, "tasks/m.md"}, {kY, "tasks/n-2.md"}}},
      {"a numbered note moved by its own record to the freed name",
       {rec('+', kX, 1, "tasks/n.md"), rec('+', kY, 2, "tasks/n.md", "", "b-desk"),
        rec('>', kX, 3, "tasks/n.md", "tasks/m.md"),
        rec('>', kY, 4, "tasks/n-2.md", "tasks/n.md", "b-desk")},
       {{kX, "tasks/m.md"}, {kY, "tasks/n.md"}}},
      {"concurrent creates at one time: the lesser device first",
       {rec('+', kY, 2, "tasks/a.md", "", "c-desk"), rec('+', kX, 2, "tasks/a.md", "", "b-desk")},
       {{kX, "tasks/a.md"}, {kY, "tasks/a-2.md"}}},
      {"a ring of moves on two desktops",
       {rec('+', kX, 1, "tasks/p.md"), rec('+', kY, 1, "tasks/q.md", "", "b-desk"),
        rec('>', kX, 3, "tasks/p.md", "tasks/q.md"),
        rec('>', kY, 4, "tasks/q.md", "tasks/p.md", "b-desk")},
       {{kX, "tasks/q-2.md"}, {kY, "tasks/p.md"}}},
      {"a ring of moves on one desktop through a free name",
       {rec('+', kX, 1, "tasks/p.md"), rec('+', kY, 1, "tasks/q.md", "", "a-desk", "student", 2),
        rec('>', kX, 3, "tasks/p.md", "tasks/t.md"), rec('>', kY, 4, "tasks/q.md", "tasks/p.md"),
        rec('>', kX, 5, "tasks/t.md", "tasks/q.md")},
       {{kX, "tasks/q.md"}, {kY, "tasks/p.md"}}},
      {"archive names are shared the same way, and a restore takes its name back",
       {rec('+', kX, 1, "tasks/n.md"), rec('x', kX, 2, "tasks/n.md", "archive/n.md"),
        rec('+', kY, 3, "tasks/n.md", "", "b-desk"),
        rec('x', kY, 4, "tasks/n.md", "archive/n.md", "b-desk"),
        rec('>', kX, 5, "archive/n.md", "tasks/n.md"), rec('+', kW, 6, "tasks/n.md", "", "c-desk")},
       {{kX, "tasks/n.md"}, {kY, "archive/n-2.md"}, {kW, "tasks/n-2.md"}}},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    EXPECT_EQ(places_of(c.records), c.want) << c.what;
    JournalRecords shuffled = c.records;
    for (int i = 0; i < 8; ++i) {
      std::ranges::shuffle(shuffled, rng);
      EXPECT_EQ(places_of(shuffled), c.want) << c.what << " (shuffled)";
    }
  }
}

// This desktop's own records, sync's among them, say where it last put a note; another
// desktop's say nothing of that.
TEST(NotePlaces, LocalIsWhereThisDesktopLastPutTheNote) {
  JournalRecords records = {
      rec('+', kX, 1, "tasks/n1.md", "", "b-desk"),
      rec('+', kX, 2, "tasks/n1.md", "", "a-desk", "agent:brisol.sync"),
      rec('>', kX, 4, "tasks/n1.md", "tasks/y.md", "b-desk"),
      rec('>', kX, 5, "tasks/n1.md", "tasks/y.md", "a-desk", "agent:brisol.sync"),
      rec('+', kY, 1, "tasks/m.md", "", "b-desk"),
  };
  sort_journal_records(records);
  const NotePlaces places = NotePlaces::of(records, "a-desk");
  ASSERT_NE(places.local(kX), nullptr);
  EXPECT_EQ(*places.local(kX), "tasks/y.md");
  EXPECT_EQ(places.local(kY), nullptr);
  EXPECT_EQ(*places.place(kY), "tasks/m.md");
}

}  // namespace
}  // namespace brisol::journal
