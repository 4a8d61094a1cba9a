/*
 * Compares a row's stamps with the file's first, and only when they match asks whether they had
 * settled before the write. trusts() hands that result to note(), which folds too-close rows into
 * a single minimum. join() merges the minimum of another object, and worth_rewriting() holds the
 * result against the clock.
 */
#include "vault/row_trust.hpp"

#include <algorithm>

namespace brisol::vault {

RowTrust::Standing RowTrust::standing(const platform::FileStamps& kept,
                                      const platform::FileStamps& now, std::int64_t written_ns) {
  if (kept != now) return Standing::kMoved;
  return settled(now, written_ns) ? Standing::kTrusted : Standing::kTooClose;
}

bool RowTrust::settled(const platform::FileStamps& kept, std::int64_t written_ns) {
  return platform::settled_before(kept, written_ns);
}

bool RowTrust::provable(const platform::FileStamps& kept, bool digest_known,
                        const platform::FileStamps& now) {
  return digest_known && kept.size == now.size;
}

bool RowTrust::trusts(const platform::FileStamps& kept, const platform::FileStamps& now,
                      std::int64_t written_ns) {
  const Standing found = standing(kept, now, written_ns);
  note(found, now);
  return found == Standing::kTrusted;
}

void RowTrust::note(Standing standing, const platform::FileStamps& now) {
  if (standing != Standing::kTooClose) return;
  // A row is as young as its later stamp: modified at 100 and changed at 140 counts as 140, so a
  // remembered 120 stays.
  const std::int64_t newest = std::max(now.modified_ns, now.changed_ns);
  oldest_too_close_ns_ = std::min(oldest_too_close_ns_.value_or(newest), newest);
}

void RowTrust::join(const RowTrust& other) {
  if (!other.oldest_too_close_ns_) return;
  oldest_too_close_ns_ = std::min(oldest_too_close_ns_.value_or(*other.oldest_too_close_ns_),
                                  *other.oldest_too_close_ns_);
}

bool RowTrust::worth_rewriting() const {
  return oldest_too_close_ns_ && platform::settled_by_now(*oldest_too_close_ns_);
}

}  // namespace brisol::vault
