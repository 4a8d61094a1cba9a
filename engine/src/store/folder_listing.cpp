/*
 * Lists a folder's entries for callers that treat an absent folder as an empty one.
 */
#include "store/folder_listing.hpp"

#include <fmt/format.h>

#include "platform/path_text.hpp"
#include "store/utf8.hpp"

namespace brisol::inline store {

FolderListingError::FolderListingError(const std::filesystem::path& folder, std::error_code error)
    : std::runtime_error(fmt::format("{}: cannot be listed ({})",
                                     utf8_lossy(platform::path_utf8(folder)), error.message())),
      error_(error) {}

std::vector<platform::FolderEntry> list_folder_entries(const std::filesystem::path& folder) {
  auto listed = platform::list_folder(folder);
  if (listed) return std::move(*listed);
  if (listed.error() == std::errc::no_such_file_or_directory ||
      listed.error() == std::errc::not_a_directory) {
    // A missing path or a plain file gives no entries; other failures throw, so an unreadable
    // folder is not mistaken for an empty one.
    return {};
  }
  throw FolderListingError(folder, listed.error());
}

}  // namespace brisol::inline store
