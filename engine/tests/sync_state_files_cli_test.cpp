// Whole-process runs of desktops on one account of the loopback fake service whose sync keeps
// something for later beside the account (texts whose note cannot be made yet, records dated
// ahead of the desktop's clock) when the file that holds it is damaged or removed: the run that
// waits for a damaged file fails in the status the app reads, naming the file, and once the file
// is gone what it held comes again from the account, so the desktops end alike.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/support.hpp"
#include "support/sync_desks.hpp"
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
      {"75 MB", [](const fs::path& file) { write_file(file, std::string(75u << 20, ' ')); }},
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
    desks.expect_alike();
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
    desks.expect_alike();
    EXPECT_EQ(desks.id_at(0, "tasks/moved.md"), id) << desks.history();
    EXPECT_TRUE(status_of(desks.vaults[0]).first);
    EXPECT_FALSE(fs::exists(waiting));
  }
}

}  // namespace
}  // namespace brisol::testing::sync_state_files
