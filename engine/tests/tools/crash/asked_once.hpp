// What the cards and ledgers promise across runs: a question is asked at most once, an outside
// item is carded once, an offer is carded once whatever its answer, and a close that is reported
// happened. A card, ledger entry or note that cannot be read counts as what it would say, so a
// failed read never asks, cards or offers anything a second time.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "crash/checks.hpp"

namespace brisol::crash {

namespace fs = std::filesystem;

// Among the cards of approvals/ and archive/: no two commitment cards that are not withdrawn
// (superseded, expired) ask one question (the same kind, target, source_uid, course and change),
// no two task cards carry one source_uid, and no two rule cards one rule_id.
void check_asked_once(const fs::path& vault, Tally& tally);

// After `info close --key KEY` printed `out` and exited `exit_code`, on a vault whose notes were
// `before`: every "closed -> archive\NAME" it printed is in archive/ as closed, and an exit 0
// leaves in info/ no item that was open with the key before it.
void check_close_reported(const fs::path& vault, const std::map<std::string, std::string>& before,
                          const std::string& key, int exit_code, const std::string& out,
                          Tally& tally);

}  // namespace brisol::crash
