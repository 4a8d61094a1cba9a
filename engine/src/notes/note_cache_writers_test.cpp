/*
 * These tests compare what the vault's readers report inside a NoteReadScope with what they report
 * from disk once none is alive. One helper gathers the readers' answers into a single comparable
 * value, which the first two tests take before and after a change. Changes are made either by
 * writing files directly, which a running scope is not told of, or through the engine's writers,
 * whose effect has to show at once. The last two tests check single reads against a direct parse
 * of the same text. In each of them a scope has to be filled by a read before the change, or there
 * would be nothing stale to catch.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "notes/judge_once.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "support/windows_skips.hpp"
#include "support/writer_test_vault.hpp"
#include "vault/note_cache.hpp"
#include "vault/vault.hpp"

namespace brisol::writer_test {
namespace {

// Everything the readers report about a vault: the texts and notes of some paths, the folder
// listings, the vault-wide list and the id index.
struct Seen {
  // One per path read, in a fixed order; a failed read leaves its error text here, so a missing
  // note counts as an answer too.
  std::vector<std::string> texts;
  // Three per path: the plain load, the shared load and the shared load of any note, so a reader
  // that disagrees with the others shows up.
  std::vector<std::string> notes;
  // In the order tasks, archive, approvals; a test below relies on tasks being at index 0.
  std::vector<std::vector<std::string>> listings;
  std::vector<std::string> vault;
  // Id to its holders' paths, each followed by a space, so two notes with one id both show in the
  // one string.
  std::map<std::string, std::string> ids;
  // Lists compare in order, so a reader that returns the same items in another order counts as a
  // difference.
  friend bool operator==(const Seen&, const Seen&) = default;
};

// GoogleTest finds this by its name and argument type and prints both sides with it when a
// comparison fails.
void PrintTo(const Seen& seen, std::ostream* os) {
  for (const auto& list : {seen.texts, seen.notes, seen.vault}) {
    for (const auto& item : list) *os << "\n  " << item;
  }
  for (const auto& names : seen.listings) {
    *os << "\n ";
    for (const auto& name : names) *os << " " << name;
  }
  for (const auto& [id, rel] : seen.ids) *os << "\n  " << id << " " << rel;
}

// Title and body joined by "|", as in "A|body a" and whatever line end the parse keeps; a null
// note gives "none", which has no "|" and so cannot be mistaken for a loaded one.
std::string title_of(const Note* note) {
  return note ? get_field_text(note->frontmatter, "title").value_or("untitled") + "|" + note->body
              : "none";
}

Seen look(const fs::path& vault) {
  Seen seen;
  for (const char* rel : {"tasks/a.md", "tasks/alias.md", "tasks/b.md", "tasks/new.md",
                          "tasks/folder.md", "archive/b.md", "archive/moved.md"}) {
    auto text = vault::read_note(vault / rel);
    seen.texts.push_back(text ? *text : text.error().display());
    const auto loaded = vault::load_note(vault / rel);
    seen.notes.push_back(title_of(loaded ? &*loaded : nullptr));
    seen.notes.push_back(title_of(vault::load_note_shared(vault / rel).get()));
    seen.notes.push_back(title_of(vault::load_any_note_shared(vault / rel).get()));
  }
  for (const char* folder : {"tasks", "archive", "approvals"}) {
    std::vector<std::string> names;
    for (const fs::path& path : vault::list_note_paths(vault / folder))
      names.push_back(vault::file_name_text(path));
    seen.listings.push_back(std::move(names));
  }
  const auto entries = vault::list_vault_notes_shared(vault);
  for (const vault::VaultNoteEntry& entry : *entries) {
    seen.vault.push_back(vault::vault_rel_path(vault, entry.path) + " " + title_of(entry.note.get()));
  }
  const auto holders = vault::id_holders_shared(vault);
  for (const auto& [id, paths] : *holders) {
    for (const fs::path& path : paths) seen.ids[id] += vault::vault_rel_path(vault, path) + " ";
  }
  return seen;
}

// An edit that makes the note a whole new text with this title.
notes::NoteTextEdit whole_text(std::string title) {
  return [title = std::move(title)](const std::string&) {
    return std::expected<std::optional<std::string>, vault::WriteError>("---\ntitle: " + title +
                                                                 "\n---\n");
  };
}

// Tests that use the link skip on Windows; those built on the single task run everywhere. Each
// name may be used once per test, as making the link again would throw.
class NoteCache : public WriterVault {
 protected:
  // A vault of its own per case: two tasks (one also reached through a link) and an archive.
  fs::path seeded(std::string_view name) const {
    const fs::path v = vault() / name;
    write_file(v / "config/actor.yaml", "human_actor: student\n");
    write_file(v / "tasks/a.md", "---\ntitle: A\nid: task_aaaaaaaaaa\n---\nbody a\n");
    write_file(v / "tasks/b.md", "---\ntitle: B\nid: task_bbbbbbbbbb\n---\n");
    write_file(v / "archive/old.md", "---\ntitle: Old\nid: task_0000000000\n---\n");
    // The target is relative to the link's own folder, so it resolves to tasks/a.md.
    fs::create_symlink("a.md", v / "tasks/alias.md");
    // A folder with a note's name: the listing gives it, while a read of it as a note has to give
    // the same answer with and without the cache.
    fs::create_directory(v / "tasks/folder.md");
    return v;
  }
  // One task and nothing else (no link: the same on every system).
  fs::path one_task(std::string_view name) const {
    const fs::path v = vault() / name;
    write_file(v / "config/actor.yaml", "human_actor: student\n");
    write_file(v / "tasks/a.md", "---\ntitle: A\nid: task_aaaaaaaaaa\n---\nbody a\n");
    return v;
  }
};

TEST_F(NoteCache, ServesReadsFromMemoryOnlyWhileAScopeIsAlive) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  const fs::path v = seeded("v");
  const Seen before = look(v);
  {
    const vault::NoteReadScope scope;
    EXPECT_TRUE(vault::note_read_scope_active());
    // This first look fills the cache; without it the edits below would simply be read from disk.
    EXPECT_EQ(look(v), before);
    // Changes made behind the engine's back are not seen within the run...
    write_file(v / "tasks/a.md", "---\ntitle: Changed\nid: task_cccccccccc\n---\n");
    // This path was looked up while absent, so the earlier "not there" has to last through the run
    // as well.
    write_file(v / "tasks/new.md", "---\ntitle: New\n---\n");
    EXPECT_EQ(look(v), before);
    {
      const vault::NoteReadScope inner;  // shares the outer cache
      EXPECT_EQ(look(v), before);
    }
    // The inner scope's end must not drop the cache the outer one still uses.
    EXPECT_TRUE(vault::note_read_scope_active());
    EXPECT_EQ(look(v), before);
  }
  // ...and are, once it ended.
  EXPECT_FALSE(vault::note_read_scope_active());
  const Seen after = look(v);
  EXPECT_NE(after, before);
  EXPECT_EQ(after.listings[0],
            (std::vector<std::string>{"a.md", "alias.md", "b.md", "folder.md", "new.md"}));
  EXPECT_EQ(after.ids.count("task_cccccccccc"), 1u);
}

// Every writer of notes drops what the cache holds: within a scope, what the readers report after
// the write is what a fresh read of the disk reports.
TEST_F(NoteCache, EveryWriterIsSeenByTheNextReadAndListing) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  using Write = std::function<bool(const fs::path&, journal::Journal&)>;
  const vault::WriteCtx ctx = student();
  const std::vector<notes::FieldPair> title{{"title", "Edited"}};
  const std::vector<notes::FieldPair> new_id{{"id", "task_dddddddddd"}};
  const std::vector<notes::ProposedChange> changes{{"due", JsonValue("2026-03-01"), JsonValue(nullptr)}};
  const std::vector<std::pair<std::string, Write>> cases = {
      {"rewrite in place",
       [](const fs::path& v, journal::Journal&) {
         return notes::rewrite_note_atomically(v, v / "tasks/a.md", "tasks/a.md", whole_text("Whole"))
             .value_or(false);
       }},
      {"rewrite through another spelling",
       [](const fs::path& v, journal::Journal&) {
         // The same file under a path that differs as text: dropping only the entry stored under
         // this spelling would leave the one for tasks/a.md stale.
         return notes::rewrite_note_atomically(v, v / "tasks/../tasks/a.md", "tasks/a.md",
                                        whole_text("Via"))
             .value_or(false);
       }},
      {"set fields by path",
       [&](const fs::path& v, journal::Journal& j) {
         return notes::set_note_fields(v, "tasks/a.md", title, ctx, j).has_value();
       }},
      {"set the id by id",
       [&](const fs::path& v, journal::Journal& j) {
         // The note is found through the very id being replaced, so the index has to lose
         // task_aaaaaaaaaa and gain task_dddddddddd.
         return notes::set_note_fields(v, "task_aaaaaaaaaa", new_id, ctx, j).has_value();
       }},
      {"append body",
       [&](const fs::path& v, journal::Journal& j) {
         return notes::append_note_body(v, "tasks/a.md", "noted", ctx, j).value_or(false);
       }},
      {"create",
       [&](const fs::path& v, journal::Journal& j) {
         return notes::create_note(v, "tasks/new.md", "---\ntitle: New\n---\n", ctx, j).has_value();
       }},
      {"delete", [&](const fs::path& v,
                     journal::Journal& j) { return notes::delete_note(v, "tasks/b.md", ctx, j).has_value(); }},
      {"move",
       [&](const fs::path& v, journal::Journal& j) {
         // Both ends are read by the helper: tasks loses b.md and archive gains moved.md.
         return notes::move_note(v, "task_bbbbbbbbbb", "archive/moved.md", ctx, j).has_value();
       }},
      {"judge-once card",
       [&](const fs::path& v, journal::Journal& j) {
         const auto note = vault::load_note(v / "tasks/a.md");
         return note &&
                notes::write_judge_once_proposal(v, v / "tasks/a.md", note->frontmatter, changes, ctx, j,
                                          std::nullopt, {}, std::nullopt, std::nullopt, "student")
                    .has_value();
       }},
  };
  int n = 0;
  for (const auto& [name, write] : cases) {
    const fs::path v = seeded(std::to_string(n++));
    journal::Journal journal = journal::journal_open(v);
    // Declared outside the scope so that the last comparison can run after it has ended.
    Seen before;
    Seen after;
    {
      const vault::NoteReadScope scope;
      before = look(v);
      ASSERT_TRUE(write(v, journal)) << name;
      after = look(v);
    }
    // Guards the next check: a writer that changed nothing would pass it without proving anything.
    EXPECT_NE(after, before) << name;
    // No scope is alive here, so this look reads the disk.
    EXPECT_EQ(after, look(v)) << name;
  }
}

// A writer's fresh read keeps what the cache holds only while the file holds the same bytes: a
// note changed in place behind the engine's back is seen by every later read of the run.
TEST_F(NoteCache, AFreshReadOfAChangedNoteDropsWhatWasReadBefore) {
  // The first text has exactly the length of the seeded one (44 bytes), so comparing sizes would
  // not notice the change; the third rewrites the seeded bytes unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"same length", "---\ntitle: Z\nid: task_zzzzzzzzzz\n---\nbody a\n"},
      {"longer", "---\ntitle: Changed\nid: task_cccccccccc\n---\nanother body\n"},
      {"same bytes", "---\ntitle: A\nid: task_aaaaaaaaaa\n---\nbody a\n"},
  };
  int n = 0;
  for (const auto& [name, text] : cases) {
    const fs::path v = one_task("fresh" + std::to_string(n++));
    const fs::path a = v / "tasks/a.md";
    const vault::NoteReadScope scope;
    ASSERT_TRUE(vault::load_note_shared(a)) << name;
    write_file(a, text);
    // This has to come before the plain reads: it is the read that notices the change, and without
    // it they would still be served the old text.
    EXPECT_EQ(vault::read_note_fresh(a).value_or(""), text) << name;
    EXPECT_EQ(vault::read_note(a).value_or(""), text) << name;
    const auto note = vault::parse_note(text);
    ASSERT_TRUE(note) << name;
    EXPECT_EQ(title_of(vault::load_note_shared(a).get()), title_of(&*note)) << name;
  }
}

// A text parsed before (a note the engine just wrote) is read as that parse, and parses the same
// afterwards, also when it does not parse.
TEST_F(NoteCache, ANoteReadAfterItsTextWasParsedReadsAsThatParse) {
  const std::vector<std::string> texts = {"---\ntitle: Kept\nid: task_kkkkkkkkkk\n---\nbody\n",
                                          "---\ntitle: [unclosed\n---\nbody\n"};
  int n = 0;
  for (const std::string& text : texts) {
    const fs::path v = one_task("parsed" + std::to_string(n++));
    // Parsed before the file is written and before the scope starts, so the load below meets a
    // text already parsed.
    const auto before = vault::parse_note(text);
    write_file(v / "tasks/a.md", text);
    const vault::NoteReadScope scope;
    EXPECT_EQ(title_of(vault::load_note_shared(v / "tasks/a.md").get()),
              before ? title_of(&*before) : "none")
        << text;
    const auto again = vault::parse_note(text);
    // Stops here on a mismatch, because the comparison below dereferences both parses.
    ASSERT_EQ(again.has_value(), before.has_value()) << text;
    if (before) {
      EXPECT_EQ(again->frontmatter, before->frontmatter) << text;
    }
  }
}

}  // namespace
}  // namespace brisol::writer_test
