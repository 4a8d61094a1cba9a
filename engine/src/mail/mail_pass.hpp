// The forwarded-mail pass of a judge run: pulls the claims the service extracted from the
// student's forwarded school mail in batches, plans and carries out their writes, asks which item
// is meant where a claim names only its course, records finished messages in the ingest-seen
// ledger and acknowledges them with the next pull, then reports the mailboxes' states.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_session.hpp"
#include "mail/mail_plan.hpp"

namespace brisol::mail {

// What the summary line counts.
struct MailPassCounts {
  std::uint64_t created = 0, changed = 0, proposed = 0, notices = 0, past = 0, superseded = 0,
                unmatched = 0, not_written = 0, unreadable = 0;
};

struct MailPassInput {
  const std::filesystem::path& vault;
  const cloud::CloudClient& client;
  std::string via;
  std::optional<std::string> run_id;
  std::chrono::nanoseconds budget{};  // what is left of the judge run's budget
  Date today{};                       // in the vault's time zone
};

// The pass's lines; it never fails as a whole.
std::vector<std::string> run_mail_pass(const MailPassInput& input);

// "mail: 1 new, 0 changed, ..." with the not-written and unreadable parts when not 0.
std::string mail_summary_line(const MailPassCounts& counts);

}  // namespace brisol::mail
