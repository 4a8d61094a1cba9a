/*
 * Turns the platform's outcomes for a folder into entries, nothing or an exception. Listing and
 * visiting share one rule: a missing folder or a path that is no directory holds nothing, and
 * other failures throw FolderListingError. The tidying variant gives no names instead of throwing
 * it.
 */
#include "vault/folder_listing.hpp"

#include <fmt/format.h>

#include "platform/path_text.hpp"
#include "text/utf8.hpp"

namespace brisol::vault {

// A path need not be valid UTF-8, so it is converted lossily to keep the message readable text.
FolderListingError::FolderListingError(const std::filesystem::path& folder, std::error_code error)
    : std::runtime_error(fmt::format("{}: cannot be listed ({})",
                                     utf8_lossy(platform::path_utf8(folder)), error.message())),
      error_(error) {}

std::vector<platform::FolderEntry> list_folder_entries(const std::filesystem::path& folder) {
  auto listed = platform::list_folder(folder);
  if (listed.is_there()) return std::move(listed).value();
  // A file at this path arrives as an error, not as absent, so it needs its own test.
  if (listed.is_absent() || listed.error() == std::errc::not_a_directory) return {};
  throw FolderListingError(folder, listed.error());
}

void visit_folder_entries(const std::filesystem::path& folder,
                          const std::function<void(std::string_view, platform::EntryKind)>& take) {
  const auto listed = platform::visit_folder(folder, take);
  if (listed.is_there() || listed.is_absent() || listed.error() == std::errc::not_a_directory) {
    return;
  }
  throw FolderListingError(folder, listed.error());
}

bool folder_to_list(const std::filesystem::path& folder) {
  const platform::KindLook kind = platform::entry_kind(folder);
  if (kind.cannot_tell()) return true;
  // The kind is asked for only once something is known to be there.
  return kind.is_there() && kind.kind() == platform::EntryKind::Directory;
}

std::vector<std::string> list_names_for_tidying(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  auto listed = platform::list_folder(folder);
  if (!listed.is_there()) return names;  // absent or cannot tell: nothing to tidy this run
  for (platform::FolderEntry entry : std::move(listed).value()) {
    names.push_back(std::move(entry.name));
  }
  return names;
}

}  // namespace brisol::vault
