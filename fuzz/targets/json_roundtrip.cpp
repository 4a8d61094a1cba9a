// JSON text -> value -> canonical text -> value: the value comes back equal (kind by kind) and the
// canonical text of the copy is the same bytes; the compact writer round-trips the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

using namespace brisol;

namespace {

void expect_round_trip(const JsonValue& value, const std::string& text, std::string_view what) {
  auto back = parse_json(text);
  if (!back) fuzz::fail(what, "written text does not read back: " + back.error().message);
  fuzz::check(json_equal(value, *back), what, "reads back different: " + text);
  fuzz::check(canonical_json(*back) == canonical_json(value), what, "canonical text not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto value = parse_json(input);
  if (!value) {
    fuzz::check(!value.error().message.empty(), "parse error without message");
    return 0;
  }
  std::string canonical = canonical_json(*value);
  fuzz::check(canonical.find('\n') == std::string::npos, "canonical text has a line break");
  expect_round_trip(*value, canonical, "canonical");
  expect_round_trip(*value, json_compact_text(*value), "compact");
  (void)json_as_int(*value);
  (void)json_to_yaml_value(*value);
  (void)json_to_yaml_out(*value);
  (void)json_scalar_to_yaml_out(*value);
  return 0;
}
