#include "rank/id_repair.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "store/ids.hpp"
#include "store/note.hpp"
#include "store/note_writer.hpp"
#include "store/vault.hpp"

namespace brisol::rank {

namespace fs = std::filesystem;

namespace {

// Every valid id some note of the listing carries, so a repair never hands out an id that a
// note later in the walk already holds.
std::set<std::string, std::less<>> ids_in_listing(const std::vector<VaultNoteEntry>& entries) {
  std::set<std::string, std::less<>> held;
  for (const VaultNoteEntry& entry : entries) {
    if (!entry.note) continue;
    if (auto id = field_text_opt(get_field(entry.note->frontmatter, "id")); id && is_note_id(*id)) {
      held.insert(*id);
    }
  }
  return held;
}

}  // namespace

std::vector<std::string> fix_note_ids(const fs::path& vault, const WriteCtx& ctx,
                                      Journal& journal) {
  std::vector<std::string> lines;
  const auto listing = list_vault_notes_shared(vault);
  const std::vector<VaultNoteEntry>& entries = *listing;
  std::set<std::string, std::less<>> held = ids_in_listing(entries);
  std::map<std::string, std::string, std::less<>> seen;  // id -> rel of the note holding it
  const WriteEnv env{vault, ctx, journal};

  auto write_id = [&](const fs::path& path, const std::string& id) {
    const std::pair<std::string_view, std::string_view> pair{"id", id};
    return try_set_note_fields(env, path, {&pair, 1});
  };
  // A fresh random id that no note holds (a clash is practically impossible, but cheap to rule
  // out).
  auto fresh_id = [&](std::string_view prefix) {
    std::string id = new_note_id(prefix);
    while (held.contains(id) || seen.contains(id)) id = new_note_id(prefix);
    return id;
  };

  for (const VaultNoteEntry& entry : entries) {
    const std::string rel = vault_rel_path(vault, entry.path);
    if (!entry.note) {
      lines.push_back(fmt::format("unreadable: {}", rel));
      continue;
    }
    const YamlValue& fm = entry.note->frontmatter;
    const std::string_view prefix = note_id_prefix(rel, fm);
    const std::optional<std::string> id = field_text_opt(get_field(fm, "id"));

    if (id && is_note_id(*id)) {
      auto holder = seen.find(*id);
      if (holder == seen.end()) {
        seen.emplace(*id, rel);
        continue;
      }
      const std::string fresh = fresh_id(prefix);
      if (write_id(entry.path, fresh)) {
        lines.push_back(fmt::format("unwritable: {}", rel));
        continue;
      }
      lines.push_back(
          fmt::format("duplicate {} ({}) \u2014 {} re-idd {}", *id, holder->second, rel, fresh));
      held.insert(fresh);
      seen.insert_or_assign(fresh, rel);
      continue;
    }

    // A derived id is a digest of the path, so a note made where an archived note once lived
    // derives that note's id; take a random one then, so no two notes end with one id.
    std::string assigned = derived_note_id(prefix, rel);
    if (held.contains(assigned) || seen.contains(assigned)) assigned = fresh_id(prefix);
    if (write_id(entry.path, assigned)) {
      lines.push_back(fmt::format("unwritable: {}", rel));
      continue;
    }
    lines.push_back(fmt::format("assigned {} to {}", assigned, rel));
    held.insert(assigned);
    seen.insert_or_assign(assigned, rel);
  }
  return lines;
}

}  // namespace brisol::rank
