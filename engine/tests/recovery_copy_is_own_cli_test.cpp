// Whole-process runs over a `write create` killed after its record reached the journal, finished
// by a run under another device name (the computer renamed, or BRISOL_DEVICE set in one place and
// not another): the recovery copy is this desktop's own, so the note lands with its body.
#include <gtest/gtest.h>

#include <string>

#include "journal/journal.hpp"
#include "notes/journaled_write.hpp"
#include "notes/unfinished_writes.hpp"
#include "support/journal_lines.hpp"
#include "support/support.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::testing {
namespace {

constexpr std::string_view kKilledText =
    "---\ntitle: Lab report\nid: task_00000000f1\n---\nthe whole draft\n";

// What a `write create` killed right after journaling its create leaves under device `device`:
// the copy and the staged text; the note is not in place.
void leave_killed_create(const fs::path& vault, const std::string& device) {
  journal::Journal journal = journal::journal_open(vault);
  auto lock = vault::lock_note_writer(vault);
  ASSERT_TRUE(lock);
  notes::JournaledWrite write(*lock, journal);
  ASSERT_FALSE(write.announce_staged({vault / "tasks/lab.md"}));
  write_file(
      notes::staged_note_path(vault / "tasks/lab.md", static_cast<std::int64_t>(test_process_id())),
      kKilledText);
  ASSERT_TRUE(journal::append_journal_record(
      journal, record_of({{"op", "create"},
                          {"path", "tasks/lab.md"},
                          {"id", "task_00000000f1"},
                          {"old", nullptr},
                          {"new", JsonValue::object({{"title", "Lab report"},
                                                     {"id", "task_00000000f1"}})},
                          {"field", nullptr},
                          {"device", device},
                          {"ts", "2026-03-04T12:00:00.000Z"}})));
  // Not committed: the copy stays, as a kill leaves it.
}

TEST(RecoveryCopyIsOwnCli, AKilledCreateLandsWhateverDeviceNameTheRunHas) {
  for (const std::string run_device : {"desk", "desk-renamed"}) {
    SCOPED_TRACE(run_device);
    TempDir dir;
    const fs::path vault = dir / "vault";
    write_file(vault / "config/actor.yaml", "human_actor: student\n");
    write_file(vault / "tasks/a.md", "---\nid: task_000000000a\ntitle: A\nstatus: active\n---\n");
    leave_killed_create(vault, "desk");

    const ProcessResult r =
        run_engine({"rank", "--vault", vault.string(), "--today", "2026-03-04"},
                   {.env = {{"BRISOL_DEVICE", run_device}},
                    .faketime = "2026-03-04 08:00:00",
                    .tz = "America/New_York"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(vault / "tasks/lab.md"), kKilledText);
    for (const char* folder : {"state", "tasks"}) {
      for (const std::string& name : files_in(vault / folder)) {
        EXPECT_TRUE(name.find(".staged") == std::string::npos &&
                    !name.starts_with(".unfinished-"))
            << name;
      }
    }
    // Only the create journaled before the kill: nothing was taken for a hand-made note.
    for (const std::string& line : journal_lines_of(vault)) {
      EXPECT_EQ(line.find("\"via\": \"external\""), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace brisol::testing
