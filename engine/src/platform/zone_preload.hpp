// The zone database read on a thread of its own while the process reads its command line: the
// date library walks the whole zone folder before it answers its first lookup, and nothing of
// that walk depends on the command.
#pragma once

#include <thread>

namespace brisol::platform {

// Starts the read when made (after prepare_process, which tells the library where the database
// is); the first zone lookup anywhere waits for it to end and fails as it would have failed
// alone. The destructor waits too, so that the process never ends while the library still reads.
class ZoneDatabasePreload {
 public:
  ZoneDatabasePreload();
  ~ZoneDatabasePreload();
  ZoneDatabasePreload(const ZoneDatabasePreload&) = delete;
  ZoneDatabasePreload& operator=(const ZoneDatabasePreload&) = delete;

 private:
  std::thread reader_;
};

}  // namespace brisol::platform
