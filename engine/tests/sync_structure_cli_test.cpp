// Whole-process runs of two and three desktops that move, archive, restore, rename and remove by
// hand and make notes under names used before, each syncing through one account on the loopback
// fake service, the clock a minute on at every command. However the syncs interleave (a backlog of
// more than a page included), every desktop ends with the same notes at the same paths, each note
// once, with the latest write of every field, and nothing journaled as the student's that the
// student did not do.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/keyring_daemon.hpp"
#include "support/support.hpp"
#include "support/sync_desks.hpp"
#include "support/sync_records.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/note_fields.hpp"
#include "vault/note.hpp"

// A namespace of its own: the unity build puts this file beside the other sync tests.
namespace brisol::testing::sync_structure {
namespace {

constexpr const char* kTarget = "brisol:session:structure";
constexpr const char* kToken = "tok-structure-1";

using Notes = DeskNotes;

// Desktops on one account, the clock a minute on at every command.
class Desks : public SyncDesks {
 public:
  explicit Desks(int count) : SyncDesks(count, {.target = kTarget, .token = kToken}) {}

  ProcessResult rank(int d) { return run(d, {"rank", "--today", "2026-03-04"}); }

  // The paths of desktop `d` whose note carries `id`.
  std::vector<std::string> holders(int d, const std::string& id) const {
    std::vector<std::string> found;
    for (const auto& [path, fm] : notes(d)) {
      if (fm.is_object() && fm.value("id", "") == id) found.push_back(path);
    }
    return found;
  }
};

// A marker case: what the desktops do after the first made tasks/n1.md and both synced, and what
// both hold at the end.
struct MarkerCase {
  const char* what;
  int second;  // the desktop that acts after the first one's change has reached it
  std::function<void(Desks&)> act;
  std::map<std::string, std::string> want;  // path -> "first" or "second" (whose note)
};

void run_marker_cases(const std::vector<MarkerCase>& cases) {
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.what);
    Desks desks(2);
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    const std::string first = desks.create(0, "tasks/n1.md", "First");
    desks.sync(0);
    desks.sync(1);
    c.act(desks);
    for (int round = 0; round < 2; ++round) {
      desks.sync(c.second);
      desks.sync(1 - c.second);
    }
    desks.settle();
    desks.expect_alike();
    for (int d = 0; d < 2; ++d) {
      for (const auto& [path, whose] : c.want) {
        const std::string id = desks.id_at(d, path);
        EXPECT_EQ(whose == "first", id == first) << path << desks.history();
        EXPECT_FALSE(id.empty()) << path << desks.history();
      }
      // And the welcome note of the first desktop's vault.
      EXPECT_EQ(desks.notes(d).size(), c.want.size() + 1) << desks.history();
      EXPECT_EQ(desks.external(d), std::vector<std::string>{});
    }
  }
}

// A desktop's own deletion marker, coming back with a later pull, archives nothing: the note made
// since at the name it announced stays, as does a note moved back to its old name or restored
// from the archive.
TEST(SyncStructure, AMarkerRemovesOnlyTheNoteItAnnouncesOnOneDesktop) {
  run_marker_cases({
      {"archived, then a new note at the name",
       0,
       [](Desks& desks) {
         desks.archive(0, "tasks/n1.md");
         desks.sync(0);
         desks.create(0, "tasks/n1.md", "Second");
       },
       {{"archive/n1.md", "first"}, {"tasks/n1.md", "second"}}},
      {"moved away, then a new note at the name",
       0,
       [](Desks& desks) {
         desks.move(0, "tasks/n1.md", "tasks/x.md");
         desks.sync(0);
         desks.create(0, "tasks/n1.md", "Second");
       },
       {{"tasks/x.md", "first"}, {"tasks/n1.md", "second"}}},
      {"moved away and back",
       0,
       [](Desks& desks) {
         desks.move(0, "tasks/n1.md", "tasks/x.md");
         desks.sync(0);
         desks.move(0, "tasks/x.md", "tasks/n1.md");
       },
       {{"tasks/n1.md", "first"}}},
      {"archived and restored",
       0,
       [](Desks& desks) {
         desks.archive(0, "tasks/n1.md");
         desks.sync(0);
         desks.move(0, "archive/n1.md", "tasks/n1.md");
       },
       {{"tasks/n1.md", "first"}}},
  });
}

// The same across two desktops: one moves or archives the note, the other, once that has reached
// it, moves it back, restores it, or makes a new note at its old name.
TEST(SyncStructure, AMarkerRemovesOnlyTheNoteItAnnouncesAcrossTwoDesktops) {
  run_marker_cases({
      {"moved on one desktop, back on the other",
       1,
       [](Desks& desks) {
         desks.move(0, "tasks/n1.md", "tasks/x.md");
         desks.sync(0);
         desks.sync(1);
         desks.move(1, "tasks/x.md", "tasks/n1.md");
       },
       {{"tasks/n1.md", "first"}}},
      {"moved on one desktop, a new note at the name on the other",
       1,
       [](Desks& desks) {
         desks.move(0, "tasks/n1.md", "tasks/x.md");
         desks.sync(0);
         desks.sync(1);
         desks.create(1, "tasks/n1.md", "Second");
       },
       {{"tasks/x.md", "first"}, {"tasks/n1.md", "second"}}},
      {"archived on one desktop, restored on the other",
       1,
       [](Desks& desks) {
         desks.archive(0, "tasks/n1.md");
         desks.sync(0);
         desks.sync(1);
         desks.move(1, "archive/n1.md", "tasks/n1.md");
       },
       {{"tasks/n1.md", "first"}}},
  });
}

// A cursor lost or unreadable reads as none: the next sync pulls everything again, and the
// records, not the texts it brings back, say where each note stands. Nothing moved away, archived
// or made anew since comes back or goes.
TEST(SyncStructure, PullingEverythingAgainChangesNothing) {
  for (const char* damage : {"lost", "malformed"}) {
    SCOPED_TRACE(damage);
    Desks desks(2);
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    desks.create(0, "tasks/n1.md", "First");
    desks.create(0, "tasks/n2.md", "Other");
    desks.settle();
    desks.archive(0, "tasks/n1.md");
    desks.move(0, "tasks/n2.md", "tasks/x.md");
    desks.settle();
    desks.create(1, "tasks/n1.md", "Second");
    desks.move(1, "tasks/x.md", "tasks/n2.md");
    desks.settle();
    const Notes before = desks.notes(0);
    for (int d = 0; d < 2; ++d) {
      const fs::path cursor = desks.vaults[d] / "state/sync-cursor.json";
      if (std::string(damage) == "lost") {
        fs::remove(cursor);
      } else {
        write_file(cursor, "{\"pull\": [1, 2");
      }
    }
    desks.settle();
    desks.expect_alike();
    EXPECT_EQ(desks.notes(1), before) << desks.history();
    for (int d = 0; d < 2; ++d) EXPECT_EQ(desks.external(d), std::vector<std::string>{});
  }
}

// Notes made by hand on desktop `d` (each with its id), which its next planning run journals.
void notes_by_hand(Desks& desks, int d, const std::string& stem, int count) {
  for (int i = 0; i < count; ++i) {
    write_file(desks.vaults[d] / fmt::format("tasks/{}-{:04}.md", stem, i),
               fmt::format("---\nid: task_{:010x}\ntitle: {} {}\n---\n", 0x7000000 + d * 100000 + i,
                           stem, i));
  }
  desks.rank(d);
}

// The first desktop's changes lie behind more records and notes than one pull takes: the second
// pulls them page by page, syncing between, and none lands in halves. A note moved and then
// archived is archived once, nowhere live; a note archived is archived once; a rename made by hand
// is a move; a set reaches the note.
TEST(SyncStructure, ABacklogOverAPageAppliesNoChangeInHalves) {
  Desks desks(2);
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  for (const char* name : {"aaa-move", "bbb-hand", "ccc-del", "ddd-keep"}) {
    desks.create(0, fmt::format("tasks/{}.md", name), name);
  }
  desks.sync(0);
  desks.sync(1);
  notes_by_hand(desks, 0, "bulk", 650);
  desks.move(0, "tasks/aaa-move.md", "tasks/zzz-moved.md");
  desks.archive(0, "tasks/zzz-moved.md");
  fs::rename(desks.vaults[0] / "tasks/bbb-hand.md", desks.vaults[0] / "tasks/bbb-renamed.md");
  desks.rank(0);
  desks.archive(0, "tasks/ccc-del.md");
  desks.set(0, "tasks/ddd-keep.md", "status=done");
  for (int round = 0; round < 3; ++round) {
    desks.sync(0);
    desks.sync(1);
  }
  desks.settle();
  desks.expect_alike();
  for (int d = 0; d < 2; ++d) {
    const Notes notes = desks.notes(d);
    EXPECT_FALSE(notes.contains("tasks/zzz-moved.md"));
    EXPECT_TRUE(notes.contains("archive/zzz-moved.md"));
    EXPECT_TRUE(notes.contains("archive/ccc-del.md"));
    EXPECT_FALSE(notes.contains("archive/ccc-del-2.md"));
    EXPECT_TRUE(notes.contains("tasks/bbb-renamed.md"));
    EXPECT_EQ(notes.at("tasks/ddd-keep.md").value("status", ""), "done");
  }
  EXPECT_EQ(desks.external(1), std::vector<std::string>{});
}

// A desktop archives a note while another's backlog of 1,200 notes is still on its way to it,
// one page a sync: the note is archived once, on both.
TEST(SyncStructure, AnArchiveDuringAnotherDesktopsBacklogIsMadeOnce) {
  Desks desks(2);
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  desks.create(0, "tasks/shared.md", "Shared");
  desks.sync(0);
  desks.sync(1);
  notes_by_hand(desks, 1, "backlog", 1200);
  for (int i = 0; i < 3; ++i) desks.sync(1);
  desks.archive(0, "tasks/shared.md");
  for (int i = 0; i < 6; ++i) desks.sync(0);
  desks.settle();
  desks.expect_alike();
  for (int d = 0; d < 2; ++d) {
    const Notes notes = desks.notes(d);
    EXPECT_TRUE(notes.contains("archive/shared.md"));
    EXPECT_FALSE(notes.contains("archive/shared-2.md"));
    EXPECT_FALSE(notes.contains("tasks/shared.md"));
  }
}

// A note whose text reaches a desktop a page before its create record: the planning run there
// takes it for the pull's, not the student's own, and an agent's judged values on it stay the
// agent's to judge again on either desktop.
TEST(SyncStructure, ANoteThePullPlacedIsNeverTheStudentsCreate) {
  Desks desks(2);
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  notes_by_hand(desks, 0, "bulk", 600);
  desks.create(0, "tasks/aaa-x.md", "X");
  desks.run(0, {"write", "--actor", "agent:brisol.judge", "set", "--judged", "tasks/aaa-x.md",
                "importance=4"});
  desks.sync(0);
  desks.sync(0);
  desks.sync(1);
  ASSERT_TRUE(fs::exists(desks.vaults[1] / "tasks/aaa-x.md"));
  desks.rank(1);
  EXPECT_EQ(desks.external(1), std::vector<std::string>{});
  desks.settle();
  desks.expect_alike();
  for (int d = 0; d < 2; ++d) {
    const ProcessResult r =
        desks.run(d, {"write", "--actor", "agent:brisol.judge", "set", "--judged", "tasks/aaa-x.md",
                      fmt::format("importance={}", 2 + d)});
    EXPECT_EQ(r.out.find("judge-once"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("judge-once"), std::string::npos) << r.err;
  }
  EXPECT_EQ(desks.external(1), std::vector<std::string>{});
}

// Two desktops set `due` of one task: the earlier desktop keeps its value while the amend card of
// the later write waits for the student, and no planning run takes the value kept for the card
// for the student's edit. Once approved, both desktops hold the later write.
TEST(SyncStructure, AValueHeldForAnAmendCardIsNoHandEdit) {
  Desks desks(2);
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  desks.create(0, "tasks/n.md", "N");
  desks.sync(0);
  desks.sync(1);
  desks.set(0, "tasks/n.md", "due=2026-04-06");
  desks.set(1, "tasks/n.md", "due=2026-04-08");
  desks.sync(0);
  desks.sync(1);
  desks.sync(0);
  desks.rank(0);
  EXPECT_EQ(desks.external(0), std::vector<std::string>{});
  desks.settle();
  desks.rank(0);
  desks.settle();
  EXPECT_EQ(desks.external(0), std::vector<std::string>{});
  EXPECT_EQ(desks.notes(1).at("tasks/n.md").value("due", ""), "2026-04-08");
  std::vector<std::string> cards;
  for (const std::string& name : files_in(desks.vaults[0] / "approvals")) {
    cards.push_back("approvals/" + name);
  }
  ASSERT_EQ(cards.size(), 1u) << desks.history();
  desks.set(0, cards.front(), "status=approved");
  desks.rank(0);
  desks.settle();
  desks.expect_alike();
  EXPECT_EQ(desks.notes(0).at("tasks/n.md").value("due", ""), "2026-04-08");
  EXPECT_EQ(desks.external(0), std::vector<std::string>{});
}

// One desktop archives a note while another sets a field of it, the three syncing in any order:
// every desktop ends with the note archived, holding the set.
TEST(SyncStructure, AnArchiveBesideAnEditEndsOneWay) {
  for (const std::vector<int>& order : {std::vector<int>{2, 1, 0}, {2, 0, 1}, {0, 2, 1}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(order, ",")));
    Desks desks(3);
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    desks.create(1, "tasks/n.md", "N");
    for (int round = 0; round < 2; ++round) {
      for (int d = 0; d < 3; ++d) desks.sync(d);
    }
    desks.archive(1, "tasks/n.md");
    desks.set(2, "tasks/n.md", "title=Cset");
    for (int d : order) desks.sync(d);
    desks.settle();
    desks.expect_alike();
    for (int d = 0; d < 3; ++d) {
      const Notes notes = desks.notes(d);
      EXPECT_FALSE(notes.contains("tasks/n.md")) << desks.history();
      ASSERT_TRUE(notes.contains("archive/n.md")) << desks.history();
      EXPECT_EQ(notes.at("archive/n.md").value("title", ""), "Cset");
    }
  }
}

// Two desktops move one note at once, or one moves it while the other archives it: the later
// record decides, on both, and the planning runs after find one note under the id, the same on
// both desktops, where later writes land alike.
TEST(SyncStructure, TwoDesktopsMovesOfOneNoteEndOneWay) {
  struct Case {
    const char* what;
    std::function<void(Desks&)> act;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"two moves",
       [](Desks& desks) {
         desks.move(0, "tasks/n1.md", "tasks/x.md");
         desks.move(1, "tasks/n1.md", "tasks/y.md");
       },
       "tasks/y.md"},
      {"a move, then an archive",
       [](Desks& desks) {
         desks.move(0, "tasks/n1.md", "tasks/x.md");
         desks.archive(1, "tasks/n1.md");
       },
       "archive/n1.md"},
      {"an archive, then a move",
       [](Desks& desks) {
         desks.archive(0, "tasks/n1.md");
         desks.move(1, "tasks/n1.md", "tasks/y.md");
       },
       "tasks/y.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desks desks(2);
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    const std::string id = desks.create(0, "tasks/n1.md", "N1");
    desks.sync(0);
    desks.sync(1);
    c.act(desks);
    desks.settle();
    for (int d = 0; d < 2; ++d) desks.rank(d);
    desks.settle();
    desks.expect_alike();
    for (int d = 0; d < 2; ++d) {
      EXPECT_EQ(desks.holders(d, id), std::vector<std::string>{c.want}) << desks.history();
    }
    desks.set(0, c.want, "title=Later");
    desks.settle();
    desks.expect_alike();
    EXPECT_EQ(desks.notes(1).at(c.want).value("title", ""), "Later");
  }
}

// A note renamed by hand on one desktop while another sets a field of it under its old name: the
// rename is journaled as the student's move, the set lands on the renamed note, and no planning
// run finds a second note under its id.
TEST(SyncStructure, ARenameByHandMeetsAPulledSet) {
  Desks desks(2);
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  const std::string id = desks.create(0, "tasks/b.md", "B");
  desks.sync(0);
  desks.sync(1);
  fs::rename(desks.vaults[1] / "tasks/b.md", desks.vaults[1] / "tasks/moved.md");
  desks.set(0, "tasks/b.md", "importance=5");
  desks.sync(0);
  desks.sync(1);
  const ProcessResult ranked = desks.rank(1);
  EXPECT_EQ(ranked.out.find("duplicate"), std::string::npos) << ranked.out;
  desks.settle();
  desks.expect_alike();
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(desks.holders(d, id), std::vector<std::string>{"tasks/moved.md"});
    EXPECT_EQ(desks.notes(d).at("tasks/moved.md").value("importance", 0), 5);
  }
  EXPECT_EQ(desks.external(1), std::vector<std::string>{"move tasks/b.md"});
}

// A note removed by hand on the first desktop before any sync saw it at that name is the
// student's archive there: moved there once or twice, moved while the second desktop set a field
// of it, made there by `write`, or given its id there by a planning run. The next sync says so and
// journals it; every desktop that had the note's text ends with it archived (the other's set kept)
// and nowhere live; and the name is free again: a note made there later keeps it on both.
TEST(SyncStructure, ANoteRemovedByHandBeforeASyncSawItThereIsArchived) {
  struct Case {
    const char* what;
    // On the first desktop, after tasks/n.md (titled N) reached both: the path of the note the
    // student then removes.
    std::function<std::string(Desks&)> act;
    std::string archived;  // where each desktop holds the note at the end; "" for nowhere
    std::string title;
    std::vector<std::string> external;  // the first desktop's hand acts
  };
  const std::vector<Case> cases = {
      {"moved",
       [](Desks& desks) {
         desks.move(0, "tasks/n.md", "tasks/m.md");
         return std::string("tasks/m.md");
       },
       "archive/m.md",
       "N",
       {"delete tasks/m.md"}},
      {"moved twice",
       [](Desks& desks) {
         desks.move(0, "tasks/n.md", "tasks/m.md");
         desks.move(0, "tasks/m.md", "tasks/k.md");
         return std::string("tasks/k.md");
       },
       "archive/k.md",
       "N",
       {"delete tasks/k.md"}},
      {"moved while the other desktop set its title",
       [](Desks& desks) {
         desks.set(1, "tasks/n.md", "title=Later");
         desks.sync(1);
         desks.move(0, "tasks/n.md", "tasks/m.md");
         return std::string("tasks/m.md");
       },
       "archive/m.md",
       "Later",
       {"delete tasks/m.md"}},
      {"made by write",
       [](Desks& desks) {
         desks.create(0, "tasks/h.md", "H");
         return std::string("tasks/h.md");
       },
       "",
       "",
       {"delete tasks/h.md"}},
      {"made by hand, its id given by a planning run",
       [](Desks& desks) {
         write_file(desks.vaults[0] / "tasks/h.md", "---\ntitle: H\n---\nBy hand.\n");
         desks.rank(0);
         return std::string("tasks/h.md");
       },
       "",
       "",
       {"create tasks/h.md", "delete tasks/h.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desks desks(2);
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    desks.create(0, "tasks/n.md", "N");
    desks.settle();
    const std::string removed = c.act(desks);
    const std::string id = desks.id_at(0, removed);
    ASSERT_FALSE(id.empty()) << desks.history();
    fs::remove(desks.vaults[0] / removed);
    const std::string said = desks.sync(0).out;
    EXPECT_NE(said.find(fmt::format("sync: {} was removed outside the engine", removed)),
              std::string::npos)
        << said;
    desks.settle();
    desks.expect_alike();
    const std::vector<std::string> want =
        c.archived.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.archived};
    for (int d = 0; d < 2; ++d) {
      EXPECT_EQ(desks.holders(d, id), want) << desks.history();
      const Notes notes = desks.notes(d);
      if (auto at = notes.find(c.archived); at != notes.end()) {
        EXPECT_EQ(at->second.value("title", ""), c.title) << desks.history();
      }
    }
    EXPECT_EQ(desks.external(0), c.external) << desks.history();
    EXPECT_EQ(desks.external(1), std::vector<std::string>{}) << desks.history();
    const std::string next = desks.create(1, removed, "Next");
    desks.settle();
    desks.expect_alike();
    for (int d = 0; d < 2; ++d) EXPECT_EQ(desks.id_at(d, removed), next) << desks.history();
  }
}

// A note moved and then removed by hand while another note here cannot be read (that one may be
// it, its id unknown): the sync says so and archives nothing until the other reads again, and then
// archives it on both desktops.
TEST(SyncStructure, ANoteRemovedByHandWaitsWhileAnotherCannotBeRead) {
  Desks desks(2);
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  const std::string id = desks.create(0, "tasks/n.md", "N");
  desks.create(0, "tasks/s.md", "S");
  desks.settle();
  desks.move(0, "tasks/n.md", "tasks/m.md");
  fs::remove(desks.vaults[0] / "tasks/m.md");
  const fs::path other = desks.vaults[0] / "tasks/s.md";
  const std::string good = read_file(other);
  write_file(other, "---\ntitle: [S unclosed\n---\nBody.\n");
  for (int i = 0; i < 2; ++i) {
    const std::string said = desks.run(0, {"sync"}).out;
    EXPECT_NE(said.find("sync: tasks/m.md is not here, and tasks/s.md cannot be read"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("removed outside the engine"), std::string::npos) << said;
    desks.sync(1);
  }
  EXPECT_EQ(desks.external(0), std::vector<std::string>{});
  write_file(other, good);
  const std::string said = desks.sync(0).out;
  EXPECT_NE(said.find("sync: tasks/m.md was removed outside the engine"), std::string::npos)
      << said;
  desks.settle();
  desks.expect_alike();
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(desks.holders(d, id), std::vector<std::string>{"archive/m.md"}) << desks.history();
    EXPECT_TRUE(desks.notes(d).contains("tasks/s.md")) << desks.history();
  }
  EXPECT_EQ(desks.external(0), std::vector<std::string>{"delete tasks/m.md"});
}

// Whether a note is still here cannot be told while a look under tasks/ fails: a sync meeting
// such a failure (each in turn: a listing, a stat, an open, a read) takes no note for one removed
// by hand, neither one moved since the last sync nor one the account holds at its name; the clean
// syncs after find both live, on both desktops.
TEST(SyncStructure, ALookThatFailsNeverReadsAsARemoval) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  Desks desks(2);
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  const std::string moved = desks.create(0, "tasks/n.md", "N");
  const std::string kept = desks.create(0, "tasks/s.md", "S");
  desks.settle();
  desks.move(0, "tasks/n.md", "tasks/m.md");
  const fs::path log = desks.dir / "calls.txt";
  const auto failing = [&](long n) {
    desks.env = with_failing_call({}, desks.vaults[0], n, log).env;
    desks.env["BRISOL_FAULT_KINDS"] = "list,stat,open,read,access,readlink";
    desks.env["BRISOL_FAULT_PATHS"] = "/tasks";
    // A pull alone: nothing goes up, so every run meets the same notes and the same cursor.
    return desks.run_any(0, {"sync", "--direction", "pull"});
  };
  // The second clean run counts the calls of a run as the later ones meet the vault.
  failing(0);
  failing(0);
  const std::size_t calls = read_logged_calls(log).size();
  ASSERT_GT(calls, 0u);
  for (long n = 1; n <= static_cast<long>(calls); ++n) {
    SCOPED_TRACE(n);
    const ProcessResult r = failing(n);
    for (const char* taken : {"was removed outside the engine", "was moved outside the engine"}) {
      EXPECT_EQ(r.out.find(taken), std::string::npos) << r.out;
    }
  }
  desks.env.clear();
  EXPECT_EQ(desks.external(0), std::vector<std::string>{});
  desks.settle();
  desks.expect_alike();
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(desks.holders(d, moved), std::vector<std::string>{"tasks/m.md"}) << desks.history();
    EXPECT_EQ(desks.holders(d, kept), std::vector<std::string>{"tasks/s.md"}) << desks.history();
    EXPECT_EQ(desks.external(d), std::vector<std::string>{});
  }
}

// A desktop archives a note and its next sync's pull fails: its push sends the archived text
// without the marker of the old name, and nothing makes a second archived copy anywhere.
TEST(SyncStructure, AnArchiveWhosePullFailedIsMadeOnce) {
  Desks desks(2);
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  desks.create(0, "tasks/b.md", "B");
  desks.sync(0);
  desks.sync(1);
  desks.archive(0, "tasks/b.md");
  desks.account->fail_next_pulls({FakeReply::json(JsonValue{{"message", "busy"}}, 500)});
  desks.run(0, {"sync"});
  desks.sync(1);
  desks.settle();
  desks.expect_alike();
  for (int d = 0; d < 2; ++d) {
    const Notes notes = desks.notes(d);
    EXPECT_TRUE(notes.contains("archive/b.md"));
    EXPECT_FALSE(notes.contains("archive/b-2.md"));
    EXPECT_FALSE(notes.contains("tasks/b.md"));
  }
}

}  // namespace
}  // namespace brisol::testing::sync_structure
