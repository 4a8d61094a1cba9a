/*
 * Reads calendar date, date-time and duration values, converts them to civil times in the feed
 * zone and does the arithmetic on them. parse_ics_time is the base: read_event_times uses it for
 * DTSTART and DTEND, and parse_until_time for the end of a rule. Conversions go through
 * convert_civil, from local time to an instant and back to local time in the target zone. Bad
 * values and results outside the calendar range come back as an empty optional, which
 * read_event_times turns into an error text.
 */
#include "ics/ics_time.hpp"

#include <date/tz.h>
#include <re2/re2.h>

#include <limits>

#include "ics/zones.hpp"
#include "text/civil.hpp"
#include "text/text_forms.hpp"
#include "text/zone_time.hpp"

namespace brisol::ics {

namespace chr = std::chrono;

namespace {

// More days than the whole supported range holds: a longer step is out of range anyway.
constexpr std::int64_t kMaxDaySpan = 4'000'000;

const date::time_zone* utc_zone() {
  static const date::time_zone* utc = lookup_zone("UTC");
  return utc;
}

// Accepts plain digits only, with no sign or blanks. Callers pass at most four characters, so the
// int cannot overflow.
std::optional<int> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Needs at least eight characters, since substr throws when it starts past the end; both callers
// see to that.
std::optional<chr::year_month_day> date_of_digits(std::string_view eight) {
  const auto y = digits(eight.substr(0, 4));
  const auto m = digits(eight.substr(4, 2));
  const auto d = digits(eight.substr(6, 2));
  if (!y || !m || !d) return std::nullopt;
  const chr::year_month_day ymd{chr::year{*y}, chr::month{static_cast<unsigned>(*m)},
                                chr::day{static_cast<unsigned>(*d)}};
  // ok() refuses dates that do not exist, such as 20250230.
  if (!ymd.ok() || !in_calendar_range(ymd)) return std::nullopt;
  return ymd;
}

// "YYYYMMDDTHHMMSS" exactly.
std::optional<CivilDateTime> read_basic_date_time(std::string_view text) {
  // The fixed length makes every substr below valid and leaves no room for fractions or a zone
  // suffix.
  if (text.size() != 15 || text[8] != 'T') return std::nullopt;
  const auto day = date_of_digits(text.substr(0, 8));
  const auto h = digits(text.substr(9, 2));
  const auto m = digits(text.substr(11, 2));
  const auto s = digits(text.substr(13, 2));
  // A seconds value of 60, a leap second, is refused.
  if (!day || !h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  return CivilDateTime::at(*day, *h, *m, *s);
}

const RE2& eight_digits() {
  static const RE2 re("^[0-9]{8}$");
  return re;
}

date::local_seconds local_seconds_of(const CivilDateTime& t) {
  // std::chrono and the date library have distinct calendar types, so the date is carried over
  // field by field.
  const date::year_month_day ymd{date::year{static_cast<int>(t.date.year())},
                                 date::month{static_cast<unsigned>(t.date.month())},
                                 date::day{static_cast<unsigned>(t.date.day())}};
  return date::local_days{ymd} + chr::duration_cast<chr::seconds>(t.time);
}

std::optional<CivilDateTime> civil_of(date::local_seconds t, chr::nanoseconds subsecond) {
  // Rounds down, not toward zero, so the time of day is never negative before 1970: one second
  // before the epoch gives 1969-12-31 and 86399 seconds.
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd{day};
  const chr::year_month_day out{chr::year{static_cast<int>(ymd.year())},
                                chr::month{static_cast<unsigned>(ymd.month())},
                                chr::day{static_cast<unsigned>(ymd.day())}};
  if (!in_calendar_range(out)) return std::nullopt;
  return CivilDateTime{out, chr::nanoseconds(t - day) + subsecond};
}

// The instant of a local time in a zone, the compatible way: the offset in force before the
// local time's transition applies (a gap moves forward, a fold takes the earlier instant).
date::sys_seconds resolve_local(date::local_seconds t, const date::time_zone* zone) {
  const date::local_info info = zone_info(zone, t);
  // In New York, 02:30 on 2025-03-09 does not exist: the earlier offset of -5 hours gives 07:30
  // UTC, which reads back as 03:30. For 01:30 on 2025-11-02, which occurs twice, -4 hours gives
  // 05:30 UTC, the first of the two.
  return date::sys_seconds{t.time_since_epoch() - info.first.offset};
}

std::optional<CivilDateTime> civil_in_zone(date::sys_seconds t, const date::time_zone* zone,
                                           chr::nanoseconds subsecond) {
  return civil_of(local_time_in(zone, t), subsecond);
}

// True when the sum fits. The builtin reports overflow as true, hence the negation; `out` is to be
// used only after a true result.
bool checked_add(std::int64_t a, std::int64_t b, std::int64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}

bool checked_mul(std::int64_t a, std::int64_t b, std::int64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

std::optional<std::int64_t> read_count(std::string_view text) {
  // Twelve digits stay far below the 64-bit limit, so the loop needs no overflow check. Leading
  // zeros count toward the twelve.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::optional<IcsTime> parse_ics_time(std::string_view value, const IcsParams& params,
                                      const date::time_zone* feed_zone) {
  const auto kind = params.find("VALUE");
  const bool date_param = kind != params.end() && ascii_upper(kind->second) == "DATE";
  // Eight digits are a date even without VALUE=DATE. With VALUE=DATE only the first eight
  // characters are read, so a time after them is ignored.
  if (date_param || RE2::FullMatch(value, eight_digits())) {
    if (value.size() < 8) return std::nullopt;
    auto day = date_of_digits(value.substr(0, 8));
    if (!day) return std::nullopt;
    return IcsTime{*day};
  }
  const bool utc = value.ends_with('Z');
  const auto local = read_basic_date_time(utc ? value.substr(0, value.size() - 1) : value);
  // A null feed zone fails only here: plain dates have already been returned and need no zone.
  if (!local || feed_zone == nullptr) return std::nullopt;
  // The Z suffix is tested before TZID, so it wins if both are present. ics_value_zone keeps the
  // same order, and the two must agree.
  if (utc) {
    const auto out = convert_civil(*local, utc_zone(), feed_zone);
    if (!out) return std::nullopt;
    return IcsTime{*out};
  }
  if (const auto tzid = params.find("TZID"); tzid != params.end()) {
    const date::time_zone* zone = lookup_zone(tzid->second);
    // An unknown zone name fails the value instead of letting it pass as a floating time.
    if (zone == nullptr) return std::nullopt;
    const auto out = convert_civil(*local, zone, feed_zone);
    if (!out) return std::nullopt;
    return IcsTime{*out};
  }
  // A floating time already counts as wall-clock time in the feed zone, so nothing is converted.
  return IcsTime{*local};
}

// Null when the TZID is not found, so callers must check the result.
const date::time_zone* ics_value_zone(std::string_view value, const IcsParams& params,
                                      const date::time_zone* feed_zone) {
  if (value.ends_with('Z')) return utc_zone();
  if (const auto tzid = params.find("TZID"); tzid != params.end()) return lookup_zone(tzid->second);
  return feed_zone;
}

std::optional<CivilDateTime> convert_civil(const CivilDateTime& local, const date::time_zone* from,
                                           const date::time_zone* to) {
  if (from == nullptr || to == nullptr || !in_calendar_range(local.date)) return std::nullopt;
  // Zone arithmetic runs in whole seconds; the fraction is set aside here and added back unchanged
  // at the end.
  const auto whole = chr::floor<chr::seconds>(local.time);
  const chr::nanoseconds subsecond = local.time - whole;
  try {
    return civil_in_zone(resolve_local(local_seconds_of(local), from), to, subsecond);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<CivilDateTime> parse_until_time(std::string_view value, const date::time_zone* zone) {
  // No parameters are passed, so a time without Z is taken as wall-clock time in `zone`, and one
  // with Z is converted to it.
  const auto parsed = parse_ics_time(value, {}, zone);
  if (!parsed) return std::nullopt;
  if (const auto* t = std::get_if<CivilDateTime>(&*parsed)) return *t;
  // A bare date stands for the last second of that day, so occurrences during the day are not past
  // the limit.
  return CivilDateTime::at(std::get<chr::year_month_day>(*parsed), 23, 59, 59);
}

std::optional<CivilDateTime> add_days_to_date_time(const CivilDateTime& t, std::int64_t days) {
  if (!in_calendar_range(t.date)) return std::nullopt;
  const auto moved = add_days(t.date, days);
  if (!moved) return std::nullopt;
  return CivilDateTime{*moved, t.time};
}

// Days and rest are added on the wall clock, without regard to zone changes. 22:00 plus 30 hours
// splits into one day and 6 hours; 28:00 is over midnight, so it becomes 04:00 with a carry of two
// days.
std::optional<CivilDateTime> add_length(const CivilDateTime& t, const IcsLength& length) {
  const auto by_days = add_days_to_date_time(t, length.days);
  if (!by_days) return std::nullopt;
  // The rest may run past midnight (PT30H) or below it (a negative length).
  constexpr chr::nanoseconds day = chr::hours{24};
  const std::int64_t max_rest_days = kMaxDaySpan;
  const auto rest_days = length.rest / day;
  if (rest_days > max_rest_days || rest_days < -max_rest_days) return std::nullopt;
  // The division truncates toward zero, so what is left is under a day either way. The sum lies
  // between -24 and 48 hours, and one correction below is enough.
  chr::nanoseconds time = by_days->time + (length.rest - rest_days * day);
  std::int64_t carry = rest_days;
  if (time >= day) {
    time -= day;
    ++carry;
  } else if (time < chr::nanoseconds{0}) {
    // 00:30 minus one hour gives -30 minutes, which becomes 23:30 on the day before.
    time += day;
    --carry;
  }
  auto out = add_days_to_date_time(*by_days, carry);
  if (!out) return std::nullopt;
  out->time = time;
  return out;
}

IcsLength length_between(const CivilDateTime& start, const CivilDateTime& end) {
  IcsLength out;
  out.days = days_between(end.date, start.date);
  out.rest = end.time - start.time;
  // Borrows a day to keep the rest from being negative. From 22:00 on the 1st to 01:00 on the 3rd
  // is first 2 days and -21 hours, then 1 day and 3 hours; add_length leads back to the same end.
  if (out.rest < chr::nanoseconds{0}) {
    out.rest += chr::hours{24};
    --out.days;
  }
  return out;
}

bool is_positive(const IcsLength& length) {
  // Days and rest share one sign except when built by length_between, whose rest is >= 0.
  const auto total = chr::duration<double>(length.rest).count() + length.days * 86400.0;
  return total > 0;
}

std::optional<IcsLength> parse_ics_duration(std::string_view value) {
  // Weeks stand alone; days may be followed by a time part. Since every number is optional, the
  // pattern also matches "P" and "P1DT", which the two checks after it refuse.
  static const RE2 re(
      "([+-]?)P(?:([0-9]+)W|(?:([0-9]+)D)?(?:(T)(?:([0-9]+)H)?(?:([0-9]+)M)?(?:([0-9]+)S)?)?)");
  std::string sign, t_mark;
  std::string wt, dt, ht, mt, st;
  if (!RE2::FullMatch(trim_view(value), re, &sign, &wt, &dt, &t_mark, &ht, &mt, &st)) {
    return std::nullopt;
  }
  if (wt.empty() && dt.empty() && ht.empty() && mt.empty() && st.empty()) return std::nullopt;
  if (!t_mark.empty() && ht.empty() && mt.empty() && st.empty()) return std::nullopt;
  std::int64_t days = 0, seconds = 0;
  // An absent part counts as zero, while a number too long for read_count fails the whole
  // duration.
  const auto part = [](const std::string& text) -> std::optional<std::int64_t> {
    if (text.empty()) return 0;
    return read_count(text);
  };
  const auto weeks = part(wt), dd = part(dt), hh = part(ht), mm = part(mt), ss = part(st);
  if (!weeks || !dd || !hh || !mm || !ss) return std::nullopt;
  std::int64_t hour_seconds = 0, minute_seconds = 0;
  // P1DT2H30M gives 1 day and 9000 seconds, and P2W gives 14 days. The last condition bounds the
  // seconds so that their count in nanoseconds still fits 64 bits.
  if (!checked_mul(*weeks, 7, days) || !checked_add(days, *dd, days) ||
      !checked_mul(*hh, 3600, hour_seconds) || !checked_mul(*mm, 60, minute_seconds) ||
      !checked_add(hour_seconds, minute_seconds, seconds) || !checked_add(seconds, *ss, seconds) ||
      seconds > std::numeric_limits<std::int64_t>::max() / 1'000'000'000) {
    return std::nullopt;
  }
  IcsLength out{days, chr::seconds{seconds}};
  // The sign applies to both fields, so "-P1DT1H" is -1 day and -1 hour.
  if (sign == "-") out = IcsLength{-out.days, -out.rest};
  return out;
}

std::expected<EventTimes, std::string> read_event_times(
    const EventProperties& props, const date::time_zone* feed_zone,
    const std::optional<IcsLength>& default_length) {
  const IcsProperty* dtstart = first_property(props, "DTSTART");
  if (dtstart == nullptr) return std::unexpected("no DTSTART");
  const auto start = parse_ics_time(dtstart->value, dtstart->params, feed_zone);
  if (!start) return std::unexpected("unparseable date");
  EventTimes out;
  if (const auto* day = std::get_if<chr::year_month_day>(&*start)) {
    out.start = CivilDateTime::at(*day, 0, 0);
    out.all_day = true;
  } else {
    out.start = std::get<CivilDateTime>(*start);
  }
  const auto no_end = [] { return std::unexpected<std::string>("unparseable date"); };
  // DTEND takes precedence over DURATION. If it is present but unreadable the event fails, with no
  // fallback to a length.
  if (const IcsProperty* dtend = first_property(props, "DTEND")) {
    const auto end = parse_ics_time(dtend->value, dtend->params, feed_zone);
    if (!end) return no_end();
    if (const auto* day = std::get_if<chr::year_month_day>(&*end)) {
      out.end = CivilDateTime::at(*day, 0, 0);
    } else {
      out.end = std::get<CivilDateTime>(*end);
    }
  } else {
    std::optional<IcsLength> length;
    if (const IcsProperty* duration = first_property(props, "DURATION")) {
      length = parse_ics_duration(duration->value);
      if (length && !is_positive(*length)) return std::unexpected("non-positive duration");
    }
    // Also reached when DURATION is present but could not be parsed. The caller's default comes
    // before the one-day length of an all-day event.
    if (!length) length = default_length;
    if (!length && out.all_day) length = IcsLength{1, {}};
    if (!length) return std::unexpected("no DTEND");
    const auto end = add_length(out.start, *length);
    if (!end) return no_end();
    out.end = *end;
  }
  // Covers both ways of finding the end, including a default length that is not positive. A DTEND
  // equal to the start is refused too.
  if (out.end <= out.start) return std::unexpected("non-positive duration");
  return out;
}

std::optional<std::size_t> find_occurrence(const std::vector<CivilDateTime>& occurrences,
                                           const IcsTime& value) {
  chr::year_month_day day;
  if (const auto* t = std::get_if<CivilDateTime>(&value)) {
    // An exact match anywhere in the list beats an earlier occurrence on the same day. With 09:00
    // and 15:00 on one date, 15:00 finds the second, while 12:00 falls through to the date search
    // and finds the first.
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
      if (occurrences[i] == *t) return i;
    }
    day = t->date;
  } else {
    day = std::get<chr::year_month_day>(value);
  }
  for (std::size_t i = 0; i < occurrences.size(); ++i) {
    if (occurrences[i].date == day) return i;
  }
  return std::nullopt;
}

}  // namespace brisol::ics
