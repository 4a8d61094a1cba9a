// `rank` run as its own process on a test vault: the one call the whole-process tests share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/support.hpp"

namespace brisol::testing {

// The built engine's `rank --vault VAULT [--today TODAY]` with `opts` (an empty `today`: the
// day of the process's clock).
inline ProcessResult run_rank(const fs::path& vault, std::string_view today,
                              const RunOptions& opts = {}) {
  std::vector<std::string> args = {"rank", "--vault", vault.string()};
  if (!today.empty()) {
    args.emplace_back("--today");
    args.emplace_back(today);
  }
  return run_engine(args, opts);
}

}  // namespace brisol::testing
