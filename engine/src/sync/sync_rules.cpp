/*
 * Decides which note paths, record fields and note texts the sync accepts, and derives the device
 * id used on an account. A path meets a series of refusals that starts with its text and ends at
 * the file system, while a card or a note id is found by parsing the frontmatter. The functions
 * share no changing state, so no order of calls is needed.
 */
#include "sync/sync_rules.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "vault/note.hpp"
#include "vault/note_path.hpp"
#include "vault/vault.hpp"

namespace brisol::sync {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

bool is_syncable_path(const std::filesystem::path& vault, std::string_view path) {
  // A note path first, as the fold and a new note's target take one; then the account's names.
  if (!vault::is_note_path(path)) return false;
  const std::size_t slash = path.find('/');
  const std::string_view name = path.substr(slash + 1);
  // Cutting 3 characters relies on is_note_path having required the ".md" ending: for
  // "tasks/a.md", slash is 5, name is "a.md" and stem is "a".
  const std::string_view stem = name.substr(0, name.size() - 3);
  if (stem.size() > 300 || !std::ranges::all_of(stem, is_name_char)) return false;
  if (vault::is_unholdable_name(name)) return false;
  return vault::resolve_inside_vault(vault, vault / platform::path_from_utf8(path)).has_value();
}

bool is_record_field_name(std::string_view field) {
  // Compiled once, on the first call. FullMatch ties the pattern to the whole field, so "a-b"
  // fails although its "a" alone would match.
  static const RE2 kField("[A-Za-z_][A-Za-z0-9_]*");
  return field != "id" && RE2::FullMatch(field, kField);
}

std::optional<SyncCard> detect_sync_card(std::string_view text) {
  // Fast path: a card names the actor or a commitment kind in its text, unless an escape in a
  // quoted scalar spells it differently.
  if (text.find(kSyncActor) == std::string_view::npos &&
      text.find("commitment-") == std::string_view::npos &&
      text.find('\\') == std::string_view::npos) {
    return std::nullopt;
  }
  auto note = vault::parse_note(text);
  if (!note) return std::nullopt;
  const auto created_by = get_field_text(note->frontmatter, "created_by");
  const auto kind = get_field_text(note->frontmatter, "kind");
  if (created_by != kSyncActor && kind != "commitment-ask" && kind != "commitment-check") {
    return std::nullopt;
  }
  SyncCard card;
  if (auto id = get_nonempty_field_text(note->frontmatter, "id")) card.id = std::move(*id);
  return card;
}

std::optional<std::string> note_id_of_text(std::string_view text) {
  auto note = vault::parse_note(vault::normalize_newlines(text));
  if (!note) return std::nullopt;
  return get_field_text(note->frontmatter, "id");
}

std::string sync_device_id(std::string_view account_id, std::string_view device_name) {
  std::string text(account_id);
  // The newline marks where the account ends: without it, "ab" with "c" and "a" with "bc" would
  // hash alike.
  text += '\n';
  text += device_name;
  return sha256_hex(text).substr(0, 16);
}

}  // namespace brisol::sync
