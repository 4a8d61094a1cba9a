// Writing commitment notes: a commitment mapping (the keys of a commitment note) is checked into
// CommitmentFields and written as a new note in commitments/ through the note writer, so the
// creation is journaled. The carry pass and event-card settlement book events this way.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/commitments.hpp"
#include "calendar/meets.hpp"
#include "store/actors.hpp"
#include "store/civil.hpp"
#include "store/journal.hpp"
#include "store/write_error.hpp"
#include "store/yaml_value.hpp"

namespace brisol::calendar {

// The actor engine-made commitments are written as.
inline constexpr std::string_view kCommitmentsActor = "agent:commitments";

struct CommitmentFields {
  std::string kind;
  std::string title;  // at most 200 characters; "Your day" for the planning day
  CommitmentLevel level = CommitmentLevel::Soft;
  std::optional<std::string> course;
  std::vector<MeetsEntry> meets;     // the window entries for the planning day
  std::optional<std::string> where;  // at most 80 characters
  std::optional<Date> from;
  std::optional<Date> until;
  std::optional<std::string> ends;  // an event's end label
  friend bool operator==(const CommitmentFields&, const CommitmentFields&) = default;
};

// "hard", "soft" or "optional".
std::string_view commitment_level_word(CommitmentLevel level);

// The value's text with its lines joined by single spaces, trimmed; nothing when missing or
// empty.
std::optional<std::string> clean_text_field(const YamlValue* value);

// The fields of a commitment mapping, or the first problem ("commitment has no kind", "no meets",
// "from 2025-13-01 is not a date", ...).
std::expected<CommitmentFields, std::string> parse_commitment_draft(const YamlValue& mapping);

// Writes the mapping as a confirmed commitment note at the first free commitments/{slug}.md,
// confirmed on `date`, with `source` (lines joined, trimmed) as source_uid when not empty.
// Returns the note's vault-relative path; a mapping that does not check or render is refused
// with "commitment not created: {}".
std::expected<std::string, WriteError> create_commitment(const std::filesystem::path& vault,
                                                         const YamlValue& mapping,
                                                         std::string_view source, const Date& date,
                                                         const WriteCtx& ctx, Journal& journal);
// The same as "agent:commitments" (via and run id kept).
std::expected<std::string, WriteError> create_commitment_as_agent(
    const std::filesystem::path& vault, const YamlValue& mapping, std::string_view source,
    const Date& date, const WriteCtx& ctx, Journal& journal);

}  // namespace brisol::calendar
