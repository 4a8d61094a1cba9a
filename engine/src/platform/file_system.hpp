// The file system calls the engine makes besides reading and writing files: listing a folder,
// looking at what a path names, making folders, removing an entry, and a path's absolute and
// resolved forms. Every other module makes these calls through here: on Windows each takes a path
// of any length (the long form past the old 260-character limit), and a listing that fails says
// so instead of reading as an empty folder.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_kind.hpp"

namespace brisol::platform {

// One entry of a folder: its name (the bytes on Linux; UTF-8 on Windows, where an unpaired
// surrogate reads as U+FFFD) and what it is, a link not followed.
struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
};

// The entries of `folder` in the order the system lists them ("." and ".." left out). Absent when
// no folder is there; a file where the folder would be cannot tell (the error
// not_a_directory), and a failure part-way cannot tell, never a shorter list.
Look<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// As list_folder, handing each entry to `take` as it is read instead of gathering them: a folder
// of thousands of notes then costs no string per name. The name lives only during the call. There
// (with how many entries were handed), absent or cannot tell as list_folder; a listing that fails
// part-way has handed some entries already, and its caller drops what it took.
Look<std::size_t> visit_folder(const std::filesystem::path& folder,
                               const std::function<void(std::string_view, EntryKind)>& take);

// What the path names with every link followed: absent when nothing is there (a dangling link
// included), else its kind (never Link).
KindLook entry_kind(const std::filesystem::path& path);

// Makes the folder and the missing folders above it; nothing when it is a folder already. A file
// in the way is the error not_a_directory (or file_exists for the last name).
std::error_code make_folders(const std::filesystem::path& folder);

// Removes the file or empty folder at the path (a link itself, not what it leads to); nothing
// when there is none.
std::error_code remove_entry(const std::filesystem::path& path);

// A second name for the file at `existing`: fails when anything is at `name` already
// (file_exists), and where the file system has no links (not_supported on FAT drives).
std::error_code link_file(const std::filesystem::path& existing, const std::filesystem::path& name);

// The path made absolute against the current folder (on Windows with "." and ".." applied, as the
// system does).
std::expected<std::filesystem::path, std::error_code> absolute_path(
    const std::filesystem::path& path);

// The absolute path of what exists at `path`, "." and ".." applied and links resolved (Windows:
// reparse points are left as they are, as its C++ library does); absent when nothing is there.
Look<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Where the link at `path` leads, as written in the link (Windows: the error not_supported).
std::expected<std::filesystem::path, std::error_code> link_target(
    const std::filesystem::path& path);

// The last name of what exists at `path` as its folder holds it, in UTF-8: on Windows, where a
// name is found whatever its letter case, the stored spelling ("ESSAY.md" finds "essay.md"); on
// Linux the name as given. Absent when nothing is there.
Look<std::string> stored_name(const std::filesystem::path& path);

// The current folder, or an empty path when it cannot be read.
std::filesystem::path current_folder();

}  // namespace brisol::platform
