/*
 * Turns the text of one ICS calendar into its recurring series as they stand on a run date. The
 * body is unfolded and split into events, which are grouped by UID into masters and overrides; a
 * UID with a master then becomes one series or is dropped. Within a series the starts are expanded
 * first, exclusions and overrides then mark occurrences by index, and what survives is cut to the
 * window and collected in an ordered set. What the reader cannot represent is noted in a
 * Conditions object shared by these steps, which feeds the series' unsupported flag.
 */
#include "calendar/ics_series.hpp"

#include <date/tz.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <variant>

#include "ics/content_lines.hpp"
#include "ics/event_recurrence.hpp"
#include "ics/ics_time.hpp"
#include "ics/rrule.hpp"
#include "text/text_forms.hpp"

namespace brisol::calendar {

namespace {

using ics::AttendeeDecline;
using ics::IcsTime;

constexpr std::string_view kGoogleUidSuffix = "@google.com";

struct IcsEvent {
  std::vector<std::string> lines;
  ics::EventProperties props;
};

// Events of one UID: its masters and its overrides, each in file order.
struct UidEvents {
  // Both lists point into the events vector of read_ics_series, which must not grow or go away
  // while they are in use.
  std::vector<const IcsEvent*> masters;
  std::vector<const IcsEvent*> overrides;
};

// Features met on the way that this reader does not handle, noted in the order met. Only the
// first counts, and an RDATE alone (shown by the series' rdate flag) marks nothing.
class Conditions {
 public:
  enum class Kind {
    OwnerUnknown,
    SeveralMasters,
    SeveralRules,
    Rdate,
    Unexpandable,
    ThisAndFuture,
    UnreadableRecurrenceId,
    OverrideOwnerUnknown,
    UnreadableOverride,
    DayOrLonger
  };
  // Later kinds are ignored, so the order of the note calls in read_series and its helpers decides
  // which kind mark_unsupported judges.
  void note(Kind kind) {
    if (!first_) first_ = kind;
  }
  bool mark_unsupported() const { return first_.has_value() && *first_ != Kind::Rdate; }

 private:
  std::optional<Kind> first_;
};
using Condition = Conditions::Kind;

// The calendar owner's address: the one distinct X-WR-CALNAME of the calendar itself (outside
// every component) when it reads as an e-mail address.
std::optional<std::string> calendar_owner(const std::vector<std::string>& lines) {
  static const RE2 address(R"(^[^@\s:]+@[^@\s]+\.[^@\s]+$)");
  std::set<std::string> names;
  // Depth 1 is directly inside the outermost component; an X-WR-CALNAME within a VEVENT sits at
  // depth 2 and is ignored.
  int depth = 0;
  for (const auto& line : lines) {
    if (line.starts_with("BEGIN:")) {
      ++depth;
    } else if (line.starts_with("END:")) {
      // The floor of zero keeps a surplus END from shifting the depth of the lines after it.
      depth = std::max(depth - 1, 0);
    } else if (depth == 1) {
      const auto parsed = ics::parse_content_line(line);
      if (parsed && parsed->name == "X-WR-CALNAME") {
        // Lower-casing lets the set merge spellings that differ only in case, so they still count
        // as one name.
        names.insert(ascii_lower(trim_text(ics::unescape_ics_text(parsed->value))));
      }
    }
  }
  // The size test comes first because begin() of an empty set must not be dereferenced.
  if (names.size() != 1 || !RE2::FullMatch(*names.begin(), address)) return std::nullopt;
  return *names.begin();
}

std::string series_source_uid(const std::string& uid) {
  if (uid.ends_with(kGoogleUidSuffix)) {
    return "gcal-series:" + uid.substr(0, uid.size() - kGoogleUidSuffix.size());
  }
  return "ics-series:" + uid;
}

bool has_property(const ics::EventProperties& props, std::string_view name) {
  return ics::first_property(props, name) != nullptr;
}

bool cancelled_or_free(const ics::EventProperties& props) {
  return ics::property_equals(props, "STATUS", "CANCELLED") ||
         ics::property_equals(props, "TRANSP", "TRANSPARENT");
}

// The master's RRULE, EXDATE and RDATE lines, whole and in file order.
std::vector<std::string> recurrence_lines(const IcsEvent& master) {
  std::vector<std::string> out;
  for (const auto& line : master.lines) {
    const auto parsed = ics::parse_content_line(line);
    if (parsed &&
        (parsed->name == "RRULE" || parsed->name == "EXDATE" || parsed->name == "RDATE")) {
      out.push_back(line);
    }
  }
  return out;
}

// Occurrences stay parallel to the list of starts. One that is taken out is flagged, not erased,
// because erasing would shift the indices that find_occurrence returns.
struct Occurrence {
  CivilDateTime start;
  std::optional<CivilDateTime> end;  // none when the length runs out of range
  bool removed = false;
};

void apply_exdates(const ics::EventProperties& props, std::vector<Occurrence>& occurrences,
                   const std::vector<CivilDateTime>& starts, const date::time_zone* zone) {
  for (const auto& exdate : ics::property_values(props, "EXDATE")) {
    std::string_view rest = exdate.value;
    while (true) {
      const std::size_t comma = rest.find(',');
      // Without a comma, substr(0, npos) takes all that is left, so the last value needs no case
      // of its own. A value that does not read is skipped and the rest of the list still applies.
      const auto value = ics::parse_ics_time(trim_view(rest.substr(0, comma)), exdate.params, zone);
      if (value) {
        if (const auto index = ics::find_occurrence(starts, *value)) {
          occurrences[*index].removed = true;
        }
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

// What an override does to its target: cancel it, or replace it by its own times.
struct OverrideOutcome {
  std::variant<std::size_t, IcsTime> target;  // an occurrence, or the RECURRENCE-ID itself
  // Empty when the override only takes its target away.
  std::optional<ics::EventTimes> replacement;
};

std::vector<OverrideOutcome> read_overrides(const std::vector<const IcsEvent*>& overrides,
                                            const std::vector<CivilDateTime>& starts,
                                            const ics::IcsLength& length,
                                            const std::optional<std::string>& owner,
                                            const date::time_zone* zone, Conditions& conditions) {
  std::vector<OverrideOutcome> outcomes;
  for (const IcsEvent* event : overrides) {
    // Not checked for null: read_ics_series files an event under overrides only when it has a
    // RECURRENCE-ID.
    const ics::IcsProperty* rid = ics::first_property(event->props, "RECURRENCE-ID");
    if (const auto range = rid->params.find("RANGE");
        range != rid->params.end() && equals_ignore_ascii_case(range->second, "THISANDFUTURE")) {
      // Only noted; the event is then handled like an override of a single occurrence, and later
      // occurrences keep their times.
      conditions.note(Condition::ThisAndFuture);
    }
    const auto value = ics::parse_ics_time(rid->value, rid->params, zone);
    if (!value) {
      conditions.note(Condition::UnreadableRecurrenceId);
      // Without a readable RECURRENCE-ID there is no target, so no occurrence is removed or moved.
      continue;
    }
    OverrideOutcome outcome;
    if (const auto index = ics::find_occurrence(starts, *value)) {
      outcome.target = *index;
    } else {
      // No start matches, so nothing will be removed, but a replacement can still add an instance.
      // Keeping the time as target also lets a later override of the same RECURRENCE-ID be
      // recognised.
      outcome.target = *value;
    }
    const AttendeeDecline decline = ics::attendee_decline_state(event->lines, owner);
    if (cancelled_or_free(event->props) || decline == AttendeeDecline::DeclinedByOwner) {
      // cancels its target
    } else if (decline == AttendeeDecline::OwnerUnknown) {
      conditions.note(Condition::OverrideOwnerUnknown);
    } else if (auto times = ics::read_event_times(event->props, zone, length)) {
      outcome.replacement = *times;
    } else {
      // The outcome is still recorded without a replacement, so the target is removed, not left at
      // a time known to be changed.
      conditions.note(Condition::UnreadableOverride);
    }
    // A later override of the same target supersedes the earlier one.
    const auto same = std::find_if(outcomes.begin(), outcomes.end(), [&](const OverrideOutcome& o) {
      return o.target == outcome.target;
    });
    if (same != outcomes.end()) {
      *same = std::move(outcome);
    } else {
      outcomes.push_back(std::move(outcome));
    }
  }
  return outcomes;
}

// The instance of an occurrence when its start lies in the window.
void add_instance(std::set<SeriesInstance>& instances, const CivilDateTime& start,
                  const CivilDateTime& end, bool all_day, const SeriesWindow& window,
                  Conditions& conditions) {
  // Only the start date is tested, so an event that began the evening before the window is left
  // out even if it ends inside it.
  if (!window.contains(start.date)) return;
  if (all_day) {
    instances.insert(SeriesInstance{start.date, std::nullopt, std::nullopt});
    return;
  }
  const auto day_later = ics::add_days_to_date_time(start, 1);
  // An instance keeps its end as a time of day without a date, so 24 hours or more could not be
  // told from a shorter event. 20:00 to 20:00 the next day is noted; 23:00 to 01:00 is not.
  if (day_later && end >= *day_later) conditions.note(Condition::DayOrLonger);
  instances.insert(SeriesInstance{start.date, start.time, end.time});
}

std::optional<CalendarSeries> read_series(const std::string& uid, const UidEvents& events,
                                          const std::optional<std::string>& owner,
                                          const std::string& calendar, const date::time_zone* zone,
                                          const Date& run_date) {
  // Needs at least one master, which the caller checks. Further masters are noted below but not
  // read.
  const IcsEvent& master = *events.masters.front();
  const ics::EventProperties& props = master.props;
  Conditions conditions;

  if (cancelled_or_free(props)) return std::nullopt;
  const AttendeeDecline decline = ics::attendee_decline_state(master.lines, owner);
  if (decline == AttendeeDecline::DeclinedByOwner) return std::nullopt;
  if (decline == AttendeeDecline::OwnerUnknown) conditions.note(Condition::OwnerUnknown);

  // A master has no other event to take a length from, hence no fallback here.
  const auto times = ics::read_event_times(props, zone, std::nullopt);
  if (!times) return std::nullopt;
  const ics::IcsLength length = ics::length_between(times->start, times->end);

  if (events.masters.size() > 1) conditions.note(Condition::SeveralMasters);
  if (ics::property_values(props, "RRULE").size() > 1 || has_property(props, "EXRULE")) {
    conditions.note(Condition::SeveralRules);
  }
  if (has_property(props, "RDATE")) conditions.note(Condition::Rdate);

  const SeriesWindow window = SeriesWindow::from(run_date);
  // DTSTART alone is the start list when there is no RRULE, so a master with only RDATE yields
  // that one occurrence.
  std::vector<CivilDateTime> starts{times->start};
  bool kept_without_instances = false;
  if (const ics::IcsProperty* rrule = ics::first_property(props, "RRULE")) {
    const ics::RruleParts parts = ics::parse_rrule_parts(rrule->value);
    auto expanded = ics::expand_in_start_zone(*ics::first_property(props, "DTSTART"), times->start,
                                              times->all_day, parts, zone);
    if (expanded) {
      starts = std::move(*expanded);
    } else {
      const auto count = parts.find("COUNT");
      const bool counted = count != parts.end() && !count->second.empty();
      // A rule that cannot be expanded is dropped when it ended before the run date, starts only
      // at or after the horizon, or has a COUNT and began before the run date, since without
      // expansion nobody can tell whether the count is used up.
      if (ics::rule_ends_before(parts, zone, CivilDateTime::at(run_date, 0, 0)) ||
          times->start.date >= window.horizon || (counted && times->start.date < run_date)) {
        return std::nullopt;
      }
      conditions.note(Condition::Unexpandable);
      kept_without_instances = true;
      // No start is guessed. Overrides then match no occurrence, but their replacements can still
      // become instances.
      starts.clear();
    }
  }

  std::vector<Occurrence> occurrences;
  occurrences.reserve(starts.size());
  for (const auto& start : starts) occurrences.push_back({start, ics::add_length(start, length)});
  apply_exdates(props, occurrences, starts, zone);
  const auto outcomes = read_overrides(events.overrides, starts, length, owner, zone, conditions);
  // Every target is removed, moved or cancelled alike; the new times of moved ones are added
  // further down.
  for (const auto& outcome : outcomes) {
    if (const auto* index = std::get_if<std::size_t>(&outcome.target)) {
      occurrences[*index].removed = true;
    }
  }

  // The set orders the instances and merges equal ones, such as those of a rule naming the same
  // weekday twice.
  std::set<SeriesInstance> instances;
  for (const auto& occurrence : occurrences) {
    // An occurrence without an end had a length that ran out of range.
    if (occurrence.removed || !occurrence.end) continue;
    add_instance(instances, occurrence.start, *occurrence.end, times->all_day, window, conditions);
  }
  for (const auto& outcome : outcomes) {
    if (!outcome.replacement) continue;
    add_instance(instances, outcome.replacement->start, outcome.replacement->end, times->all_day,
                 window, conditions);
  }
  // An expanded rule with nothing in the window is no current series: COUNT=3 from February 4 ends
  // on February 18 and is gone by March 4. Unexpandable rules are exempt, as their emptiness
  // proves nothing.
  if (instances.empty() && !kept_without_instances) return std::nullopt;

  const SeriesRuleReading reading =
      read_series_rule(recurrence_lines(master), times->start.date, zone);
  CalendarSeries series;
  series.source_uid = series_source_uid(uid);
  series.calendar = calendar;
  series.title = clean_series_title(ics::event_summary(props));
  series.rule = reading.rule;
  series.until = reading.end;
  series.rdate = reading.rdate;
  series.unsupported = reading.unsupported || conditions.mark_unsupported();
  series.first = times->start.date;
  series.last_seen = run_date;
  series.instances.assign(instances.begin(), instances.end());
  // Reads series.instances, so it must follow the assignment above.
  series.meets = group_instances_into_meets(series.instances);
  series.where = pick_series_location(ics::property_text(props, "LOCATION"),
                                      ics::property_text(props, "DESCRIPTION"));
  series.has_master = true;
  return series;
}

}  // namespace

std::vector<CalendarSeries> read_ics_series(std::string_view body, const std::string& calendar,
                                            const date::time_zone* zone, const Date& run_date) {
  const std::vector<std::string> lines = ics::unfold_ics_lines(body);
  std::vector<IcsEvent> events;
  for (auto& event_lines : ics::split_vevents(lines)) {
    IcsEvent event;
    event.props = ics::build_event_properties(event_lines);
    // The move empties event_lines, so the properties have to be built before it.
    event.lines = std::move(event_lines);
    events.push_back(std::move(event));
  }
  // Taken from the whole calendar, because the name stands outside the events.
  const std::optional<std::string> owner = calendar_owner(lines);

  std::map<std::string, UidEvents> by_uid;  // ascending UID bytes
  // Runs only once events is complete; a push_back after this could reallocate the vector and
  // leave the stored pointers dangling.
  for (const auto& event : events) {
    const ics::IcsProperty* uid_property = ics::first_property(event.props, "UID");
    const std::string uid = uid_property ? trim_text(uid_property->value) : std::string();
    if (uid.empty()) continue;
    // Tested before RRULE, so an event with both counts as an override and never as a master.
    if (has_property(event.props, "RECURRENCE-ID")) {
      by_uid[uid].overrides.push_back(&event);
    } else if (has_property(event.props, "RRULE") || has_property(event.props, "RDATE")) {
      by_uid[uid].masters.push_back(&event);
    }
  }

  std::vector<CalendarSeries> out;
  for (const auto& [uid, uid_events] : by_uid) {
    // Overrides whose master is absent form no series.
    if (uid_events.masters.empty()) continue;
    if (auto series = read_series(uid, uid_events, owner, calendar, zone, run_date)) {
      out.push_back(std::move(*series));
    }
  }
  std::stable_sort(out.begin(), out.end(), series_order);
  return out;
}

}  // namespace brisol::calendar
