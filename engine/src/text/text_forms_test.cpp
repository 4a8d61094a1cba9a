/*
 * Pins the text forms of YAML and JSON values, the truth test and type names, the whitespace and
 * line helpers, and the three public quoting functions. Most checks compare with literal text, and
 * many inputs are chosen where two similar functions part ways, for example YAML against JSON
 * floats or message against preview quoting. Non-ASCII input is often written as raw bytes, so
 * that invalid UTF-8 and multi-byte characters can be placed exactly. Where a table is used, the
 * input or the expected text is printed with a failure to identify the row.
 */
#include "text/text_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol {
namespace {

using Y = YamlValue;

// Builds a mapping from pairs in the order given. Keys are full YAML values, which lets tests use
// integer keys as well as strings.
Y map(std::initializer_list<std::pair<Y, Y>> entries) {
  YamlMapping m;
  for (const auto& e : entries) m.push_back(e);
  return Y::mapping(std::move(m));
}

TEST(TextForms, PyStrYaml) {
  EXPECT_EQ(py_str_yaml(Y::null()), "None");
  EXPECT_EQ(py_str_yaml(Y::boolean(true)), "True");
  EXPECT_EQ(py_str_yaml(Y::boolean(false)), "False");
  EXPECT_EQ(py_str_yaml(Y::integer(3)), "3");
  EXPECT_EQ(py_str_yaml(Y::integer(-3)), "-3");
  EXPECT_EQ(py_str_yaml(Y::floating(3.0)), "3.0");
  // The YAML form switches to an exponent at 1e16; the JSON test below expects all the digits for
  // the same number.
  EXPECT_EQ(py_str_yaml(Y::floating(1e20)), "1e20");
  EXPECT_EQ(py_str_yaml(Y::string("abc")), "abc");
  // Inside the sequence the string is quoted and labelled, although "abc" on its own came out bare
  // just above.
  EXPECT_EQ(py_str_yaml(Y::sequence({Y::string("a"), Y::integer(1)})),
            R"(Sequence [String("a"), Number(1)])");
  // A missing value gives no text at all, which is different from the "None" of a YAML null.
  EXPECT_EQ(py_str_yaml_opt(static_cast<const YamlValue*>(nullptr)), std::nullopt);
  const Y t = Y::boolean(false);
  EXPECT_EQ(py_str_yaml_opt(&t), "False");
  EXPECT_EQ(py_str_yaml_list({Y::null(), Y::string("x")}), (std::vector<std::string>{"None", "x"}));
}

TEST(TextForms, DiagnosticTextShapesAndEscapes) {
  EXPECT_EQ(diagnostic_text(Y::null()), "Null");
  EXPECT_EQ(diagnostic_text(Y::boolean(true)), "Bool(true)");
  EXPECT_EQ(diagnostic_text(Y::floating(1.5)), "Number(1.5)");
  EXPECT_EQ(diagnostic_text(Y::string("a\"b\\c\nd\te\rf\x01g\x7fh\xC3\xA9")),
            "String(\"a\\\"b\\\\c\\nd\\te\\rf\\u{1}g\\u{7f}h\xC3\xA9\")");
  EXPECT_EQ(diagnostic_text(Y::sequence()), "Sequence []");
  EXPECT_EQ(diagnostic_text(map({})), "Mapping {}");
  // The string key appears without the String(..) label, while the integer key keeps its
  // Number(..) label.
  EXPECT_EQ(diagnostic_text(
                map({{Y::string("k"), Y::integer(1)}, {Y::integer(2), Y::sequence({Y::null()})}})),
            R"(Mapping {"k": Number(1), Number(2): Sequence [Null]})");
  EXPECT_EQ(diagnostic_text(Y::tagged("!t", Y::string("x"))),
            R"(TaggedValue { tag: !t, value: String("x") })");
}

TEST(TextForms, PyStrJson) {
  // The rows go through each scalar type, then an object. The largest unsigned 64-bit value would
  // come out wrong if it were read as signed, and 1e20 and 1e-7 show that no exponent is used.
  const std::pair<JsonValue, const char*> cases[] = {
      {JsonValue(nullptr), "None"},
      {JsonValue(true), "True"},
      {JsonValue(3), "3"},
      {JsonValue(-3), "-3"},
      {JsonValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {JsonValue(3.0), "3.0"},
      {JsonValue(-0.0), "-0.0"},
      {JsonValue(1e20), "100000000000000000000.0"},
      {JsonValue(0.1), "0.1"},
      {JsonValue(1e-7), "0.0000001"},
      {JsonValue(2.5), "2.5"},
      {JsonValue(std::nan("")), "nan"},
      {JsonValue("a b"), "a b"},
      {*parse_json(R"({"b": [1, 2.0], "a": "x"})"), R"({"a":"x","b":[1,2.0]})"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(py_str_json(v), text) << canonical_json(v);
  // "a" is present with a null and "zz" is absent. The two field functions differ only on the
  // absent key or a value that is not an object: "None" from one, the empty text from the other.
  const JsonValue o = *parse_json(R"({"a": null, "n": 1})");
  EXPECT_EQ(py_str_json_field(o, "n"), "1");
  EXPECT_EQ(py_str_json_field(o, "zz"), "None");
  EXPECT_EQ(py_str_json_field(JsonValue(1), "n"), "None");
  EXPECT_EQ(json_field_py_text(o, "a"), "None");
  EXPECT_EQ(json_field_py_text(o, "zz"), "");
}

TEST(TextForms, TruthinessAndTypeNames) {
  EXPECT_FALSE(py_truthy(Y::null()));
  EXPECT_FALSE(py_truthy(Y::boolean(false)));
  // Passes only if a zero made through integer() is not held as Int, since py_truthy treats every
  // Int as true.
  EXPECT_FALSE(py_truthy(Y::integer(0)));
  EXPECT_FALSE(py_truthy(Y::floating(0.0)));
  EXPECT_FALSE(py_truthy(Y::floating(-0.0)));
  EXPECT_FALSE(py_truthy(Y::string("")));
  EXPECT_FALSE(py_truthy(Y::sequence()));
  EXPECT_FALSE(py_truthy(map({})));
  // Any non-empty string is true, whatever it spells, so "0" and "false" count as true.
  EXPECT_TRUE(py_truthy(Y::string("0")));
  EXPECT_TRUE(py_truthy(Y::string("false")));
  EXPECT_TRUE(py_truthy(Y::integer(-1)));
  // NaN compares unequal to zero and therefore counts as true.
  EXPECT_TRUE(py_truthy(Y::floating(std::nan(""))));
  // The tag makes the value true even though the null inside it would be false.
  EXPECT_TRUE(py_truthy(Y::tagged("!t", Y::null())));

  EXPECT_EQ(py_type_name(Y::null()), "NoneType");
  EXPECT_EQ(py_type_name(Y::boolean(true)), "bool");
  EXPECT_EQ(py_type_name(Y::integer(-1)), "int");
  // Signed and unsigned integers are separate kinds inside the value but share one type name.
  EXPECT_EQ(py_type_name(Y::unsigned_integer(1)), "int");
  EXPECT_EQ(py_type_name(Y::floating(1)), "float");
  EXPECT_EQ(py_type_name(Y::string("")), "str");
  EXPECT_EQ(py_type_name(Y::sequence()), "list");
  EXPECT_EQ(py_type_name(map({})), "dict");
  EXPECT_EQ(py_type_name(Y::tagged("!t", Y::null())), "str");
}

TEST(TextForms, FieldPyText) {
  // Four fields hold falsy values of different kinds, "x" has whitespace to trim on both sides,
  // and the last entry has the integer 1 as its key.
  const Y fm = map({{Y::string("zero"), Y::integer(0)},
                    {Y::string("no"), Y::boolean(false)},
                    {Y::string("empty"), Y::string("")},
                    {Y::string("list"), Y::sequence()},
                    {Y::string("x"), Y::string("  x \t")},
                    {Y::string("f"), Y::floating(2.0)},
                    {Y::integer(1), Y::string("int key")}});
  // Falsy fields and the missing one all give the empty text. "1" does too, because a lookup by
  // text does not match the integer key 1.
  for (const char* key : {"zero", "no", "empty", "list", "missing", "1"}) {
    EXPECT_EQ(field_py_text(fm, key), "") << key;
  }
  EXPECT_EQ(field_py_text(fm, "x"), "x");
  EXPECT_EQ(field_py_text(fm, "f"), "2.0");
}

TEST(TextForms, SmallTextOperations) {
  EXPECT_EQ(trim_md_suffix("notes.md"), "notes");
  EXPECT_EQ(trim_md_suffix("a.md.md"), "a");
  // The suffix is matched with its exact case, so ".MD" stays.
  EXPECT_EQ(trim_md_suffix("notes.MD"), "notes.MD");
  EXPECT_EQ(course_code_key("cs 101-a"), "CS101A");
  EXPECT_EQ(course_code_key("Math 2413.001"), "MATH2413001");
  // The literal is split because "C" is a hex digit and would be read as part of the \x89 escape.
  // Both bytes of the accented letter are dropped, which leaves "CO101".
  EXPECT_EQ(course_code_key("\xC3\x89"
                            "CO 101"),
            "CO101");

  EXPECT_EQ(format_time_12h(15, 0, true), "3pm");
  EXPECT_EQ(format_time_12h(15, 5, true), "3:05pm");
  // Hours 0 and 12 are the two that show as 12; the suffix is what tells them apart.
  EXPECT_EQ(format_time_12h(0, 30, true), "12:30am");
  EXPECT_EQ(format_time_12h(12, 0, true), "12pm");
  EXPECT_EQ(format_time_12h(11, 59, true), "11:59am");
  EXPECT_EQ(format_time_12h(15, 5, false), "3:05");
}

TEST(TextForms, CollapseAndTruncate) {
  // The unit separator 0x1F counts as whitespace for splitting here, although py_splitlines does
  // not break a line at it.
  EXPECT_EQ(collapse_whitespace(" a \t b\x1f c "), "a b c");
  // A text of nothing but whitespace, the ideographic space included, leaves no run and so no
  // blank either.
  EXPECT_EQ(collapse_whitespace(" \u3000\n "), "");
  EXPECT_EQ(collapse_whitespace("a\u00a0\u00a0b"), "a b");
  const std::string long_text = std::string(120, 'x') + " " + std::string(129, 'y');
  // 120 letters, one blank and 79 of the 129 "y" make up the 200 characters kept. The text is
  // ASCII, so substr by bytes gives the same cut.
  EXPECT_EQ(collapse_and_truncate(long_text, 200), long_text.substr(0, 200));
  // Characters, not bytes.
  EXPECT_EQ(collapse_and_truncate("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  // With kNoLimit the end of the text stops the counting, and just the collapsing remains.
  EXPECT_EQ(collapse_and_truncate("  a  b ", kNoLimit), "a b");
}

TEST(TextForms, SplitLinesAndFrontmatterCheck) {
  using V = std::vector<std::string>;
  // CR LF, a lone CR and a final LF each count as one break, and the last one adds no empty line.
  EXPECT_EQ(py_splitlines("a\r\nb\rc\n"), (V{"a", "b", "c"}));
  EXPECT_EQ(py_splitlines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(py_splitlines("a\u2028b"), (V{"a", "b"}));
  EXPECT_EQ(py_splitlines(""), V{});
  // A single break closes one empty line, whereas the empty text has no line at all.
  EXPECT_EQ(py_splitlines("\n"), V{""});
  // 0x0B, 0x0C and 0x1C break lines but 0x1F does not, so "d" and "e" stay together. The literals
  // are split so that the letters are not read as part of the hex escapes.
  EXPECT_EQ(py_splitlines("a\x0b"
                          "b\x0c"
                          "c\x1c"
                          "d\x1f"
                          "e"),
            (V{"a", "b", "c",
               "d\x1f"
               "e"}));
  // The empty line between "b" and "c" adds a separator of its own, hence the two blanks.
  EXPECT_EQ(flatten_lines("a\r\nb\n\nc"), "a b  c");

  EXPECT_EQ(check_frontmatter_value("  --- x"), "must not start a frontmatter block");
  // The ideographic space is trimmed like an ASCII blank before the marker is looked for.
  EXPECT_EQ(check_frontmatter_value("\u3000---"), "must not start a frontmatter block");
  EXPECT_EQ(check_frontmatter_value("a\x0b"
                                    "b"),
            "must be a single line");
  // Both rules are broken here; the line break is the one reported.
  EXPECT_EQ(check_frontmatter_value("---\nx"), "must be a single line");
  EXPECT_EQ(check_frontmatter_value("a -- b"), std::nullopt);
  // A break at the very end is refused too, even though py_splitlines would return a single line
  // for this text.
  EXPECT_EQ(check_frontmatter_value("a\u2029"), "must be a single line");
}

TEST(TextForms, CleanOutputLineBlanksEveryControlCharacter) {
  // CR and LF turn into one blank each, which gives the two after "a". Of the terminal sequence
  // only the escape character is replaced; its printable rest "[2J" stays.
  EXPECT_EQ(clean_output_line("a\r\nb\tc\x1b[2Jd\x7f"), "a  b c [2Jd ");
  // U+0085 takes two bytes and U+2028 three, yet each becomes a single blank.
  EXPECT_EQ(clean_output_line("x\u0085y\u2028z\u2029"), "x y z ");
  // Printable text, non-ASCII included, and invalid bytes stay as they are.
  EXPECT_EQ(clean_output_line("Caf\u00e9 \U0001F600 \xff"), "Caf\u00e9 \U0001F600 \xff");
}

TEST(Quoted, EscapesLikeTheMessagesShowGivenValues) {
  struct Case {
    // Views rather than C strings, so that a row can hold a NUL: the explicit length 8 counts the
    // trailing \0 of "t\tr\rn\nz\0".
    std::string_view in, want;
  };
  const Case cases[] = {
      {"2026-13-01", R"("2026-13-01")"},
      {"", R"("")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"it's", R"("it's")"},
      {std::string_view("t\tr\rn\nz\0", 8), R"("t\tr\rn\nz\0")"},
      {"\x1b[1m\x7f", R"("\u{1b}[1m\u{7f}")"},
      {"caf\xc3\xa9 \xce\xb1", "\"caf\xc3\xa9 \xce\xb1\""},  // letters stay
      {"e\xcc\x81", R"("e\u{301}")"},                        // combining acute accent
      {"a\xc2\xa0"
       "b",
       R"("a\u{a0}b")"},                             // no-break space
      {"\xe2\x80\x8b", R"("\u{200b}")"},             // zero-width space (format)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji is a symbol
      {"x\xff", R"("x\xff")"},                       // a byte that is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.want) << c.in;
}

// A preview escapes only controls, keeps what else it is given (a byte that is not UTF-8
// included) and stops after the characters it may show.
TEST(Quoted, PreviewShowsTheFirstCharactersWithControlsEscaped) {
  struct Case {
    std::string_view in;
    std::size_t max_chars;
    std::string_view want;
  };
  // The limit of 40 is out of the way for the rows about escaping. The short limits test the cut:
  // 3 of "abcdef" adds the ellipsis, while three two-byte letters with a limit of 3 fit exactly
  // and get none.
  const Case cases[] = {
      {R"(a"b\c)", 40, R"("a\"b\\c")"},
      {std::string_view("t\tr\rn\nz\0", 8), 40, R"("t\tr\rn\nz\0")"},
      {"\x1b\x7f\xc2\x85\xc2\xa0", 40, "\"\\u{1b}\\u{7f}\\u{85}\xc2\xa0\""},
      {"e\xcc\x81\xe2\x80\x8b", 40, "\"e\xcc\x81\xe2\x80\x8b\""},  // marks and format stay
      {"x\xff", 40, "\"x\xff\""},                                  // a byte that is not UTF-8
      {"abcdef", 3, "\"abc\u2026\""},
      {"\xff"
       "ab",
       2,
       "\"\xff"
       "a\u2026\""},  // the invalid byte counts as a character
      {"\xce\xb1\xce\xb2\xce\xb3", 3, "\"\xce\xb1\xce\xb2\xce\xb3\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_preview(c.in, c.max_chars), c.want) << c.in;
}

// The form a typed text is echoed in: single quotes unless it holds a single quote and no double
// quote; only that quote and the backslash are escaped, every other byte stays as it is.
TEST(Quoted, ReprKeepsAllButTheQuoteAndTheBackslash) {
  struct Case {
    std::string_view in, want;
  };
  // The quote is chosen by content: double quotes appear just where the text has a single quote
  // and no double one. The last row has explicit lengths because of its NUL: 9 bytes go in and 11
  // come out, the two more being the quotes.
  const Case cases[] = {
      {"abc", "'abc'"},
      {"it's", "\"it's\""},              // single quote, no double quote
      {"it's \"x\"", R"('it\'s "x"')"},  // both kinds
      {"say \"hi\"", R"('say "hi"')"},
      {R"(a\b)", R"('a\\b')"},
      {R"(it's a\b)", R"("it's a\\b")"},
      {"", "''"},
      {std::string_view("t\tn\n\0\x1b\xff\xcc\x81", 9),
       std::string_view("'t\tn\n\0\x1b\xff\xcc\x81'", 11)},
  };
  for (const auto& c : cases) EXPECT_EQ(repr_quoted(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace brisol
