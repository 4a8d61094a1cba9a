#include "vault/name_case.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/path_text.hpp"
#include "text/unicode_text.hpp"
#include "text/utf8.hpp"
#include "vault/folder_listing.hpp"
#include "vault/vault.hpp"

namespace brisol::vault {

namespace fs = std::filesystem;

std::string name_case_key(std::string_view name) {
  std::string out(name);
  bool ascii = true;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (ascii) return out;
  out.clear();
  for_each_code_point(name, [&](char32_t code, std::size_t at, std::size_t size) {
    if (code < 0x80) {
      const char c = name[at];
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      return;
    }
    const auto upper = static_cast<char32_t>(u_toupper(static_cast<UChar32>(code)));
    if (upper == code) {
      out.append(name.substr(at, size));
    } else {
      append_utf8(out, upper);
    }
  });
  return out;
}

std::string case_twin_text(std::string_view twin, std::string_view shown) {
  return fmt::format("a name that differs only in letter case from {}: {}", twin, shown);
}

namespace {

// Whether the entry listed as `listed` has the key `key`; an ASCII name's key is made as it is
// compared.
bool has_key(std::string_view listed, std::string_view key) {
  const bool ascii =
      std::ranges::all_of(listed, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return name_case_key(utf8_lossy(listed)) == key;
  if (listed.size() != key.size()) return false;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const char c = listed[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != key[i]) return false;
  }
  return true;
}

// Walks `path` below `root` a name at a time, `twin(dir, name)` naming the twin of `name` in the
// folder `dir` (none when there is none, or when the exact spelling stands there too: a
// case-sensitive file system, where the path names a file of its own). The first twin found
// ends the walk: the path as far as that folder, then the twin's spelling.
template <class TwinIn>
std::optional<std::string> first_twin_on(const fs::path& root, const fs::path& path, TwinIn twin) {
  fs::path dir = root;
  std::string rel;
  for (const fs::path& part : path.lexically_relative(root)) {
    const std::string name = platform::path_utf8(part);
    if (name == "." || name.empty()) continue;
    if (name == "..") return std::nullopt;
    if (!rel.empty()) rel += '/';
    if (std::optional<std::string> found = twin(dir, name)) return rel + *found;
    rel += name;
    dir /= part;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> case_twin_of(const fs::path& root, const fs::path& path) {
  // A name that is not UTF-8 is compared as the kept listing compares it.
  for (const fs::path& part : path.lexically_relative(root)) {
    if (!is_valid_utf8(platform::path_utf8(part))) return CaseTwins().twin_of(root, path);
  }
  return first_twin_on(root, path, [](const fs::path& dir, const std::string& name) {
    const std::string key = name_case_key(name);
    // The first twin in listing order, unless the exact spelling is there too.
    std::optional<std::string> twin;
    bool exact = false;
    visit_folder_entries(dir, [&](std::string_view listed, platform::EntryKind) {
      if (exact || listed == name) {
        exact = true;
        return;
      }
      if (twin || !has_key(listed, key)) return;
      std::string spelled = utf8_lossy(listed);
      exact = spelled == name;
      if (!exact) twin = std::move(spelled);
    });
    if (exact) return std::optional<std::string>();
    return twin;
  });
}

CaseTwins::Folder& CaseTwins::folder(const fs::path& dir) {
  auto found = folders_.find(dir);
  if (found != folders_.end()) return found->second;
  Folder listed;
  for (platform::FolderEntry& entry : list_folder_entries(dir)) {
    std::string name = utf8_lossy(entry.name);
    // The first spelling met is kept; which of several twins is named does not matter.
    listed.by_key.try_emplace(name_case_key(name), std::move(name));
  }
  return folders_.emplace(dir, std::move(listed)).first->second;
}

std::optional<std::string> CaseTwins::twin_of(const fs::path& root, const fs::path& path) {
  return first_twin_on(root, path, [this](const fs::path& dir, const std::string& name) {
    Folder& listed = folder(dir);
    const auto found = listed.by_key.find(name_case_key(name));
    if (found == listed.by_key.end() || found->second == name) return std::optional<std::string>();
    for (const platform::FolderEntry& entry : list_folder_entries(dir)) {
      if (utf8_lossy(entry.name) == name) return std::optional<std::string>();
    }
    return std::optional<std::string>(found->second);
  });
}

void CaseTwins::add(const fs::path& path) {
  Folder& listed = folder(path.parent_path());
  std::string name = file_name_text(path);
  listed.by_key.try_emplace(name_case_key(name), std::move(name));
}

}  // namespace brisol::vault
