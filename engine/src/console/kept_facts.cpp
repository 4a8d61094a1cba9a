#include "console/kept_facts.hpp"

#include <algorithm>

#include "platform/file_read.hpp"
#include "platform/parallel.hpp"
#include "vault/note_cache.hpp"
#include "vault/vault.hpp"

namespace brisol::console {

namespace fs = std::filesystem;

namespace {

// Fewer notes than this per thread are looked at on one.
constexpr std::size_t kLooksPerThread = 1024;

// The table as this build read it (empty when missing or damaged), read once within a scope.
std::shared_ptr<const vault::NoteTable> read_note_table(const fs::path& vault) {
  constexpr std::string_view kName = "console note table";
  if (auto hit = vault::find_cached_value(vault::CachedValueLife::Contents, kName, vault)) {
    return std::static_pointer_cast<const vault::NoteTable>(hit);
  }
  auto table = std::make_shared<vault::NoteTable>(vault::read_note_table_files(vault));
  vault::keep_cached_value(vault::CachedValueLife::Contents, kName, vault, table);
  return table;
}

KeptFacts kept_of(const vault::NoteFacts& f) {
  return KeptFacts{f.readable, f.card, f.executed_card, f.card_kind, f.id, f.proposed_on};
}

}  // namespace

std::shared_ptr<const std::vector<KeptNote>> kept_note_facts(const fs::path& vault,
                                                             std::string_view folder) {
  const std::string name = "console kept facts " + std::string(folder);
  if (auto hit = vault::find_cached_value(vault::CachedValueLife::Contents, name, vault)) {
    return std::static_pointer_cast<const std::vector<KeptNote>>(hit);
  }
  const fs::path dir = vault / folder;
  // The names as the folder listing keeps them for list_note_paths: "*.md" (more than the
  // extension), in byte order.
  const auto listed = vault::list_note_names_shared(dir);
  const std::vector<std::string>& names = *listed;

  auto out = std::make_shared<std::vector<KeptNote>>(names.size());
  const auto table = read_note_table(vault);
  if (!table->empty()) {
    const platform::FolderHandle handle(dir);
    std::vector<std::optional<platform::FileStamps>> looked(names.size());
    if (handle.is_open()) {
      // A note whose stamps cannot be told has no kept facts: it is read again, as a changed one.
      platform::for_each_index(
          names.size(),
          [&](std::size_t i) {
            auto look = handle.regular_file_stamps(names[i]);
            if (look.is_there()) looked[i] = std::move(look).value();
          },
          kLooksPerThread);
    }
    std::string rel = std::string(folder) + "/";
    const std::size_t stem = rel.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!looked[i]) continue;
      rel.resize(stem);
      rel += names[i];
      if (auto facts = table->trusted(rel, *looked[i])) (*out)[i].facts = kept_of(*facts);
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) (*out)[i].name = names[i];
  vault::keep_cached_value(vault::CachedValueLife::Contents, name, vault, out);
  return out;
}

}  // namespace brisol::console
