/*
 * Reads one YAML document into a YamlValue, using libyaml for the syntax and its own rules for
 * types. TreeBuilder pulls events in a loop: a collection start pushes a Frame, its end pops it,
 * and each finished node goes through add into the parent frame or becomes the root. Plain scalars
 * are typed by matching patterns in a fixed order. Aliases are expanded to copies, so node budgets
 * and a depth limit bound the size of the result. Handlers return an error text to stop the loop,
 * or nullopt to go on.
 */
#include "text/yaml_reader.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <yaml.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <unordered_set>

namespace brisol {
namespace {

constexpr std::string_view kStdTagPrefix = "tag:yaml.org,2002:";

const RE2& null_pattern() {
  // The empty last alternative makes an empty text null, as in "a:" with nothing after the colon.
  // The static object is compiled once, on first use.
  static const RE2 re("~|null|Null|NULL|");
  return re;
}
const RE2& bool_pattern() {
  static const RE2 re("true|True|TRUE|false|False|FALSE");
  return re;
}
const RE2& decimal_int_pattern() {
  static const RE2 re("[-+]?[0-9]+");
  return re;
}
const RE2& octal_int_pattern() {
  static const RE2 re("0o[0-7]+");
  return re;
}
const RE2& hex_int_pattern() {
  static const RE2 re("0x[0-9a-fA-F]+");
  return re;
}
const RE2& float_pattern() {
  // The fraction and exponent are optional, so this also matches integers such as 12. Callers that
  // care about the difference must try read_int first.
  static const RE2 re(R"([-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?)");
  return re;
}
const RE2& inf_pattern() {
  static const RE2 re(R"([-+]?\.(?:inf|Inf|INF))");
  return re;
}
const RE2& nan_pattern() {
  static const RE2 re(R"(\.(?:nan|NaN|NAN))");
  return re;
}

// The whole text must match, so 12abc is not an integer. The patterns need no anchors of their
// own.
bool full(std::string_view text, const RE2& re) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

double decimal_to_double(std::string_view text) {
  // from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double d = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow reads as an infinity and underflow as zero, like any float reader does.
    std::string copy(text);
    // from_chars leaves d unchanged when out of range, so strtod supplies the result. It needs a
    // terminated string, hence the copy.
    d = std::strtod(copy.c_str(), nullptr);
  }
  return d;
}

// Integers beyond both 64-bit ranges read as floats.
YamlValue decimal_int_value(std::string_view text) {
  // Expects text that matched decimal_int_pattern. The sign is kept apart so that the digits can
  // use the full unsigned range; leading zeros are allowed and 09 gives 9.
  bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  std::uint64_t u = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), u);
  if (res.ec == std::errc() && res.ptr == digits.data() + digits.size()) {
    // Zero and positive numbers are always stored as unsigned, so -0 and 0 give the same value.
    if (!negative || u == 0) return YamlValue::unsigned_integer(u);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (u < kMinMagnitude) return YamlValue::integer(-static_cast<std::int64_t>(u));
    // The magnitude 2^63 does not fit a signed 64-bit integer, so the lowest value cannot be made
    // by negating and has its own case.
    if (u == kMinMagnitude) return YamlValue::integer(std::numeric_limits<std::int64_t>::min());
  }
  // Reached for 18446744073709551616 and above, and for anything below -9223372036854775808.
  return YamlValue::floating(decimal_to_double(text));
}

YamlValue radix_int_value(std::string_view digits, int base) {
  std::uint64_t u = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (res.ec == std::errc() && res.ptr == digits.data() + digits.size()) {
    return YamlValue::unsigned_integer(u);
  }
  // Too many digits for 64 bits: the value is built up as a double instead, so 0x10000000000000000
  // gives 2^64 as a float.
  double d = 0;
  for (char c : digits) {
    // Setting bit 0x20 turns an upper-case letter into lower case, so F and f both give 15. The
    // pattern has already ruled out other characters.
    int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    d = d * base + v;
  }
  return YamlValue::floating(d);
}

// A sign is accepted only on decimal numbers, and the two-character prefix is cut off before the
// digits are read: 0o17 gives 15. nullopt means the text is not an integer.
std::optional<YamlValue> read_int(std::string_view t) {
  if (full(t, decimal_int_pattern())) return decimal_int_value(t);
  if (full(t, octal_int_pattern())) return radix_int_value(t.substr(2), 8);
  if (full(t, hex_int_pattern())) return radix_int_value(t.substr(2), 16);
  return std::nullopt;
}

std::optional<YamlValue> read_float(std::string_view t) {
  if (full(t, float_pattern())) return YamlValue::floating(decimal_to_double(t));
  if (full(t, inf_pattern())) {
    double inf = std::numeric_limits<double>::infinity();
    return YamlValue::floating(t.front() == '-' ? -inf : inf);
  }
  if (full(t, nan_pattern())) return YamlValue::floating(std::numeric_limits<double>::quiet_NaN());
  return std::nullopt;
}

// Shortens a standard tag for messages and stored tags: the prefix followed by int becomes !!int.
// Other tags stay as they are.
std::string display_tag(std::string_view tag) {
  if (tag.starts_with(kStdTagPrefix)) return fmt::format("!!{}", tag.substr(kStdTagPrefix.size()));
  return std::string(tag);
}

std::string mark_text(const yaml_mark_t& m) {
  // libyaml counts lines and columns from 0, people from 1.
  return fmt::format("line {}, column {}", m.line + 1, m.column + 1);
}

// A text equal for two scalar keys exactly when they are equal values (kind-sensitive), so that
// duplicate keys are found without comparing every pair. Collections, tags and NaN have none.
std::optional<std::string> key_signature(const YamlValue& v) {
  // The first letter keeps kinds apart, so the integer 1, the float 1.0 and the text "1" can all
  // be keys of one mapping.
  switch (v.kind()) {
    case YamlValue::Kind::Null:
      return "n";
    case YamlValue::Kind::Bool:
      return v.as_bool() ? "b1" : "b0";
    case YamlValue::Kind::UInt:
      return fmt::format("u{}", v.as_uint());
    case YamlValue::Kind::Int:
      return fmt::format("i{}", v.as_int());
    case YamlValue::Kind::Float: {
      double d = v.as_float();
      if (std::isnan(d)) return std::nullopt;
      if (d == 0) d = 0;  // -0.0 equals 0.0
      // The bit pattern gives an exact text for each float, with no rounding from decimal
      // formatting.
      return fmt::format("f{}", std::bit_cast<std::uint64_t>(d));
    }
    case YamlValue::Kind::String:
      return "s" + v.as_string();
    default:
      return std::nullopt;
  }
}

// A copy of an anchored value with its size, so that an alias can be charged before anything is
// copied.
struct Anchored {
  YamlValue value;
  std::size_t nodes = 0;
  std::size_t depth = 0;  // collection levels inside the value
};

// A collection that is still open. A mapping receives keys and values as one stream of nodes;
// pending_key holds a key until its value arrives, and so tells which of the two comes next.
struct Frame {
  bool is_mapping = false;
  std::string tag;     // explicit non-standard tag to wrap the finished collection in
  std::string anchor;  // empty when none
  yaml_mark_t start{};
  YamlSequence items;
  YamlMapping entries;
  std::optional<YamlValue> pending_key;
  yaml_mark_t key_mark{};
  std::unordered_set<std::string> seen_keys;  // key_signature of every scalar key
  std::size_t nodes = 1;                      // nodes of the collection so far, itself included
  std::size_t inner_depth = 0;                // collection levels below it
};

class TreeBuilder {
 public:
  // Keeps only a view, so the text must stay alive until run returns.
  explicit TreeBuilder(std::string_view text) : text_(text) {}

  std::expected<YamlValue, std::string> run() {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return std::unexpected("out of memory");
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text_.data()),
                                 text_.size());
    // Fixes the encoding as UTF-8, so libyaml does not try to detect another one.
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    std::optional<std::string> error;
    bool done = false;
    while (!done && !error) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) {
        // A failed parse yields no event to delete, so the loop is left at once.
        error = parser_error(parser);
        break;
      }
      if (event.type == YAML_STREAM_END_EVENT) done = true;
      error = handle(event);
      // The event owns the strings that handle reads, so it is deleted only afterwards; whatever
      // is kept has been copied by then.
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    if (error) return std::unexpected(*error);
    // An input without any document, such as an empty text, leaves root_ unset and reads as null.
    return std::move(root_).value_or(YamlValue::null());
  }

 private:
  static std::string parser_error(const yaml_parser_t& p) {
    std::string problem = p.problem ? p.problem : "unknown error";
    std::string out;
    if (p.context) out = fmt::format("{} ({}): ", p.context, mark_text(p.context_mark));
    // Reader errors concern the raw bytes, before lines and columns are known, so they carry a
    // byte offset.
    if (p.error == YAML_READER_ERROR) {
      return fmt::format("{}{} at byte {}", out, problem, p.problem_offset);
    }
    return fmt::format("{}{} ({})", out, problem, mark_text(p.problem_mark));
  }

  std::optional<std::string> handle(const yaml_event_t& e) {
    switch (e.type) {
      case YAML_DOCUMENT_START_EVENT:
        // A second document is an error as soon as it starts, so a root already stored is never
        // replaced.
        if (++documents_ > 1) {
          return fmt::format("more than one document ({})", mark_text(e.start_mark));
        }
        return std::nullopt;
      case YAML_SCALAR_EVENT:
        return scalar(e);
      case YAML_ALIAS_EVENT:
        return alias(e);
      case YAML_SEQUENCE_START_EVENT:
        return open(e, false, e.data.sequence_start.anchor, e.data.sequence_start.tag);
      case YAML_MAPPING_START_EVENT:
        return open(e, true, e.data.mapping_start.anchor, e.data.mapping_start.tag);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        return close();
      default:
        return std::nullopt;
    }
  }

  std::optional<std::string> scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    // Built from the length, so a NUL inside the scalar does not cut it short.
    std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    std::string_view tag = s.tag ? reinterpret_cast<const char*>(s.tag) : "";
    YamlValue value;
    if (tag.empty()) {
      // Only an untagged plain scalar is typed by its content: 12 is an integer and '12' a text.
      value = s.style == YAML_PLAIN_SCALAR_STYLE ? resolve_plain_scalar(text)
                                                 : YamlValue::string(std::string(text));
    } else if (tag == "!") {
      // The bare ! tag forces a text, so "! 12" reads as the text 12.
      value = YamlValue::string(std::string(text));
    } else if (tag.starts_with(kStdTagPrefix) &&
               is_standard_scalar(tag.substr(kStdTagPrefix.size()))) {
      auto typed = typed_scalar(tag.substr(kStdTagPrefix.size()), text);
      if (!typed) {
        return fmt::format("invalid value for tag {} ({})", display_tag(tag),
                           mark_text(e.start_mark));
      }
      value = std::move(*typed);
    } else {
      // An unknown tag wraps the raw text without typing it: "!t 12" holds the text 12. Standard
      // tags outside the five names, such as !!timestamp, end up here too.
      value = YamlValue::tagged(display_tag(tag), YamlValue::string(std::string(text)));
    }
    const char* anchor = reinterpret_cast<const char*>(s.anchor);
    // A scalar counts as one node and adds no collection level.
    return add(std::move(value), anchor ? anchor : "", 1, 0, e.start_mark);
  }

  static bool is_standard_scalar(std::string_view name) {
    return name == "str" || name == "int" || name == "float" || name == "bool" || name == "null";
  }

  // Reads text as the type its tag demands. nullopt means it does not fit, which scalar reports as
  // an error, as for "!!int abc".
  static std::optional<YamlValue> typed_scalar(std::string_view name, std::string_view t) {
    if (name == "str") return YamlValue::string(std::string(t));
    if (name == "null") {
      if (full(t, null_pattern())) return YamlValue::null();
      return std::nullopt;
    }
    if (name == "bool") {
      if (full(t, bool_pattern())) return YamlValue::boolean(t.front() == 't' || t.front() == 'T');
      return std::nullopt;
    }
    if (name == "int") return read_int(t);
    // float: every number text reads, integers included.
    if (auto f = read_float(t)) return f;
    // Decimal numbers have already matched as floats, so this catches octal and hex: "!!float
    // 0x10" gives 16.0.
    if (auto i = read_int(t)) {
      switch (i->kind()) {
        case YamlValue::Kind::UInt:
          return YamlValue::floating(static_cast<double>(i->as_uint()));
        case YamlValue::Kind::Int:
          return YamlValue::floating(static_cast<double>(i->as_int()));
        default:
          return i;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> alias(const yaml_event_t& e) {
    std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
    // Anchors are recorded when a node is finished, so an alias inside its own collection is not
    // found and a value cannot contain itself.
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      return fmt::format("unknown alias *{} ({})", name, mark_text(e.start_mark));
    }
    // The count grows over the whole document and is checked before copying. With a as a list of 9
    // scalars, 10 nodes in all, the list [*a, *a] adds 20. This stops a short text whose aliases
    // multiply at every level.
    alias_nodes_ += it->second.nodes;
    if (alias_nodes_ > kYamlAliasNodeBudget) {
      return fmt::format("aliases expand to more than {} nodes ({})", kYamlAliasNodeBudget,
                         mark_text(e.start_mark));
    }
    const Anchored& a = it->second;
    // The size and depth of the copy go along, so the parent counts it like a collection written
    // out in full.
    return add(YamlValue(a.value), "", a.nodes, a.depth, e.start_mark);
  }

  std::optional<std::string> open(const yaml_event_t& e, bool is_mapping, const yaml_char_t* anchor,
                                  const yaml_char_t* tag) {
    // Checked before the push, so the stack never holds more than kYamlMaxDepth frames.
    if (stack_.size() >= kYamlMaxDepth) {
      return fmt::format("nesting deeper than {} levels ({})", kYamlMaxDepth,
                         mark_text(e.start_mark));
    }
    Frame f;
    f.is_mapping = is_mapping;
    f.anchor = anchor ? reinterpret_cast<const char*>(anchor) : "";
    f.start = e.start_mark;
    if (tag) {
      std::string_view t = reinterpret_cast<const char*>(tag);
      std::string_view own = is_mapping ? "map" : "seq";
      if (t.starts_with(kStdTagPrefix)) {
        auto name = t.substr(kStdTagPrefix.size());
        if (is_standard_scalar(name)) {
          // A scalar type on a collection, as in "!!int [1]", can never be valid.
          return fmt::format("invalid value for tag {} ({})", display_tag(t),
                             mark_text(e.start_mark));
        }
        // !!map on a mapping or !!seq on a sequence says nothing new and is dropped. Others, such
        // as !!set on a mapping, are kept and wrap the result.
        if (name != own) f.tag = display_tag(t);
      } else if (t != "!") {
        f.tag = display_tag(t);
      }
    }
    stack_.push_back(std::move(f));
    return std::nullopt;
  }

  std::optional<std::string> close() {
    // The frame is popped before add runs, so the finished collection lands in its parent and not
    // in itself.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.is_mapping && f.pending_key) return "mapping ended inside an entry";
    YamlValue v = f.is_mapping ? YamlValue::mapping(std::move(f.entries))
                               : YamlValue::sequence(std::move(f.items));
    if (!f.tag.empty()) v = YamlValue::tagged(std::move(f.tag), std::move(v));
    // The collection is one level deeper than its deepest child, so [[1]] reaches the root with
    // depth 2. The start mark is used so that errors point to where it began.
    return add(std::move(v), f.anchor, f.nodes, f.inner_depth + 1, f.start);
  }

  // Places a finished node in its parent (or as the root) and records its anchor.
  std::optional<std::string> add(YamlValue v, const std::string& anchor, std::size_t nodes,
                                 std::size_t depth, const yaml_mark_t& mark) {
    // The check in open covers collections as they are written. This one also covers aliases,
    // which bring several levels at once: a value of depth 3 inside 5 open collections makes 8.
    if (stack_.size() + depth > kYamlMaxDepth) {
      return fmt::format("nesting deeper than {} levels ({})", kYamlMaxDepth, mark_text(mark));
    }
    if (!anchor.empty()) {
      // Anchored values are kept as copies, so they draw on a budget as alias expansions do.
      anchor_nodes_ += nodes;
      if (anchor_nodes_ > kYamlAliasNodeBudget) {
        return fmt::format("anchors hold more than {} nodes ({})", kYamlAliasNodeBudget,
                           mark_text(mark));
      }
      // Copies v before it is moved into the tree below. A later anchor of the same name replaces
      // the entry, so an alias gets the latest one before it.
      anchors_[anchor] = Anchored{v, nodes, depth};
    }
    if (stack_.empty()) {
      root_ = std::move(v);
      return std::nullopt;
    }
    Frame& f = stack_.back();
    // Sizes add up from child to parent, nodes copied by aliases included, so an anchor on this
    // collection is charged in full.
    f.nodes += nodes;
    f.inner_depth = std::max(f.inner_depth, depth);
    if (!f.is_mapping) {
      f.items.push_back(std::move(v));
      return std::nullopt;
    }
    if (!f.pending_key) {
      // With no key waiting, this node is a key. Scalars are checked through the set in constant
      // time on average.
      if (auto sig = key_signature(v)) {
        if (!f.seen_keys.insert(std::move(*sig)).second) {
          return fmt::format("duplicate mapping key ({})", mark_text(mark));
        }
      } else if (!v.is_float()) {  // a NaN key equals nothing
        // Collections and tagged values have no signature and are compared with each earlier key
        // in turn.
        for (const auto& [k, _] : f.entries) {
          if (k == v) return fmt::format("duplicate mapping key ({})", mark_text(mark));
        }
      }
      f.pending_key = std::move(v);
      f.key_mark = mark;
      return std::nullopt;
    }
    f.entries.emplace_back(std::move(*f.pending_key), std::move(v));
    // Clearing the key makes the next node a key again.
    f.pending_key.reset();
    return std::nullopt;
  }

  std::string_view text_;
  int documents_ = 0;
  std::vector<Frame> stack_;
  std::optional<YamlValue> root_;
  std::map<std::string, Anchored> anchors_;
  // Kept apart from anchor_nodes_, so expansions and stored copies each have the full budget.
  std::size_t alias_nodes_ = 0;
  std::size_t anchor_nodes_ = 0;
};

}  // namespace

// Types an untagged plain scalar. The order of the checks decides where patterns overlap, and text
// that matches none of them, such as -x or 1:30, stays a string.
YamlValue resolve_plain_scalar(std::string_view text) {
  // Only these first characters can begin a null, bool, int or float: most scalars are words and
  // skip the patterns.
  if (!text.empty() &&
      std::string_view("~nNtTfF+-.0123456789").find(text.front()) == std::string_view::npos) {
    return YamlValue::string(std::string(text));
  }
  // This also takes the empty text, so the bool check below can read the first character.
  if (full(text, null_pattern())) return YamlValue::null();
  if (full(text, bool_pattern()))
    return YamlValue::boolean(text.front() == 't' || text.front() == 'T');
  // Must come before the float check, which would also match 12 and turn it into 12.0.
  if (auto i = read_int(text)) return *i;
  if (auto f = read_float(text)) return *f;
  return YamlValue::string(std::string(text));
}

// Returns the value or a message, which in most cases names the line and column. Each call uses
// its own TreeBuilder, so no anchors or budgets carry over.
std::expected<YamlValue, std::string> parse_yaml_document(std::string_view text) {
  return TreeBuilder(text).run();
}

}  // namespace brisol
