// The body of `judge`: one run sends the vault's open questions to the judgment service and
// writes the answers back. It owns the run's service state, the time budget, the order of the
// passes, the stop reason that ends judging early and the out-of-credit heads-up, and joins the
// passes' lines. It never fails: every problem is a line and the exit code is 0.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "campus/events_config.hpp"
#include "cloud/cloud_session.hpp"
#include "cloud/judgment_calls.hpp"
#include "journal/journal.hpp"
#include "judgment/enrich_pass.hpp"
#include "vault/actors.hpp"

namespace brisol::judgment {

inline constexpr std::string_view kOutOfCreditKey = "judge-service:out-of-credit";

// What every pass after task enrichment is given; `left` is computed afresh for each pass.
struct JudgeRun {
  const std::filesystem::path& vault;
  const EnrichOptions& options;
  const cloud::CloudClient& client;
  cloud::JudgmentClient& judge;
  const campus::EventsConfig& events;
  std::chrono::nanoseconds left{};
};

// One pass of the run after task enrichment; its lines are appended as a block.
struct JudgePass {
  std::string_view name;
  std::function<std::vector<std::string>(JudgeRun&)> run;
};

// Sets status executed and executed_at (local time, "%Y-%m-%d %H:%M") on the card, then archives
// it when that write succeeded. The error says which step failed: "not marked executed ({}), so
// its answer is sent again next run" (the card is as it was) or "marked executed but not archived
// ({})".
std::expected<void, std::string> mark_card_executed(const std::filesystem::path& vault,
                                                    std::string_view card_path,
                                                    const vault::WriteCtx& ctx,
                                                    journal::Journal& journal);

// The run over the signed-in client with the given later passes (the build's own by default).
PassResult run_judge_command(const std::filesystem::path& vault, const EnrichOptions& options,
                             const cloud::CloudClient& client);
PassResult run_judge_command(const std::filesystem::path& vault, const EnrichOptions& options,
                             const cloud::CloudClient& client, std::span<const JudgePass> passes);

}  // namespace brisol::judgment
