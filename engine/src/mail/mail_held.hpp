// Held mail claims: per claim that was asked "which item?" without a usable answer, the number
// of slots in which it was asked, kept in state/mail-resolve-held.json so that a claim is given
// up (an unmatched notice) after the third slot instead of holding its message back for ever.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/mail_plan.hpp"
#include "mail/mail_records.hpp"

namespace brisol::mail {

inline constexpr std::string_view kHeldClaimsFile = "mail-resolve-held.json";

struct HeldClaims {
  std::filesystem::path path;  // the vault's state/mail-resolve-held.json
  HeldCounts counts;
  // Why the file could not be taken in (it could not be read, or its text does not read as held
  // counts): how often each claim was asked cannot be told, so no claim is asked and the file is
  // never written in this run.
  std::optional<std::string> unread;
  bool changed = false;  // `counts` differs from the file
  // Claims given up in this run, (message uid, claim key): dropped once the message's
  // acknowledgement has been delivered.
  std::vector<std::pair<std::string, std::string>> pending_releases;
  std::uint64_t given_up = 0;
};

// The counts of a file's text; anything but one JSON object of whole numbers 0..4294967295
// gives nothing.
std::optional<HeldCounts> parse_held_counts(std::string_view text);

// The vault's held claims; a missing file counts as empty. One that cannot be read, or whose
// text does not read as held counts, gives `unread`.
HeldClaims read_held_claims(const std::filesystem::path& vault);

void drop_held_claim(HeldClaims& held, std::string_view key);

// Resolves the claim with no target, so that it becomes an unmatched notice, and remembers its
// key for release once the message is acknowledged.
void give_up_claim(HeldClaims& held, Claim& claim, std::string_view uid, std::size_t position);

// After a batch's questions: drops the keys of claims no longer in question or answered below
// the limit, counts each claim asked now once per run (`counted`), gives up claims that reached
// the limit, then writes the file.
void count_held_claims(HeldClaims& held, std::vector<MailMessage>& messages,
                       const std::set<ClaimId>& in_question, const std::set<ClaimId>& asked_now,
                       std::set<std::string>& counted);

// After a successful pull that carried `acked`: the given-up claims of those messages are
// released. Then writes the file.
void release_acked_held_claims(HeldClaims& held, std::span<const std::string> acked);

// Writes the file when changed: canonical JSON and a line feed through a temporary file, or the
// file removed when nothing is held. Failures are silent. A file that was not read is left as it
// is.
void write_held_claims(HeldClaims& held);

// "mail: gave up asking which item for 1 claim after 3 slots; each is an unmatched notice".
std::string gave_up_line(std::uint64_t given_up);

}  // namespace brisol::mail
