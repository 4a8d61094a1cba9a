#include "vault/note_cache.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/path_text.hpp"
#include "vault/free_names.hpp"

namespace brisol::vault {

namespace fs = std::filesystem;

namespace {

using platform::FileIdentity;

struct ListingValue {
  std::optional<FileIdentity> folder;  // nothing when the folder could not be found
  std::shared_ptr<const void> value;
};

struct IdentityHash {
  std::size_t operator()(const FileIdentity& id) const {
    return std::hash<std::uint64_t>{}(id.inode * 31 + id.device);
  }
};

struct CacheState {
  std::unordered_map<std::string, std::shared_ptr<CachedNoteFile>> files;
  // The keys of `files` by the identity of the file read, and those that could not be found: a
  // write drops them without a walk over every file of the vault.
  std::unordered_map<FileIdentity, std::vector<std::string>, IdentityHash> keys_by_identity;
  std::unordered_set<std::string> unfound_keys;
  // Read texts to their file, so that parsing a text read before reuses that file's parse.
  std::unordered_map<std::string_view, std::shared_ptr<CachedNoteFile>> texts;
  std::unordered_map<std::string, ListingValue> listings;
  std::unordered_map<std::string, std::shared_ptr<const void>> vault_listings;
  std::unordered_map<std::string, std::shared_ptr<const void>> contents;
};

struct Cache {
  std::mutex mutex;
  int depth = 0;
  std::unique_ptr<CacheState> state;
  // The last scope's contents: a run's tens of thousands of notes are left to the process exit
  // rather than freed one by one (a later scope frees them).
  std::unique_ptr<CacheState> ended;
};

Cache& cache() {
  static Cache& c = *new Cache;  // never destroyed: readers may run during static destruction
  return c;
}

std::string value_key(std::string_view name, const fs::path& path) {
  std::string key(name);
  key.push_back('\0');
  key += platform::path_utf8(path);
  return key;
}

fs::path folder_of(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// Removes the file kept under `key` and its text; the key indexes are the caller's.
void erase_file(CacheState& state, const std::string& key) {
  const auto found = state.files.find(key);
  if (found == state.files.end()) return;
  if (const auto& text = found->second->text) {
    const auto same = state.texts.find(std::string_view(*text));
    if (same != state.texts.end() && same->second == found->second) state.texts.erase(same);
  }
  state.files.erase(found);
}

void drop_key(CacheState& state, const std::string& key) {
  const auto found = state.files.find(key);
  if (found == state.files.end()) return;
  if (const auto& id = found->second->identity) {
    auto bucket = state.keys_by_identity.find(*id);
    if (bucket != state.keys_by_identity.end()) {
      std::erase(bucket->second, key);
      if (bucket->second.empty()) state.keys_by_identity.erase(bucket);
    }
  } else {
    state.unfound_keys.erase(key);
  }
  erase_file(state, key);
}

// Drops the file cached under `path` and every other name of the same file. Files that could not
// be found are dropped too: one of them may be the path about to be created under another name.
void drop_file(CacheState& state, const fs::path& path, const std::optional<FileIdentity>& id) {
  drop_key(state, platform::path_utf8(path));
  if (id) {
    if (auto bucket = state.keys_by_identity.extract(*id)) {
      for (const std::string& key : bucket.mapped()) erase_file(state, key);
    }
  }
  for (const std::string& key : state.unfound_keys) erase_file(state, key);
  state.unfound_keys.clear();
  state.contents.clear();
}

// Forgets everything the cache holds: what a file that cannot be looked at may have changed
// cannot be told apart.
void drop_everything(CacheState& state) {
  state.files.clear();
  state.keys_by_identity.clear();
  state.unfound_keys.clear();
  state.texts.clear();
  state.listings.clear();
  state.vault_listings.clear();
  state.contents.clear();
}

void drop_listings_of(CacheState& state, const fs::path& folder) {
  // A folder whose identity cannot be told may be any listed one: all are listed again.
  const auto id = platform::file_identity(folder);
  std::erase_if(state.listings, [&](const auto& entry) {
    const auto& listed = entry.second.folder;
    return !listed || id.cannot_tell() || (id.is_there() && *listed == id.value());
  });
  state.vault_listings.clear();
  state.contents.clear();
}

// The identity of a file the cache forgets: nothing when it is not there.
std::optional<FileIdentity> known_identity(const platform::Look<FileIdentity>& look) {
  if (!look.is_there()) return std::nullopt;
  return look.value();
}

}  // namespace

NoteReadScope::NoteReadScope() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.depth++ == 0) c.state = std::make_unique<CacheState>();
}

NoteReadScope::~NoteReadScope() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (--c.depth == 0) c.ended = std::move(c.state);
}

bool note_read_scope_active() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.state != nullptr;
}

void forget_note_file(const fs::path& path) {
  if (!note_read_scope_active()) return;
  const auto id = platform::file_identity(path);
  if (id.cannot_tell()) {
    // Its other names cannot be found: the cache forgets everything.
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.state) drop_everything(*c.state);
    return;
  }
  forget_note_file(path, known_identity(id));
}

void forget_note_file(const fs::path& path, const std::optional<FileIdentity>& id) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.state) return;
  drop_file(*c.state, path, id);
  if (!id) drop_listings_of(*c.state, folder_of(path));  // nothing there yet: a new entry
}

void forget_listed_note_file(const fs::path& path, const std::optional<FileIdentity>& id) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.state) return;
  const bool held = !id || c.state->files.contains(platform::path_utf8(path)) ||
                    c.state->keys_by_identity.contains(*id) || !c.state->unfound_keys.empty();
  if (!held) return;
  drop_file(*c.state, path, id);
  if (!id) drop_listings_of(*c.state, folder_of(path));
}

void forget_note_entry(const fs::path& path) {
  forget_taken_name(path);
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.state) return;
  const auto id = platform::file_identity(path);
  // One whose identity cannot be told: its other names cannot be found, everything is forgotten.
  if (id.cannot_tell()) return drop_everything(*c.state);
  drop_file(*c.state, path, known_identity(id));
  drop_listings_of(*c.state, folder_of(path));
}

void forget_new_note_entries(std::span<const fs::path> paths) {
  for (const fs::path& path : paths) forget_taken_name(path);
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.state) return;
  std::set<fs::path> folders;
  for (const fs::path& path : paths) {
    drop_file(*c.state, path, std::nullopt);
    folders.insert(folder_of(path));
  }
  for (const fs::path& folder : folders) drop_listings_of(*c.state, folder);
}

std::shared_ptr<CachedNoteFile> find_cached_note_file(const fs::path& path) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.state) return nullptr;
  const auto found = c.state->files.find(platform::path_utf8(path));
  return found == c.state->files.end() ? nullptr : found->second;
}

std::shared_ptr<CachedNoteFile> find_cached_note_text(std::string_view text) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.state) return nullptr;
  const auto found = c.state->texts.find(text);
  return found == c.state->texts.end() ? nullptr : found->second;
}

void keep_cached_note_file(const fs::path& path, std::shared_ptr<CachedNoteFile> file) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.state) return;
  drop_key(*c.state, platform::path_utf8(path));
  if (file->identity) {
    c.state->keys_by_identity[*file->identity].push_back(platform::path_utf8(path));
  } else {
    c.state->unfound_keys.insert(platform::path_utf8(path));
  }
  if (file->text) c.state->texts.try_emplace(std::string_view(*file->text), file);
  c.state->files.emplace(platform::path_utf8(path), std::move(file));
}

std::shared_ptr<const void> find_cached_value(CachedValueLife life, std::string_view name,
                                              const fs::path& path) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.state) return nullptr;
  const std::string key = value_key(name, path);
  switch (life) {
    case CachedValueLife::Listing: {
      const auto found = c.state->listings.find(key);
      return found == c.state->listings.end() ? nullptr : found->second.value;
    }
    case CachedValueLife::VaultListing: {
      const auto found = c.state->vault_listings.find(key);
      return found == c.state->vault_listings.end() ? nullptr : found->second;
    }
    case CachedValueLife::Contents: {
      const auto found = c.state->contents.find(key);
      return found == c.state->contents.end() ? nullptr : found->second;
    }
  }
  return nullptr;
}

void keep_cached_value(CachedValueLife life, std::string_view name, const fs::path& path,
                       std::shared_ptr<const void> value) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.state) return;
  std::string key = value_key(name, path);
  switch (life) {
    case CachedValueLife::Listing: {
      // A listing of a folder whose identity cannot be told is not kept: it is listed again.
      const auto id = platform::file_identity(path);
      if (id.cannot_tell()) return;
      c.state->listings.insert_or_assign(std::move(key),
                                         ListingValue{known_identity(id), std::move(value)});
      return;
    }
    case CachedValueLife::VaultListing:
      c.state->vault_listings.insert_or_assign(std::move(key), std::move(value));
      return;
    case CachedValueLife::Contents:
      c.state->contents.insert_or_assign(std::move(key), std::move(value));
      return;
  }
}

}  // namespace brisol::vault
