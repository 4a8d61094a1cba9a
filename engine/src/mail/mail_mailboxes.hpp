// Mailbox heads-ups: the states of the student's forwarding mailboxes, as the mail pulls of a run
// reported them, turned into heads-ups in info/ (one per mailbox in a problem state, closed again
// once it works or is no longer reported) and a one-time notice when forwarding was re-enabled.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_records.hpp"
#include "mail/mail_writers.hpp"

namespace brisol::mail {

using MailboxMap = std::map<std::string, Mailbox>;

// The word, heads-up title and body of a problem state; none for pending, confirmed and active.
struct MailboxProblem {
  std::string_view word;
  std::string_view title;
  std::string_view body;
};
std::optional<MailboxProblem> mailbox_problem(MailboxStatus status);

// Whether an open info note carries the close key (whatever its kind).
bool find_open_heads_up(const std::filesystem::path& vault, std::string_view key);

// The heads-ups of the run's mailboxes and their lines. `pulled`: a pull of the run succeeded,
// so heads-ups of mailboxes no longer reported may be closed.
std::vector<std::string> post_mailbox_heads_ups(const MailboxMap& mailboxes, bool pulled,
                                                const MailWriteCtx& ctx);

}  // namespace brisol::mail
