#include "notes/note_ops.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>

#include "journal/journal_entry.hpp"
#include "notes/note_create.hpp"
#include "notes/note_writer.hpp"
#include "platform/host_system.hpp"
#include "support/windows_skips.hpp"
#include "support/writer_test_vault.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/vault.hpp"

namespace brisol::writer_test {
namespace {

class NoteOps : public WriterVault {};

std::string id_line_of(const std::string& text) {
  std::string id;
  RE2::PartialMatch(text, R"(\r\nid: ([a-z]+_[0-9a-f]{10})\r\n)", &id);
  return id;
}

TEST_F(NoteOps, CreateStampsTheIdKindOfThePathAndFrontmatter) {
  struct Case {
    std::string rel;
    std::string text;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"tasks/x.md", "---\ntitle: X\n---\nbody\n", "task_"},
      {"approvals/y.md", "---\ntype: approval\nid: T-1\n---\n", "appr_"},
      {"courses/z.md", "---\ntitle: Z\n---\n", "course_"},
  };
  for (const Case& c : cases) {
    auto made = notes::create_note(vault(), c.rel, c.text, student(), journal_);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    EXPECT_EQ(*made, c.rel);
    const std::string written = get(c.rel);
    const std::string id = id_line_of(written);
    EXPECT_TRUE(id.starts_with(c.prefix)) << written;
    EXPECT_EQ(written.find("T-1"), std::string::npos);
    auto rec = records().back();
    EXPECT_EQ(rec["op"], "create");
    EXPECT_EQ(rec["id"], id);
    EXPECT_EQ(rec["new"]["id"], id);
    EXPECT_EQ(rec["path"], c.rel);
  }
  // The id line goes just before the closing line; the body keeps its bytes, with CR LF.
  EXPECT_EQ(get("tasks/x.md"), "---\r\ntitle: X\r\nid: task_0001020304\r\n---\r\nbody\r\n");
}

TEST_F(NoteOps, CreateKeepsAValidIdAndTheTextUnchanged) {
  auto made = notes::create_note(vault(), "tasks/k.md", "---\nid: task_0123456789\n---\n", student(),
                          journal_, JsonValue("why"));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(get("tasks/k.md"), "---\r\nid: task_0123456789\r\n---\r\n");
  EXPECT_EQ(records().back()["evidence"], "why");
}

TEST_F(NoteOps, CreateRefusalsWriteNothing) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  put("tasks/there.md", "x");
  fs::create_symlink(at("tasks/nowhere/target.md"), at("tasks/dangling.md"));
  struct Case {
    std::string rel;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tasks/there.md", "---\na: 1\n---\n", "tasks/there.md exists"},
      {"tasks/dangling.md", "---\na: 1\n---\n", "tasks/dangling.md exists"},
      {"tasks/e.md", "---\n---\n", "tasks/e.md has no readable frontmatter"},
      {"tasks/e.md", "no block\n", "tasks/e.md has no readable frontmatter"},
      {"tasks/e.md", "---\na: [1\n---\n", "tasks/e.md has no readable frontmatter"},
      {"tasks/e.md", "---\nid:\n  - x\n---\n",
       "id: Brisol can only edit a list written on one line"},
      {"tasks/e.md", "---\nid: task_0123456789\njudgment:\n  a: 1\n---\n",
       "judgment block is not a single-line flow mapping; engine.write only writes single-line "
       "flow mappings"},
      {"../e.md", "---\na: 1\n---\n", "target escapes the vault: "},
      // Names a Windows desktop cannot hold, made on any system, would not sync there.
      {"tasks/con.md", "---\na: 1\n---\n", "a name Windows cannot hold: tasks/con.md"},
      {"tasks/Com1.notes.md", "---\na: 1\n---\n", "a name Windows cannot hold: "},
      {"tasks/term. /e.md", "---\na: 1\n---\n", "a name Windows cannot hold: "},
      {"tasks/what?.md", "---\na: 1\n---\n", "a name Windows cannot hold: "},
      // A name holding "\\": a file of that name on Linux, a sub-folder on Windows.
      {"tasks/a\\b.md", "---\na: 1\n---\n", "a name holding \"\\\": tasks/a\\b.md"},
      // rank lists no note in a sub-folder, nor any of archive/'s.
      {"tasks/term/e.md", "---\na: 1\n---\n", "not directly in a note folder: tasks/term/e.md"},
      {"archive/old/e.md", "---\na: 1\n---\n", "not directly in a note folder: "},
  };
  for (const Case& c : cases) {
    auto made = notes::create_note(vault(), c.rel, c.text, student(), journal_);
    ASSERT_FALSE(made.has_value()) << c.rel;
    EXPECT_TRUE(made.error().text().starts_with(c.message)) << made.error().text();
  }
  EXPECT_EQ(record_count(), 0u);
  EXPECT_FALSE(fs::exists(at("tasks/e.md")));
  EXPECT_FALSE(fs::exists(at("tasks/nowhere/target.md")));
  EXPECT_EQ(get("tasks/there.md"), "x");
}

TEST_F(NoteOps, DeleteArchivesUnderTheFirstFreeNumberedName) {
  put("tasks/a.md", "---\nid: T-1\n---\n");
  put("archive/a.md", "old");
  put("archive/a-2.md", "older");
  auto archived = notes::delete_note(vault(), "tasks/a.md", student(), journal_);
  ASSERT_TRUE(archived.has_value()) << archived.error().text();
  EXPECT_EQ(*archived, "archive/a-3.md");
  EXPECT_FALSE(fs::exists(at("tasks/a.md")));
  EXPECT_EQ(get("archive/a-3.md"), "---\nid: T-1\n---\n");
  auto rec = records().back();
  EXPECT_EQ(rec["op"], "delete");
  EXPECT_EQ(rec["old"], "tasks/a.md");
  EXPECT_EQ(rec["new"], "archive/a-3.md");
  EXPECT_EQ(rec["id"], "T-1");

  // Only notes are archived: a file without the .md extension is no write target.
  put("tasks/README", "---\na: 1\n---\n");
  auto plain = notes::delete_note(vault(), "tasks/README", student(), journal_);
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().text().starts_with("not a note: tasks/README ("))
      << plain.error().text();
}

// Within a run, the listings it has taken follow its own moves and archivings without listing the
// folders again: each reader sees what a fresh listing of the disk gives, for a move within a
// folder, into another folder and back, into archive/ under a numbered name, and beside a name
// that does not stand in its path as it is (that folder is listed again).
TEST_F(NoteOps, ListingsFollowTheRunsOwnMovesAsAFreshListingWould) {
  for (const char* rel : {"approvals/c1.md", "approvals/c2.md", "tasks/a.md", "tasks/m.md",
                          "tasks/z.md", "archive/c1.md", "archive/b.md", "issues/i.md"}) {
    put(rel, "---\ntitle: t\n---\n");
  }
  if (!platform::built_for_windows()) put("issues/a\\b.md", "---\ntitle: t\n---\n");
  const std::vector<std::string> folders = {"approvals", "archive", "tasks", "courses", "issues"};
  // What the run's readers give, and what the disk holds now.
  auto listed = [&] {
    std::vector<std::string> rows;
    const auto entries = vault::list_vault_notes_shared(vault());
    for (const auto& entry : *entries) {
      rows.push_back(vault::vault_rel_path(vault(), entry.path));
    }
    for (const std::string& folder : folders) {
      for (const fs::path& path : vault::list_note_paths(at(folder))) {
        rows.push_back("in " + vault::vault_rel_path(vault(), path));
      }
    }
    return rows;
  };
  auto on_disk = [&] {
    std::vector<std::string> rows;
    for (std::string_view folder : vault::NOTE_FOLDERS) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(at(folder), ec)) {
        if (entry.path().extension() == ".md")
          rows.push_back(vault::vault_rel_path(vault(), entry.path()));
      }
    }
    std::stable_sort(rows.begin(), rows.end(), vault_path_order);
    for (const std::string& folder : folders) {
      std::vector<fs::path> paths;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(at(folder), ec)) {
        if (entry.path().extension() == ".md") paths.push_back(entry.path());
      }
      std::sort(paths.begin(), paths.end());
      for (const fs::path& path : paths) rows.push_back("in " + vault::vault_rel_path(vault(), path));
    }
    return rows;
  };
  const vault::NoteReadScope run;
  EXPECT_EQ(listed(), on_disk());  // the run's listings, taken before its moves
  struct Step {
    std::string target, destination;  // no destination: archived
  };
  const std::vector<Step> steps = {{"approvals/c1.md", ""},        {"approvals/c2.md", ""},
                                   {"tasks/m.md", "tasks/b.md"},   {"tasks/a.md", "courses/a.md"},
                                   {"courses/a.md", "tasks/a.md"}, {"issues/i.md", "issues/j.md"},
                                   {"tasks/z.md", "archive/z.md"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.target + " " + step.destination);
    const auto done = step.destination.empty()
                          ? notes::delete_note(vault(), step.target, student(), journal_)
                          : notes::move_note(vault(), step.target, step.destination, student(), journal_);
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_EQ(listed(), on_disk());
  }
  EXPECT_TRUE(fs::exists(at("archive/c1-2.md")));
}

TEST_F(NoteOps, DeleteAndMoveRefuseAnUnreadableNoteWithoutARecord) {
  put("tasks/bad.md", "---\na: [1\n---\n");
  auto del = notes::delete_note(vault(), "tasks/bad.md", student(), journal_);
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(del.error().text(), "tasks/bad.md has no readable frontmatter");
  auto mv = notes::move_note(vault(), "tasks/bad.md", "tasks/c.md", student(), journal_);
  ASSERT_FALSE(mv.has_value());
  EXPECT_EQ(record_count(), 0u);
}

// The record holds the path the note was moved to ("." and ".." applied), and a destination
// that no reader would find the note at (a sub-folder, a name holding "\") is refused with
// nothing journaled.
TEST_F(NoteOps, MoveRecordsThePathTheNoteIsMovedTo) {
  put("tasks/a.md", "---\nid: task_0123456789\n---\n");
  put("tasks/taken.md", "x");
  fs::create_directories(at("tasks/done"));
  auto taken = notes::move_note(vault(), "tasks/a.md", "tasks/taken.md", student(), journal_);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().text(), "tasks/taken.md exists");
  EXPECT_EQ(record_count(), 0u);

  auto moved = notes::move_note(vault(), "task_0123456789", "tasks/./done/../b.md", student(), journal_);
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  EXPECT_EQ(*moved, "tasks/b.md");
  EXPECT_TRUE(fs::exists(at("tasks/b.md")));
  auto rec = records().back();
  EXPECT_EQ(rec["op"], "move");
  EXPECT_EQ(rec["old"], "tasks/a.md");
  EXPECT_EQ(rec["new"], "tasks/b.md");
  EXPECT_EQ(rec["id"], "task_0123456789");

  struct Case {
    std::string destination, message;
  };
  const std::vector<Case> refused = {
      {"tasks/done\\c.md",
       "a name holding \"\\\": tasks/done\\c.md (folders are written with \"/\")"},
      {"tasks\\c.md", "a name holding \"\\\": tasks\\c.md (folders are written with \"/\")"},
      {"tasks/done/c.md",
       "not directly in a note folder: tasks/done/c.md (rank lists no note in a sub-folder)"},
      {"archive/2026/c.md",
       "not directly in a note folder: archive/2026/c.md (rank lists no note in a sub-folder)"},
      {"../c.md", "target escapes the vault: "},
      {"tasks/AUX.md", "a name Windows cannot hold: tasks/AUX.md"},
  };
  const auto before = record_count();
  for (const Case& c : refused) {
    auto out = notes::move_note(vault(), "tasks/b.md", c.destination, student(), journal_);
    ASSERT_FALSE(out.has_value()) << c.destination;
    EXPECT_TRUE(out.error().text().starts_with(c.message)) << out.error().text();
  }
  EXPECT_EQ(record_count(), before);
  EXPECT_TRUE(fs::exists(at("tasks/b.md")));
  EXPECT_FALSE(fs::exists(at("tasks/done/c.md")));
}

// Names differing only in letter case are one file on Windows, so no system makes a second note
// under one (nothing is journaled or touched); a note may take another spelling of its own name.
TEST_F(NoteOps, NamesDifferingOnlyInLetterCaseAreRefusedOnEverySystem) {
  put("tasks/Read.md", "---\nid: task_0123456789\n---\n");
  put("tasks/b.md", "---\nid: task_bbbbbbbbbb\n---\n");
  put("tasks/Sub/a.md", "---\nid: task_aaaaaaaaaa\n---\n");
  struct Case {
    std::string rel;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tasks/read.md",
       "a name that differs only in letter case from tasks/Read.md: tasks/read.md"},
      {"tasks/READ.md",
       "a name that differs only in letter case from tasks/Read.md: tasks/READ.md"},
      // A sub-folder is no place for a note, whatever its spelling.
      {"tasks/sub/c.md",
       "not directly in a note folder: tasks/sub/c.md (rank lists no note in a sub-folder)"},
  };
  for (const Case& c : cases) {
    auto made = notes::create_note(vault(), c.rel, "---\na: 1\n---\n", student(), journal_);
    ASSERT_FALSE(made.has_value()) << c.rel;
    EXPECT_EQ(made.error().text(), c.message);
    auto moved = notes::move_note(vault(), "tasks/b.md", c.rel, student(), journal_);
    ASSERT_FALSE(moved.has_value()) << c.rel;
    EXPECT_EQ(moved.error().text(), c.message);
  }
  // Two of one batch: the second is refused.
  const std::vector<notes::NoteToCreate> batch = {{"tasks/pair.md", "---\na: 1\n---\n"},
                                           {"tasks/Pair.md", "---\na: 2\n---\n"}};
  const auto made = notes::create_notes(vault(), batch, student(), journal_);
  ASSERT_TRUE(made[0].has_value());
  ASSERT_FALSE(made[1].has_value());
  EXPECT_EQ(made[1].error().text(),
            "a name that differs only in letter case from tasks/pair.md: tasks/Pair.md");
  EXPECT_EQ(record_count(), 1u);
  EXPECT_EQ(get("tasks/Read.md"), "---\nid: task_0123456789\n---\n");
  EXPECT_EQ(get("tasks/b.md"), "---\nid: task_bbbbbbbbbb\n---\n");

  auto respelled = notes::move_note(vault(), "tasks/Read.md", "tasks/read.md", student(), journal_);
  ASSERT_TRUE(respelled.has_value()) << respelled.error().text();
  EXPECT_EQ(records().back()["new"], "tasks/read.md");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(at("tasks"))) {
    names.push_back(e.path().filename().string());
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Sub", "b.md", "pair.md", "read.md"}));
  EXPECT_EQ(get("tasks/read.md"), "---\nid: task_0123456789\n---\n");

  // Where another note holds that spelling (possible only where names keep their case), the
  // move is refused before anything is journaled.
  if (!platform::built_for_windows()) {
    put("tasks/READ.md", "other");
    const auto before = record_count();
    auto onto = notes::move_note(vault(), "tasks/read.md", "tasks/READ.md", student(), journal_);
    ASSERT_FALSE(onto.has_value());
    EXPECT_EQ(onto.error().text(), "tasks/READ.md exists");
    EXPECT_EQ(record_count(), before);
    EXPECT_EQ(get("tasks/READ.md"), "other");
  }
}

TEST_F(NoteOps, AppendBodyTwiceGivesChangedThenUnchanged) {
  put("tasks/a.md", "---\nid: task_0123456789\n---\nNotes end here");
  auto first = notes::append_note_body(vault(), "tasks/a.md", "call the TA", student(), journal_);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_TRUE(*first);
  EXPECT_EQ(get("tasks/a.md"),
            "---\r\nid: task_0123456789\r\n---\r\nNotes end here\r\n\r\n> call the TA\r\n");
  auto rec = records().back();
  EXPECT_EQ(rec["op"], "append_body");
  EXPECT_EQ(rec["new"], "call the TA");
  EXPECT_EQ(rec["old"], nullptr);

  auto second = notes::append_note_body(vault(), "task_0123456789", "call the TA", student(), journal_);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  EXPECT_EQ(record_count(), 1u);
}

TEST_F(NoteOps, AppendBodyLooksOnlyAtTheBodyAndRefusesBadLines) {
  // The entry inside the frontmatter (a quoted text) is not in the body.
  put("tasks/a.md", "---\nnote: \"> x\"\n--- \n> y\n");
  auto added = notes::append_note_body(vault(), "tasks/a.md", "x", student(), journal_);
  ASSERT_TRUE(added.has_value());
  EXPECT_TRUE(*added);
  auto present = notes::append_note_body(vault(), "tasks/a.md", "y", student(), journal_);
  ASSERT_TRUE(present.has_value());
  EXPECT_FALSE(*present);

  for (auto [line, message] : std::vector<std::pair<std::string, std::string>>{
           {"---", "append line must not start a frontmatter block"},
           {"  --- x", "append line must not start a frontmatter block"},
           {"a\nb", "append line must be a single line"},
           {"a\u2028b", "append line must be a single line"}}) {
    auto bad = notes::append_note_body(vault(), "tasks/a.md", line, student(), journal_);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), message);
  }
  EXPECT_EQ(record_count(), 1u);
}

// Within a run the read cache holds notes as first read; a writer must edit the note as it stands
// on disk, or another process's change made meanwhile is lost.
TEST_F(NoteOps, WritersEditTheNoteAsItStandsNotAsTheRunFirstReadIt) {
  put("tasks/a.md", "---\nid: task_0123456789\nstatus: active\n---\nbody\n");
  const vault::NoteReadScope scope;
  ASSERT_TRUE(vault::load_note(at("tasks/a.md")).has_value());                      // cached
  put("tasks/a.md", "---\nid: task_0123456789\nstatus: done\n---\nbody\n");  // another process
  const std::vector<notes::FieldPair> pairs{{"importance", "3"}};
  auto set = notes::set_note_fields(vault(), "tasks/a.md", pairs, student(), journal_);
  ASSERT_TRUE(set.has_value()) << set.error().text();
  ASSERT_TRUE(notes::append_note_body(vault(), "tasks/a.md", "later", student(), journal_).has_value());
  EXPECT_EQ(get("tasks/a.md"),
            "---\r\nid: task_0123456789\r\nstatus: done\r\nimportance: 3\r\n---\r\nbody\r\n"
            "\r\n> later\r\n");
  const auto note = vault::load_note(at("tasks/a.md"));  // the cache holds the written note
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(get_field_text(note->frontmatter, "status"), "done");
}

// Within one run, a folder or note that another process replaces by a link to a place outside
// the vault after a first write is refused at the next write, as it would be at the first.
TEST_F(NoteOps, ALinkPlantedBetweenTwoWritesOfOneRunIsRefused) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  struct Case {
    std::string name;
    std::string target;
    bool replace_folder;  // else the note itself
  };
  const Case cases[] = {
      {"folder, by path", "tasks/a.md", true},
      {"folder, by id", "task_0123456789", true},
      {"note, by path", "tasks/a.md", false},
      {"note, by id", "task_0123456789", false},
  };
  const std::string text = "---\nid: task_0123456789\nstatus: active\n---\nbody\n";
  const fs::path outside = vault() / ".." / (vault().filename().string() + "-outside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (fs::is_symlink(at("tasks"))) fs::remove(at("tasks"));
    fs::remove_all(at("tasks"));
    fs::remove_all(vault() / "tasks-moved");
    fs::remove_all(outside);
    put("tasks/a.md", text);
    write_file(outside / "a.md", text);
    const vault::NoteReadScope scope;
    const std::vector<notes::FieldPair> first{{"status", "done"}};
    auto done = notes::set_note_fields(vault(), c.target, first, student(), journal_);
    ASSERT_TRUE(done.has_value()) << done.error().text();
    const std::size_t records_before = record_count();

    if (c.replace_folder) {
      fs::rename(at("tasks"), vault() / "tasks-moved");
      fs::create_directory_symlink(outside, at("tasks"));
    } else {
      fs::remove(at("tasks/a.md"));
      fs::create_symlink(outside / "a.md", at("tasks/a.md"));
    }
    const std::string refused = "target escapes the vault: " + at("tasks/a.md").string();
    const std::vector<notes::FieldPair> second{{"status", "waiting"}};
    auto set = notes::set_note_fields(vault(), c.target, second, student(), journal_);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().text(), refused);
    auto appended = notes::append_note_body(vault(), c.target, "x", student(), journal_);
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error().text(), refused);
    auto deleted = notes::delete_note(vault(), c.target, student(), journal_);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().text(), refused);
    EXPECT_EQ(read_file(outside / "a.md"), text);
    EXPECT_EQ(record_count(), records_before);
  }
  fs::remove_all(outside);
}

TEST_F(NoteOps, RewriteKeepsThePermissionBitsAndLeavesAnUnchangedNoteAlone) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoPermissionBitsOnWindows);
  put("tasks/a.md", "---\ntitle: A\n---\n");
  fs::permissions(at("tasks/a.md"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto same =
      notes::rewrite_note_atomically(vault(), at("tasks/a.md"), "tasks/a.md", [](const std::string&) {
        return std::expected<std::optional<std::string>, vault::WriteError>(std::nullopt);
      });
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(*same);
  EXPECT_EQ(get("tasks/a.md"), "---\ntitle: A\n---\n");
  auto written = notes::rewrite_note_atomically(
      vault(), at("tasks/a.md"), "tasks/a.md",
      [](const std::string& text) -> std::expected<std::optional<std::string>, vault::WriteError> {
        return text + "more\n";
      });
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written);
  EXPECT_EQ(get("tasks/a.md"), "---\r\ntitle: A\r\n---\r\nmore\r\n");
  EXPECT_EQ(fs::status(at("tasks/a.md")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(std::none_of(fs::directory_iterator(at("tasks")), fs::directory_iterator(),
                           [](const auto& e) { return e.path().filename().native()[0] == '.'; }));

  // A note that is gone is never brought back by the rewrite.
  auto gone = notes::rewrite_note_atomically(
      vault(), at("tasks/gone.md"), "tasks/gone.md",
      [](const std::string& text) -> std::expected<std::optional<std::string>, vault::WriteError> {
        return text;
      });
  ASSERT_FALSE(gone.has_value());
  EXPECT_FALSE(fs::exists(at("tasks/gone.md")));
}

// A rewrite of many notes writes their new texts ahead while it edits the next ones; when the
// records cannot be made durable at the end, not one note changes and no text written ahead stays
// behind. Once they can, every note gets its last edit's text.
TEST_F(NoteOps, ManyRewritesWhoseRecordsCannotBeFlushedLeaveEveryNoteAsItWas) {
  constexpr std::size_t kNotes = 150;
  std::vector<notes::NoteToRewrite> notes;
  for (std::size_t i = 0; i < kNotes; ++i) {
    const std::string rel = "tasks/n" + std::to_string(i) + ".md";
    put(rel, "---\ntitle: " + std::to_string(i) + "\n---\n");
    notes.push_back({at(rel), rel});
  }
  notes.push_back(notes[3]);  // named twice: the second edit builds on the first
  const auto folder_entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(at("tasks"))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = folder_entries();
  for (const bool journal_moved : {true, false}) {
    SCOPED_TRACE(journal_moved);
    const auto results = notes::rewrite_notes_atomically(
        vault(), notes, journal_,
        [&](std::size_t at_note, const std::string& text, notes::JournaledWrite& write)
            -> std::expected<std::optional<std::string>, vault::WriteError> {
          journal::JournalEntry entry;
          entry.actor = "student";
          entry.via = "cli";
          entry.op = journal::JournalOp::AppendBody;
          entry.path = notes[at_note].label;
          if (auto ok = write.append(journal::build_journal_record(entry)); !ok)
            return std::unexpected(ok.error());
          // Late in the batch the journal folder is swapped for another: the records already
          // appended are no longer under the vault.
          if (journal_moved && at_note == kNotes - 1) {
            fs::rename(journal_.folder, at("state/old-journal"));
            fs::create_directories(journal_.folder);
          }
          return text + "line " + std::to_string(at_note) + "\n";
        });
    ASSERT_EQ(results.size(), kNotes + 1);
    for (std::size_t i = 0; i < kNotes; ++i) {
      const std::string rel = "tasks/n" + std::to_string(i) + ".md";
      if (journal_moved) {
        EXPECT_FALSE(results[i].has_value()) << i;
        EXPECT_EQ(get(rel), "---\ntitle: " + std::to_string(i) + "\n---\n");
      } else {
        EXPECT_TRUE(results[i].has_value() && *results[i]) << i;
        EXPECT_EQ(get(rel), "---\r\ntitle: " + std::to_string(i) + "\r\n---\r\nline " +
                                std::to_string(i) + "\r\n" +
                                (i == 3 ? "line " + std::to_string(kNotes) + "\r\n" : ""));
      }
    }
    EXPECT_EQ(folder_entries(), before);
  }
}

TEST(NoteFile, EveryLineEndIsWrittenAsCrLf) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\nb\r\nc\rd\n\n", "a\r\nb\r\nc\r\nd\r\n\r\n"},
      {"", ""},
      {"no break", "no break"},
      {"\r", "\r\n"},
      {"\n", "\r\n"},
      {"ends in cr\r", "ends in cr\r\n"},
      {"\r\r\n\n\r", "\r\n\r\n\r\n\r\n"},
      {"\n\rx", "\r\n\r\nx"},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(crlf_text(text), written) << text;
}

}  // namespace
}  // namespace brisol::writer_test
