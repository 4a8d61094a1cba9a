// state/calendar-series.json: the recurring series remembered across runs, the date each calendar
// was last read, and the series that recently disappeared from a calendar still being read. A
// failed fetch or a quiet week never makes a series vanish; one that stays missing for 14 days
// moves to `ended` for four weeks. The file is derived state: a malformed one is rebuilt from
// the run's reads, an unreadable one is left alone.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_series.hpp"
#include "text/civil.hpp"
#include "text/json_fwd.hpp"

namespace brisol::commitments {

inline constexpr std::string_view kSeriesFileRel = "state/calendar-series.json";

struct EndedSeries {
  std::string calendar;
  Date dropped;  // the run date it was moved here
  std::optional<Date> last_instance;
  std::optional<Date> until;
  friend bool operator==(const EndedSeries&, const EndedSeries&) = default;
};

struct SeriesFile {
  std::map<std::string, Date> calendars;  // calendar key -> run date it was last read
  std::vector<brisol::calendar::CalendarSeries> series;  // by source_uid, then calendar
  std::map<std::string, EndedSeries> ended;              // by source_uid
  friend bool operator==(const SeriesFile&, const SeriesFile&) = default;
};

struct SeriesFileError {
  enum class Kind { kMalformed, kUnreadable };
  Kind kind = Kind::kMalformed;
  std::string reason;  // "not JSON", "bad instance", ... or the reading error
};

struct SeriesFileRead {
  SeriesFile file;
  std::vector<std::string> warnings;
  // Set when the file was malformed or unreadable (and read as empty).
  std::optional<SeriesFileError::Kind> failed;
};

// The file's JSON tree and its reading; the first problem found is the reason.
JsonValue series_file_json(const SeriesFile& file);
std::expected<SeriesFile, SeriesFileError> series_file_from_json(const JsonValue& doc);

// A missing file is the empty file, not a failure.
std::expected<SeriesFile, SeriesFileError> parse_series_file(const std::filesystem::path& vault);
// Never fails: a malformed or unreadable file is read as empty with one warning.
SeriesFileRead read_series_file(const std::filesystem::path& vault);
// Merges this run's reads into the file and writes it when a calendar was read and the text
// changed. Returns the merged file even when nothing was written.
SeriesFileRead update_series_file(const std::filesystem::path& vault,
                                  const std::vector<brisol::calendar::CalendarRead>& reads,
                                  const Date& run_date);

}  // namespace brisol::commitments
