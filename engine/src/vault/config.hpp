// The vault's configuration files under config/: the ingest mapping and the keys the engine
// reads from it (time zone, calendars, course-map pairs), config/planning.yaml, and the scan of
// source_uid values already in the vault. A missing file means the defaults; a damaged one never
// stops a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "text/dates.hpp"
#include "text/yaml_value.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::vault {

// config/ingest.yaml as a mapping, with the warnings met while reading it.
struct IngestConfig {
  YamlValue mapping = YamlValue::mapping();
  std::vector<std::string> warnings;  // "config unreadable: {}"
};

// The mapping of config/ingest.yaml. Fails only when the file is not UTF-8 (the decoder's
// description); a read or YAML error is a warning, a missing file or non-mapping document silence.
std::expected<IngestConfig, std::string> read_ingest_config(const std::filesystem::path& vault);

// The file's YAML document when it is a mapping; an empty mapping for anything else (unreadable,
// invalid, null or not a mapping). Never warns.
YamlValue read_yaml_mapping(const std::filesystem::path& path);

// The zone named by `timezone` in config/ingest.yaml (as written, untrimmed), else the system
// zone, else UTC. Never warns.
const date::time_zone* vault_time_zone(const std::filesystem::path& vault);
// The current wall-clock time in the vault's time zone (vault_time_zone).
DateLocalTime<std::chrono::system_clock::duration> now_in_vault_tz(
    const std::filesystem::path& vault);
// The trimmed `timezone` text; nothing when absent, without a text form or empty.
std::optional<std::string> read_ingest_timezone_name(const std::filesystem::path& vault);

// The raw `calendars` entries as an iteration over the value would see them: nothing when absent
// or not truthy; a list's items; a mapping's keys; a string's characters; else the error
// "calendar: bad calendars value ('{type}' object is not iterable)".
std::expected<std::optional<std::vector<YamlValue>>, std::string> parse_calendars_value(
    const YamlValue& document);

struct CalendarConfig {
  std::string name;     // "calendar" unless a non-empty string is given
  std::string ics_url;  // trimmed; empty unless a string is given
  friend bool operator==(const CalendarConfig&, const CalendarConfig&) = default;
};
// One mapping entry of `calendars`.
CalendarConfig read_calendar_entry(const YamlValue& entry);
// The mapping entries of `calendars`, in order; anything unreadable gives the empty list.
std::vector<CalendarConfig> read_calendar_configs(const std::filesystem::path& vault);

// Iteration over a mapping's (key, value) pairs where both are strings, in entry order; other
// entries are skipped. `cursor` starts at 0 and is advanced past the entry returned.
std::optional<std::pair<std::string, std::string>> next_text_pair(const YamlMapping& mapping,
                                                                  std::size_t& cursor);

struct RecurringBlock {
  std::string name;
  std::vector<std::string> days;
  double hours = 0.0;
  friend bool operator==(const RecurringBlock&, const RecurringBlock&) = default;
};

struct PlanningConfig {
  std::vector<RecurringBlock> recurring;
  double daily_effort_budget = 4.0;
  double slice_hours = 2.0;
  std::int64_t daily_approval_budget = 15;
};

// config/planning.yaml (the path of the file). Never fails and never warns; bad recurring
// entries are dropped one by one.
PlanningConfig read_planning_config(const std::filesystem::path& path);

// The trimmed, non-empty source_uid values of the notes in commitments/, tasks/ and archive/,
// approval cards excluded.
std::set<std::string> collect_source_uids(const std::filesystem::path& vault);

// The non-empty `source_uid` texts (truthy values, trimmed) of every note in approvals/ and
// archive/, cards included.
std::set<std::string> card_source_uids(const std::filesystem::path& vault);

}  // namespace brisol::vault
