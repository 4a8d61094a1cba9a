/*
 * Tests how a note is split into frontmatter and body, first on text in memory through parse_note,
 * then on files through read_note and load_note. The parsing tests pin which bytes fall on each
 * side of the dashes and which error kind a bad block gives. The file tests each fill their own
 * TempDir, so they share nothing and can run in any order.
 */
#include "vault/note.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "support/support.hpp"

namespace brisol::vault {
namespace {

using Y = YamlValue;

// Keeps the pairs in the order given and does not look for duplicates, so an expected value must
// name each key once.
YamlValue map_of(std::initializer_list<std::pair<const char*, YamlValue>> entries) {
  YamlMapping m;
  for (const auto& [k, v] : entries) m.emplace_back(Y::string(k), v);
  return Y::mapping(std::move(m));
}

// A closing line's dashes must start the line, so " ---" stays inside the block scalar. The body
// begins right after the dashes: "--- \n\nText" leaves " \n\nText", because its leading blank
// shields the line ends, while "---\n\n\nx\n" leaves "x\n".
TEST(ParseNote, SplitsFrontmatterAndBody) {
  struct Case {
    const char* name;
    std::string text;
    YamlValue frontmatter;
    std::string body;
  } cases[] = {
      {"empty block", "---\n---\nbody", Y::mapping(), "body"},
      {"no line end after closing", "---\ntitle: x\n---", map_of({{"title", Y::string("x")}}), ""},
      {"never closed", "---\ntitle: x\n", Y::mapping(), "---\ntitle: x\n"},
      {"blanks after dashes", "--- \ntitle: x\n--- \n\nText", map_of({{"title", Y::string("x")}}),
       " \n\nText"},
      {"indented dashes do not close", "---\na: |\n ---\n---\nb",
       map_of({{"a", Y::string("---\n")}}), "b"},
      {"rest of first line is yaml", "---title: x\n---\n", map_of({{"title", Y::string("x")}}), ""},
      {"no frontmatter", "# Title\n---\n", Y::mapping(), "# Title\n---\n"},
      {"dashes without line end", "---", Y::mapping(), "---"},
      {"byte-order mark", "\xEF\xBB\xBF---\na: 1\n---\n", Y::mapping(),
       "\xEF\xBB\xBF---\na: 1\n---\n"},
      {"null document", "---\n~\n---\nb", Y::mapping(), "b"},
      {"blank lines only", "---\n\n  \n---\nb", Y::mapping(), "b"},
      {"leading line ends of body dropped", "---\na: 1\n---\n\n\nx\n",
       map_of({{"a", Y::integer(1)}}), "x\n"},
  };
  for (const auto& c : cases) {
    auto note = parse_note(c.text);
    ASSERT_TRUE(note.has_value()) << c.name;
    EXPECT_EQ(note->frontmatter, c.frontmatter) << c.name;
    EXPECT_EQ(note->body, c.body) << c.name;
  }
}

TEST(ParseNote, FrontmatterErrors) {
  auto dup = parse_note("---\na: 1\na: 2\n---\n");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().kind, NoteError::Kind::Yaml);
  EXPECT_TRUE(dup.error().display().starts_with("yaml: "));
  // A sequence, plain text, a number and a tagged mapping are valid YAML but still refused, unlike
  // a null or blank block, which counts as an empty mapping.
  for (const char* text :
       {"---\n- a\n- b\n---\n", "---\nplain\n---\n", "---\n3\n---\n", "---\n!t {a: 1}\n---\n"}) {
    auto r = parse_note(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), NoteError::not_a_mapping());
    EXPECT_EQ(r.error().display(), "frontmatter is not a mapping");
  }
  // Only the first block is frontmatter; a second one is body text.
  EXPECT_EQ(parse_note("---\na: 1\n---\nb: 2\n---\n")->body, "b: 2\n---\n");
  // The block runs on to the closing dashes, so "b: 2" lies after the YAML document's end mark and
  // makes the block an error.
  EXPECT_EQ(parse_note("---\na: 1\n...\nb: 2\n---\n").error().kind, NoteError::Kind::Yaml);
}

TEST(ReadNote, NormalisesLineEndsAndChecksUtf8) {
  // A pair counts as one line end and a lone \r as another: the tail "\n\r\r\n" reads as \n, \r,
  // \r\n and gives three.
  EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
  testing::TempDir dir;
  testing::write_file(dir / "crlf.md", "---\r\ntitle: x\r\n---\r\nline\rnext\r\n");
  testing::write_file(dir / "lf.md", "---\ntitle: x\n---\nline\nnext\n");
  auto crlf = load_note(dir / "crlf.md");
  auto lf = load_note(dir / "lf.md");
  ASSERT_TRUE(crlf && lf);
  EXPECT_EQ(crlf->frontmatter, lf->frontmatter);
  EXPECT_EQ(crlf->body, "line\nnext\n");
  EXPECT_EQ(crlf->body, lf->body);

  // In UTF-8, E9 opens a three-byte sequence, and the line end after it cannot continue one.
  testing::write_file(dir / "latin1.md", "---\ntitle: caf\xE9\n---\n");
  auto bad = read_note(dir / "latin1.md");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, NoteError::Kind::Io);
  EXPECT_FALSE(load_note(dir / "latin1.md").has_value());
  auto missing = read_note(dir / "missing.md");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().display().starts_with("io: "));
  EXPECT_NE(missing.error().display().find("missing.md"), std::string::npos);
  EXPECT_FALSE(read_note(dir.path()).has_value());
  testing::write_file(dir / "empty.md", "");
  EXPECT_EQ(read_note(dir / "empty.md"), "");
}

// Only a file whose bytes could not be had is unreadable; bytes that are not UTF-8 did read.
TEST(ReadNote, AReadFailureIsToldApartFromBytesThatAreNotText) {
  testing::TempDir dir;
  testing::write_file(dir / "latin1.md", "---\ntitle: caf\xE9\n---\n");
  // Written only so that the folder "sub" exists for the last case.
  testing::write_file(dir / "sub/x.md", "");
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> reason;
  } cases[] = {
      {dir / "latin1.md", std::nullopt},
      {dir / "missing.md", "no such file or directory"},
      {dir / "sub", "is a directory"},
  };
  for (const Case& c : cases) {
    auto read = read_note(c.path);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_EQ(note_read_failure(c.path, read.error()), c.reason) << c.path;
  }
  // No x.md exists, yet the answer is empty: a Yaml error means the text was already read.
  EXPECT_EQ(note_read_failure(dir / "x.md", NoteError::yaml("bad")), std::nullopt);
  EXPECT_EQ(target_unreadable_text("permission denied"),
            "target note cannot be read (permission denied)");
}

TEST(LoadNote, SkipsNotesWithoutReadableFrontmatter) {
  testing::TempDir dir;
  testing::write_file(dir / "plain.md", "just text\n");
  testing::write_file(dir / "bom.md", "\xEF\xBB\xBF---\na: 1\n---\n");
  testing::write_file(dir / "dup.md", "---\na: 1\na: 2\n---\n");
  testing::write_file(dir / "unclosed.md", "---\na: 1\n");
  // parse_note takes the first two kinds of text as all body, but load_note refuses them because
  // they do not start with the dashes; the third fails on its repeated key.
  for (const char* name : {"plain.md", "bom.md", "dup.md"}) {
    EXPECT_FALSE(load_note(dir / name).has_value()) << name;
  }
  // An unclosed block starts with "---" and parses as body text with empty frontmatter.
  auto unclosed = load_note(dir / "unclosed.md");
  ASSERT_TRUE(unclosed.has_value());
  EXPECT_EQ(unclosed->frontmatter, Y::mapping());
}

}  // namespace
}  // namespace brisol::vault
