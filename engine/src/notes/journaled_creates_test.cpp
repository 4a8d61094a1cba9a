/*
 * Runs the lookup and finishing of journaled creates against a real test vault and journal. The
 * fixture makes histories through the ordinary note writer and then removes, moves or edits files,
 * so the records under test are those the writer itself appends. A test first plays its history,
 * then takes a journal snapshot, finds the create's position in it by note id, and hands both to
 * the function under test. Finishing is checked from both sides: the bytes it writes when it goes
 * ahead, and the unchanged files and record count when it declines or fails.
 */
#include "notes/journaled_creates.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "journal/journal_reader.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "support/writer_test_vault.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/note.hpp"

namespace brisol::writer_test {
namespace {

// Carries no id line, so the id in the written note is one the create stamped, and tests must read
// it back from the file.
constexpr std::string_view kEssay = "---\ntitle: Essay\nstatus: active\n---\nFrom the mail.\n";

class JournaledCreates : public WriterVault {
 protected:
  // Creates the note through the note writer; returns its id.
  std::string made(std::string_view rel, std::string_view text = kEssay) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this helper returns
    // a string.
    auto created = notes::create_note(vault(), rel, text, agent(), journal_);
    EXPECT_TRUE(created.has_value()) << created.error().text();
    return get_field_text(vault::load_note(at(rel))->frontmatter, "id").value_or("");
  }
  // What a run killed between the create's record and its file leaves: the record alone.
  std::string lost(std::string_view rel, std::string_view text = kEssay) {
    // Going through a full create first gives a record with a real id, path and frontmatter;
    // removing the file by hand then adds nothing to the journal.
    const std::string id = made(rel, text);
    fs::remove(at(rel));
    return id;
  }
  journal::JournalSnapshot snapshot() { return journal::load_journal_records(journal_).records; }
  // The position of the create record of `id`.
  std::size_t create_of(const journal::JournalRecords& records, std::string_view id) const {
    // Scans from the oldest record, so when two creates carry one id the earlier is returned and
    // the other counts as a later record.
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].op_is(journal::JournalOp::Create) &&
          records[i].text_is(journal::JournalRecord::Text::Id, id)) {
        return i;
      }
    }
    ADD_FAILURE() << "no create of " << id;
    return 0;
  }
  void set_title(std::string_view rel) {
    const notes::FieldPair pair{"title", "Essay 2"};
    ASSERT_TRUE(notes::set_note_fields(vault(), rel, std::span(&pair, 1), agent(), journal_));
  }
};

TEST_F(JournaledCreates, TellsANoteThatNeverLandedFromOneDeletedByHandAfterItLanded) {
  // Passed as `confirms` for every case, though only the last history writes a done_mark record;
  // the other fates must come out the same with it there.
  const auto is_done_mark = [](const journal::JournalRecord& r) {
    return r.text_is(journal::JournalRecord::Text::Field, "done_mark");
  };
  // Each history makes the note tasks/{n}.md (n: the case's number) and gives its id.
  struct Case {
    std::string_view name;
    std::function<std::string(const std::string& rel)> history;
    notes::CreateFate fate;
  };
  // The cases share one vault and one journal and run in order, so what an earlier history leaves
  // behind is still there for the later ones.
  const Case cases[] = {
      {"at its path", [&](const std::string& rel) { return made(rel); },
       notes::CreateFate::Present},
      {"moved by hand",
       [&](const std::string& rel) {
         const std::string id = made(rel);
         // The rename fails unless the target folder exists.
         fs::create_directories(at("courses"));
         fs::rename(at(rel), at("courses/moved.md"));
         return id;
       },
       notes::CreateFate::Present},
      {"archived by the engine",
       [&](const std::string& rel) {
         const std::string id = made(rel);
         // The engine's delete moves the note into the archive with its id, so a search by id
         // still finds it and the fate is Present.
         EXPECT_TRUE(notes::delete_note(vault(), rel, agent(), journal_));
         return id;
       },
       notes::CreateFate::Present},
      {"its file never made", [&](const std::string& rel) { return lost(rel); },
       notes::CreateFate::NeverLanded},
      {"edited, then deleted by hand",
       [&](const std::string& rel) {
         const std::string id = made(rel);
         set_title(rel);
         fs::remove(at(rel));
         return id;
       },
       notes::CreateFate::DeletedLater},
      {"archived, then deleted by hand from archive/",
       [&](const std::string& rel) {
         const std::string id = made(rel);
         auto archived = notes::delete_note(vault(), rel, agent(), journal_);
         EXPECT_TRUE(archived);
         // The writer returns the archived note's path relative to the vault. The check is needed
         // because EXPECT_TRUE does not stop the lambda, and a failed result must not be
         // dereferenced.
         if (archived) fs::remove(at(*archived));
         return id;
       },
       notes::CreateFate::DeletedLater},
      {"only another note changed since",
       [&](const std::string& rel) {
         const std::string id = lost(rel);
         made("tasks/other.md");
         set_title("tasks/other.md");
         return id;
       },
       notes::CreateFate::NeverLanded},
      {"a later create of the same id that never landed either",
       [&](const std::string& rel) {
         const std::string id = lost(rel);
         // The first note's file is already gone, so its id can be used again. The second create
         // record carries that id, yet a create proves only an intention, so it must not count as
         // a sign that the first note landed.
         lost("tasks/again.md", "---\ntitle: Essay\nstatus: active\nid: " + id + "\n---\n");
         return id;
       },
       notes::CreateFate::NeverLanded},
      {"a later record its maker writes only once the create returned",
       [&](const std::string& rel) {
         const std::string id = lost(rel);
         const notes::FieldPair pair{"done_mark", "yes"};
         // Edits the tasks/other.md left by the "only another note changed since" case, so that
         // case must stay ahead of this one. The record belongs to another note, so only
         // `confirms` can turn the fate into DeletedLater.
         EXPECT_TRUE(notes::set_note_fields(vault(), "tasks/other.md", std::span(&pair, 1), agent(),
                                            journal_));
         return id;
       },
       notes::CreateFate::DeletedLater},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.history("tasks/" + std::to_string(++n) + ".md");
    // Loaded after the history has run, so that its records are included.
    const journal::JournalSnapshot records = snapshot();
    EXPECT_EQ(
        notes::journaled_create_fate(vault(), *records, create_of(*records, id), is_done_mark),
        c.fate);
  }
}

TEST_F(JournaledCreates, FindsTheCreateWhoseNoteLandedBeforeOneThatNeverDid) {
  // The lost create is journaled first on purpose: a search that simply took the first match would
  // return tasks/a.md instead of the landed tasks/b.md.
  const std::string never = lost("tasks/a.md");
  const std::string landed = made("tasks/b.md");
  const journal::JournalSnapshot records = snapshot();
  const auto essay = [](const journal::JournalRecord& r) {
    return r.text_is(journal::JournalRecord::Text::Path, "tasks/a.md") ||
           r.text_is(journal::JournalRecord::Text::Path, "tasks/b.md");
  };
  auto found = notes::find_journaled_create(vault(), *records, 0, essay);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->at, create_of(*records, landed));
  EXPECT_EQ(found->fate, notes::CreateFate::Present);

  const auto only_a = [](const journal::JournalRecord& r) {
    return r.text_is(journal::JournalRecord::Text::Path, "tasks/a.md");
  };
  found = notes::find_journaled_create(vault(), *records, 0, only_a);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->at, create_of(*records, never));
  EXPECT_EQ(found->fate, notes::CreateFate::NeverLanded);
  // Starting one past the create of tasks/a.md leaves only that of tasks/b.md, which does not
  // match, so nothing is found.
  EXPECT_FALSE(
      notes::find_journaled_create(vault(), *records, create_of(*records, never) + 1, only_a));
}

TEST_F(JournaledCreates, FinishingWritesTheNoteTheCreateWouldHaveWrittenAndNoRecord) {
  // Without an id line, and with an id the note may not keep: the id stamped as the create does.
  int n = 0;
  for (std::string_view text :
       {kEssay, std::string_view("---\ntitle: Essay\nid: T-1\nstatus: active\n---\nBody.\n")}) {
    const std::string rel = "tasks/" + std::to_string(++n) + ".md";
    const std::string id = made(rel, text);
    // The bytes the real create wrote are the expected result, taken before the file is removed.
    const std::string written = get(rel);
    fs::remove(at(rel));
    // Counted after the create, so its own record is included and any record added by finishing
    // would show.
    const std::size_t count = record_count();
    const journal::JournalSnapshot records = snapshot();
    const journal::JournalRecord& create = (*records)[create_of(*records, id)];
    auto finished = notes::finish_journaled_create(vault(), create, "tasks", text);
    ASSERT_TRUE(finished.has_value()) << finished.error().text();
    EXPECT_TRUE(*finished);
    EXPECT_EQ(get(rel), written);
    EXPECT_EQ(record_count(), count);
    EXPECT_EQ(notes::find_note_by_id(vault(), id), at(rel));
  }
}

TEST_F(JournaledCreates, FinishingLeavesAloneWhatWouldNotBeTheJournaledNote) {
  const std::string id = lost("tasks/a.md");
  const journal::JournalSnapshot records = snapshot();
  const journal::JournalRecord& create = (*records)[create_of(*records, id)];
  const JsonValue line = create.json();
  // Changes one key of the real record and keeps the rest, so a refusal can be put down to that
  // key.
  const auto altered = [&](std::string_view key, JsonValue value) {
    JsonValue copy = line;
    copy[std::string(key)] = std::move(value);
    return journal::JournalRecord::from_json(copy);
  };
  struct Case {
    std::string_view name;
    journal::JournalRecord record;
    std::string_view folder;
    std::string text;
    std::function<void()> meanwhile;
  };
  // Each case breaks one condition of finishing and otherwise keeps the record, folder and text
  // that would succeed.
  const Case cases[] = {
      {"another folder asked", create, "commitments", std::string(kEssay), {}},
      {"a text that changed since",
       create,
       "tasks",
       "---\ntitle: Essay!\nstatus: active\n---\n",
       {}},
      {"its path taken meanwhile", create, "tasks", std::string(kEssay),
       [&] { put("tasks/a.md", "---\ntitle: Mine\n---\n"); }},
      {"its id held by another note", create, "tasks", std::string(kEssay),
       [&] { put("tasks/other.md", "---\ntitle: Other\nid: " + id + "\n---\n"); }},
      {"a path out of the vault",
       altered("path", "tasks/../../a.md"),
       "tasks",
       std::string(kEssay),
       {}},
      {"a path in a sub-folder",
       altered("path", "tasks/sub/a.md"),
       "tasks",
       std::string(kEssay),
       {}},
      {"not a create", altered("op", "set"), "tasks", std::string(kEssay), {}},
      {"an id that is no note id", altered("id", "T-1"), "tasks", std::string(kEssay), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case put there; a leftover file would make later cases decline for
    // the wrong reason. Removing a file that does not exist is not an error.
    fs::remove(at("tasks/a.md"));
    fs::remove(at("tasks/other.md"));
    if (c.meanwhile) c.meanwhile();
    const std::string before = get("tasks/a.md");
    const std::size_t count = record_count();
    auto finished = notes::finish_journaled_create(vault(), c.record, c.folder, c.text);
    // Declining is a plain false, not an error, so that the caller can create the note afresh.
    ASSERT_TRUE(finished.has_value()) << finished.error().text();
    EXPECT_FALSE(*finished);
    EXPECT_EQ(get("tasks/a.md"), before);
    EXPECT_FALSE(fs::exists(at("tasks/sub/a.md")));
    // Where the altered path would lead: tasks/../../a.md climbs out of tasks and then out of the
    // vault, to a.md beside it.
    EXPECT_FALSE(fs::exists(vault().parent_path() / "a.md"));
    EXPECT_EQ(record_count(), count);
  }
}

// Finishing is a writer like the others: a note the reader would refuse (its text grew past the
// reader's limit since the create) is refused, and nothing is made.
TEST_F(JournaledCreates, FinishingRefusesANoteTheReaderWouldRefuse) {
  const std::string id = lost("tasks/big.md");
  const journal::JournalSnapshot records = snapshot();
  const journal::JournalRecord& create = (*records)[create_of(*records, id)];
  // Only the body grows, so the frontmatter still equals the record's and the size is the one
  // reason left to refuse. The filler alone is as long as the limit, and the essay's own text
  // takes it over.
  const std::string text = std::string(kEssay) + std::string(vault::kNoteSizeLimit, 'x') + "\n";
  const std::size_t count = record_count();
  auto finished = notes::finish_journaled_create(vault(), create, "tasks", text);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().kind, vault::WriteErrorKind::Refused);
  EXPECT_NE(finished.error().text().find("would be larger than"), std::string::npos)
      << finished.error().text();
  EXPECT_FALSE(fs::exists(at("tasks/big.md")));
  EXPECT_EQ(record_count(), count);
}

}  // namespace
}  // namespace brisol::writer_test
