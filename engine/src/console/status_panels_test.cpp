/*
 * Checks the split of heads-ups between the two panels and the reading of a source's body line.
 * The first test writes notes to a temporary vault and goes through the real listings; the others
 * build frontmatter by hand, which lets them pass kinds, keys and paths chosen to fail one check
 * at a time.
 */
#include "console/status_panels.hpp"

#include <gtest/gtest.h>

#include "items/info.hpp"
#include "items/issue_notes.hpp"
#include "support/support.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::console {
namespace {

using brisol::testing::TempDir;
using brisol::testing::write_file;

// A parse failure is reported without stopping the test, which goes on with an empty mapping.
YamlValue yaml(const std::string& text) {
  auto doc = parse_yaml_document(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc.value_or(YamlValue::mapping());
}

TEST(StatusPanels, SourceHeadsUpsGoToIssuesOthersToGoodToKnow) {
  TempDir dir;
  // The body opens with a blank line and a line of spaces, so the expected text shows both
  // skipping and trimming.
  write_file(dir / "info/a.md",
             "---\ntype: info\nstatus: open\nid: i-a\ntitle: Mail\nkind: heads-up\n"
             "close_key: 'gmail-source:msg-1'\nopened_at: '2025-03-01T10:00:00Z'\n---\n\n"
             "   \n  two words  \nmore\n");
  write_file(dir / "info/b.md",
             "---\ntype: info\nstatus: open\nid: i-b\ntitle: Room\nkind: heads-up\n"
             "close_key: 'calendar:x'\n---\nbody\n");
  // The closed note here and the resolved issue below must stay out of the rows and the count.
  write_file(dir / "info/c.md", "---\ntype: info\nstatus: closed\nid: i-c\n---\n");
  write_file(dir / "issues/1.md",
             "---\ntype: issue\nstatus: open\nid: iss-1\ntitle: Broken\n"
             "categories: [sync, 3, auth]\ntarget: tasks/x.md\n---\n");
  write_file(dir / "issues/2.md", "---\ntype: issue\nstatus: resolved\nid: iss-2\n---\n");
  const auto open_info = items::list_open_info(dir.path());

  const auto info = info_rows(open_info);
  // The size is asserted, not just expected, because the next lines index into the vector.
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].id, "i-b");
  EXPECT_EQ(info[0].close_key, "calendar:x");
  EXPECT_FALSE(info[0].expires);
  // The note has no path field of its own; the listing supplies it, relative to the vault.
  EXPECT_EQ(info[0].path, "info/b.md");

  const auto panel = issues_panel(open_info, items::list_issues(dir.path(), true), dir.path());
  ASSERT_EQ(panel.sources.size(), 1u);
  EXPECT_EQ(panel.sources[0].text, "two words");
  EXPECT_EQ(panel.sources[0].since, "2025-03-01T10:00:00Z");
  ASSERT_EQ(panel.rows.size(), 1u);
  EXPECT_EQ(panel.rows[0].categories, (std::vector<std::string>{"sync", "auth"}));
  EXPECT_EQ(panel.rows[0].target, "tasks/x.md");
  EXPECT_FALSE(panel.rows[0].opened_at);
  // One source heads-up plus one open issue; the calendar heads-up is not counted.
  EXPECT_EQ(panel.open_count, 2);
  EXPECT_FALSE(panel.empty_text);

  TempDir bare;
  const auto none = issues_panel({}, {}, bare.path());
  EXPECT_EQ(none.open_count, 0);
  EXPECT_EQ(none.empty_text, "No open issues.");
}

TEST(StatusPanels, HeadsUpTestByKindAndKeyPrefix) {
  // A bare prefix is enough, a prefix in the middle of the key is not, and the right key does not
  // make up for another kind.
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {"heads-up", "mail-source:1", true},  {"heads-up", "judge-service:x", true},
      {"heads-up", "gmail-source:", true},  {"heads-up", "calendar:gmail-source:", false},
      {"reminder", "mail-source:1", false}, {"heads-up", "", false}};
  for (const auto& [kind, key, want] : cases) {
    const auto fm = yaml("kind: '" + kind + "'\nclose_key: '" + key + "'\n");
    EXPECT_EQ(is_source_heads_up(fm), want) << kind << " " << key;
  }
}

TEST(StatusPanels, ASourceWhoseNoteDoesNotReadKeepsItsRow) {
  TempDir dir;
  // This file exists and has a body line, so an empty text below comes from the path being
  // refused, not from a missing note.
  write_file(dir / "outside.md", "---\n---\nsecret line\n");
  write_file(dir / "v/info/x.md", "---\n---\n");
  const auto fm = yaml("kind: heads-up\nclose_key: 'mail-source:9'\npath: ../outside.md\n");
  const auto rows = source_rows({fm}, dir / "v");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "");
}

TEST(StatusPanels, ASourcePathIsReadOnlyInItsPlainRelativeForm) {
  TempDir dir;
  write_file(dir / "info/x.md", "---\n---\nthe line\n");
  const std::string absolute = (dir / "info/x.md").string();
  // The absolute path names the same file as the first case, so only its form can make the text
  // empty.
  for (const auto& [path, want] : std::vector<std::pair<std::string, std::string>>{
           {"info/x.md", "the line"}, {absolute, ""}, {"info\\x.md", ""}, {"C:info/x.md", ""}}) {
    // Single quotes keep the backslash literal in YAML.
    const auto fm = yaml("kind: heads-up\nclose_key: 'mail-source:9'\npath: '" + path + "'\n");
    const auto rows = source_rows({fm}, dir.path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, want) << path;
    // A refused path is still carried in the row unchanged.
    EXPECT_EQ(rows[0].path, path);
  }
}

}  // namespace
}  // namespace brisol::console
