// Decline markers: the small notes in commitments/ that remember a proposal the student turned
// down, so the same series is never proposed again. One marker per source text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "journal/journal.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::commitments {

struct MarkerWritten {
  std::string path;  // vault-relative
};
struct AlreadyDeclined {};
using MarkerOutcome = std::variant<MarkerWritten, AlreadyDeclined>;

// The text of the marker of `source` carrying the id `id`; refused when a field would not stay on
// one line.
std::expected<std::string, vault::WriteError> decline_marker_text(std::string_view source,
                                                           std::string_view id);
// "declined-{first 10 hex digits of the source's SHA-256}".
std::string decline_marker_stem(std::string_view source);

// commitments/declined-{first 10 hex digits of the source's SHA-256}.md (or the next free
// "-{n}" name), unless a marker for the source already exists.
std::expected<MarkerOutcome, vault::WriteError> write_decline_marker(const std::filesystem::path& vault,
                                                              std::string_view source,
                                                              const vault::WriteCtx& ctx,
                                                              journal::Journal& journal);
// The same as "agent:commitments" (via and run id kept).
std::expected<MarkerOutcome, vault::WriteError> write_decline_marker_as_agent(
    const std::filesystem::path& vault, std::string_view source, const vault::WriteCtx& ctx,
    journal::Journal& journal);

}  // namespace brisol::commitments
