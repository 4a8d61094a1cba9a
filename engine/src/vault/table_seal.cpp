/*
 * Seals a table with a digest of its bytes and opens it only when the digest agrees. Sealing and
 * opening both call table_digest, so changing how it hashes, or kBlock, makes large tables sealed
 * earlier fail to open.
 */
#include "vault/table_seal.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "platform/parallel.hpp"
#include "text/canonical_json.hpp"
#include "text/digest.hpp"

namespace brisol::vault {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr std::string_view kEnd = "end\t";

}  // namespace

std::string table_digest(std::string_view body) {
  if (body.size() <= kBlock) return sha256_hex(body);
  // Rounded up so that a part block counts: 2.5 MiB gives 3 blocks, and substr cuts the last to
  // half a MiB.
  const std::size_t blocks = (body.size() + kBlock - 1) / kBlock;
  std::vector<std::array<std::uint8_t, 32>> sums(blocks);
  platform::for_each_index(
      blocks, [&](std::size_t k) { sums[k] = sha256_digest(body.substr(k * kBlock, kBlock)); }, 1);
  std::string joined;
  joined.reserve(blocks * 32);
  // Joined by block number, not by which finished first, so the digest does not depend on thread
  // timing.
  for (const auto& sum : sums) joined.append(reinterpret_cast<const char*>(sum.data()), sum.size());
  return sha256_hex(joined);
}

std::string table_end_line(std::string_view body, std::size_t count) {
  return fmt::format("{}{}\t{}\n", kEnd, count, table_digest(body));
}

std::optional<SealedTable> open_sealed_table(std::string_view bytes) {
  if (bytes.size() < 2 || bytes.back() != '\n') return std::nullopt;
  // The search skips the final line end to find the one before the closing line; with none, the
  // body is empty.
  const std::size_t last = bytes.rfind('\n', bytes.size() - 2);
  const std::size_t closing_at = last == std::string_view::npos ? 0 : last + 1;
  std::string_view closing = bytes.substr(closing_at, bytes.size() - closing_at - 1);
  if (!closing.starts_with(kEnd)) return std::nullopt;
  closing.remove_prefix(kEnd.size());
  const std::size_t tab = closing.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::size_t count = 0;
  const char* const count_end = closing.data() + tab;
  const auto [at, ec] = std::from_chars(closing.data(), count_end, count);
  if (ec != std::errc() || at != count_end || tab == 0) return std::nullopt;
  if (closing.size() - tab - 1 != 64) return std::nullopt;  // no digest: nothing to hash for
  const std::string_view body = bytes.substr(0, closing_at);
  if (closing.substr(tab + 1) != table_digest(body)) return std::nullopt;
  // The body is a view into `bytes`, which must outlive it.
  return SealedTable{body, count};
}

}  // namespace brisol::vault
