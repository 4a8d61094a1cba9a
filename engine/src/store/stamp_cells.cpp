/*
 * Writes a file's stamps as five tab-separated decimal cells and reads them back in the same
 * order, both by way of signed 64-bit numbers, so that a device or inode number with the top bit
 * set survives as a negative one.
 */
#include "store/stamp_cells.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <system_error>

namespace brisol::inline store {

void append_stamp_cells(std::string& out, const platform::FileStamps& s) {
  fmt::format_to(std::back_inserter(out), "{}\t{}\t{}\t{}\t{}",
                 static_cast<std::int64_t>(s.identity.device),
                 static_cast<std::int64_t>(s.identity.inode), static_cast<std::int64_t>(s.size),
                 s.modified_ns, s.changed_ns);
}

std::optional<platform::FileStamps> parse_stamp_cells(std::string_view cells) {
  std::array<std::int64_t, 5> n{};
  for (std::size_t i = 0; i < n.size(); ++i) {
    const std::size_t tab = cells.find('\t');
    const std::string_view cell = cells.substr(0, tab);
    const auto [at, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), n[i]);
    if (ec != std::errc() || at != cell.data() + cell.size()) return std::nullopt;
    // A tab must be missing at the fifth cell and only there, so four cells and six are both
    // refused.
    if ((tab == std::string_view::npos) != (i + 1 == n.size())) return std::nullopt;
    if (tab != std::string_view::npos) cells.remove_prefix(tab + 1);
  }
  return platform::FileStamps{
      platform::FileIdentity{static_cast<std::uint64_t>(n[0]), static_cast<std::uint64_t>(n[1])},
      static_cast<std::uint64_t>(n[2]), n[3], n[4]};
}

}  // namespace brisol::inline store
