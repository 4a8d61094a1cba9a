/*
 * Turns parsed JSON pages of the Localist and Engage event feeds into FeedEvents, and helps the
 * caller fetch them by building page addresses and working out the time left. Both page readers go
 * through the same small field readers, which accept a missing or oddly typed field and give back
 * an empty value. A broken entry therefore costs a warning or is skipped, and the rest of the page
 * is still read. Times end up as civil times in the zone passed in, and ids are escaped before
 * they become part of a uid. Nothing here keeps state between pages.
 */
#include "campus/event_feed_pages.hpp"

#include <date/tz.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <algorithm>

#include "text/canonical_json.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "text/unicode_text.hpp"
#include "text/zone_time.hpp"

namespace brisol::campus {

using namespace std::chrono;

namespace {

constexpr std::string_view kUntitled = "(untitled)";
// Applies to the HTML descriptions of Engage; Localist's plain text is taken over uncut.
constexpr std::size_t kDescriptionLimit = 1000;

// Gives null for a missing key and also when `object` isn't an object, so callers can look up a
// field without checking the shape first. A key holding JSON null gives a pointer to that null.
// The pointer refers into the payload and lives no longer than it.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string title_or_untitled(std::string text) {
  return text.empty() ? std::string(kUntitled) : text;
}

// The civil time in `zone` of an instant; nothing outside 0001..9999.
std::optional<CivilDateTime> civil_in_zone(sys_time<nanoseconds> instant,
                                           const date::time_zone* zone) {
  const auto local = local_time_in(zone, floor<seconds>(instant));
  // Floor, not truncation, so that a time before 1970 falls on its own day and the time of day is
  // never negative.
  const auto local_day = floor<days>(local);
  const year_month_day ymd{sys_days{local_day.time_since_epoch()}};
  if (!in_calendar_range(ymd)) return std::nullopt;
  return CivilDateTime{ymd, local - local_day};
}

// Tags become spaces, white space runs one space, and the text is cut to 1000 characters.
std::string clean_html_description(std::string text) {
  // A space instead of nothing keeps words apart: "one<br>two" becomes "one two".
  static const RE2 tag("<[^>]+>");
  RE2::GlobalReplace(&text, tag, " ");
  return collapse_and_truncate(text, kDescriptionLimit);
}

}  // namespace

// Keeps letters, digits and _ . : @ - and writes each other byte as "+" and two hex digits, so a
// space becomes "+20". A "+" is itself escaped to "+2B", so two different inputs can't give the
// same result. Changing this would change the uids by which events are known.
std::string escape_uid_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  // Unsigned, so that a UTF-8 byte above 7F prints as two hex digits and not as a negative number.
  for (unsigned char c : part) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.' || c == ':' || c == '@' || c == '-';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("+{:02X}", c);
    }
  }
  return out;
}

// Sets `params` in the query of `url`: existing parts with the same key are dropped, the others
// keep their order, and the new ones follow. For example "feed?page=1&days=7#top" with page=2
// gives "feed?days=7&page=2#top". Keys and values are inserted as given, so they must already be
// encoded.
std::string build_feed_page_url(std::string_view url,
                                const std::vector<std::pair<std::string, std::string>>& params) {
  std::string_view fragment;
  // The fragment is cut off first, because a "?" after the "#" belongs to the fragment and doesn't
  // start a query.
  if (const std::size_t hash = url.find('#'); hash != std::string_view::npos) {
    fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
  }
  std::string_view query;
  if (const std::size_t mark = url.find('?'); mark != std::string_view::npos) {
    query = url.substr(mark + 1);
    url = url.substr(0, mark);
  }
  std::vector<std::string> parts;
  std::size_t at = 0;
  // `at` ends one past the query's size, which stops the loop. An empty query gives one empty
  // part, which is skipped.
  while (at <= query.size()) {
    std::size_t amp = query.find('&', at);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view part = query.substr(at, amp - at);
    at = amp + 1;
    if (part.empty()) continue;
    // A part without "=" is its own key, as substr takes the whole part when find gives npos.
    const std::string_view key = part.substr(0, part.find('='));
    const bool replaced = std::any_of(params.begin(), params.end(),
                                      [&](const auto& param) { return param.first == key; });
    if (!replaced) parts.emplace_back(part);
  }
  for (const auto& [key, value] : params) parts.push_back(key + "=" + value);
  std::string out = fmt::format("{}?{}", url, fmt::join(parts, "&"));
  if (!fragment.empty()) {
    out += '#';
    out += fragment;
  }
  return out;
}

namespace {

// The end a feed gives when it is after the start; otherwise (absent, or a broken feed's end
// before its start) an hour after the start, as the ICS source does.
CivilDateTime feed_event_end(const std::optional<CivilDateTime>& end, const CivilDateTime& start) {
  // An end equal to the start counts as absent too: 18:00 to 18:00 becomes 18:00 to 19:00.
  return end && *end > start ? *end : one_hour_after(start);
}

}  // namespace

// Reads a time in one of two ways. With an offset it is an instant and is converted, so 18:00:00Z
// on 5 March is 13:00 in New York. Without one it is taken as already local to the feed and `zone`
// plays no part. Anything else, or a date outside the calendar range, gives nothing.
std::optional<CivilDateTime> read_feed_timestamp(const JsonValue* value,
                                                 const date::time_zone* zone) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (const auto instant = parse_rfc3339_instant(text)) return civil_in_zone(*instant, zone);
  // A civil date-time as it stands, its fraction of a second dropped.
  static const RE2 fraction("([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2})\\.[0-9]+");
  static const RE2 civil("[0-9]{4}-[0-9]{2}-[0-9]{2}(?:T[0-9]{2}:[0-9]{2}(?::[0-9]{2})?)?");
  // Must outlive `form`, which points into it when a fraction was cut off.
  std::string whole;
  std::string_view form = text;
  if (RE2::FullMatch(text, fraction, &whole)) {
    form = whole;
  } else if (!RE2::FullMatch(text, civil)) {
    return std::nullopt;
  }
  // From the most exact form to the least; a bare date becomes midnight of that day.
  std::optional<CivilDateTime> read = read_date_time_seconds(form);
  if (!read) read = read_date_time_minutes(form);
  if (!read) {
    if (const auto date = parse_iso_date(form)) read = CivilDateTime{*date, nanoseconds{0}};
  }
  if (!read || !in_calendar_range(read->date)) return std::nullopt;
  return read;
}

// Makes trimmed text of any JSON value. Missing, null and the number 0 give empty text, while the
// string "0" is kept.
std::string read_feed_text(const JsonValue* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return trim_text(value->get_ref<const std::string&>());
  std::string text = trim_text(py_str_json(*value));
  if (value->is_number() && text == "0") return {};
  return text;
}

// Accepts plain values as well as objects with a "name", even mixed in one array. Items without a
// usable name are skipped; order and duplicates stay as the feed has them.
std::vector<std::string> read_feed_names(const JsonValue* value) {
  std::vector<std::string> names;
  if (value == nullptr || !value->is_array()) return names;
  for (const JsonValue& item : *value) {
    const JsonValue* named = &item;
    if (item.is_object()) named = member(item, "name");
    if (named == nullptr || named->is_null()) continue;
    std::string name = trim_text(py_str_json(*named));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// A count sent as a string is treated as absent, not parsed.
std::optional<std::int64_t> read_feed_count(const JsonValue* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return json_as_int(*value);
}

// One Localist entry yields one FeedEvent for each dated instance. The fields they share are
// collected once in `base` and copied, so the instances differ in uid, start and end and are tied
// together by series_uid.
FeedPage read_localist_page(const JsonValue& payload, std::string_view source,
                            const date::time_zone* zone) {
  FeedPage page;
  if (const JsonValue* paging = member(payload, "page")) {
    page.total = read_feed_count(member(*paging, "total"));
  }
  const JsonValue* entries = member(payload, "events");
  if (entries == nullptr || !entries->is_array()) {
    page.warnings.emplace_back("unexpected Localist payload shape");
    return page;
  }
  for (const JsonValue& entry : *entries) {
    // Counted before any check, so broken entries are included and the number can differ from the
    // events read; an entry with several instances still counts once.
    ++page.entries;
    const JsonValue* ev = member(entry, "event");
    if (ev == nullptr || !ev->is_object()) {
      page.warnings.emplace_back("unexpected Localist event shape");
      continue;
    }
    const std::string id = py_str_json_field(*ev, "id");
    FeedEvent base;
    base.series_uid = "localist:" + escape_uid_part(id);
    base.source = std::string(source);
    base.title = title_or_untitled(read_feed_text(member(*ev, "title")));
    const JsonValue* filters = member(*ev, "filters");
    if (filters != nullptr) {
      base.categories = read_feed_names(member(*filters, "event_topic"));
      base.audiences = read_feed_names(member(*filters, "event_target_audience"));
    }
    // Tags are added after the topics. Moving out of the loop is fine, since the vector is a
    // temporary that lives until the loop ends.
    for (std::string& tag : read_feed_names(member(*ev, "tags"))) {
      base.categories.push_back(std::move(tag));
    }
    const std::vector<std::string> departments = read_feed_names(member(*ev, "departments"));
    if (!departments.empty()) base.organizer = departments.front();
    base.location = read_feed_text(member(*ev, "location_name"));
    base.url = read_feed_text(member(*ev, "localist_url"));
    if (base.url.empty()) base.url = read_feed_text(member(*ev, "url"));
    base.description = read_feed_text(member(*ev, "description_text"));
    // Requires a JSON true; a 1 or the string "true" leaves registration off.
    const JsonValue* registration = member(*ev, "has_register");
    base.registration =
        registration != nullptr && registration->is_boolean() && registration->get<bool>();

    bool usable = false;
    const JsonValue* instances = member(*ev, "event_instances");
    if (instances != nullptr && instances->is_array()) {
      for (const JsonValue& holder : *instances) {
        const JsonValue* instance = member(holder, "event_instance");
        if (instance == nullptr || !instance->is_object()) continue;
        const auto start = read_feed_timestamp(member(*instance, "start"), zone);
        // An instance without a readable start is dropped quietly. The warning below comes when an
        // entry has no good instance at all.
        if (!start) continue;
        usable = true;
        FeedEvent event = base;
        event.start = start;
        event.end = feed_event_end(read_feed_timestamp(member(*instance, "end"), zone), *start);
        const JsonValue* instance_id = member(*instance, "id");
        // Event 7 with instance 3 becomes "localist:7:3"; without an instance id the uid is that
        // of the series, "localist:7".
        event.uid = instance_id != nullptr && !instance_id->is_null()
                        ? base.series_uid + ":" + escape_uid_part(py_str_json(*instance_id))
                        : base.series_uid;
        page.events.push_back(std::move(event));
      }
    }
    if (!usable) {
      page.warnings.push_back(fmt::format("localist event {}: no usable instances", id));
    }
  }
  return page;
}

// One Engage entry yields at most one FeedEvent, which is a series of its own.
FeedPage read_engage_page(const JsonValue& payload, std::string_view source,
                          const date::time_zone* zone) {
  FeedPage page;
  page.total = read_feed_count(member(payload, "@odata.count"));
  const JsonValue* entries = member(payload, "value");
  if (entries == nullptr || !entries->is_array()) {
    page.warnings.emplace_back("unexpected Engage payload shape");
    return page;
  }
  for (const JsonValue& entry : *entries) {
    ++page.entries;
    if (!entry.is_object()) {
      page.warnings.emplace_back("unexpected Engage event shape");
      continue;
    }
    const std::string status = read_feed_text(member(entry, "status"));
    // An entry without a status passes, and the case of the word doesn't matter. This comes before
    // the start is read, so an unapproved entry with a bad date gives no warning.
    if (!status.empty() && unicode_lower(status) != "approved") continue;
    const std::string id = py_str_json_field(entry, "id");
    const auto start = read_feed_timestamp(member(entry, "startsOn"), zone);
    if (!start) {
      page.warnings.push_back(fmt::format("engage event {}: unparseable start", id));
      continue;
    }
    FeedEvent event;
    event.uid = "engage:" + escape_uid_part(id);
    event.series_uid = event.uid;
    event.source = std::string(source);
    event.title = title_or_untitled(read_feed_text(member(entry, "name")));
    event.categories = read_feed_names(member(entry, "categoryNames"));
    if (std::string theme = read_feed_text(member(entry, "theme")); !theme.empty()) {
      event.categories.push_back(std::move(theme));
    }
    event.benefits = read_feed_names(member(entry, "benefitNames"));
    event.organizer = read_feed_text(member(entry, "organizationName"));
    event.location = read_feed_text(member(entry, "location"));
    event.url = read_feed_text(member(entry, "url"));
    // Tags are removed before the length is cut, so markup doesn't use up the 1000 characters and
    // no tag is cut in half.
    event.description = clean_html_description(read_feed_text(member(entry, "description")));
    event.start = start;
    event.end = feed_event_end(read_feed_timestamp(member(entry, "endsOn"), zone), *start);
    page.events.push_back(std::move(event));
  }
  return page;
}

// Tells whether page `page` of a feed may still be asked for and how long that may take. With 60 s
// per run and 20 s per feed, at 50 s into the run and 15 s into the feed, 10 s and 5 s are left,
// so the answer is Go with 5 s.
BudgetStatus event_budget_status(const EventFeedBudget& budget, int page,
                                 std::optional<milliseconds> feed_started) {
  // Without a clock no time seems to pass, so positive budgets don't run out.
  const milliseconds now = budget.elapsed ? budget.elapsed() : milliseconds{0};
  if (now >= budget.per_run) return {BudgetState::RunSpent, milliseconds{0}};
  milliseconds left = budget.per_run - now;
  // The feed's own limit starts with the second page, so a first page is held back by the run
  // budget alone.
  if (page >= 2 && feed_started) {
    const milliseconds used = now - *feed_started;
    if (used >= budget.per_feed) return {BudgetState::FeedSpent, milliseconds{0}};
    left = std::min(left, budget.per_feed - used);
  }
  // At least one second is granted, so a request that starts just before the limit has a chance to
  // finish; with 300 ms left it may run about 700 ms over.
  return {BudgetState::Go, std::max(left, milliseconds{1000})};
}

}  // namespace brisol::campus
