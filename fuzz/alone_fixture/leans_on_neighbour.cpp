// Uses std::map without including <map>: it compiles only behind a source that includes it, as in
// a batch. fuzz/check_build.py must reject it alone, or its check would miss such a source.
#include <string>

namespace fixture {
int first_count(const std::map<std::string, int>& counts) {
  return counts.empty() ? 0 : counts.begin()->second;
}
}  // namespace fixture
