/*
 * Checks how a note's text becomes frontmatter and body, and how typed values are then read out of
 * the frontmatter. Text goes through parse_note directly, or from files in a temporary folder
 * through read_note and load_note, which add line-end and UTF-8 handling. The field tests parse a
 * small note first, so the readers meet values typed by the YAML parser; the coercion tests build
 * their values by hand. The tests share no state. Results are asserted to exist before they are
 * dereferenced in most places, since a failed EXPECT would carry on into an empty optional.
 */
#include "store/note.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/support.hpp"

namespace brisol::inline store {
namespace {

using Y = YamlValue;

// Keys become string nodes, in the order given. A mapping with an integer or tagged key cannot be
// built with this.
YamlValue map_of(std::initializer_list<std::pair<const char*, YamlValue>> entries) {
  YamlMapping m;
  for (const auto& [k, v] : entries) m.emplace_back(Y::string(k), v);
  return Y::mapping(std::move(m));
}

TEST(ParseNote, SplitsFrontmatterAndBody) {
  // The closing dashes count only at the start of a line, and what follows them on that line
  // belongs to the body. So "--- \n\nText" leaves " \n\nText": line ends are dropped only from the
  // very front of the body, and the blank stops that. A block that never closes, or a byte-order
  // mark before the dashes, makes the whole text body, which is still a successful parse.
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
  // Only the prefix is compared, so the wording of the parser's own message may change.
  EXPECT_TRUE(dup.error().display().starts_with("yaml: "));
  // Valid YAML of the wrong shape: a sequence, a string, an integer, and a mapping under a tag,
  // which does not count as a mapping either.
  for (const char* text :
       {"---\n- a\n- b\n---\n", "---\nplain\n---\n", "---\n3\n---\n", "---\n!t {a: 1}\n---\n"}) {
    auto r = parse_note(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), NoteError::not_a_mapping());
    EXPECT_EQ(r.error().display(), "frontmatter is not a mapping");
  }
  // Only the first block is frontmatter; a second one is body text.
  EXPECT_EQ(parse_note("---\na: 1\n---\nb: 2\n---\n")->body, "b: 2\n---\n");
  // The "..." line does not close the block. It ends the YAML document inside it, so the "b: 2"
  // after it is a syntax error and not body text.
  EXPECT_EQ(parse_note("---\na: 1\n...\nb: 2\n---\n").error().kind, NoteError::Kind::Yaml);
}

TEST(NoteError, DisplayTexts) {
  EXPECT_EQ(NoteError::bad_field("count is null").display(), "bad field: count is null");
  EXPECT_EQ(NoteError::unparseable_date("x").display(), "unparseable date: x");
  EXPECT_EQ(NoteError::io("a.md: gone").display(), "io: a.md: gone");
}

TEST(ReadNote, NormalisesLineEndsAndChecksUtf8) {
  // A "\r\n" pair becomes one line end and a lone "\r" becomes one too: after "c", the run
  // "\n\r\r\n" gives three. Replacing each "\r" by itself would double the pairs.
  EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
  testing::TempDir dir;
  // Mixes both line-end styles. Equal results for the two files show that the ends are normalised
  // before the dashes are looked for.
  testing::write_file(dir / "crlf.md", "---\r\ntitle: x\r\n---\r\nline\rnext\r\n");
  testing::write_file(dir / "lf.md", "---\ntitle: x\n---\nline\nnext\n");
  auto crlf = load_note(dir / "crlf.md");
  auto lf = load_note(dir / "lf.md");
  ASSERT_TRUE(crlf && lf);
  EXPECT_EQ(crlf->frontmatter, lf->frontmatter);
  EXPECT_EQ(crlf->body, "line\nnext\n");
  EXPECT_EQ(crlf->body, lf->body);

  // The byte E9 opens a three-byte sequence in UTF-8, and the line end after it cannot continue
  // one. The failure is reported as a read error, before any YAML is parsed.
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

// load_note is stricter than parse_note: text without opening dashes parses as a plain body there,
// but gives no note here.
TEST(LoadNote, SkipsNotesWithoutReadableFrontmatter) {
  testing::TempDir dir;
  testing::write_file(dir / "plain.md", "just text\n");
  testing::write_file(dir / "bom.md", "\xEF\xBB\xBF---\na: 1\n---\n");
  testing::write_file(dir / "dup.md", "---\na: 1\na: 2\n---\n");
  testing::write_file(dir / "unclosed.md", "---\na: 1\n");
  for (const char* name : {"plain.md", "bom.md", "dup.md"}) {
    EXPECT_FALSE(load_note(dir / name).has_value()) << name;
  }
  // An unclosed block starts with "---" and parses as body text with empty frontmatter.
  auto unclosed = load_note(dir / "unclosed.md");
  ASSERT_TRUE(unclosed.has_value());
  EXPECT_EQ(unclosed->frontmatter, Y::mapping());
}

TEST(FieldAccess, TextsAndLookups) {
  // The quotes keep the blanks around the title, which tell the trimming readers from the others.
  auto note = parse_note(
      "---\ntitle: ' Buy milk '\ncount: 3\nratio: 3.0\nbig: 1e20\nsmall: 0.00001\ntiny: "
      "0.000001\ndone: false\nnothing: ~\nempty: ''\ntags: [a]\nmeta: {k: v}\nnone: {}\n1: one\n"
      "!t tagged: x\n---\n");
  ASSERT_TRUE(note.has_value());
  const YamlValue& fm = note->frontmatter;
  EXPECT_EQ(get_field_text(fm, "title"), " Buy milk ");
  EXPECT_EQ(field_text_trimmed(fm, "title"), "Buy milk");
  EXPECT_EQ(get_field_text(fm, "count"), "3");
  EXPECT_EQ(get_field_text(fm, "ratio"), "3.0");
  // Number texts are made from the value, not copied from the note: 0.000001 comes back as "1e-6",
  // while 0.00001 keeps its plain form. The ".0" of 3.0 stays, so a float does not read like an
  // integer.
  EXPECT_EQ(get_field_text(fm, "big"), "1e20");
  EXPECT_EQ(get_field_text(fm, "small"), "0.00001");
  EXPECT_EQ(get_field_text(fm, "tiny"), "1e-6");
  EXPECT_EQ(get_field_text(fm, "done"), "false");
  EXPECT_EQ(get_field_text(fm, "nothing"), std::nullopt);
  // A null field has no text but is still found, which is how it differs from an absent one.
  EXPECT_NE(get_field(fm, "nothing"), nullptr);
  EXPECT_EQ(get_field_text(fm, "tags"), std::nullopt);
  EXPECT_EQ(get_field_text(fm, "absent"), std::nullopt);
  EXPECT_EQ(get_field(fm, "1"), nullptr);  // the key 1 is an integer
  ASSERT_NE(get_by_key_value(fm, Y::integer(1)), nullptr);
  EXPECT_EQ(*get_by_key_value(fm, Y::integer(1)), Y::string("one"));
  EXPECT_EQ(get_nonempty_field_text(fm, "empty"), std::nullopt);
  EXPECT_EQ(get_nonempty_field_text(fm, "title"), " Buy milk ");
  EXPECT_EQ(get_text_or_empty(fm, "absent"), "");
  EXPECT_EQ(field_text_trimmed(fm, "absent"), "");
  EXPECT_NE(get_nonempty_mapping(fm, "meta"), nullptr);
  // An empty mapping and a value that is no mapping both give null here, whereas
  // get_mapping_or_empty gives something that can be iterated either way.
  EXPECT_EQ(get_nonempty_mapping(fm, "none"), nullptr);
  EXPECT_EQ(get_nonempty_mapping(fm, "tags"), nullptr);
  EXPECT_EQ(get_mapping_or_empty(fm, "meta").size(), 1u);
  EXPECT_TRUE(get_mapping_or_empty(fm, "title").empty());
  EXPECT_EQ(get_field_text_in(static_cast<const YamlValue*>(nullptr), "title"), std::nullopt);
  EXPECT_EQ(get_field_text_in(&fm, "count"), "3");
  EXPECT_EQ(field_text_opt(nullptr), std::nullopt);
  // Keys come in note order, with the integer key written as "1" although get_field does not find
  // it under that text. An integer 1 and a string "1" would therefore be listed alike.
  auto keys = list_mapping_keys(fm);
  std::vector<std::string> want = {"title",   "count", "ratio", "big",  "small", "tiny", "done",
                                   "nothing", "empty", "tags",  "meta", "none",  "1"};
  EXPECT_EQ(keys, want);  // the tagged key has no text form
  EXPECT_EQ(field_text(Y::boolean(true)), "true");
}

TEST(TypedReaders, IntegerAndFloatCoercion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto kMax = std::numeric_limits<std::int64_t>::max();
  const auto kMin = std::numeric_limits<std::int64_t>::min();
  // Strings must be whole integers once trimmed, so "4.0" is refused, while the float 4.9 is cut
  // toward zero to 4. Range is treated differently too: a float or unsigned value beyond the
  // limits is clamped to the nearest one, but a string one above the maximum gives nothing.
  struct IntCase {
    YamlValue v;
    std::optional<std::int64_t> want;
  } ints[] = {
      {Y::string(" 42 "), 42},
      {Y::string("+7"), 7},
      {Y::string("-7"), -7},
      {Y::string("4.0"), std::nullopt},
      {Y::string("1 000"), std::nullopt},
      {Y::string(""), std::nullopt},
      {Y::string("9223372036854775808"), std::nullopt},
      {Y::string("-9223372036854775808"), kMin},
      {Y::floating(4.9), 4},
      {Y::floating(-4.9), -4},
      {Y::floating(nan), 0},
      {Y::floating(1e300), kMax},
      {Y::floating(-1e300), kMin},
      {Y::unsigned_integer(18446744073709551615u), kMax},
      {Y::integer(-3), -3},
      {Y::boolean(true), std::nullopt},
      {Y::null(), std::nullopt},
      {Y::sequence(), std::nullopt},
  };
  for (const auto& c : ints)
    EXPECT_EQ(coerce_int_value(c.v), c.want) << ::testing::PrintToString(c.want);

  // A digit is needed on at least one side of the point, and an exponent needs its digits.
  // Booleans are not taken as 0 or 1.
  struct FloatCase {
    YamlValue v;
    std::optional<double> want;
  } floats[] = {
      {Y::string("2.5"), 2.5},
      {Y::string(" 1e3 "), 1000.0},
      {Y::string("1,5"), std::nullopt},
      {Y::string(".5"), 0.5},
      {Y::string("5."), 5.0},
      {Y::string("."), std::nullopt},
      {Y::string("-Infinity"), -std::numeric_limits<double>::infinity()},
      {Y::string("1e"), std::nullopt},
      {Y::integer(3), 3.0},
      {Y::boolean(false), std::nullopt},
  };
  for (const auto& c : floats) EXPECT_EQ(coerce_float_value(c.v), c.want);
  // Kept out of the table because NaN is unequal to itself, so comparing it with an expected value
  // would fail.
  auto n = coerce_float_value(Y::string("NaN"));
  ASSERT_TRUE(n.has_value());
  EXPECT_TRUE(std::isnan(*n));

  EXPECT_EQ(value_as_int(nullptr), std::nullopt);
  EXPECT_EQ(value_as_float(nullptr), std::nullopt);
}

TEST(TypedReaders, FieldErrors) {
  auto note = parse_note("---\ncount:\nn: 5\nword: many\n---\n");
  ASSERT_TRUE(note.has_value());
  const YamlValue& fm = note->frontmatter;
  // "count:" without a value is null, and that is an error: the default of 1 stands in only for an
  // absent key.
  auto null_count = read_int_field(fm, "count", 1);
  ASSERT_FALSE(null_count.has_value());
  EXPECT_EQ(null_count.error().display(), "bad field: count is null");
  EXPECT_EQ(read_int_field(fm, "absent", 7), 7);
  EXPECT_EQ(read_int_field(fm, "n", 7), 5);
  EXPECT_EQ(read_int_field(fm, "word", 7).error().display(), "bad field: word is not an int");
  EXPECT_EQ(require_float_field(Y::string("x"), "ratio").error().display(),
            "bad field: ratio is not a float");
  // Null and absent are separate states, so a caller can refuse the one and use a default for the
  // other.
  EXPECT_EQ(get_non_null_field(fm, "count").state, NonNullField::State::Null);
  EXPECT_EQ(get_non_null_field(fm, "absent").state, NonNullField::State::Absent);
  auto present = get_non_null_field(fm, "n");
  EXPECT_EQ(present.state, NonNullField::State::Present);
  EXPECT_EQ(present.value, Y::integer(5));
}

}  // namespace
}  // namespace brisol::store
