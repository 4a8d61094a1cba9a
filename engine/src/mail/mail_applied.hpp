// The mail-applied report: what the forwarded-mail agent wrote into the vault (tasks it created,
// fields it changed, notices it opened), joined to each note's current state, grouped by course,
// so that the desktop app can show the student what mail did and whether they have touched it.
// Reads the journal and the notes only; never writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "text/json_fwd.hpp"

namespace brisol::mail {

// The report as one JSON value: {"courses": [groups], "since": text or null}. With a non-empty
// `since`, records whose ts sorts before it are left out. Never fails: malformed records are
// passed over and unreadable notes, or notes whose journal path is not a safe vault-relative path,
// count as gone.
JsonValue report_mail_applied(const std::filesystem::path& vault_root,
                              std::optional<std::string_view> since);

// The date and sender of a mail evidence line "DATE · SENDER: text"; each none when not found.
struct MailEvidence {
  std::optional<std::string> date;
  std::optional<std::string> sender;
};
MailEvidence parse_mail_evidence(std::string_view line);

}  // namespace brisol::mail
