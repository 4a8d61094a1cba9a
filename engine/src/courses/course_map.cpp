/*
 * Builds the course map from the vault: course notes are read in sorted order, the keys of their
 * code fields are gathered, and only then are codes drawn from note fields, slugs and
 * configuration rows. Every code found goes through one alias table, which settles conflicting
 * claims as they arrive. Extraction first tries the start of a text, then a stricter scan of the
 * whole. Title and name words are collected last and do not depend on the aliases.
 */
#include "courses/course_map.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "courses/course_match.hpp"
#include "platform/path_text.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "text/yaml_reader.hpp"
#include "vault/config.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::courses {
namespace {

namespace fs = std::filesystem;

// The trailing \b rejects a code that runs on: in CS-101X2 neither 101 nor 101X ends at a word
// boundary, so there is no match.
const RE2& course_code_pattern() {
  static const RE2 re(R"(^[A-Za-z]{2,8}[ ._-]?[0-9]{1,4}[A-Za-z]?\b)");
  return re;
}

// Each alternative is anchored at both ends, so only a whole matched code counts as a term: SP24
// does, SP241 does not.
const RE2& term_code_pattern() {
  static const RE2 re(
      R"((?i)^(fa|sp|su|wi)[ ._-]?[0-9]{2}$|^(fall|spring|summer|winter)[ ._-]?[0-9]{4}$|^[0-9]{6}$)");
  return re;
}

const RE2& word_pattern() {
  static const RE2 re(R"(([A-Za-z0-9]+))");
  return re;
}

bool is_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return is_ascii_upper(c) || (c >= U'a' && c <= U'z'); }

// One element per decoded character lets the scan test neighbours by index and see a multi-byte
// blank such as U+3000 as a single separator.
std::u32string decode_chars(std::string_view text) {
  std::u32string chars;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char ch = decode_utf8_at(text, at);
    chars.push_back(ch.code);
    at += ch.size;
  }
  return chars;
}

// The first code of 2 to 4 capitals, a hyphen or blank, exactly 3 digits and an optional letter
// that neither follows a capital nor runs on into a letter or digit.
std::optional<std::string> scan_free_standing_code(std::string_view text) {
  const std::u32string chars = decode_chars(text);
  const std::size_t n = chars.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Starting inside a run of capitals would cut a long word short: MATHS-221 fails at the M with
    // five letters and must not come back as ATHS221 from the A.
    if (i > 0 && is_ascii_upper(chars[i - 1])) continue;
    std::size_t at = i;
    while (at < n && is_ascii_upper(chars[at])) ++at;
    const std::size_t letters = at - i;
    if (letters < 2 || letters > 4) continue;
    if (at >= n || !(chars[at] == U'-' || is_trim_space(chars[at]))) continue;
    const std::size_t digits_from = ++at;
    while (at < n && is_ascii_digit(chars[at])) ++at;
    if (at - digits_from != 3) continue;
    std::string code;
    for (std::size_t k = i; k < i + letters; ++k) code += static_cast<char>(chars[k]);
    for (std::size_t k = digits_from; k < at; ++k) code += static_cast<char>(chars[k]);
    if (at < n && is_ascii_letter(chars[at])) code += static_cast<char>(chars[at++]);
    // Checked after the optional letter is taken: 221B passes, while 221BX and 221B2 send the scan
    // on to the next start.
    if (at < n && (is_ascii_letter(chars[at]) || is_ascii_digit(chars[at]))) continue;
    return course_code_key(code);
  }
  return std::nullopt;
}

bool file_name_byte_order(const std::string& a, const std::string& b) {
  return compare_text(a, b) < 0;
}

struct CourseNote {
  std::string slug;
  YamlValue frontmatter;
};

// The readable course notes in file-name order, each with its slug: the frontmatter slug when
// it is a non-empty text, else the file name without ".md".
// The first note that could not be read goes to `unread`.
std::vector<CourseNote> read_course_notes(const fs::path& vault,
                                          std::optional<UnreadCourseSource>& unread) {
  std::vector<std::string> names;
  vault::FolderWalk listing(vault / "courses");
  while (auto name = vault::next_md_file_name(listing)) names.push_back(std::move(*name));
  // Sorting fixes which slug counts as first claimant and which failed read is reported, whatever
  // order the folder is listed in.
  std::stable_sort(names.begin(), names.end(), file_name_byte_order);
  std::vector<CourseNote> notes;
  for (const auto& name : names) {
    const fs::path path = vault / "courses" / platform::path_from_utf8(name);
    auto text = vault::read_note(path);
    if (!text) {
      if (auto reason = vault::note_read_failure(path, text.error()); reason && !unread) {
        unread = UnreadCourseSource{"courses/" + name, std::move(*reason)};
      }
      continue;
    }
    auto note = vault::parse_note(*text);
    if (!note) continue;
    std::string slug = get_nonempty_field_text(note->frontmatter, "slug").value_or("");
    if (slug.empty()) slug = trim_md_suffix(name);
    notes.push_back({std::move(slug), std::move(note->frontmatter)});
  }
  return notes;
}

// The alias table under construction: a key claimed by a second slug is dropped for good.
class AliasTable {
 public:
  explicit AliasTable(CourseMap& map) : map_(map) {}

  // The first claimant stays on record even after the alias is erased, so no later offer can bring
  // the key back. When three slugs offer CS101 in turn, the first sets it, the second erases it
  // and warns, and the third changes nothing.
  void offer(const std::optional<std::string>& code, const std::string& slug) {
    if (!code) return;
    auto [first, fresh] = first_claimant_.try_emplace(*code, slug);
    if (fresh) {
      map_.aliases[*code] = slug;
      return;
    }
    if (first->second == slug) return;
    if (warned_.insert(*code).second) {
      map_.warnings.push_back(
          fmt::format("code {}: claimed by both {} and {}; dropped", *code, first->second, slug));
    }
    map_.aliases.erase(*code);
  }

 private:
  CourseMap& map_;
  std::map<std::string, std::string> first_claimant_;
  std::set<std::string> warned_;
};

}  // namespace

std::optional<std::string> extract_course_code(std::string_view text,
                                               const std::set<std::string>& known_codes) {
  const std::string_view trimmed = trim_view(text);
  if (trimmed.empty()) return std::nullopt;
  re2::StringPiece match;
  const re2::StringPiece input(trimmed.data(), trimmed.size());
  if (course_code_pattern().Match(input, 0, input.size(), RE2::ANCHOR_START, &match, 1)) {
    std::string key = course_code_key(std::string_view(match.data(), match.size()));
    // A term that no note uses as its code falls through to the scan: SP24 MATH-221 gives MATH221,
    // but SP24 once that key is known.
    if (!RE2::PartialMatch(match, term_code_pattern()) || known_codes.contains(key)) return key;
  }
  return scan_free_standing_code(trimmed);
}

CourseMap load_course_map(const fs::path& vault) {
  CourseMap map;
  const std::vector<CourseNote> notes = read_course_notes(vault, map.unread);

  // Must be complete before the first extraction, since a later note's code can decide whether a
  // term in an earlier note's title counts. The whole code field becomes the key here, without
  // extraction.
  std::set<std::string> known_codes;
  for (const auto& note : notes) {
    if (auto code = get_field_text(note.frontmatter, "code")) {
      if (std::string key = course_code_key(*code); !key.empty()) known_codes.insert(key);
    }
  }

  // Course notes come first, so a course_map entry can never take a note's code from it.
  AliasTable aliases(map);
  for (const auto& note : notes) {
    for (const char* field : {"code", "title", "name"}) {
      if (auto text = get_field_text(note.frontmatter, field)) {
        aliases.offer(extract_course_code(*text, known_codes), note.slug);
      }
    }
    aliases.offer(extract_course_code(note.slug, known_codes), note.slug);
  }
  // Read as read_yaml_mapping reads it, with a failed read told apart from a missing file: one
  // that is there but could not be read may hold course_map rows.
  const fs::path ingest = vault / "config" / "ingest.yaml";
  // Stays an empty mapping when the file is missing, unreadable or does not parse, which gives no
  // rows below.
  YamlValue config = YamlValue::mapping();
  if (auto text = vault::read_note(ingest)) {
    if (auto doc = parse_yaml_document(*text); doc && doc->is_mapping()) config = std::move(*doc);
  } else if (auto reason = vault::note_read_failure(ingest, text.error());
             reason && !map.unread && !vault::path_presence(ingest).is_absent()) {
    map.unread = UnreadCourseSource{"config/ingest.yaml", std::move(*reason)};
  }
  for (const auto& row : course_map_rows(config)) {
    // A row that gives a note's code to another course still costs the note its alias, since the
    // conflict drops the key for both.
    aliases.offer(extract_course_code(row.key, known_codes), row.course);
  }

  for (const auto& note : notes) {
    // The lookup creates the entry, so a course without title or name still appears with an empty
    // set, and notes sharing a slug pool their words.
    auto& words = map.course_words[note.slug];
    for (const char* field : {"title", "name"}) {
      auto text = get_field_text(note.frontmatter, field);
      if (!text) continue;
      re2::StringPiece rest(*text);
      std::string word;
      while (RE2::FindAndConsume(&rest, word_pattern(), &word)) {
        std::transform(word.begin(), word.end(), word.begin(), [](char c) {
          return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        words.insert(word);
      }
    }
  }
  return map;
}

}  // namespace brisol::courses
