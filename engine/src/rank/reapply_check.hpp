// The re-apply check, state/.reapply-check: the notes the re-apply pass last found holding no
// lost change, each with the file's stamps and a digest of the journal record it was compared
// with. While a note keeps those stamps and the record is still the one to compare, the verdict
// stands and the note is not read again. Like the other derived state files it is safe to
// delete; any doubt (a damaged text, a stamp too close to the check's own write) means the note
// is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_read.hpp"
#include "vault/row_trust.hpp"

namespace brisol::rank {

class ReapplyCheck {
 public:
  // The check as written, or an empty one when it is missing or damaged.
  static ReapplyCheck read(const std::filesystem::path& root);
  // Whether the note at `rel` was found holding no lost change of the record with this digest
  // while it had these stamps, and the check's row is trusted (vault/row_trust.hpp).
  bool holds(std::string_view rel, std::string_view record_digest,
             const platform::FileStamps& stamps);
  // The verdict for the check this run leaves (a note whose path cannot be kept on a line is
  // left out).
  void keep(std::string_view rel, std::string_view record_digest,
            const platform::FileStamps& stamps);
  // Writes the verdicts kept by this run when they differ from the check read, or when verdicts
  // that were too close to its write are now old enough by the clock to be trusted. Failures are
  // ignored: the check only saves reading.
  void save(const std::filesystem::path& root);

 private:
  using Key = std::pair<std::string, std::string>;  // path, record digest
  std::map<Key, platform::FileStamps> read_;
  std::map<Key, platform::FileStamps> kept_;
  std::int64_t written_ns_ = 0;
  bool read_usable_ = false;
  vault::RowTrust trust_;
};

std::filesystem::path reapply_check_path(const std::filesystem::path& root);

}  // namespace brisol::rank
