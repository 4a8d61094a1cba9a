// Whole-process runs over what a writer killed between its journal records and its notes leaves
// behind: the next command finishes the write before it reads the vault, and `rank` reports it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "notes/journaled_write.hpp"
#include "notes/unfinished_writes.hpp"
#include "vault/writer_lock.hpp"
#include "support/journal_lines.hpp"
#include "support/support.hpp"

namespace brisol::testing {
namespace {

constexpr std::string_view kNew = "---\ntitle: New\nid: task_00000000ee\n---\nits body\n";

// What a `write` killed right after journaling a create and a move leaves: its unfinished-writes
// file, the created note's staged text, and the notes as they were.
void leave_killed_write(const fs::path& vault) {
  journal::Journal journal = journal::journal_open(vault);
  auto lock = vault::lock_note_writer(vault);
  ASSERT_TRUE(lock);
  notes::JournaledWrite write(*lock, journal);
  ASSERT_FALSE(write.announce_staged({vault / "tasks/new.md"}));
  write_file(notes::staged_note_path(vault / "tasks/new.md", static_cast<std::int64_t>(test_process_id())),
             kNew);
  auto record = [](std::string op, std::string path, std::string id, JsonValue old_value,
                   JsonValue new_value) {
    return record_of({{"op", std::move(op)},
                      {"path", std::move(path)},
                      {"id", std::move(id)},
                      {"old", std::move(old_value)},
                      {"new", std::move(new_value)},
                      {"field", nullptr},
                      {"device", "desk"},
                      {"ts", "2026-03-04T12:00:00.000Z"}});
  };
  ASSERT_TRUE(journal::append_journal_record(
      journal, record("create", "tasks/new.md", "task_00000000ee", nullptr,
                      JsonValue::object({{"title", "New"}, {"id", "task_00000000ee"}}))));
  ASSERT_TRUE(journal::append_journal_record(
      journal, record("move", "tasks/a.md", "task_000000000a", "tasks/a.md", "tasks/c.md")));
  // Not committed: the copy stays, as a kill leaves it.
}

TEST(UnfinishedWritesCli, TheNextCommandFinishesAKilledWriteAndRankReportsIt) {
  for (const bool rank : {true, false}) {
    TempDir dir;
    const fs::path vault = dir / "vault";
    write_file(vault / "config/actor.yaml", "human_actor: student\n");
    write_file(vault / "tasks/a.md", "---\nid: task_000000000a\ntitle: A\nstatus: active\n---\n");
    write_file(vault / "tasks/b.md", "---\nid: task_000000000b\ntitle: B\nstatus: active\n---\n");
    leave_killed_write(vault);

    const RunOptions at{.env = {{"BRISOL_DEVICE", "desk"}},
                        .faketime = "2026-03-04 08:00:00",
                        .tz = "America/New_York"};
    const ProcessResult r =
        rank ? run_engine({"rank", "--vault", vault.string(), "--today", "2026-03-04"}, at)
             : run_engine({"write", "--vault", vault.string(), "set", "tasks/b.md", "status=done"},
                          at);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (rank) {
      EXPECT_NE(r.out.find("passes: 0 unreadable, 0 unwritable, 2 re-applied"), std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(r.out, "set status\n");
    }
    EXPECT_EQ(read_file(vault / "tasks/new.md"), kNew);
    EXPECT_FALSE(fs::exists(vault / "tasks/a.md"));
    EXPECT_TRUE(fs::exists(vault / "tasks/c.md"));
    for (const char* folder : {"state", "tasks"}) {
      for (const std::string& name : files_in(vault / folder)) {
        EXPECT_TRUE(name.find(".staged") == std::string::npos &&
                    !name.starts_with(".unfinished-"))
            << name;
      }
    }
  }
}

}  // namespace
}  // namespace brisol::testing
