// The console shows times by this desktop's wall clock. A record this desktop journals while it
// holds another desktop's records dated ahead of its clock is stamped just after them
// (journal/record_clock.hpp), up to an hour past the time it was made: compared with a wall-clock
// instant as stamped, it would look made later than it was.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "journal/journal.hpp"

namespace brisol::console {

// The records of this desktop that were made by a wall-clock instant, as far as their stamps tell.
class OwnStamps {
 public:
  // `records`: what the journal holds from before `at` on. `at` is a timestamp text; one that does
  // not read leaves every comparison to the texts as stored.
  OwnStamps(const journal::JournalRecords& records, std::string_view at);
  OwnStamps(const journal::JournalRecords& records, std::chrono::system_clock::time_point at);

  // Whether `record` sorts after the instant: its `ts` after `at` (byte order), and, for a record
  // of this desktop, after the time this desktop would have stamped at that instant (just after
  // the latest record of another desktop it could have held then). Such a record of this desktop
  // may have been made by `at`; nothing tells it apart from one made just after.
  bool after(const journal::JournalRecord& record) const;
  // Whether `record` is this desktop's and stamped no later than it would have stamped at the
  // instant: it may have been made by then, whatever its `ts` says.
  bool own_by(const journal::JournalRecord& record) const;
  // The instant as a canonical timestamp, when it reads.
  const std::optional<std::string>& canonical_at() const { return canonical_at_; }

 private:
  void learn(const journal::JournalRecords& records, std::optional<std::int64_t> at_ms);

  std::string at_;
  std::string own_at_;  // `at_` as this desktop would have stamped it
  std::optional<std::string> canonical_at_;
  std::string here_;
};

}  // namespace brisol::console
