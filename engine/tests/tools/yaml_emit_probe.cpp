// Test-only probe for the YAML emitter oracle. Reads one JSON request per line on standard input
// and writes one JSON reply per line:
//   {"tree": NODE}  ->  {"block": render_frontmatter text, "flow": flow text with sorted keys}
//   {"float": BITS} ->  {"number_text": float_number_text, "emit": emitted flow text}
// NODE is ["null"], ["bool", b], ["int", "decimal"], ["float", "hex bits"], ["str", s],
// ["date", y, m, d], ["datetime", y, m, d, h, mi, s, us], ["seq", [NODE...]],
// ["map", [[NODE, NODE]...]]. BITS is the 64-bit pattern of the double in hexadecimal.
#include <bit>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "text/number_text.hpp"
#include "text/yaml_emit.hpp"

namespace {

using brisol::YamlOut;
using json = nlohmann::json;

double double_of(const std::string& hex_bits) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(std::stoull(hex_bits, nullptr, 16)));
}

brisol::YamlOutInt int_of(const std::string& text) {
  bool negative = !text.empty() && text[0] == '-';
  brisol::YamlOutInt v = 0;
  for (char c : text.substr(negative ? 1 : 0)) v = v * 10 + (c - '0');
  return negative ? -v : v;
}

YamlOut node_of(const json& j) {
  using namespace std::chrono;
  const std::string kind = j.at(0).get<std::string>();
  if (kind == "null") return YamlOut::null();
  if (kind == "bool") return YamlOut::boolean(j.at(1).get<bool>());
  if (kind == "int") return YamlOut::integer(int_of(j.at(1).get<std::string>()));
  if (kind == "float") return YamlOut::floating(double_of(j.at(1).get<std::string>()));
  if (kind == "str") return YamlOut::str(j.at(1).get<std::string>());
  auto ymd = [&] {
    return year_month_day{year{j.at(1).get<int>()}, month{j.at(2).get<unsigned>()},
                          day{j.at(3).get<unsigned>()}};
  };
  if (kind == "date") return YamlOut::date(ymd());
  if (kind == "datetime") {
    auto t = hours{j.at(4).get<int>()} + minutes{j.at(5).get<int>()} + seconds{j.at(6).get<int>()} +
             microseconds{j.at(7).get<int>()};
    return YamlOut::date_time({ymd(), duration_cast<nanoseconds>(t)});
  }
  if (kind == "seq") {
    brisol::YamlOutSeq items;
    for (const auto& item : j.at(1)) items.push_back(node_of(item));
    return YamlOut::seq(std::move(items));
  }
  brisol::YamlOutMap entries;
  for (const auto& pair : j.at(1)) entries.emplace_back(node_of(pair.at(0)), node_of(pair.at(1)));
  return YamlOut::map(std::move(entries));
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    try {
      json req = json::parse(line);
      json reply;
      if (req.contains("tree")) {
        YamlOut tree = node_of(req["tree"]);
        reply["block"] = brisol::emit_yaml(tree, false, false);
        reply["flow"] = brisol::emit_yaml(tree, true, true);
      } else {
        double x = double_of(req.at("float").get<std::string>());
        reply["number_text"] = brisol::float_number_text(x);
        reply["emit"] = brisol::emit_yaml(YamlOut::floating(x), true, true);
      }
      std::cout << reply.dump() << '\n';
    } catch (const std::exception& e) {
      std::cout << json{{"error", e.what()}}.dump() << '\n';
    }
  }
  return 0;
}
