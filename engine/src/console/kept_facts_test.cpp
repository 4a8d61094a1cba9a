#include "console/kept_facts.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/support.hpp"
#include "vault/note_cache.hpp"

namespace brisol::console {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

std::vector<std::string> names_of(const std::vector<KeptNote>& notes) {
  std::vector<std::string> out;
  for (const KeptNote& note : notes) out.push_back(note.name);
  return out;
}

// The folder's notes come in the listing's order, with the table's facts only where the note's
// stamps still are the row's and older than the table's write; never a row of another note.
TEST(KeptFacts, TakesOnlyRowsTheStampsProveFresh) {
  testing::TempDir dir;
  const fs::path vault = dir.path();
  write_file(vault / "archive/b.md",
             "---\ntype: approval\nstatus: executed\nid: appr_00000000bb\n---\n");
  write_file(vault / "archive/a.md",
             "---\ntype: approval\nstatus: pending\nproposed_at: 2026-03-04\n---\n");
  write_file(vault / "archive/c.md", "---\ntitle: settled task\n---\n");
  write_file(vault / "archive/.md", "not a note: no name before the extension\n");
  write_file(vault / "archive/notes.txt", "not a note\n");
  // No table yet: every note is to be read.
  auto kept = kept_note_facts(vault, "archive");
  EXPECT_EQ(names_of(*kept), (std::vector<std::string>{"a.md", "b.md", "c.md"}));
  for (const KeptNote& note : *kept) EXPECT_FALSE(note.facts) << note.name;

  {
    vault::NoteReadScope scope;
    vault::save_note_table(vault, *vault::list_vault_note_facts(vault));
  }
  const fs::path table = vault::note_table_path(vault);
  // Written just now, as the notes were: within the granularity nothing is trusted.
  kept = kept_note_facts(vault, "archive");
  for (const KeptNote& note : *kept) EXPECT_FALSE(note.facts) << note.name;

  fs::last_write_time(table, fs::file_time_type::clock::now() + std::chrono::seconds(30));
  kept = kept_note_facts(vault, "archive");
  ASSERT_EQ(kept->size(), 3u);
  ASSERT_TRUE((*kept)[0].facts && (*kept)[1].facts && (*kept)[2].facts);
  EXPECT_EQ((*kept)[0].facts->proposed_on, "2026-03-04");
  EXPECT_FALSE((*kept)[0].facts->executed_card);
  EXPECT_TRUE((*kept)[1].facts->executed_card);
  EXPECT_EQ((*kept)[1].facts->id, "appr_00000000bb");
  EXPECT_FALSE((*kept)[2].facts->card);

  // Changed since the table was written, and one added: their facts are not known.
  write_file(vault / "archive/b.md", "---\ntype: approval\nstatus: pending\n---\n");
  write_file(vault / "archive/ab.md", "---\ntitle: new\n---\n");
  kept = kept_note_facts(vault, "archive");
  EXPECT_EQ(names_of(*kept), (std::vector<std::string>{"a.md", "ab.md", "b.md", "c.md"}));
  EXPECT_TRUE((*kept)[0].facts);
  EXPECT_FALSE((*kept)[1].facts);
  EXPECT_FALSE((*kept)[2].facts);
  EXPECT_TRUE((*kept)[3].facts);
  // A table that does not read is no table at all.
  write_file(table, "brisol note table 3\narchive/a.md\n");
  fs::last_write_time(table, fs::file_time_type::clock::now() + std::chrono::seconds(30));
  kept = kept_note_facts(vault, "archive");
  for (const KeptNote& note : *kept) EXPECT_FALSE(note.facts);
}

}  // namespace
}  // namespace brisol::console
