#include "journal/id_keepers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"
#include "vault/vault.hpp"

namespace brisol::journal {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr std::string_view kId = "task_00000000b1";

// The student's move of the note from tasks/n.md to `to`, as its journal line.
std::string move_line(std::string_view to) {
  return fmt::format(
      "{{\"actor\": \"student\", \"device\": \"desk\", \"evidence\": null, \"field\": null, "
      "\"id\": \"{}\", \"new\": \"{}\", \"old\": null, \"op\": \"move\", \"path\": "
      "\"tasks/n.md\", \"run_id\": null, \"seq\": 1, \"ts\": \"2026-03-04T13:00:00.000Z\", "
      "\"via\": \"cli\"}}\n",
      kId, to);
}

// A target naming a note by id is the note the id repair keeps: the one at the id's place by the
// journal, else the first in listing order; none while the journal does not read whole. The id
// repair, cards, held cards, the roll-forward and re-apply all ask this one rule.
TEST(IdKeepers, AnIdTargetIsTheNoteTheIdRepairKeeps) {
  struct Case {
    const char* what;
    std::vector<std::string> carriers;  // the notes carrying the id
    std::string journal;                // the day file's lines
    bool gap;                           // another day file does not read
    std::string want;                   // the note resolved, or the error's text
  };
  const std::string cannot_tell = fmt::format(
      "target unreadable: {0} ({0} is carried by 2 notes and the journal does not read whole)",
      kId);
  const std::vector<Case> cases = {
      {"one note carries it", {"tasks/m.md"}, "", false, "tasks/m.md"},
      {"a copy sorts first; the journal moved the note to its place",
       {"tasks/a.md", "tasks/m.md"},
       move_line("tasks/m.md"),
       false,
       "tasks/m.md"},
      {"no record places either: the first in listing order",
       {"tasks/a.md", "tasks/m.md"},
       "",
       false,
       "tasks/a.md"},
      {"the journal does not read whole",
       {"tasks/a.md", "tasks/m.md"},
       move_line("tasks/m.md"),
       true,
       cannot_tell},
      // Nothing to choose: the journal is not asked.
      {"one note carries it while the journal does not read whole",
       {"tasks/m.md"},
       move_line("tasks/m.md"),
       true,
       "tasks/m.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path& vault = dir.path();
    for (const std::string& rel : c.carriers) {
      write_file(vault / rel, fmt::format("---\nid: {}\ntitle: N\n---\n", kId));
    }
    if (!c.journal.empty()) write_file(vault / "state/journal/2026-03-04.jsonl", c.journal);
    // A day file that is a folder for now: listed, and unreadable, as a failing disk is.
    if (c.gap) fs::create_directories(vault / "state/journal/2026-03-05.jsonl");
    Journal journal = journal_open(vault);
    const auto target = resolve_note_target(vault, kId, journal);
    const std::string got =
        target ? vault::vault_rel_path(vault, *target) : target.error().message();
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace brisol::journal
