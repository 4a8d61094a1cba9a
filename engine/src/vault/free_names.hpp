// Free numbered names, the one rule for them: "{stem}-{n}.md" with the least n >= 2 whose name
// is not taken, for every caller whatever it asks (the disk, a listing, the journal's records).
// The disk's answer is kept without a look at every numbered name each time: the names a folder
// holds are listed once per process and kept as a set, so that thousands of notes of one title (an
// LMS feed of same-named events) are named in time proportional to the folder, not to its square.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace brisol::vault {

// "{folder}/{stem}{infix}{ext}" for n <= 1 (the plain name), "{folder}/{stem}{infix}-{n}{ext}"
// above; with an empty folder, the file name alone.
std::string numbered_name(std::string_view folder, std::string_view stem, std::uint64_t n,
                          std::string_view infix = "", std::string_view ext = ".md");

// The names a free name is chosen among: numbered_name's parts, and the first n asked (1: the
// plain name first, then from 2; 2: numbered names only; more: a hint that all below are taken).
struct NameSeries {
  std::string_view folder;
  std::string_view stem;
  std::string_view infix = "";
  std::string_view ext = ".md";
  std::uint64_t first = 1;
};

struct FreeName {
  std::string name;
  std::uint64_t n = 1;
};

// The first name of the series that `taken` does not say is taken.
FreeName first_free_name(const NameSeries& series,
                         const std::function<bool(const std::string&)>& taken);

// "{folder}/{slug}.md", or "{folder}/{slug}-{n}.md" with the least n >= 2 whose file is not there
// (a dangling link counts as there). The name returned is checked on the disk (inside a
// TrustedFolderListings, against the scope's listing of the folder); names the set holds as taken
// are trusted until an entry of the folder is said to change.
std::string find_free_note_path(const std::filesystem::path& vault_root, std::string_view folder,
                                std::string_view slug);

// A name find_free_note_path gave is held for a note still to be written: the set counts it as
// taken until forget_taken_name (the note written, or given up).
void hold_taken_name(const std::filesystem::path& path);

// An entry at `path` is about to appear or disappear: the set forgets what it knew of the name,
// so that its next answer looks at the disk again.
void forget_taken_name(const std::filesystem::path& path);

// While one lives, find_free_note_path lists each folder once more (its first call for the
// folder) and then trusts that listing: a name it did not hold, and that no forget_taken_name has
// named since, is free without a look at the disk. For a run that names a batch of notes under
// the run lock, whose writes create each name exclusively and look at the folder again under the
// writer lock: a name someone else takes meanwhile is refused there, as it would be had it been
// taken just after a look.
class TrustedFolderListings {
 public:
  TrustedFolderListings();
  ~TrustedFolderListings();
  TrustedFolderListings(const TrustedFolderListings&) = delete;
  TrustedFolderListings& operator=(const TrustedFolderListings&) = delete;
};

}  // namespace brisol::vault
