#include "vault/vault.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_identity.hpp"
#include "platform/file_kind.hpp"
#include "platform/file_read.hpp"
#include "platform/path_text.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "vault/folder_listing.hpp"
#include "vault/ids.hpp"
#include "vault/new_note_target.hpp"
#include "vault/note_cache.hpp"
#include "vault/note_folder_names.hpp"
#include "vault/note_path.hpp"
#include "vault/note_table.hpp"

namespace brisol::vault {

namespace {

// Link hops followed while resolving a dangling link (the usual system limit).
constexpr int kMaxLinkHops = 40;

// The components of a path as the containment and prefix tests see them: empty components
// (a trailing separator) and "." after the first component are dropped.
std::vector<fs::path> components_of(const fs::path& p) {
  std::vector<fs::path> out;
  bool first = true;
  for (const auto& c : p) {
    const auto& s = platform::path_utf8(c);
    const bool skip = s.empty() || (s == "." && !first);
    first = false;
    if (!skip) out.push_back(c);
  }
  return out;
}

bool starts_with_components(const std::vector<fs::path>& whole,
                            const std::vector<fs::path>& prefix) {
  if (prefix.size() > whole.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (whole[i].native() != prefix[i].native()) return false;
  }
  return true;
}

// The path with `prefix` removed, joined with "/"; nothing when it does not begin with it.
std::optional<std::string> strip_prefix_text(const fs::path& path, const fs::path& prefix) {
  const auto whole = components_of(path);
  const auto head = components_of(prefix);
  if (!starts_with_components(whole, head)) return std::nullopt;
  std::string out;
  for (std::size_t i = head.size(); i < whole.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out += platform::path_utf8(whole[i]);
  }
  return out;
}

std::string slashed_text(std::string_view raw) {
  std::string out = utf8_lossy(raw);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

fs::path real_path(const fs::path& path, int hops) {
  fs::path abs = path;
  if (abs.is_relative()) {
    if (fs::path cwd = platform::current_folder(); !cwd.empty()) abs = cwd / path;
  }
  if (auto whole = platform::canonical_path(abs); whole.is_there()) return std::move(whole).value();

  const auto comps = components_of(abs);
  for (std::size_t n = comps.size(); n >= 1; --n) {
    fs::path prefix;
    for (std::size_t i = 0; i < n; ++i) prefix /= comps[i];
    // A name that cannot be looked at is passed over as a missing one: the path is then applied
    // lexically from a shorter one, and the write through it reports the real error.
    const platform::KindLook kind = platform::entry_kind_no_follow(prefix);
    if (!kind.is_there()) continue;
    std::optional<fs::path> base;
    if (auto canon = platform::canonical_path(prefix); canon.is_there()) {
      base = std::move(canon).value();
    } else if (kind.kind() == platform::EntryKind::Link && hops < kMaxLinkHops) {
      // A dangling link: what is written through it lands where it points.
      if (auto target = platform::link_target(prefix)) {
        base = real_path(prefix.parent_path() / *target, hops + 1);
      }
    }
    if (!base) continue;
    for (std::size_t i = n; i < comps.size(); ++i) {
      const auto& c = platform::path_utf8(comps[i]);
      if (c == ".") continue;
      if (c == "..") {
        if (base->has_relative_path()) *base = base->parent_path();
        continue;
      }
      *base /= comps[i];
    }
    return *base;
  }
  return abs;
}

}  // namespace

std::string path_display_text(const fs::path& path) {
  return utf8_lossy(platform::path_utf8(path));
}

std::string listed_name_text(const fs::path& folder, const fs::path& path) {
  const auto& whole = path.native();
  const auto& head = folder.native();
  if (!head.empty() && whole.size() > head.size() + 1 && whole.starts_with(head) &&
      (whole[head.size()] == '/' || whole[head.size()] == fs::path::preferred_separator)) {
    return std::string(platform::path_utf8(fs::path(whole.substr(head.size() + 1))));
  }
  return std::string(platform::path_name_utf8(path));
}

std::string vault_rel_path(const fs::path& root, const fs::path& path) {
  if (auto rest = strip_prefix_text(path, root)) return slashed_text(*rest);
  return slashed_text(platform::path_utf8(path));
}

std::string relative_note_path(const fs::path& root, const fs::path& path) {
  if (auto rest = strip_prefix_text(path, root)) return slashed_text(*rest);
  if (auto rest = strip_prefix_text(path, resolve_real_path(root))) return slashed_text(*rest);
  return vault_rel_path(root, path);
}

fs::path resolve_real_path(const fs::path& path) { return real_path(path, 0); }

platform::Presence path_presence(const fs::path& path) {
  return platform::presence_no_follow(path);
}

std::string file_name_text(const fs::path& path) {
  const auto comps = components_of(path);
  if (comps.empty()) return {};
  const auto& last = comps.back();
  const auto& s = platform::path_utf8(last);
  if (s == "." || s == ".." || last.has_root_directory()) return {};
  return utf8_lossy(s);
}

std::string file_stem_text(const fs::path& path) {
  const std::string name = file_name_text(path);
  if (name.empty()) return {};
  return utf8_lossy(platform::path_utf8(platform::path_from_utf8(name).stem()));
}

std::string TargetError::message() const {
  switch (kind) {
    case Kind::EscapesVault:
      return fmt::format("target escapes the vault: {}", subject);
    case Kind::UnknownId:
      return fmt::format("unknown id: {}", subject);
    case Kind::NotANote:
      return fmt::format(
          "not a note: {} (notes are .md files under tasks/, approvals/, archive/, courses/, "
          "issues/, info/, commitments/ or grades/)",
          subject);
    case Kind::UnholdableName:
      return fmt::format("a name Windows cannot hold: {}", subject);
    case Kind::Backslash:
      return fmt::format("a name holding \"\\\": {} (folders are written with \"/\")", subject);
    case Kind::InSubFolder:
      return fmt::format("not directly in a note folder: {} (rank lists no note in a sub-folder)",
                         subject);
    case Kind::Unreadable:
      return fmt::format("target unreadable: {}", subject);
    case Kind::NoSuchNote:
      break;
  }
  return fmt::format("no such note: {}", subject);
}

bool is_unholdable_name(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return true;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f ||
        std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return true;
    }
  }
  const std::string base = ascii_lower(name.substr(0, name.find('.')));
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  if (!base.starts_with("com") && !base.starts_with("lpt")) return false;
  const std::string_view number = std::string_view(base).substr(3);
  // COM1 to COM9 and LPT1 to LPT9, and with a superscript one, two or three as well.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00b9" ||
         number == "\u00b2" || number == "\u00b3";
}

FolderWalk::FolderWalk(const fs::path& folder)
    : folder_(folder), entries_(list_folder_entries(folder)) {}

const platform::FolderEntry* FolderWalk::next() {
  if (next_ == entries_.size()) return nullptr;
  return &entries_[next_++];
}

bool is_regular_entry(const FolderWalk& listing, const platform::FolderEntry& entry) {
  if (entry.kind != platform::EntryKind::Link) return entry.kind == platform::EntryKind::Regular;
  // A link that cannot be followed just now names no note that can be read.
  const platform::KindLook kind =
      platform::entry_kind(listing.folder() / platform::path_from_utf8(entry.name));
  return kind.is_there() && kind.kind() == platform::EntryKind::Regular;
}

namespace {

// A name whose extension (as path::extension reads it) is exactly "md": a name of only ".md"
// has none.
bool has_md_extension(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

}  // namespace

std::optional<std::string> next_md_file_name(FolderWalk& listing) {
  while (const platform::FolderEntry* entry = listing.next()) {
    if (entry->name.ends_with(".md") && is_valid_utf8(entry->name) &&
        is_regular_entry(listing, *entry)) {
      return entry->name;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> next_md_file_path(FolderWalk& listing) {
  while (const platform::FolderEntry* entry = listing.next()) {
    if (has_md_extension(entry->name) && is_regular_entry(listing, *entry)) {
      return listing.folder() / platform::path_from_utf8(entry->name);
    }
  }
  return std::nullopt;
}

namespace {

using PathList = std::vector<fs::path>;

// The final component's bytes. Every path of one listing is the folder joined with a name, so
// comparing names by bytes orders them as path::compare would, without parsing components.
platform::PathTextView file_name_bytes(const fs::path& path) {
  return platform::path_name_utf8(path);
}

// Paths of one listing by file name, byte order.
bool file_name_order(const fs::path& a, const fs::path& b) {
  return file_name_bytes(a) < file_name_bytes(b);
}

// The ".md" entries of a folder, each name held once: sorted by name, and the listing order as
// positions in that list. The names are joined with the folder into paths only when a reader
// asks for them (list_note_paths): the vault-wide listing, over every folder, needs none.
struct FolderListing {
  fs::path folder;
  std::vector<std::string> names;  // UTF-8, in byte order
  std::vector<std::size_t> listed;
  // The other names (no ".md"): subfolders, and the temporary files the run's sweep of
  // leftovers looks for. A note folder holds few.
  std::vector<std::string> others;
  // Every name stands in its vault-relative path as it is (valid UTF-8, no backslash): the rows
  // then come in name order and `listed` is not asked for.
  bool plain = true;

  const PathList& paths() const {
    std::call_once(paths_made, [this] {
      sorted.reserve(names.size());
      for (const std::string& name : names) {
        sorted.push_back(folder / platform::path_from_utf8(name));
      }
    });
    return sorted;
  }

 private:
  mutable std::once_flag paths_made;
  mutable PathList sorted;
};

// A name that stands in its vault-relative path as it is.
bool is_plain_name(std::string_view name) {
  return name.find('\\') == std::string_view::npos && is_valid_utf8(name);
}

// From the run's cache within a read scope.
std::shared_ptr<const FolderListing> folder_listing(const fs::path& folder) {
  constexpr std::string_view kName = "md-paths";
  if (auto hit = find_cached_value(CachedValueLife::Listing, kName, folder)) {
    return std::static_pointer_cast<const FolderListing>(hit);
  }
  // The names as the system lists them, with the ".md" extension as path::extension reads it
  // (a name of only ".md" has none). Names in one folder differ, so their byte order is total.
  std::vector<std::string> names;
  std::vector<std::string> others;
  for (platform::FolderEntry& entry : list_folder_entries(folder)) {
    (has_md_extension(entry.name) ? names : others).push_back(std::move(entry.name));
  }
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&names](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  auto folder_paths = std::make_shared<FolderListing>();
  folder_paths->folder = folder;
  folder_paths->others = std::move(others);
  folder_paths->names.reserve(names.size());
  folder_paths->listed.resize(names.size());
  for (std::size_t at = 0; at < order.size(); ++at) {
    folder_paths->names.push_back(std::move(names[order[at]]));
    folder_paths->listed[order[at]] = at;
    folder_paths->plain = folder_paths->plain && is_plain_name(folder_paths->names.back());
  }
  keep_cached_value(CachedValueLife::Listing, kName, folder, folder_paths);
  return folder_paths;
}

struct VaultRow {
  std::string rel;
  ListedNotePath path;  // into the folder listings the rows keep
  // Where the one "/" of a "folder/name" path is (npos for any other shape): such paths compare
  // as two texts, without splitting them into components again on every comparison.
  std::size_t cut = std::string::npos;
};
struct VaultRows {
  std::vector<std::shared_ptr<const FolderListing>> folders;
  std::vector<VaultRow> rows;
};

std::size_t folder_name_cut(std::string_view rel) {
  const std::size_t cut = rel.find('/');
  if (cut == std::string_view::npos || cut == 0 || cut + 1 == rel.size()) return std::string::npos;
  if (rel.find('/', cut + 1) != std::string_view::npos) return std::string::npos;
  if (rel.substr(0, cut) == "." || rel.substr(cut + 1) == ".") return std::string::npos;
  return cut;
}

// vault_path_order of the rows' paths.
bool vault_row_order(const VaultRow& a, const VaultRow& b) {
  if (a.cut == std::string::npos || b.cut == std::string::npos) {
    return vault_path_order(a.rel, b.rel);
  }
  const std::string_view ra = a.rel;
  const std::string_view rb = b.rel;
  if (auto c = compare_text(ra.substr(0, a.cut), rb.substr(0, b.cut)); c != 0) return c < 0;
  return compare_text(ra.substr(a.cut + 1), rb.substr(b.cut + 1)) < 0;
}

// Every ".md" entry of the note folders, sorted by vault-relative path (stable, from the
// folders' listing order).
std::shared_ptr<const VaultRows> vault_rows(const fs::path& root) {
  constexpr std::string_view kName = "vault-rows";
  if (auto hit = find_cached_value(CachedValueLife::VaultListing, kName, root)) {
    return std::static_pointer_cast<const VaultRows>(hit);
  }
  auto rows = std::make_shared<VaultRows>();
  // vault_rel_path(root, path) for a path the listing of root/folder gave: the root's
  // components are dropped, leaving the folder and the name.
  auto add = [&](std::string_view folder, const FolderListing& listing, std::size_t at) {
    const std::string_view name = listing.names[at];
    // Most names are valid UTF-8 without a backslash, and stand in the path as they are (the
    // listing says so of all its names at once).
    std::string rel;
    if (listing.plain || is_plain_name(name)) {
      rel.reserve(folder.size() + 1 + name.size());
      rel.append(folder).append(1, '/').append(name);
    } else {
      rel = slashed_text(fmt::format("{}/{}", folder, name));
    }
    const std::size_t cut = folder_name_cut(rel);
    const bool plain = cut != std::string::npos && std::string_view(rel).substr(cut + 1) == name;
    rows->rows.push_back({std::move(rel), ListedNotePath(&listing.folder, name), cut});
    return plain;
  };
  // Folders in byte order, each listing's names in byte order: that is the rows' order already
  // when every name stands in its row as it is. Otherwise (a backslash, which makes a path of
  // more parts, or bytes that are not UTF-8, which read as U+FFFD and can make two names one)
  // the rows are sorted from the listing order, as before.
  std::array<std::string_view, NOTE_FOLDERS.size()> folders = NOTE_FOLDERS;
  std::sort(folders.begin(), folders.end(),
            [](std::string_view a, std::string_view b) { return compare_text(a, b) < 0; });
  bool plain = true;
  for (std::string_view folder : folders) {
    const auto& listing = rows->folders.emplace_back(folder_listing(root / folder));
    for (std::size_t at = 0; at < listing->names.size(); ++at) {
      plain = add(folder, *listing, at) && plain;
    }
  }
  if (!plain) {
    rows->rows.clear();
    for (std::size_t i = 0; i < NOTE_FOLDERS.size(); ++i) {
      const auto at_folder = std::find(folders.begin(), folders.end(), NOTE_FOLDERS[i]);
      const auto& listing = rows->folders[static_cast<std::size_t>(at_folder - folders.begin())];
      for (const std::size_t at : listing->listed) add(NOTE_FOLDERS[i], *listing, at);
    }
    std::stable_sort(rows->rows.begin(), rows->rows.end(), vault_row_order);
  }
  keep_cached_value(CachedValueLife::VaultListing, kName, root, rows);
  return rows;
}

}  // namespace

std::shared_ptr<const std::vector<fs::path>> list_note_paths_shared(const fs::path& folder) {
  auto listing = folder_listing(folder);
  const PathList* sorted = &listing->paths();
  return std::shared_ptr<const PathList>(std::move(listing), sorted);
}

std::shared_ptr<const std::vector<std::string>> list_note_names_shared(const fs::path& folder) {
  auto listing = folder_listing(folder);
  const std::vector<std::string>* names = &listing->names;
  return std::shared_ptr<const std::vector<std::string>>(std::move(listing), names);
}

std::vector<std::string> list_other_names(const fs::path& folder) {
  return folder_listing(folder)->others;
}

std::vector<fs::path> list_note_paths(const fs::path& folder) {
  return *list_note_paths_shared(folder);
}

namespace {

constexpr std::string_view kFolderListing = "md-paths";

// The ".md" name of a note path, or nothing for a name no folder listing keeps.
std::optional<std::string> listed_name(const fs::path& path) {
  std::string name(platform::path_name_utf8(path));
  if (!(name.size() > 3 && name.ends_with(".md"))) return std::nullopt;
  return name;
}

// `listing` with `gone` taken out and `added` put in (either may be absent): the names stay in
// byte order, and a name added comes last in the system's order.
std::shared_ptr<const FolderListing> listing_with(const FolderListing& listing,
                                                  const std::optional<std::string>& gone,
                                                  const std::optional<std::string>& added) {
  auto out = std::make_shared<FolderListing>();
  out->folder = listing.folder;
  out->plain = listing.plain;
  // The system's order as positions into `names`, so that entries can come and go.
  std::vector<std::size_t> system(listing.listed);
  std::vector<std::string> names = listing.names;
  if (gone) {
    const auto at = std::lower_bound(names.begin(), names.end(), *gone);
    if (at != names.end() && *at == *gone) {
      const auto pos = static_cast<std::size_t>(at - names.begin());
      names.erase(at);
      std::erase(system, pos);
      for (std::size_t& p : system) p -= p > pos ? 1 : 0;
    }
  }
  if (added) {
    const auto at = std::lower_bound(names.begin(), names.end(), *added);
    if (at == names.end() || *at != *added) {
      const auto pos = static_cast<std::size_t>(at - names.begin());
      names.insert(at, *added);
      for (std::size_t& p : system) p += p >= pos ? 1 : 0;
      system.push_back(pos);
      out->plain = out->plain && is_plain_name(*added);
    }
  }
  out->names = std::move(names);
  out->listed = std::move(system);
  return out;
}

}  // namespace

RenameListings::RenameListings(const fs::path& from, const fs::path& to) : from_(from), to_(to) {
  from_listing_ = find_cached_value(CachedValueLife::Listing, kFolderListing, from.parent_path());
  to_listing_ = find_cached_value(CachedValueLife::Listing, kFolderListing, to.parent_path());
}

void RenameListings::renamed() {
  const fs::path from_folder = from_.parent_path();
  const fs::path to_folder = to_.parent_path();
  const std::optional<std::string> gone = listed_name(from_);
  const std::optional<std::string> added = listed_name(to_);
  auto put_back = [](const fs::path& folder, const std::shared_ptr<const FolderListing>& listing) {
    // A listing whose names do not all stand as they are would need the system's order of the
    // new name, which only a new listing gives.
    if (listing->plain)
      keep_cached_value(CachedValueLife::Listing, kFolderListing, folder, listing);
  };
  if (from_folder == to_folder) {
    if (from_listing_) {
      put_back(
          from_folder,
          listing_with(*std::static_pointer_cast<const FolderListing>(from_listing_), gone, added));
    }
    return;
  }
  // One folder under two spellings (or a folder gone) is listed again: each spelling's listing
  // would take only its own half of the move. A folder whose identity cannot be told is listed
  // again too.
  const auto from_identity = platform::file_identity(from_folder);
  const auto to_identity = platform::file_identity(to_folder);
  if (!from_identity.is_there() || !to_identity.is_there() ||
      from_identity.value() == to_identity.value()) {
    return;
  }
  if (from_listing_) {
    put_back(from_folder,
             listing_with(*std::static_pointer_cast<const FolderListing>(from_listing_), gone,
                          std::nullopt));
  }
  if (to_listing_) {
    put_back(to_folder, listing_with(*std::static_pointer_cast<const FolderListing>(to_listing_),
                                     std::nullopt, added));
  }
}

std::vector<fs::path> list_md_paths(const fs::path& folder) {
  PathList paths;
  FolderWalk listing(folder);
  while (auto path = next_md_file_path(listing)) paths.push_back(std::move(*path));
  std::stable_sort(paths.begin(), paths.end(), file_name_order);
  return paths;
}

std::shared_ptr<const std::vector<VaultNoteEntry>> list_vault_notes_shared(const fs::path& root) {
  constexpr std::string_view kName = "vault-notes";
  if (auto hit = find_cached_value(CachedValueLife::Contents, kName, root)) {
    return std::static_pointer_cast<const std::vector<VaultNoteEntry>>(hit);
  }
  const auto rows = vault_rows(root);
  auto entries = std::make_shared<std::vector<VaultNoteEntry>>();
  entries->reserve(rows->rows.size());
  for (const VaultRow& row : rows->rows) {
    entries->push_back({*row.path, load_note_shared(*row.path)});
  }
  keep_cached_value(CachedValueLife::Contents, kName, root, entries);
  return entries;
}

namespace {
constexpr std::string_view kVaultNoteFacts = "vault-note-facts";
}  // namespace

std::shared_ptr<const std::vector<NoteFactsRow>> cached_vault_note_facts(const fs::path& root) {
  return std::static_pointer_cast<const std::vector<NoteFactsRow>>(
      find_cached_value(CachedValueLife::Contents, kVaultNoteFacts, root));
}

std::shared_ptr<const std::vector<NoteFactsRow>> list_vault_note_facts(const fs::path& root) {
  if (auto hit = cached_vault_note_facts(root)) return hit;
  // The rows point into the folder listings: the list keeps them.
  struct Kept {
    std::shared_ptr<const VaultRows> listing;
    std::shared_ptr<const std::vector<NoteFactsRow>> facts;
  };
  auto kept = std::make_shared<Kept>();
  kept->listing = vault_rows(root);
  std::vector<NoteFactsReader::NoteRef> notes;
  notes.reserve(kept->listing->rows.size());
  for (const VaultRow& row : kept->listing->rows) notes.push_back({row.rel, row.path});
  NoteFactsReader reader(root);
  kept->facts = std::make_shared<const std::vector<NoteFactsRow>>(reader.rows(notes));
  // The run keeps the rows alone, not the folder listings their paths point into: a listing
  // dropped for a new entry is let go while the facts of its notes still serve.
  reader.keep_fresh(kept->facts);
  std::shared_ptr<const std::vector<NoteFactsRow>> facts(kept, kept->facts.get());
  keep_cached_value(CachedValueLife::Contents, kVaultNoteFacts, root, facts);
  return facts;
}

std::shared_ptr<const std::vector<NoteFactsRow>> list_note_facts_for_id_of(const fs::path& root,
                                                                           std::string_view rel) {
  struct Kept {
    std::deque<fs::path> paths;  // the rows' paths
    std::vector<NoteFactsRow> facts;
  };
  auto kept = std::make_shared<Kept>();
  const NoteFolderNames names(root);
  const std::uint32_t own = names.find(rel);
  if (own != NoteFolderNames::kNone) {
    // A few notes: each read as it stands, on this thread. The table only says which to read:
    // proving and parsing all of it would cost what the vault holds.
    const NoteFacts looked = read_note_facts(names.path(root, own));
    const std::string& id = looked.id;
    // Which entries to read: the note itself and, when it reads with an id, every note the table
    // keeps no row for, keeps as carrying that id, or keeps as one that does not load.
    std::vector<char> skipped(names.size(), 0);
    if (looked.readable && !id.empty()) {
      const bool hinted =
          scan_note_id_hints(root, [&](std::string_view path, std::optional<NoteIdHint> hint) {
            const char skip = hint && hint->first && hint->second != id ? 1 : 0;
            for (std::uint32_t at = names.find(path); at != NoteFolderNames::kNone;
                 at = names.next_same(at)) {
              skipped[at] = skip;
            }
          });
      if (!hinted) std::ranges::fill(skipped, 0);
    } else {
      std::ranges::fill(skipped, 1);
    }
    skipped[own] = 0;
    // In the vault-wide listing's order: by path, names of one path in listing order.
    std::vector<VaultRow> wanted;
    const fs::path* own_path = nullptr;
    for (std::uint32_t at = 0; at < names.size(); ++at) {
      if (skipped[at]) continue;
      std::string wanted_rel = names.rel(at);
      const std::size_t cut = folder_name_cut(wanted_rel);
      const fs::path& path = kept->paths.emplace_back(names.path(root, at));
      if (at == own) own_path = &path;
      wanted.push_back({std::move(wanted_rel), &path, cut});
    }
    std::stable_sort(wanted.begin(), wanted.end(), vault_row_order);
    kept->facts.reserve(wanted.size());
    for (VaultRow& row : wanted) {
      const fs::path& path = *row.path.whole();
      // The note itself was read above.
      NoteFacts facts = &path == own_path ? looked : read_note_facts(path);
      kept->facts.push_back(NoteFactsRow{&path, std::move(row.rel), std::move(facts), {}});
    }
  }
  return std::shared_ptr<const std::vector<NoteFactsRow>>(kept, &kept->facts);
}

std::vector<fs::path> list_card_paths(const fs::path& root, std::string_view folder,
                                      std::optional<std::string_view> kind) {
  std::vector<fs::path> paths;
  if (!is_note_folder(folder)) {
    // Not a note folder: no facts are kept for it.
    // Held here: a range loop keeps only the vector it walks alive, not the owner returned.
    const auto listed = list_note_paths_shared(root / folder);
    for (const fs::path& path : *listed) {
      const auto note = load_note_shared(path);
      if (!note || get_text_or_empty(note->frontmatter, "type") != "approval") continue;
      if (kind && get_text_or_empty(note->frontmatter, "kind") != *kind) continue;
      paths.push_back(path);
    }
    return paths;
  }
  const auto rows = list_vault_note_facts(root);
  for (const NoteFactsRow& row : *rows) {
    if (!row.facts.card || (kind && row.facts.card_kind != *kind)) continue;
    const std::string_view rel = row.rel;
    if (rel.size() > folder.size() && rel.starts_with(folder) && rel[folder.size()] == '/') {
      paths.push_back(*row.path);
    }
  }
  std::stable_sort(paths.begin(), paths.end(), file_name_order);
  return paths;
}

std::shared_ptr<const IdHolders> id_holders_shared(const fs::path& root) {
  constexpr std::string_view kName = "id-holders";
  if (auto hit = find_cached_value(CachedValueLife::Contents, kName, root)) {
    return std::static_pointer_cast<const IdHolders>(hit);
  }
  auto index = std::make_shared<IdHolders>();
  const auto rows = list_vault_note_facts(root);
  for (const NoteFactsRow& row : *rows) {
    if (row.facts.id.empty()) continue;
    (*index)[row.facts.id].push_back(*row.path);
  }
  keep_cached_value(CachedValueLife::Contents, kName, root, index);
  return index;
}

namespace {

// A candidate that is the root joined with plain names, none of them a link: what one lstat of
// each name below the root found.
struct PlainBelow {
  std::vector<fs::path> names;  // the components below the root
  bool regular = false;         // the last one is a regular file (missing: false)
  bool missing = false;         // nothing is at the last one yet
  bool directory = false;       // the last one is a folder
};

// The candidate seen from the root without resolving the root: when it is the root joined with
// names other than "." and "..", whose folders are folders and whose last name is no link (or
// nothing yet), its real path is the root's real path joined with those names. It then lies
// inside the vault with no link to follow, and the whole resolution (a readlink of every
// component of both paths) is not needed. Each name is looked at now, so a folder that became
// a link since the last write is seen. Nothing when any of that does not hold.
std::optional<PlainBelow> plain_below_root(const fs::path& root, const fs::path& candidate) {
  const auto whole = components_of(candidate);
  const auto head = components_of(root);
  if (whole.size() <= head.size() || !starts_with_components(whole, head)) return std::nullopt;
  PlainBelow out;
  fs::path at = root;
  for (std::size_t i = head.size(); i < whole.size(); ++i) {
    const auto& name = platform::path_utf8(whole[i]);
    if (name == "." || name == ".." || whole[i].has_root_path()) return std::nullopt;
    at /= whole[i];
    out.names.push_back(whole[i]);
    const bool last = i + 1 == whole.size();
    const platform::KindLook kind = platform::entry_kind_no_follow(at);
    if (kind.cannot_tell()) return std::nullopt;
    // A missing last name is applied lexically by the resolution too.
    if (kind.is_absent()) {
      out.missing = true;
      if (last) return out;
      return std::nullopt;
    }
    if (kind.kind() == platform::EntryKind::Link) return std::nullopt;
    if (!last && kind.kind() != platform::EntryKind::Directory) return std::nullopt;
    if (last) {
      out.regular = kind.kind() == platform::EntryKind::Regular;
      out.directory = kind.kind() == platform::EntryKind::Directory;
    }
  }
  return out;
}

// Whether real-path components below the vault's name a note: in a note folder (or below it),
// ending in ".md".
bool names_a_note(std::span<const fs::path> below) {
  return below.size() >= 2 && is_note_folder(platform::path_utf8(below.front())) &&
         below.back().extension() == ".md";
}

std::expected<fs::path, TargetError> escapes(const fs::path& candidate) {
  return std::unexpected(
      TargetError{TargetError::Kind::EscapesVault, path_display_text(candidate)});
}

// The containment test by full resolution of both paths.
std::expected<fs::path, TargetError> resolved_inside(const fs::path& root,
                                                     const fs::path& candidate) {
  const auto vault = components_of(resolve_real_path(root));
  const auto real = components_of(resolve_real_path(candidate));
  if (starts_with_components(real, vault)) return candidate;
  return escapes(candidate);
}

// resolve_write_target; `plain` keeps what the look at the path found, when it was plain.
std::expected<fs::path, TargetError> resolve_target(const fs::path& root, std::string_view target,
                                                    std::optional<PlainBelow>& plain,
                                                    const IdLookup& find_id) {
  if (is_note_id(target)) {
    auto found = find_id(target);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) {
      return std::unexpected(TargetError{TargetError::Kind::UnknownId, std::string(target)});
    }
    plain = plain_below_root(root, **found);
    if (plain) return std::move(**found);
    return resolved_inside(root, **found);
  }
  fs::path candidate = root / platform::path_from_utf8(target);
  plain = plain_below_root(root, candidate);
  bool regular = false;
  if (plain) {
    regular = plain->regular;
    if (regular) {
      // Each name as its folder holds it: on Windows "tasks/ESSAY.md" is tasks/essay.md.
      fs::path stored = root;
      std::vector<fs::path> names;
      for (const fs::path& name : plain->names) {
        // A name that cannot be looked at keeps the spelling given.
        const auto held = platform::stored_name(stored / name);
        if (!held.is_there()) break;
        names.push_back(platform::path_from_utf8(held.value()));
        stored /= names.back();
      }
      if (names.size() == plain->names.size()) {
        plain->names = std::move(names);
        candidate = std::move(stored);
      }
    }
  } else {
    auto inside = resolved_inside(root, candidate);
    if (!inside) return inside;
    const platform::KindLook kind = platform::entry_kind(candidate);
    if (kind.cannot_tell()) {
      return std::unexpected(TargetError{TargetError::Kind::Unreadable,
                                         fmt::format("{} ({})", target, kind.error().message())});
    }
    regular = kind.is_there() && kind.kind() == platform::EntryKind::Regular;
  }
  if (!regular) {
    return std::unexpected(TargetError{TargetError::Kind::NoSuchNote, std::string(target)});
  }
  return candidate;
}

}  // namespace

std::expected<fs::path, TargetError> resolve_write_target(const fs::path& root,
                                                          std::string_view target,
                                                          const IdLookup& find_id) {
  std::optional<PlainBelow> plain;
  return resolve_target(root, target, plain, find_id);
}

std::expected<fs::path, TargetError> resolve_note_target(const fs::path& root,
                                                         std::string_view target,
                                                         const IdLookup& find_id) {
  std::optional<PlainBelow> plain;
  auto path = resolve_target(root, target, plain, find_id);
  if (!path || !plain) {
    if (path) {
      if (auto note = require_note_path(root, *path, target); !note) {
        return std::unexpected(note.error());
      }
    }
    return path;
  }
  if (!names_a_note(plain->names)) {
    return std::unexpected(TargetError{TargetError::Kind::NotANote, std::string(target)});
  }
  return path;
}

std::expected<fs::path, TargetError> resolve_inside_vault(const fs::path& root,
                                                          const fs::path& candidate) {
  if (plain_below_root(root, candidate)) return candidate;
  return resolved_inside(root, candidate);
}

std::expected<void, TargetError> require_holdable_names(const fs::path& root,
                                                        const fs::path& candidate,
                                                        std::string_view shown) {
  for (const fs::path& name : candidate.lexically_relative(root)) {
    const std::string text = platform::path_utf8(name);
    if (text == "." || text == "..") continue;
    if (is_unholdable_name(text)) {
      return std::unexpected(TargetError{TargetError::Kind::UnholdableName, std::string(shown)});
    }
  }
  return {};
}

std::expected<void, TargetError> require_note_path(const fs::path& root, const fs::path& candidate,
                                                   std::string_view shown) {
  bool note = false;
  if (auto plain = plain_below_root(root, candidate)) {
    note = names_a_note(plain->names);
  } else {
    const auto vault = components_of(resolve_real_path(root));
    const auto real = components_of(resolve_real_path(candidate));
    note = starts_with_components(real, vault) &&
           names_a_note(std::span<const fs::path>(real).subspan(vault.size()));
  }
  if (note) return {};
  return std::unexpected(TargetError{TargetError::Kind::NotANote, std::string(shown)});
}

namespace {

// The names a new note's path may have: each one a Windows desktop can hold, and no "\\" in the
// text as written (on Windows a separator, on Linux a name's character: the two would make
// different files of one text).
std::expected<void, TargetError> require_new_note_names(const fs::path& root,
                                                        const fs::path& candidate,
                                                        std::string_view shown) {
  if (shown.find('\\') != std::string_view::npos) {
    return std::unexpected(TargetError{TargetError::Kind::Backslash, std::string(shown)});
  }
  return require_holdable_names(root, candidate, shown);
}

// Where a new note may go, by the names below the vault: a ".md" name directly in a note folder,
// where rank lists it (a note in a sub-folder would be listed by nothing).
std::expected<void, TargetError> require_new_note_place(std::span<const fs::path> below,
                                                        std::string_view shown) {
  std::string rel;
  for (const fs::path& name : below) {
    if (!rel.empty()) rel += '/';
    rel += platform::path_utf8(name);
  }
  const auto fault = note_path_fault(rel);
  if (!fault) return {};
  return std::unexpected(TargetError{fault == NotePathFault::kInSubFolder
                                         ? TargetError::Kind::InSubFolder
                                         : TargetError::Kind::NotANote,
                                     std::string(shown)});
}

}  // namespace

std::expected<NewNoteTarget, TargetError> check_new_note_target(const fs::path& root,
                                                                const fs::path& candidate,
                                                                std::string_view shown) {
  if (auto names = require_new_note_names(root, candidate, shown); !names) {
    return std::unexpected(names.error());
  }
  if (auto plain = plain_below_root(root, candidate)) {
    if (auto place = require_new_note_place(plain->names, shown); !place) {
      return std::unexpected(place.error());
    }
    return NewNoteTarget{
        candidate, plain->missing ? platform::Presence::absent() : platform::Presence::there()};
  }
  const auto vault = components_of(resolve_real_path(root));
  if (!starts_with_components(components_of(resolve_real_path(candidate)), vault)) {
    return std::unexpected(escapes(candidate).error());
  }
  // The place is the real folder and the name as written: a link at the name itself is
  // something there already, whatever it leads to.
  auto below = components_of(resolve_real_path(candidate.parent_path()));
  if (!starts_with_components(below, vault)) return std::unexpected(escapes(candidate).error());
  below.erase(below.begin(), below.begin() + static_cast<std::ptrdiff_t>(vault.size()));
  below.push_back(candidate.filename());
  if (auto place = require_new_note_place(below, shown); !place) {
    return std::unexpected(place.error());
  }
  // The path as written, "." and ".." applied: what the note is made at and journaled as. A
  // link on the way may lead elsewhere in the vault; the names as written must still be a note
  // folder's and a name (a vault spelled another way is taken as the real path says).
  const fs::path written = candidate.lexically_normal();
  const auto lexical = components_of(written.lexically_relative(root));
  if (lexical.empty() || platform::path_utf8(lexical.front()) != "..") {
    if (auto place = require_new_note_place(lexical, shown); !place) {
      return std::unexpected(place.error());
    }
    const fs::path path = root / lexical[0] / lexical[1];
    return NewNoteTarget{path, path_presence(path)};
  }
  return NewNoteTarget{candidate, path_presence(candidate)};
}

std::expected<NewNoteTarget, TargetError> NewNoteTargets::check(const fs::path& candidate,
                                                                std::string_view shown) {
  const fs::path folder = candidate.parent_path();
  const fs::path name = candidate.filename();
  auto found = plain_.find(folder.native());
  if (found == plain_.end() && !name.empty() && name != "." && name != "..") {
    // A folder that is plain now, all its names folders: missing or otherwise, it is not kept
    // and the next note of it is checked in full again.
    if (const auto plain = plain_below_root(root_, folder); plain && plain->directory) {
      std::unordered_set<fs::path::string_type> names;
      for (const platform::FolderEntry& entry : list_folder_entries(folder)) {
        names.insert(platform::path_from_utf8(entry.name).native());
      }
      found = plain_.emplace(folder.native(), std::move(names)).first;
    }
  }
  if (found == plain_.end() || found->second.contains(name.native())) {
    return check_new_note_target(root_, candidate, shown);
  }
  if (auto names = require_new_note_names(root_, candidate, shown); !names) {
    return std::unexpected(names.error());
  }
  std::vector<fs::path> below;
  for (const fs::path& part : candidate.lexically_relative(root_)) {
    if (!part.empty() && part != ".") below.push_back(part);
  }
  if (auto place = require_new_note_place(below, shown); !place) {
    return std::unexpected(place.error());
  }
  return NewNoteTarget{candidate, platform::Presence::absent()};
}

bool NewNoteTargets::still_plain(const fs::path& folder) const {
  if (!plain_.contains(folder.native())) return false;
  const auto plain = plain_below_root(root_, folder);
  return plain && plain->directory;
}

VaultLock VaultLock::locked(platform::FileLock file) {
  VaultLock v;
  v.state_ = State::Locked;
  v.file_.emplace(std::move(file));
  return v;
}

VaultLock VaultLock::busy() {
  VaultLock v;
  v.state_ = State::Busy;
  return v;
}

VaultLock VaultLock::io_error(std::string message) {
  VaultLock v;
  v.state_ = State::IoError;
  v.error_ = std::move(message);
  return v;
}

VaultLock lock_vault(const fs::path& root) {
  const fs::path path = root / "state" / "sync.lock";
  if (const std::error_code ec = platform::make_folders(path.parent_path())) {
    return VaultLock::io_error(
        fmt::format("{}: {}", path_display_text(path.parent_path()), ec.message()));
  }
  auto lock = platform::try_lock_file(path);
  if (lock) return VaultLock::locked(std::move(*lock));
  if (lock.error().kind == platform::LockFailureKind::Busy) return VaultLock::busy();
  return VaultLock::io_error(
      fmt::format("{}: {}", path_display_text(path), lock.error().error.message()));
}

}  // namespace brisol::vault
