// Note ids and slugs: the id format and its seven prefixes, fresh ids from OS entropy, stable ids
// derived from a note's vault-relative path, the prefix a note gets, title slugs and free note
// file names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "text/yaml_value.hpp"

namespace brisol::vault {

inline constexpr std::string_view NOTE_ID_PATTERN =
    "^(task|appr|info|iss|course|cmt|grade)_[0-9a-f]{10}$";

// Whether the whole text is a note id.
bool is_note_id(std::string_view text);

// prefix + "_" + 10 lowercase hex digits from 5 bytes of OS entropy. Stops the process with
// "OS entropy unavailable" when the entropy source fails (there is no fallback generator).
std::string new_note_id(std::string_view prefix);

// Two lowercase hex digits, zero-padded.
std::string hex_byte(std::uint8_t byte);

// The prefix of a note from its frontmatter `type` (approval, issue, info, commitment, grade),
// else its parent folder (courses, commitments), else "task". Accepts "/" and "\" separators.
std::string_view note_id_prefix(std::string_view path, const YamlValue& frontmatter);

// prefix + "_" + the first 10 hex digits of SHA-1 of the path (backslashes made "/").
std::string derived_note_id(std::string_view prefix, std::string_view vault_rel_path);

// The id a note that carries none gets, from its vault-relative path, frontmatter and body: every
// part of the engine that names such a note (the id repair, the grades import, the mail index)
// derives it here. A note with an `id` line that holds no note id, or one an importer made (it
// carries a `source_uid`: every desktop makes it alike under one name, and it had the id of its
// name until its line was removed), gets the id of its name. A note with no id at all otherwise is
// taken with its content: two desktops holding the same note give it one id, while two notes
// written by hand under one name on two desktops get ids of their own.
std::string derived_id_of_note(std::string_view prefix, std::string_view vault_rel_path,
                               const YamlValue& frontmatter, std::string_view body);

// Lower-cased title with runs outside [a-z0-9] as "-", trimmed of "-", at most 60 characters;
// "item" when nothing is left.
std::string slugify(std::string_view title);

// "{folder}/{slug}.md", or "{folder}/{slug}-{n}.md" for the first n from 2 under which nothing
// exists in the vault (a dangling link counts as existing). Nothing is created.
std::string free_note_path(const std::filesystem::path& vault_root, std::string_view folder,
                           std::string_view slug);

}  // namespace brisol::vault
