// Coursework-map cards: when the student approves a card that maps a zyBooks code or a VHL
// section to a course, the mapping is added to config/ingest.yaml as text (the rest of the file
// stays as the student wrote it), the card is marked executed and archived. A card that cannot
// be applied goes back to pending so that it shows again.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/settlement.hpp"
#include "journal/journal.hpp"
#include "vault/actors.hpp"

namespace brisol::coursework {

// Applies every approved coursework-map card in approvals/ (in path order) and returns one
// report line per card acted on. A dry run only says what it would do. Never fails.
std::vector<std::string> apply_coursework_map_cards(const std::filesystem::path& vault,
                                                    bool dry_run, const vault::WriteCtx& ctx,
                                                    journal::Journal& journal);

enum class MappingResult { NewlyMapped, AlreadyMapped };

// Adds `map_key` with its course and label under coursework.zybooks.courses (source "zybooks")
// or coursework.vhl.sections (source "vhl") of config/ingest.yaml. The file is replaced whole
// (CR LF line ends) and only when the new text reads back with the mapping in place; the error
// is the text of the line "coursework: {card} not applied ({error})", or, of kind Unread, of the
// line "coursework: {card} left approved ({error})": the file could not be read or replaced just
// now, which says nothing about the student's answer.
struct MappingError {
  std::string message;
  approvals::RefusalKind kind = approvals::RefusalKind::Contents;
};
std::expected<MappingResult, MappingError> apply_course_mapping(const std::filesystem::path& vault,
                                                                std::string_view source,
                                                                std::string_view map_key,
                                                                std::string_view course);

// Line operations of the text edit (they read text lines; they are no YAML reader).
// Bytes of leading white space.
std::size_t line_indent(std::string_view line);
// Empty once its leading white space is removed, or a comment.
bool is_blank_or_comment(std::string_view line);
// The first line in [start, min(end, size)) indented exactly `indent` that reads "{key}:" or
// begins "{key}: "; blank and comment lines and deeper lines are passed over, a shallower line
// ends the search.
std::optional<std::size_t> find_key_line(std::span<const std::string> lines, std::size_t start,
                                         std::size_t end, std::string_view key, std::size_t indent);
// The first line after `k` that is not blank or comment and is indented no deeper than `k`; the
// line count when there is none.
std::size_t block_end(std::span<const std::string> lines, std::size_t k);
// The indentation of the first line after `k` and before `end` that is not blank or comment;
// the indentation of `k` plus two when there is none.
std::size_t child_indent(std::span<const std::string> lines, std::size_t k, std::size_t end);

}  // namespace brisol::coursework
