/*
 * Checks the YAML writer by comparing its output byte for byte with expected text, then by reading
 * output back. Short helpers build trees and pick the style: block keeps the entry order, while
 * flow also sorts keys. Separate tests cover layout, quoting, flow collections and numbers. The
 * last two involve the reader: one converts a parsed document and writes it, and the other writes
 * pseudo-random texts in both styles and expects equal values after parsing.
 */
#include "text/yaml_emit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "text/yaml_reader.hpp"

namespace brisol {
namespace {

using O = YamlOut;
using namespace std::chrono;

// Takes a C string, so the text ends at the first NUL. Texts that may hold a NUL go through O::str
// with a std::string instead.
O S(const char* s) { return O::str(s); }
O entries(std::initializer_list<std::pair<O, O>> es) { return O::map(YamlOutMap(es)); }
O items(std::initializer_list<O> xs) { return O::seq(YamlOutSeq(xs)); }
std::string block(const O& v) { return render_frontmatter(v); }
std::string flow(const O& v) { return emit_yaml(v, true, true); }
// The block text of the single entry value: v.
std::string value_line(const O& v) { return block(entries({{S("value"), v}})); }

// The same day is quoted when it is a text and plain when it is a date, so the two stay apart when
// read back.
TEST(YamlEmit, BlockFrontmatter) {
  O fm = entries({{S("title"), S("Buy milk")},
                  {S("tags"), items({S("a"), S("b")})},
                  {S("due"), S("2024-03-05")},
                  {S("effort_hours"), O::floating(1.5)},
                  {S("done"), O::boolean(false)}});
  EXPECT_EQ(
      block(fm),
      "title: Buy milk\ntags:\n- a\n- b\ndue: '2024-03-05'\neffort_hours: 1.5\ndone: false\n");
  EXPECT_EQ(block(entries({{S("due"), O::date(year{2024} / 3 / 5)}})), "due: 2024-03-05\n");
  O dt = O::date_time({year{2024} / 3 / 5, hours{9} + minutes{30}});
  EXPECT_EQ(block(entries({{S("due"), dt}})), "due: 2024-03-05 09:30:00\n");
  // The same value that is plain in a block is quoted in flow, and a quoted value that is not a
  // text needs its tag.
  EXPECT_EQ(flow(entries({{S("due"), dt}})), "{due: !!timestamp '2024-03-05 09:30:00'}\n");
  // Fractions are written in whole microseconds: 1,234,567 ns is 1,234 µs and gives .001234, with
  // the last 567 ns dropped.
  O precise = O::date_time({year{2024} / 3 / 5, hours{9} + nanoseconds{1'234'567}});
  EXPECT_EQ(block(entries({{S("t"), precise}})), "t: 2024-03-05 09:00:00.001234\n");
  // Here 999 ns is less than one microsecond, so no fraction is written at all.
  EXPECT_EQ(block(entries({{S("t"), O::date_time({year{2024} / 3 / 5, nanoseconds{999}})}})),
            "t: 2024-03-05 00:00:00\n");
}

// Covers where lines break and how far they are indented, which depends on what encloses each
// collection.
TEST(YamlEmit, BlockLayout) {
  EXPECT_EQ(block(entries(
                {{S("items"), items({entries({{S("name"), S("x")}, {S("n"), O::integer(1)}})})}})),
            "items:\n- name: x\n  n: 1\n");
  // The inner sequence starts on the line of the outer dash, and its second item lines up at
  // column 2.
  EXPECT_EQ(block(items({items({S("a"), S("b")})})), "- - a\n  - b\n");
  EXPECT_EQ(block(entries({{S("a"), entries({{S("b"), O::integer(1)}})}})), "a:\n  b: 1\n");
  EXPECT_EQ(block(entries({{S("tags"), O::seq()}, {S("meta"), O::map()}})), "tags: []\nmeta: {}\n");
  // One line break in the text needs two in the output, because a single one would read back as a
  // blank. The two blanks before line2 are indentation.
  EXPECT_EQ(block(entries({{S("note"), S("line1\nline2")}})), "note: 'line1\n\n  line2'\n");
  EXPECT_EQ(block(O::map()), "{}\n");
  // A plain text at the root is followed by the end marker, while the quoted text in the next
  // check is not.
  EXPECT_EQ(block(S("foo")), "foo\n...\n");
  EXPECT_EQ(block(S("yes")), "'yes'\n");
  // Keys repeat and keep their order when not sorting.
  EXPECT_EQ(
      block(entries({{S("b"), O::integer(1)}, {S("a"), O::integer(2)}, {S("b"), O::integer(3)}})),
      "b: 1\na: 2\nb: 3\n");
  // The limit for a key without ? is below 128, with 5 counted for the tag of a text. This key
  // reaches 128 and the 122-character one below stops at 127.
  std::string long_key(123, 'k');
  EXPECT_EQ(block(entries({{O::str(long_key), S("v")}})), "? " + long_key + "\n: v\n");
  std::string short_key(122, 'k');
  EXPECT_EQ(block(entries({{O::str(short_key), S("v")}})), short_key + ": v\n");
  // A key with a line break needs the explicit form whatever its length.
  EXPECT_EQ(block(entries({{S("a\nb"), S("v")}})), "? 'a\n\n  b'\n: v\n");
  // As a key the sequence is indented by 2, unlike a sequence that is the value of a simple key.
  EXPECT_EQ(block(entries({{items({S("a"), S("b")}), S("v")}})), "? - a\n  - b\n: v\n");
  // An empty collection counts as a simple key although a filled one does not.
  EXPECT_EQ(block(entries({{O::seq(), S("v")}, {O::integer(7), O::null()}})), "[]: v\n7: null\n");
}

TEST(YamlEmit, ScalarQuoting) {
  // Each text is written as the value of a one-entry block mapping, and written holds what must
  // follow "value: ". As a mapping value it is not at the root, so no end marker appears.
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      // Texts that would read back as another type.
      {"yes", "'yes'"},
      {"no", "'no'"},
      {"on", "'on'"},
      {"null", "'null'"},
      {"~", "'~'"},
      {"123", "'123'"},
      {"0x1F", "'0x1F'"},
      {"1.5", "'1.5'"},
      {".inf", "'.inf'"},
      {"=", "'='"},
      {"<<", "'<<'"},
      {"2024-03-05", "'2024-03-05'"},
      {"", "''"},
      {"1:30", "'1:30'"},
      // ...including under the core schema our reader uses.
      {"09", "'09'"},
      {"02139", "'02139'"},
      {"1e5", "'1e5'"},
      {"1.5e5", "'1.5e5'"},
      {"+.5", "'+.5'"},
      {"0o17", "'0o17'"},
      {"5.", "'5.'"},
      // Plain.
      {"a#b", "a#b"},
      {"-x", "-x"},
      {"it's", "it's"},
      {"Buy milk", "Buy milk"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"0b2", "0b2"},
      {"a:b", "a:b"},
      {"key?", "key?"},
      // Indicators, blanks and quotes.
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"- x", "'- x'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"'q'", "'''q'''"},
      {"#c", "'#c'"},
      {"---", "'---'"},
      {"@x", "'@x'"},
      {"!x", "'!x'"},
      {"&x", "'&x'"},
      {"*x", "'*x'"},
      {"%x", "'%x'"},
      {"`x", "'`x'"},
      {"\"x", "'\"x'"},
      {"|x", "'|x'"},
      {">x", "'>x'"},
      {"[x", "'[x'"},
      {"? x", "'? x'"},
      {":x", ":x"},
      {"x:", "'x:'"},
      // Double quotes for characters single quotes cannot hold.
      {"a\tb", "\"a\\tb\""},
      {"a\rb", "\"a\\rb\""},
      {"\xEF\xBB\xBFx", "\"\\uFEFFx\""},
      {"\x01\x07\x08\x0B\x0C\x1B", "\"\\x01\\a\\b\\v\\f\\e\""},
      {"\x7F", "\"\\x7F\""},
      {"a \nb", "\"a \\nb\""},
      {"a\n b", "\"a\\n b\""},
      {"a\xC2\x85"
       "b",
       "\"a\\Nb\""},
      {"\xC3\xA9\t", "\"\xC3\xA9\\t\""},
      {"\xF0\x9F\x98\x80\t", "\"\\U0001F600\\t\""},
      {"\\\t\"", "\"\\\\\\t\\\"\""},
      {"\xC2\x80", "\"\\x80\""},
  };
  for (const auto& c : cases) {
    // The text is added to the failure message, since the loop would otherwise not show which case
    // failed.
    EXPECT_EQ(value_line(S(c.text)), std::string("value: ") + c.written + "\n") << c.text;
  }
  // Line separators are written as themselves inside single quotes.
  EXPECT_EQ(value_line(S("a\xE2\x80\xA8"
                         "b")),
            "value: 'a\xE2\x80\xA8  b'\n");
  EXPECT_EQ(flow(items({S("yes"), S("no")})), "['yes', 'no']\n");
  // The comma forces quotes only because this is flow context; a b needs none in either style.
  EXPECT_EQ(flow(items({S("a,b"), S("{x}"), S("a b")})), "['a,b', '{x}', a b]\n");
}

// Sorting is on here, so inputs given out of order show which rule was applied.
TEST(YamlEmit, FlowCollections) {
  EXPECT_EQ(flow(items({S("a"), S("b")})), "[a, b]\n");
  EXPECT_EQ(
      flow(entries({{S("c"), O::integer(3)}, {S("a"), O::integer(1)}, {S("b"), O::integer(2)}})),
      "{a: 1, b: 2, c: 3}\n");
  EXPECT_EQ(flow(items({items({S("a")}), entries({{S("k"), S("v")}})})), "[[a], {k: v}]\n");
  EXPECT_EQ(flow(O::seq()), "[]\n");
  EXPECT_EQ(flow(O::map()), "{}\n");
  // Numbers sort by value: 10 comes after 2, where a sort by text would put it before.
  EXPECT_EQ(
      flow(entries({{O::integer(2), S("x")}, {O::integer(10), S("y")}, {O::integer(1), S("z")}})),
      "{1: z, 2: x, 10: y}\n");
  // One text among the numbers turns sorting off. This check and the next use opposite orders, so
  // neither can pass by chance.
  EXPECT_EQ(flow(entries({{O::integer(1), S("x")}, {S("a"), S("y")}})), "{1: x, a: y}\n");
  EXPECT_EQ(flow(entries({{S("b"), S("x")}, {O::integer(1), S("y")}})), "{b: x, 1: y}\n");
  // Bools take part as 0 and 1, which places 0.5 between them.
  EXPECT_EQ(
      flow(entries(
          {{O::boolean(true), S("t")}, {O::floating(0.5), S("h")}, {O::boolean(false), S("f")}})),
      "{false: f, 0.5: h, true: t}\n");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN stays third while the two keys on each side of it are sorted apart.
  EXPECT_EQ(flow(entries({{O::integer(3), S("a")},
                          {O::integer(1), S("b")},
                          {O::floating(nan), S("n")},
                          {O::integer(2), S("c")},
                          {O::integer(0), S("d")}})),
            "{1: b, 3: a, .nan: n, 0: d, 2: c}\n");
  // Sorting is stable: equal keys keep their order. Bytes order: "Z" < "a" < "é".
  EXPECT_EQ(flow(entries(
                {{S("\xC3\xA9"), S("1")}, {S("a"), S("2")}, {S("Z"), S("3")}, {S("a"), S("4")}})),
            "{Z: '3', a: '2', a: '4', \xC3\xA9: '1'}\n");
  std::string long_key(123, 'k');
  // An explicit key in flow has a blank before its colon, unlike a simple one.
  EXPECT_EQ(flow(entries({{O::str(long_key), S("v")}})), "{? " + long_key + " : v}\n");
  // The tag is dropped in the conversion. What remains is a plain text at the root, hence the end
  // marker.
  EXPECT_EQ(dump_yaml_flow(YamlValue::tagged("!t", YamlValue::string("x"))), "x\n...\n");
}

TEST(YamlEmit, Numbers) {
  const double inf = std::numeric_limits<double>::infinity();
  // Floats keep a point so that they do not read back as integers. The cases sit on both sides of
  // the switch to exponents: 1e15 and 0.0001 are written out, 1e16 and 0.00001 are not. Exponents
  // have a sign and at least two digits.
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},          {1e16, "1.0e+16"},
      {1.5e-7, "1.5e-07"},   {0.0001, "0.0001"},
      {0.00001, "1.0e-05"},  {-1e16, "-1.0e+16"},
      {2.5e100, "2.5e+100"}, {123.25, "123.25"},
      {-0.0, "-0.0"},        {1e15, "1000000000000000.0"},
      {5e-324, "5.0e-324"},  {inf, ".inf"},
      {-inf, "-.inf"},
  };
  // Wrapping the number in a sequence keeps the end marker of a plain root out of the expected
  // text.
  for (const auto& c : cases)
    EXPECT_EQ(flow(items({O::floating(c.x)})), std::string("[") + c.text + "]\n");
  EXPECT_EQ(flow(items({O::floating(std::nan(""))})), "[.nan]\n");
  // 10^20 is larger than any 64-bit integer, so it is built by multiplication instead of written
  // as a literal.
  YamlOutInt big = 1;
  for (int i = 0; i < 20; ++i) big *= 10;
  EXPECT_EQ(flow(items({O::integer(big), O::integer(-big), O::integer(0)})),
            "[100000000000000000000, -100000000000000000000, 0]\n");
  EXPECT_EQ(flow(items({O::null(), O::boolean(true)})), "[null, true]\n");
}

TEST(YamlEmit, ConvertsReadValues) {
  // The list covers both integer kinds of the reader, including the largest unsigned value, and
  // the tagged entry shows that only the inner text survives.
  auto v = parse_yaml_document("b: [1, -2, 18446744073709551615, 2.0, ~, true]\na: !t x\n");
  ASSERT_TRUE(v.has_value());
  // The flow form sorts a before b, while the block form below keeps the order of the document.
  EXPECT_EQ(dump_yaml_flow(*v), "{a: x, b: [1, -2, 18446744073709551615, 2.0, null, true]}\n");
  EXPECT_EQ(render_frontmatter(yaml_to_yaml_out(*v)),
            "b:\n- 1\n- -2\n- 18446744073709551615\n- 2.0\n- null\n- true\na: x\n");
}

// Whatever the writer produces reads back as the same value, in both styles.
TEST(YamlEmit, TextsReadBackUnchanged) {
  // The pieces are joined at random, so indicators, blanks, breaks and number-like parts meet in
  // combinations nobody would list by hand. None of them contains the letter k, so a text never
  // equals the fixed key k below and the reader reports no duplicate key.
  const char* pieces[] = {"a",
                          " ",
                          "\n",
                          "\t",
                          "\r",
                          "'",
                          "\"",
                          "#",
                          ":",
                          "-",
                          "?",
                          ",",
                          "[",
                          "}",
                          "!",
                          "&",
                          "*",
                          "|",
                          ">",
                          "%",
                          "@",
                          "`",
                          "\\",
                          "0",
                          "1",
                          ".",
                          "e",
                          "x",
                          "yes",
                          "null",
                          "~",
                          "\xC2\x85",
                          "\xE2\x80\xA8",
                          "\xE2\x80\xA9",
                          "\xEF\xBB\xBF",
                          "\xF0\x9F\x98\x80",
                          "\xC3\xA9",
                          "---",
                          "...",
                          "\x7F",
                          "\xC2\x9F",
                          "\xEF\xBF\xBF",
                          "\xF4\x8F\xBF\xBF",
                          "09",
                          "1e5",
                          "2024-03-05",
                          "\x00"};
  const std::size_t n = std::size(pieces);
  // A fixed seed gives the same 4000 texts on each run, so a failure can be repeated.
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The high bits are used because the low bits of such a generator repeat after short periods.
    return static_cast<std::size_t>(state >> 33);
  };
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Between 0 and 5 pieces, so the empty text is tested as well.
    std::size_t len = next() % 6;
    for (std::size_t i = 0; i < len; ++i) {
      std::size_t k = next() % n;
      // The last piece is a lone NUL, which a C string would turn into an empty text, so it is
      // built by length.
      text += k == n - 1 ? std::string(1, '\0') : std::string(pieces[k]);
    }
    // The text is placed as a key, as a sequence item and as a mapping value, since each place has
    // its own quoting and indent rules.
    YamlOut tree = entries({{O::str(text), items({O::str(text)})}, {S("k"), O::str(text)}});
    YamlValue want = YamlValue::mapping(
        {{YamlValue::string(text), YamlValue::sequence({YamlValue::string(text)})},
         {YamlValue::string("k"), YamlValue::string(text)}});
    // Sorting stays off in both styles, so the entries come back in the order that want lists
    // them.
    for (bool f : {false, true}) {
      std::string yaml = emit_yaml(tree, f, false);
      auto back = parse_yaml_document(yaml);
      // Stops the test at the first parse error, because reading *back without a value would be
      // undefined.
      ASSERT_TRUE(back.has_value()) << yaml << back.error();
      EXPECT_EQ(*back, want) << yaml;
    }
  }
}

}  // namespace
}  // namespace brisol
