/*
 * Writes and reads stamps as signed 64-bit cells in one fixed order; an unsigned value above the
 * signed range is written as a negative number and cast back to the same bits when read.
 */
#include "vault/stamp_cells.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace brisol::vault {

void append_stamp_cells(std::string& out, const platform::FileStamps& s) {
  // Written digit by digit into one buffer: the tables write a row for every note of the vault.
  const std::array<std::int64_t, 5> cells{
      static_cast<std::int64_t>(s.identity.device), static_cast<std::int64_t>(s.identity.inode),
      static_cast<std::int64_t>(s.size), s.modified_ns, s.changed_ns};
  // A signed 64-bit number takes at most 20 characters with its minus sign, so five and four tabs
  // need 104 of these 105 bytes and to_chars cannot run out of room.
  std::array<char, 5 * 21> buffer;
  char* at = buffer.data();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) *at++ = '\t';
    at = std::to_chars(at, buffer.data() + buffer.size(), cells[i]).ptr;
  }
  out.append(buffer.data(), at);
}

std::optional<platform::FileStamps> parse_stamp_cells(std::string_view cells) {
  std::array<std::int64_t, 5> n{};
  for (std::size_t i = 0; i < n.size(); ++i) {
    const std::size_t tab = cells.find('\t');
    const std::string_view cell = cells.substr(0, tab);
    const auto [at, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), n[i]);
    if (ec != std::errc() || at != cell.data() + cell.size()) return std::nullopt;
    // Only the fifth cell may lack a tab after it: two cells fail here at the second, six at the
    // fifth.
    if ((tab == std::string_view::npos) != (i + 1 == n.size())) return std::nullopt;
    if (tab != std::string_view::npos) cells.remove_prefix(tab + 1);
  }
  return platform::FileStamps{
      platform::FileIdentity{static_cast<std::uint64_t>(n[0]), static_cast<std::uint64_t>(n[1])},
      static_cast<std::uint64_t>(n[2]), n[3], n[4]};
}

}  // namespace brisol::vault
