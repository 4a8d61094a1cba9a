#include "courses/course_match.hpp"

#include <re2/re2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vault/config.hpp"
#include "vault/note.hpp"

namespace brisol::courses {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a case-insensitive occurrence of `key` in `text` stands on its own: the bytes around
// it are not ASCII letters or digits (an accented letter next to it is a boundary).
// The pattern of a course_map key, compiled once per process: a feed of thousands of events
// matches every event against the same few keys.
const RE2& key_pattern(std::string_view key) {
  static std::mutex mutex;
  static auto& patterns = *new std::map<std::string, std::unique_ptr<RE2>, std::less<>>;
  std::lock_guard guard(mutex);
  auto found = patterns.find(key);
  if (found == patterns.end()) {
    RE2::Options options;
    options.set_log_errors(false);
    found =
        patterns
            .emplace(std::string(key), std::make_unique<RE2>("(?i)" + RE2::QuoteMeta(key), options))
            .first;
  }
  return *found->second;
}

bool occurs_as_word(std::string_view key, std::string_view text) {
  const RE2& pattern = key_pattern(key);
  if (!pattern.ok()) return false;
  std::size_t at = 0;
  re2::StringPiece found;
  while (at <= text.size() && pattern.Match(re2::StringPiece(text.data(), text.size()), at,
                                            text.size(), RE2::UNANCHORED, &found, 1)) {
    const std::size_t start = static_cast<std::size_t>(found.data() - text.data());
    const std::size_t end = start + found.size();
    const bool free_before = start == 0 || !is_ascii_alnum(text[start - 1]);
    const bool free_after = end == text.size() || !is_ascii_alnum(text[end]);
    if (free_before && free_after) return true;
    // Matches do not overlap: the next one starts where this one ended.
    at = end > start ? end : start + 1;
  }
  return false;
}

}  // namespace

std::vector<CourseMapRow> course_map_rows(const YamlValue& ingest_config) {
  std::vector<CourseMapRow> rows;
  const YamlValue* map = get_field(ingest_config, "course_map");
  if (map == nullptr || !map->is_mapping()) return rows;
  std::size_t cursor = 0;
  while (auto pair = vault::next_text_pair(map->as_mapping(), cursor)) {
    rows.push_back({std::move(pair->first), std::move(pair->second)});
  }
  return rows;
}

std::optional<std::string> match_course_map(std::span<const CourseMapRow> rows,
                                            std::string_view uid, std::string_view text) {
  for (const auto& row : rows) {
    if (uid.find(row.key) != std::string_view::npos) return row.course;
  }
  for (const auto& row : rows) {
    if (occurs_as_word(row.key, text)) return row.course;
  }
  return std::nullopt;
}

}  // namespace brisol::courses
