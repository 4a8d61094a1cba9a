// Runner health: for every runner of config/runners.yaml and every due time in the last day,
// whether that run happened (seen), may still happen (late), never started (missing) or started
// and never ended (crashed), judged from the start and end records of the runs ledger.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_fwd.hpp"
#include "text/yaml_value.hpp"

namespace brisol::runs {

struct RunnerSchedule {
  std::string name;
  std::vector<std::string> times;  // "HH:MM" in tz
  std::string tz = "UTC";
  std::int64_t grace_minutes = 30;
};

enum class SlotStatus { Seen, Late, Missing, Crashed };
// "seen", "late", "missing", "crashed".
std::string_view slot_status_name(SlotStatus status);

struct RunnerSlot {
  std::string runner;
  std::string due;  // UTC "%Y-%m-%dT%H:%M:%SZ"
  SlotStatus status = SlotStatus::Late;
  friend bool operator==(const RunnerSlot&, const RunnerSlot&) = default;
};

// Grace periods whose seconds do not fit a signed 64-bit integer are refused as not an int.
inline constexpr std::int64_t kMaxGraceMinutes = 153722867280912930;

// The schedules of a parsed runners.yaml document. A document that is not a mapping, or without
// a `runners` list, has no runners; a bad entry is an error text.
std::expected<std::vector<RunnerSchedule>, std::string> read_runner_schedules(
    const YamlValue& document);
// The schedules of the vault's config/runners.yaml (a missing, unreadable or malformed file has
// no runners).
std::expected<std::vector<RunnerSchedule>, std::string> load_runner_schedules(
    const std::filesystem::path& vault);

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
};
// "H:M": one colon between two trimmed decimal integers that form a valid time of day.
std::optional<TimeOfDay> parse_runner_time(std::string_view text);

// A ledger timestamp with "Z" or a numeric offset (RFC 3339), as a UTC instant.
std::optional<std::chrono::sys_time<std::chrono::microseconds>> parse_record_ts(
    std::string_view text);

// The slots of the schedules against ledger records (start and end records in ledger order) at
// `now`. Errors: an unknown zone or a bad time.
std::expected<std::vector<RunnerSlot>, std::string> runner_slots(
    const std::vector<RunnerSchedule>& schedules, const std::vector<JsonValue>& records,
    std::chrono::system_clock::time_point now);

// The whole check for a vault: schedules, then the ledger from 26 hours before now. A day file of
// the ledger that cannot be read is the error ("{file} unreadable ({reason})"): a run recorded
// there would be told missing.
std::expected<std::vector<RunnerSlot>, std::string> runner_health(
    const std::filesystem::path& vault, std::chrono::system_clock::time_point now);

// "{:6} due {}  {}": the runner padded to 6 characters (never cut), the due text, the status.
std::string format_runner_slot(const RunnerSlot& slot);

}  // namespace brisol::runs
