#include "text/canonical_json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "text/digest.hpp"
#include "text/fast_json.hpp"
#include "text/json_positions.hpp"
#include "text/json_value.hpp"
#include "text/number_text.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace brisol {
namespace {

// ---- reading ----

// Builds the tree with nlohmann's own DOM builder, caps nesting and keeps the error position
// and kind instead of the library's message (which quotes the input).
class GuardedSax {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<JsonValue>;
  GuardedSax(JsonValue& root, const std::size_t& taken) : dom_(root, false), taken_(taken) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(JsonValue::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(JsonValue::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(JsonValue::number_float_t v, const JsonValue::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(JsonValue::string_t& v) { return dom_.string(v); }
  bool binary(JsonValue::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(JsonValue::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const Exception& ex) {
    position_ = position;
    kind_ = error_kind(ex.id, ex.what());
    return false;
  }

  std::size_t position() const { return position_; }
  const std::string& kind() const { return kind_; }

 private:
  bool enter() {
    if (++depth_ > kJsonMaxDepth) {
      position_ = taken_;
      kind_ = fmt::format("nesting deeper than {} levels", kJsonMaxDepth);
      return false;
    }
    return true;
  }

  // A fixed kind text from the library's error; only the text before "last read" (which quotes
  // the input) is looked at.
  static std::string error_kind(int id, std::string_view what) {
    if (id == 406) return "number out of range";
    if (auto cut = what.find("last read"); cut != std::string_view::npos) {
      what = what.substr(0, cut);
    }
    for (std::string_view k :
         {"unexpected end of input", "invalid string", "invalid number", "invalid literal"}) {
      if (what.find(k) != std::string_view::npos) return std::string(k);
    }
    if (what.find("syntax error") != std::string_view::npos) return "unexpected token";
    return "invalid json";
  }

  Dom dom_;
  const std::size_t& taken_;
  int depth_ = 0;
  std::size_t position_ = 0;
  std::string kind_ = "invalid json";
};

// Keeps the top level's text members of the keys asked for and steps over everything else,
// judging the text as GuardedSax does (the same nesting cap; a repeated key keeps its last
// value, a value that is no text leaves none).
class TopLevelTextsSax {
 public:
  TopLevelTextsSax(std::span<const std::string_view> keys,
                   std::vector<std::optional<std::string>>& texts)
      : keys_(keys), texts_(texts) {}

  bool null() { return other(); }
  bool boolean(bool) { return other(); }
  bool number_integer(JsonValue::number_integer_t) { return other(); }
  bool number_unsigned(JsonValue::number_unsigned_t) { return other(); }
  bool number_float(JsonValue::number_float_t, const JsonValue::string_t&) { return other(); }
  bool binary(JsonValue::binary_t&) { return other(); }
  bool string(JsonValue::string_t& v) {
    if (depth_ == 1 && slot_ != kNone) texts_[slot_] = std::move(v);
    slot_ = kNone;
    return true;
  }
  bool start_object(std::size_t) {
    if (depth_ == 0) root_is_object_ = true;
    return enter();
  }
  bool key(JsonValue::string_t& k) {
    slot_ = kNone;
    if (depth_ != 1 || !root_is_object_) return true;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == k) slot_ = i;
    }
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() {
    --depth_;
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  bool other() {
    if (depth_ == 1 && slot_ != kNone) texts_[slot_].reset();
    slot_ = kNone;
    return true;
  }
  bool enter() {
    other();  // an object or array value is no text
    return ++depth_ <= kJsonMaxDepth;
  }

  std::span<const std::string_view> keys_;
  std::vector<std::optional<std::string>>& texts_;
  std::size_t slot_ = kNone;
  int depth_ = 0;
  bool root_is_object_ = false;
};

// ---- writing ----

void write_string(std::string& out, std::string_view s) {
  out += '"';
  append_json_string_body(out, s, JsonEscape::Utf8);
  out += '"';
}

template <class Int>
void write_integer(std::string& out, Int v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void write_value(std::string& out, const JsonValue& v, std::string_view item_sep,
                 std::string_view key_sep) {
  using T = JsonValue::value_t;
  switch (v.type()) {
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      write_integer(out, v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      write_integer(out, v.get<std::uint64_t>());
      return;
    case T::number_float: {
      const double d = v.get<double>();
      out += std::isfinite(d) ? float_number_text(d) : "null";
      return;
    }
    case T::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += item_sep;
        first = false;
        write_value(out, item, item_sep, key_sep);
      }
      out += ']';
      return;
    }
    case T::object: {
      // The tree keeps its keys in a std::map ordered by std::string, whose comparison is by
      // unsigned bytes: iterating it is the byte order.
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += item_sep;
        first = false;
        write_string(out, key);
        out += key_sep;
        write_value(out, item, item_sep, key_sep);
      }
      out += '}';
      return;
    }
    case T::null:
    case T::binary:
    case T::discarded:
      out += "null";
      return;
  }
}

// Runs `sax` over `text`, counting in `taken` the bytes read; false when the text is not JSON.
// The handlers run without exceptions; the catch is a guard only.
template <typename Sax>
bool guarded_sax_parse(std::string_view text, std::size_t& taken, Sax& sax) {
  auto [first, last] = json_counting_range(text, taken);
  try {
    return JsonValue::sax_parse(first, last, &sax);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::expected<JsonValue, JsonParseError> parse_json(std::string_view text) {
  JsonValue root;
  std::size_t taken = 0;
  GuardedSax sax(root, taken);
  bool ok = guarded_sax_parse(text, taken, sax);
  // The library takes a NUL byte for the end of the text, so a value followed by a NUL and
  // anything at all would pass. A raw NUL is never JSON: outside a string it is a syntax error
  // at its own position (inside one, the library already refuses it as a control character).
  std::size_t position = sax.position();
  std::string kind = sax.kind();
  if (const std::size_t nul = text.find('\0');
      nul != std::string_view::npos && (ok || (position > nul && kind != "invalid string"))) {
    ok = false;
    position = nul + 1;
    kind = "syntax error";
  }
  if (ok) return root;
  auto [line, column] = json_line_and_column(text, position);
  JsonParseError err{std::move(kind), line, column, {}};
  err.message = fmt::format("{} at line {}, column {}", err.kind, line, column);
  return std::unexpected(std::move(err));
}

namespace {

// The texts through simdjson, for a text it may read in the tree reader's place; nothing when it
// does not read it (deeper than records go, a number out of its range, not JSON): the tree
// reader's rules judge those.
std::optional<std::vector<std::optional<std::string>>> fast_top_level_texts(
    std::string_view text, std::span<const std::string_view> keys) {
  if (!fast_json_may_read(text)) return std::nullopt;
  simdjson::dom::parser* parser = shallow_json_parser();
  if (parser == nullptr) return std::nullopt;
  simdjson::dom::element root;
  if (parser->parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  std::vector<std::optional<std::string>> texts(keys.size());
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) return texts;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // A repeated key keeps its last value, as in the tree.
    std::string_view value;
    if (const auto member = last_member(object, keys[i]);
        member && member->get(value) == simdjson::SUCCESS) {
      texts[i] = std::string(value);
    }
  }
  return texts;
}

}  // namespace

std::vector<std::optional<std::string>> json_top_level_texts(
    std::string_view text, std::span<const std::string_view> keys) {
  if (auto fast = fast_top_level_texts(text, keys)) return std::move(*fast);
  std::vector<std::optional<std::string>> texts(keys.size());
  // A NUL byte anywhere fails parse_json (see there).
  if (text.find('\0') != std::string_view::npos) return texts;
  std::size_t taken = 0;
  TopLevelTextsSax sax(keys, texts);
  const bool ok = guarded_sax_parse(text, taken, sax);
  if (!ok) texts.assign(keys.size(), std::nullopt);
  return texts;
}

std::string canonical_json(const JsonValue& value) {
  std::string out;
  write_value(out, value, ", ", ": ");
  return out;
}

void append_canonical_json(std::string& out, const JsonValue& value) {
  write_value(out, value, ", ", ": ");
}

void append_canonical_json_text(std::string& out, std::string_view text) {
  write_string(out, text);
}

void append_json_string_body(std::string& out, std::string_view s, JsonEscape escape) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool ascii = escape == JsonEscape::AsciiOnly;
  auto unit = [&](char32_t value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
  };
  std::size_t i = 0;
  while (i < s.size()) {
    // A stretch of printable ASCII other than the quote and the backslash goes out as it is.
    std::size_t plain = i;
    while (plain < s.size()) {
      const unsigned char p = static_cast<unsigned char>(s[plain]);
      if (p < 0x20 || p >= 0x7F || p == '"' || p == '\\') break;
      ++plain;
    }
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Non-ASCII goes out raw, or as UTF-16 units when only ASCII may be written; a byte that
      // is not UTF-8 stands for U+FFFD so the output is always valid.
      const Utf8Char ch = decode_utf8_at(s, i);
      if (ascii && ch.code >= 0x10000) {
        const char32_t v = ch.code - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
      } else if (ascii) {
        unit(ch.code);
      } else if (ch.valid) {
        out.append(s.substr(i, ch.size));
      } else {
        append_utf8(out, 0xFFFD);
      }
      i += ch.size;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || ascii) {
          unit(c);  // a control, or DEL where only printable ASCII may stand
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
}

std::string json_compact_text(const JsonValue& value) {
  std::string out;
  write_value(out, value, ",", ":");
  return out;
}

bool json_equal(const JsonValue& a, const JsonValue& b) {
  using T = JsonValue::value_t;
  const auto is_int = [](const JsonValue& v) {
    return v.type() == T::number_integer || v.type() == T::number_unsigned;
  };
  if (is_int(a) && is_int(b)) {
    // Unsigned and signed integers of one value are the same JSON number.
    if (a.type() == b.type()) return a == b;
    const JsonValue& s = a.type() == T::number_integer ? a : b;
    const JsonValue& u = a.type() == T::number_integer ? b : a;
    const auto sv = s.get<std::int64_t>();
    return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case T::object: {
      if (a.size() != b.size()) return false;
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !json_equal(ia.value(), ib.value())) return false;
      }
      return true;
    }
    case T::number_float:
      return a.get<double>() == b.get<double>();
    case T::discarded:
      return false;
    default:
      return a == b;
  }
}

std::string sha256_hex(std::string_view text) {
  const auto md = sha256_digest(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(md.size() * 2);
  for (const std::uint8_t byte : md) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

std::optional<std::string> json_str_field(const JsonValue& object, std::string_view key) {
  return json_get_string(object, key);
}

std::optional<std::string> json_get_string(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> json_as_int(const JsonValue& value) {
  using T = JsonValue::value_t;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  switch (value.type()) {
    case T::string: {
      std::string text = trim_text(value.get_ref<const std::string&>());
      std::string_view digits = text;
      if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-') return std::nullopt;
      }
      std::int64_t out = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
      if (ec != std::errc{} || ptr != digits.data() + digits.size() || digits.empty()) {
        return std::nullopt;
      }
      return out;
    }
    case T::number_integer:
      return value.get<std::int64_t>();
    case T::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    case T::number_float: {
      const double d = value.get<double>();
      if (std::isnan(d)) return 0;
      if (d >= 9223372036854775808.0) return kMax;
      if (d <= -9223372036854775808.0) return kMin;
      return static_cast<std::int64_t>(d);  // truncates toward zero
    }
    case T::boolean:
      return value.get<bool>() ? 1 : 0;
    default:
      return std::nullopt;
  }
}

}  // namespace brisol
