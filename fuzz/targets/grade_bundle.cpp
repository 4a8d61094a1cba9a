// Grade capture bundle reader: any bytes give a bundle or an error whose position lies in the
// text; a bundle is always well-formed JSON, and a syntax or eof error never is.
#include "coursework/grade_bundle.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/canonical_json.hpp"

using namespace brisol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto bundle = coursework::read_grade_bundle(input);
  const bool json = parse_json(input).has_value();
  if (bundle) {
    fuzz::check(json, "a bundle that is not JSON");
    return 0;
  }
  const auto& error = bundle.error();
  const auto category = error.category;
  if (category == coursework::BundleErrorCategory::Syntax ||
      category == coursework::BundleErrorCategory::Eof) {
    fuzz::check(!json, "a syntax or eof error on JSON");
  }
  const auto lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
  fuzz::check(error.line >= 1 && error.line <= lines, "line outside the text");
  fuzz::check(error.column >= 1 && error.column <= size + 1, "column outside the text");
  return 0;
}
