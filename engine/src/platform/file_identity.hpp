// The identity of a file on its device (device and inode numbers): two paths name the same file
// exactly when their identities are equal, whatever links or spellings lead to it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/look.hpp"

namespace brisol::platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of what the path names, links followed: absent when nothing is there (a link
// leading nowhere included), cannot tell when the look fails.
Look<FileIdentity> file_identity(const std::filesystem::path& path);

// The identity and whether it is a folder, from one look at the path.
struct FileFacts {
  FileIdentity identity;
  bool directory = false;
};
Look<FileFacts> file_facts(const std::filesystem::path& path);

}  // namespace brisol::platform
