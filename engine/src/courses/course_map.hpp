// The course map: which course note a loosely written course text means. Course-code keys
// (from the course notes' code, title, name and slug, and from course_map in
// config/ingest.yaml) map to course slugs, and each course keeps the words of its title and
// name. The calendar phase, the commitments command, settlement and class detection share it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brisol::courses {

// A file the map is built from that could not be read: vault-relative, with the system's reason.
struct UnreadCourseSource {
  std::string file;
  std::string reason;
};

struct CourseMap {
  // Course-code key to course slug. A key two courses claim is left out.
  std::map<std::string, std::string> aliases;
  // Course slug to the ASCII-lower-cased words of its title and name.
  std::map<std::string, std::set<std::string>> course_words;
  // "code {}: claimed by both {} and {}; dropped", once per dropped key, in the order found.
  std::vector<std::string> warnings;
  // The first course note or configuration file that could not be read (a failed open or read,
  // not a text that does not parse): the map may lack what it holds, so a settlement that would
  // write on the map's word waits for a later run.
  std::optional<UnreadCourseSource> unread;
};

// Builds the map from courses/*.md and config/ingest.yaml. Never fails: an unreadable folder,
// note or configuration file contributes nothing (a file that could not be read is `unread`).
CourseMap load_course_map(const std::filesystem::path& vault);

// The course-code key of the course code a text begins with (CS 1010, MATH-221B, cs101), or of
// the first free-standing code such as MATH-221 further in. A term such as SP24 or Fall 2024 at
// the start counts only when its key is one of `known_codes` (the keys of the course notes'
// codes). Nothing when the text names no course code.
std::optional<std::string> extract_course_code(std::string_view text,
                                               const std::set<std::string>& known_codes);

}  // namespace brisol::courses
