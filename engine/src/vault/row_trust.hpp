// The one rule by which every derived table of state/ trusts what it kept of a file. A row stands
// for its file while the file keeps the row's stamps and they lie more than the file system's
// time granularity before the table's write: a file changed within that time of the write can
// carry the stamps it had before the change. A row the stamps do not vouch for, but that knows the
// digest of the bytes it was made from, is proven by the digest of the bytes the file holds now
// (a copied vault's files all carry new stamps). Rows kept out only by their closeness to the
// write are remembered, so that the table is written again once the clock says they are old
// enough to be trusted from a table written then.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/file_read.hpp"

namespace brisol::vault {

class RowTrust {
 public:
  enum class Standing {
    kTrusted,   // the file has the kept stamps, settled before the write
    kTooClose,  // the file has the kept stamps, too close to the write to tell a change
    kMoved,     // the file's stamps are not the kept ones
  };

  // The rule alone, for a row kept with `kept` in a table written at `written_ns` and a file that
  // has `now`; safe on several threads at once.
  static Standing standing(const platform::FileStamps& kept, const platform::FileStamps& now,
                           std::int64_t written_ns);
  // The rule's second half, for a record that compares the stamps it kept later: whether they lie
  // far enough before the write (`written_ns`) to tell any change made since.
  static bool settled(const platform::FileStamps& kept, std::int64_t written_ns);
  // Whether a row the stamps do not vouch for may be proven by the digest of its file's bytes: it
  // knows the digest of the bytes it was made from and the file holds as many now.
  static bool provable(const platform::FileStamps& kept, bool digest_known,
                       const platform::FileStamps& now);

  // The rule, remembering a row kept out by its closeness to the write.
  bool trusts(const platform::FileStamps& kept, const platform::FileStamps& now,
              std::int64_t written_ns);
  // Remembers the row with stamps `now` when standing() found it too close.
  void note(Standing standing, const platform::FileStamps& now);
  // Takes in the rows another's (one thread's) kept out.
  void join(const RowTrust& other);
  // Whether a table that would hold what its file holds is still worth writing: a row kept out by
  // its closeness to the write is old enough by now (a clock behind the file system's, as a
  // pinned test clock, never says so).
  bool worth_rewriting() const;
  // Whether a row was kept out by its closeness to the write.
  bool any_too_close() const { return oldest_too_close_ns_.has_value(); }
  // The table was written: what it holds is judged against that write from now on.
  void rewritten() { oldest_too_close_ns_.reset(); }

 private:
  // The newest stamp of the oldest row kept out as too close.
  std::optional<std::int64_t> oldest_too_close_ns_;
};

}  // namespace brisol::vault
