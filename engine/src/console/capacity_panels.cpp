/*
 * Turns a day plan into values the console can show directly: rounded numbers, finished sentences
 * and counts of half-hour blocks. The topline, verdict and meter are computed from the plan passed
 * in, while the gauge comes from the runs ledger under the vault: build_gauge collects its points
 * and gauge_direction then compares the first with the last. The verdict decides once, on
 * unrounded hours, whether today fits, and both its headline and its overflow sentence follow that
 * answer. Hours become block counts through a saturating conversion, so an absurdly large plan
 * gives a large count and not an undefined cast.
 */
#include "console/capacity_panels.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "journal/journal_reader.hpp"
#include "planning/number_forms.hpp"
#include "planning/today.hpp"
#include "runs/run_records.hpp"
#include "text/canonical_json.hpp"

namespace brisol::console {

namespace {

using planning::capacity_number_text;
using planning::one_decimal_text;
using planning::round1;

// In half-hour blocks, so at most 60 hours of spill are drawn; build_meter reports the rest as
// `capped`.
constexpr std::int64_t kSpillBlockLimit = 120;

// Towards zero into a signed 64-bit integer, saturating; NaN gives 0.
std::int64_t saturating_int(double x) {
  // NaN would fail both range tests below and reach the cast, which is undefined for it.
  if (std::isnan(x)) return 0;
  constexpr double kTwo63 = 9223372036854775808.0;
  // 2^63 is exact as a double but the largest int64 is not, hence `>=` here; -2^63 does fit the
  // integer, hence the strict `<` below.
  if (x >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (x < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// Narrowing after the clamp loses nothing as long as both bounds fit in 64 bits, which the callers
// must ensure.
std::int64_t clamp_wide(__int128 x, __int128 lo, __int128 hi) {
  return static_cast<std::int64_t>(x < lo ? lo : (x > hi ? hi : x));
}

// Equal hours fit. The comparison uses unrounded hours, so 4.04 against 4 does not fit even though
// it rounds to 4.0.
bool today_fits(const planning::DayPlan& plan) {
  return plan.must_hours <= plan.capacity.capacity_hours;
}

// An integer member of the counts object, only when it is a JSON integer.
std::optional<std::int64_t> count_of(const JsonValue& counts, const char* key) {
  const auto it = counts.find(key);
  if (it == counts.end()) return std::nullopt;
  // is_number_integer() also holds for unsigned values, so those are sent to the range check
  // below. A float such as 2.0 passes neither test and gives nullopt.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    // A larger value would turn negative in the cast.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string topline_date(const Date& today) {
  return fmt::format("{} {} {}", weekday_short_name(today), static_cast<unsigned>(today.day()),
                     month_full_name(today).substr(0, 3));
}

Topline build_topline(const Date& today, const planning::DayPlan& plan,
                      const std::optional<RunEnd>& last_run, const date::time_zone* zone,
                      OptText engine_build) {
  Topline t;
  t.date = topline_date(today);
  // Halves round away from zero, 2.5 to 3, while the status word is chosen from the unrounded
  // runway.
  t.runway_days = std::round(plan.runway);
  t.status_word = std::string(planning::pace_label(plan.runway));
  t.active = static_cast<std::int64_t>(plan.ranked.size());
  // Without a last run both fields stay unset and `zone` is not used, so it may be null then.
  if (last_run) {
    t.generated_at = local_stamp_text(zone, last_run->ts);
    t.generated_by = last_run->runner;
  }
  t.engine_build = std::move(engine_build);
  return t;
}

// An empty list wins over any runway, so it must be tested first. Days behind are cut towards
// zero: -1 and -1.9 both read "One day", -3 reads "3 days".
std::string verdict_headline(std::int64_t active, double runway, bool fits) {
  const std::string_view fits_word = fits ? "fits" : "doesn't fit";
  if (active == 0) return "Nothing active.";
  if (runway < 0) {
    const std::int64_t behind = saturating_int(-runway);
    const std::string days = behind == 1 ? "One day" : fmt::format("{} days", behind);
    return fmt::format("{} behind, and today {}.", days, fits_word);
  }
  std::string word(planning::pace_label(runway));
  // The arithmetic works only on an ASCII lower-case first letter, so pace_label must keep
  // returning such words.
  if (!word.empty()) word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return fmt::format("{}, and today {}.", word, fits_word);
}

Verdict build_verdict(const planning::DayPlan& plan) {
  Verdict v;
  const bool fits = today_fits(plan);
  v.runway_days = std::round(plan.runway);
  v.word = std::string(planning::pace_label(plan.runway));
  v.must_hours = round1(plan.must_hours);
  v.capacity_hours = plan.capacity.capacity_hours;
  v.template_hours = plan.capacity.template_hours;
  v.calendar_hours = plan.capacity.calendar_hours;
  v.capacity_text = plan.capacity.text;
  v.active = static_cast<std::int64_t>(plan.ranked.size());
  v.headline = verdict_headline(v.active, plan.runway, fits);
  const std::string must = one_decimal_text(plan.must_hours);
  const std::string capacity = capacity_number_text(plan.capacity.capacity_hours);
  v.lede = fmt::format("{}h of must-do work against {}h of capacity.", must, capacity);
  // Left unset when the day fits, so its presence alone tells a reader of the verdict that there
  // is an overflow.
  if (!fits) {
    v.overflow_sentence = fmt::format(
        "⚠ Must-do work ({}h) exceeds today's capacity ({}h). Something has to give — decide "
        "what, deliberately.",
        must, capacity);
  }
  return v;
}

Meter build_meter(const planning::DayPlan& plan, const TaskNotes& notes) {
  Meter m;
  const double capacity = plan.capacity.capacity_hours;
  // Capacity rounds down to whole blocks and must-do work rounds up: 4h against 4.25h gives 8
  // blocks and ceil(8.5) = 9, so one block spills.
  m.fit_blocks = saturating_int(std::floor(capacity * 2));
  const std::int64_t must_blocks = saturating_int(std::ceil(plan.must_hours * 2));
  // Widened because both counts may be saturated, and their difference could then overflow 64
  // bits.
  const __int128 over = static_cast<__int128>(must_blocks) - m.fit_blocks;
  m.spill_blocks = clamp_wide(over, 0, kSpillBlockLimit);
  m.capped = clamp_wide(over - kSpillBlockLimit, 0, std::numeric_limits<std::int64_t>::max());
  m.spill_hours = round1(std::fmax(0.0, plan.must_hours - capacity));
  // Tasks are placed in must-do order, and one that is too big uses no room, so a later smaller
  // one can still fit. With 4.5h and tasks of 3, 2 and 1: 3 leaves 1.5, 2 spills, 1 fits. The
  // listed spill is 2h while spill_hours is 6 - 4.5 = 1.5, so the two need not agree.
  double room = capacity;
  for (const auto& task : plan.split.must_do) {
    const double remaining = planning::remaining_effort(task);
    if (remaining <= room) {
      room -= remaining;
      continue;
    }
    m.spill_items.push_back({task_row_id(notes, task.stem), task.title, round1(remaining)});
  }
  m.capacity_text = plan.capacity.text;
  return m;
}

Gauge build_gauge(const std::filesystem::path& vault, std::chrono::system_clock::time_point now,
                  std::vector<std::string>* unread) {
  Gauge g;
  // Floored to a whole UTC day because the ledger is asked by date: the entire first day counts,
  // not just the part after the current time of day.
  const auto from = date::floor<date::days>(now - std::chrono::seconds{1'209'600});
  const std::string since = date::format("%Y-%m-%d", from);
  journal::Journal ledger = runs::runs_ledger_reader(vault);
  const journal::JournalRead read = journal::load_journal_records(ledger, since);
  // The gauge shows the points it read, and names the day files it could not.
  if (unread != nullptr) {
    for (const journal::JournalGap& gap : ledger.unread) {
      unread->push_back(journal::journal_gap_text(gap));
    }
  }
  for (const journal::JournalRecord& record : *read.records) {
    // Most records are a run's start or end: a line that neither escapes a character nor holds
    // the text "step" cannot be a step, and is not parsed.
    const std::string_view line = record.line();
    if (line.find('\\') == std::string_view::npos &&
        line.find("\"step\"") == std::string_view::npos) {
      continue;
    }
    const JsonValue value = record.json();
    if (json_str_field(value, "phase") != "step" || json_str_field(value, "name") != "tasks") {
      continue;
    }
    const auto counts = value.find("counts");
    if (counts == value.end() || !counts->is_object()) continue;
    const auto runway = count_of(*counts, "runway_days");
    const auto deficit = count_of(*counts, "deficit_hours_x10");
    const auto must = count_of(*counts, "must_count");
    // A point needs all three counts as integers; a record lacking one is dropped whole, not
    // filled with zeros.
    if (!runway || !deficit || !must) continue;
    g.points.push_back({std::string(record.ts().substr(0, 10)), *runway,
                        static_cast<double>(*deficit) / 10.0, *must});
  }
  g.direction = gauge_direction(g.points);
  return g;
}

// Points between the first and last are ignored. A day of runway gained and an hour of deficit
// lost each add 10, and a change of 5 or less either way is "holding": runway 2 to 3 at equal
// deficit gives 10, "gaining".
std::string gauge_direction(const std::vector<GaugePoint>& points) {
  if (points.size() < 2) return "no-history";
  const GaugePoint& first = points.front();
  const GaugePoint& last = points.back();
  // In tenths of a day-hour, from the ledger's integers: a deficit that fell by exactly half an
  // hour is exactly 5 here, where the float difference of two tenths may not be exactly 0.5.
  const __int128 d10 = (static_cast<__int128>(last.runway_days) - first.runway_days) * 10 +
                       (std::llround(first.deficit_hours * 10) -
                        static_cast<__int128>(std::llround(last.deficit_hours * 10)));
  if (d10 > 5) return "gaining";
  if (d10 < -5) return "losing";
  return "holding";
}

}  // namespace brisol::console
