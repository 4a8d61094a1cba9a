/*
 * Keeps count, from run to run, of the slots in which a claim was asked about without a usable
 * answer, and gives the claim up at kHoldLimit. The counts are read from the vault into
 * HeldClaims, changed after each batch of questions, and written back only when marked as changed.
 * A given-up claim keeps its key until its message is acknowledged, so a message that comes back
 * before then is given up again instead of starting from zero.
 */
#include "mail/mail_held.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "platform/file_system.hpp"
#include "text/canonical_json.hpp"
#include "vault/file_bytes.hpp"
#include "vault/state_file.hpp"

namespace brisol::mail {

namespace fs = std::filesystem;

std::optional<HeldCounts> parse_held_counts(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  HeldCounts counts;
  for (const auto& [key, value] : parsed->items()) {
    // Negative numbers, fractions and strings all fail this test. One bad value rejects the whole
    // text, so partial counts are not returned.
    if (!value.is_number_unsigned()) return std::nullopt;
    const std::uint64_t count = value.get<std::uint64_t>();
    // Checked before the cast, which would turn 4294967296 into 0.
    if (count > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    counts[key] = static_cast<std::uint32_t>(count);
  }
  return counts;
}

HeldClaims read_held_claims(const fs::path& vault) {
  HeldClaims held;
  held.path = vault / "state" / kHeldClaimsFile;
  auto bytes = vault::read_file_bytes(held.path);
  if (!bytes) {
    // A missing file leaves `unread` unset, so the run starts with empty counts and may write.
    // Other errors set it, which blocks writing.
    if (bytes.error() != std::errc::no_such_file_or_directory) {
      held.unread =
          fmt::format("state/{} could not be read ({})", kHeldClaimsFile, bytes.error().message());
    }
    return held;
  }
  if (auto counts = parse_held_counts(*bytes)) {
    held.counts = std::move(*counts);
  } else {
    held.unread = fmt::format("state/{} does not read as held counts", kHeldClaimsFile);
  }
  return held;
}

void drop_held_claim(HeldClaims& held, std::string_view key) {
  auto it = held.counts.find(key);
  if (it == held.counts.end()) return;
  held.counts.erase(it);
  // Set only when a key was really removed, so dropping an absent key causes no write.
  held.changed = true;
}

void give_up_claim(HeldClaims& held, Claim& claim, std::string_view uid, std::size_t position) {
  claim.resolution = Resolution{};
  // The count stays in place here; the queued pair lets release_acked_held_claims find the key by
  // message uid later.
  held.pending_releases.emplace_back(std::string(uid), claim_key(uid, position));
  ++held.given_up;
}

void count_held_claims(HeldClaims& held, std::vector<MailMessage>& messages,
                       const std::set<ClaimId>& in_question, const std::set<ClaimId>& asked_now,
                       std::set<std::string>& counted) {
  for (auto& message : messages) {
    for (std::size_t k = 0; k < message.claims.size(); ++k) {
      Claim& claim = message.claims[k];
      const ClaimId id{message.uid, k};
      const std::string key = claim_key(message.uid, k);
      const bool past = held_past_limit(held.counts, key);
      const bool asked = asked_now.contains(id);
      if (!in_question.contains(id)) {
        drop_held_claim(held, key);
        continue;
      }
      if (claim.resolution) {
        // A resolved claim past the limit keeps its key, because the resolution may be the empty
        // one that give_up_claim set on an earlier call of the same run.
        if (!past) {
          drop_held_claim(held, key);
          continue;
        }
      } else if (past && !asked) {
        give_up_claim(held, claim, message.uid, k);
        continue;
      }
      // `counted` belongs to the caller and outlives the call, so a claim asked in two calls of
      // one run is counted once. With a limit of 3, a stored 2 becomes 3 on the first call and the
      // claim is given up; the second call changes nothing.
      if (asked && counted.insert(key).second) {
        std::uint32_t& count = held.counts[key];
        // Stops at the maximum, since wrapping to 0 would put the claim back below the limit.
        if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
        held.changed = true;
        if (count >= kHoldLimit) give_up_claim(held, claim, message.uid, k);
      }
    }
  }
  write_held_claims(held);
}

void release_acked_held_claims(HeldClaims& held, std::span<const std::string> acked) {
  std::erase_if(held.pending_releases, [&](const auto& release) {
    if (std::find(acked.begin(), acked.end(), release.first) == acked.end()) return false;
    drop_held_claim(held, release.second);
    return true;
  });
  write_held_claims(held);
}

void write_held_claims(HeldClaims& held) {
  // Counts taken from nothing would overwrite the ones the file holds.
  if (!held.changed || held.unread) return;
  held.changed = false;
  if (held.counts.empty()) {
    std::error_code ignored;
    (void)platform::remove_entry(held.path);
    return;
  }
  JsonValue object = JsonValue::object();
  for (const auto& [key, count] : held.counts) object[key] = count;
  // Two levels up undoes the vault/state/file path built in read_held_claims.
  const fs::path vault = held.path.parent_path().parent_path();
  (void)vault::write_state_file_atomic(vault, kHeldClaimsFile, canonical_json(object) + "\n");
}

std::string gave_up_line(std::uint64_t given_up) {
  return fmt::format(
      "mail: gave up asking which item for {} claim{} after {} slots; each is an unmatched notice",
      given_up, given_up == 1 ? "" : "s", kHoldLimit);
}

}  // namespace brisol::mail
