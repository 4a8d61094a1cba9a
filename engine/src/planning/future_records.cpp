/*
 * Walks the whole journal and turns each record stamped too far ahead of the clock into one
 * warning line. The clock is read once, so all records are held to the same limit; those without a
 * readable stamp are passed over.
 */
#include "planning/future_records.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "platform/platform.hpp"
#include "shell/runner_health.hpp"
#include "store/canonical_json.hpp"
#include "store/journal_reader.hpp"
#include "store/json_value.hpp"

namespace brisol::planning {

namespace {

// The device as the line names it: its text, "None" when absent, compact JSON otherwise.
std::string device_text(const JournalRecord& record) {
  auto device = record.find("device");
  if (device == record.end()) return "None";
  // Taken raw, because JSON text would put quotes around it.
  if (device->is_string()) return device->get<std::string>();
  return json_compact_text(*device);
}

}  // namespace

std::vector<std::string> find_future_records(Journal& journal) {
  using std::chrono::floor;
  using std::chrono::seconds;
  std::vector<std::string> lines;
  const auto now = floor<seconds>(platform::now());
  const auto limit = now + kFutureSlack;
  for (const JournalRecord& record : *load_journal_records(journal)) {
    const std::optional<std::string> ts = journal_record_ts(record);
    if (!ts) continue;
    const auto at = parse_record_ts(*ts);
    if (!at) continue;
    const auto whole = floor<seconds>(*at);
    // Both sides are whole seconds, so a stamp exactly on the limit, or a fraction past it,
    // passes.
    if (whole <= limit) continue;
    // Counted from now, not from the limit.
    const auto minutes = floor<std::chrono::minutes>(whole - now).count();
    lines.push_back(
        fmt::format("{} from {} is {} min in the future", *ts, device_text(record), minutes));
  }
  return lines;
}

}  // namespace brisol::planning
