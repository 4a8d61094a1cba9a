/*
 * Pins the line-level frontmatter functions by exact text: what an edit changes, where a new key
 * lands, which values are refused and how a judgment line is classed. Edits go through one helper
 * with a fixed label, and the tables of cases print the failing text. The last test covers the
 * wording of write errors, so changing a message means changing it here too.
 */
#include "notes/frontmatter_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisol::notes {
namespace {

// The label stands for the note's path and turns up only in the message for a text without
// frontmatter.
std::expected<std::string, vault::WriteError> edit(std::string_view text,
                                                   std::vector<FieldPair> edits) {
  return set_frontmatter_lines(text, edits, "tasks/a.md");
}

TEST(FrontmatterLines, ReplacesOnlyTheKeyLineAndKeepsEveryOtherByte) {
  // "titles:" and the "title:" inside the body are decoys that a looser key match would hit. The
  // inline "# keep?" belongs to the replaced line and goes with it.
  const std::string text =
      "---\n# a comment\ntitle:   Old  # keep?\ntitles: x\nstatus: open\n---\n\nbody title: y\n";
  auto out = edit(text, {{"title", "\"New\""}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out,
            "---\n# a comment\ntitle: \"New\"\ntitles: x\nstatus: open\n---\n\nbody title: y\n");
}

TEST(FrontmatterLines, InsertsNewKeysBeforeTheClosingLineInOrder) {
  // The body has no final line feed, which also checks that joining the lines adds none. The
  // repeated "estimate" must leave a single line holding 4, in the place where the 3 was inserted.
  auto out = edit("---\nid: task_0123456789\n---\nbody",
                  {{"estimate", "3"}, {"b", "x"}, {"estimate", "4"}});
  ASSERT_TRUE(out.has_value());
  // The later edit sees the inserted line and replaces it.
  EXPECT_EQ(*out, "---\nid: task_0123456789\nestimate: 4\nb: x\n---\nbody");
}

TEST(FrontmatterLines, OneClosingRuleTrailingBlanksCloseLeadingBlanksDoNot) {
  // " ---" does not close; "--- \t" does, so the key lands above it, never in the body.
  auto out = edit("---\na: 1\n ---\nb: 2\n--- \t\n---\nbody\n", {{"c", "3"}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "---\na: 1\n ---\nb: 2\nc: 3\n--- \t\n---\nbody\n");
  // Only the first closing line counts, so a second "---" stays part of the body.
  EXPECT_EQ(body_after_frontmatter("---\na: 1\n---  \nrest\n---\n"), "rest\n---\n");
  EXPECT_EQ(body_after_frontmatter("no block\n"), "no block\n");
  EXPECT_EQ(body_after_frontmatter("---\na: 1\n---"), "");
}

TEST(FrontmatterLines, NoFrontmatterBlockFailsNamingTheLabel) {
  // These stand for an empty text, a missing opening line, a block never closed, and an opening
  // line with nothing after it.
  for (std::string_view text : {"", "title: x\n", "---\ntitle: x\n", "---"}) {
    auto out = edit(text, {{"a", "1"}});
    ASSERT_FALSE(out.has_value()) << text;
    EXPECT_EQ(out.error().text(), "tasks/a.md has no frontmatter");
    EXPECT_EQ(out.error().kind, vault::WriteErrorKind::Frontmatter);
  }
}

TEST(FrontmatterLines, RefusesToReplaceTheFirstLineOfAMultiLineValue) {
  struct Case {
    std::string text;
    bool refused;
  };
  // The flow list broken over two lines is refused because its second line is indented, not
  // because brackets are matched. An empty "tags:" followed by another key is a one-line value and
  // may be replaced.
  const std::vector<Case> cases = {
      {"---\ntags:\n- a\n- b\nx: 1\n---\n", true},
      {"---\ntags:\n  - a\n---\n", true},
      {"---\ntags:\n\n# note\n  - a\n---\n", true},
      {"---\ntags: |\n  text\n---\n", true},
      {"---\ntags: >-\n  text\n---\n", true},
      {"---\ntags:\n  k: v\n---\n", true},
      {"---\ntags: [a,\n  b]\n---\n", true},
      {"---\ntags: [a, b]\nx: 1\n---\n", false},
      {"---\ntags:\nx: 1\n---\n", false},
      {"---\ntags: a\n# comment\nx: 1\n---\n", false},
      {"---\ntags: a\n---\n", false},
  };
  for (const Case& c : cases) {
    auto out = edit(c.text, {{"tags", "[c]"}});
    EXPECT_EQ(!out.has_value(), c.refused) << c.text;
    if (!out) {
      EXPECT_EQ(out.error().text(), "tags: Brisol can only edit a list written on one line");
    }
  }
}

TEST(FrontmatterLines, BlockJudgmentDetection) {
  struct Case {
    std::string text;
    bool block;
  };
  // An opening brace without its partner on the same line counts as a block, while "{}" is the
  // shortest mapping that passes. The blanks around "~" must be trimmed before the comparison.
  const std::vector<Case> cases = {
      {"---\njudgment:\n  actor: x\n---\n", true},
      {"---\njudgment: |\n  x\n---\n", true},
      {"---\njudgment: {actor: x}\n---\n", false},
      {"---\njudgment: null\n---\n", false},
      {"---\njudgment:  ~ \n---\n", false},
      {"---\njudgment: {}\n---\n", false},
      {"---\njudgment: {a\n---\n", true},
      {"---\n judgment:\n---\n", false},           // not at the start of a line
      {"---\ntitle: x\n---\njudgment:\n", false},  // in the body
      {"---\njudgment:\n", false},                 // never closed: no frontmatter
      {"judgment:\n---\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(find_block_judgment(c.text), c.block) << c.text;
}

TEST(FrontmatterLines, FieldNameFaults) {
  EXPECT_EQ(field_name_fault("effort_hours"), std::nullopt);
  // A blank inside a name is accepted; only the ends are restricted.
  EXPECT_EQ(field_name_fault("a b"), std::nullopt);
  EXPECT_EQ(field_name_fault(""), "a field name must not be empty");
  // The message must show the line feed escaped, since a raw one would split the error over two
  // lines.
  EXPECT_EQ(field_name_fault("a\nstatus"),
            "a\\x0astatus: a field name must not contain a line break or control character");
  EXPECT_TRUE(field_name_fault("a\rb").has_value());
  // U+2028 and U+0085 take several bytes in UTF-8, so these two need the name decoded into
  // characters rather than scanned as bytes.
  EXPECT_TRUE(field_name_fault("a\u2028b").has_value());
  EXPECT_TRUE(field_name_fault("a\u0085b").has_value());
  EXPECT_EQ(field_name_fault(" a"), " a: a field name must not begin or end with white space");
  // U+00A0 lies just past the control range, which ends at 0x9F, so it is the white space check
  // that must catch it; trimming ASCII blanks alone would miss it.
  EXPECT_TRUE(field_name_fault("a\u00a0").has_value());
}

TEST(WriteErrorText, EveryVariantText) {
  EXPECT_EQ(vault::WriteError::no_readable_frontmatter("a.md").text(),
            "a.md has no readable frontmatter");
  EXPECT_EQ(vault::WriteError::append_line("must be a single line").text(),
            "append line must be a single line");
  EXPECT_EQ(vault::WriteError::value_with_line_break("title").text(),
            "title: a frontmatter value must not contain a line break");
  EXPECT_EQ(vault::WriteError::exists("x.md").text(), "x.md exists");
  EXPECT_EQ(vault::WriteError::target("unknown id: task_0000000000").text(),
            "unknown id: task_0000000000");
  // Both judgment faults are checked because they share one factory and differ only in the fault
  // value passed.
  EXPECT_EQ(vault::WriteError::judgment_error(vault::JudgmentFault::NotSingleLine).text(),
            "judgment literal is not a single line");
  EXPECT_EQ(vault::WriteError::judgment_error(vault::JudgmentFault::BlockNotFlowMapping).text(),
            "judgment block is not a single-line flow mapping; engine.write only writes "
            "single-line flow mappings");
  EXPECT_EQ(vault::WriteError::refused("no").text(), "no");
}

}  // namespace
}  // namespace brisol::notes
