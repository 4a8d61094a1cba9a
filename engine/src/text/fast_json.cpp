#include "text/fast_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "text/canonical_json.hpp"
#include "text/number_text.hpp"

namespace brisol {

bool has_surrogate_escape(std::string_view text) {
  for (std::size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i + 1)) {
    if (i + 3 < text.size() && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D')) {
      const char c = text[i + 3];
      if ((c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return true;
    }
  }
  return false;
}

namespace {

// Whether the text holds the integer -0 outside a text, which the tree reader takes as the
// integer 0 and simdjson as the float -0.0. Texts are skipped ("key-0bd5" is no number); a text
// that does not close makes the JSON invalid, and both readers refuse it.
bool has_negative_zero_integer(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // To the closing quote: the first one after an even run of backslashes.
      std::size_t close = i;
      for (;;) {
        close = text.find('"', close + 1);
        if (close == std::string_view::npos) return false;
        std::size_t slashes = 0;
        while (text[close - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) break;
      }
      i = close + 1;
      continue;
    }
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '0') {
      const char next = i + 2 < text.size() ? text[i + 2] : ' ';
      if (next != '.' && next != 'e' && next != 'E' && (next < '0' || next > '9')) return true;
    }
    ++i;
  }
  return false;
}

}  // namespace

bool fast_json_may_read(std::string_view text) {
  return text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF") &&
         !has_surrogate_escape(text) && !has_negative_zero_integer(text);
}

namespace {

template <class Int>
void append_integer(std::string& out, Int v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

void append_canonical_element(std::string& out, simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::NULL_VALUE:
      out += "null";
      return;
    case element_type::BOOL:
      out += element.get_bool().value_unsafe() ? "true" : "false";
      return;
    case element_type::INT64:
      append_integer(out, element.get_int64().value_unsafe());
      return;
    case element_type::UINT64:
      append_integer(out, element.get_uint64().value_unsafe());
      return;
    case element_type::DOUBLE: {
      const double d = element.get_double().value_unsafe();
      out += std::isfinite(d) ? float_number_text(d) : "null";
      return;
    }
    case element_type::STRING:
      append_canonical_json_text(out, element.get_string().value_unsafe());
      return;
    case element_type::ARRAY: {
      out += '[';
      bool first = true;
      // Held by value: a range over the temporary result would dangle.
      const simdjson::dom::array items = element.get_array().value_unsafe();
      for (simdjson::dom::element item : items) {
        if (!first) out += ", ";
        first = false;
        append_canonical_element(out, item);
      }
      out += ']';
      return;
    }
    case element_type::OBJECT: {
      // Byte order of the keys, the last of a repeated key (a stable sort keeps file order
      // among equal keys).
      std::vector<std::pair<std::string_view, simdjson::dom::element>> members;
      const simdjson::dom::object object = element.get_object().value_unsafe();
      for (auto field : object) members.emplace_back(field.key, field.value);
      sort_keeping_last(members, [](const auto& m) { return m.first; });
      out += '{';
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out += ", ";
        first = false;
        append_canonical_json_text(out, key);
        out += ": ";
        append_canonical_element(out, value);
      }
      out += '}';
      return;
    }
  }
  out += "null";
}

std::string canonical_element_text(simdjson::dom::element element) {
  std::string out;
  append_canonical_element(out, element);
  return out;
}

simdjson::dom::parser* shallow_json_parser() {
  constexpr std::size_t kDepth = 64;
  thread_local simdjson::dom::parser parser;
  thread_local bool ready = parser.allocate(4096, kDepth) == simdjson::SUCCESS;
  return ready ? &parser : nullptr;
}

std::optional<simdjson::dom::element> last_member(simdjson::dom::object object,
                                                  std::string_view key) {
  std::optional<simdjson::dom::element> found;
  for (auto field : object) {
    if (field.key == key) found = field.value;
  }
  return found;
}

}  // namespace brisol
