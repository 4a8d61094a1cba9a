// Texts from outside (a feed, a page, a service reply) as they go into a warning, a summary line
// or a record: bounded, so that one huge title cannot swell every run's output and logs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisol {

// The longest outside text a line takes whole, in characters.
inline constexpr std::size_t kOutsideTextLimit = 200;

// The text itself when it has at most kOutsideTextLimit characters; else its first
// kOutsideTextLimit characters followed by "…".
std::string bounded_outside_text(std::string_view text);

}  // namespace brisol
