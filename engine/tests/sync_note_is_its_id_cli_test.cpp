// Whole-process runs of two and three desktops on one account of the loopback fake service, where
// a note is its id everywhere: a push never puts a text over the note the records give its name,
// a desktop joining late gets every note the records name, a note that cannot be read for a while
// keeps its place, a damaged file of kept texts waits, a pulled archive goes only to archive/, and
// a record dated ahead of a desktop's clock waits there until the clock gets to it. At the end
// every desktop holds the same notes, each once, and nothing is journaled as the student's that
// the student did not do.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
namespace brisol::testing::sync_note_is_its_id {
namespace {

constexpr const char* kTarget = "brisol:session:note-is-its-id";
constexpr const char* kToken = "tok-note-id-1";

// Desktops on one account, each with a clock of its own: `offset` minutes after 08:00, then a
// minute on at every command.
class Desks : public SyncDesks {
 public:
  explicit Desks(const std::vector<int>& offsets)
      : SyncDesks(static_cast<int>(offsets.size()),
                  {.target = kTarget,
                   .token = kToken,
                   .clocks = {.offset_s = minutes_to_seconds(offsets)},
                   // A note that cannot be read is not sent, and says so.
                   .sync_may_end_with = {"could not be read; it stays on this machine"},
                   .sync_never_says = {"outside the engine"}}) {}

  // A sync; its lines may say that something waits, never that something failed.
  std::string sync(int d) { return SyncDesks::sync(d).out; }
  void rank(int d) { run(d, {"rank", "--today", "2026-03-04"}); }
  // Desktop `d`'s clock from now on: `minutes` after 08:00, plus a minute at every command.
  void set_offset(int d, int minutes) { clocks.offset_s[d] = minutes * 60; }

  // The text the account holds at `path` (the last one pushed there), or "" for none or a marker.
  std::string account_text(const std::string& path) const {
    std::string text;
    for (const FakeSyncAccount::Note& note : account->notes()) {
      if (note.path == path) text = note.body.value_or("");
    }
    return text;
  }

 private:
  static std::vector<int> minutes_to_seconds(std::vector<int> offsets) {
    for (int& offset : offsets) offset *= 60;
    return offsets;
  }
};

bool says(const std::string& out, const std::string& what) {
  return out.find(what) != std::string::npos;
}

// A note written by hand on the second desktop, without an id, under the name the first desktop
// then gives a note of its own: the second desktop's push never sends its hand text there, so the
// account keeps the first desktop's note at that name, and a third desktop joining later gets it.
// Whether or not the second desktop's planning run has given the hand note an id (and the sync a
// numbered name) before the third joins.
TEST(SyncNoteIsItsId, APushNeverSendsATextOverAnotherNotesName) {
  for (const bool ranked_first : {false, true}) {
    SCOPED_TRACE(ranked_first ? "ranked before the third joins" : "the hand note as it is");
    Desks desks({0, 0, 0});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    write_file(desks.vaults[1] / "tasks/n.md", "---\ntitle: Hand\n---\nWritten by hand.\n");
    const std::string id = desks.create(0, "tasks/n.md", "N");
    desks.set(0, "tasks/n.md", "title=Theirs");
    desks.sync(0);
    const std::string a_text = desks.account_text("tasks/n.md");
    ASSERT_TRUE(says(a_text, id)) << a_text;
    const std::string out = desks.sync(1);
    EXPECT_TRUE(says(out, "tasks/n.md waits")) << out;
    EXPECT_EQ(desks.account_text("tasks/n.md"), a_text);
    desks.sync(1);
    EXPECT_EQ(desks.account_text("tasks/n.md"), a_text);
    if (ranked_first) {
      desks.rank(1);
      desks.settle({0, 1});
      EXPECT_EQ(desks.account_text("tasks/n.md"), a_text);
    }
    desks.settle({2});
    EXPECT_EQ(desks.id_at(2, "tasks/n.md"), id) << desks.history();
    EXPECT_EQ(desks.notes(2).at("tasks/n.md").value("title", ""), "Theirs");
    if (!ranked_first) desks.rank(1);
    desks.settle();
    desks.expect_alike();
    EXPECT_EQ(desks.id_at(1, "tasks/n.md"), id) << desks.history();
    // The hand note is kept, under a name of its own, on every desktop.
    std::size_t hand = 0;
    for (const auto& [path, fm] : desks.notes(2)) hand += fm.value("title", "") == "Hand";
    EXPECT_EQ(hand, 1u) << desks.history();
    // The hand note is the student's own create, journaled where it was made.
    EXPECT_EQ(desks.external(1), std::vector<std::string>{"create tasks/n.md"});
    for (int d : {0, 2}) EXPECT_EQ(desks.external(d), std::vector<std::string>{});
  }
}

// A note that is there but cannot be read as one (its frontmatter broken by an edit, too large
// to read, or a file no note is read from) keeps its place for as many syncs as it stays so, each
// saying so: it is never taken for removed, the other desktop keeps it live, and once it reads
// again nothing was journaled that the student did not do.
TEST(SyncNoteIsItsId, ANoteThatCannotBeReadForAWhileKeepsItsPlace) {
  struct Damage {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Damage> damages = {
      {"frontmatter that does not parse",
       [](const fs::path& file) { write_file(file, "---\ntitle: [N1 unclosed\n---\nBody.\n"); }},
      {"too large to read",
       [](const fs::path& file) {
         write_file(file, "---\ntitle: big\n---\n" + std::string((std::size_t{17} << 20), 'x'));
       }},
      {"a pipe",
       [](const fs::path& file) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    Desks desks({0, 0, 0});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    const std::string id = desks.create(0, "tasks/n1.md", "N1");
    desks.settle({0, 1});
    const fs::path file = desks.vaults[0] / "tasks/n1.md";
    const std::string good = read_file(file);
    damage.make(file);
    // Meanwhile the other desktop moves it: the move waits for the note to read.
    desks.move(1, "tasks/n1.md", "tasks/moved.md");
    desks.sync(1);
    for (int i = 0; i < 3; ++i) {
      const std::string out = desks.sync(0);
      EXPECT_TRUE(says(out, "tasks/n1.md cannot be read as a note")) << out;
      desks.sync(1);
      EXPECT_EQ(desks.id_at(1, "tasks/moved.md"), id) << desks.history();
    }
    // A desktop joining meanwhile gets the note where the records put it.
    desks.settle({2});
    EXPECT_EQ(desks.id_at(2, "tasks/moved.md"), id) << desks.history();
    fs::remove(file);
    write_file(file, good);
    desks.settle();
    desks.expect_alike();
    EXPECT_EQ(desks.id_at(0, "tasks/moved.md"), id) << desks.history();
    EXPECT_FALSE(desks.notes(0).contains("archive/n1.md")) << desks.history();
    for (int d = 0; d < 3; ++d) EXPECT_EQ(desks.external(d), std::vector<std::string>{});
  }
}

// The file of texts kept for later pulls, damaged (its form broken, or a folder in its place):
// the pull waits, saying so at every sync, and nothing it held is lost; once it reads again, the
// kept text makes its note when its name is free.
TEST(SyncNoteIsItsId, ADamagedFileOfKeptTextsWaits) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder in its place" : "its form broken");
    Desks desks({0, 0});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    write_file(desks.vaults[1] / "tasks/n.md", "---\ntitle: Hand\n---\nWritten by hand.\n");
    const std::string id = desks.create(0, "tasks/n.md", "N");
    desks.sync(0);
    desks.sync(1);
    const fs::path parked = desks.vaults[1] / "state/sync-parked.json";
    ASSERT_TRUE(fs::exists(parked));
    const std::string kept = read_file(parked);
    fs::remove(parked);
    if (folder) {
      fs::create_directories(parked);
    } else {
      write_file(parked, kept.substr(0, kept.size() / 2));
    }
    desks.create(0, "tasks/later.md", "Later");
    desks.sync(0);
    for (int i = 0; i < 2; ++i) {
      const std::string out = desks.sync(1);
      EXPECT_TRUE(says(out, "sync: state/sync-parked.json unreadable")) << out;
      EXPECT_TRUE(says(out, "the pull waits for it")) << out;
    }
    fs::remove_all(parked);
    write_file(parked, kept);
    // The student puts the hand note aside: the kept text takes the name.
    fs::remove(desks.vaults[1] / "tasks/n.md");
    desks.settle();
    desks.expect_alike();
    EXPECT_EQ(desks.id_at(1, "tasks/n.md"), id) << desks.history();
    EXPECT_TRUE(desks.notes(1).contains("tasks/later.md")) << desks.history();
    EXPECT_FALSE(fs::exists(parked));
  }
}

// A pulled archive whose destination is no note of archive/ (a live folder's name, or a name the
// account never stores) is refused with its line, once: the note stays where it is, and later
// syncs say nothing of it.
TEST(SyncNoteIsItsId, APulledArchiveGoesOnlyToArchive) {
  for (const char* to : {"tasks/elsewhere.md", "archive/n2?.md", "archive/sub/n1.md"}) {
    SCOPED_TRACE(to);
    Desks desks({0, 0});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    const std::string id = desks.create(0, "tasks/n1.md", "N1");
    desks.settle();
    JsonValue record = parse_json(journal_lines_of(desks.vaults[0]).back()).value();
    ASSERT_EQ(record.value("op", ""), "create");
    record["ts"] = "2026-03-04T08:30:00.000Z";
    record["device"] = "z-desk";
    record["op"] = "delete";
    record["old"] = "tasks/n1.md";
    record["new"] = to;
    const std::string body = canonical_json(record);
    desks.account->add_record({"z0000000000000000", body, sha256_hex(body)});
    const ProcessResult first = desks.run(1, {"sync"});
    EXPECT_TRUE(
        says(first.out, "sync: a pulled delete named a destination outside the vault's archive"))
        << first.out;
    const std::string later = desks.sync(1);
    EXPECT_FALSE(says(later, "pulled delete")) << later;
    desks.settle();
    desks.expect_alike();
    for (int d = 0; d < 2; ++d) {
      EXPECT_EQ(desks.id_at(d, "tasks/n1.md"), id) << desks.history();
      EXPECT_EQ(desks.notes(d).size(), 2u) << desks.history();
    }
    for (const std::string& line : journal_lines_of(desks.vaults[1])) {
      EXPECT_FALSE(says(line, "\"op\":\"delete\"")) << line;
    }
  }
}

// Desktop A's clock at 08:00, C's at 09:30; a third desktop's move dated 10:00 arrives. A keeps
// it waiting, saying so at every sync, and C applies it; once A's clock is past 10:00, A applies
// it too, and the two agree. Pulling everything again afterwards changes nothing.
TEST(SyncNoteIsItsId, ARecordDatedAheadWaitsForTheClock) {
  Desks desks({0, 90, 120});
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  const std::string id = desks.create(0, "tasks/n1.md", "N1");
  desks.settle();
  desks.move(2, "tasks/n1.md", "tasks/moved.md");
  desks.sync(2);
  for (int i = 0; i < 2; ++i) {
    const std::string out = desks.sync(0);
    EXPECT_TRUE(says(out,
                     "pulled record(s) from c-desk wait: dated more than an hour ahead of "
                     "this desktop's clock"))
        << out;
    EXPECT_EQ(desks.id_at(0, "tasks/n1.md"), id) << desks.history();
  }
  EXPECT_TRUE(fs::exists(desks.vaults[0] / "state/sync-waiting-records.json"));
  desks.sync(1);
  EXPECT_EQ(desks.id_at(1, "tasks/moved.md"), id) << desks.history();
  desks.set_offset(0, 150);
  const std::string out = desks.sync(0);
  EXPECT_FALSE(says(out, "wait: dated")) << out;
  EXPECT_EQ(desks.id_at(0, "tasks/moved.md"), id) << desks.history();
  EXPECT_FALSE(fs::exists(desks.vaults[0] / "state/sync-waiting-records.json"));
  desks.settle();
  desks.expect_alike();
  for (int d = 0; d < 3; ++d) fs::remove(desks.vaults[d] / "state/sync-cursor.json");
  desks.settle();
  desks.expect_alike();
  EXPECT_EQ(desks.id_at(0, "tasks/moved.md"), id) << desks.history();
  for (int d = 0; d < 3; ++d) EXPECT_EQ(desks.external(d), std::vector<std::string>{});
}

}  // namespace
}  // namespace brisol::testing::sync_note_is_its_id
