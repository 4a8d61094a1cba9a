#include "journal/record_clock.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/journal.hpp"
#include "journal/journal_reader.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "text/orders.hpp"
#include "vault/folder_listing.hpp"

namespace brisol::journal {

namespace {

using namespace std::chrono;

std::int64_t now_ms() {
  return duration_cast<milliseconds>(platform::now().time_since_epoch()).count();
}

std::int64_t trusted_limit(std::int64_t now, bool own_device = false) {
  const hours limit = own_device ? kOwnTrustedAhead : kTrustedAhead;
  return now + duration_cast<milliseconds>(limit).count();
}

std::int64_t note_trusted_limit(std::int64_t now) {
  return now + duration_cast<milliseconds>(kOwnNoteTrustedAhead).count();
}

// Days of day files read at most to learn what a journal holds: the greatest day holds the
// greatest time; earlier ones only when it held none that can be trusted.
constexpr std::size_t kDaysRead = 3;

// The day a day file's name begins with, as journal_day_file_day tells it, read in place: the
// clock looks at the name of every day file of the journal, a thousand a year.
std::optional<std::string_view> name_day(std::string_view name) {
  if (name.size() < 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
  bool digits = true;
  const auto number = [&](std::size_t from, std::size_t to) {
    unsigned value = 0;
    for (std::size_t i = from; i < to; ++i) {
      digits = digits && name[i] >= '0' && name[i] <= '9';
      value = value * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return value;
  };
  const year_month_day day{year(static_cast<int>(number(0, 4))), month(number(5, 7)),
                           std::chrono::day(number(8, 10))};
  if (!digits || !day.ok()) return std::nullopt;
  return name.substr(0, 10);
}

// What the journal in `folder` holds, from the day files of its greatest days that are not past
// the trusted limit (a copy of a day file beside it among them), those past it up to the limit of
// this desktop's own records of a note (none but after a clock ran that far ahead), and those
// whose names give no day. A journal folder that cannot be listed stops the command, as every
// read of the journal does (vault/folder_listing.hpp): records made meanwhile could order before
// ones it holds. A day file that cannot be read is passed over: the clock then knows less.
RecordClock clock_from_disk(const std::filesystem::path& folder, std::string_view here) {
  RecordClock clock;
  const std::int64_t now = now_ms();
  const std::string last_day = canonical_ts_text(trusted_limit(now, true)).substr(0, 10);
  const std::string last_note_day = canonical_ts_text(note_trusted_limit(now)).substr(0, 10);
  // By name: a journal holds a thousand day files a year, and only a few are read. The names
  // are not sorted, and only those of the greatest days met so far are kept.
  std::vector<std::string> greatest;  // the kDaysRead greatest days, greatest first
  std::vector<std::string> dated;     // names of days that were among them when met
  std::vector<std::string> always;
  vault::visit_folder_entries(folder, [&](std::string_view name, platform::EntryKind) {
    if (!is_journal_day_file(name)) return;
    const auto day = name_day(name);
    if (!day || (*day > last_day && *day <= last_note_day)) {
      always.emplace_back(name);
      return;
    }
    // Most days are earlier than every one kept: told by one comparison.
    if (*day > last_day || (greatest.size() == kDaysRead && *day < greatest.back())) return;
    const auto place =
        std::ranges::find_if(greatest, [&](const std::string& d) { return d <= *day; });
    if (place == greatest.end() && greatest.size() == kDaysRead) return;
    if (place == greatest.end() || *place != *day) {
      greatest.emplace(place, *day);
      if (greatest.size() > kDaysRead) greatest.pop_back();
    }
    dated.emplace_back(name);
  });
  const auto read = [&](std::string_view name) {
    std::vector<std::string> warnings;
    const std::filesystem::path file = folder / platform::path_from_utf8(name);
    (void)scan_journal_day_file(file, warnings, [&](JournalRecord&& record) {
      clock.saw(record.ts(), record.device() == here, now,
                record.text(JournalRecord::Text::Id).value_or(""));
    });
  };
  const auto by_bytes = [](std::string_view a, std::string_view b) {
    return compare_text(a, b) < 0;
  };
  std::ranges::sort(always, by_bytes);
  for (const std::string& name : always) read(name);
  // The greatest days first, each day's files in name order (the days of the names are
  // "YYYY-MM-DD", whose byte order is their order in time); an earlier day only while the later
  // ones held nothing trusted.
  std::ranges::sort(dated, by_bytes);
  for (const std::string& day : greatest) {
    const auto floors = std::pair(clock.own_floor, clock.other_floor);
    for (const std::string& name : dated) {
      if (name.starts_with(day)) read(name);
    }
    if (std::pair(clock.own_floor, clock.other_floor) != floors) break;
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

void RecordClock::saw(std::string_view ts, bool own_device, std::int64_t now, std::string_view id,
                      Seen seen) {
  const auto at = canonical_ts_ms(ts);
  if (!at) return;
  if (seen == Seen::Held && *at <= trusted_limit(now, own_device)) {
    std::optional<std::int64_t>& floor = own_device ? own_floor : other_floor;
    floor = std::max(floor.value_or(*at), *at);
  }
  if (own_device && !id.empty() && *at <= note_trusted_limit(now)) {
    auto [held, fresh] = own_note_floors.try_emplace(std::string(id), *at);
    if (!fresh) held->second = std::max(held->second, *at);
  }
}

std::string RecordClock::stamp(std::string_view built, std::int64_t now,
                               std::string_view id) const {
  const auto at = canonical_ts_ms(built);
  if (!at || *at > trusted_limit(now)) return std::string(built);
  std::int64_t t = *at;
  // Another desktop's record at the same millisecond could sort either way by device: strictly
  // after it. This desktop's own earlier records share its clock and stand as dated, unless they
  // run ahead of it (dated after another desktop's, or by this clock before it was set back):
  // then just after them.
  if (other_floor && t <= *other_floor) t = *other_floor + 1;
  if (own_floor && *own_floor > now && *at <= *own_floor) t = std::max(t, *own_floor + 1);
  // A record of a note dated before this desktop's own latest record of it (a hand edit dated
  // by the file's time, made while the clock was behind that record, or within its second where
  // file times hold whole seconds) was made after it: just after it. One at the same millisecond
  // stands as dated, as any of this desktop's own.
  if (const auto note = own_note_floors.find(id);
      !id.empty() && note != own_note_floors.end() && t < note->second) {
    t = note->second + 1;
  }
  return t == *at ? std::string(built) : canonical_ts_text(t);
}

std::string stamp_record_time(const std::filesystem::path& folder, std::string_view built,
                              std::string_view id) {
  const std::lock_guard lock(g_clocks_mutex);
  FolderClock& state = clocks()[folder];
  if (!state.ready) {
    state.clock = clock_from_disk(folder, device_name());
    state.ready = true;
  }
  const std::int64_t now = now_ms();
  std::string stamped = state.clock.stamp(built, now, id);
  // A process's own records are not read back; the next record of the same note it dates by a
  // file's time still orders after them.
  state.clock.saw(stamped, true, now, id, RecordClock::Seen::NoteOnly);
  return stamped;
}

void forget_record_clocks() {
  const std::lock_guard lock(g_clocks_mutex);
  clocks().clear();
}

void saw_record_time(const std::filesystem::path& folder, std::string_view ts,
                     std::string_view device, std::string_view id) {
  const std::lock_guard lock(g_clocks_mutex);
  auto at = clocks().find(folder);
  // Not read yet: the first stamp reads the day files, this record among them.
  if (at == clocks().end() || !at->second.ready) return;
  at->second.clock.saw(ts, device == device_name(), now_ms(), id);
}

}  // namespace brisol::journal
