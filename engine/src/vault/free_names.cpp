#include "vault/free_names.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_identity.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/utf8.hpp"
#include "vault/name_case.hpp"
#include "vault/vault.hpp"

namespace brisol::vault {
namespace {

namespace fs = std::filesystem;

struct FolderNames {
  std::optional<platform::FileIdentity> folder;  // the folder listed (nothing: none was there)
  // The names known to be there, by name_case_key: a name differing only in letter case from
  // one of them would be the same file on a Windows desktop sharing the vault.
  std::unordered_set<std::string> taken;
  // Per slug, the least n whose numbered name may be free: all below it are in `taken`.
  std::unordered_map<std::string, std::uint64_t> next;
  // The trusted-listings scope that listed the folder (0: none), and the names said to change
  // since (by name_case_key), which are looked at on the disk again.
  std::uint64_t trusted_in = 0;
  std::unordered_set<std::string> unsure;
  bool complete = false;  // the listing read the whole folder (or found none there)
};

struct Names {
  std::mutex mutex;
  std::map<std::string, FolderNames, std::less<>> folders;  // by the folder's path
  // The folder key of each folder path met (a name asked for and each note held or written ask
  // for it: normalising the path every time cost more than the rest of the answer).
  std::unordered_map<fs::path::string_type, std::string> keys;
  int trust_depth = 0;
  std::uint64_t trust_number = 0;  // of the outermost live TrustedFolderListings
};

Names& names() {
  static Names& n = *new Names;  // never destroyed: notes may be written at exit
  return n;
}

const std::string& folder_key(Names& n, const fs::path& folder) {
  auto found = n.keys.find(folder.native());
  if (found == n.keys.end()) {
    found = n.keys.emplace(folder.native(), path_display_text(folder.lexically_normal())).first;
  }
  return found->second;
}

// The names in `folder`, whose identity was looked at as `identity`.
FolderNames listed(const fs::path& folder, const platform::Look<platform::FileIdentity>& identity) {
  FolderNames out;
  if (identity.is_there()) out.folder = identity.value();
  const auto entries = platform::list_folder(folder);
  if (entries.is_there()) {
    for (const platform::FolderEntry& entry : entries.value()) {
      out.taken.insert(name_case_key(utf8_lossy(entry.name)));
    }
  }
  out.complete = entries.is_there() || (identity.is_absent() && entries.is_absent());
  return out;
}

// Whether something is at the path (a dangling link included). A path that cannot be examined
// counts as free: every name given here is created exclusively (never replacing), so one that is
// taken after all is only refused with the real error, where counting it taken would give one
// item a second name ("-2").
bool there(const fs::path& path) { return platform::entry_kind_no_follow(path).is_there(); }

// The slug and number a file name "{slug}.md" or "{slug}-{n}.md" may have been made from (a slug
// may itself end in "-{digits}": both readings are lowered).
void lower_hints(FolderNames& names, std::string_view name) {
  if (!name.ends_with(".md")) return;
  const std::string_view stem = name.substr(0, name.size() - 3);
  auto lower = [&](std::string_view slug, std::uint64_t n) {
    auto found = names.next.find(std::string(slug));
    if (found != names.next.end() && found->second > n) found->second = n;
  };
  lower(stem, 1);
  const std::size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == stem.size()) return;
  std::uint64_t n = 0;
  for (char c : stem.substr(dash + 1)) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  lower(stem.substr(0, dash), n);
}

}  // namespace

std::string numbered_name(std::string_view folder, std::string_view stem, std::uint64_t n,
                          std::string_view infix, std::string_view ext) {
  if (folder.empty()) {
    return n <= 1 ? fmt::format("{}{}{}", stem, infix, ext)
                  : fmt::format("{}{}-{}{}", stem, infix, n, ext);
  }
  return n <= 1 ? fmt::format("{}/{}{}{}", folder, stem, infix, ext)
                : fmt::format("{}/{}{}-{}{}", folder, stem, infix, n, ext);
}

FreeName first_free_name(const NameSeries& series,
                         const std::function<bool(const std::string&)>& taken) {
  for (std::uint64_t n = series.first < 1 ? 1 : series.first;; n = n <= 1 ? 2 : n + 1) {
    std::string name = numbered_name(series.folder, series.stem, n, series.infix, series.ext);
    if (!taken(name)) return FreeName{std::move(name), n};
  }
}

std::string find_free_note_path(const fs::path& vault_root, std::string_view folder,
                                std::string_view slug) {
  const fs::path dir = vault_root / platform::path_from_utf8(folder);
  Names& n = names();
  std::lock_guard guard(n.mutex);
  const std::string& key = folder_key(n, dir);
  auto found = n.folders.find(key);
  const bool trusting = n.trust_depth > 0;
  if (!trusting || found == n.folders.end() || found->second.trusted_in != n.trust_number) {
    // One look at the folder per call, or per trusted scope: a folder removed and made again is
    // listed again.
    const auto identity = platform::file_identity(dir);
    const auto known = identity.is_there() ? std::optional(identity.value()) : std::nullopt;
    if (found == n.folders.end()) {
      found = n.folders.emplace(key, listed(dir, identity)).first;
    } else if (!identity.cannot_tell() && found->second.folder != known) {
      found->second = listed(dir, identity);
    } else if (trusting) {
      // Listed afresh for the scope, the names held for notes still to be written kept.
      FolderNames now = listed(dir, identity);
      found->second.taken.merge(now.taken);
      found->second.complete = now.complete;
    }
    // A folder whose identity cannot be told may have been made again: its names are not
    // trusted whole, each one is looked at on the disk.
    if (identity.cannot_tell()) found->second.complete = false;
    if (trusting) {
      found->second.trusted_in = n.trust_number;
      found->second.unsure.clear();
    }
  }
  FolderNames& names = found->second;
  const bool trusted = trusting && names.trusted_in == n.trust_number && names.complete;
  auto hint = names.next.try_emplace(std::string(slug), 1).first;
  const FreeName free =
      first_free_name({.stem = slug, .first = hint->second}, [&](const std::string& name) {
        const std::string name_key = name_case_key(name);
        // A device name (a slug "con") is one no Windows desktop can hold: the next number is
        // taken.
        if (names.taken.contains(name_key) || is_unholdable_name(name)) return true;
        if ((trusted && !names.unsure.contains(name_key)) || !there(dir / name)) return false;
        names.taken.insert(name_key);
        return true;
      });
  hint->second = free.n;
  return numbered_name(folder, slug, free.n);
}

void hold_taken_name(const fs::path& path) {
  Names& n = names();
  std::lock_guard guard(n.mutex);
  auto found = n.folders.find(folder_key(n, path.parent_path()));
  if (found != n.folders.end()) found->second.taken.insert(name_case_key(file_name_text(path)));
}

void forget_taken_name(const fs::path& path) {
  Names& n = names();
  std::lock_guard guard(n.mutex);
  if (n.folders.empty()) return;
  auto found = n.folders.find(folder_key(n, path.parent_path()));
  if (found == n.folders.end()) return;
  const std::string name = file_name_text(path);
  std::string name_key = name_case_key(name);
  found->second.taken.erase(name_key);
  found->second.unsure.insert(std::move(name_key));
  lower_hints(found->second, name);
}

TrustedFolderListings::TrustedFolderListings() {
  Names& n = names();
  std::lock_guard guard(n.mutex);
  if (n.trust_depth++ == 0) ++n.trust_number;
}

TrustedFolderListings::~TrustedFolderListings() {
  Names& n = names();
  std::lock_guard guard(n.mutex);
  --n.trust_depth;
}

}  // namespace brisol::vault
