// The file locks this process holds, by lock file path, each with how many holders share it:
// the run lock and the writer lock are re-entrant within a process (a run that writes notes takes
// the writer lock inside its own writers), and a lock file is let go only when its outermost
// holder ends.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/file_lock.hpp"

namespace brisol::vault {

class HeldLocks {
 public:
  // Counts one more holder of `key` when this process holds it already.
  bool enter(const std::string& key);
  // Records a lock just taken, with one holder.
  void adopt(const std::string& key, platform::FileLock file);
  // One holder fewer; the file lock is released with the last.
  void leave(const std::string& key);

 private:
  struct Held {
    platform::FileLock file;
    int depth = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Held> held_;
};

}  // namespace brisol::vault
