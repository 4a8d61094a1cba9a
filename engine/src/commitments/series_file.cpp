/*
 * Loads, merges and saves the remembered calendar series. Reading goes from bytes through a UTF-8
 * check and JSON parsing to typed readers that stop at the first problem, and take_or_warn turns
 * such a problem into a warning and an empty file. An update then sorts the remembered series into
 * those replaced, kept, ended or forgotten, adds the ones just read, and compares the resulting
 * text with the bytes it loaded to decide whether to write. For that comparison to work, equal
 * content must always give equal text, which is why the lists are sorted before they are written.
 */
#include "commitments/series_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#include "commitments/commitments.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/utf8.hpp"
#include "vault/config.hpp"
#include "vault/file_bytes.hpp"
#include "vault/state_file.hpp"

namespace brisol::commitments {

namespace fs = std::filesystem;

namespace {

using Failure = std::unexpected<SeriesFileError>;

// The returned error converts to std::expected with whatever value type the caller has, so the
// readers below can share it.
Failure malformed(std::string reason) {
  return Failure(SeriesFileError{SeriesFileError::Kind::kMalformed, std::move(reason)});
}

// --- writing ---------------------------------------------------------------------------------

JsonValue optional_date_json(const std::optional<Date>& d) {
  return d ? JsonValue(format_iso_date(*d)) : JsonValue(nullptr);
}

JsonValue optional_text_json(const std::optional<std::string>& t) {
  return t ? JsonValue(*t) : JsonValue(nullptr);
}

JsonValue optional_time_json(const std::optional<TimeOfDay>& t) {
  return t ? JsonValue(clock_text(*t)) : JsonValue(nullptr);
}

// Has to stay in step with read_series. A new key that the reader insists on would make files
// already on disk malformed, and the series remembered in them would be lost at the next update.
JsonValue series_json(const brisol::calendar::CalendarSeries& s) {
  JsonValue out = JsonValue::object();
  out["calendar"] = s.calendar;
  out["event_type"] = optional_text_json(s.event_type);
  out["first"] = optional_date_json(s.first);
  out["has_master"] = s.has_master;
  JsonValue instances = JsonValue::array();
  for (const auto& inst : s.instances) {
    // An instance is stored by position as date, start, end; an all-day one reads [date, null,
    // null].
    instances.push_back(
        JsonValue::array({format_iso_date(inst.date), optional_time_json(inst.start),
                          optional_time_json(inst.end)}));
  }
  out["instances"] = std::move(instances);
  out["last_seen"] = optional_date_json(s.last_seen);
  out["meets"] = brisol::calendar::render_meets_json(s.meets);
  out["rdate"] = s.rdate;
  JsonValue rule = JsonValue::object();
  rule["count"] = s.rule.count ? JsonValue(*s.rule.count) : JsonValue(nullptr);
  rule["freq"] = s.rule.freq;
  rule["interval"] = s.rule.interval;
  rule["until"] = optional_date_json(s.rule.until);
  out["rule"] = std::move(rule);
  out["source_uid"] = s.source_uid;
  out["title"] = s.title;
  out["unsupported"] = s.unsupported;
  out["until"] = optional_date_json(s.until);
  out["where"] = optional_text_json(s.where);
  return out;
}

// --- reading ---------------------------------------------------------------------------------

const JsonValue* member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

bool absent(const JsonValue* v) { return v == nullptr || v->is_null(); }

// Exactly "YYYY-MM-DD" naming a valid date.
std::optional<Date> date_of(const JsonValue& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& t = v.get_ref<const std::string&>();
  // The length is tested first so that positions 4 and 7 exist. "2026-3-2" fails here with its 8
  // characters; "2026-02-30" has the right form and is left for parse_iso_date to refuse.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  return parse_iso_date(t);
}

// Null is not a string and gives no time, so a caller that allows null has to test for it first.
std::optional<TimeOfDay> time_of(const JsonValue& v) {
  if (!v.is_string()) return std::nullopt;
  return brisol::calendar::parse_hhmm(v.get_ref<const std::string&>());
}

// An integer 0..4294967295, read without a wrapping cast.
std::optional<std::uint32_t> u32_of(const JsonValue& v) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Parsed numbers without a minus sign arrive as unsigned, negative ones as signed, and 1.0 as a
  // floating-point number that matches neither branch. So 4294967296, -1 and 1.0 are all refused
  // instead of being wrapped or rounded.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= kMax) return static_cast<std::uint32_t>(n);
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= kMax) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

// A date or null; an absent key counts as null. False for anything else.
bool read_optional_date(const JsonValue* v, std::optional<Date>& out) {
  // Cleared first, so null and a bad value both leave it empty; only the return value tells them
  // apart.
  out.reset();
  if (absent(v)) return true;
  out = date_of(*v);
  return out.has_value();
}

std::expected<brisol::calendar::SeriesInstance, SeriesFileError> read_instance(const JsonValue& v) {
  if (!v.is_array() || v.size() != 3) return malformed("bad instance");
  brisol::calendar::SeriesInstance inst;
  const auto date = date_of(v[0]);
  if (!date) return malformed("bad instance");
  inst.date = *date;
  // Both times null means all day. If just one is null, time_of finds no time for it below and the
  // instance is refused.
  if (v[1].is_null() && v[2].is_null()) return inst;
  inst.start = time_of(v[1]);
  inst.end = time_of(v[2]);
  if (!inst.start || !inst.end) return malformed("bad instance");
  return inst;
}

// Gives no reason of its own; read_series reports any failure here as "bad meets".
std::optional<brisol::calendar::MeetsEntry> read_meeting(const JsonValue& v) {
  const JsonValue* days = member(v, "days");
  const JsonValue* start = member(v, "start");
  const JsonValue* end = member(v, "end");
  if (!days || !days->is_array() || !start || !end) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& d : *days) {
    if (!d.is_string()) return std::nullopt;
    texts.push_back(d.get<std::string>());
  }
  auto keys = brisol::calendar::parse_weekday_list(texts);
  brisol::calendar::MeetsEntry entry;
  const auto s = time_of(*start);
  const auto e = time_of(*end);
  if (!keys || !s || !e) return std::nullopt;
  entry.days = std::move(*keys);
  entry.start = *s;
  entry.end = *e;
  return entry;
}

// A required text field: "no {key}" when missing or null, "bad {key}" for another kind.
std::expected<std::string, SeriesFileError> required_text(const JsonValue& object,
                                                          std::string_view key) {
  const JsonValue* v = member(object, key);
  if (absent(v)) return malformed(fmt::format("no {}", key));
  if (!v->is_string()) return malformed(fmt::format("bad {}", key));
  return v->get<std::string>();
}

// Two levels of result: the outer one fails on a value of the wrong kind, the inner one is empty
// when the key is missing or null.
std::expected<std::optional<std::string>, SeriesFileError> optional_text(const JsonValue& object,
                                                                         std::string_view key) {
  const JsonValue* v = member(object, key);
  if (absent(v)) return std::optional<std::string>{};
  if (!v->is_string()) return malformed(fmt::format("bad {}", key));
  return std::optional<std::string>{v->get<std::string>()};
}

// The order of the checks decides which reason is reported when a series has several problems.
// Unknown keys are not looked at, so they do no harm but are gone after the next write.
std::expected<brisol::calendar::CalendarSeries, SeriesFileError> read_series(const JsonValue& v) {
  brisol::calendar::CalendarSeries s;
  const JsonValue* rule = member(v, "rule");
  if (!rule || !rule->is_object()) return malformed("no rule");
  const JsonValue* instances = member(v, "instances");
  if (!instances || !instances->is_array()) return malformed("no instances");
  for (const auto& inst : *instances) {
    auto read = read_instance(inst);
    if (!read) return std::unexpected(read.error());
    s.instances.push_back(*read);
  }
  const JsonValue* meets = member(v, "meets");
  if (!meets || !meets->is_array()) return malformed("no meets");
  for (const auto& m : *meets) {
    auto entry = read_meeting(m);
    if (!entry) return malformed("bad meets");
    s.meets.push_back(std::move(*entry));
  }
  // Pairs each key with a pointer to the field it fills. The pairs in one list must have the same
  // type, which is why texts, optional texts, flags and dates have a loop each.
  for (auto [key, field] : {std::pair{"source_uid", &s.source_uid},
                            std::pair{"calendar", &s.calendar}, std::pair{"title", &s.title}}) {
    auto text = required_text(v, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  for (auto [key, field] : {std::pair{"where", &s.where}, std::pair{"event_type", &s.event_type}}) {
    auto text = optional_text(v, key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  auto freq = required_text(*rule, "freq");
  if (!freq) return std::unexpected(freq.error());
  s.rule.freq = std::move(*freq);
  const JsonValue* interval = member(*rule, "interval");
  // Null counts as missing here, because a rule cannot do without its interval; for the count
  // below, null is a valid way to say there is no limit.
  if (absent(interval)) return malformed("no interval");
  const auto iv = u32_of(*interval);
  if (!iv) return malformed("bad interval");
  s.rule.interval = *iv;
  if (!read_optional_date(member(*rule, "until"), s.rule.until)) return malformed("bad until");
  const JsonValue* count = member(*rule, "count");
  if (!absent(count)) {
    s.rule.count = u32_of(*count);
    if (!s.rule.count) return malformed("bad count");
  }
  // The flags have no default: a missing key, null and the number 0 all give "bad", where a
  // missing text would give "no".
  for (auto [key, field] : {std::pair{"has_master", &s.has_master}, std::pair{"rdate", &s.rdate},
                            std::pair{"unsupported", &s.unsupported}}) {
    const JsonValue* b = member(v, key);
    if (!b || !b->is_boolean()) return malformed(fmt::format("bad {}", key));
    *field = b->get<bool>();
  }
  for (auto [key, field] : {std::pair{"first", &s.first}, std::pair{"until", &s.until},
                            std::pair{"last_seen", &s.last_seen}}) {
    if (!read_optional_date(member(v, key), *field)) return malformed(fmt::format("bad {}", key));
  }
  return s;
}

// The calendar and the drop date are required, since the entry could not be aged without the
// latter; the other two dates may be null or missing.
std::optional<EndedSeries> read_ended(const JsonValue& v) {
  const JsonValue* calendar = member(v, "calendar");
  const JsonValue* dropped = member(v, "dropped");
  if (!calendar || !calendar->is_string() || !dropped) return std::nullopt;
  EndedSeries e;
  e.calendar = calendar->get<std::string>();
  const auto d = date_of(*dropped);
  if (!d) return std::nullopt;
  e.dropped = *d;
  if (!read_optional_date(member(v, "last_instance"), e.last_instance) ||
      !read_optional_date(member(v, "until"), e.until)) {
    return std::nullopt;
  }
  return e;
}

// Whether `date` is present and at most 13 days before the run date (a later date counts).
bool recent(const std::optional<Date>& date, const Date& run_date) {
  // A series last seen on March 2 is recent on March 15, 13 days later, and no longer on March 16.
  // Without a date the answer is no.
  return date && count_days_between(*date, run_date) <= 13;
}

// Looks at each instance because their order is not relied on; the result is empty when there are
// none.
std::optional<Date> last_instance_date(const brisol::calendar::CalendarSeries& s) {
  std::optional<Date> last;
  for (const auto& inst : s.instances) {
    if (!last || *last < inst.date) last = inst.date;
  }
  return last;
}

}  // namespace

// Writes the series in the order they have in the vector, so the caller must have sorted them if
// equal content is to give equal text.
JsonValue series_file_json(const SeriesFile& file) {
  JsonValue doc = JsonValue::object();
  JsonValue calendars = JsonValue::object();
  for (const auto& [key, date] : file.calendars) calendars[key] = format_iso_date(date);
  JsonValue ended = JsonValue::object();
  for (const auto& [uid, e] : file.ended) {
    // A list of pairs that each start with a string becomes a JSON object, not an array.
    ended[uid] = JsonValue{{"calendar", e.calendar},
                           {"dropped", format_iso_date(e.dropped)},
                           {"last_instance", optional_date_json(e.last_instance)},
                           {"until", optional_date_json(e.until)}};
  }
  JsonValue series = JsonValue::array();
  for (const auto& s : file.series) series.push_back(series_json(s));
  doc["calendars"] = std::move(calendars);
  doc["ended"] = std::move(ended);
  doc["series"] = std::move(series);
  return doc;
}

// All or nothing: one bad entry refuses the whole document, so no caller gets a half-filled file.
std::expected<SeriesFile, SeriesFileError> series_file_from_json(const JsonValue& doc) {
  if (!doc.is_object()) return malformed("not an object");
  SeriesFile file;
  const JsonValue* calendars = member(doc, "calendars");
  if (!calendars || !calendars->is_object()) return malformed("no calendars");
  for (const auto& [key, value] : calendars->items()) {
    const auto d = date_of(value);
    if (!d) return malformed("bad calendar date");
    file.calendars.emplace(key, *d);
  }
  const JsonValue* ended = member(doc, "ended");
  if (!ended || !ended->is_object()) return malformed("no ended");
  for (const auto& [uid, value] : ended->items()) {
    auto e = read_ended(value);
    if (!e) return malformed("bad ended");
    file.ended.emplace(uid, std::move(*e));
  }
  const JsonValue* series = member(doc, "series");
  if (!series || !series->is_array()) return malformed("no series");
  for (const auto& element : *series) {
    auto s = read_series(element);
    if (!s) return std::unexpected(s.error());
    file.series.push_back(std::move(*s));
  }
  // Restores the order the rest of the code expects, whatever order the text had.
  std::stable_sort(file.series.begin(), file.series.end(), brisol::calendar::series_order);
  return file;
}

namespace {

// The file as parse_series_file reads it, keeping the bytes read for the unchanged-text test.
std::expected<SeriesFile, SeriesFileError> parse_series_bytes(const fs::path& vault,
                                                              std::optional<std::string>& bytes) {
  auto read = vault::read_file_bytes(vault / kSeriesFileRel);
  if (!read) {
    // Returns before `bytes` is set. The empty optional equals no text, so the first update with a
    // calendar read always goes on to write.
    if (read.error() == std::errc::no_such_file_or_directory) return SeriesFile{};
    return Failure(SeriesFileError{SeriesFileError::Kind::kUnreadable, read.error().message()});
  }
  bytes = std::move(*read);
  // Tested before parsing so that broken encoding is reported as such and not as "not JSON".
  if (!is_valid_utf8(*bytes)) return malformed("not UTF-8");
  const auto doc = parse_json(*bytes);
  if (!doc) return malformed("not JSON");
  return series_file_from_json(*doc);
}

// The file read into out.file, or an empty one with the warning of a malformed file or the
// unreadable one ending in `unreadable_tail`. False only for an unreadable file.
bool take_or_warn(std::expected<SeriesFile, SeriesFileError> parsed,
                  std::string_view unreadable_tail, SeriesFileRead& out) {
  if (parsed) {
    out.file = std::move(*parsed);
    return true;
  }
  // Inside this function the name hides the helper malformed() above.
  const bool malformed = parsed.error().kind == SeriesFileError::Kind::kMalformed;
  out.failed = parsed.error().kind;
  out.file = SeriesFile{};
  out.warnings.push_back(malformed
                             ? fmt::format("series file: {} malformed ({}); starting empty",
                                           kSeriesFileRel, parsed.error().reason)
                             : fmt::format("series file: {} unreadable ({}); {}", kSeriesFileRel,
                                           parsed.error().reason, unreadable_tail));
  // A malformed file may be overwritten, so this counts as writable; an unreadable one may hold
  // good data and must not be.
  return malformed;
}

}  // namespace

std::expected<SeriesFile, SeriesFileError> parse_series_file(const fs::path& vault) {
  std::optional<std::string> bytes;
  return parse_series_bytes(vault, bytes);
}

SeriesFileRead read_series_file(const fs::path& vault) {
  SeriesFileRead out;
  // The result is ignored because nothing is written here; only the warning and the empty file
  // matter.
  take_or_warn(parse_series_file(vault), "read as empty", out);
  return out;
}

// The order of the steps matters: read dates and fresh uids are collected first, because the fate
// of old series, calendars and ended entries is judged by them. Reads for one calendar may repeat
// a uid, and a calendar may be absent altogether when its fetch failed.
SeriesFileRead update_series_file(const fs::path& vault,
                                  const std::vector<brisol::calendar::CalendarRead>& reads,
                                  const Date& run_date) {
  SeriesFileRead out;
  std::optional<std::string> existing;
  const bool writable =
      take_or_warn(parse_series_bytes(vault, existing), "not written this run", out);
  // Takes the loaded series out and leaves an empty file in `out` to merge into, while the
  // warnings stay where they are.
  SeriesFile old = std::exchange(out.file, SeriesFile{});

  const std::vector<vault::CalendarConfig> configs = vault::read_calendar_configs(vault);
  const bool google_feed = std::ranges::any_of(
      configs, [](const vault::CalendarConfig& c) { return c.ics_url == "cloud:google"; });
  const auto configured = [&](const std::string& key) {
    // Keys such as "google:me" do not appear as names in the configuration; one feed with the
    // cloud:google address vouches for any key with this prefix.
    if (key.starts_with("google:") && google_feed) return true;
    return std::ranges::any_of(configs,
                               [&](const vault::CalendarConfig& c) { return c.name == key; });
  };

  SeriesFile& merged = out.file;
  merged.calendars = old.calendars;
  std::set<std::string> read_names;
  std::set<std::pair<std::string, std::string>> taken;  // (calendar, source_uid)
  std::set<std::string> fresh_uids;
  std::vector<brisol::calendar::CalendarSeries> fresh;
  for (const auto& read : reads) {
    // Set even when the read brought no series: an empty calendar was still read, and its missing
    // series begin to age.
    merged.calendars[read.name] = run_date;
    read_names.insert(read.name);
    for (const auto& s : read.series) {
      // Within one calendar the first copy of a uid wins. The same uid on another calendar is a
      // different pair and is kept too.
      if (!taken.emplace(read.name, s.source_uid).second) continue;
      brisol::calendar::CalendarSeries copy = s;
      // The name of the read replaces whatever calendar the series itself carries, so lookups by
      // calendar agree with the keys of `calendars`.
      copy.calendar = read.name;
      copy.last_seen = run_date;
      // Holds the uid without its calendar, so that a series that moved to another calendar counts
      // as present when the ended entries are worked out.
      fresh_uids.insert(copy.source_uid);
      fresh.push_back(std::move(copy));
    }
  }

  std::vector<brisol::calendar::CalendarSeries> kept;
  std::vector<brisol::calendar::CalendarSeries> gone;
  for (auto& s : old.series) {
    if (read_names.contains(s.calendar)) {
      // The fresh copy takes its place. A series missing from a calendar that was read is kept for
      // up to 13 days and then goes to `gone`.
      if (taken.contains({s.calendar, s.source_uid})) continue;
      (recent(s.last_seen, run_date) ? kept : gone).push_back(std::move(s));
    } else if (configured(s.calendar)) {
      // The calendar was not read in this run, so the absence of the series says nothing and its
      // age does not count.
      kept.push_back(std::move(s));
    } else {
      // For a calendar no longer configured, the date of its last read decides, or the series' own
      // date if there is none. After 13 days such a series is dropped without an ended entry,
      // since nobody saw it disappear.
      const auto it = merged.calendars.find(s.calendar);
      const std::optional<Date> last_read =
          it != merged.calendars.end() ? std::optional<Date>(it->second) : s.last_seen;
      if (recent(last_read, run_date)) kept.push_back(std::move(s));
    }
  }

  merged.series = std::move(fresh);
  std::ranges::move(kept, std::back_inserter(merged.series));
  std::stable_sort(merged.series.begin(), merged.series.end(), brisol::calendar::series_order);

  // Done after the loop above, which still looks up the read dates of calendars about to be
  // removed.
  std::erase_if(merged.calendars, [&](const auto& entry) {
    return !read_names.contains(entry.first) && !configured(entry.first) &&
           !recent(entry.second, run_date);
  });

  merged.ended = std::move(old.ended);
  // Dropped on day 14, an entry is still there on day 41, 27 days later, and goes on day 42. A
  // series that is back on any calendar loses its entry at once.
  std::erase_if(merged.ended, [&](const auto& entry) {
    return fresh_uids.contains(entry.first) ||
           count_days_between(entry.second.dropped, run_date) > 27;
  });
  // One uid can end on several calendars in the same run, but only the first gets the entry;
  // sorting makes that choice independent of the order in the old file.
  std::stable_sort(
      gone.begin(), gone.end(),
      [](const brisol::calendar::CalendarSeries& a, const brisol::calendar::CalendarSeries& b) {
        return calendar_key_order(a.calendar, b.calendar);
      });
  for (const auto& s : gone) {
    // No entry for a series that merely moved. An entry already there keeps its earlier drop date,
    // so its time does not start again.
    if (fresh_uids.contains(s.source_uid) || merged.ended.contains(s.source_uid)) continue;
    merged.ended.emplace(s.source_uid,
                         EndedSeries{s.calendar, run_date, last_instance_date(s), s.until});
  }

  // With no calendar read there is nothing new to record; the merged result still goes back to the
  // caller.
  if (read_names.empty() || !writable) return out;
  const std::string text = canonical_json(series_file_json(merged)) + "\n";
  // A second run on the same day with the same reads yields the same text and leaves the file
  // alone. On a later day the read dates differ, so it is written.
  if (existing == text) return out;
  // This function is given the bare file name, while reading uses kSeriesFileRel with its folder;
  // a rename has to change both.
  if (auto written = vault::write_state_file_atomic(vault, "calendar-series.json", text);
      !written) {
    out.warnings.push_back(fmt::format("series file: could not write {} ({})", kSeriesFileRel,
                                       written.error().message()));
  }
  return out;
}

}  // namespace brisol::commitments
