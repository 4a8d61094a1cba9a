/*
 * Puts the new text of a state file in place through a temporary file next to it, creating the
 * folder first.
 */
#include "store/state_file.hpp"

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/platform.hpp"

namespace brisol::inline store {

std::expected<void, std::error_code> write_state_file_atomic(const std::filesystem::path& vault,
                                                             std::string_view name,
                                                             std::string_view text) {
  const std::filesystem::path folder = vault / "state";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  const std::filesystem::path target = folder / name;
  // The process id keeps two processes from sharing a temporary file, and the same folder lets the
  // rename replace the target in one step.
  const std::filesystem::path temp =
      folder / fmt::format("{}.tmp{}", name, platform::current().process_id());
  return platform::replace_file_atomic(target, temp, text);
}

}  // namespace brisol::store
