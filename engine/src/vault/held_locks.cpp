/*
 * Keeps one count of holders per key, all under one mutex: adopt starts it at one, enter raises it
 * only where an entry exists, and leave lowers it.
 */
#include "vault/held_locks.hpp"

#include <utility>

namespace brisol::vault {

bool HeldLocks::enter(const std::string& key) {
  std::lock_guard guard(mutex_);
  auto found = held_.find(key);
  if (found == held_.end()) return false;
  ++found->second.depth;
  return true;
}

void HeldLocks::adopt(const std::string& key, platform::FileLock file) {
  std::lock_guard guard(mutex_);
  held_.insert_or_assign(key, Held{std::move(file), 1});
}

void HeldLocks::leave(const std::string& key) {
  std::lock_guard guard(mutex_);
  auto found = held_.find(key);
  // Erasing the entry destroys its FileLock; an unknown key is ignored.
  if (found != held_.end() && --found->second.depth == 0) held_.erase(found);
}

}  // namespace brisol::vault
