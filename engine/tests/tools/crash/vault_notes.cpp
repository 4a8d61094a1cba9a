/*
 * Reads the notes of a vault straight from disk into a map keyed by vault-relative path, keeping
 * the raw bytes beside the parsed form so that a damaged note is still listed.
 */
#include "crash/vault_notes.hpp"

#include <fstream>
#include <iterator>

namespace brisol::crash {

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string VaultNote::text(std::string_view field) const {
  return note ? get_text_or_empty(note->frontmatter, field) : std::string();
}

std::map<std::string, VaultNote> vault_notes(const fs::path& vault) {
  std::map<std::string, VaultNote> out;
  for (const std::string& folder : kNoteFolders) {
    std::error_code ec;
    // A folder that is missing or cannot be opened sets `ec`, which skips it without an exception.
    for (fs::directory_iterator it(vault / folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() != ".md" || !it->is_regular_file()) continue;
      VaultNote n;
      n.rel = folder + "/" + it->path().filename().string();
      n.bytes = read_bytes(it->path());
      const std::string text = vault::normalize_newlines(n.bytes);
      if (text.starts_with("---")) {
        // When parsing fails, or the frontmatter is not a mapping, `note` and `id` stay empty and
        // text() gives empty strings.
        if (auto parsed = vault::parse_note(text); parsed && parsed->frontmatter.is_mapping()) {
          n.note = std::move(*parsed);
          n.id = get_text_or_empty(n.note->frontmatter, "id");
        }
      }
      out.emplace(n.rel, std::move(n));
    }
  }
  return out;
}

}  // namespace brisol::crash
