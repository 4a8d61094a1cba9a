// A child started and waited for at once, for tests that look at a whole run of a program: the
// start (platform::start_child) and its wait, as the engine's callers make them.
#pragma once

#include <expected>
#include <string>

#include "platform/child_process.hpp"

namespace brisol::testing {

inline std::expected<platform::ChildResult, std::string> run_child_to_end(
    const platform::ChildRequest& request) {
  auto child = platform::start_child(request);
  if (!child) return std::unexpected(std::move(child.error()));
  return child->wait();
}

}  // namespace brisol::testing
