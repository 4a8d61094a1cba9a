// Whole-process runs of desktops on one account of the loopback fake service whose sync keeps
// something for later beside the account (texts whose note cannot be made yet, records dated
// ahead of the desktop's clock) when the file that holds it is damaged or removed: the run that
// waits for a damaged file fails in the status the app reads, naming the file, and once the file
// is gone what it held comes again from the account, so the desktops end alike.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/support.hpp"
#include "support/sync_desks.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

// A namespace of its own: the unity build puts this file beside the other sync tests.
namespace brisol::testing::sync_state_files {
namespace {

constexpr const char* kTarget = "brisol:session:state-files";
constexpr const char* kToken = "tok-state-files-1";

// What becomes of a kept file; `fails` when the sync that meets it must fail.
struct Damage {
  std::string what;
  std::function<void(const fs::path&)> make;
  bool fails = true;
};

std::vector<Damage> damages() {
  return {
      {"cut short",
       [](const fs::path& file) {
         const std::string kept = read_file(file);
         write_file(file, kept.substr(0, kept.size() / 2));
       }},
      {"not JSON", [](const fs::path& file) { write_file(file, "not json\n"); }},
      {"an empty object", [](const fs::path& file) { write_file(file, "{}"); }},
      {"empty", [](const fs::path& file) { write_file(file, ""); }},
      {"a folder",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directories(file);
       }},
      // What it holds still reads, padded out: only its size stops it.
      {"75 MB",
       [](const fs::path& file) {
         std::string kept = read_file(file);
         kept.resize(std::size_t{75} << 20, ' ');
         write_file(file, kept);
       }},
      {"removed", [](const fs::path& file) { fs::remove(file); }, false},
  };
}

// The status the last sync of `vault` left: {ok, last_error}.
std::pair<bool, std::string> status_of(const fs::path& vault) {
  const std::string text = read_file(vault / "state/sync-status.json");
  const JsonValue status = parse_json(text).value_or(nullptr);
  const bool ok = status.is_object() && status["ok"] == JsonValue(true);
  const bool error = status.is_object() && status["last_error"].is_string();
  return {ok, error ? status["last_error"].get<std::string>() : text};
}

// The records of desktop `d` that go to the other desktops: all but the sync's own.
std::set<std::string> shared_records(const SyncDesks& desks, int d) {
  std::set<std::string> records;
  for (const std::string& line : journal_lines_of(desks.vaults[d])) {
    const JsonValue record = parse_json(line).value_or(nullptr);
    if (record.value("actor", "") == "agent:brisol.sync") continue;
    records.insert(canonical_json(record));
  }
  return records;
}

// Every desktop holds the same notes and the same records.
void expect_alike_with_records(const SyncDesks& desks) {
  desks.expect_alike();
  for (int d = 1; d < desks.count(); ++d) {
    EXPECT_EQ(shared_records(desks, d), shared_records(desks, 0)) << desks.history();
  }
}

// Desktop `d` syncs while `file` (under state/) is as `damage` left it: a damaged file fails the
// run in the status, naming the file, and holds the pull; then the student removes it.
void sync_past(SyncDesks& desks, int d, const std::string& file, const Damage& damage) {
  const std::string out = desks.sync(d).out;
  const auto [ok, error] = status_of(desks.vaults[d]);
  EXPECT_EQ(ok, !damage.fails) << error;
  if (!damage.fails) return;
  EXPECT_TRUE(error.starts_with(fmt::format("state/{} unreadable (", file))) << error;
  EXPECT_NE(out.find("; the pull waits for it"), std::string::npos) << out;
  EXPECT_EQ(out.find(" down; "), std::string::npos) << out;
  fs::remove_all(desks.vaults[d] / "state" / file);
}

// Desktop B parked A's text of a note whose name a note B's student wrote by hand holds. Once
// the file is gone and the hand note put aside, A's note is made on B under its id, and the note
// A made meanwhile reaches B too.
TEST(SyncStateFiles, AParkedTextComesAgainOnceItsFileIsGone) {
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(damage.what);
    SyncDesks desks(2, {.target = kTarget, .token = kToken});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    write_file(desks.vaults[1] / "tasks/n.md", "---\ntitle: Hand\n---\nWritten by hand.\n");
    const std::string id = desks.create(0, "tasks/n.md", "N");
    desks.sync(0);
    desks.sync(1);
    const fs::path parked = desks.vaults[1] / "state/sync-parked.json";
    ASSERT_TRUE(fs::exists(parked)) << desks.history();
    damage.make(parked);
    desks.create(0, "tasks/later.md", "Later");
    desks.sync(0);

    sync_past(desks, 1, "sync-parked.json", damage);
    fs::remove(desks.vaults[1] / "tasks/n.md");
    desks.settle();
    expect_alike_with_records(desks);
    EXPECT_EQ(desks.id_at(1, "tasks/n.md"), id) << desks.history();
    EXPECT_TRUE(desks.notes(1).contains("tasks/later.md")) << desks.history();
    EXPECT_TRUE(status_of(desks.vaults[1]).first);
    EXPECT_FALSE(fs::exists(parked));
  }
}

// Desktop A's clock is two hours behind B's: B's move waits on A. Once the file is gone, the move
// comes again and waits again while A's clock is behind; once the clock is set right, A makes it.
TEST(SyncStateFiles, AWaitingRecordComesAgainOnceItsFileIsGone) {
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(damage.what);
    SyncDesks desks(2, {.target = kTarget, .token = kToken, .clocks = {.offset_s = {0, 7200}}});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    const std::string id = desks.create(0, "tasks/n.md", "N");
    desks.settle();
    desks.move(1, "tasks/n.md", "tasks/moved.md");
    desks.sync(1);
    desks.sync(0);
    const fs::path waiting = desks.vaults[0] / "state/sync-waiting-records.json";
    ASSERT_TRUE(fs::exists(waiting)) << desks.history();
    damage.make(waiting);

    sync_past(desks, 0, "sync-waiting-records.json", damage);
    desks.sync(0);
    EXPECT_TRUE(fs::exists(waiting)) << "the move did not come again" << desks.history();
    EXPECT_EQ(desks.id_at(0, "tasks/n.md"), id) << desks.history();
    desks.clocks.offset_s[0] = 7200;
    desks.settle();
    expect_alike_with_records(desks);
    EXPECT_EQ(desks.id_at(0, "tasks/moved.md"), id) << desks.history();
    EXPECT_TRUE(status_of(desks.vaults[0]).first);
    EXPECT_FALSE(fs::exists(waiting));
  }
}

// The cursor and the seeded texts' hashes, when they cannot be read (a folder where the file
// belongs), hold the whole sync or its pull: the run fails in the status, naming the file, and
// once the file is gone the desktops end alike.
TEST(SyncStateFiles, AnUnreadableCursorOrSeedFileFailsTheRunUntilItIsGone) {
  for (const std::string file : {"sync-cursor.json", "seed-hashes.json"}) {
    SCOPED_TRACE(file);
    SyncDesks desks(2, {.target = kTarget, .token = kToken});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    desks.create(0, "tasks/a.md", "A");
    desks.settle();
    const fs::path state = desks.vaults[1] / "state" / file;
    fs::remove(state);
    fs::create_directories(state);
    desks.create(1, "tasks/b.md", "B");

    const std::string out = desks.sync(1).out;
    const auto [ok, error] = status_of(desks.vaults[1]);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.starts_with(fmt::format("state/{} unreadable (", file))) << error;
    EXPECT_EQ(out.find(" down; "), std::string::npos) << out;
    fs::remove_all(state);
    desks.settle();
    expect_alike_with_records(desks);
    EXPECT_TRUE(desks.notes(0).contains("tasks/b.md")) << desks.history();
    EXPECT_TRUE(status_of(desks.vaults[1]).first);
  }
}

// What stands where a file or folder belongs and cannot be read, even by root.
struct Blocker {
  std::string what;
  std::string reason;  // the system's text for the failed read
};

std::vector<Blocker> blockers() {
  return {{"a folder", "Is a directory"},
          {"a link to itself", "Too many levels of symbolic links"}};
}

// Puts `blocker` at `path`, what was there moved to `aside`.
void block(const fs::path& path, const fs::path& aside, const Blocker& blocker) {
  if (fs::exists(path)) fs::rename(path, aside);
  if (blocker.what == "a folder") {
    fs::create_directories(path);
  } else {
    fs::create_symlink(path.filename(), path);
  }
}

void unblock(const fs::path& path, const fs::path& aside) {
  fs::remove(path);
  if (fs::exists(aside)) fs::rename(aside, path);
}

// A journal day file that cannot be read may hold records not pushed yet, and the records that
// tell what the pull would land on: the sync fails in the status, naming the file, and neither
// half goes on. Once it reads again, the records it held go up and the desktops end alike.
TEST(SyncStateFiles, AnUnreadableJournalDayFileFailsTheRunUntilItReads) {
  for (const Blocker& blocker : blockers()) {
    // Links are a Linux file system's, and the Windows engine has texts of its own for a folder.
    if (windows_engine() && blocker.what != "a folder") continue;
    SCOPED_TRACE(blocker.what);
    SyncDesks desks(2, {.target = kTarget, .token = kToken});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    desks.create(0, "tasks/a.md", "A");
    desks.settle();
    desks.create(1, "tasks/b.md", "B");
    desks.create(0, "tasks/c.md", "C");
    desks.sync(0);
    // The day file that holds B's create.
    fs::path day;
    for (const auto& entry : fs::directory_iterator(desks.vaults[1] / "state/journal")) {
      if (entry.path().extension() == ".jsonl" &&
          read_file(entry.path()).find("tasks/b.md") != std::string::npos) {
        day = entry.path();
      }
    }
    ASSERT_FALSE(day.empty()) << desks.history();
    const fs::path aside = desks.vaults[1] / "day-aside.jsonl";
    const std::string name =
        shown_rel_path(fmt::format("state/journal/{}", day.filename().string()));
    block(day, aside, blocker);

    const std::string out = desks.sync(1).out;
    const auto [ok, error] = status_of(desks.vaults[1]);
    EXPECT_FALSE(ok) << out;
    EXPECT_TRUE(error.starts_with(fmt::format("{} unreadable (", name))) << error;
    if (!windows_engine()) {
      EXPECT_EQ(error, fmt::format("{} unreadable ({})", name, blocker.reason)) << out;
    }
    EXPECT_NE(out.find(fmt::format("sync: {}; the pull waits for it", error)), std::string::npos)
        << out;
    EXPECT_NE(out.find(fmt::format("sync: {}; the push waits for it", error)), std::string::npos)
        << out;
    EXPECT_EQ(out.find(" up\n"), std::string::npos) << out;
    EXPECT_FALSE(desks.notes(1).contains("tasks/c.md")) << out;

    unblock(day, aside);
    desks.settle();
    expect_alike_with_records(desks);
    EXPECT_TRUE(desks.notes(0).contains("tasks/b.md")) << desks.history();
    EXPECT_TRUE(desks.notes(1).contains("tasks/c.md")) << desks.history();
    EXPECT_TRUE(status_of(desks.vaults[1]).first);
  }
}

// A note folder that cannot be listed hides which notes are here: the sync fails in the status,
// naming the folder, and neither half goes on. Once it lists again the desktops end alike.
TEST(SyncStateFiles, ANoteFolderThatCannotBeListedFailsTheRunUntilItCan) {
  if (windows_engine()) GTEST_SKIP() << "a link to itself is a Linux file system's";
  // A folder is what belongs there: a link to itself is what cannot be listed.
  {
    const Blocker blocker = blockers().back();
    SyncDesks desks(2, {.target = kTarget, .token = kToken});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    desks.create(0, "tasks/a.md", "A");
    desks.settle();
    desks.create(1, "tasks/b.md", "B");
    desks.create(0, "tasks/c.md", "C");
    desks.sync(0);
    const fs::path folder = desks.vaults[1] / "courses";
    const fs::path aside = desks.vaults[1] / "courses-aside";
    block(folder, aside, blocker);

    const std::string out = desks.sync(1).out;
    const auto [ok, error] = status_of(desks.vaults[1]);
    EXPECT_FALSE(ok) << out;
    EXPECT_EQ(error, fmt::format("{}: cannot be listed ({})", folder.string(), blocker.reason))
        << out;
    EXPECT_NE(out.find(fmt::format("sync: {}; the pull waits for it", error)), std::string::npos)
        << out;
    EXPECT_NE(out.find(fmt::format("sync: {}; the push waits for it", error)), std::string::npos)
        << out;
    EXPECT_EQ(out.find(" up\n"), std::string::npos) << out;
    EXPECT_FALSE(desks.notes(1).contains("tasks/c.md")) << out;

    unblock(folder, aside);
    desks.settle();
    expect_alike_with_records(desks);
    EXPECT_TRUE(desks.notes(0).contains("tasks/b.md")) << desks.history();
    EXPECT_TRUE(desks.notes(1).contains("tasks/c.md")) << desks.history();
    EXPECT_TRUE(status_of(desks.vaults[1]).first);
  }
}

}  // namespace
}  // namespace brisol::testing::sync_state_files
