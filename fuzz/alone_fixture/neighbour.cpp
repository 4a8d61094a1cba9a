// The source before the fixture in a batch: its include is what the fixture leans on.
#include <map>
#include <string>

namespace fixture {
int neighbour_count(const std::map<std::string, int>& counts) { return static_cast<int>(counts.size()); }
}  // namespace fixture
