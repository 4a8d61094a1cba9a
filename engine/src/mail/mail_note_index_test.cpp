/*
 * Writes small notes into a temporary vault, builds the index over it and compares the entries.
 * The cases cover which notes are listed and in what order, how frontmatter values become entry
 * fields, where a task card gets its title, course and due, and which as-of values count as
 * instants. The fixture starts with an empty vault, so a test sees just the notes it wrote itself.
 */
#include "mail/mail_note_index.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "vault/ids.hpp"

namespace brisol::mail {
namespace {

using brisol::testing::TempDir;
using brisol::testing::write_file;
using namespace std::chrono;

// Returns a pointer into the caller's vector, so that vector must stay alive and unchanged while
// the result is used; null means no entry has the path.
const MailNoteIndexEntry* find_path(const std::vector<MailNoteIndexEntry>& index,
                                    std::string_view path) {
  for (const auto& entry : index) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

// `note` writes at a vault-relative path and `index` reads the vault afresh at each call, so notes
// have to be written before `index` is called.
class MailNoteIndexTest : public ::testing::Test {
 protected:
  void note(std::string_view rel, std::string_view text) { write_file(vault_ / rel, text); }
  std::vector<MailNoteIndexEntry> index(const HumanFieldsMap& human = {}) {
    return mail_note_index(vault_.path(), human);
  }
  TempDir vault_;
};

// The notes are written out of order on purpose: the expected list can come only from the folder
// order and the path order within a folder, not from the order of creation.
TEST_F(MailNoteIndexTest, ListsTasksThenArchiveThenApprovalsEachByPath) {
  note("approvals/a.md", "---\nid: appr_0000000001\n---\n");
  note("tasks/b.md", "---\nid: task_000000000b\n---\n");
  note("archive/z.md", "---\nid: task_000000000z\n---\n");
  note("tasks/a.md", "---\nid: task_000000000a\n---\n");
  note("archive/c.md", "---\nid: task_000000000c\n---\n");
  // This note and the six after it must stay out of the index: a folder that is not indexed, a
  // file that is not .md, a blank line or a byte order mark ahead of the "---", YAML that does not
  // parse, frontmatter that is a list instead of a mapping, and a note in a subfolder.
  note("courses/x.md", "---\nid: course_0000000001\n---\n");
  note("tasks/notes.txt", "---\nid: task_0000000009\n---\n");
  note("tasks/empty-line.md", "\n---\nid: task_0000000008\ntitle: T\n---\n");
  note("tasks/bom.md", "\xEF\xBB\xBF---\nid: task_0000000007\n---\n");
  note("tasks/broken.md", "---\ntitle: [unclosed\n---\n");
  note("tasks/list.md", "---\n- a\n---\n");
  note("tasks/sub/deep.md", "---\nid: task_0000000006\n---\n");
  std::vector<std::string> paths;
  for (const auto& entry : index()) paths.push_back(entry.folder + " " + entry.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"tasks tasks/a.md", "tasks tasks/b.md",
                                             "archive archive/c.md", "archive archive/z.md",
                                             "approvals approvals/a.md"}));
}

TEST_F(MailNoteIndexTest, ReadsIdentityAndFieldsFromTheNote) {
  // CRLF line ends must not leak into the values, and the missing id forces a derived one.
  note("tasks/essay.md",
       "---\r\ntitle: Essay 2\r\ncourse: CS 101\r\ndue: 2025-09-10\r\nstatus: active\r\n"
       "source_uid: mail:abc:0\r\ncreated_by: mail\r\nkind: exam\r\n---\r\nbody\r\n");
  // A due that is not a date is passed on as it stands: the list [1, two] becomes a JSON array
  // with a number and a string. The missing title must come out as an empty string.
  note("archive/old.md",
       "---\nid: task_00000000aa\nstatus: archived\narchived_reason: imported-past\n"
       "due: [1, two]\n---\n");
  // Title and course are read as text, so 42 and true become "42" and "true", while due keeps its
  // type and stays the number 7.
  note("tasks/flags.md", "---\nid: task_00000000bb\ntitle: 42\ncourse: true\ndue: 7\n---\n");
  const std::string derived = vault::derived_note_id("task", "tasks/essay.md");
  // The first key is the derived id, which shows that the student's edits are found even for a
  // note that has no id of its own.
  const HumanFieldsMap human = {{derived, {"due", "title"}}, {"task_00000000aa", {"status"}}};
  auto entries = index(human);
  ASSERT_EQ(entries.size(), 3u);

  const auto* essay = find_path(entries, "tasks/essay.md");
  ASSERT_NE(essay, nullptr);
  EXPECT_EQ(essay->id, derived);
  EXPECT_EQ(essay->title, "Essay 2");
  EXPECT_EQ(essay->course, "CS 101");
  EXPECT_EQ(essay->due, JsonValue("2025-09-10"));
  EXPECT_EQ(essay->status, "active");
  EXPECT_EQ(essay->source_uid, "mail:abc:0");
  EXPECT_EQ(essay->created_by, "mail");
  EXPECT_EQ(essay->kind, "exam");
  EXPECT_EQ(essay->archived_reason, std::nullopt);
  EXPECT_EQ(essay->human_fields, (std::set<std::string>{"due", "title"}));

  const auto* old = find_path(entries, "archive/old.md");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->title, "");
  EXPECT_EQ(old->course, std::nullopt);
  EXPECT_EQ(old->archived_reason, "imported-past");
  EXPECT_EQ(old->due, JsonValue::array({1, "two"}));
  EXPECT_EQ(old->human_fields, (std::set<std::string>{"status"}));

  const auto* flags = find_path(entries, "tasks/flags.md");
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags->title, "42");
  EXPECT_EQ(flags->course, "true");
  EXPECT_EQ(flags->due, JsonValue(7));
  EXPECT_TRUE(flags->human_fields.empty());
}

TEST_F(MailNoteIndexTest, TaskCardsTakeTitleCourseAndDueFromTheirEmbeddedTask) {
  // Has two task blocks, of which the first must win: "Lab 4", not "Second block".
  const std::string block =
      "Proposed task:\n\n```task\n---\ntitle: Lab 4\ncourse: CS 101\ndue: 2025-10-01\n---\n"
      "details\n```\n\nmore\n```task\n---\ntitle: Second block\n---\n```\n";
  note("approvals/with-block.md",
       "---\nid: appr_0000000001\ntype: approval\nkind: task\ntitle: Card title\ncourse: X\n"
       "status: pending\nsource_uid: mail:abc:1\ncreated_by: mail\n---\n" +
           block);
  // The fence says "```tasks", so no embedded note is found. The title then falls back to the
  // card's, but its course X and due 2025-01-01 are not used.
  const std::string no_block_text =
      "---\nkind: task\ntitle: Card title\ncourse: X\ndue: 2025-01-01\nstatus: snoozed\n---\n"
      "```tasks\n---\ntitle: not a task block\n---\n```\n";
  note("approvals/no-block.md", no_block_text);
  // Here the fence matches, but the text inside has no frontmatter, which must end the same way as
  // having no block.
  note("approvals/block-without-frontmatter.md",
       "---\nkind: task\ntitle: Card title\n---\n```task\ntitle: plain text\n```\n");
  // The same block under another kind is ignored, and the card's own title, course and due are
  // indexed.
  note("approvals/amend.md",
       "---\nkind: amend\ntitle: Amend title\ncourse: X\ndue: 2025-01-01\n---\n" + block);
  // Both fences carry trailing blanks and must still match. The block has a course but no title,
  // so the two come from different places: course Y from the block, the title from the card.
  note(
      "approvals/block-only-title.md",
      "---\nkind: task\ntitle: Card title\ncourse: X\n---\n```task \n---\ncourse: Y\n---\n```  \n");
  auto entries = index();
  ASSERT_EQ(entries.size(), 5u);

  const auto* with_block = find_path(entries, "approvals/with-block.md");
  ASSERT_NE(with_block, nullptr);
  EXPECT_EQ(with_block->title, "Lab 4");
  EXPECT_EQ(with_block->course, "CS 101");
  EXPECT_EQ(with_block->due, JsonValue("2025-10-01"));
  EXPECT_EQ(with_block->status, "pending");
  EXPECT_EQ(with_block->source_uid, "mail:abc:1");
  EXPECT_EQ(with_block->created_by, "mail");

  const auto* no_block = find_path(entries, "approvals/no-block.md");
  ASSERT_NE(no_block, nullptr);
  EXPECT_EQ(no_block->title, "Card title");
  EXPECT_EQ(no_block->course, std::nullopt);
  EXPECT_TRUE(no_block->due.is_null());
  EXPECT_EQ(no_block->status, "snoozed");
  // A note without an id is indexed under the id the id repair gives it.
  const auto parsed = vault::parse_note(no_block_text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(no_block->id, vault::derived_id_of_note("task", "approvals/no-block.md",
                                                    parsed->frontmatter, parsed->body));

  const auto* plain = find_path(entries, "approvals/block-without-frontmatter.md");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->title, "Card title");
  EXPECT_EQ(plain->course, std::nullopt);

  const auto* amend = find_path(entries, "approvals/amend.md");
  ASSERT_NE(amend, nullptr);
  EXPECT_EQ(amend->title, "Amend title");
  EXPECT_EQ(amend->course, "X");
  EXPECT_EQ(amend->due, JsonValue("2025-01-01"));

  const auto* only_title = find_path(entries, "approvals/block-only-title.md");
  ASSERT_NE(only_title, nullptr);
  EXPECT_EQ(only_title->title, "Card title");
  EXPECT_EQ(only_title->course, "Y");
}

TEST_F(MailNoteIndexTest, KeepsOnlyMailAsofEntriesThatAreInstants) {
  // Two of the six entries are instants: `due`, and `effort`, whose 10:05 at -04:00 is the same
  // moment as 14:05Z. A bare date, a number, a list and a time without a zone are dropped one by
  // one without losing the rest.
  note("tasks/a.md",
       "---\nmail_asof:\n  due: 2025-09-03T14:05:00Z\n  status: 2025-09-03\n  title: 5\n"
       "  course: [2025-09-03T14:05:00Z]\n  effort: '2025-09-03T10:05:00-04:00'\n"
       "  done: 2025-09-03T14:05:00\n---\n");
  // A `mail_asof` that is a scalar instead of a mapping gives an empty map, and the note itself is
  // still indexed.
  note("tasks/b.md", "---\nmail_asof: 2025-09-03T14:05:00Z\n---\n");
  auto entries = index();
  ASSERT_EQ(entries.size(), 2u);
  const Instant at = sys_days(2025y / September / 3) + 14h + 5min;
  EXPECT_EQ(entries[0].mail_asof, (std::map<std::string, Instant>{{"due", at}, {"effort", at}}));
  EXPECT_TRUE(entries[1].mail_asof.empty());
}

TEST_F(MailNoteIndexTest, MissingFoldersGiveNoEntries) { EXPECT_TRUE(index().empty()); }

}  // namespace
}  // namespace brisol::mail
