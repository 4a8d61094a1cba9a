// Test probe: appends COUNT ingest-seen entries with uids PREFIX-0 .. PREFIX-{COUNT-1}, one
// process among several appending at once. Usage: ingest_seen_append_probe VAULT PREFIX COUNT
#include <cstdlib>
#include <string>

#include "courses/ingest_seen.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int count = std::atoi(argv[3]);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    const std::string uid = std::string(argv[2]) + "-" + std::to_string(i);
    if (!brisol::courses::append_ingest_seen(argv[1], uid, "Item " + uid, "2026-03-04")) {
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
