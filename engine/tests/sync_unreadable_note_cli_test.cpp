// Whole-process runs of two desktops on one account of the loopback fake service, where one
// desktop's note cannot be read as a note for a while (its frontmatter broken by a hand edit) as
// the other desktop's writes of it arrive: they wait for the note, and land on it once it reads.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/support.hpp"
#include "support/sync_desks.hpp"
#include "text/json_value.hpp"

// A namespace of its own: the unity build puts this file beside the other sync tests.
namespace brisol::testing::sync_unreadable_note {
namespace {

constexpr const char* kTarget = "brisol:session:unreadable-note";
constexpr const char* kToken = "tok-unreadable-note-1";

bool says(const std::string& out, const std::string& what) {
  return out.find(what) != std::string::npos;
}

// The text the account holds at `path` (the last one pushed there), or "" for none or a marker.
std::string account_text(const SyncDesks& desks, const std::string& path) {
  std::string text;
  for (const FakeSyncAccount::Note& note : desks.account->notes()) {
    if (note.path == path) text = note.body.value_or("");
  }
  return text;
}

// The desktops of these tests: a sync may end with the note it waits on; with `never_outside`, no
// sync may take any note for one moved or removed outside the engine.
DeskOptions desk_options(bool never_outside) {
  DeskOptions options{.target = kTarget,
                      .token = kToken,
                      .sync_may_end_with = {"could not be read; it stays on this machine"}};
  if (never_outside) options.sync_never_says = {"outside the engine"};
  return options;
}

// A note's text with its title line left unclosed, as a slip in a text editor leaves it.
std::string with_broken_title(const std::string& good) {
  std::string broken = good;
  const auto at = good.find("title: N1");
  EXPECT_NE(at, std::string::npos) << good;
  if (at != std::string::npos)
    broken.replace(at, std::string("title: N1").size(), "title: [N1 unclosed");
  return broken;
}

// The other desktop sets a field of the note while it does not parse here. The pulled write is
// neither lost nor taken, once the note is mended, for the student's edit back to the old value:
// whether the planning run's hand-edit pass looks at the mended note before the sync that
// brings the write in again, or after.
TEST(SyncUnreadableNote, AWriteThatComesWhileTheNoteDoesNotParseLandsOnceItDoes) {
  for (const bool rank_first : {true, false}) {
    SCOPED_TRACE(rank_first ? "a planning run before the next sync" : "the next sync first");
    SyncDesks desks(2, desk_options(true));
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    const std::string id = desks.create(0, "tasks/n1.md", "N1");
    desks.settle();
    const fs::path file = desks.vaults[0] / "tasks/n1.md";
    const std::string good = read_file(file);
    const std::string broken = with_broken_title(good);
    write_file(file, broken);

    desks.set(1, "tasks/n1.md", "summary=From B");
    desks.set(1, "tasks/n1.md", "status=done");
    desks.sync(1);
    for (int i = 0; i < 2; ++i) {
      const std::string out = desks.sync(0).out;
      EXPECT_TRUE(says(out, "tasks/n1.md cannot be read as a note")) << out;
      EXPECT_EQ(read_file(file), broken);
    }
    write_file(file, good);
    if (rank_first) desks.run(0, {"rank", "--today", "2026-03-04"});
    // The first sync after the mend lands the writes, and sends the note up with them.
    desks.sync(0);
    EXPECT_EQ(desks.notes(0).at("tasks/n1.md").value("summary", ""), "From B") << desks.history();
    EXPECT_TRUE(says(account_text(desks, "tasks/n1.md"), "From B"))
        << account_text(desks, "tasks/n1.md");
    desks.settle();
    desks.run(0, {"rank", "--today", "2026-03-04"});
    desks.settle();
    desks.expect_alike();
    for (int d = 0; d < 2; ++d) {
      SCOPED_TRACE(d);
      const JsonValue note = desks.notes(d).at("tasks/n1.md");
      EXPECT_EQ(note.value("summary", ""), "From B") << desks.history();
      EXPECT_EQ(note.value("status", ""), "done") << desks.history();
      EXPECT_EQ(note.value("id", ""), id);
      EXPECT_EQ(desks.external(d), std::vector<std::string>{}) << desks.history();
    }
  }
}

// The student renames the note in the file manager and leaves its frontmatter broken before any
// sync sees the rename: the note is gone from its place and the one that cannot be read may be it,
// so the account's text of it waits (no second copy is made at its old name) and so do the other
// desktop's writes of it, until it reads. Then the rename is the student's one act, and the
// writes land on the note under its new name.
TEST(SyncUnreadableNote, ANoteRenamedByHandAndBrokenIsNotMadeAgainFromTheAccount) {
  SyncDesks desks(2, desk_options(false));
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  const std::string id = desks.create(0, "tasks/n1.md", "N1");
  desks.settle();
  const fs::path file = desks.vaults[0] / "tasks/n1.md";
  const std::string good = read_file(file);
  const fs::path renamed = desks.vaults[0] / "tasks/renamed.md";
  fs::remove(file);
  const std::string broken = with_broken_title(good);
  write_file(renamed, broken);

  desks.set(1, "tasks/n1.md", "summary=From B");
  desks.sync(1);
  for (int i = 0; i < 2; ++i) {
    const std::string out = desks.sync(0).out;
    EXPECT_TRUE(says(out, "tasks/renamed.md cannot be read as a note")) << out;
    EXPECT_FALSE(fs::exists(file)) << out;
  }
  write_file(renamed, good);
  desks.settle();
  desks.run(0, {"rank", "--today", "2026-03-04"});
  desks.settle();
  desks.expect_alike();
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    const DeskNotes notes = desks.notes(d);
    ASSERT_TRUE(notes.contains("tasks/renamed.md")) << desks.history();
    EXPECT_EQ(notes.at("tasks/renamed.md").value("summary", ""), "From B") << desks.history();
    EXPECT_EQ(notes.at("tasks/renamed.md").value("id", ""), id);
  }
  EXPECT_EQ(desks.external(0), std::vector<std::string>{"move tasks/n1.md"}) << desks.history();
  EXPECT_EQ(desks.external(1), std::vector<std::string>{}) << desks.history();
}

// The student copies a note by hand and then leaves the note itself unparsable: the note is still
// there, so the copy is not where it went. No sync takes the copy for the note moved by hand; once
// the note reads, the planning run gives the copy an id of its own and both desktops hold both.
TEST(SyncUnreadableNote, ACopyIsNotTakenForTheNoteMovedWhileTheNoteDoesNotParse) {
  SyncDesks desks(2, desk_options(true));
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  const std::string id = desks.create(0, "tasks/n1.md", "N1");
  desks.settle();
  const fs::path file = desks.vaults[0] / "tasks/n1.md";
  const std::string good = read_file(file);
  write_file(desks.vaults[0] / "tasks/copy.md", good);
  const std::string broken = with_broken_title(good);
  write_file(file, broken);
  for (int i = 0; i < 2; ++i) {
    const std::string out = desks.sync(0).out;
    EXPECT_TRUE(says(out, "tasks/n1.md cannot be read as a note")) << out;
  }
  desks.sync(1);
  EXPECT_TRUE(desks.notes(1).contains("tasks/n1.md")) << desks.history();
  write_file(file, good);
  desks.run(0, {"rank", "--today", "2026-03-04"});
  desks.settle();
  desks.expect_alike();
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    const DeskNotes notes = desks.notes(d);
    ASSERT_TRUE(notes.contains("tasks/n1.md")) << desks.history();
    ASSERT_TRUE(notes.contains("tasks/copy.md")) << desks.history();
    EXPECT_EQ(notes.at("tasks/n1.md").value("id", ""), id);
    EXPECT_NE(notes.at("tasks/copy.md").value("id", ""), id);
  }
  EXPECT_EQ(desks.external(0), std::vector<std::string>{"create tasks/copy.md"}) << desks.history();
  EXPECT_EQ(desks.external(1), std::vector<std::string>{}) << desks.history();
}

}  // namespace
}  // namespace brisol::testing::sync_unreadable_note
