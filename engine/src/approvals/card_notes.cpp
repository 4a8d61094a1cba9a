/*
 * Gathers approval cards of one kind, and accounts for files in the approvals folder that do not
 * read as approval notes. Listing passes over such files silently, while scan_unread_cards reports
 * each one in the caller's lines and keeps its stem, so that UnreadCards::carries can later tell
 * whether a question is already taken.
 */
#include "approvals/card_notes.hpp"

#include <fmt/format.h>

#include <algorithm>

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
    // The listed paths are only candidates; the type and kind in the loaded note decide.
    if (get_text_or_empty(note->frontmatter, "type") != "approval") continue;
    if (get_text_or_empty(note->frontmatter, "kind") != kind) continue;
    cards.push_back(CardNote{vault::file_name_text(path), std::move(note)});
  }
  return cards;
}

bool UnreadCards::carries(std::string_view stem) const {
  return std::any_of(stems.begin(), stems.end(), [&](std::string_view name) {
    if (!name.starts_with(stem)) return false;
    const std::string_view rest = name.substr(stem.size());
    if (rest.empty()) return true;
    // For the stem "ask-a", the names "ask-a" and "ask-a-2" match, but "ask-a2" and "ask-a-b" do
    // not. The size test turns away a bare "ask-a-", which all_of would accept because it is true
    // for an empty range.
    return rest.size() > 1 && rest.front() == '-' &&
           std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

std::string unread_card_reason(const fs::path& path) {
  auto text = vault::read_note(path);
  if (!text) {
    if (auto reason = vault::note_read_failure(path, text.error())) {
      return fmt::format("it could not be read ({})", *reason);
    }
    return "it is not UTF-8 text";
  }
  if (text->starts_with("\xEF\xBB\xBF")) {
    return "it begins with a byte-order mark, so its frontmatter does not read; save it as UTF-8 "
           "without one";
  }
  if (!vault::parse_note(*text)) return "its frontmatter does not read";
  // This is what remains once the other causes are ruled out; the type is not checked here, so
  // call it only for a file already found not to load as an approval note.
  return "it is not an approval note";
}

UnreadCards scan_unread_cards(const fs::path& vault, std::string_view prefix,
                              std::string_view label, std::vector<std::string>& lines) {
  UnreadCards unread;
  // Every note file of the folder, not only those the note table knows as cards.
  for (const auto& path : vault::list_md_paths(vault / "approvals")) {
    const std::string stem = vault::file_stem_text(path);
    if (!stem.starts_with(prefix)) continue;
    const auto note = vault::load_note_shared(path);
    // A note that did not load and one of another type both go on to be reported.
    if (note && get_text_or_empty(note->frontmatter, "type") == "approval") continue;
    lines.push_back(fmt::format("{}approvals/{}.md: {}; counted as asked", label, stem,
                                unread_card_reason(path)));
    unread.stems.push_back(stem);
  }
  return unread;
}

}  // namespace brisol::approvals
