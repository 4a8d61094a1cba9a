// Dates written as numbers in tests.
#pragma once

#include "text/civil.hpp"

namespace brisol {

constexpr Date ymd(int y, unsigned m, unsigned d) {
  return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// A Wednesday.
inline constexpr Date kWed = ymd(2026, 3, 4);

}  // namespace brisol
