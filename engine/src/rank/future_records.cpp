#include "rank/future_records.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "journal/journal_digest.hpp"
#include "journal/journal_reader.hpp"
#include "platform/platform.hpp"
#include "runs/runner_health.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"

namespace brisol::rank {
using namespace ::brisol::runs;

namespace {

// The device as the line names it: its text, "None" when absent, compact JSON otherwise.
std::string device_text(const journal::JournalRecord& stored) {
  const JsonValue record = stored.json();
  auto device = record.find("device");
  if (device == record.end()) return "None";
  if (device->is_string()) return device->get<std::string>();
  return json_compact_text(*device);
}

// Whether `ts` begins with a YYYY-MM-DD date before `cutoff` (same form). Such a record lies
// before the cutoff day's start whatever its time and offset (offsets stay under 24 hours), and
// the comparison spares the timestamp parse for nearly every record of a long journal.
bool dated_before(std::string_view ts, std::string_view cutoff) {
  if (ts.size() < 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? ts[i] != '-' : (ts[i] < '0' || ts[i] > '9')) return false;
  }
  return ts.substr(0, 10) < cutoff;
}

}  // namespace

std::vector<std::string> find_future_records(journal::Journal& journal) {
  using std::chrono::floor;
  using std::chrono::seconds;
  std::vector<std::string> lines;
  const auto now = floor<seconds>(platform::now());
  const auto limit = now + kFutureSlack;
  // A date two days before the limit's UTC date: local time at most a day ahead of the date,
  // plus an offset under a day, still ends before the limit.
  const auto limit_day = std::chrono::floor<std::chrono::days>(limit);
  const std::chrono::year_month_day cut{limit_day - std::chrono::days{2}};
  const std::string cutoff = format_iso_date(cut);
  // The digest keeps the records of the last days; a clock set back past them reads them all.
  const journal::JournalDigest& digest = journal::journal_digest(journal);
  journal::JournalSnapshot all;
  // Lines about what was read: a day file that could not be read is among the journal's gaps,
  // which the run names.
  if (digest.since > cutoff) all = journal::load_journal_records(journal).records;
  for (const journal::JournalRecord& record : all ? *all : digest.recent) {
    if (dated_before(record.ts(), cutoff)) continue;
    const std::optional<std::string> ts = journal::journal_record_ts(record);
    if (!ts) continue;
    const auto at = parse_record_ts(*ts);
    if (!at) continue;
    const auto whole = floor<seconds>(*at);
    if (whole <= limit) continue;
    const auto minutes = floor<std::chrono::minutes>(whole - now).count();
    lines.push_back(
        fmt::format("{} from {} is {} min in the future", *ts, device_text(record), minutes));
  }
  return lines;
}

}  // namespace brisol::rank
