/*
 * Turns a YAML tree into text, in block or flow layout. The Emitter walks the tree recursively:
 * collections go to the block or flow writers, and each scalar becomes text, is analysed for what
 * it allows, gets a quoting style and is written in it. The writers share the output column, a
 * stack of indents and flags about what was written last, and these decide when a space or a line
 * break goes out, so the order of the write calls matters. Trees that were read from YAML are
 * first converted to the output tree.
 */
#include "store/yaml_emit.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "store/number_text.hpp"
#include "store/yaml_reader.hpp"

namespace brisol {
namespace {

// Plain texts that a YAML 1.1 reader would take for another type.
struct ResolverPatterns {
  // In order: booleans, floats, integers, the merge key, null, timestamps, the value key and lone
  // indicators. The null pattern also matches the empty text, so an empty string is never written
  // plain.
  RE2 patterns[8] = {
      RE2("^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$"),
      RE2(R"(^(?:[-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?|\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$)"),
      RE2("^(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$"),
      RE2("^(?:<<)$"),
      RE2("^(?:~|null|Null|NULL|)$"),
      RE2(R"(^(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\.[0-9]*)?(?:[ \t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)$)"),
      RE2("^(?:=)$"),
      RE2(R"(^(?:!|&|\*)$)"),
  };
  // The patterns are fixed, so one that does not compile is a programming error and ends the
  // process at first use.
  ResolverPatterns() {
    for (const RE2& re : patterns) {
      if (!re.ok()) {
        std::fputs("resolver pattern\n", stderr);
        std::abort();
      }
    }
  }
};

const ResolverPatterns& resolver_patterns() {
  static const ResolverPatterns compiled;
  return compiled;
}

// A text written plain must read back as that text: under the YAML 1.1 resolvers, and under the
// core schema our own reader applies (so "09" or "1e5" do not come back as numbers).
bool plain_reads_as_other_type(const std::string& text) {
  // For example "1:30" matches the base 60 form of the integer pattern and has to be quoted,
  // although it does not look like a number.
  for (const RE2& re : resolver_patterns().patterns) {
    if (RE2::FullMatch(text, re)) return true;
  }
  return !resolve_plain_scalar(text).is_string();
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The length comes from the top bits of the lead byte: C3 >> 5 is 6, so two bytes. Zero marks
    // a byte that cannot start a character, such as 80 or FF.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      // A stray byte becomes U+FFFD so that the written file stays valid UTF-8.
      out.push_back(0xFFFD);
      // Only one byte is skipped, so the bytes after it get their own chance: C3 61 gives U+FFFD
      // and then "a".
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// CR is not in this set. It counts as unprintable instead, which forces double quotes and the
// escape "\r".
bool is_break(char32_t c) { return c == 0x0A || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool is_blank_or_end(char32_t c) {
  return c == 0 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}
// Tab and the byte order mark are refused too, so a text with either is written in double quotes.
bool is_printable(char32_t c) {
  if (c == 0xFEFF) return false;
  return c == 0x0A || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFE);
}

struct Analysis {
  bool empty = false;
  bool multiline = false;
  bool allow_flow_plain = true;
  bool allow_block_plain = true;
  bool allow_single_quoted = true;
};

// One pass gathers two kinds of facts: indicator characters that rule out plain style in block or
// in flow context, and spaces or breaks that would not survive it. For example "a: b" rules out
// both contexts, while "a:b" rules out only flow, because there the colon counts even without a
// blank after it.
Analysis analyze(const std::vector<char32_t>& s) {
  Analysis a;
  if (s.empty()) {
    a.empty = true;
    a.allow_flow_plain = false;
    return a;
  }
  bool block_ind = false, flow_ind = false, line_breaks = false, special = false;
  bool leading_space = false, leading_break = false, trailing_space = false;
  bool trailing_break = false, break_space = false, space_break = false;
  auto starts = [&](char32_t c) { return s.size() >= 3 && s[0] == c && s[1] == c && s[2] == c; };
  // A text that begins with "---" or "..." could be taken for a document marker.
  if (starts('-') || starts('.')) block_ind = flow_ind = true;
  bool preceded_by_ws = true;
  bool previous_space = false, previous_break = false;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t ch = s[i];
    bool followed_by_ws = i + 1 >= n || is_blank_or_end(s[i + 1]);
    if (i == 0) {
      if (std::u32string_view(U"#,[]{}&*!|>'\"%@`").find(ch) != std::u32string_view::npos) {
        flow_ind = block_ind = true;
      }
      if (ch == '?' || ch == ':') {
        flow_ind = true;
        if (followed_by_ws) block_ind = true;
      }
      // A dash is an indicator only before a blank or the end: "-x" may stay plain, "- x" and "-"
      // may not.
      if (ch == '-' && followed_by_ws) flow_ind = block_ind = true;
    } else {
      if (std::u32string_view(U",?[]{}").find(ch) != std::u32string_view::npos) flow_ind = true;
      if (ch == ':') {
        flow_ind = true;
        if (followed_by_ws) block_ind = true;
      }
      // A comment starts only after a blank, so "a#b" may stay plain and "a #b" may not.
      if (ch == '#' && preceded_by_ws) flow_ind = block_ind = true;
    }
    if (is_break(ch)) line_breaks = true;
    if (!is_printable(ch)) special = true;
    if (ch == ' ') {
      if (i == 0) leading_space = true;
      if (i == n - 1) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (is_break(ch)) {
      if (i == 0) leading_break = true;
      if (i == n - 1) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = previous_break = false;
    }
    preceded_by_ws = is_blank_or_end(ch);
  }
  a.multiline = line_breaks;
  // A plain text would lose its outer blanks and have its line breaks folded, so each of these
  // needs quotes.
  if (leading_space || leading_break || trailing_space || trailing_break || break_space ||
      space_break || special || line_breaks) {
    a.allow_flow_plain = a.allow_block_plain = false;
  } else {
    a.allow_flow_plain = !flow_ind;
    a.allow_block_plain = !block_ind;
  }
  // NEL reads back as a folded line feed inside single quotes, so it is only ever written as the
  // double-quoted escape "\N".
  bool has_nel = std::find(s.begin(), s.end(), char32_t{0x85}) != s.end();
  // Folding inside single quotes drops spaces next to a line break, and there are no escapes there
  // for unprintable characters, so both are left to double quotes.
  a.allow_single_quoted = !(break_space || space_break || special || has_nel);
  return a;
}

std::string int_text(YamlOutInt v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  // Negating in the unsigned type also works for the lowest value, whose magnitude the signed type
  // cannot hold. The digits then come out last first and are reversed at the end.
  unsigned __int128 u = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                                 : static_cast<unsigned __int128>(v);
  std::string digits;
  while (u > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string float_text(double x) {
  if (std::isnan(x)) return ".nan";
  if (std::isinf(x)) return x > 0 ? ".inf" : "-.inf";
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  ShortestDigits d = shortest_digits(x);
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  // Positional from 0.0001 up to but not including 1e16, scientific outside that range.
  if (d.exponent >= -4 && d.exponent < 16) {
    if (d.exponent >= 0) {
      // Digits "15" with exponent 3 have four integer places, so two zeros are added: 1500.0.
      // Digits "1234" with exponent 1 are split after two: 12.34.
      const int int_len = d.exponent + 1;
      if (n <= int_len) {
        out += d.digits;
        out.append(static_cast<std::size_t>(int_len - n), '0');
        out += ".0";
      } else {
        out += d.digits.substr(0, static_cast<std::size_t>(int_len));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(int_len));
      }
    } else {
      out += "0.";
      // Digits "15" with exponent -3 get 3 - 1 = 2 zeros after the point: 0.0015.
      out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
      out += d.digits;
    }
    return out;
  }
  // The YAML 1.1 float pattern above asks for a point and a signed exponent, hence "1.0e+16" and
  // not "1e16".
  out += d.digits[0];
  out += '.';
  out += n > 1 ? d.digits.substr(1) : "0";
  out += fmt::format("e{}{:02}", d.exponent < 0 ? '-' : '+', std::abs(d.exponent));
  return out;
}

std::string date_text(std::chrono::year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

std::string date_time_text(const YamlOutDateTime& dt) {
  using namespace std::chrono;
  // Each unit is taken from what the larger ones leave over. A fraction is written only when it is
  // not zero, with six digits: 250 microseconds past 09:05 give "09:05:00.000250".
  auto t = dt.time_of_day;
  auto h = duration_cast<hours>(t);
  auto m = duration_cast<minutes>(t - h);
  auto s = duration_cast<seconds>(t - h - m);
  auto us = duration_cast<microseconds>(t - h - m - s);
  std::string out = fmt::format("{} {:02}:{:02}:{:02}", date_text(dt.date), h.count(), m.count(),
                                s.count());
  if (us.count() > 0) out += fmt::format(".{:06}", us.count());
  return out;
}

// Serves two ends: the tag written before a quoted scalar that is not a string, and the length
// counted in is_simple_key.
std::string_view tag_text(YamlOut::Kind k) {
  switch (k) {
    case YamlOut::Kind::Null:
      return "!!null";
    case YamlOut::Kind::Bool:
      return "!!bool";
    case YamlOut::Kind::Int:
      return "!!int";
    case YamlOut::Kind::Float:
      return "!!float";
    case YamlOut::Kind::Str:
      return "!!str";
    case YamlOut::Kind::Date:
    case YamlOut::Kind::DateTime:
      return "!!timestamp";
    case YamlOut::Kind::Seq:
      return "!!seq";
    case YamlOut::Kind::Map:
      return "!!map";
  }
  return "";
}

std::string scalar_text(const YamlOut& v) {
  switch (v.kind()) {
    case YamlOut::Kind::Null:
      return "null";
    case YamlOut::Kind::Bool:
      return v.as_bool() ? "true" : "false";
    case YamlOut::Kind::Int:
      return int_text(v.as_int());
    case YamlOut::Kind::Float:
      return float_text(v.as_float());
    case YamlOut::Kind::Str:
      return v.as_str();
    case YamlOut::Kind::Date:
      return date_text(v.as_date());
    case YamlOut::Kind::DateTime:
      return date_time_text(v.as_date_time());
    default:
      return {};
  }
}

// Decides whether a key can stand before ":" on one line or needs the "?" form. The tag counts
// towards the limit even when it is not written: a string key has 5 characters of "!!str", so it
// may be at most 122 characters long. An empty string is not simple and comes out as "? ''".
bool is_simple_key(const YamlOut& key) {
  if (key.kind() == YamlOut::Kind::Seq) return key.as_seq().empty();
  if (key.kind() == YamlOut::Kind::Map) return key.as_map().empty();
  std::string text = scalar_text(key);
  auto cps = code_points(text);
  Analysis a = analyze(cps);
  return !a.empty && !a.multiline && tag_text(key.kind()).size() + cps.size() < 128;
}

// Numeric value of a bool or number key for sorting.
std::optional<double> numeric_key(const YamlOut& k) {
  switch (k.kind()) {
    case YamlOut::Kind::Bool:
      return k.as_bool() ? 1.0 : 0.0;
    case YamlOut::Kind::Int:
      return static_cast<double>(k.as_int());
    case YamlOut::Kind::Float:
      return k.as_float();
    default:
      return std::nullopt;
  }
}

// Entries in emission order: with sort_keys, all-text keys by bytes, all-numeric keys by value
// (a NaN key compares with nothing, so it stays in place and the runs around it sort apart).
std::vector<const std::pair<YamlOut, YamlOut>*> ordered_entries(const YamlOutMap& m, bool sort) {
  // The pointers refer to the entries of m, which must outlive the result and stay unchanged;
  // sorting moves only pointers.
  std::vector<const std::pair<YamlOut, YamlOut>*> out;
  out.reserve(m.size());
  for (const auto& e : m) out.push_back(&e);
  if (!sort) return out;
  bool all_text = std::all_of(m.begin(), m.end(),
                              [](const auto& e) { return e.first.kind() == YamlOut::Kind::Str; });
  if (all_text) {
    // Bytes compare as unsigned values, which for UTF-8 is also code point order.
    auto by_key_bytes = [](const auto* a, const auto* b) {
      return std::string_view(a->first.as_str()) < std::string_view(b->first.as_str());
    };
    std::stable_sort(out.begin(), out.end(), by_key_bytes);
    return out;
  }
  bool all_numeric =
      std::all_of(m.begin(), m.end(), [](const auto& e) { return numeric_key(e.first).has_value(); });
  // Mixed keys, such as text beside numbers, have no common order and stay as they were given.
  if (!all_numeric) return out;
  auto by_key_value = [](const auto* a, const auto* b) {
    return *numeric_key(a->first) < *numeric_key(b->first);
  };
  // A NaN would break the strict ordering that the sort requires. Keys 3, 1, NaN, 2, 0 therefore
  // become 1, 3, NaN, 0, 2.
  auto run_start = out.begin();
  for (auto it = out.begin(); it != out.end(); ++it) {
    if (std::isnan(*numeric_key((*it)->first))) {
      std::stable_sort(run_start, it, by_key_value);
      run_start = it + 1;
    }
  }
  std::stable_sort(run_start, out.end(), by_key_value);
  return out;
}

// Writes one document and is then spent, because document() moves the text out. Nested calls must
// leave the indent stack and the flow level as they found them, since their callers go on writing
// with the same state.
class Emitter {
 public:
  Emitter(bool flow, bool sort_keys) : flow_(flow), sort_keys_(sort_keys) {}

  std::string document(const YamlOut& root) {
    node(root, true, false, false, 0);
    write_indent();
    // A plain scalar at the root has no closing mark, so an end line follows it: the integer 5
    // gives "5" and then "...".
    if (open_ended_) {
      write_indicator("...", true, false, false);
      write_indent();
    }
    return std::move(out_);
  }

 private:
  // The characters are passed apart from the bytes because the column counts code points, not
  // bytes.
  void write_raw(std::string_view text, std::size_t chars) {
    out_ += text;
    column_ += chars;
  }

  // A space goes out only when one is needed and the last output did not already serve as one. The
  // line still counts as indentation only if it did before and this mark keeps it so, as "-" does;
  // that lets a nested collection start on the same line.
  void write_indicator(std::string_view text, bool need_space, bool whitespace_after,
                       bool keeps_indention) {
    if (need_space && !whitespace_) write_raw(" ", 1);
    write_raw(text, code_points(text).size());
    whitespace_ = whitespace_after;
    indention_ = indention_ && keeps_indention;
    open_ended_ = false;
  }

  void write_line_break(char32_t ch = '\n') {
    append_utf8(out_, ch);
    column_ = 0;
    whitespace_ = true;
    indention_ = true;
  }

  void write_indent() {
    std::size_t i = indent_.value_or(0);
    // Starts a new line unless the current one holds only indentation so far and has not passed
    // the target column. After a "-" at column 0 the column is 1, so a nested indent of 2 needs
    // just one space, giving "- - 1" or "- a: 1".
    if (!indention_ || column_ > i || (column_ == i && !whitespace_)) write_line_break();
    if (column_ < i) {
      whitespace_ = true;
      out_.append(i - column_, ' ');
      column_ = i;
    }
  }

  // Saves the old indent for pop_indent, then moves two columns in. The outermost block collection
  // starts at column 0, and an indentless sequence keeps the column of its parent.
  void increase_indent(bool flow_collection, bool indentless) {
    indents_.push_back(indent_);
    if (!indent_) {
      indent_ = flow_collection ? 2 : 0;
    } else if (!indentless) {
      *indent_ += 2;
    }
  }

  void pop_indent() {
    indent_ = indents_.back();
    indents_.pop_back();
  }

  void node(const YamlOut& v, bool root, bool in_mapping, bool simple_key, std::size_t depth) {
    // A precondition on the tree, and since the walk is recursive, this depth is also the depth of
    // the calls.
    assert(depth <= kYamlMaxDepth + 1);
    switch (v.kind()) {
      case YamlOut::Kind::Seq:
        // An empty collection has no block form, so it is written as [] or {} even in block
        // layout. Inside a flow collection everything below stays in flow.
        if (flow_level_ == 0 && !flow_ && !v.as_seq().empty()) {
          block_sequence(v.as_seq(), in_mapping, depth);
        } else {
          flow_sequence(v.as_seq(), depth);
        }
        return;
      case YamlOut::Kind::Map:
        if (flow_level_ == 0 && !flow_ && !v.as_map().empty()) {
          block_mapping(v.as_map(), depth);
        } else {
          flow_mapping(v.as_map(), depth);
        }
        return;
      default:
        scalar(v, root, simple_key);
    }
  }

  void block_sequence(const YamlOutSeq& items, bool in_mapping, std::size_t depth) {
    // As the value of a simple key the dashes line up with the key: "a:" and then "- 1" at the
    // same column. After "?", "-" or a ":" on its own line, the sequence is indented instead.
    increase_indent(false, in_mapping && !indention_);
    for (const auto& item : items) {
      write_indent();
      write_indicator("-", true, false, true);
      node(item, false, false, false, depth + 1);
    }
    pop_indent();
  }

  void flow_sequence(const YamlOutSeq& items, std::size_t depth) {
    // The bracket counts as whitespace and the comma does not, so items come out as "[1, 2]"
    // without a space after the bracket.
    write_indicator("[", true, true, false);
    ++flow_level_;
    increase_indent(true, false);
    bool first = true;
    for (const auto& item : items) {
      if (!first) write_indicator(",", false, false, false);
      first = false;
      node(item, false, false, false, depth + 1);
    }
    pop_indent();
    --flow_level_;
    write_indicator("]", false, false, false);
  }

  void block_mapping(const YamlOutMap& entries, std::size_t depth) {
    increase_indent(false, false);
    for (const auto* e : ordered_entries(entries, sort_keys_)) {
      write_indent();
      if (is_simple_key(e->first)) {
        node(e->first, false, true, true, depth + 1);
        write_indicator(":", false, false, false);
      } else {
        // A long or nested key gets "? key" on one line and ": value" on the next, both at the
        // indent of the mapping.
        write_indicator("?", true, false, true);
        node(e->first, false, true, false, depth + 1);
        write_indent();
        write_indicator(":", true, false, true);
      }
      node(e->second, false, true, false, depth + 1);
    }
    pop_indent();
  }

  void flow_mapping(const YamlOutMap& entries, std::size_t depth) {
    write_indicator("{", true, true, false);
    ++flow_level_;
    increase_indent(true, false);
    bool first = true;
    for (const auto* e : ordered_entries(entries, sort_keys_)) {
      if (!first) write_indicator(",", false, false, false);
      first = false;
      bool simple = is_simple_key(e->first);
      if (!simple) write_indicator("?", true, false, false);
      node(e->first, false, true, simple, depth + 1);
      write_indicator(":", !simple, false, false);
      node(e->second, false, true, false, depth + 1);
    }
    pop_indent();
    --flow_level_;
    write_indicator("}", false, false, false);
  }

  enum class Style { Plain, Single, Double };

  void scalar(const YamlOut& v, bool root, bool simple_key) {
    // The deeper indent matters only for single-quoted text that runs over several lines, whose
    // later lines must sit further in than the parent.
    increase_indent(true, false);
    std::string text = scalar_text(v);
    auto cps = code_points(text);
    Analysis a = analyze(cps);
    Style style = choose_style(v, text, a, simple_key);
    // Quotes alone would turn the value into a string. A date with a time has colons, which rule
    // out plain style in flow, so it becomes !!timestamp '2024-01-01 10:00:00'.
    if (style != Style::Plain && v.kind() != YamlOut::Kind::Str) {
      write_indicator(tag_text(v.kind()), true, false, false);
    }
    switch (style) {
      case Style::Plain:
        write_plain(text, cps.size(), root);
        break;
      case Style::Single:
        write_single_quoted(cps);
        break;
      case Style::Double:
        write_double_quoted(cps);
        break;
    }
    pop_indent();
  }

  Style choose_style(const YamlOut& v, const std::string& text, const Analysis& a,
                     bool simple_key) const {
    // Asked only of strings and before the analysis: the string "true" gets quotes, while the
    // boolean stays plain.
    if (v.kind() == YamlOut::Kind::Str && plain_reads_as_other_type(text)) {
      return !a.allow_single_quoted || (simple_key && a.multiline) ? Style::Double : Style::Single;
    }
    if (simple_key && a.empty) return Style::Single;
    if (simple_key && a.multiline) return Style::Double;
    if (flow_level_ > 0 ? a.allow_flow_plain : a.allow_block_plain) return Style::Plain;
    return a.allow_single_quoted ? Style::Single : Style::Double;
  }

  void write_plain(const std::string& text, std::size_t chars, bool root) {
    if (root) open_ended_ = true;
    if (text.empty()) return;
    if (!whitespace_) write_raw(" ", 1);
    whitespace_ = false;
    indention_ = false;
    write_raw(text, chars);
  }

  void write_single_quoted(const std::vector<char32_t>& s) {
    write_indicator("'", true, false, false);
    std::string chunk;
    for (std::size_t i = 0; i < s.size();) {
      if (is_break(s[i])) {
        std::size_t end = i;
        while (end < s.size() && is_break(s[end])) ++end;
        // A single line feed between quoted lines reads back as a space, so a run that begins with
        // one is written with an extra break. For the key k, the text "a", line feed, "b" becomes
        // k: 'a, an empty line, then two spaces and b'.
        if (s[i] == '\n') write_line_break();
        for (std::size_t k = i; k < end; ++k) write_line_break(s[k]);
        write_indent();
        i = end;
        continue;
      }
      chunk.clear();
      std::size_t chars = 0;
      for (; i < s.size() && !is_break(s[i]); ++i) {
        append_utf8(chunk, s[i]);
        ++chars;
        // A quote is escaped by doubling it, and both characters count for the column.
        if (s[i] == '\'') {
          chunk += '\'';
          ++chars;
        }
      }
      write_raw(chunk, chars);
    }
    write_indicator("'", false, false, false);
  }

  void write_double_quoted(const std::vector<char32_t>& s) {
    write_indicator("\"", true, false, false);
    std::string chunk;
    std::size_t chars = 0;
    for (char32_t ch : s) {
      // Everything outside these ranges is escaped, including line breaks, so the result stays on
      // one line. Characters above U+FFFF are escaped as well: U+1F600 becomes \U0001F600.
      bool copy = ch != '"' && ch != '\\' && ch != 0x2028 && ch != 0x2029 && ch != 0xFEFF &&
                  ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xD7FF) ||
                   (ch >= 0xE000 && ch <= 0xFFFD));
      if (copy) {
        append_utf8(chunk, ch);
        ++chars;
        continue;
      }
      std::string esc;
      switch (ch) {
        case 0x00: esc = "\\0"; break;
        case 0x07: esc = "\\a"; break;
        case 0x08: esc = "\\b"; break;
        case 0x09: esc = "\\t"; break;
        case 0x0A: esc = "\\n"; break;
        case 0x0B: esc = "\\v"; break;
        case 0x0C: esc = "\\f"; break;
        case 0x0D: esc = "\\r"; break;
        case 0x1B: esc = "\\e"; break;
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case 0x85: esc = "\\N"; break;
        case 0x2028: esc = "\\L"; break;
        case 0x2029: esc = "\\P"; break;
        default:
          // Takes the shortest of the three hex forms that fits, so U+0001 becomes \x01.
          if (ch <= 0xFF) {
            esc = fmt::format("\\x{:02X}", static_cast<unsigned>(ch));
          } else if (ch <= 0xFFFF) {
            esc = fmt::format("\\u{:04X}", static_cast<unsigned>(ch));
          } else {
            esc = fmt::format("\\U{:08X}", static_cast<unsigned>(ch));
          }
      }
      chunk += esc;
      chars += esc.size();
    }
    write_raw(chunk, chars);
    write_indicator("\"", false, false, false);
  }

  bool flow_;
  bool sort_keys_;
  std::string out_;
  std::size_t column_ = 0;
  // Empty outside all collections and scalars, where write_indent takes it as column 0.
  std::optional<std::size_t> indent_;
  std::vector<std::optional<std::size_t>> indents_;
  int flow_level_ = 0;
  // True at the start, so that the first output gets no space before it.
  bool whitespace_ = true;
  // True while the current line holds nothing but indentation and marks that keep it.
  bool indention_ = true;
  // Set by a plain scalar at the root and cleared by the next indicator.
  bool open_ended_ = false;
};

}  // namespace

std::string emit_yaml(const YamlOut& tree, bool flow, bool sort_keys) {
  return Emitter(flow, sort_keys).document(tree);
}

// Block layout with the entries in the order of the tree.
std::string render_frontmatter(const YamlOut& tree) { return emit_yaml(tree, false, false); }

// Sorted keys make the text independent of entry order when the keys are all distinct texts: b: 1,
// a: 2 gives "{a: 2, b: 1}" and a line feed.
std::string dump_yaml_flow(const YamlValue& value) {
  return emit_yaml(yaml_to_yaml_out(value), true, true);
}

// Builds a new tree by recursion and keeps the order of items and entries. Signed and unsigned
// integers end up in the one output integer type.
YamlOut yaml_to_yaml_out(const YamlValue& value) {
  switch (value.kind()) {
    case YamlValue::Kind::Null:
      return YamlOut::null();
    case YamlValue::Kind::Bool:
      return YamlOut::boolean(value.as_bool());
    case YamlValue::Kind::UInt:
      return YamlOut::integer(static_cast<YamlOutInt>(value.as_uint()));
    case YamlValue::Kind::Int:
      return YamlOut::integer(static_cast<YamlOutInt>(value.as_int()));
    case YamlValue::Kind::Float:
      return YamlOut::floating(value.as_float());
    case YamlValue::Kind::String:
      return YamlOut::str(value.as_string());
    case YamlValue::Kind::Sequence: {
      YamlOutSeq items;
      items.reserve(value.as_sequence().size());
      for (const auto& item : value.as_sequence()) items.push_back(yaml_to_yaml_out(item));
      return YamlOut::seq(std::move(items));
    }
    case YamlValue::Kind::Mapping: {
      YamlOutMap entries;
      entries.reserve(value.as_mapping().size());
      for (const auto& [k, v] : value.as_mapping()) {
        entries.emplace_back(yaml_to_yaml_out(k), yaml_to_yaml_out(v));
      }
      return YamlOut::map(std::move(entries));
    }
    case YamlValue::Kind::Tagged:
      // The tag itself is dropped and only the value under it is converted.
      return yaml_to_yaml_out(*value.as_tagged().inner);
  }
  return YamlOut::null();
}

}  // namespace brisol
