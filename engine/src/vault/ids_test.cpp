/*
 * Checks the id and slug functions mostly against literal results, so a change in the format, the
 * hash input or the prefix rules shows up as a failed comparison. Random ids are tested both with
 * a fake platform, which makes the bytes predictable or makes the source fail, and with the real
 * one. The derived ids are compared with each other to show which parts of a note count. The file
 * name test works on a temporary vault with real files, a directory and a link.
 */
#include "vault/ids.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"
#include "vault/note.hpp"

namespace brisol::vault {
namespace {

// Frontmatter holding nothing but a type, so that the prefix depends on that type and the path
// alone.
YamlValue typed(const char* type) {
  return YamlValue::mapping({{YamlValue::string("type"), YamlValue::string(type)}});
}

TEST(NoteIds, Pattern) {
  EXPECT_TRUE(is_note_id("task_0123456789"));
  EXPECT_TRUE(is_note_id("course_abcdef0123"));
  // Each text breaks one rule: a space at either end, a capital in the prefix or the digits, an
  // unlisted prefix, nine or eleven digits, a dash for the underscore, or no text.
  for (const char* text : {"task_0123456789 ", " task_0123456789", "Task_0123456789",
                           "task_012345678A", "tasks_0123456789", "task_012345678",
                           "task_01234567890", "note_0123456789", "task-0123456789", ""}) {
    EXPECT_FALSE(is_note_id(text)) << text;
  }
}

TEST(NoteIds, NewIdsDrawFiveBytesOfEntropy) {
  platform::FakePlatform fake;
  fake.next_byte = 0xfe;
  platform::ScopedPlatform scope(fake);
  // The fake counts upward and wraps after 0xff, so the first id takes fe, ff, 00, 01, 02. The
  // second goes on at 03, which shows that each id draws exactly five bytes.
  EXPECT_EQ(new_note_id("appr"), "appr_feff000102");
  EXPECT_EQ(new_note_id("task"), "task_0304050607");
}

TEST(NoteIds, RealEntropyGivesDistinctIds) {
  const std::string a = new_note_id("appr");
  const std::string b = new_note_id("appr");
  EXPECT_TRUE(is_note_id(a)) << a;
  EXPECT_NE(a, b);
}

TEST(NoteIdsDeathTest, NoEntropyStopsTheProcess) {
  platform::FakePlatform fake;
  fake.entropy_fails = true;
  platform::ScopedPlatform scope(fake);
  // The death test runs the call in a child process and matches the message on its stderr, so the
  // abort does not end the test run.
  EXPECT_DEATH(new_note_id("task"), "OS entropy unavailable");
}

TEST(NoteIds, HexByte) {
  EXPECT_EQ(hex_byte(0), "00");
  EXPECT_EQ(hex_byte(10), "0a");
  EXPECT_EQ(hex_byte(255), "ff");
}

TEST(NoteIds, Prefix) {
  const YamlValue none = YamlValue::mapping();
  EXPECT_EQ(note_id_prefix("courses/a.md", typed("approval")), "appr");
  EXPECT_EQ(note_id_prefix("courses/a.md", typed("Approval")), "course");
  EXPECT_EQ(note_id_prefix("archive/a.md", none), "task");
  // The type wins over the folder, which alone would give "cmt".
  EXPECT_EQ(note_id_prefix("commitments/a.md", typed("grade")), "grade");
  EXPECT_EQ(note_id_prefix("commitments/a.md", none), "cmt");
  EXPECT_EQ(note_id_prefix("x/commitment.md", typed("commitment")), "cmt");
  EXPECT_EQ(note_id_prefix("issues/a.md", typed("issue")), "iss");
  EXPECT_EQ(note_id_prefix("info/a.md", typed("info")), "info");
  // An unknown type falls back to the folder, and "info" is a known type but not one of the
  // folders looked for.
  EXPECT_EQ(note_id_prefix("info/a.md", typed("other")), "task");
  EXPECT_EQ(note_id_prefix("C:\\vault\\courses\\a.md", none), "course");
  EXPECT_EQ(note_id_prefix("/v/archive/courses/x/a.md", none), "task");  // parent only
  EXPECT_EQ(note_id_prefix("a.md", none), "task");
}

TEST(NoteIds, DerivedIdIsTheSha1OfTheSlashPath) {
  // SHA-1("tasks/a.md") begins 3eac0ecf15.
  const std::string id = derived_note_id("task", "tasks/a.md");
  EXPECT_EQ(id, "task_3eac0ecf15");
  EXPECT_EQ(id, derived_note_id("task", "tasks\\a.md"));
  EXPECT_NE(id, derived_note_id("task", "archive/a.md"));
  EXPECT_TRUE(is_note_id(id));
}

// The one derivation of the id of a note without one. The same note gives the same id wherever
// it is derived; two notes written by hand under one name get two; a note whose id line holds no
// note id, or an importer's note (made alike on every desktop), gets the id of its name.
TEST(NoteIds, DerivedIdOfANote) {
  // Parses the text first, so the id is derived from frontmatter and body as parse_note splits
  // them.
  const auto id_of = [](std::string_view rel, std::string_view text) {
    auto note = parse_note(text);
    EXPECT_TRUE(note) << text;
    return derived_id_of_note("task", rel, note->frontmatter, note->body);
  };
  const std::string name_id = derived_note_id("task", "tasks/h.md");
  const std::string mine = id_of("tasks/h.md", "---\ntitle: Hand\n---\nWritten here.\n");
  EXPECT_EQ(mine, id_of("tasks/h.md", "---\ntitle: Hand\n---\nWritten here.\n"));
  // The body and the path each change the id on their own.
  EXPECT_NE(mine, id_of("tasks/h.md", "---\ntitle: Hand\n---\nWritten there.\n"));
  EXPECT_NE(mine, id_of("tasks/g.md", "---\ntitle: Hand\n---\nWritten here.\n"));
  EXPECT_NE(mine, name_id);
  EXPECT_TRUE(is_note_id(mine));
  EXPECT_EQ(id_of("tasks/h.md", "---\nid: 42\ntitle: Hand\n---\n"), name_id);
  EXPECT_EQ(id_of("tasks/h.md", "---\nsource_uid: _900_1\nscore: 8\n---\n"), name_id);
  // The score differs from the line above but the id does not: with a source_uid the content stays
  // out of the hash.
  EXPECT_EQ(id_of("tasks/h.md", "---\nsource_uid: _900_1\nscore: 9\n---\n"), name_id);
  EXPECT_NE(id_of("tasks/h.md", "---\nid:\ntitle: Hand\n---\n"), name_id);
}

TEST(Slugs, Table) {
  // Two literals are split because a hex escape takes in every hex digit after it: the "e" of
  // "elvin" and the "b" would otherwise become part of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"", "item"},
      {"!!!", "item"},
      {"---", "item"},
      {"Café au Lait", "caf-au-lait"},
      {"  CS 101: Lab #3  ", "cs-101-lab-3"},
      {std::string(59, 'a') + " b", std::string(59, 'a')},
      {std::string(70, 'a'), std::string(60, 'a')},
      {"\xC4\xB0stanbul", "i-stanbul"},  // İ lower-cases to i and a combining dot
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},  // the Kelvin sign lower-cases to k
      {"Fiesta \xF0\x9F\x8E\x89 time", "fiesta-time"},
      {"a\xFF"
       "b",
       "a-b"},
  };
  for (const auto& [title, slug] : cases) EXPECT_EQ(slugify(title), slug) << title;
}

TEST(Slugs, FreeNotePath) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  testing::TempDir vault;
  EXPECT_EQ(free_note_path(vault.path(), "approvals", "x"), "approvals/x.md");
  testing::write_file(vault / "approvals/x.md", "");
  testing::write_file(vault / "approvals/x-2.md", "");
  EXPECT_EQ(free_note_path(vault.path(), "approvals", "x"), "approvals/x-3.md");
  // A directory takes a name just as a file does, so "y.md" is passed over, and the dangling link
  // then takes number 2.
  std::filesystem::create_directories(vault / "approvals/y.md");
  std::filesystem::create_symlink(vault / "nowhere", vault / "approvals/y-2.md");
  EXPECT_EQ(free_note_path(vault.path(), "approvals", "y"), "approvals/y-3.md");
}

}  // namespace
}  // namespace brisol::vault
