// Test-only probe for the zone oracle (engine/tests/oracles/zone_oracle.py): the questions of
// tools/zone_walk.hpp on standard input, the answers on standard output. With "names" it prints
// the zone names the rules folder's tables list, one a line.
#include <iostream>
#include <string>

#include "platform/zone_rules.hpp"
#include "zone_walk.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc == 2 && std::string(argv[1]) == "names") {
    for (const std::string& name : brisol::platform::listed_zone_names()) std::cout << name << '\n';
    return 0;
  }
  return brisol::zone_walk::run(std::cin, std::cout);
}
