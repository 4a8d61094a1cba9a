/*
 * Turns a finished day plan into Markdown text, held as a vector with one element per line.
 * render_today writes the title, picks the active or the idle layout by whether any task is
 * ranked, and joins the elements with line breaks. Both layouts append in reading order, use empty
 * elements as blank lines, and share the status line, the coming-up block and the closing line.
 * The inputs are only read, so planning has to be done before.
 */
#include "planning/today.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "planning/number_forms.hpp"
#include "text/text_forms.hpp"

namespace brisol::planning {

namespace {

using Lines = std::vector<std::string>;

// The day's calendar entries: all-day entries spanning today, timed entries starting today.
Lines schedule_lines(const SchedulingContext& ctx, const Date& today) {
  Lines out;
  for (const auto& ev : ctx.calendar_events) {
    if (ev.all_day) {
      // The end date is exclusive: an entry from 3/3 to 3/6 shows on 3/3, 3/4 and 3/5 but not on
      // 3/6.
      if (ev.start.date <= today && today < ev.end.date) {
        out.push_back(fmt::format("- (all day) {}", ev.title));
      }
    } else if (ev.start.date == today) {
      out.push_back(fmt::format("- {}\u2013{} {}", clock_text(ev.start.time),
                                clock_text(ev.end.time), ev.title));
    }
  }
  return out;
}

// Uses the run clock rather than the plan's date, so the two can name different days.
std::string generated_line(const TodayInputs& in) {
  return fmt::format("*Generated {} by {}*", date_time_minutes_text(in.now), in.runner);
}

void append(Lines& out, const Lines& more) { out.insert(out.end(), more.begin(), more.end()); }

// Expects at least one ranked task, since the numbered list is pushed as one element and would
// otherwise add a stray blank line. Schedule vanishes when empty, while Must do and Recommended
// keep their headings and print a fallback.
void render_active(const TodayInputs& in, Lines& out) {
  const DayPlan& plan = in.plan;
  out.push_back(fmt::format("**Runway: {} days ({})** \u00b7 {} \u00b7 {} active",
                            whole_text(plan.runway), pace_label(plan.runway), plan.capacity.text,
                            plan.ranked.size()));
  out.emplace_back();
  if (auto status = status_line(in.approvals)) {
    out.push_back(*status);
    out.emplace_back();
  }
  Lines schedule = schedule_lines(in.context, in.today);
  if (!schedule.empty()) {
    out.push_back("## Schedule");
    out.emplace_back();
    append(out, schedule);
    out.emplace_back();
  }

  out.push_back("## Must do");
  out.emplace_back();
  double must_hours = 0.0;
  for (const auto& t : plan.split.must_do) {
    const double left = remaining_effort(t);
    // Sums unrounded hours, so the total can differ from the printed lines: three tasks of 1.04h
    // show 1.0 each but add up to 3.1.
    must_hours += left;
    out.push_back(fmt::format("- [ ] **{}** \u2014 due {} \u00b7 {}h left", t.title,
                              due_text(t.due), one_decimal_text(left)));
    if (t.conflicts_with) {
      std::string conflict = trim_text(*t.conflicts_with);
      if (!conflict.empty()) out.push_back(fmt::format("  \u26a0 conflicts with {}", conflict));
    }
  }
  if (!plan.split.must_do.empty() && must_hours > plan.capacity.capacity_hours) {
    out.push_back(fmt::format(
        "- \u26a0 Must-do work ({}h) exceeds today's capacity ({}h). Something has to give "
        "\u2014 decide what, deliberately.",
        one_decimal_text(must_hours), hours_text(plan.capacity.capacity_hours)));
  }
  for (const auto& block : in.pending_increases) append(out, block);
  // A pending amendment also counts as risk, so this line needs both lists to be empty.
  if (plan.split.must_do.empty() && in.pending_increases.empty()) {
    out.push_back("- Nothing is at risk today.");
  }

  out.emplace_back();
  out.push_back("## Recommended");
  out.emplace_back();
  bool recurring_line = false;
  for (const auto& r : in.planning.recurring) {
    if (!recurs_on(r, in.today)) continue;
    out.push_back(
        fmt::format("- [ ] **{}** \u2014 {}h \u00b7 recurring", r.name, hours_text(r.hours)));
    recurring_line = true;
  }
  for (const auto& a : plan.allocations) {
    const double r = round2(remaining_effort(a.task));
    // The remainder is printed only when today's share falls short of it: 5.0 left with 2.0
    // allocated gives "2.0h (of 5.0h left)", while 2.004 left with 2.0 allocated is within 0.005
    // and gives "2.0h".
    if (r - a.hours > 0.005) {
      out.push_back(fmt::format("- [ ] **{}** \u2014 {}h (of {}h left)", a.task.title,
                                hours_text(a.hours), one_decimal_text(r)));
    } else {
      out.push_back(fmt::format("- [ ] **{}** \u2014 {}h", a.task.title, hours_text(a.hours)));
    }
  }
  // Recurring entries are not in the allocations, hence the separate flag.
  if (plan.allocations.empty() && !recurring_line) out.push_back("- No spare capacity today.");

  out.emplace_back();
  out.push_back("## Everything active");
  out.emplace_back();
  // A line for every active task, thousands on a large vault: formatted (by a format compiled
  // once) straight into one element that holds them all, joined by line breaks as render_today
  // joins the elements.
  std::string everything;
  everything.reserve(plan.ranked.size() * 112);
  std::size_t n = 0;
  for (const auto& t : plan.ranked) {
    const auto start = start_by_date(t, in.context);
    std::string start_text = start ? "start by " + month_slash_day(*start) : "unscheduled";
    const double slack = slack_days(start, in.today);
    std::string slack_text = slack < 0 ? "OVERDUE START" : whole_text(slack) + "d slack";
    // Tested before the call below raises n, so the first task gets number 1 and no leading line
    // break.
    if (n > 0) everything += '\n';
    fmt::format_to(std::back_inserter(everything),
                   FMT_COMPILE("{}. {} \u2014 due {} \u00b7 {} \u00b7 {} \u00b7 {}h left"), ++n,
                   t.title, due_text(t.due), start_text, slack_text,
                   one_decimal_text(remaining_effort(t)));
  }
  out.push_back(std::move(everything));
  // The block brings its own leading blank line or is empty, so no separator is added here.
  append(out, render_coming_up(in.events, in.today, in.now));
  out.emplace_back();
  out.push_back(generated_line(in));
}

// Must do appears here only when an amendment is pending, and has no fallback line. The blank line
// already pushed meets the one that follows, so two stand in a row before the coming-up heading
// or, without events, before the capacity text.
void render_idle(const TodayInputs& in, Lines& out) {
  out.push_back("Nothing active.");
  out.emplace_back();
  if (auto status = status_line(in.approvals)) {
    out.push_back(*status);
    out.emplace_back();
  }
  if (!in.pending_increases.empty()) {
    out.push_back("## Must do");
    out.emplace_back();
    for (const auto& block : in.pending_increases) append(out, block);
    out.emplace_back();
  }
  append(out, render_coming_up(in.events, in.today, in.now));
  out.emplace_back();
  out.push_back(in.plan.capacity.text);
  out.emplace_back();
  out.push_back(generated_line(in));
}

// Start, then uid by bytes.
bool coming_up_order(const ComingUpEvent& a, const ComingUpEvent& b) {
  if (a.start != b.start) return a.start < b.start;
  return a.uid < b.uid;
}

}  // namespace

// The checks run upwards, so each bound belongs to the lower label: 1 is still tight, 4 is still
// steady and 4.1 is ahead.
std::string_view pace_label(double runway_days) {
  if (runway_days < 0) return "behind";
  if (runway_days <= 1) return "tight";
  if (runway_days <= 4) return "steady";
  return "ahead";
}

std::string due_text(const std::optional<DateTime>& due) {
  if (!due) return "no due date";
  return fmt::format(FMT_COMPILE("{} {}"), weekday_short_name(due->date),
                     month_slash_day(due->date));
}

std::optional<std::string> status_line(const ApprovalStatus& a) {
  std::optional<std::string> approvals;
  // Calendar approvals join the pending text when there is one and get their own bold form
  // otherwise. Counts of 3 pending, oldest 2, 1 calendar and 4 digest give "**Approvals: 3
  // pending** (oldest 2d) · 1 approved awaiting calendar pass · **Events: 4 in today's digest**".
  if (a.pending_cards > 0) {
    approvals =
        fmt::format("**Approvals: {} pending** (oldest {}d)", a.pending_cards, a.oldest_days);
    if (a.calendar_events > 0) {
      *approvals += fmt::format(" \u00b7 {} approved awaiting calendar pass", a.calendar_events);
    }
  } else if (a.calendar_events > 0) {
    approvals = fmt::format("**Approvals: {} approved** awaiting calendar pass", a.calendar_events);
  }
  std::optional<std::string> events;
  if (a.digest_events > 0)
    events = fmt::format("**Events: {} in today's digest**", a.digest_events);
  if (approvals && events) return *approvals + " \u00b7 " + *events;
  if (approvals) return approvals;
  return events;
}

std::vector<ComingUpEvent> coming_up_items(const std::vector<ComingUpEvent>& events,
                                           const Date& today, const std::optional<DateTime>& now) {
  const DateTime cutoff{today, (now && now->date == today) ? now->time : TimeOfDay{}};
  std::vector<ComingUpEvent> kept;
  for (const auto& ev : events) {
    if (ev.start >= cutoff) kept.push_back(ev);
  }
  // Sorting has to come before the cut, or the five kept would be the first in input order instead
  // of the earliest.
  std::stable_sort(kept.begin(), kept.end(), coming_up_order);
  // The size test matters because resize would pad a shorter list with default events.
  if (kept.size() > 5) kept.resize(5);
  return kept;
}

std::vector<std::string> render_coming_up(const std::vector<ComingUpEvent>& events,
                                          const Date& today, const std::optional<DateTime>& now) {
  std::vector<ComingUpEvent> items = coming_up_items(events, today, now);
  Lines out;
  if (items.empty()) return out;
  out.emplace_back();
  out.push_back("## Coming up");
  out.emplace_back();
  for (const auto& ev : items) {
    std::string line =
        fmt::format("- {} {} {} \u00b7 {}", weekday_short_name(ev.start.date),
                    month_slash_day(ev.start.date), clock_text(ev.start.time), ev.title);
    // Absent and empty values are both skipped, so no separator is left without text after it.
    std::vector<std::string> tags;
    if (ev.location && !ev.location->empty()) tags.push_back(*ev.location);
    if (ev.organizer && !ev.organizer->empty()) tags.push_back(*ev.organizer);
    if (!tags.empty()) line += fmt::format(" \u00b7 {}", fmt::join(tags, " \u00b7 "));
    out.push_back(std::move(line));
  }
  return out;
}

std::string render_today(const TodayInputs& in) {
  Lines out;
  out.push_back(fmt::format("# Today \u2014 {}, {} {}", weekday_full_name(in.today),
                            month_full_name(in.today), static_cast<unsigned>(in.today.day())));
  out.emplace_back();
  if (in.plan.ranked.empty()) {
    render_idle(in, out);
  } else {
    render_active(in, out);
  }
  // Each element gets one line break, either between elements or at the end, so elements plus
  // bytes is the exact size: "ab" and "c" need 2 + 3 = 5.
  std::size_t size = out.size();
  for (const std::string& line : out) size += line.size();
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) text += '\n';
    text += out[i];
  }
  text += '\n';
  return text;
}

}  // namespace brisol::planning
