// How a command that writes many notes says where it stopped when a failure ends it midway: the
// notes it wrote (each journaled before it landed) and that the rest were not written.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

namespace brisol::notes {

// "nothing was written", or "written and journaled: {paths joined by ", "}; the rest was not
// written", to follow the failure's own text after "; ".
inline std::string half_done_text(const std::vector<std::string>& written) {
  if (written.empty()) return "nothing was written";
  return fmt::format("written and journaled: {}; the rest was not written",
                     fmt::join(written, ", "));
}

}  // namespace brisol::notes
