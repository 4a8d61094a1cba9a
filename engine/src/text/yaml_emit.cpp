/*
 * Turns a YamlOut tree into YAML text. A call to emit_yaml makes one Emitter, whose node method
 * walks the tree and hands each value to a block, flow or scalar writer; the collection writers
 * call node again for their children. Output goes through a few small writers that share the
 * current column, the indent and flags for what the line holds so far. Those flags decide where
 * blanks and line breaks go, so the order of calls matters. Mapping entries pass through an
 * optional sort first, and values from the reader are converted to a tree beforehand.
 */
#include "text/yaml_emit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>

#include "text/utf8.hpp"
#include "text/yaml_reader.hpp"
#include "text/yaml_scalar.hpp"

namespace brisol {
namespace {


// A key can stand before its colon without a leading ? if it is an empty collection, or a
// non-empty one-line scalar whose code points plus the length of its kind's tag stay below 128.
// The tag of a text takes 5, so 122 characters give 127 and pass, while 123 give 128 and fail.
bool is_simple_key(const YamlOut& key) {
  if (key.kind() == YamlOut::Kind::Seq) return key.as_seq().empty();
  if (key.kind() == YamlOut::Kind::Map) return key.as_map().empty();
  std::string text = yaml_scalar::scalar_text(key);
  auto cps = yaml_scalar::code_points(text);
  yaml_scalar::Analysis a = yaml_scalar::analyze(cps);
  return !a.empty && !a.multiline && yaml_scalar::tag_text(key.kind()).size() + cps.size() < 128;
}

// Numeric value of a bool or number key for sorting.
std::optional<double> numeric_key(const YamlOut& k) {
  // Bools count as 0 and 1, so false, 0.5 and true sort in that order. Any other kind gives
  // nullopt, which keeps ordered_entries from sorting by value.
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
  // The pointers save copying whole subtrees. They point into m, which must outlive the result.
  std::vector<const std::pair<YamlOut, YamlOut>*> out;
  out.reserve(m.size());
  for (const auto& e : m) out.push_back(&e);
  if (!sort) return out;
  bool all_text = std::all_of(m.begin(), m.end(),
                              [](const auto& e) { return e.first.kind() == YamlOut::Kind::Str; });
  if (all_text) {
    auto by_key_bytes = [](const auto* a, const auto* b) {
      return std::string_view(a->first.as_str()) < std::string_view(b->first.as_str());
    };
    std::stable_sort(out.begin(), out.end(), by_key_bytes);
    return out;
  }
  bool all_numeric = std::all_of(m.begin(), m.end(),
                                 [](const auto& e) { return numeric_key(e.first).has_value(); });
  if (!all_numeric) return out;
  auto by_key_value = [](const auto* a, const auto* b) {
    return *numeric_key(a->first) < *numeric_key(b->first);
  };
  auto run_start = out.begin();
  // A NaN would break the strict weak ordering that stable_sort requires, so each one ends a run.
  // Keys 3, 1, NaN, 2, 0 become 1, 3, NaN, 0, 2: the first run is sorted when the NaN is met, the
  // last one after the loop.
  for (auto it = out.begin(); it != out.end(); ++it) {
    if (std::isnan(*numeric_key((*it)->first))) {
      std::stable_sort(run_start, it, by_key_value);
      run_start = it + 1;
    }
  }
  std::stable_sort(run_start, out.end(), by_key_value);
  return out;
}

// Holds the state of a single document. The buffer is moved out at the end, so an Emitter serves
// one call of document.
class Emitter {
 public:
  Emitter(bool flow, bool sort_keys) : flow_(flow), sort_keys_(sort_keys) {}

  std::string document(const YamlOut& root) {
    node(root, true, false, false, 0);
    // No indent is set at this level, so this aims at column 0 and ends the last line.
    write_indent();
    // Set when the root was a plain scalar: the text foo is followed by a line with the end
    // marker.
    if (open_ended_) {
      write_indicator("...", true, false, false);
      write_indent();
    }
    return std::move(out_);
  }

 private:
  // The caller passes the width in code points, because the byte count would put column_ too far
  // right after a character such as é.
  void write_raw(std::string_view text, std::size_t chars) {
    out_ += text;
    column_ += chars;
  }

  // With need_space a blank goes first unless whitespace_ says none is needed. Passing
  // whitespace_after, as [ and { do, lets the next token follow directly. indention_ survives only
  // if it was set and keeps_indention is true, which is how a nested block can start on the same
  // line as its - or ?.
  void write_indicator(std::string_view text, bool need_space, bool whitespace_after,
                       bool keeps_indention) {
    if (need_space && !whitespace_) write_raw(" ", 1);
    write_raw(text, yaml_scalar::code_points(text).size());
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
    // Breaks the line only if it already holds content or has passed the target column. In "- - a"
    // the outer dash leaves column 1 with indention_ still set, so the inner sequence at indent 2
    // just pads one blank and stays on that line.
    if (!indention_ || column_ > i || (column_ == i && !whitespace_)) write_line_break();
    if (column_ < i) {
      whitespace_ = true;
      out_.append(i - column_, ' ');
      column_ = i;
    }
  }

  // Saves the old indent for pop_indent, so the two must be called in pairs. The first level is 0
  // for a block and 2 for flow or a scalar; deeper levels add 2 unless indentless.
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
    assert(depth <= kYamlMaxDepth + 1);
    switch (v.kind()) {
      case YamlOut::Kind::Seq:
        // An empty sequence has no block form and is written as [], and inside a flow collection
        // everything must stay flow.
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
    // After "tags:" the line holds content, so the dashes line up with the key instead of moving
    // in. After an explicit ? or : indention_ is still set and the sequence is indented, which
    // gives "? - a" with the next dash at column 2.
    increase_indent(false, in_mapping && !indention_);
    for (const auto& item : items) {
      write_indent();
      write_indicator("-", true, false, true);
      node(item, false, false, false, depth + 1);
    }
    pop_indent();
  }

  void flow_sequence(const YamlOutSeq& items, std::size_t depth) {
    write_indicator("[", true, true, false);
    ++flow_level_;
    increase_indent(true, false);
    bool first = true;
    for (const auto& item : items) {
      // The comma leaves whitespace_ false, so the next item adds its own blank: [a, b].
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
        // An explicit key has its colon on a new line at the same indent. Both indicators keep
        // indention_, so a nested block can follow either one directly.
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
      // After an explicit key the colon gets a blank before it, as in {? k : v}; a simple key is
      // followed by it directly.
      write_indicator(":", !simple, false, false);
      node(e->second, false, true, false, depth + 1);
    }
    pop_indent();
    --flow_level_;
    write_indicator("}", false, false, false);
  }

  enum class Style { Plain, Single, Double };

  void scalar(const YamlOut& v, bool root, bool simple_key) {
    // The extra level indents the continuation lines of a quoted text: below a top-level key they
    // start at column 2.
    increase_indent(true, false);
    std::string text = yaml_scalar::scalar_text(v);
    auto cps = yaml_scalar::code_points(text);
    yaml_scalar::Analysis a = yaml_scalar::analyze(cps);
    Style style = choose_style(v, text, a, simple_key);
    // In quotes a date or number would read back as text, so its tag goes first, as in !!timestamp
    // '2024-03-05 09:30:00'.
    if (style != Style::Plain && v.kind() != YamlOut::Kind::Str) {
      write_indicator(yaml_scalar::tag_text(v.kind()), true, false, false);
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

  Style choose_style(const YamlOut& v, const std::string& text, const yaml_scalar::Analysis& a,
                     bool simple_key) const {
    // Texts such as yes or 123 must be quoted even though their characters would allow plain
    // style, so this comes before the plain check. Other kinds skip it because their plain form is
    // meant to be read as that type.
    if (v.kind() == YamlOut::Kind::Str && yaml_scalar::plain_reads_as_other_type(text)) {
      return !a.allow_single_quoted || (simple_key && a.multiline) ? Style::Double : Style::Single;
    }
    if (simple_key && a.empty) return Style::Single;
    if (simple_key && a.multiline) return Style::Double;
    // Flow context has its own rule, since a comma that is harmless in a block would end an item
    // there.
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
      if (yaml_scalar::is_break(s[i])) {
        std::size_t end = i;
        while (end < s.size() && yaml_scalar::is_break(s[end])) ++end;
        // A lone break inside quotes folds to a blank when read, so a run starting with \n gets
        // one more: line1\nline2 is written with two breaks. A run starting with another break
        // character, such as U+2028, gets none.
        if (s[i] == '\n') write_line_break();
        for (std::size_t k = i; k < end; ++k) write_line_break(s[k]);
        // The column is 0 here, so this only pads. The padding is not part of the value, as
        // readers drop leading blanks on continuation lines.
        write_indent();
        i = end;
        continue;
      }
      chunk.clear();
      std::size_t chars = 0;
      for (; i < s.size() && !yaml_scalar::is_break(s[i]); ++i) {
        append_utf8(chunk, s[i]);
        ++chars;
        // A quote is doubled inside single quotes and takes two columns, so 'q' becomes '''q'''.
        if (s[i] == '\'') {
          chunk += '\'';
          ++chars;
        }
      }
      write_raw(chunk, chars);
    }
    write_indicator("'", false, false, false);
  }

  // Line breaks are escaped too, so this style keeps any text on one line.
  void write_double_quoted(const std::vector<char32_t>& s) {
    write_indicator("\"", true, false, false);
    std::string chunk;
    std::size_t chars = 0;
    for (char32_t ch : s) {
      // Only printable characters up to U+FFFD are copied. The line separators and the byte order
      // mark are left out and escaped, as is everything above U+FFFF.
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
        case 0x00:
          esc = "\\0";
          break;
        case 0x07:
          esc = "\\a";
          break;
        case 0x08:
          esc = "\\b";
          break;
        case 0x09:
          esc = "\\t";
          break;
        case 0x0A:
          esc = "\\n";
          break;
        case 0x0B:
          esc = "\\v";
          break;
        case 0x0C:
          esc = "\\f";
          break;
        case 0x0D:
          esc = "\\r";
          break;
        case 0x1B:
          esc = "\\e";
          break;
        case '"':
          esc = "\\\"";
          break;
        case '\\':
          esc = "\\\\";
          break;
        case 0x85:
          esc = "\\N";
          break;
        case 0x2028:
          esc = "\\L";
          break;
        case 0x2029:
          esc = "\\P";
          break;
        default:
          if (ch <= 0xFF) {
            esc = fmt::format("\\x{:02X}", static_cast<unsigned>(ch));
          } else if (ch <= 0xFFFF) {
            esc = fmt::format("\\u{:04X}", static_cast<unsigned>(ch));
          } else {
            esc = fmt::format("\\U{:08X}", static_cast<unsigned>(ch));
          }
      }
      chunk += esc;
      // Escapes are pure ASCII, so their byte count is also their width.
      chars += esc.size();
    }
    write_raw(chunk, chars);
    write_indicator("\"", false, false, false);
  }

  bool flow_;
  bool sort_keys_;
  std::string out_;
  std::size_t column_ = 0;
  // Unset until the first increase_indent, which is how that method recognises the outermost
  // level.
  std::optional<std::size_t> indent_;
  std::vector<std::optional<std::size_t>> indents_;
  int flow_level_ = 0;
  // True when the next token needs no blank before it: at a line start, after padding or after an
  // opening bracket.
  bool whitespace_ = true;
  // True while the line holds only padding and indicators that keep it, such as - and ?.
  bool indention_ = true;
  bool open_ended_ = false;
};

}  // namespace

std::string emit_yaml(const YamlOut& tree, bool flow, bool sort_keys) {
  return Emitter(flow, sort_keys).document(tree);
}

std::string render_frontmatter(const YamlOut& tree) { return emit_yaml(tree, false, false); }

std::string dump_yaml_flow(const YamlValue& value) {
  return emit_yaml(yaml_to_yaml_out(value), true, true);
}

// Recurses through the value. Signed and unsigned integers both widen to 128 bits, so
// 18446744073709551615 keeps its value. Mapping entries keep their order.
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
    // The tag is dropped at each level by recursing into the inner value.
    case YamlValue::Kind::Tagged:
      return yaml_to_yaml_out(*value.as_tagged().inner);
  }
  return YamlOut::null();
}

}  // namespace brisol
