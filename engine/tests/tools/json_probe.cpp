// Test-only probe for the canonical JSON, number text, id, slug and line oracles. Reads one
// request per line on standard input and writes the answer lines on standard output:
//   json_probe canonical   JSON document   -> canonical text, then compact text (two lines)
//   json_probe float       16 hex digits   -> float_number_text TAB py_str_json of the double
//   json_probe derived_id  JSON string     -> derived_note_id("task", text)
//   json_probe slug        JSON string     -> slugify(text)
//   json_probe splitlines  JSON string     -> canonical JSON array of py_splitlines(text)
//   json_probe collapse    JSON string     -> canonical JSON string of collapse_whitespace(text)
#include <bit>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/number_text.hpp"
#include "text/text_forms.hpp"
#include "vault/ids.hpp"

namespace {

using namespace brisol;

std::string text_of(const std::string& line) {
  auto v = parse_json(line);
  if (!v || !v->is_string()) {
    std::cerr << "json_probe: not a JSON string\n";
    std::exit(2);
  }
  return v->get<std::string>();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: json_probe MODE\n";
    return 2;
  }
  const std::string mode = argv[1];
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    if (mode == "canonical") {
      auto v = parse_json(line);
      if (!v) {
        out += "ERROR " + v.error().message + "\n\n";
      } else {
        out += canonical_json(*v) + "\n" + json_compact_text(*v) + "\n";
      }
    } else if (mode == "float") {
      const double d = std::bit_cast<double>(std::stoull(line, nullptr, 16));
      out += float_number_text(d) + "\t" + py_str_json(JsonValue(d)) + "\n";
    } else if (mode == "derived_id") {
      out += vault::derived_note_id("task", text_of(line)) + "\n";
    } else if (mode == "slug") {
      out += vault::slugify(text_of(line)) + "\n";
    } else if (mode == "splitlines") {
      JsonValue arr = JsonValue::array();
      for (auto& l : py_splitlines(text_of(line))) arr.push_back(l);
      out += canonical_json(arr) + "\n";
    } else if (mode == "collapse") {
      out += canonical_json(JsonValue(collapse_whitespace(text_of(line)))) + "\n";
    } else {
      std::cerr << "json_probe: unknown mode\n";
      return 2;
    }
    if (out.size() > (1 << 20)) {
      std::cout << out;
      out.clear();
    }
  }
  std::cout << out;
  return 0;
}
