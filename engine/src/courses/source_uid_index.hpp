// Which note already carries an outside item's identifier: every note directly in tasks/ and
// archive/ by its source_uid, read once per importer run. A note whose frontmatter no longer
// parses still counts through its source_uid line, so a hand edit never lets a duplicate in.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brisol::courses {

// source_uid text (exact, untrimmed) to the note's path (the vault folder, the folder name and
// the file name joined). Of two notes with one source_uid the later read wins: archive/ over
// tasks/, and within a folder the file name that sorts last.
struct SourceUidIndex : std::map<std::string, std::filesystem::path> {
  using std::map<std::string, std::filesystem::path>::map;
  // The notes that could not be read ("{folder}/{name} could not be read ({reason})"): any of them
  // may carry any identifier, so an identifier found nowhere else is not known to be absent.
  std::vector<std::string> unread;
};

// At a line start "source_uid:", blanks, an optional quote, the value, an optional quote.
inline constexpr std::string_view SOURCE_UID_LINE_PATTERN =
    R"re((?m)^source_uid:\s*"?([^"\r\n]+?)"?\s*$)re";

// Builds the index. Never fails; unreadable folders are passed over, and files whose read failed
// are kept in `unread`. A note whose frontmatter does not parse and that has no source_uid line
// is named at once on standard output as "skipped (unreadable): {path}".
SourceUidIndex build_source_uid_index(const std::filesystem::path& vault);

}  // namespace brisol::courses
