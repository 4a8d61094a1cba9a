/*
 * Turns the text of a recurrence rule into a list of civil date-times. The text is first split
 * into a name-to-value map, which the expansion checks part by part, stopping at the first
 * failure. A weekly or daily generator then produces candidates in ascending order, and a final
 * pass drops those before the start and cuts the list at UNTIL, COUNT or the cap. That pass
 * depends on the ascending order, because it stops at the first candidate beyond a limit. A
 * separate query looks at UNTIL alone and so also answers for frequencies the expansion refuses.
 */
#include "ics/rrule.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "ics/ics_time.hpp"
#include "text/civil.hpp"
#include "text/text_forms.hpp"

namespace brisol::ics {

namespace chr = std::chrono;

namespace {

// Counts weeks or days, including the start's own week. A weekly rule on MO starting on a
// Wednesday loses its first Monday and so keeps at most 999.
constexpr int kMaxPeriods = 1000;
constexpr std::size_t kMaxOccurrences = 1000;
// Positions serve as day numbers, Monday being 0, and must agree with weekday_index, since both
// feed the same offset arithmetic.
constexpr std::array<std::string_view, 7> kDayCodes = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

std::optional<std::int64_t> read_int64(std::string_view text) {
  text = trim_view(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Catches blank text and a lone sign, which would otherwise read as zero.
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Accumulate negatively so that the minimum value reads too.
    if (__builtin_mul_overflow(n, 10, &n) || __builtin_sub_overflow(n, c - '0', &n)) {
      return std::nullopt;
    }
  }
  // "9223372036854775808" without a minus accumulates to exactly INT64_MIN, whose negation would
  // overflow.
  if (!negative && n == INT64_MIN) return std::nullopt;
  return negative ? n : -n;
}

// Matches exactly, without trimming or changing case, so "mo", " TU" and "1MO" all fail.
std::optional<int> day_code_index(std::string_view code) {
  for (std::size_t i = 0; i < kDayCodes.size(); ++i) {
    if (kDayCodes[i] == code) return static_cast<int>(i);
  }
  return std::nullopt;
}

// Returns null for an absent part and a pointer to an empty string for one written without a
// value. The pointer refers into the map and is valid only while the map is.
const std::string* part(const RruleParts& parts, std::string_view name) {
  const auto it = parts.find(std::string(name));
  return it == parts.end() ? nullptr : &it->second;
}

bool present(const std::string* value) { return value != nullptr && !value->empty(); }

// The weekly candidates: weeks begin on `week_start`, the days are ordered from it.
std::expected<std::vector<CivilDateTime>, std::string> weekly_candidates(const CivilDateTime& start,
                                                                         const std::string* byday,
                                                                         std::int64_t interval,
                                                                         int week_start) {
  std::vector<int> days;
  // Without listed days, the rule repeats on the start's own weekday.
  if (!present(byday)) {
    days.push_back(weekday_index(start.date));
  } else {
    std::string_view rest = *byday;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = rest.substr(0, comma);
      const auto index = day_code_index(piece);
      // An empty piece fails too: "MO," gives the error "BYDAY=".
      if (!index) return std::unexpected(fmt::format("BYDAY={}", piece));
      days.push_back(*index);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Days from the week's first day. With weeks from Sunday (6), Monday gives (0 - 6 + 7) % 7 = 1;
  // adding 7 keeps the remainder from going negative.
  const auto offset = [week_start](int day) { return (day - week_start + 7) % 7; };
  // Sorting makes the candidates of each week ascend whatever order BYDAY lists them in. Repeated
  // days stay and produce repeated candidates.
  std::stable_sort(days.begin(), days.end(),
                   [&offset](int a, int b) { return offset(a) < offset(b); });

  std::vector<CivilDateTime> out;
  // Stepping from the week's first day, not from the start, decides which weeks an interval above
  // 1 selects.
  const auto base = add_days_to_date_time(start, -offset(weekday_index(start.date)));
  if (!base) return out;
  for (std::int64_t k = 0; k < kMaxPeriods; ++k) {
    std::int64_t step = 0;
    // The factor 7 * k stays below 7000, so only the product with the interval can overflow; the
    // weeks generated so far are then returned.
    if (__builtin_mul_overflow(interval, 7 * k, &step)) return out;
    const auto week = add_days_to_date_time(*base, step);
    if (!week) return out;
    for (int day : days) {
      const auto candidate = add_days_to_date_time(*week, offset(day));
      if (!candidate) return out;
      out.push_back(*candidate);
    }
  }
  return out;
}

std::vector<CivilDateTime> daily_candidates(const CivilDateTime& start, std::int64_t interval) {
  std::vector<CivilDateTime> out;
  for (std::int64_t k = 0; k < kMaxPeriods; ++k) {
    std::int64_t step = 0;
    if (__builtin_mul_overflow(interval, k, &step)) break;
    // Each step is measured from the start in calendar days, so the time of day stays the same
    // across clock changes.
    const auto candidate = add_days_to_date_time(start, step);
    if (!candidate) break;
    out.push_back(*candidate);
  }
  return out;
}

}  // namespace

RruleParts parse_rrule_parts(std::string_view value) {
  RruleParts parts;
  while (true) {
    const std::size_t semi = value.find(';');
    const std::string_view piece = value.substr(0, semi);
    // Pieces without "=" are dropped. Only the first "=" splits, and spaces around values are kept
    // for the later readers to handle.
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      parts[ascii_upper(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    }
    if (semi == std::string_view::npos) break;
    value.remove_prefix(semi + 1);
  }
  return parts;
}

std::expected<std::vector<CivilDateTime>, std::string> expand_rrule(const CivilDateTime& start,
                                                                    const RruleParts& parts,
                                                                    const date::time_zone* zone) {
  const std::string* freq_part = part(parts, "FREQ");
  const std::string freq = freq_part == nullptr ? std::string() : ascii_upper(*freq_part);
  if (freq != "WEEKLY" && freq != "DAILY") {
    return std::unexpected(freq.empty() ? std::string("unknown") : freq);
  }
  const std::string* byday = part(parts, "BYDAY");
  // Tests for null, not emptiness, so even "BYDAY=" is refused with DAILY.
  if (freq == "DAILY" && byday != nullptr) return std::unexpected("DAILY+BYDAY");

  std::int64_t interval = 1;
  if (const std::string* text = part(parts, "INTERVAL"); present(text)) {
    const auto n = read_int64(*text);
    // A rule that never advances (0) or runs backwards is not a recurrence.
    if (!n || *n <= 0) return std::unexpected(fmt::format("INTERVAL={}", *text));
    interval = *n;
  }

  int week_start = 0;
  std::vector<std::string> unknown;
  // The map iterates in name order, so unsupported names are listed alphabetically. INTERVAL must
  // be read before this loop because the WKST test uses it.
  for (const auto& [name, value] : parts) {
    if (name == "FREQ" || name == "INTERVAL" || name == "BYDAY" || name == "UNTIL" ||
        name == "COUNT") {
      continue;
    }
    if (name == "WKST") {
      // Only an interval above 1 depends on where weeks begin.
      if (interval == 1) continue;
      if (const auto index = day_code_index(value)) {
        week_start = *index;
        continue;
      }
    }
    unknown.push_back(name);
  }
  if (!unknown.empty())
    return std::unexpected(fmt::format("unsupported: {}", fmt::join(unknown, ",")));

  std::optional<std::int64_t> count;
  if (const std::string* text = part(parts, "COUNT"); present(text)) {
    // Zero or a negative count is accepted and keeps nothing.
    count = read_int64(*text);
    if (!count) return std::unexpected(fmt::format("COUNT={}", *text));
  }
  std::optional<CivilDateTime> until;
  if (const std::string* text = part(parts, "UNTIL"); present(text)) {
    until = parse_until_time(*text, zone);
    if (!until) return std::unexpected(fmt::format("UNTIL={}", *text));
  }

  std::vector<CivilDateTime> candidates;
  if (freq == "WEEKLY") {
    auto weekly = weekly_candidates(start, byday, interval, week_start);
    if (!weekly) return std::unexpected(weekly.error());
    candidates = std::move(*weekly);
  } else {
    candidates = daily_candidates(start, interval);
  }

  std::vector<CivilDateTime> kept;
  // Candidates before the start are skipped before COUNT is tested, so they use up none of it.
  // From Wednesday 5 March with MO,WE and COUNT=3, Monday 3 March is dropped and 5, 10 and 12
  // March are kept. A candidate equal to UNTIL is kept.
  for (const auto& candidate : candidates) {
    if (candidate < start) continue;
    if (until && candidate > *until) break;
    if (count && static_cast<std::int64_t>(kept.size()) >= *count) break;
    if (kept.size() >= kMaxOccurrences) break;
    kept.push_back(candidate);
  }
  return kept;
}

bool rule_ends_before(const RruleParts& parts, const date::time_zone* zone,
                      const CivilDateTime& t) {
  const std::string* text = part(parts, "UNTIL");
  if (!present(text)) return false;
  const auto until = parse_until_time(*text, zone);
  return until && *until < t;
}

}  // namespace brisol::ics
