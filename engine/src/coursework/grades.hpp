// The grades command: applies a grade capture bundle to the vault. One grade note per gradebook
// column under grades/, written as agent:brisol.grades with only the fields whose value changed;
// notes of columns gone from the gradebook are marked removed; a field the student set by hand is
// never overwritten. The applied capture is recorded in state/grades.json and every run leaves
// one line in the runner log.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/journal.hpp"
#include "text/json_fwd.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::coursework {

// The lines to print (exit 0), or the whole message for standard error, "brisol-engine: "
// included (exit 1): the bundle is missing, unreadable, not a bundle or of another schema.
std::expected<std::vector<std::string>, std::string> run_grades(
    const std::filesystem::path& vault, const std::filesystem::path& input, std::string_view via,
    const std::optional<std::string>& run_id);

enum class FieldWrite { Unchanged, Changed };

// Why a grade note was not written: the write-error label ("no-frontmatter", "io", ..), and
// whether its change is journaled all the same (the next run finishes it).
struct GradeWriteFailure {
  std::string label;
  bool journaled = false;
};

// Writes the fields of the list whose value differs from the note's and that the student has not
// set by hand, in one field edit.
std::expected<FieldWrite, GradeWriteFailure> write_changed_fields(
    const std::filesystem::path& vault, std::string_view rel_path,
    const std::vector<std::pair<std::string, JsonValue>>& fields, const vault::WriteCtx& ctx,
    journal::Journal& journal);

// The label of a note writer's error, one per kind.
std::string_view write_error_label(const vault::WriteError& error);

// ASCII letters (lower-cased) and digits kept, every other run of characters one "-", no "-" at
// either end, at most 60 characters; the fallback when nothing is left.
std::string grade_slug(std::string_view text, std::string_view fallback);
// The first 40 characters that are ASCII letters, digits, "-", "." or "_" (or blanks when
// allowed), trimmed of blanks; the fallback when nothing is left.
std::string safe_label(std::string_view text, bool blanks, std::string_view fallback);
// The label of a course membership: its course's courseId, its own courseId or its course's id.
std::string course_key(const JsonValue& membership);
// "1 course", "0 courses", "2 courses".
std::string count_text(std::uint64_t n, std::string_view noun);

}  // namespace brisol::coursework
