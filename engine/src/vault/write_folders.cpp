#include "vault/write_folders.hpp"

#include <algorithm>
#include <functional>
#include <system_error>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "vault/folder_listing.hpp"
#include "vault/vault.hpp"

namespace brisol::vault {

namespace fs = std::filesystem;

std::optional<std::string> escaping_write_folder(const fs::path& vault) {
  // Every folder directly in state/ (the journal's, the run records', any other a writer makes),
  // found through links too: a link there that leads to a folder is written into like one.
  std::vector<fs::path> in_state;
  for (const platform::FolderEntry& entry : list_folder_entries(vault / "state")) {
    // A write's recovery copy is a file the finishing reads, and sets aside (renamed with this
    // prefix) when it is anything else; nothing is ever written into either as a folder.
    if (entry.name.starts_with(".unfinished-") || entry.name.starts_with(".set-aside")) continue;
    const fs::path path = vault / "state" / platform::path_from_utf8(entry.name);
    // A link whose end cannot be looked at leads to no folder to write in.
    const auto leads_to_folder = [&] {
      const platform::KindLook kind = platform::entry_kind(path);
      return kind.is_there() && kind.kind() == platform::EntryKind::Directory;
    };
    if (entry.kind == platform::EntryKind::Directory ||
        (entry.kind == platform::EntryKind::Link && leads_to_folder())) {
      in_state.push_back(path);
    }
  }
  std::ranges::stable_sort(in_state, std::less<>{});  // the first named is the same on every system
  std::vector<fs::path> folders{vault / "state"};
  folders.insert(folders.end(), in_state.begin(), in_state.end());
  for (const fs::path& folder : folders) {
    if (auto inside = resolve_inside_vault(vault, folder); !inside) return inside.error().message();
  }
  return std::nullopt;
}

}  // namespace brisol::vault
