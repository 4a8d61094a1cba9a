// The vault's notes by id and by name (letter case as Windows compares it), listed once through
// the note table and kept up to date by whoever moves or makes notes: the listing sync places
// notes against and looks ids up in.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brisol::vault {

// A listed entry that does not read as a note: path, reason, and whether its bytes could not be
// read or they are not a note's. Either may be any note of the records, most likely the one
// whose place it is.
struct UnreadableNote {
  enum class Kind {
    kNotRead,   // its bytes could not be read
    kNotANote,  // frontmatter that does not parse, too large to read, a special file
  };
  std::string path;
  std::string reason;
  Kind kind;
};

// The notes of the vault by id and by name, listed once (through the note table) and kept up to
// date as sync moves and makes notes.
class VaultNotes {
 public:
  // The listing, or the "{folder}: cannot be listed (...)" of a folder that cannot be.
  static std::expected<VaultNotes, std::string> list(const std::filesystem::path& vault);

  // The paths of the notes that carry `id`, in listing order (archived copies included).
  std::vector<std::string> holders(std::string_view id) const;
  // The path of the entry whose name is `rel`'s in letter case as Windows compares it (the first
  // in byte order where a system that tells case apart holds several), or none.
  std::optional<std::string> at(std::string_view rel) const;
  // Whether an entry of exactly that name is listed.
  bool holds(std::string_view rel) const { return id_of_.contains(std::string(rel)); }
  // The id of the note at `rel` (empty for an entry without a readable id).
  std::string id_at(std::string_view rel) const;
  // The entries that do not read as notes, in listing order (an entry that cannot be read may
  // carry any id).
  const std::vector<UnreadableNote>& unreadable() const { return unreadable_; }
  // The first of them of `kind`, or none.
  const UnreadableNote* first_unreadable(UnreadableNote::Kind kind) const;
  // The reason the entry at `rel` (exactly) cannot be read as a note, or none.
  std::optional<std::string> unreadable_at(std::string_view rel) const;

  void moved(const std::string& from, const std::string& to);
  void added(const std::string& rel, const std::string& id);
  void dropped(const std::string& rel);

 private:
  std::map<std::string, std::string> id_of_;                       // rel -> id (may be empty)
  std::unordered_map<std::string, std::set<std::string>> by_key_;  // case key -> rels
  std::unordered_map<std::string, std::vector<std::string>> by_id_;
  std::vector<UnreadableNote> unreadable_;
};

// Why the entry at `rel` cannot be read as a note: the listing's reason, or, for a name it did not
// list, something there that no listing takes for a note (or that cannot be looked at). None when
// nothing is there or a note that reads is.
std::optional<std::string> unreadable_note_at(const std::filesystem::path& vault,
                                              const VaultNotes& notes, const std::string& rel);

// The first name "{folder}/{stem}{infix}.md", then "{folder}/{stem}{infix}-{n}.md", that no
// listed entry holds in letter case as Windows compares it, `stem` being the file name of `rel`
// (a note path) without ".md".
std::string free_listed_name(const VaultNotes& notes, std::string_view folder, std::string_view rel,
                             std::string_view infix);

}  // namespace brisol::vault
