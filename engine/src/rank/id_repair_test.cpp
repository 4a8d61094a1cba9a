#include "rank/id_repair.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "journal/journal.hpp"
#include "support/passes_test_vault.hpp"
#include "support/windows_skips.hpp"
#include "text/canonical_json.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::rank {
namespace {

using passes_test::PassesVault;
namespace fs = std::filesystem;

class IdRepair : public PassesVault {
 protected:
  std::vector<std::string> run() {
    journal::Journal journal = journal::journal_open(vault());
    const vault::WriteCtx ctx{"system:idfix", "cli", std::string("run-1")};
    return fix_note_ids(vault(), ctx, journal);
  }
  std::string id_of(std::string_view rel) const {
    auto note = vault::load_note(at(rel));
    return note ? get_field_text(note->frontmatter, "id").value_or("") : "<no note>";
  }
};

TEST_F(IdRepair, RepairsMissingBadAndSharedIdsThenStaysQuiet) {
  put("approvals/card.md", "---\ntype: approval\nid: task_0123456789\n---\n");
  put("tasks/copy.md", "---\nid: task_0123456789\ntitle: copy\n---\nbody\n");
  put("tasks/n.md", "---\nid: 42\ntitle: n\n---\n");
  put("tasks/none.md", "---\ntitle: none\n---\n");
  put("courses/plain.md", "no frontmatter here\n");
  put("tasks/ok.md", "---\nid: task_aaaaaaaaaa\n---\n");

  const std::vector<std::string> lines = run();
  ASSERT_TRUE(vault::is_note_id(id_of("tasks/none.md")));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "unreadable: courses/plain.md",
                       "duplicate task_0123456789 (approvals/card.md) \u2014 tasks/copy.md re-idd "
                       "task_0001020304",
                       "assigned task_c575261a39 to tasks/n.md",
                       "assigned " + id_of("tasks/none.md") + " to tasks/none.md",
                   }));
  EXPECT_EQ(id_of("approvals/card.md"), "task_0123456789");
  EXPECT_EQ(get("tasks/copy.md"), "---\r\nid: task_0001020304\r\ntitle: copy\r\n---\r\nbody\r\n");
  EXPECT_EQ(id_of("tasks/n.md"), "task_c575261a39");

  const auto written = records();
  ASSERT_EQ(written.size(), 3u);
  // The duplicate's record is journaled under the id it had; the others had no valid id.
  EXPECT_EQ(written[0].at("id"), "task_0123456789");
  EXPECT_EQ(written[0].at("old"), "task_0123456789");
  EXPECT_EQ(written[0].at("new"), "task_0001020304");
  EXPECT_EQ(written[1].at("id"), nullptr);
  EXPECT_EQ(written[1].at("old"), 42);
  EXPECT_EQ(written[2].at("old"), nullptr);
  for (const auto& r : written) {
    EXPECT_EQ(r.at("actor"), "system:idfix");
    EXPECT_EQ(r.at("op"), "set");
    EXPECT_EQ(r.at("field"), "id");
    EXPECT_EQ(r.at("run_id"), "run-1");
  }

  EXPECT_EQ(run(), (std::vector<std::string>{"unreadable: courses/plain.md"}));
  EXPECT_EQ(this->records().size(), 3u);
}

// A vault made on a system that keeps letter cases apart may hold two notes that are one file on
// Windows: the walk names the clash and keeps and repairs both as before (a copy sharing the
// id is re-idd, as any other duplicate).
TEST_F(IdRepair, NotesWhoseNamesDifferOnlyInLetterCaseAreNamedAndKept) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kLinuxOnlyNamesOnWindows);
  put("tasks/Read.md", "---\nid: task_0123456789\n---\n");
  put("tasks/read.md", "---\nid: task_0123456789\n---\n");
  put("tasks/READ.md", "---\nid: task_aaaaaaaaaa\n---\n");
  EXPECT_EQ(run(), (std::vector<std::string>{
                       "tasks/Read.md: its name differs only in letter case from tasks/READ.md; "
                       "Windows holds them as one file",
                       "tasks/read.md: its name differs only in letter case from tasks/READ.md; "
                       "Windows holds them as one file",
                       "duplicate task_0123456789 (tasks/Read.md) \u2014 tasks/read.md re-idd "
                       "task_0001020304",
                   }));
  EXPECT_EQ(id_of("tasks/READ.md"), "task_aaaaaaaaaa");
  EXPECT_EQ(id_of("tasks/Read.md"), "task_0123456789");
  EXPECT_EQ(id_of("tasks/read.md"), "task_0001020304");
}

TEST_F(IdRepair, DerivedIdAlreadyHeldGetsAFreshRandomId) {
  // The archived note once lived at tasks/a.md and kept the id derived from that path.
  const std::string derived = vault::derived_note_id("task", "tasks/a.md");
  put("archive/a.md", "---\nid: " + derived + "\n---\n");
  put("tasks/a.md", "---\nid: 42\ntitle: a new note where the old one was\n---\n");

  EXPECT_EQ(run(), (std::vector<std::string>{"assigned task_0001020304 to tasks/a.md"}));
  EXPECT_EQ(id_of("archive/a.md"), derived);
  EXPECT_EQ(id_of("tasks/a.md"), "task_0001020304");
  EXPECT_EQ(vault::id_holders_shared(vault())->size(), 2u);
  EXPECT_TRUE(run().empty());
}

TEST_F(IdRepair, DerivedIdHeldByANoteLaterInTheWalkIsNotTaken) {
  // info/x.md sorts before issues/x.md, which already carries info/x.md's derived id.
  const std::string derived = vault::derived_note_id("info", "info/x.md");
  put("info/x.md", "---\ntype: info\nid: 7\n---\n");
  put("issues/x.md", "---\nid: " + derived + "\n---\n");

  EXPECT_EQ(run(), (std::vector<std::string>{"assigned info_0001020304 to info/x.md"}));
  EXPECT_EQ(id_of("issues/x.md"), derived);
}

TEST_F(IdRepair, UnwritableNoteKeepsItsStateAndIsRetried) {
  // The writer refuses a note whose judgment is written as a block.
  put("tasks/j.md", "---\ntitle: j\njudgment:\n  actor: agent:x\n---\n");
  EXPECT_EQ(run(), (std::vector<std::string>{"unwritable: tasks/j.md"}));
  EXPECT_EQ(id_of("tasks/j.md"), "");
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(run(), (std::vector<std::string>{"unwritable: tasks/j.md"}));
}

TEST_F(IdRepair, UnwritableDuplicateIsNotRecordedAsSeen) {
  put("tasks/a.md", "---\nid: task_0123456789\n---\n");
  put("tasks/b.md", "---\nid: task_0123456789\njudgment:\n  actor: agent:x\n---\n");
  put("tasks/c.md", "---\nid: task_0123456789\n---\n");
  const auto lines = run();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "unwritable: tasks/b.md");
  EXPECT_EQ(lines[1],
            "duplicate task_0123456789 (tasks/a.md) \u2014 tasks/c.md re-idd task_0506070809");
}

// A note that an unfinished write in state/ holds back waits for it: that write may be this very
// repair, cut short after its record, and repairing the note again would journal a second id that
// the held one never lands over. The id it carries still counts for the notes walked after it.
TEST_F(IdRepair, ANoteHeldBackByAnUnfinishedWriteWaitsForIt) {
  put("tasks/a.md", "---\nid: task_0123456789\n---\n");
  put("tasks/b.md", "---\nid: task_0123456789\n---\n");
  put("tasks/c.md", "---\nid: task_0123456789\n---\n");
  put("tasks/none.md", "---\ntitle: none\n---\n");
  const std::string derived = vault::derived_note_id("task", "tasks/none.md");
  put("state/.unfinished-999999-0",
      canonical_json(set_record("2026-03-04T07:00:00.000Z", "task_0123456789", "tasks/a.md", "id",
                                "task_0123456789", "task_0a0a0a0a0a", "system:idfix")) +
          "\r\n" +
          canonical_json(set_record("2026-03-04T07:00:00.000Z", "task_0123456789", "tasks/b.md",
                                    "id", "task_0123456789", "task_0b0b0b0b0b", "system:idfix")) +
          "\r\n" +
          canonical_json(set_record("2026-03-04T07:00:00.000Z", derived, "tasks/none.md", "id",
                                    nullptr, derived, "system:idfix")) +
          "\r\n");
  // a.md keeps its id for the walk, so c.md is still the duplicate it always was.
  EXPECT_EQ(run(), (std::vector<std::string>{"duplicate task_0123456789 (tasks/a.md) \u2014 "
                                             "tasks/c.md re-idd task_0001020304"}));
  EXPECT_EQ(id_of("tasks/b.md"), "task_0123456789");
  EXPECT_EQ(id_of("tasks/none.md"), "");
  EXPECT_EQ(records().size(), 1u);

  fs::remove(at("state/.unfinished-999999-0"));
  const std::vector<std::string> lines = run();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "duplicate task_0123456789 (tasks/a.md) \u2014 tasks/b.md re-idd "
                       "task_0506070809",
                       "assigned " + id_of("tasks/none.md") + " to tasks/none.md"}));
}

// A note written by hand without an id gets an id of its name and its content: the same note
// (a vault copied to two desktops) gets the same id wherever it is repaired, while another note
// written under the same name (on another desktop, before either synced) gets another, so the two
// never sync as one note.
TEST_F(IdRepair, AHandNoteWithoutAnIdGetsTheIdOfItsNameAndContent) {
  const std::string mine = "---\ntitle: Hand\nstatus: open\n---\nWritten here.\n";
  const std::string theirs = "---\ntitle: Hand\nstatus: open\n---\nWritten there.\n";
  std::vector<std::string> ids;
  for (const std::string& text : {mine, theirs, mine}) {
    put("tasks/h.md", text);
    ASSERT_EQ(run().size(), 1u);
    ids.push_back(id_of("tasks/h.md"));
    ASSERT_TRUE(vault::is_note_id(ids.back())) << ids.back();
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[0], ids[2]);
  EXPECT_NE(ids[0], vault::derived_note_id("task", "tasks/h.md"));
}

// Who keeps an id three notes share. The note at the path the records of every desktop give the
// id keeps it (the latest create, move or archive of it that is not sync's own), the same copy on
// every desktop; but while the note still stands where this desktop last put it, a move there not
// made here yet (every move this desktop makes, a pulled one too, is journaled here), the one at
// the records' place is a copy made by hand. Without one, a note this desktop's pull placed at its
// path (the sync actor journaled its move or its archive there) keeps it whatever its path's order:
// a fresh id would part it from the other desktop's note for good. A pulled set applied to a note
// places nothing. Records of another device's sync place no pull's note, as in a vault carried to a
// new computer: one note keeps the id, the first in the walk that the journal puts at its path (the
// original, which a copy made by hand is not), else the first in the walk.
TEST_F(IdRepair, WhoKeepsASharedId) {
  const std::string here = journal::device_name();
  struct Placing {
    std::string path, device, actor, op;
    std::string from = "tasks/read.md";  // a move's
    std::string ts = "2026-03-04T07:00:00.000Z";
  };
  struct Case {
    std::string name;
    std::vector<Placing> placings;
    std::vector<std::string> keepers;  // paths keeping task_0123456789
    std::vector<std::string> lines;    // each the start of a line, in walk order
    std::vector<std::string> holders = {"archive/read.md", "tasks/reading.md", "tasks/zcopy.md"};
  };
  const std::string dup = "duplicate task_0123456789 ";
  const std::string sync = "agent:brisol.sync";
  const std::vector<std::string> reading_keeps = {
      dup + "(tasks/reading.md) \u2014 archive/read.md re-idd ",
      dup + "(tasks/reading.md) \u2014 tasks/zcopy.md re-idd "};
  const std::vector<std::string> zcopy_keeps = {
      dup + "(tasks/zcopy.md) \u2014 archive/read.md re-idd ",
      dup + "(tasks/zcopy.md) \u2014 tasks/reading.md re-idd "};
  const std::vector<Case> cases = {
      {"pulled move",
       {{"tasks/reading.md", here, sync, "move"}},
       {"tasks/reading.md"},
       reading_keeps},
      {"pulled archive",
       {{"archive/read.md", here, sync, "delete"}},
       {"archive/read.md"},
       {dup + "(archive/read.md) \u2014 tasks/reading.md re-idd ",
        dup + "(archive/read.md) \u2014 tasks/zcopy.md re-idd "}},
      {"a pulled set places nothing",
       {{"tasks/reading.md", here, sync, "move"}, {"tasks/zcopy.md", here, sync, "set"}},
       {"tasks/reading.md"},
       reading_keeps},
      {"the records' place before an earlier pull's placing",
       {{"tasks/reading.md", here, sync, "move"},
        {"tasks/zcopy.md", "LAPTOP-2", "student", "move", "tasks/reading.md"},
        {"tasks/zcopy.md", here, sync, "move", "tasks/reading.md"}},
       {"tasks/zcopy.md"},
       zcopy_keeps},
      // The pulled move to tasks/zcopy.md has not landed here: the note still stands where this
      // desktop last put it, and the file at the records' place is a copy made there by hand.
      {"a copy at the records' place while the pulled move waits on it",
       {{"tasks/reading.md", here, sync, "move"},
        {"tasks/zcopy.md", "LAPTOP-2", "student", "move", "tasks/reading.md"}},
       {"tasks/reading.md"},
       reading_keeps},
      {"the records' place, the note gone from where this desktop put it",
       {{"tasks/reading.md", here, sync, "move"},
        {"tasks/zcopy.md", "LAPTOP-2", "student", "move", "tasks/reading.md"}},
       {"tasks/zcopy.md"},
       {dup + "(tasks/zcopy.md) \u2014 archive/read.md re-idd "},
       {"archive/read.md", "tasks/zcopy.md"}},
      // Another desktop archived the note while a copy stood at a name this desktop's pull once
      // put it at; the note this desktop moved on since keeps the id, not the copy at its old name.
      {"where this desktop last put it before an earlier pull's placing",
       {{"tasks/zcopy.md", here, sync, "move", "tasks/read.md", "2026-03-04T07:00:00.000Z"},
        {"tasks/reading.md", here, "student", "move", "tasks/zcopy.md",
         "2026-03-04T07:00:01.000Z"},
        {"archive/elsewhere.md", "LAPTOP-2", "student", "delete", "tasks/reading.md",
         "2026-03-04T07:00:02.000Z"}},
       {"tasks/reading.md"},
       reading_keeps},
      {"another device's move",
       {{"tasks/reading.md", "LAPTOP-2", "student", "move"}},
       {"tasks/reading.md"},
       reading_keeps},
      {"two by another device's sync",
       {{"tasks/reading.md", "LAPTOP-2", sync, "move"},
        {"tasks/zcopy.md", "LAPTOP-2", sync, "set"}},
       {"tasks/reading.md"},
       reading_keeps},
      // The records' place is held by none: a write names a hand copy's path as well as the
      // note's, so a move's place comes first.
      {"a write at a copy's path",
       {{"tasks/reading.md", "LAPTOP-2", "student", "move", "tasks/read.md",
         "2026-03-04T07:00:01.000Z"},
        {"tasks/gone.md", "LAPTOP-2", "student", "move", "tasks/reading.md",
         "2026-03-04T07:00:02.000Z"},
        {"archive/read.md", "LAPTOP-2", "student", "write", "", "2026-03-04T07:00:03.000Z"}},
       {"tasks/reading.md"},
       reading_keeps},
      {"no records",
       {},
       {"archive/read.md"},
       {dup + "(archive/read.md) \u2014 tasks/reading.md re-idd ",
        dup + "(archive/read.md) \u2014 tasks/zcopy.md re-idd "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* folder : {"archive", "tasks", "state"}) fs::remove_all(at(folder));
    for (const std::string& rel : c.holders) put(rel, "---\nid: task_0123456789\n---\n");
    for (const Placing& p : c.placings) {
      JsonValue record = set_record(p.ts, "task_0123456789", p.path, "id", "task_0123456789",
                                    "task_0123456789", p.actor);
      record["device"] = p.device;
      if (p.op == "write") {
        record["field"] = "due";
        record["old"] = nullptr;
        record["new"] = "2026-03-05";
      } else if (p.op != "set") {
        record["op"] = p.op;
        record["field"] = nullptr;
        record["path"] = p.from;
        record["old"] = p.from;
        record["new"] = p.path;
      }
      journal_line(record);
    }
    const auto lines = run();
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << lines[i];
    }
    for (const std::string& rel : c.holders) {
      const bool keeps = std::ranges::find(c.keepers, rel) != c.keepers.end();
      EXPECT_EQ(id_of(rel) == "task_0123456789", keeps) << rel;
    }
    // Settled: the next walk keeps what this one left.
    EXPECT_EQ(run().size(), c.keepers.size() - 1);
  }
}

// A note at the place its records give it (or where this desktop last put it, a move pulled from
// another desktop not followed here yet) holds that place while its text does not parse (a
// title left open in an editor): a note carrying its id elsewhere that no create or move put
// there is a hand copy of it, and the planning run and a write naming the copy alike give the copy
// an id of its own, so that its moves and edits are never journaled as the note's (nor, once the
// note reads again, is the note taken for a copy). A carrier a create or move did put at its path
// may be the note itself, its place taken by another text: it keeps the id.
TEST_F(IdRepair, ANoteThatDoesNotParseHoldsItsIdAgainstACopy) {
  struct Move {
    std::string from, to;           // a create when `from` is empty
    std::string device = "DESK-7";  // this desktop's
  };
  struct Case {
    std::string name;
    std::vector<Move> placings;
    bool copy_re_idd;
    std::string broken_at;  // where the note stands, when not at its place
  };
  const std::vector<Case> cases = {
      {"a hand copy", {{"", "tasks/n.md"}}, true},
      {"a copy after a move", {{"", "tasks/n.md"}, {"tasks/n.md", "tasks/m.md"}}, true},
      {"the note, its place taken", {{"", "tasks/c.md"}, {"tasks/c.md", "tasks/n.md"}}, false},
      // Another desktop moved the note on, and the move waits here: it stands where this desktop
      // last put it.
      {"a copy while a pulled move waits",
       {{"", "tasks/n.md"}, {"tasks/n.md", "tasks/m.md", "DESK-9"}},
       true,
       "tasks/n.md"},
  };
  const std::string broken = "---\nid: task_0123456789\ntitle: [N unclosed\n---\nBody\n";
  for (const Case& c : cases) {
    for (const bool by_write : {false, true}) {
      SCOPED_TRACE(c.name + (by_write ? " (write)" : " (planning run)"));
      for (const char* folder : {"tasks", "state"}) fs::remove_all(at(folder));
      migrated();
      int second = 0;
      for (const Move& m : c.placings) {
        JsonValue record = set_record(fmt::format("2026-03-04T07:00:{:02}.000Z", second++),
                                      "task_0123456789", m.to, "id", nullptr, nullptr, "student");
        record["field"] = nullptr;
        record["device"] = m.device;
        if (m.from.empty()) {
          record["op"] = "create";
          record["new"] = {{"id", "task_0123456789"}, {"title", "N"}};
        } else {
          record["op"] = "move";
          record["path"] = m.from;
          record["old"] = m.from;
          record["new"] = m.to;
        }
        journal_line(record);
      }
      const std::string note_at = c.broken_at.empty() ? c.placings.back().to : c.broken_at;
      put(note_at, broken);
      put("tasks/c.md", "---\nid: task_0123456789\ntitle: N\n---\nBody\n");
      const std::size_t before = records().size();

      std::vector<std::string> lines;
      if (by_write) {
        journal::Journal journal = journal::journal_open(vault());
        auto given = give_copy_its_id(
            vault(), "tasks/c.md", vault::WriteCtx{"system:idfix", "cli", std::nullopt}, journal);
        ASSERT_TRUE(given) << given.error();
        lines = *given;
      } else {
        lines = run();
        std::erase(lines, "unreadable: " + note_at);
      }
      EXPECT_EQ(get(note_at), broken);
      if (!c.copy_re_idd) {
        EXPECT_EQ(lines, std::vector<std::string>{});
        EXPECT_EQ(id_of("tasks/c.md"), "task_0123456789");
        EXPECT_EQ(records().size(), before);
        continue;
      }
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(lines[0].starts_with("duplicate task_0123456789 (" + note_at +
                                       ") \u2014 tasks/c.md re-idd "))
          << lines[0];
      const std::string copy_id = id_of("tasks/c.md");
      EXPECT_NE(copy_id, "task_0123456789");
      ASSERT_TRUE(vault::is_note_id(copy_id)) << copy_id;
      // Nothing journaled names the note's place: the repair's record and the copy's hand-made
      // create (a write's, at once) are the copy's.
      const auto written = records();
      ASSERT_GE(written.size(), before + 1);
      for (std::size_t i = before; i < written.size(); ++i) {
        EXPECT_EQ(written[i].at("path"), "tasks/c.md") << canonical_json(written[i]);
      }
      EXPECT_EQ(written[before].at("new"), copy_id);
      if (by_write) {
        ASSERT_EQ(written.size(), before + 2);
        EXPECT_EQ(written.back().at("op"), "create");
        EXPECT_EQ(written.back().at("id"), copy_id);
      }
    }
  }
}

}  // namespace
}  // namespace brisol::rank
