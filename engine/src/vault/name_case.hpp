// Names that differ only in letter case: a Windows desktop holds them as one file, so a vault
// shared with one must not hold two notes under them. The key is the name with each character
// upper-cased by Unicode's simple mapping, which is how NTFS compares names.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brisol::vault {

// The name as Windows compares it: two names with one key are one file there.
std::string name_case_key(std::string_view name);

// "a name that differs only in letter case from {twin}: {shown}", the refusal of a note made
// or moved onto a twin's name.
std::string case_twin_text(std::string_view twin, std::string_view shown);

// CaseTwins().twin_of(root, path) for one path alone: each folder's entries are compared with the
// path's name as they are listed, without a key made and kept for every entry (a note folder
// holds thousands, and a move checks its destination twice).
std::optional<std::string> case_twin_of(const std::filesystem::path& root,
                                        const std::filesystem::path& path);

// The folders' listings taken once and kept, for checking many paths (a batch of new notes)
// without listing a folder per path.
class CaseTwins {
 public:
  // The vault-relative path of an entry the vault already holds (or that was added) whose name,
  // or the name of one of its folders, differs from the path's only in letter case; nothing
  // when there is none or when an entry of exactly that name is there (that is the same file).
  std::optional<std::string> twin_of(const std::filesystem::path& root,
                                     const std::filesystem::path& path);
  // A path about to be made: later paths of the batch are checked against it too.
  void add(const std::filesystem::path& path);

 private:
  struct Folder {
    std::unordered_map<std::string, std::string> by_key;  // key -> a name as the folder holds it
  };
  Folder& folder(const std::filesystem::path& dir);
  std::map<std::filesystem::path, Folder> folders_;
};

}  // namespace brisol::vault
