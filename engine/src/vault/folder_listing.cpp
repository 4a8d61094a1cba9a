#include "vault/folder_listing.hpp"

#include <fmt/format.h>

#include "platform/path_text.hpp"
#include "text/utf8.hpp"

namespace brisol::vault {

FolderListingError::FolderListingError(const std::filesystem::path& folder, std::error_code error)
    : std::runtime_error(fmt::format("{}: cannot be listed ({})",
                                     utf8_lossy(platform::path_utf8(folder)), error.message())),
      error_(error) {}

std::vector<platform::FolderEntry> list_folder_entries(const std::filesystem::path& folder) {
  auto listed = platform::list_folder(folder);
  if (listed) return std::move(*listed);
  if (listed.error() == std::errc::no_such_file_or_directory ||
      listed.error() == std::errc::not_a_directory) {
    return {};
  }
  throw FolderListingError(folder, listed.error());
}

std::vector<std::string> list_names_for_tidying(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (auto listed = platform::list_folder(folder)) {
    names.reserve(listed->size());
    for (platform::FolderEntry& entry : *listed) names.push_back(std::move(entry.name));
  }
  return names;
}

}  // namespace brisol::vault
