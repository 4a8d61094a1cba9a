#include "journal/id_keepers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/placed_names.hpp"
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

// A note that does not read is some id's note only where a record of that id put a note: the
// names table tells which ids those are, so that looking for the keeper of any other id builds no
// places view. The first look, without a table, builds the view and writes the table; a record
// written since (the note moved to where the unreadable one stands) is read from its day file.
TEST(IdKeepers, ANoteThatDoesNotReadIsLookedForOnlyAmongTheIdsPlacedWhereItStands) {
  testing::TempDir dir;
  const fs::path& vault = dir.path();
  write_file(vault / "tasks/m.md", fmt::format("---\nid: {}\ntitle: N\n---\n", kId));
  write_file(vault / "tasks/z.md", "---\ntitle: [never closed\n---\n");
  // Another note's move alone: no record puts this id anywhere yet (m.md came by hand).
  std::string other = move_line("tasks/q.md");
  other.replace(other.find(kId), kId.size(), "task_00000000c2");
  const fs::path day_file = vault / "state/journal/2026-03-04.jsonl";
  write_file(day_file, other);
  const auto keeper_of_id = [&](bool view_wanted) -> std::string {
    Journal journal = journal_open(vault);
    const auto rows = vault::list_vault_note_facts(vault);
    const auto shared = keepers_of_shared_ids(*rows, journal, kId);
    EXPECT_EQ(journal.places_view != nullptr, view_wanted);
    const auto kept = shared.find(kId);
    return kept == shared.end() ? "every holder" : kept->second.first->rel;
  };
  EXPECT_EQ(keeper_of_id(true), "every holder");
  ASSERT_TRUE(fs::exists(placed_names_path(vault)));
  EXPECT_EQ(keeper_of_id(false), "every holder");
  // A record puts the note at z.md, which does not read: m.md, which no record put anywhere, is
  // a copy of it.
  write_file(day_file, other + move_line("tasks/z.md"));
  EXPECT_EQ(keeper_of_id(true), "tasks/z.md");
}

}  // namespace
}  // namespace brisol::journal
