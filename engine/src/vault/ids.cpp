/*
 * Makes note ids and the slugs of note file names. An id is a prefix, an underscore and ten hex
 * digits, which come either from random bytes or from the start of a SHA-1 digest.
 * derived_id_of_note picks the text to be hashed and leaves the hashing to derived_note_id, so
 * both kinds of derived id share one format. slugify turns a title into text fit for the slug that
 * free_note_path passes on.
 */
#include "vault/ids.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/platform.hpp"
#include "text/canonical_json.hpp"
#include "text/digest.hpp"
#include "text/json_value.hpp"
#include "text/note_fields.hpp"
#include "text/utf8.hpp"
#include "text/value_conversions.hpp"
#include "vault/free_names.hpp"
#include "vault/note.hpp"

namespace brisol::vault {
namespace {

constexpr std::size_t kSlugMax = 60;

// The parent folder name of a path written with "/" or "\" separators.
std::string_view parent_folder_name(std::string_view path) {
  const auto last = path.find_last_of("/\\");
  if (last == std::string_view::npos) return {};
  // For "C:\vault\courses\a.md" the parent is "C:\vault\courses" and its last part "courses"; a
  // bare "a.md" has no parent and gives an empty name.
  const std::string_view parent = path.substr(0, last);
  const auto before = parent.find_last_of("/\\");
  return before == std::string_view::npos ? parent : parent.substr(before + 1);
}

void trim_dashes_end(std::string& s) {
  while (!s.empty() && s.back() == '-') s.pop_back();
}

}  // namespace

bool is_note_id(std::string_view text) {
  static const RE2 pattern(std::string{NOTE_ID_PATTERN});
  return RE2::FullMatch(text, pattern);
}

std::string hex_byte(std::uint8_t byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  return {kHex[byte >> 4], kHex[byte & 0xF]};
}

std::string new_note_id(std::string_view prefix) {
  std::array<std::byte, 5> bytes{};
  if (!platform::current().fill_random(bytes)) {
    // Ids must never repeat across devices; a weak stand-in generator could, so stop here.
    std::fputs("OS entropy unavailable\n", stderr);
    std::abort();
  }
  // The prefix goes in unchecked: one that NOTE_ID_PATTERN does not list makes an id that
  // is_note_id refuses.
  std::string id(prefix);
  id += '_';
  for (std::byte b : bytes) id += hex_byte(static_cast<std::uint8_t>(b));
  return id;
}

// The type is compared exactly and comes before the folder, so "Approval" is no match and the
// folder decides.
std::string_view note_id_prefix(std::string_view path, const YamlValue& frontmatter) {
  if (const auto type = get_field_text(frontmatter, "type")) {
    if (*type == "approval") return "appr";
    if (*type == "issue") return "iss";
    if (*type == "info") return "info";
    if (*type == "commitment") return "cmt";
    if (*type == "grade") return "grade";
  }
  const std::string_view folder = parent_folder_name(path);
  if (folder == "courses") return "course";
  if (folder == "commitments") return "cmt";
  return "task";
}

std::string derived_note_id(std::string_view prefix, std::string_view vault_rel_path) {
  std::string path(vault_rel_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  const auto md = sha1_digest(path);
  std::string id(prefix);
  id += '_';
  for (unsigned int i = 0; i < 5; ++i) id += hex_byte(md[i]);
  return id;
}

std::string derived_id_of_note(std::string_view prefix, std::string_view vault_rel_path,
                               const YamlValue& frontmatter, std::string_view body) {
  const YamlValue* id = get_field(frontmatter, "id");
  const YamlValue* uid = get_field(frontmatter, "source_uid");
  // A null value counts as no field: a bare "id:" still has the content hashed, while "id: 42"
  // gets the id of its name.
  if ((id != nullptr && !id->is_null()) || (uid != nullptr && !uid->is_null())) {
    return derived_note_id(prefix, vault_rel_path);
  }
  return derived_note_id(prefix,
                         fmt::format("{}\n{}\n{}", vault_rel_path,
                                     canonical_json(yaml_to_json_value(frontmatter)), body));
}

std::string slugify(std::string_view title) {
  // Full lower-casing followed by the [^a-z0-9]+ -> "-" rule: the only characters outside ASCII
  // whose lower-case form holds a-z or 0-9 are U+0130 (i and a combining dot) and the Kelvin
  // sign (k); every other non-ASCII character lands in a separator run.
  std::string out;
  bool in_run = false;
  const auto put = [&](char c) {
    // The dash waits for the next kept character, so a run of any length gives one dash and a run
    // at either end gives none.
    if (in_run && !out.empty()) out += '-';
    in_run = false;
    out += c;
  };
  for (std::size_t i = 0; i < title.size();) {
    const Utf8Char ch = decode_utf8_at(title, i);
    i += ch.size;
    // A malformed byte becomes U+FFFD, which falls into the separator branch below.
    const char32_t c = ch.valid ? ch.code : 0xFFFD;
    if (c >= 'A' && c <= 'Z') {
      put(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      put(static_cast<char>(c));
    } else if (c == 0x212A) {
      put('k');
    } else if (c == 0x130) {
      put('i');
      // The combining dot left by lower-casing is a separator, so a letter that follows gets a
      // dash before it.
      in_run = true;
    } else {
      in_run = true;
    }
  }
  // Leading separators were never written; a trailing run is dropped with in_run.
  if (out.size() > kSlugMax) out.resize(kSlugMax);
  // The cut can end on a dash: 59 letters, a dash and "b" make 61 characters, cut to 60 and
  // trimmed to 59.
  trim_dashes_end(out);
  if (out.empty()) return "item";
  return out;
}

std::string free_note_path(const std::filesystem::path& vault_root, std::string_view folder,
                           std::string_view slug) {
  return find_free_note_path(vault_root, folder, slug);
}

}  // namespace brisol::vault
