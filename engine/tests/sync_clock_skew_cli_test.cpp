// Whole-process runs of desktops whose clocks disagree, syncing through one account on the
// loopback fake service: the second desktop's clock is 45 seconds or 5 minutes behind the first's
// (or ahead), with 10 seconds or a minute between commands. A move, archive, restore or set made
// after seeing the other desktop's change stands on every desktop whatever the clocks say, and a
// note keeps the name the sync gave it when other notes move.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/keyring_daemon.hpp"
#include "support/support.hpp"
#include "support/sync_desks.hpp"
#include "support/sync_records.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/note_fields.hpp"
#include "vault/note.hpp"

// A namespace of its own: the unity build puts this file beside the other sync tests.
namespace brisol::testing::sync_clock_skew {
namespace {

constexpr const char* kTarget = "brisol:session:skew";
constexpr const char* kToken = "tok-skew-1";

using Notes = DeskNotes;

// How the clocks of the desktops disagree: each desktop's offset from the common time, and the
// time between two commands.
struct Clocks {
  const char* what;
  std::vector<int> offset_s;
  int step_s;
};

const std::vector<Clocks> kSkews = {
    {"b 45 s behind", {0, -45, 0}, 10},
    {"b 5 min behind", {0, -300, 0}, 60},
    {"b 45 s ahead", {0, 45, 0}, 10},
    {"b 5 min ahead", {0, 300, 0}, 60},
};

class Desks : public SyncDesks {
 public:
  // From 09:00, so that a clock behind stays on the same day.
  Desks(int count, const Clocks& clocks)
      : SyncDesks(
            count,
            {.target = kTarget,
             .token = kToken,
             .clocks = {.start_s = 3600, .step_s = clocks.step_s, .offset_s = clocks.offset_s}}) {}

  // Every desktop syncs, round after round, until a round changes nothing; then each runs the
  // planning run, whose hand-edit pass must find nothing the student did not do.
  void settle() {
    SyncDesks::settle();
    for (int d = 0; d < count(); ++d) run(d, {"rank", "--today", "2026-03-04"});
  }

  // The paths that carry `id` and the note's `title` on every desktop alike, each id once, and
  // nothing journaled via "external" anywhere (no test here edits by hand).
  std::map<std::string, std::string> expect_alike() const {
    SyncDesks::expect_alike();
    for (int d = 0; d < count(); ++d) {
      SCOPED_TRACE(vaults[d].filename().string());
      for (const std::string& line : journal_lines_of(vaults[d])) {
        EXPECT_EQ(line.find("\"via\":\"external\""), std::string::npos) << line;
      }
    }
    std::map<std::string, std::string> where;  // id -> path
    for (const auto& [path, fm] : notes(0)) {
      if (fm.is_object()) where[fm.value("id", "")] = path;
    }
    return where;
  }
};

// One act of the second desktop made after the first desktop's change reached it, and where the
// note ends on every desktop.
struct SeenCase {
  const char* what;
  std::function<void(Desks&)> first;   // on a-desk, after both hold tasks/n.md
  std::function<void(Desks&)> second;  // on b-desk, after it pulled the first's change
  std::string want;                    // the note's path at the end
  std::string title;                   // its title at the end
};

TEST(SyncClockSkew, AnActMadeAfterSeeingAnotherStandsWhateverTheClocks) {
  const std::vector<SeenCase> cases = {
      {"K1: a move after seeing the note's create", [](Desks&) {},
       [](Desks& desks) { desks.move(1, "tasks/n.md", "tasks/x.md"); }, "tasks/x.md", "N"},
      {"K2: an archive after seeing the note's create", [](Desks&) {},
       [](Desks& desks) { desks.archive(1, "tasks/n.md"); }, "archive/n.md", "N"},
      {"K5: a move back after seeing the other's move",
       [](Desks& desks) { desks.move(0, "tasks/n.md", "tasks/x.md"); },
       [](Desks& desks) { desks.move(1, "tasks/x.md", "tasks/n.md"); }, "tasks/n.md", "N"},
      {"K6: a restore after seeing the other's archive",
       [](Desks& desks) { desks.archive(0, "tasks/n.md"); },
       [](Desks& desks) { desks.move(1, "archive/n.md", "tasks/n.md"); }, "tasks/n.md", "N"},
      {"a set after seeing the other's set",
       [](Desks& desks) { desks.set(0, "tasks/n.md", "title=From A"); },
       [](Desks& desks) { desks.set(1, "tasks/n.md", "title=From B"); }, "tasks/n.md", "From B"},
  };
  for (const Clocks& clocks : kSkews) {
    for (const SeenCase& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {}", clocks.what, c.what));
      Desks desks(2, clocks);
      ASSERT_TRUE(desks.ready()) << "no keyring session";
      const std::string id = desks.create(0, "tasks/n.md", "N");
      desks.sync(0);
      desks.sync(1);
      c.first(desks);
      desks.sync(0);
      desks.sync(1);
      c.second(desks);
      desks.sync(1);
      desks.sync(0);
      desks.settle();
      const auto where = desks.expect_alike();
      ASSERT_TRUE(where.contains(id)) << desks.history();
      EXPECT_EQ(where.at(id), c.want) << desks.history();
      EXPECT_EQ(desks.notes(0).at(where.at(id)).value("title", ""), c.title) << desks.history();
    }
  }
}

// Notes that wanted one name while neither desktop had seen the other's: the sync gives the later
// a numbered name with a line, and other notes moving away never rename it again.
TEST(SyncClockSkew, ANoteKeepsItsNameWhenOtherNotesMove) {
  for (const Clocks& clocks : {kSkews[0], kSkews[3]}) {
    SCOPED_TRACE(clocks.what);
    {
      SCOPED_TRACE("two earlier creates at the name, then one moves away");
      Desks desks(3, clocks);
      ASSERT_TRUE(desks.ready()) << "no keyring session";
      const std::string x = desks.create(0, "tasks/a.md", "X");
      const std::string y = desks.create(1, "tasks/a.md", "Y");
      const std::string z = desks.create(2, "tasks/a.md", "Z");
      desks.settle();
      const auto placed = desks.expect_alike();
      // The one left at the plain name moves away: the numbered ones stay where they are.
      const std::string plain = placed.contains(x) && placed.at(x) == "tasks/a.md"   ? x
                                : placed.contains(y) && placed.at(y) == "tasks/a.md" ? y
                                                                                     : z;
      const int holder = plain == x ? 0 : plain == y ? 1 : 2;
      // Each numbered name was given with a line (a create dated earlier that arrives later may
      // rename a note once more, and says so too).
      std::string before_move;
      for (int d = 0; d < 3; ++d) before_move += desks.out[d];
      for (const auto& [id, path] : placed) {
        if (!path.starts_with("tasks/a-")) continue;
        EXPECT_NE(
            before_move.find(fmt::format("took the name {}: tasks/a.md is another note's", path)),
            std::string::npos)
            << path << desks.history();
      }
      for (int d = 0; d < 3; ++d) desks.out[d].clear();
      desks.move(holder, "tasks/a.md", "tasks/moved.md");
      desks.settle();
      const auto after = desks.expect_alike();
      for (const std::string& id : {x, y, z}) {
        ASSERT_TRUE(after.contains(id)) << desks.history();
        EXPECT_EQ(after.at(id), id == plain ? "tasks/moved.md" : placed.at(id)) << desks.history();
      }
      // Once the note at the plain name moved away, the sync renamed nothing but it.
      for (int d = 0; d < 3; ++d) {
        for (const std::string& line : lines_of(desks.out[d])) {
          if (line.find("took the name") != std::string::npos ||
              line.find(" moved to ") != std::string::npos) {
            EXPECT_EQ(line, "sync: tasks/a.md moved to tasks/moved.md") << desks.history();
          }
        }
      }
    }
    {
      SCOPED_TRACE("the note at the plain name moves away");
      Desks desks(2, clocks);
      ASSERT_TRUE(desks.ready()) << "no keyring session";
      desks.create(0, "tasks/n.md", "X");
      desks.create(1, "tasks/n.md", "Y");
      desks.settle();
      const auto placed = desks.expect_alike();
      const int holder = desks.notes(0).at("tasks/n.md").value("title", "") == "X" ? 0 : 1;
      desks.move(holder, "tasks/n.md", "tasks/m.md");
      desks.settle();
      const auto after = desks.expect_alike();
      const Notes notes = desks.notes(0);
      EXPECT_TRUE(notes.contains("tasks/n-2.md")) << desks.history();
      EXPECT_FALSE(notes.contains("tasks/n.md")) << desks.history();
      EXPECT_TRUE(notes.contains("tasks/m.md")) << desks.history();
      EXPECT_EQ(after.size(), placed.size());
    }
  }
}

// The first desktop's clock runs hours (or a year) ahead while the student sets a note's title and
// status there, and is then set right; ten minutes later the student sets both again. The later
// sets stand at once on that desktop through its planning runs (nothing written back, no edit
// journaled that the student did not make), and, with a second desktop, on both once their
// clocks have passed what the clock ahead stamped (records dated that far ahead wait till then).
TEST(SyncClockSkew, AClockSetRightAfterRunningAheadKeepsTheStudentsOrder) {
  struct Ahead {
    const char* what;
    int seconds;
    int desks;  // 1: the desktop alone, never synced
  };
  const std::vector<Ahead> cases = {
      {"2 hours, alone", 2 * 3600, 1},
      {"5 hours, alone", 5 * 3600, 1},
      {"a year, alone", 365 * 24 * 3600, 1},
      {"2 hours", 2 * 3600, 2},
      {"5 hours", 5 * 3600, 2},
      {"a day and an hour", 25 * 3600, 2},
      {"a year", 365 * 24 * 3600, 2},
  };
  for (const Ahead& ahead : cases) {
    SCOPED_TRACE(ahead.what);
    Desks desks(ahead.desks, {"", std::vector<int>(static_cast<std::size_t>(ahead.desks), 0), 60});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    const int b = ahead.desks - 1;
    const std::string id = desks.create(b, "tasks/n.md", "N");
    if (ahead.desks > 1) {
      desks.sync(1);
      desks.sync(0);
    }
    desks.clocks.offset_s[0] = ahead.seconds;
    desks.set(0, "tasks/n.md", "title=Ahead");
    desks.set(0, "tasks/n.md", "status=done");
    desks.run(0, {"rank", "--today", "2026-03-04"});
    if (ahead.desks > 1) {
      desks.sync(0);
      desks.sync(1);
    }
    desks.clocks.offset_s[0] = 0;
    desks.clocks.start_s += 600;
    desks.set(0, "tasks/n.md", "title=Fixed");
    desks.set(0, "tasks/n.md", "status=active");
    const auto later_sets = [&](int d) {
      const Notes notes = desks.notes(d);
      ASSERT_TRUE(notes.contains("tasks/n.md")) << desks.history();
      EXPECT_EQ(notes.at("tasks/n.md").value("title", ""), "Fixed") << desks.history();
      EXPECT_EQ(notes.at("tasks/n.md").value("status", ""), "active") << desks.history();
    };
    if (ahead.desks == 1) {
      for (int run = 0; run < 2; ++run) {
        const ProcessResult r = desks.run(0, {"rank", "--today", "2026-03-04"});
        EXPECT_FALSE(RE2::PartialMatch(r.out, R"([1-9]\d* re-applied)")) << r.out;
      }
      later_sets(0);
      desks.expect_alike();
      continue;
    }
    desks.settle();
    later_sets(0);
    // Time goes by until both clocks are past every time the clock ahead stamped.
    desks.clocks.start_s += ahead.seconds;
    desks.settle();
    desks.expect_alike();
    later_sets(0);
    later_sets(1);
    EXPECT_EQ(desks.id_at(1, "tasks/n.md"), id);
  }
}

// The first desktop's clock runs two hours ahead while the student sets a note's title there, and
// is set right; the student then edits the title by hand. The planning run that finds the edit runs
// once the clock has passed what it stamped ahead, so the file's time lies before those records
// though the edit came after them: it stands, on that desktop (not re-applied over) and on the
// other, journaled once.
TEST(SyncClockSkew, AHandEditAfterAClockSetRightStandsOverWhatItStampedAhead) {
  for (const int count : {1, 2}) {
    SCOPED_TRACE(fmt::format("{} desktop(s)", count));
    Desks desks(count, {"", std::vector<int>(static_cast<std::size_t>(count), 0), 60});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    desks.create(0, "tasks/n.md", "N");
    if (count > 1) {
      desks.sync(0);
      desks.sync(1);
    }
    desks.clocks.offset_s[0] = 2 * 3600;
    desks.set(0, "tasks/n.md", "title=Ahead");
    if (count > 1) desks.sync(0);
    desks.clocks.offset_s[0] = 0;
    desks.clocks.start_s += 600;
    const fs::path file = desks.vaults[0] / "tasks/n.md";
    std::string text = read_file(file);
    ASSERT_TRUE(RE2::Replace(&text, "title: Ahead", "title: Fixed")) << text;
    write_file(file, text);
    // By the clock set right: after every act before, long before what it stamped ahead.
    const std::chrono::sys_seconds edited =
        std::chrono::sys_days(std::chrono::March / 4 / 2026) + std::chrono::minutes(8 * 60 + 15);
    fs::last_write_time(file, std::chrono::file_clock::from_sys(edited));
    desks.clocks.start_s += 2 * 3600;
    const ProcessResult r = desks.run(0, {"rank", "--today", "2026-03-04"});
    EXPECT_FALSE(RE2::PartialMatch(r.out, R"([1-9]\d* re-applied)")) << r.out;
    if (count > 1) desks.SyncDesks::settle();
    for (int d = 0; d < count; ++d) {
      desks.run(d, {"rank", "--today", "2026-03-04"});
      EXPECT_EQ(desks.notes(d).at("tasks/n.md").value("title", ""), "Fixed") << desks.history();
    }
    desks.SyncDesks::expect_alike();
    EXPECT_EQ(desks.external(0), std::vector<std::string>{"set tasks/n.md"}) << desks.history();
  }
}

// A note new to the second desktop whose records the first stamped while its clock ran two hours
// ahead: its text waits on the second desktop with those records, and arrives once its clock gets
// near them. Made there at once, the note would hold values its journal does not, and the student's
// edits of it there would be dated before those records though made after them: the planning run
// would take the note for a hand edit, and the sync would undo the later edits.
TEST(SyncClockSkew, ANoteWhoseRecordsWaitForTheClockWaitsWithThem) {
  struct Case {
    const char* what;
    bool created_ahead;  // else created before the clock ran ahead, and set while it did
  };
  for (const Case& c : {Case{"created while ahead", true}, Case{"set while ahead", false}}) {
    SCOPED_TRACE(c.what);
    Desks desks(2, {"", {0, 0}, 60});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    if (!c.created_ahead) desks.create(0, "tasks/n.md", "N");
    desks.clocks.offset_s[0] = 2 * 3600;
    if (c.created_ahead) desks.create(0, "tasks/n.md", "N");
    desks.set(0, "tasks/n.md", "title=Ahead");
    desks.sync(0);
    desks.sync(1);
    EXPECT_FALSE(desks.notes(1).contains("tasks/n.md")) << desks.history();
    desks.run(1, {"rank", "--today", "2026-03-04"});
    desks.clocks.offset_s[0] = 0;
    // Time goes by until the second desktop's clock is near what the clock ahead stamped.
    desks.clocks.start_s += 2 * 3600;
    desks.sync(1);
    ASSERT_TRUE(desks.notes(1).contains("tasks/n.md")) << desks.history();
    EXPECT_EQ(desks.notes(1).at("tasks/n.md").value("title", ""), "Ahead") << desks.history();
    desks.set(1, "tasks/n.md", "title=Later");
    desks.set(1, "tasks/n.md", "status=done");
    desks.settle();
    desks.expect_alike();
    for (int d = 0; d < 2; ++d) {
      EXPECT_EQ(desks.notes(d).at("tasks/n.md").value("title", ""), "Later") << desks.history();
      EXPECT_EQ(desks.notes(d).at("tasks/n.md").value("status", ""), "done") << desks.history();
    }
  }
}

// The first desktop, its clock two hours ahead, moves a note away and makes another at its name;
// the third, whose clock is right, still holds the first note there while those records wait for
// its clock, edits it and pushes its text under that name over the new note's. The first desktop
// pushes the new note's text again when it pulls that, so the second desktop, which never pulled
// the new note's first text, gets it too.
TEST(SyncClockSkew, ANoteWhoseTextAnotherDesktopPushedOverGoesUpAgain) {
  Desks desks(3, {"", {0, 0, 0}, 60});
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  const std::string n = desks.create(0, "tasks/n.md", "N");
  desks.sync(0);
  desks.sync(2);
  desks.clocks.offset_s[0] = 2 * 3600;
  desks.move(0, "tasks/n.md", "tasks/m.md");
  const std::string z = desks.create(0, "tasks/n.md", "Z");
  desks.sync(0);
  desks.clocks.offset_s[0] = 0;
  desks.sync(2);
  desks.set(2, "tasks/n.md", "title=From C");
  desks.sync(2);
  desks.sync(0);
  desks.sync(1);
  // Time goes by until every clock is past what the clock ahead stamped.
  desks.clocks.start_s += 2 * 3600;
  desks.settle();
  desks.expect_alike();
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(desks.id_at(d, "tasks/n.md"), z) << desks.history();
    EXPECT_EQ(desks.id_at(d, "tasks/m.md"), n) << desks.history();
  }
}

// A move the sync makes after another desktop's is told in a line on the desktop it lands on.
TEST(SyncClockSkew, EveryRenameTheSyncMakesIsTold) {
  Desks desks(2, kSkews[1]);
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  desks.create(0, "tasks/n.md", "N");
  desks.sync(0);
  desks.sync(1);
  desks.move(1, "tasks/n.md", "tasks/x.md");
  desks.sync(1);
  const ProcessResult r = desks.sync(0);
  EXPECT_NE(r.out.find("sync: tasks/n.md moved to tasks/x.md"), std::string::npos) << r.out;
  desks.archive(1, "tasks/x.md");
  desks.sync(1);
  const ProcessResult archived = desks.sync(0);
  EXPECT_NE(archived.out.find("sync: tasks/x.md moved to archive/x.md"), std::string::npos)
      << archived.out;
}

}  // namespace
}  // namespace brisol::testing::sync_clock_skew
