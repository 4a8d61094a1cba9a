// Folder listings as the engine's readers take them: a missing folder (or a file where the folder
// would be) holds nothing, and a folder that is there but cannot be listed stops the command with
// an error naming it. It never reads as an empty folder: a run that went on would take every note
// or journal day in it for gone (a hand edit left unjournaled, an index written from nothing).
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_system.hpp"

namespace brisol::vault {

// The failure of a listing: "{folder}: cannot be listed ({error})". Raised, not returned: every
// reader of a folder would otherwise have to carry it, and it ends the command whatever it was
// doing (the rank run ends its run record with it, as an I/O error).
class FolderListingError : public std::runtime_error {
 public:
  FolderListingError(const std::filesystem::path& folder, std::error_code error);
  const std::error_code& error() const { return error_; }

 private:
  std::error_code error_;
};

// The entries of `folder` in the order the system lists them; none when it is missing or not a
// folder. Throws FolderListingError when it cannot be listed.
std::vector<platform::FolderEntry> list_folder_entries(const std::filesystem::path& folder);

// The same entries, each handed to `take` as it is read (its name lives only during the call):
// none when the folder is missing or not a folder. Throws FolderListingError when it cannot be
// listed, also after some entries were handed.
void visit_folder_entries(const std::filesystem::path& folder,
                          const std::function<void(std::string_view, platform::EntryKind)>& take);

// Whether `folder` is a folder to list: not when nothing is there or something else is. One that
// cannot be looked at is to be listed: the listing tells, and stops the command when it cannot
// either (a folder read as missing would leave every note in it unseen).
bool folder_to_list(const std::filesystem::path& folder);

// The names in `folder` for a tidying pass that may skip what it cannot see (temporary files
// left behind): none when the folder is missing or cannot be listed.
std::vector<std::string> list_names_for_tidying(const std::filesystem::path& folder);

}  // namespace brisol::vault
