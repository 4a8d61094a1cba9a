// The ".md" entries of the eight note folders, held for a look at one note's id: every name in
// one text and found by its vault-relative path through a table of hashes. Nothing is sorted and
// no string is made per name, so listing a vault of thousands of notes costs little more than the
// system's listing itself when the look reads only a few of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brisol::vault {

class NoteFolderNames {
 public:
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);

  // Lists the note folders of the vault at `root` (FolderListingError when one cannot be).
  explicit NoteFolderNames(const std::filesystem::path& root);

  std::uint32_t size() const { return static_cast<std::uint32_t>(entries_.size()); }
  // The entry's vault-relative path as the vault-wide listing spells it ("/" between the folder
  // and the name, a backslash read as "/", bytes that are not UTF-8 as U+FFFD).
  std::string rel(std::uint32_t at) const;
  // The entry's path below `root`, its name as the system listed it.
  std::filesystem::path path(const std::filesystem::path& root, std::uint32_t at) const;
  // The first entry, in listing order (the folders in their usual order, each as the system
  // lists it), whose vault-relative path is `rel`; kNone when none is. next_same() gives the
  // others: names that are not UTF-8 can read as one path.
  std::uint32_t find(std::string_view rel) const;
  std::uint32_t next_same(std::uint32_t at) const { return entries_[at].next_same; }

 private:
  struct Entry {
    std::uint32_t at = 0;         // into text_: the path, then the name when it is not in it
    std::uint16_t rel_size = 0;   // of the path
    std::uint16_t name_size = 0;  // as listed
    std::uint8_t folder = 0;      // of NOTE_FOLDERS
    bool plain = true;            // the path is "<folder>/<name>"
    std::uint32_t next_same = kNone;
  };
  std::string_view rel_of(const Entry& entry) const {
    return std::string_view(text_).substr(entry.at, entry.rel_size);
  }
  std::string_view name(const Entry& entry) const;
  std::size_t slot_of(std::string_view rel) const;
  void index();

  std::string text_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entries by hash of their paths; kNone where empty
};

}  // namespace brisol::vault
