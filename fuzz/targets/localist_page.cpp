// A Localist reply page -> the campus events of a localist source, paged as the run pages it (every
// page answers with the input). Properties in campus_pages.hpp.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "campus_pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisol::fuzz::check_campus_pages("localist",
                                   std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
