/*
 * Works out, for each configured runner, what became of every run that fell due in the last 24
 * hours. runner_health loads the schedules, reads the ledger from a day early enough to cover that
 * span, and passes both to runner_slots. There each local time of day becomes a UTC instant and is
 * matched by runner name and time window to start records, whose run ids are then looked up among
 * the end records. Bad configuration or a ledger gap ends the whole check with an error text, not
 * with partial rows.
 */
#include "runs/runner_health.hpp"

#include <date/tz.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "journal/journal_reader.hpp"
#include "runs/run_records.hpp"
#include "text/column_text.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_reader.hpp"
#include "text/zone_time.hpp"
#include "vault/file_bytes.hpp"
#include "vault/note.hpp"

namespace brisol::runs {
namespace {

using Micros = std::chrono::sys_time<std::chrono::microseconds>;
// Instants and spans in microseconds, wide enough that no grace period can overflow them.
using Wide = __int128;

constexpr Wide kMicrosPerSecond = 1'000'000;

Wide wide(Micros t) { return t.time_since_epoch().count(); }

// Floors to the second and then to the day, so instants before 1970 also split into a correct date
// and a time of day that is not negative.
std::string format_due(Micros due) {
  auto secs = std::chrono::floor<std::chrono::seconds>(due);
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// A decimal integer in -128..127 with an optional sign, digits only.
std::optional<int> parse_small_int(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Stopping here keeps a long row of digits from overflowing the sum. 128 itself is let through
    // because -128 is in range; a positive 128 is refused further down.
    if (value > 128) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < -128 || value > 127) return std::nullopt;
  return static_cast<int>(value);
}

// The UTC instant of a local date and time in `zone`. A time in a daylight-saving gap is read
// with the offset before the gap (moved forward by the gap's length); a time in a fold takes the
// earlier instant. Both are the offset in force before the transition.
Micros local_to_instant(const date::time_zone& zone, std::chrono::sys_days day, TimeOfDay t) {
  date::local_seconds local{std::chrono::duration_cast<std::chrono::seconds>(
      day.time_since_epoch() + std::chrono::hours(t.hour) + std::chrono::minutes(t.minute))};
  auto info = zone_info(&zone, local);
  // Local time minus offset gives UTC: 08:00 in a zone at -5 hours becomes 13:00Z.
  return Micros{local.time_since_epoch() - info.first.offset};
}

// The calendar date in the zone can differ from the UTC date: 02:00Z on the 26th is still the 25th
// at an offset of -5 hours.
std::chrono::sys_days local_day_of(const date::time_zone& zone, Micros instant) {
  auto local = local_time_in(&zone, std::chrono::floor<std::chrono::seconds>(instant));
  return std::chrono::sys_days{std::chrono::floor<std::chrono::days>(local.time_since_epoch())};
}

// What slot matching needs from a start record. `at` is empty when the timestamp could not be
// read, and such a record matches no slot.
struct StartRecord {
  std::string runner;
  std::string run_id;
  std::optional<Micros> at;
};

}  // namespace

std::string_view slot_status_name(SlotStatus status) {
  switch (status) {
    case SlotStatus::Seen:
      return "seen";
    case SlotStatus::Late:
      return "late";
    case SlotStatus::Missing:
      return "missing";
    case SlotStatus::Crashed:
      return "crashed";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "late";
}

std::expected<std::vector<RunnerSchedule>, std::string> read_runner_schedules(
    const YamlValue& document) {
  std::vector<RunnerSchedule> schedules;
  const YamlValue* runners = get_field(document, "runners");
  // No runners list means no runners, but a bad entry inside a list is an error, so one broken
  // entry hides the schedules of all the others.
  if (runners == nullptr || !runners->is_sequence()) return schedules;
  for (const YamlValue& entry : runners->as_sequence()) {
    if (!entry.is_mapping()) return std::unexpected("a runners.yaml entry is not a mapping");
    const YamlValue* name = get_field(entry, "name");
    if (name == nullptr) return std::unexpected("a runners.yaml entry has no name");
    RunnerSchedule s;
    s.name = py_str_yaml(*name);
    if (const YamlValue* times = get_field(entry, "times"); times && times->is_sequence()) {
      s.times = py_str_yaml_list(times->as_sequence());
    }
    if (const YamlValue* tz = get_field(entry, "tz")) s.tz = py_str_yaml(*tz);
    if (const YamlValue* grace = get_field(entry, "grace_minutes")) {
      auto minutes = coerce_int_value(*grace);
      // Beyond the limit the grace in seconds would overflow (and a float saturates to it).
      if (!minutes || *minutes > kMaxGraceMinutes || *minutes < -kMaxGraceMinutes) {
        return std::unexpected(fmt::format("grace_minutes for {} is not an int", s.name));
      }
      s.grace_minutes = *minutes;
    }
    schedules.push_back(std::move(s));
  }
  return schedules;
}

std::expected<std::vector<RunnerSchedule>, std::string> load_runner_schedules(
    const std::filesystem::path& vault) {
  auto bytes = vault::read_file_bytes(vault / "config" / "runners.yaml");
  // A file that is absent, unreadable or no mapping gives an empty list and not an error;
  // runner_health then returns no slots.
  if (!bytes) return std::vector<RunnerSchedule>{};
  auto document = parse_yaml_document(*bytes);
  if (!document || !document->is_mapping()) return std::vector<RunnerSchedule>{};
  return read_runner_schedules(*document);
}

std::optional<TimeOfDay> parse_runner_time(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  // A second colon is refused, so "08:00:00" is no valid time, while "8:5" is read as 08:05.
  if (rest.find(':') != std::string_view::npos) return std::nullopt;
  auto hour = parse_small_int(trim_text(text.substr(0, colon)));
  auto minute = parse_small_int(trim_text(rest));
  if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) {
    return std::nullopt;
  }
  return TimeOfDay{*hour, *minute};
}

std::optional<Micros> parse_record_ts(std::string_view text) {
  auto at = parse_rfc3339_instant(text);
  if (!at) return std::nullopt;
  return std::chrono::floor<std::chrono::microseconds>(*at);
}

std::expected<std::vector<RunnerSlot>, std::string> runner_slots(
    const std::vector<RunnerSchedule>& schedules, const std::vector<JsonValue>& records,
    std::chrono::system_clock::time_point now_point) {
  const Micros now = std::chrono::floor<std::chrono::microseconds>(now_point);
  // Starts and ends are gathered in full before any slot is judged, so an end record counts
  // wherever it stands in the ledger.
  std::vector<StartRecord> starts;
  std::set<std::string> ended;
  for (const JsonValue& record : records) {
    std::string phase = json_field_py_text(record, "phase");
    if (phase == "start") {
      starts.push_back({json_field_py_text(record, "runner"), json_field_py_text(record, "run_id"),
                        parse_record_ts(json_field_py_text(record, "ts"))});
    } else if (phase == "end") {
      ended.insert(json_field_py_text(record, "run_id"));
    }
  }

  std::vector<RunnerSlot> rows;
  for (const RunnerSchedule& schedule : schedules) {
    const date::time_zone* zone = find_time_zone(schedule.tz);
    if (zone == nullptr) {
      return std::unexpected(
          fmt::format("unknown time zone {} for runner {}", schedule.tz, schedule.name));
    }
    // Widened before multiplying: the largest allowed grace fits 64 bits in seconds, but not in
    // microseconds.
    const Wide grace = Wide{schedule.grace_minutes} * 60 * kMicrosPerSecond;

    std::vector<Micros> dues;
    // The last 24 hours touch two local dates, yesterday's and today's. With now at 08:00 and
    // times 07:00 and 09:00, yesterday gives 09:00 and today gives 07:00; the other two fall
    // outside the span.
    for (int offset : {1, 0}) {
      auto day = local_day_of(*zone, now - std::chrono::days(offset));
      for (const std::string& text : schedule.times) {
        auto time = parse_runner_time(text);
        if (!time) return std::unexpected(fmt::format("bad runner time {}", text));
        Micros due = local_to_instant(*zone, day, *time);
        // Both ends count, so a time that is due exactly now appears twice, once for yesterday and
        // once for today.
        if (now - std::chrono::days(1) <= due && due <= now) dues.push_back(due);
      }
    }
    // The configured times may stand in any order, so the rows are sorted by due instant. Equal
    // instants are kept and give a row each.
    std::stable_sort(dues.begin(), dues.end(), [](Micros a, Micros b) { return a < b; });

    for (Micros due : dues) {
      // A run may start up to five minutes early. Due at 07:00 with a grace of 30 minutes, starts
      // from 06:55 to 07:30 match, both ends included.
      const Wide window_start = wide(due) - 300 * kMicrosPerSecond;
      const Wide deadline = wide(due) + grace;
      const StartRecord* last = nullptr;
      bool any_ended = false;
      for (const StartRecord& start : starts) {
        if (start.runner != schedule.name || !start.at) continue;
        Wide at = wide(*start.at);
        if (at < window_start || at > deadline) continue;
        // The last match in ledger order wins, which need not be the one with the latest
        // timestamp.
        last = &start;
        // One finished run is enough: a slot started twice is seen if either run ended.
        any_ended = any_ended || ended.contains(start.run_id);
      }
      SlotStatus status;
      if (last == nullptr) {
        // With no start, the slot is late up to and including the deadline and missing only after
        // it.
        status = deadline < wide(now) ? SlotStatus::Missing : SlotStatus::Late;
      } else if (any_ended) {
        status = SlotStatus::Seen;
      } else {
        // A started run gets the grace counted from its own start, not from the due time. Due at
        // 07:00, started at 07:20 with 30 minutes of grace, it is late until 07:50 and crashed
        // after that.
        status = wide(*last->at) + grace < wide(now) ? SlotStatus::Crashed : SlotStatus::Late;
      }
      rows.push_back({schedule.name, format_due(due), status});
    }
  }
  return rows;
}

std::expected<std::vector<RunnerSlot>, std::string> runner_health(
    const std::filesystem::path& vault, std::chrono::system_clock::time_point now) {
  auto schedules = load_runner_schedules(vault);
  if (!schedules) return std::unexpected(schedules.error());
  // Without a schedule there is no slot, whatever the ledger holds: it is not read.
  if (schedules->empty()) return std::vector<RunnerSlot>{};
  // 93600 seconds are 26 hours: the 24 hours of due times, the five minutes of early start and
  // some room. Day files are chosen by date, so the instant is floored: at 01:00Z on the 26th it
  // falls on the 24th, and reading begins with that day.
  auto since_day = std::chrono::floor<std::chrono::days>(now - std::chrono::seconds(93600));
  journal::Journal ledger = runs_ledger_reader(vault);
  const journal::JournalRead read =
      journal::load_journal_records(ledger, format_iso_date(std::chrono::sys_days{since_day}));
  // A slot whose run may be recorded in a day file that cannot be read is not "missing": no slot
  // is told until the ledger reads whole.
  if (read.gap) return std::unexpected(journal::journal_gap_text(*read.gap));
  std::vector<JsonValue> records;
  records.reserve(read.records->size());
  for (const journal::JournalRecord& record : *read.records) records.push_back(record.json());
  return runner_slots(*schedules, records, now);
}

// A runner name longer than six characters is not cut, so its line merely shifts to the right.
std::string format_runner_slot(const RunnerSlot& slot) {
  // Padding counts characters (code points), not bytes.
  return fmt::format("{} due {}  {}", pad_right_chars(slot.runner, 6), slot.due,
                     slot_status_name(slot.status));
}

}  // namespace brisol::runs
