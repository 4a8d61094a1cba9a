#include "platform/zone_preload.hpp"

#include <date/tz.h>

#include <system_error>

namespace brisol::platform {

ZoneDatabasePreload::ZoneDatabasePreload() {
  try {
    reader_ = std::thread([] {
      // A database that cannot be read is reported by the lookup that needs it: the library
      // keeps nothing of a failed read and tries again then.
      try {
        (void)date::get_tzdb();
      } catch (...) {
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the first lookup reads the database itself.
  }
}

ZoneDatabasePreload::~ZoneDatabasePreload() {
  if (reader_.joinable()) reader_.join();
}

}  // namespace brisol::platform
