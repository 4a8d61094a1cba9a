#include "notes/note_create.hpp"

#include <gtest/gtest.h>

#include "platform/host_system.hpp"
#include "support/writer_test_vault.hpp"
#include "text/canonical_json.hpp"
#include "vault/note.hpp"

namespace brisol::writer_test {
namespace {

class NoteCreate : public WriterVault {
 protected:
  std::vector<std::expected<std::string, vault::WriteError>> create(std::vector<notes::NoteToCreate> notes) {
    return notes::create_notes(vault(), notes, student(), journal_);
  }
};

// One batch: each note is checked as a single create is, a path or an id an earlier note of the
// batch takes counts as taken, a refusal stops only its own note, and every note written has
// its record, in batch order.
TEST_F(NoteCreate, EachNoteOfABatchStandsOrFallsAlone) {
  put("tasks/there.md", "x");
  const auto made = create({
      {"tasks/a.md", "---\ntitle: A\n---\n"},
      {"tasks/there.md", "---\ntitle: T\n---\n"},
      {"tasks/a.md", "---\ntitle: A again\n---\n"},
      {"tasks/k.md", "---\nid: task_0123456789\n---\n"},
      {"tasks/no.md", "no frontmatter\n"},
      {"tasks/k2.md", "---\nid: task_0123456789\n---\n"},
      {"../out.md", "---\ntitle: O\n---\n"},
      {"approvals/b.md", "---\ntitle: B\n---\nbody\n"},
  });
  ASSERT_EQ(made.size(), 8u);
  const std::vector<std::string> refusals = {
      "",
      "tasks/there.md exists",
      "tasks/a.md exists",
      "",
      "tasks/no.md has no readable frontmatter",
      "tasks/k2.md: id task_0123456789 is already held by tasks/k.md",
      "target escapes the vault: ",
      "",
  };
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (refusals[i].empty()) {
      ASSERT_TRUE(made[i].has_value()) << i << ": " << made[i].error().text();
    } else {
      ASSERT_FALSE(made[i].has_value()) << i;
      EXPECT_TRUE(made[i].error().text().starts_with(refusals[i])) << made[i].error().text();
    }
  }
  EXPECT_TRUE(get("tasks/a.md").starts_with("---\r\ntitle: A\r\nid: task_")) << get("tasks/a.md");
  EXPECT_EQ(get("tasks/k.md"), "---\r\nid: task_0123456789\r\n---\r\n");
  EXPECT_EQ(get("tasks/there.md"), "x");
  EXPECT_FALSE(fs::exists(at("tasks/k2.md")));
  EXPECT_FALSE(fs::exists(at("tasks/no.md")));
  const auto recs = records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0]["path"], "tasks/a.md");
  EXPECT_EQ(recs[1]["path"], "tasks/k.md");
  EXPECT_EQ(recs[2]["path"], "approvals/b.md");
  EXPECT_EQ(recs[2]["new"]["title"], "B");
}

// A batch large enough to be flushed as a whole, and to be journaled in several appends, writes
// every note whose name is free, journals them in batch order, and the folder holds the notes
// alone (no temporary file stays). Names the folder held before the batch (a file, a dangling
// link) are refused as in a small batch.
TEST_F(NoteCreate, ALargeBatchWritesEveryNote) {
  constexpr int kNotes = 600;
  put("tasks/n7.md", "x");
  // A dangling link where links can be made (the Windows C++ library cannot): a file otherwise.
  const bool dangling_link = !platform::built_for_windows();
  if (dangling_link) {
    fs::create_symlink("nowhere.md", at("tasks/n9.md"));
  } else {
    put("tasks/n9.md", "y");
  }
  std::vector<notes::NoteToCreate> notes;
  for (int i = 0; i < kNotes; ++i) {
    notes.push_back(
        {"tasks/n" + std::to_string(i) + ".md", "---\ntitle: N" + std::to_string(i) + "\n---\n"});
  }
  const auto made = create(notes);
  std::vector<std::string> written;
  for (int i = 0; i < kNotes; ++i) {
    if (i == 7 || i == 9) {
      ASSERT_FALSE(made[i].has_value()) << i;
      EXPECT_EQ(made[i].error().text(), notes[i].rel_path + " exists");
      continue;
    }
    ASSERT_TRUE(made[i].has_value()) << made[i].error().text();
    EXPECT_TRUE(get(notes[i].rel_path).starts_with("---\r\ntitle: N" + std::to_string(i) + "\r\n"));
    written.push_back(notes[i].rel_path);
  }
  EXPECT_EQ(get("tasks/n7.md"), "x");
  EXPECT_EQ(fs::is_symlink(at("tasks/n9.md")), dangling_link);
  EXPECT_EQ(std::distance(fs::directory_iterator(at("tasks")), fs::directory_iterator()), kNotes);
  const auto recs = records();
  ASSERT_EQ(recs.size(), written.size());
  for (std::size_t k = 0; k < recs.size(); ++k) EXPECT_EQ(recs[k]["path"], written[k]) << k;
}

// The create record holds exactly the frontmatter the stamped note reads back as, however the
// frontmatter before the new id line is written: values that run over lines, a last value that
// keeps its line breaks, comments, a mapping that is not at the line start or not a block, an
// id written some other way.
TEST_F(NoteCreate, TheRecordHoldsTheFrontmatterTheNoteReadsBackAs) {
  const struct {
    std::string frontmatter;
    bool stamped;  // false: the id line cannot be added and nothing is written
  } cases[] = {
      {"title: A\n", true},
      {"title: A\n# a comment last\n", true},
      {"title: A\nnotes: |+\n  kept\n\n", true},
      {"title: A\nnotes: >-\n  folded\n  lines\n", true},
      {"title: plain value\n  running on\n", true},
      {"title: 'quoted\n  over lines'\n", true},
      {"title: [a,\n  b]\n", true},
      {"meets:\n  - a\n  - b\n", true},
      {"nested:\n  deeper:\n    x: 1\n", true},
      {"# a comment first\n\ntitle: A\n", true},
      {"id: not-an-id\n", true},
      {"id:\ntitle: A\n", true},
      {"? title\n: A\n", true},
      {"title: &t A\nagain: *t\n", true},
      {"  title: indented\n", false},
      {"{title: flow}\n", false},
      {"\"id\": 5\ntitle: A\n", false},
      {"title: A\n...\n", false},
  };
  std::vector<notes::NoteToCreate> notes;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    notes.push_back(
        {"tasks/n" + std::to_string(i) + ".md", "---\n" + cases[i].frontmatter + "---\nBody\n"});
  }
  const auto made = create(notes);
  const auto recs = records();
  std::size_t next = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE(cases[i].frontmatter);
    ASSERT_EQ(made[i].has_value(), cases[i].stamped);
    if (!cases[i].stamped) {
      EXPECT_TRUE(
          made[i].error().text().ends_with("the id line could not be stamped; nothing was "
                                           "written"));
      EXPECT_FALSE(fs::exists(at(notes[i].rel_path)));
      continue;
    }
    auto written = vault::parse_note(vault::normalize_newlines(get(notes[i].rel_path)));
    ASSERT_TRUE(written);
    ASSERT_LT(next, recs.size());
    EXPECT_EQ(recs[next]["path"], notes[i].rel_path);
    EXPECT_EQ(recs[next]["new"], yaml_to_json_value(written->frontmatter));
    EXPECT_TRUE(get_field_text(written->frontmatter, "id").has_value());
    ++next;
  }
  EXPECT_EQ(next, recs.size());
}

// A note whose record cannot be journaled is never written: in a small batch, and in one whose
// records would go out in several appends (those not yet looked at fail too).
TEST_F(NoteCreate, NoNoteWithoutItsRecord) {
  put("state/journal", "a file where the journal's folder should be");
  for (const int count : {2, 300}) {
    SCOPED_TRACE(count);
    std::vector<notes::NoteToCreate> notes;
    for (int i = 0; i < count; ++i) {
      notes.push_back({"tasks/n" + std::to_string(i) + ".md", "---\ntitle: N\n---\n"});
    }
    const auto made = create(notes);
    ASSERT_EQ(made.size(), notes.size());
    for (const auto& one : made) {
      ASSERT_FALSE(one.has_value());
      EXPECT_TRUE(one.error().text().starts_with("io: ")) << one.error().text();
    }
    EXPECT_FALSE(fs::exists(at("tasks/n0.md")));
    EXPECT_FALSE(fs::exists(at("tasks/n" + std::to_string(count - 1) + ".md")));
  }
}

}  // namespace
}  // namespace brisol::writer_test
