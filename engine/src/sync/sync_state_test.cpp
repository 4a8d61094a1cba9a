/*
 * Pins the written form and the failure rules of the state files behind incremental sync, with a
 * temporary vault for each test. The tests write through the public writers and read back through
 * the matching readers, or plant raw bytes to see how a reader takes them. Two policies are kept
 * apart: a malformed cursor or seed file reads as empty, while a malformed file of parked texts or
 * waiting records is an error. The size limits are checked by writing more than fits and seeing
 * which entries are left.
 */
#include "sync/sync_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::sync {
namespace {

using testing::read_file;
using testing::write_file;

// Each field is set away from its default, so one that the writer or the reader forgot would break
// the equality below.
TEST(CloudSyncState, CursorRoundTripsAndKeepsWithheldIds) {
  testing::TempDir vault;
  SyncCursor cursor;
  cursor.record_cursor = 12;
  cursor.note_cursor = -3;
  cursor.pushed_through = "2026-03-04T08:00:00.000Z";
  // Out of sorted order on purpose: the list must come back in the order it was given.
  cursor.boundary = {"b2", "a1"};
  cursor.notes = {{"tasks/a.md", "h1"}};
  cursor.pulled_to_end = true;
  cursor.withheld_ids = {"task_0000000001"};
  cursor.pushed_files = std::map<std::string, std::int64_t>{{"2026-03-04.jsonl", 99}};
  cursor.kept_files = {std::string(kWaitingRecordsFile)};
  ASSERT_TRUE(write_sync_cursor(vault.path(), cursor));
  // An expected equals a plain value only when it holds one, so a read error fails here too.
  EXPECT_EQ(read_sync_cursor(vault.path()), cursor);
  // Compared byte for byte: keys sorted by name, one space after each comma and colon.
  EXPECT_EQ(read_file(vault / "state/sync-cursor.json"),
            "{\"boundary\": [\"b2\", \"a1\"], \"kept_files\": [\"sync-waiting-records.json\"], "
            "\"note_cursor\": -3, \"notes\": {\"tasks/a.md\": "
            "\"h1\"}, \"pulled_to_end\": true, \"pushed_files\": {\"2026-03-04.jsonl\": 99}, "
            "\"pushed_through\": \"2026-03-04T08:00:00.000Z\", \"record_cursor\": 12, "
            "\"withheld_ids\": [\"task_0000000001\"]}");
  // Replaced whole: no temporary file stays behind.
  for (const auto& entry : std::filesystem::directory_iterator(vault / "state")) {
    // A leftover temporary file would show up here under another name.
    EXPECT_EQ(entry.path().filename(), "sync-cursor.json");
  }
}

TEST(CloudSyncState, DamagedCursorsReadAsEmpty) {
  testing::TempDir vault;
  // Nothing has been written yet, so this is the missing file.
  EXPECT_EQ(read_sync_cursor(vault.path()), SyncCursor{});
  // Text that does not parse and JSON that is not an object both end as the empty cursor, not as
  // an error.
  for (const std::string text : {"not json", "[1, 2]", "{\"record_cursor\": ", ""}) {
    write_file(vault / "state/sync-cursor.json", text);
    EXPECT_EQ(read_sync_cursor(vault.path()), SyncCursor{}) << text;
  }
  // Valid JSON, but each key has the wrong type, such as the text "7" or the fraction 1.5 for a
  // whole number. Each one falls back to its default, which together make the empty cursor.
  write_file(vault / "state/sync-cursor.json",
             "{\"record_cursor\": \"7\", \"note_cursor\": 1.5, \"boundary\": \"x\", "
             "\"pulled_to_end\": 1, \"pushed_through\": 3}");
  EXPECT_EQ(read_sync_cursor(vault.path()), SyncCursor{});
}

// A state file that is there but cannot be read is not an empty one.
TEST(CloudSyncState, UnreadableStateFilesAreNotEmpty) {
  testing::TempDir vault;
  // A folder at the file's path is there but cannot be read as a file, and needs no change of
  // permissions.
  std::filesystem::create_directories(vault / "state/sync-cursor.json");
  std::filesystem::create_directories(vault / "state/seed-hashes.json");
  const auto cursor = read_sync_cursor(vault.path());
  ASSERT_FALSE(cursor);
  // Only the fixed start is compared; the reason in the parentheses is left open.
  EXPECT_TRUE(cursor.error().starts_with("state/sync-cursor.json unreadable (")) << cursor.error();
  const auto seeds = read_seed_hashes(vault.path());
  ASSERT_FALSE(seeds);
  EXPECT_TRUE(seeds.error().starts_with("state/seed-hashes.json unreadable (")) << seeds.error();
}

TEST(CloudSyncState, SeedHashes) {
  testing::TempDir vault;
  EXPECT_TRUE(read_seed_hashes(vault.path())->empty());
  // The number 3 is no hash, so that entry alone is dropped and its neighbour stays.
  write_file(vault / "state/seed-hashes.json", "{\"tasks/a.md\": \"h\", \"tasks/b.md\": 3}");
  EXPECT_EQ(read_seed_hashes(vault.path()), (SeedHashes{{"tasks/a.md", "h"}}));
  ASSERT_TRUE(write_seed_hashes(vault.path(), {{"tasks/c.md", "k"}}));
  // The entry for tasks/a.md is gone: a write replaces the map and does not merge into it.
  EXPECT_EQ(read_file(vault / "state/seed-hashes.json"), "{\"tasks/c.md\": \"k\"}");
}

// The files of what pulls keep for later (texts, records that wait) round-trip, are removed
// when empty, and are never read as empty when damaged: what they held would be gone for good.
TEST(CloudSyncState, KeptTextsAndWaitingRecordsAreNeverReadAsEmpty) {
  testing::TempDir vault;
  EXPECT_EQ(read_parked_texts(vault.path()), std::vector<ParkedText>{});
  EXPECT_EQ(read_waiting_records(vault.path()), std::vector<WaitingRecord>{});
  const std::vector<ParkedText> texts = {{"tasks/n.md", "---\nid: task_0000000001\n---\n"}};
  const std::vector<WaitingRecord> records = {{"z-desk", "{\"op\": \"set\"}"}};
  // The value returned is the count of entries let go, so 0 means that all of them fit.
  ASSERT_EQ(write_parked_texts(vault.path(), texts), 0u);
  ASSERT_EQ(write_waiting_records(vault.path(), records), 0u);
  EXPECT_EQ(read_parked_texts(vault.path()), texts);
  EXPECT_EQ(read_waiting_records(vault.path()), records);

  struct Damage {
    const char* file;
    const char* bytes;
  };
  // In order: text cut off midway, an array at the top, an entry without its body, an object
  // without its list, and a record whose body is not itself JSON.
  for (const Damage& d : {Damage{"sync-parked.json", "{\"texts\": [{\"path\": \"tasks/n"},
                          Damage{"sync-parked.json", "[]"},
                          Damage{"sync-parked.json", "{\"texts\": [{\"path\": \"tasks/n.md\"}]}"},
                          Damage{"sync-waiting-records.json", "{}"},
                          Damage{"sync-waiting-records.json",
                                 "{\"records\": [{\"body\": \"not json\", \"device\": \"z\"}]}"}}) {
    SCOPED_TRACE(d.bytes);
    // Put back at the end of the round, so each case damages a good file and not the last case's
    // leftovers.
    const std::string before = read_file(vault / "state" / d.file);
    write_file(vault / "state" / d.file, d.bytes);
    const std::string want =
        fmt::format("state/{} unreadable (not what the sync writes there)", d.file);
    // Compared as a string_view, since == on two char pointers would compare addresses.
    if (std::string_view(d.file) == "sync-parked.json") {
      EXPECT_EQ(read_parked_texts(vault.path()), std::unexpected(want));
    } else {
      EXPECT_EQ(read_waiting_records(vault.path()), std::unexpected(want));
    }
    write_file(vault / "state" / d.file, before);
  }
  // A folder where the file belongs cannot be read.
  std::filesystem::remove(vault / "state/sync-waiting-records.json");
  // The file had to go first, as no folder can be made where a file stands.
  std::filesystem::create_directories(vault / "state/sync-waiting-records.json");
  EXPECT_FALSE(read_waiting_records(vault.path()).has_value());
  // The empty folder must go too, or the writes below could not put a file in its place.
  std::filesystem::remove(vault / "state/sync-waiting-records.json");

  // Beyond the limit the oldest are let go; none left, the file goes.
  const std::string big =
      fmt::format("{{\"k\": \"{}\"}}", std::string(kWaitingRecordBytes / 2, 'x'));
  // Each big body is a little over half the limit, so two of them cannot stay together. Letting
  // "a" go leaves one big body and a tiny one, which fit: one record lost, two kept.
  EXPECT_EQ(write_waiting_records(vault.path(), {{"a", big}, {"b", big}, {"c", "{}"}}), 1u);
  const auto kept = read_waiting_records(vault.path());
  ASSERT_TRUE(kept.has_value()) << kept.error();
  ASSERT_EQ(kept->size(), 2u);
  // The loss came off the front, and the order of the rest is unchanged.
  EXPECT_EQ(kept->front().device, "b");
  // An empty list lets nothing go; it removes the file instead of writing an empty one.
  ASSERT_EQ(write_waiting_records(vault.path(), {}), 0u);
  ASSERT_EQ(write_parked_texts(vault.path(), {}), 0u);
  EXPECT_FALSE(std::filesystem::exists(vault / "state/sync-waiting-records.json"));
  EXPECT_FALSE(std::filesystem::exists(vault / "state/sync-parked.json"));
}

}  // namespace
// The limit counts what is written, escapes and all: a file of texts that escape to six times
// their size still reads back, holding the newest.
TEST(CloudSyncState, KeptTextsStayWithinTheirLimitAsWritten) {
  testing::TempDir vault;
  const std::string escaped(kParkedBytes / 8, '\x01');
  std::vector<ParkedText> texts;
  for (const char* path : {"tasks/a.md", "tasks/b.md", "tasks/c.md"}) {
    // The path at the end makes the bodies differ.
    texts.push_back({path, escaped + path});
  }
  EXPECT_EQ(write_parked_texts(vault.path(), texts), 2u);
  EXPECT_LE(std::filesystem::file_size(vault / "state/sync-parked.json"), kParkedBytes);
  EXPECT_EQ(read_parked_texts(vault.path()), std::vector<ParkedText>{texts.back()});
}

}  // namespace brisol::sync
