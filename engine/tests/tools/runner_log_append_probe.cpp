// Test probe: appends COUNT runner-log lines for RUNNER to the vault, one process among several
// appending at once. Usage: runner_log_append_probe VAULT RUNNER COUNT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runs/runner_log.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int count = std::atoi(argv[3]);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    auto when = brisol::CivilDateTime::at(
        std::chrono::year_month_day{std::chrono::year(2026), std::chrono::month(8),
                                    std::chrono::day(26)},
        8, 0);
    if (!brisol::runs::append_runner_log(argv[1], argv[2], "WARN", "line " + std::to_string(i),
                                         when)) {
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
