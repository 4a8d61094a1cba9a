// The passes of a judge run after task enrichment, in the order they run.
#pragma once

#include <vector>

#include "judgment/judge_command.hpp"

namespace brisol::judgment {

// The passes after task enrichment, in their fixed order: events, Gmail, forwarded mail, learned
// rules, label corrections.
std::vector<JudgePass> later_judge_passes();

}  // namespace brisol::judgment
