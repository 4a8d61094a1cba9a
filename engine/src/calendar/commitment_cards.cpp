/*
 * Collects the source_uid of each change named by a commitment-check approval note, in both the
 * open and the archive folder, skipping notes that do not load.
 */
#include "calendar/commitment_cards.hpp"

#include "store/note.hpp"
#include "store/text_forms.hpp"
#include "store/vault.hpp"

namespace brisol::calendar {

std::set<std::string> collect_change_card_uids(const std::filesystem::path& vault) {
  std::set<std::string> uids;
  for (const char* folder : {"approvals", "archive"}) {
    for (const auto& path : list_md_paths(vault / folder)) {
      const auto note = load_note(path);
      if (!note) continue;
      const YamlValue& fm = note->frontmatter;
      if (get_text_or_empty(fm, "type") != "approval" ||
          get_text_or_empty(fm, "kind") != "commitment-check") {
        continue;
      }
      const std::string status = get_text_or_empty(fm, "status");
      // Any other status counts, a missing one included, so an archived card still holds its uid.
      if (status == "superseded" || status == "expired") continue;
      const YamlValue* change = get_field(fm, "change");
      if (change == nullptr || !change->is_mapping()) continue;
      const auto uid = get_field_text(*change, "source_uid");
      // Trimming only tests for blank text; the uid is stored as written.
      if (uid && !trim_text(*uid).empty()) uids.insert(*uid);
    }
  }
  return uids;
}

}  // namespace brisol::calendar
