// The writers of pulled notes: a text lands whole where nothing is and nowhere else, a text the
// reader would refuse is not even staged, and a new spelling never replaces anything.
#include "notes/pulled_notes.hpp"

#include <gtest/gtest.h>

#include "notes/unfinished_writes.hpp"
#include "support/windows_skips.hpp"
#include "support/writer_test_vault.hpp"
#include "text/text_forms.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::writer_test {
namespace {

class PulledNotesTest : public WriterVault {
 protected:
  // The names a write leaves while it is unfinished, in state/ and tasks/.
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (const char* folder : {"state", "tasks"}) {
      if (!fs::exists(at(folder))) continue;
      for (const std::string& name : testing::files_in(at(folder))) {
        if (name.starts_with(notes::kUnfinishedWritesPrefix) ||
            name.find(".staged") != std::string::npos) {
          out.push_back(name);
        }
      }
    }
    return out;
  }
};

TEST_F(PulledNotesTest, ATextLandsWholeWhereNothingIsAndNowhereElse) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  const testing::TempDir outside;
  put("tasks/taken.md", "mine\n");
  fs::create_symlink(outside / "planted.md", at("tasks/dangling.md"));
  fs::create_symlink(outside.path(), at("tasks/away"));
  const std::string text = "---\nid: task_00000000a1\ntitle: A\n---\n\nBody\r\nmore\n";
  const std::string big = "---\nid: task_00000000a2\n---\n" + std::string(9 << 20, '\n');
  const std::vector<notes::PulledText> notes = {
      {at("tasks/a.md"), text},  {at("tasks/taken.md"), text},  {at("tasks/dangling.md"), text},
      {at("config/x.md"), text}, {at("tasks/away/x.md"), text}, {at("tasks/big.md"), big},
  };
  auto lock = vault::lock_note_writer(vault());
  ASSERT_TRUE(lock);
  notes::JournaledWrite write(*lock, journal_);
  const auto out = notes::create_pulled_notes(write, notes, {});
  ASSERT_EQ(out.size(), notes.size());
  EXPECT_FALSE(out[0]);
  EXPECT_EQ(get("tasks/a.md"), crlf_text(vault::normalize_newlines(text)));
  ASSERT_TRUE(out[1]);
  EXPECT_EQ(out[1]->code, std::errc::file_exists);
  EXPECT_FALSE(out[1]->left_staged);
  EXPECT_EQ(get("tasks/taken.md"), "mine\n");
  EXPECT_FALSE(fs::exists(outside / "planted.md"));
  // Refused for good (the dangling link leads out of the vault): no code, and nothing of them
  // anywhere.
  for (std::size_t refused : {2u, 3u, 4u, 5u}) {
    ASSERT_TRUE(out[refused]);
    EXPECT_FALSE(out[refused]->code) << out[refused]->text;
  }
  EXPECT_FALSE(fs::exists(at("config/x.md")));
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(out[5]->text,
            "tasks/big.md: would be larger than 16 MB once written, which no command reads; "
            "nothing was written");
  EXPECT_FALSE(fs::exists(at("tasks/big.md")));
  // The copy names the staged texts until the write is done; no record is its own.
  EXPECT_EQ(left().size(), 1u);
  write.made();
  write.commit();
  EXPECT_EQ(left(), std::vector<std::string>{});
  EXPECT_EQ(record_count(), 0u);
}

// The pull's records go through the same write, exactly as they came: a kill after them leaves
// the copy that finishes their change.
TEST_F(PulledNotesTest, PulledRecordsAreCopiedAsGivenBeforeTheyAreJournaled) {
  JsonValue pulled = {{"ts", "2026-03-04T02:00:00.000Z"},
                      {"device", "laptop"},
                      {"actor", "student"},
                      {"via", "cli"},
                      {"run_id", nullptr},
                      {"op", "create"},
                      {"id", "task_00000000b1"},
                      {"path", "tasks/b.md"},
                      {"field", nullptr},
                      {"old", nullptr},
                      {"new", {{"id", "task_00000000b1"}}},
                      {"evidence", nullptr},
                      {"seq", 17}};
  {
    auto lock = vault::lock_note_writer(vault());
    ASSERT_TRUE(lock);
    notes::JournaledWrite write(*lock, journal_);
    ASSERT_TRUE(write.append_as_given(pulled));
    EXPECT_TRUE(write.attempted());
    write.commit();  // the note is not there: the copy stays
  }
  ASSERT_EQ(records(), std::vector<JsonValue>{pulled});
  const std::vector<std::string> copies = left();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(get("state/" + copies[0]).find(canonical_json(pulled)), std::string::npos);
}

TEST_F(PulledNotesTest, ANewSpellingNeverReplacesAnythingAndIsOnlyTheNotesOwn) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kLinuxOnlyNamesOnWindows);
  const testing::TempDir outside;
  put("tasks/Plan.md", "---\nid: task_00000000c1\n---\n");
  put("tasks/Taken.md", "one\n");
  put("tasks/taken.md", "two\n");
  write_file(outside / "far.md", "far\n");
  fs::create_symlink(outside / "far.md", at("tasks/Link.md"));
  put("courses/plan.md", "other folder\n");
  auto lock = vault::lock_note_writer(vault());
  ASSERT_TRUE(lock);
  notes::JournaledWrite write(*lock, journal_);
  ASSERT_TRUE(notes::respell_pulled_note(write, at("tasks/Plan.md"), at("tasks/plan.md")));
  EXPECT_EQ(get("tasks/plan.md"), "---\nid: task_00000000c1\n---\n");
  EXPECT_FALSE(fs::exists(at("tasks/Plan.md")));
  EXPECT_EQ(notes::respell_pulled_note(write, at("tasks/Taken.md"), at("tasks/taken.md")).error(),
            "File exists");
  EXPECT_EQ(get("tasks/Taken.md"), "one\n");
  EXPECT_EQ(get("tasks/taken.md"), "two\n");
  EXPECT_FALSE(notes::respell_pulled_note(write, at("tasks/Link.md"), at("tasks/link.md")));
  EXPECT_TRUE(fs::is_symlink(at("tasks/Link.md")));
  EXPECT_FALSE(fs::exists(at("tasks/link.md")));
  EXPECT_FALSE(notes::respell_pulled_note(write, at("tasks/plan.md"), at("courses/Plan.md")));
  EXPECT_FALSE(notes::respell_pulled_note(write, at("tasks/plan.md"), at("tasks/plan.txt")));
  EXPECT_EQ(read_file(outside / "far.md"), "far\n");
  EXPECT_EQ(get("courses/plan.md"), "other folder\n");
  EXPECT_EQ(get("tasks/plan.md"), "---\nid: task_00000000c1\n---\n");
  write.made();
  write.commit();
  EXPECT_EQ(left(), std::vector<std::string>{});
  EXPECT_EQ(record_count(), 0u);
}

}  // namespace
}  // namespace brisol::writer_test
