#include "journal/record_clock.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "journal/journal.hpp"
#include "journal/journal_reader.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "vault/folder_listing.hpp"

namespace brisol::journal {

namespace {

using namespace std::chrono;

std::int64_t now_ms() {
  return duration_cast<milliseconds>(platform::now().time_since_epoch()).count();
}

std::int64_t trusted_limit(std::int64_t now) {
  return now + duration_cast<milliseconds>(kTrustedAhead).count();
}

// Day files read at most to learn what a journal holds: the greatest one holds the greatest
// time; earlier ones only when it held none that can be trusted.
constexpr int kDayFilesRead = 3;

// What the journal in `folder` holds, from its greatest day files that are not dated past the
// trusted limit. A journal folder that cannot be listed stops the command, as every read of the
// journal does (vault/folder_listing.hpp): records made meanwhile could order before ones it
// holds. A day file that cannot be read is passed over: the clock then knows less.
RecordClock clock_from_disk(const std::filesystem::path& folder, std::string_view here) {
  RecordClock clock;
  const std::vector<platform::FolderEntry> listed = vault::list_folder_entries(folder);
  const std::int64_t now = now_ms();
  const std::string last_day = canonical_ts_text(trusted_limit(now)).substr(0, 10);
  std::vector<std::string> days;
  for (const platform::FolderEntry& entry : listed) {
    if (entry.name.size() != 16 || !entry.name.ends_with(".jsonl")) continue;
    const std::string day = entry.name.substr(0, 10);
    if (day <= last_day && canonical_ts_ms(day + "T00:00:00.000Z")) days.push_back(entry.name);
  }
  std::ranges::sort(days, std::greater<>());
  int read = 0;
  for (const std::string& day : days) {
    if (read++ == kDayFilesRead) break;
    std::vector<std::string> warnings;
    (void)scan_journal_day_file(folder / day, warnings, [&](JournalRecord&& record) {
      clock.saw(record.ts(), record.device() == here, now);
    });
    if (clock.own_floor || clock.other_floor) break;
  }
  return clock;
}

struct FolderClock {
  bool ready = false;
  RecordClock clock;
};

std::mutex g_clocks_mutex;
std::map<std::filesystem::path, FolderClock>& clocks() {
  static std::map<std::filesystem::path, FolderClock> by_folder;
  return by_folder;
}

}  // namespace

std::optional<std::int64_t> canonical_ts_ms(std::string_view ts) {
  static const RE2 kCanonical(
      "([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{3})Z");
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (!RE2::FullMatch(ts, kCanonical, &y, &mo, &d, &h, &mi, &s, &ms)) return std::nullopt;
  const year_month_day day{year(y), month(mo), std::chrono::day(d)};
  if (!day.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const auto at = sys_days(day) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
  return at.time_since_epoch().count();
}

std::string canonical_ts_text(std::int64_t ms) {
  const sys_time<milliseconds> at{milliseconds(ms)};
  const auto day = floor<days>(at);
  const year_month_day ymd(day);
  const hh_mm_ss hms(at - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

void RecordClock::saw(std::string_view ts, bool own_device, std::int64_t now) {
  const auto at = canonical_ts_ms(ts);
  if (!at || *at > trusted_limit(now)) return;
  std::optional<std::int64_t>& floor = own_device ? own_floor : other_floor;
  floor = std::max(floor.value_or(*at), *at);
}

std::string RecordClock::stamp(std::string_view built, std::int64_t now) const {
  const auto at = canonical_ts_ms(built);
  if (!at || *at > trusted_limit(now)) return std::string(built);
  std::int64_t t = *at;
  // Another desktop's record at the same millisecond could sort either way by device: strictly
  // after it. This desktop's own earlier records share its clock and stand as dated, unless they
  // run ahead of it (they were dated after another desktop's): then just after them.
  if (other_floor && t <= *other_floor) t = *other_floor + 1;
  if (own_floor && *own_floor > now && *at < *own_floor) t = std::max(t, *own_floor + 1);
  return t == *at ? std::string(built) : canonical_ts_text(t);
}

std::string stamp_record_time(const std::filesystem::path& folder, std::string_view built) {
  const std::lock_guard lock(g_clocks_mutex);
  FolderClock& state = clocks()[folder];
  if (!state.ready) {
    state.clock = clock_from_disk(folder, device_name());
    state.ready = true;
  }
  return state.clock.stamp(built, now_ms());
}

void saw_record_time(const std::filesystem::path& folder, std::string_view ts,
                     std::string_view device) {
  const std::lock_guard lock(g_clocks_mutex);
  auto at = clocks().find(folder);
  // Not read yet: the first stamp reads the day files, this record among them.
  if (at == clocks().end() || !at->second.ready) return;
  at->second.clock.saw(ts, device == device_name(), now_ms());
}

}  // namespace brisol::journal
