#include "calendar/feed_events.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <variant>

#include "ics/content_lines.hpp"
#include "ics/event_recurrence.hpp"
#include "ics/ics_time.hpp"
#include "ics/rrule.hpp"
#include "text/bounded_text.hpp"
#include "text/text_forms.hpp"

namespace brisol::calendar {

namespace chr = std::chrono;
using ics::EventProperties;
using ics::IcsLength;
using ics::IcsTime;

namespace {

struct Times {
  CivilDateTime start;
  CivilDateTime end;
  bool all_day = false;
};

// One VEVENT of the body and what was worked out for it.
struct FeedEvent {
  EventProperties props;
  std::string title;
  std::string uid;
  bool cancelled = false;
  // An override attached to the master of its UID (index into the events), with the value of
  // its RECURRENCE-ID.
  std::optional<std::size_t> master;
  std::optional<IcsTime> recurrence_id;
  bool superseded = false;  // a later override of the same master replaces the same occurrence
  std::vector<std::size_t> overrides;  // for a master: its attached overrides, in file order
  bool repeated = false;  // another copy of the same UID (no RECURRENCE-ID) wins over this one
  std::optional<Times> times;
  std::vector<CivilDateTime> occurrences;
  std::vector<bool> removed;
  std::optional<std::string> skip;  // the message, without the title
};

// An all-day end from a length: 00:00 of the day the length reaches, the next day when it
// stops partway through one.
std::optional<CivilDateTime> all_day_end(const CivilDateTime& start, const IcsLength& length) {
  auto end = ics::add_length(start, length);
  if (!end) return std::nullopt;
  if (end->time != chr::nanoseconds{0}) {
    end = ics::add_days_to_date_time(*end, 1);
    if (!end) return std::nullopt;
  }
  end->time = {};
  return end;
}

// Start and end the pass's way; the error is the text inside "skipped (...)".
std::expected<Times, std::string> read_times(const EventProperties& props,
                                             const date::time_zone* zone,
                                             const std::optional<IcsLength>& default_length) {
  const ics::IcsProperty* dtstart = ics::first_property(props, "DTSTART");
  if (dtstart == nullptr) return std::unexpected("no DTSTART");
  const auto start = ics::parse_ics_time(dtstart->value, dtstart->params, zone);
  if (!start) return std::unexpected("unparseable date");
  Times out;
  out.all_day = std::holds_alternative<chr::year_month_day>(*start);
  out.start = out.all_day ? CivilDateTime::at(std::get<chr::year_month_day>(*start), 0, 0)
                          : std::get<CivilDateTime>(*start);

  if (const ics::IcsProperty* dtend = ics::first_property(props, "DTEND")) {
    const auto end = ics::parse_ics_time(dtend->value, dtend->params, zone);
    if (!end) return std::unexpected("unparseable date");
    if (const auto* day = std::get_if<chr::year_month_day>(&*end)) {
      if (!out.all_day) return std::unexpected("malformed DTEND");
      out.end = CivilDateTime::at(*day, 0, 0);
    } else {
      const auto& t = std::get<CivilDateTime>(*end);
      out.end = out.all_day ? CivilDateTime::at(t.date, 0, 0) : t;
    }
  } else {
    // DTEND wins over DURATION; an unreadable DURATION counts as absent.
    std::optional<IcsLength> length;
    if (const ics::IcsProperty* duration = ics::first_property(props, "DURATION")) {
      length = ics::parse_ics_duration(duration->value);
      if (length && !ics::is_positive(*length)) return std::unexpected("non-positive duration");
    }
    if (!length) length = default_length;
    if (!length && out.all_day) length = IcsLength{1, {}};
    if (!length) return std::unexpected("no DTEND");
    const auto end =
        out.all_day ? all_day_end(out.start, *length) : ics::add_length(out.start, *length);
    if (!end) return std::unexpected("unparseable date");
    out.end = *end;
  }
  if (out.end <= out.start) return std::unexpected("non-positive duration");
  return out;
}

// The occurrences of an event in the feed zone; a recurrence is expanded in its DTSTART's zone.
std::expected<std::vector<CivilDateTime>, std::string> expand(const FeedEvent& event,
                                                              const date::time_zone* zone) {
  const ics::IcsProperty* rrule = ics::first_property(event.props, "RRULE");
  if (rrule == nullptr) return std::vector<CivilDateTime>{event.times->start};
  return ics::expand_in_start_zone(*ics::first_property(event.props, "DTSTART"), event.times->start,
                                   event.times->all_day, ics::parse_rrule_parts(rrule->value),
                                   zone);
}

std::vector<bool> excluded(const FeedEvent& event, const date::time_zone* zone) {
  std::set<CivilDateTime> times;
  std::set<chr::year_month_day> days;
  for (const auto& exdate : ics::property_values(event.props, "EXDATE")) {
    std::string_view rest = exdate.value;
    while (true) {
      const std::size_t comma = rest.find(',');
      const auto value = ics::parse_ics_time(trim_view(rest.substr(0, comma)), exdate.params, zone);
      if (value) {
        if (const auto* t = std::get_if<CivilDateTime>(&*value)) {
          times.insert(*t);
        } else {
          days.insert(std::get<chr::year_month_day>(*value));
        }
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::vector<bool> out(event.occurrences.size(), false);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& t = event.occurrences[i];
    out[i] = times.contains(t) || days.contains(t.date);
  }
  return out;
}

// Reads an event that stands on its own or is a master: times, occurrences, exclusions.
void read_series(FeedEvent& event, const date::time_zone* zone, const CivilDateTime& window_start) {
  auto times = read_times(event.props, zone, std::nullopt);
  if (!times) {
    event.skip = fmt::format("skipped ({})", times.error());
    return;
  }
  event.times = *times;
  auto occurrences = expand(event, zone);
  if (!occurrences) {
    const ics::IcsProperty* rrule = ics::first_property(event.props, "RRULE");
    if (!ics::rule_ends_before(ics::parse_rrule_parts(rrule->value), zone, window_start)) {
      event.skip = fmt::format("skipped recurrence ({})", occurrences.error());
    }
    event.times.reset();
    return;
  }
  event.occurrences = std::move(*occurrences);
  event.removed = excluded(event, zone);
}

// The revision of an event: its SEQUENCE as a whole number, 0 when absent or unreadable.
std::int64_t sequence_of(const EventProperties& props) {
  const ics::IcsProperty* sequence = ics::first_property(props, "SEQUENCE");
  if (sequence == nullptr) return 0;
  const std::string text = trim_text(sequence->value);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// A feed that lists one event twice (same UID, no RECURRENCE-ID: an export that appended an
// update) counts it once: the copy with the highest SEQUENCE wins, the later one of equals.
void mark_repeated_copies(std::vector<FeedEvent>& events) {
  std::map<std::string, std::size_t> winner;
  for (std::size_t i = 0; i < events.size(); ++i) {
    FeedEvent& event = events[i];
    if (event.uid.empty() || ics::first_property(event.props, "RECURRENCE-ID") != nullptr) {
      continue;
    }
    const auto [it, first] = winner.emplace(event.uid, i);
    if (first) continue;
    FeedEvent& held = events[it->second];
    if (sequence_of(event.props) >= sequence_of(held.props)) {
      held.repeated = true;
      it->second = i;
    } else {
      event.repeated = true;
    }
  }
}

// Moves and cancellations: each override removes the occurrence it points at; of several
// overrides pointing at the same occurrence only the last one adds its own interval.
void apply_overrides(FeedEvent& master, std::vector<FeedEvent>& events) {
  std::vector<CivilDateTime> live;
  std::vector<std::size_t> live_index;
  for (std::size_t i = 0; i < master.occurrences.size(); ++i) {
    if (master.removed[i]) continue;
    live.push_back(master.occurrences[i]);
    live_index.push_back(i);
  }
  using Target = std::variant<std::size_t, IcsTime>;
  std::map<std::size_t, Target> targets;  // override index to its target
  for (std::size_t o : master.overrides) {
    const auto found = ics::find_occurrence(live, *events[o].recurrence_id);
    targets.emplace(o, found ? Target{live_index[*found]} : Target{*events[o].recurrence_id});
  }
  for (auto it = targets.begin(); it != targets.end(); ++it) {
    for (auto later = std::next(it); later != targets.end(); ++later) {
      if (later->second == it->second) events[it->first].superseded = true;
    }
    if (const auto* index = std::get_if<std::size_t>(&it->second)) master.removed[*index] = true;
  }
}

void add_if_overlapping(std::vector<CalendarEvent>& out, const std::string& title,
                        const CivilDateTime& start, const CivilDateTime& end, bool all_day,
                        const CivilDateTime& window_start, const CivilDateTime& window_end) {
  if (start >= window_end || end <= window_start) return;
  out.push_back({title, start, end, all_day});
}

}  // namespace

FeedEvents read_feed_events(std::string_view body, const date::time_zone* zone,
                            const CivilDateTime& window_start, const CivilDateTime& window_end) {
  const auto blocks = ics::split_vevents(ics::unfold_ics_lines(body));
  std::vector<FeedEvent> events(blocks.size());
  std::map<std::string, std::size_t> masters;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    FeedEvent& event = events[i];
    event.props = ics::build_event_properties(blocks[i]);
    event.title = ics::event_summary(event.props);
    event.cancelled = ics::property_equals(event.props, "STATUS", "CANCELLED");
    if (const ics::IcsProperty* uid = ics::first_property(event.props, "UID")) {
      event.uid = trim_text(uid->value);
    }
  }
  mark_repeated_copies(events);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const FeedEvent& event = events[i];
    const bool is_override = ics::first_property(event.props, "RECURRENCE-ID") != nullptr;
    const bool recurs = ics::first_property(event.props, "RRULE") != nullptr ||
                        ics::first_property(event.props, "RDATE") != nullptr;
    if (!is_override && recurs && !event.uid.empty() && !event.repeated) {
      masters.emplace(event.uid, i);
    }
  }
  // An override whose RECURRENCE-ID does not read, or whose UID has no master, stands alone.
  for (std::size_t i = 0; i < events.size(); ++i) {
    FeedEvent& event = events[i];
    const ics::IcsProperty* rid = ics::first_property(event.props, "RECURRENCE-ID");
    if (rid == nullptr || event.uid.empty()) continue;
    const auto master = masters.find(event.uid);
    if (master == masters.end()) continue;
    event.recurrence_id = ics::parse_ics_time(rid->value, rid->params, zone);
    if (!event.recurrence_id) continue;
    event.master = master->second;
    events[master->second].overrides.push_back(i);
  }

  for (auto& event : events) {
    if (!event.master && !event.repeated) read_series(event, zone, window_start);
  }
  for (auto& event : events) {
    if (!event.master && event.times && !event.overrides.empty()) apply_overrides(event, events);
  }
  for (auto& event : events) {
    if (!event.master) continue;
    const FeedEvent& master = events[*event.master];
    std::optional<IcsLength> length;
    if (master.times) length = ics::length_between(master.times->start, master.times->end);
    auto times = read_times(event.props, zone, length);
    if (times) {
      event.times = *times;
    } else {
      event.skip = fmt::format("skipped ({})", times.error());
    }
  }

  FeedEvents out;
  for (const auto& event : events) {
    if (event.cancelled || event.repeated) continue;
    if (event.skip) {
      // The reason may quote the feed (a rule's value) and the title is the feed's: both go into
      // warnings that are printed and logged, so they are cut and their control characters
      // blanked.
      out.skips.push_back(clean_output_line(fmt::format("{}: {}", bounded_outside_text(*event.skip),
                                                        bounded_outside_text(event.title))));
      continue;
    }
    if (!event.times || event.superseded) continue;
    if (event.master) {
      add_if_overlapping(out.events, event.title, event.times->start, event.times->end,
                         event.times->all_day, window_start, window_end);
      continue;
    }
    const IcsLength length = ics::length_between(event.times->start, event.times->end);
    for (std::size_t i = 0; i < event.occurrences.size(); ++i) {
      if (event.removed[i]) continue;
      const auto end = ics::add_length(event.occurrences[i], length);
      if (!end) continue;
      add_if_overlapping(out.events, event.title, event.occurrences[i], *end, event.times->all_day,
                         window_start, window_end);
    }
  }
  order_calendar_events(out.events);
  return out;
}

}  // namespace brisol::calendar
