/*
 * Note texts become civil date-times here, and zone-aware instants are read separately. A small
 * cursor-based reader backs the strict forms, while a regular expression reduces full YAML
 * timestamps to minutes before those strict forms are tried. Failures come back as empty
 * optionals, null zones or a NoteError; only a timestamp pattern that does not compile stops the
 * process. Time zones are looked up by name, with UTC as the fallback.
 */
#include "text/dates.hpp"

#include <date/tz.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/platform.hpp"
#include "text/text_forms.hpp"
#include "text/zone_time.hpp"

namespace brisol {

namespace chr = std::chrono;

CivilDateTime CivilDateTime::at(chr::year_month_day d, int hour, int minute, int second,
                                chr::nanoseconds fraction) {
  return {d, chr::hours(hour) + chr::minutes(minute) + chr::seconds(second) + fraction};
}

CivilDateTime CivilDateTime::from_local(chr::local_time<chr::nanoseconds> t) {
  // Flooring rather than truncating keeps the time of day non-negative before 1970: one hour
  // before the epoch becomes 1969-12-31 at 23:00.
  auto day = chr::floor<chr::days>(t);
  return {chr::year_month_day{chr::sys_days{day.time_since_epoch()}}, t - day};
}

CivilDateTime CivilDateTime::from_local(date::local_time<chr::nanoseconds> t) {
  // The two local-time types count from the same epoch, so the raw count carries over unchanged.
  return from_local(chr::local_time<chr::nanoseconds>{t.time_since_epoch()});
}

chr::local_time<chr::nanoseconds> CivilDateTime::local() const {
  return chr::local_days{chr::sys_days{date}.time_since_epoch()} + time;
}

date::local_time<chr::nanoseconds> CivilDateTime::date_local() const {
  return date::local_time<chr::nanoseconds>{local().time_since_epoch()};
}

// No remainder is needed for hours, since time stays below 24h; minutes and seconds do need one.
int CivilDateTime::hour() const { return static_cast<int>(chr::floor<chr::hours>(time).count()); }
int CivilDateTime::minute() const {
  return static_cast<int>(chr::floor<chr::minutes>(time).count() % 60);
}
int CivilDateTime::second() const {
  return static_cast<int>(chr::floor<chr::seconds>(time).count() % 60);
}

std::strong_ordering operator<=>(const CivilDateTime& a, const CivilDateTime& b) {
  // Dates are ordered by day number first, and the time of day decides only between equal days.
  if (auto c = chr::sys_days{a.date} <=> chr::sys_days{b.date}; c != 0) return c;
  return a.time <=> b.time;
}

const re2::RE2& timestamp_regex() {
  // The static initialiser compiles the pattern once, even with concurrent first calls, and the
  // object is never deleted, so references stay valid through process exit.
  static const re2::RE2* re = [] {
    auto* compiled = new re2::RE2(std::string(TIMESTAMP_PATTERN));
    if (!compiled->ok()) {
      std::fprintf(stderr, "brisol-engine: bad timestamp pattern: %s\n", compiled->error().c_str());
      std::abort();
    }
    return compiled;
  }();
  return *re;
}

namespace {

// Reads a group of ASCII digits; an empty or unreadable group counts as 0.
int group_int(const std::string& digits) {
  int v = 0;
  for (char c : digits) {
    // The limit is tested before multiplying: at most 100,000,000 * 10 + 9 is reached, which fits
    // in a 32-bit int.
    if (c < '0' || c > '9' || v > 100000000) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A strict left-to-right reader over ASCII digits and literal characters.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Between `min` and `max` digits (greedy); nothing when fewer than `min` are present.
  std::optional<int> digits(std::size_t min, std::size_t max) {
    std::size_t n = 0;
    int v = 0;
    while (n < max && pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') {
      v = v * 10 + (text_[pos_ + n] - '0');
      ++n;
    }
    // The position moves only on success, so a failed read consumes nothing. Callers here ask for
    // at most 4 digits, which keeps v small.
    if (n < min) return std::nullopt;
    pos_ += n;
    return v;
  }

  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<chr::year_month_day> read_date(Reader& r) {
  auto y = r.digits(4, 4);
  if (!y || !r.literal('-')) return std::nullopt;
  auto m = r.digits(1, 2);
  if (!m || !r.literal('-')) return std::nullopt;
  auto d = r.digits(1, 2);
  if (!d) return std::nullopt;
  chr::year_month_day ymd{chr::year{*y}, chr::month{static_cast<unsigned>(*m)},
                          chr::day{static_cast<unsigned>(*d)}};
  // ok() refuses days that do not exist, such as 2026-02-30, which the digit counts alone would
  // accept.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// "T%H:%M" and, when `with_seconds`, ":%S"; then the end of the text.
std::optional<CivilDateTime> read_date_time(std::string_view text, bool with_seconds) {
  Reader r(text);
  auto date = read_date(r);
  if (!date || !r.literal('T')) return std::nullopt;
  auto h = r.digits(1, 2);
  if (!h || !r.literal(':')) return std::nullopt;
  auto m = r.digits(1, 2);
  if (!m) return std::nullopt;
  int s = 0;
  if (with_seconds) {
    if (!r.literal(':')) return std::nullopt;
    auto sec = r.digits(1, 2);
    if (!sec) return std::nullopt;
    s = *sec;
  }
  // The done() check makes the two forms exclusive: "2026-03-04T09:30:45" fails as minutes because
  // ":45" is left over, and "2026-03-04T09:30" fails with seconds.
  if (!r.done() || *h > 23 || *m > 59 || s > 59) return std::nullopt;
  return CivilDateTime::at(*date, *h, *m, s);
}

}  // namespace

std::string normalize_timestamp_string(std::string_view text) {
  std::string d_year, year, month, day, hour, minute;
  const std::string input(text);
  const re2::RE2& re = timestamp_regex();
  // Groups by position: d_year d_month d_day year month day hour minute ...
  if (!re2::RE2::FullMatch(input, re, &d_year, nullptr, nullptr, &year, &month, &day, &hour,
                           &minute)) {
    return std::string(text);
  }
  // A filled d_year means the date-only alternative matched, and that text must stay a bare date.
  if (!d_year.empty()) return std::string(text);
  // Ranges are not checked at this point: "2024-13-05 09:30:00" becomes "2024-13-05T09:30", and
  // the strict reader then refuses month 13.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", group_int(year), group_int(month),
                     group_int(day), group_int(hour), group_int(minute));
}

std::string normalize_timestamp_text(const YamlValue& value) {
  auto text = field_text(value);
  return normalize_timestamp_string(text ? *text : diagnostic_text(value));
}

namespace {

std::optional<CivilDateTime> read_note_datetime_text(std::string_view text) {
  std::string t = trim_text(text);
  // Each blank is replaced singly, so two blanks between date and time give "TT" and fail here. A
  // full timestamp with several blanks is readable only after normalising.
  for (char& c : t) {
    if (c == ' ') c = 'T';
  }
  if (auto v = read_date_time_seconds(t)) return v;
  if (auto v = read_date_time_minutes(t)) return v;
  // A bare date means the end of that day.
  if (auto d = parse_iso_date(t)) return CivilDateTime::at(*d, 23, 59, 0);
  return std::nullopt;
}

}  // namespace

std::expected<std::optional<CivilDateTime>, NoteError> parse_note_datetime(const YamlValue* value) {
  if (value == nullptr || value->is_null()) return std::optional<CivilDateTime>{};
  auto text = field_text(*value);
  // A value without a plain text form is an error here, whereas normalize_timestamp_text falls
  // back to its diagnostic text.
  if (!text) return std::unexpected(NoteError::unparseable_date(diagnostic_text(*value)));
  if (auto v = read_note_datetime_text(*text)) return v;
  return std::unexpected(NoteError::unparseable_date(*text));
}

std::optional<CivilDateTime> parse_field_date_time(const YamlValue* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  // Normalising drops the seconds of a full timestamp, so "2024-03-05 09:30:45" gives 09:30:00,
  // while parse_note_datetime on the same text keeps the 45.
  return read_note_datetime_text(normalize_timestamp_text(*value));
}

std::optional<CivilDateTime> read_date_time_seconds(std::string_view text) {
  return read_date_time(text, true);
}

std::optional<CivilDateTime> read_date_time_minutes(std::string_view text) {
  return read_date_time(text, false);
}

std::optional<chr::year_month_day> parse_iso_date(std::string_view text) {
  Reader r(text);
  auto date = read_date(r);
  if (!date || !r.done()) return std::nullopt;
  return date;
}

std::string format_iso_date(chr::year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

std::string format_month_slash_day(chr::year_month_day d) {
  return fmt::format("{}/{}", static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

const date::time_zone* find_time_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  // locate_zone reports an unknown name or an unreadable database by throwing; callers get null
  // instead.
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

const date::time_zone* utc_time_zone() {
  // The result is kept for the life of the process, including null when neither name is found.
  static const date::time_zone* utc = [] {
    const auto* zone = find_time_zone("UTC");
    return zone != nullptr ? zone : find_time_zone("Etc/UTC");
  }();
  return utc;
}

const date::time_zone* system_time_zone() {
  if (const auto* zone = find_time_zone(platform::current().system_zone_name())) return zone;
  return utc_time_zone();
}

std::chrono::year_month_day today_in_zone(const date::time_zone* zone) {
  // No zone at all (the database unreadable): the day in UTC, which needs no zone rules.
  if (zone == nullptr) {
    return std::chrono::year_month_day{
        std::chrono::floor<std::chrono::days>(platform::current().now())};
  }
  // The clock is converted to local time before flooring to a day, because the local date can
  // differ from the UTC one.
  const auto local = local_time_in(zone, platform::current().now());
  const auto day = std::chrono::floor<std::chrono::days>(local.time_since_epoch());
  return std::chrono::year_month_day{std::chrono::sys_days{day}};
}

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339_instant(
    std::string_view text) {
  static const RE2 kRfc3339(
      "([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt ]([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]+))?"
      "(?:([Zz])|([+-])([0-9]{2}):([0-9]{2}))");
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // Optional groups are taken as texts: an unmatched group cannot be read as a number.
  std::string frac, z, sign, off_h, off_m;
  if (!RE2::FullMatch(text, kRfc3339, &y, &mo, &d, &h, &mi, &s, &frac, &z, &sign, &off_h, &off_m))
    return std::nullopt;
  // An offset that is present has exactly two digits per part, so stoi cannot fail; with "Z" both
  // parts are empty and the offset is 0.
  const int oh = off_h.empty() ? 0 : std::stoi(off_h), om = off_m.empty() ? 0 : std::stoi(off_m);
  using namespace std::chrono;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59 || oh > 23 || om > 59) return std::nullopt;
  // A nanosecond count since 1970 holds only 1677-09..2262-04: refuse the years beyond it
  // rather than overflow (feeds and hand-edited files can carry any year).
  if (ymd.year() < year{1678} || ymd.year() > year{2261}) return std::nullopt;
  nanoseconds fraction{0};
  // Nine rounds scale the fraction to nanoseconds: "5" is filled with zeros to 500,000,000, and
  // digits past the ninth are cut off, not rounded.
  for (std::size_t i = 0; i < 9; ++i) {
    fraction = fraction * 10 + nanoseconds(i < frac.size() ? frac[i] - '0' : 0);
  }
  auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) + fraction;
  auto offset = hours(oh) + minutes(om);
  // Local time is UTC plus the offset, so the offset is taken away: 09:30+02:00 is 07:30 UTC, and
  // 09:30-05:00 is 14:30 UTC.
  return sign == "-" ? t + offset : t - offset;
}

}  // namespace brisol
