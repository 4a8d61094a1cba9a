#include "sync/sync_rules.hpp"

#include <algorithm>
#include <array>

#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::sync {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '-' || c == '.' || c == '_' || c == '/';
}

}  // namespace

bool is_syncable_path(const std::filesystem::path& vault, std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos ||
      path.find("//") != std::string_view::npos || !path.ends_with(".md")) {
    return false;
  }
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "..") return false;
    if (part.find_first_not_of('.') == std::string_view::npos) return false;
    if (vault::is_unholdable_name(part)) return false;
    start = end + 1;
  }
  const std::string_view folder = path.substr(0, slash);
  if (std::ranges::find(vault::NOTE_FOLDERS, folder) == vault::NOTE_FOLDERS.end()) return false;
  const std::string_view rest = path.substr(slash + 1, path.size() - slash - 1 - 3);
  if (rest.empty() || rest.size() > 300 || !std::ranges::all_of(rest, is_name_char)) return false;
  return vault::resolve_inside_vault(vault, vault / platform::path_from_utf8(path)).has_value();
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
  text += '\n';
  text += device_name;
  return sha256_hex(text).substr(0, 16);
}

}  // namespace brisol::sync
