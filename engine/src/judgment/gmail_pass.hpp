// The Gmail pass of a judge run: reads the items the service judged in the student's connected
// Gmail, turns each new one into a task card, a completion proposal or nothing, records it in
// the ingest-seen ledger and acknowledges it with the next read, so an item is handled once. It
// also keeps the "Gmail has gone quiet" heads-up in step with what the service reports.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_session.hpp"
#include "cloud/judgment_calls.hpp"

namespace brisol::judgment {

inline constexpr std::string_view kGmailQuietKey = "gmail-source:quiet";

struct GmailPassInput {
  const std::filesystem::path& vault;
  const cloud::CloudClient& client;
  std::string via;
  std::optional<std::string> run_id;
  std::chrono::nanoseconds left{};  // what is left of the judge run's budget
};

// The pass's lines; it never fails as a whole.
std::vector<std::string> run_gmail_pass(const GmailPassInput& input);

// Why an item's uid cannot be recorded in the ingest-seen ledger (it would not read back from
// it, so its card would come again every run); none when it can.
std::optional<std::string_view> gmail_uid_problem(std::string_view uid);

// The task card proposing the item as a school task (frontmatter, the why, the task note in a
// fenced block); `today` and `expires` as YYYY-MM-DD.
std::string render_gmail_task_card(const cloud::GmailItem& item, std::string_view today,
                                   std::string_view expires);

}  // namespace brisol::judgment
