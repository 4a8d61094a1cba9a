/*
 * Turns a Google reply in JSON into one CalendarRead per calendar, each with its recurring series.
 * read_google_series first lists the calendars the reply says were read, then passes each item of
 * such a calendar to read_item, which gives a series, nothing, or a reason for failure. A calendar
 * is taken whole or not at all: one item that fails drops all its series with a single warning.
 * The results come out by ascending calendar key, with the series sorted inside each.
 */
#include "calendar/google_series.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <map>
#include <optional>
#include <set>

#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/orders.hpp"
#include "text/zone_time.hpp"

namespace brisol::calendar {

namespace {

namespace chr = std::chrono;

constexpr std::string_view kNotText = "a field that is not text";

// The pointer refers into the given object and is valid only while that object lives unchanged. A
// null member is still returned, so callers test for null themselves.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// Absent or null: nothing; a string: its text; any other value: the failure.
std::expected<std::optional<std::string>, std::string> optional_text(const JsonValue& item,
                                                                     std::string_view key) {
  const JsonValue* value = member(item, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) return std::unexpected(std::string(kNotText));
  return value->get<std::string>();
}

// An RFC 3339 timestamp in the vault zone, cut to the minute; or a plain date at 00:00.
std::optional<CivilDateTime> google_date_time(const std::string& text,
                                              const date::time_zone* zone) {
  if (const auto instant = parse_rfc3339_instant(text)) {
    // An exception during the conversion makes this one text unreadable instead of ending the read
    // of the whole reply.
    try {
      const date::sys_seconds seconds{chr::floor<chr::seconds>(*instant).time_since_epoch()};
      const date::local_seconds local = local_time_in(zone, seconds);
      // Rounds down, so 10:00:59 becomes 10:00.
      const auto minute = date::floor<chr::minutes>(local);
      const CivilDateTime out =
          CivilDateTime::from_local(date::local_time<chr::nanoseconds>{minute});
      if (!in_calendar_range(out.date)) return std::nullopt;
      return out;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // A plain date names no instant, so it is not shifted by the zone.
  if (const auto day = parse_iso_date(text)) return CivilDateTime::at(*day, 0, 0);
  return std::nullopt;
}

// A missing member, one that is not text and one that does not parse all give nothing; read_item
// rejects the instance in each case.
std::optional<CivilDateTime> date_time_member(const JsonValue& object, std::string_view key,
                                              const date::time_zone* zone) {
  const JsonValue* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return google_date_time(value->get<std::string>(), zone);
}

// The series of one item; nothing when none of its instances lies in the window; the reason
// when the item does not read.
std::expected<std::optional<CalendarSeries>, std::string> read_item(const JsonValue& item,
                                                                    const std::string& calendar,
                                                                    const date::time_zone* zone,
                                                                    const Date& run_date) {
  const JsonValue* id = member(item, "id");
  if (id == nullptr || id->is_null()) return std::unexpected("no id");
  if (!id->is_string()) return std::unexpected(std::string(kNotText));

  auto first_text = optional_text(item, "first");
  if (!first_text) return std::unexpected(first_text.error());
  std::optional<CivilDateTime> first;
  // An absent first is accepted and leaves the series without a master, while one that is present
  // but unreadable fails the item.
  if (*first_text) {
    first = google_date_time(**first_text, zone);
    if (!first) return std::unexpected("an unreadable first");
  }

  // Stays empty when the member is absent or null. An empty list is a value of its own and still
  // counts as a recurrence for has_master.
  std::optional<std::vector<std::string>> recurrence;
  if (const JsonValue* lines = member(item, "recurrence"); lines != nullptr && !lines->is_null()) {
    if (!lines->is_array()) return std::unexpected("a recurrence that is not a list");
    recurrence.emplace();
    for (const auto& line : *lines) {
      if (!line.is_string()) return std::unexpected("a recurrence line that is not text");
      recurrence->push_back(line.get<std::string>());
    }
  }

  const JsonValue* instances = member(item, "instances");
  if (instances == nullptr || !instances->is_array()) return std::unexpected("no instances");
  const SeriesWindow window = SeriesWindow::from(run_date);
  // The set merges equal instances and hands them on in sorted order.
  std::set<SeriesInstance> kept;
  for (const auto& instance : *instances) {
    if (!instance.is_object()) return std::unexpected("an unreadable instance");
    const auto start = date_time_member(instance, "start", zone);
    const auto end = date_time_member(instance, "end", zone);
    // This comes before the window test, so an unreadable instance fails the item wherever the
    // others lie.
    if (!start || !end) return std::unexpected("an unreadable instance");
    // The start date alone decides. The end keeps just its clock time, so 23:00 to 01:00 the next
    // day is stored with an end of 01:00.
    if (window.contains(start->date))
      kept.insert(SeriesInstance{start->date, start->time, end->time});
  }
  // Leaves before the text fields are read, so a bad title on an item with nothing in the window
  // does not cost the calendar its other series.
  if (kept.empty()) return std::nullopt;

  // The order of the keys must match the names bound after the loop, because the texts are paired
  // by position.
  std::optional<std::string> texts[4];
  constexpr std::string_view kTextKeys[] = {"title", "location", "description", "event_type"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto text = optional_text(item, kTextKeys[i]);
    if (!text) return std::unexpected(text.error());
    texts[i] = std::move(*text);
  }
  const auto& [title, location, description, event_type] = texts;

  CalendarSeries series;
  series.source_uid = fmt::format("gcal-series:{}", id->get<std::string>());
  series.calendar = calendar;
  series.title = clean_series_title(title.value_or(""));
  // Both parts are needed, since the rule is read relative to the first date. Without them the
  // rule fields keep their defaults and the series rests on its instances.
  series.has_master = first && recurrence;
  if (series.has_master) {
    const SeriesRuleReading reading = read_series_rule(*recurrence, first->date, zone);
    series.rule = reading.rule;
    series.until = reading.end;
    series.rdate = reading.rdate;
    series.unsupported = reading.unsupported;
  }
  if (first) series.first = first->date;
  series.last_seen = run_date;
  series.instances.assign(kept.begin(), kept.end());
  // Reads series.instances, so it has to follow the assignment above.
  series.meets = group_instances_into_meets(series.instances);
  series.where = pick_series_location(location.value_or(""), description.value_or(""));
  if (event_type) series.event_type = cut_to_chars(*event_type, 40);
  return series;
}

}  // namespace

std::vector<CalendarRead> read_google_series(const JsonValue& reply, const date::time_zone* zone,
                                             const Date& run_date,
                                             std::vector<std::string>& warnings) {
  const JsonValue* keys = reply.is_object() ? member(reply, "calendars_read") : nullptr;
  const JsonValue* items = reply.is_object() ? member(reply, "items") : nullptr;
  if (keys == nullptr || !keys->is_array() || items == nullptr || !items->is_array()) {
    // The empty result looks the same as for a reply that lists no calendars; the warning is what
    // tells them apart.
    warnings.emplace_back("series: a Google reply without calendars_read and items; not read");
    return {};
  }

  std::map<std::string, std::vector<CalendarSeries>> read;  // ascending keys
  for (const auto& key : *keys) {
    if (key.is_string() && key.get_ref<const std::string&>().starts_with("google:")) {
      // The entry is made before any item is seen, so a calendar without series in the window is
      // still returned, with an empty list, as one that was read. A key listed twice gets one
      // entry.
      read.try_emplace(key.get<std::string>());
    } else {
      warnings.push_back(fmt::format("series: a Google calendar key without google: ({}); skipped",
                                     canonical_json(key)));
    }
  }

  std::set<std::string> not_read;
  for (const auto& item : *items) {
    const JsonValue* calendar = item.is_object() ? member(item, "calendar") : nullptr;
    // An item that names no calendar cannot be charged to one, so it is passed over without a
    // warning.
    if (calendar == nullptr || !calendar->is_string()) continue;
    const std::string& key = calendar->get_ref<const std::string&>();
    const auto entry = read.find(key);
    // The series of a calendar already not read are dropped anyway.
    if (entry == read.end() || not_read.contains(key)) continue;
    auto series = read_item(item, key, zone, run_date);
    if (!series) {
      // Series already collected for this calendar stay in the map and are dropped at the end. If
      // the second of three items fails, the first is discarded, the third is not examined and one
      // warning is written.
      not_read.insert(key);
      warnings.push_back(fmt::format("series: {} not read ({})", key, series.error()));
    } else if (*series) {
      entry->second.push_back(std::move(**series));
    }
  }

  std::vector<CalendarRead> out;
  for (auto& [key, series] : read) {
    if (not_read.contains(key)) continue;
    // Series that series_order treats as equal keep the order of the reply.
    std::stable_sort(series.begin(), series.end(), series_order);
    out.push_back(CalendarRead{key, std::move(series)});
  }
  return out;
}

}  // namespace brisol::calendar
