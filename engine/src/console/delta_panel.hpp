// The delta panel: what changed in the vault since the student last looked (the app's
// per-device stamp) or, without one, since the newest finished run. Every journal record after
// the stamp becomes a row with a one-line sentence; the summary counts rows by op, field and
// kind of actor. Also the newest run end of the runs ledger, which the topline shows too.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/surface_model.hpp"
#include "journal/journal.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::console {

inline constexpr std::size_t kDeltaRowLimit = 200;

// The end record of the newest finished run: its `ts` and `runner` ("" when it has none).
struct RunEnd {
  std::string ts;
  std::string runner;
};

// Among the runs ledger's end records with a text `ts`, the greatest `ts` (the first read wins
// a tie). Day files are read newest first and the walk stops at the first that holds an end. Of
// what it read: a day file it could not read is named in `unread`, when given ("{file} unreadable
// ({reason})").
std::optional<RunEnd> newest_run_end(const std::filesystem::path& vault,
                                     std::vector<std::string>* unread = nullptr);

// Whether `ts` sorts strictly after `since`, byte by byte.
bool ts_after(std::string_view ts, std::string_view since);

// The sentence of one record ("{path}: {field} {old} → {new} ({actor phrase})" and the others).
std::string delta_sentence(const journal::JournalRecord& record);

// The panel: `seen_at` when given, else the newest run end; records of the journal after the
// stamp, the newest kDeltaRowLimit kept, the summary over all of them.
Delta build_delta(journal::Journal& journal, const std::optional<std::string>& seen_at,
                  const std::optional<RunEnd>& last_run);

// "%Y-%m-%d %H:%M" of a stored timestamp in `zone`; the text itself when it does not parse.
std::string local_stamp_text(const date::time_zone* zone, std::string_view ts);

}  // namespace brisol::console
