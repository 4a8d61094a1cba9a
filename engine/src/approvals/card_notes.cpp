#include "approvals/card_notes.hpp"

#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::approvals {

namespace fs = std::filesystem;

std::vector<CardNote> list_cards_of_kind(const fs::path& vault, std::string_view folder,
                                         std::string_view kind) {
  std::vector<CardNote> cards;
  for (const fs::path& path : vault::list_card_paths(vault, folder, kind)) {
    auto note = vault::load_note_shared(path);
    if (!note) continue;
    if (get_text_or_empty(note->frontmatter, "type") != "approval") continue;
    if (get_text_or_empty(note->frontmatter, "kind") != kind) continue;
    cards.push_back(CardNote{vault::file_name_text(path), std::move(note)});
  }
  return cards;
}

}  // namespace brisol::approvals
