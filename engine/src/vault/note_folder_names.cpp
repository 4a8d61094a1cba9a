#include "vault/note_folder_names.hpp"

#include <fmt/format.h>

#include <cstring>

#include "platform/path_text.hpp"
#include "text/utf8.hpp"
#include "vault/folder_listing.hpp"
#include "vault/vault.hpp"

namespace brisol::vault {

namespace {

namespace fs = std::filesystem;

// Room asked for up front: memory reserved and never written is never touched, and a listing
// that fits is not copied as it grows.
constexpr std::size_t kTextRoom = std::size_t{1} << 20;
constexpr std::size_t kEntryRoom = std::size_t{1} << 16;

// A name whose extension (as path::extension reads it) is exactly "md".
bool has_md_extension(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

// A name that stands in its vault-relative path as it is: no backslash, and valid UTF-8 (most
// names are ASCII, told by their bytes alone, eight at a time).
bool stands_as_it_is(std::string_view name) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    const std::uint64_t backslashes = word ^ (kOnes * '\\');
    if (((backslashes - kOnes) & ~backslashes & kHighs) != 0) return false;
    high |= word;
  }
  for (; i < name.size(); ++i) {
    if (name[i] == '\\') return false;
    high |= static_cast<unsigned char>(name[i]);
  }
  return (high & kHighs) == 0 || is_valid_utf8(name);
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}

// A hash of a path, eight bytes at a time.
std::uint64_t hash_of(std::string_view rel) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ rel.size();
  std::size_t i = 0;
  for (; i + 8 <= rel.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, rel.data() + i, 8);
    h = (h ^ word) * 0xff51afd7ed558ccdULL;
    h ^= h >> 29;
  }
  // The last bytes: the last eight of a longer path (read again in part), else one by one.
  std::uint64_t last = 0;
  if (rel.size() >= 8) {
    std::memcpy(&last, rel.data() + rel.size() - 8, 8);
  } else {
    for (; i < rel.size(); ++i) last = last << 8 | static_cast<unsigned char>(rel[i]);
  }
  return mix(h ^ last);
}

}  // namespace

NoteFolderNames::NoteFolderNames(const fs::path& root) {
  text_.reserve(kTextRoom);
  entries_.reserve(kEntryRoom);
  for (std::size_t folder = 0; folder < NOTE_FOLDERS.size(); ++folder) {
    const std::string_view folder_name = NOTE_FOLDERS[folder];
    visit_folder_entries(root / folder_name, [&](std::string_view name, platform::EntryKind) {
      if (!has_md_extension(name)) return;
      Entry& entry = entries_.emplace_back();
      entry.at = static_cast<std::uint32_t>(text_.size());
      entry.name_size = static_cast<std::uint16_t>(name.size());
      entry.folder = static_cast<std::uint8_t>(folder);
      if (stands_as_it_is(name)) {
        text_.append(folder_name);
        text_.push_back('/');
        text_.append(name);
      } else {
        // The path as the vault-wide listing spells it (a backslash makes more parts of it), and
        // the name apart.
        std::string spelled = utf8_lossy(fmt::format("{}/{}", folder_name, name));
        for (char& c : spelled) c = c == '\\' ? '/' : c;
        entry.plain = false;
        text_.append(spelled).append(name);
      }
      entry.rel_size =
          static_cast<std::uint16_t>(text_.size() - entry.at - (entry.plain ? 0 : name.size()));
    });
  }
  index();
}

std::string NoteFolderNames::rel(std::uint32_t at) const {
  return std::string(rel_of(entries_[at]));
}

std::string_view NoteFolderNames::name(const Entry& entry) const {
  const std::size_t from =
      entry.at + (entry.plain ? NOTE_FOLDERS[entry.folder].size() + 1 : entry.rel_size);
  return std::string_view(text_).substr(from, entry.name_size);
}

fs::path NoteFolderNames::path(const fs::path& root, std::uint32_t at) const {
  const Entry& entry = entries_[at];
  return root / NOTE_FOLDERS[entry.folder] / platform::path_from_utf8(name(entry));
}

std::size_t NoteFolderNames::slot_of(std::string_view rel) const {
  return static_cast<std::size_t>(hash_of(rel)) & (slots_.size() - 1);
}

std::uint32_t NoteFolderNames::find(std::string_view rel) const {
  for (std::size_t slot = slot_of(rel);; slot = (slot + 1) & (slots_.size() - 1)) {
    const std::uint32_t at = slots_[slot];
    if (at == kNone || rel_of(entries_[at]) == rel) return at;
  }
}

void NoteFolderNames::index() {
  std::size_t slots = 16;
  while (slots < 2 * entries_.size()) slots *= 2;
  slots_.assign(slots, kNone);
  // The last entry of each path's chain, by its first entry's place.
  std::vector<std::uint32_t> last(entries_.size(), kNone);
  for (std::uint32_t at = 0; at < entries_.size(); ++at) {
    const Entry& entry = entries_[at];
    for (std::size_t slot = slot_of(rel_of(entry));; slot = (slot + 1) & (slots - 1)) {
      const std::uint32_t held = slots_[slot];
      if (held == kNone) {
        slots_[slot] = at;
        last[at] = at;
        break;
      }
      if (rel_of(entries_[held]) == rel_of(entry)) {
        entries_[last[held]].next_same = at;
        last[held] = at;
        break;
      }
    }
  }
}

}  // namespace brisol::vault
