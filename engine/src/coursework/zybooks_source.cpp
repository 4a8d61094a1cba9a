/*
 * Signs in to zyBooks, fetches the assignment list of each mapped book and turns it into
 * coursework items and completion reports. collect drives the run: credential, sign-in, book
 * codes, then one payload per mapped code, which it passes to read_zybook_payload. That function
 * reads the settings from the block, calls build_item on the assignments, and runs
 * zybooks_progress over the same payload. A Stop travels upward through std::expected and ends the
 * run, while remarks about single assignments or books are appended to the shared notes vector.
 * Items are held back until the last mapped book has been read, but reports enter the shared
 * context book by book.
 */
#include "coursework/zybooks_source.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "planning/number_forms.hpp"
#include "text/canonical_json.hpp"
#include "text/civil.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "text/unicode_text.hpp"
#include "text/utf8.hpp"
#include "text/zone_time.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"

namespace brisol::coursework {

namespace {

// With these defaults the floor decides for up to two sections: 2 x 6 minutes is 0.2 h and is
// raised to 0.25, while three sections give 0.3 h.
constexpr double kDefaultMinutesPerSection = 6.0;
constexpr double kDefaultFloorHours = 0.25;
// Applies both when no category matches a title and when the matched category has no entry under
// importance.
constexpr std::int64_t kDefaultImportance = 3;
// Quoted in the unreadable-date message only. The parsing is done step by step in
// read_due_candidate, so changing this text does not change which dates are accepted.
constexpr std::string_view kDueFormat = "%Y-%m-%dT%H:%M:%SZ";

// A failure that stops the whole source.
using Stop = SourceFetchFailed;
template <class T>
using OrStop = std::expected<T, Stop>;

Stop stop(std::string text) { return Stop{std::move(text)}; }

// Absent or falsy: an empty list; a list: itself; anything else stops the source.
OrStop<JsonValue> list_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = json_member(object, key);
  // Falsiness is tested before the type, so null or an empty string passes as an empty list while
  // 5 stops the source.
  if (value == nullptr || !json_truthy(*value)) return JsonValue::array();
  if (!value->is_array()) return std::unexpected(stop(fmt::format("{} is not a list", key)));
  // The caller gets its own copy, so pointers into the result depend on that copy's lifetime and
  // not on the payload's.
  return *value;
}

// Trimmed of white space and U+001C..U+001F at both ends.
std::string trim_split_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    const Utf8Char ch = decode_utf8_at(text, begin);
    if (!ch.valid || !is_split_space(ch.code)) break;
    begin += ch.size;
  }
  // The tail is found by scanning forward, because characters are decoded from their first byte.
  // last_kept is the end of the last character that is not white space. For two spaces, "Lab 1
  // basics" and U+001F, begin is 2 and last_kept 14, which leaves 12 bytes. A text of white space
  // alone leaves begin at the end and gives an empty result.
  std::size_t last_kept = begin;
  for (std::size_t i = begin; i < end;) {
    const Utf8Char ch = decode_utf8_at(text, i);
    i += ch.size;
    // An invalid byte counts as text to keep, here and in the leading scan, so trimming does not
    // remove it.
    if (!ch.valid || !is_split_space(ch.code)) last_kept = i;
  }
  return std::string(text.substr(begin, last_kept - begin));
}

// A configuration value read as a mapping: absent or falsy is empty; another non-mapping stops.
OrStop<YamlValue> config_mapping(const YamlValue& parent, std::string_view key) {
  const YamlValue* value = get_field(parent, key);
  if (value == nullptr || !py_truthy(*value)) return YamlValue::mapping();
  if (!value->is_mapping()) {
    return std::unexpected(stop(fmt::format("config key \"{}\" is not a mapping", key)));
  }
  return *value;
}

// A number, or a text that reads as one once trimmed.
std::optional<double> config_number(const YamlValue& value) {
  // Booleans are turned away before coercion, so `minutes_per_section: true` ends in the "not a
  // number" stop whatever the coercion would make of it.
  if (value.is_bool()) return std::nullopt;
  return coerce_float_value(value);
}

// categories maps title prefixes to category names; importance and floors are then looked up by
// that category name, not by the prefix.
struct BookSettings {
  YamlValue categories, importance, floors;
  double minutes_per_section = kDefaultMinutesPerSection;
};

// Checks run in the order categories, effort, minutes, floors, importance, and the first failure
// is the one reported. The entries inside importance and floors are not checked here: build_item
// reads them when a title falls in their category, so a bad entry for an unused category goes
// unnoticed.
OrStop<BookSettings> read_book_settings(const YamlValue& block) {
  BookSettings settings;
  auto categories = config_mapping(block, "categories");
  if (!categories) return std::unexpected(categories.error());
  settings.categories = std::move(*categories);
  auto effort = config_mapping(block, "effort");
  if (!effort) return std::unexpected(effort.error());
  // Only absence keeps the default. An explicit 0 is taken as 0, which leaves the effort to the
  // floor.
  if (const YamlValue* minutes = get_field(*effort, "minutes_per_section")) {
    auto number = config_number(*minutes);
    if (!number) return std::unexpected(stop("minutes_per_section is not a number"));
    settings.minutes_per_section = *number;
  }
  auto floors = config_mapping(*effort, "floors");
  if (!floors) return std::unexpected(floors.error());
  settings.floors = std::move(*floors);
  auto importance = config_mapping(block, "importance");
  if (!importance) return std::unexpected(importance.error());
  settings.importance = std::move(*importance);
  return settings;
}

// One due-date candidate as a civil date-time in the zone, or the reason it cannot be read.
std::expected<CivilDateTime, std::string> read_due_candidate(const JsonValue& candidate,
                                                             const date::time_zone* zone) {
  // The type is checked first because get_ref below requires a string.
  if (!candidate.is_string()) {
    return std::unexpected(
        fmt::format("strptime() argument 1 must be str, not {}", json_compact_text(candidate)));
  }
  const std::string& text = candidate.get_ref<const std::string&>();
  std::optional<CivilDateTime> utc;
  // The parser is given the text without its final Z. A text lacking the Z leaves utc empty and
  // ends in the same message as one with a wrong layout.
  if (text.ends_with('Z'))
    utc = read_date_time_seconds(std::string_view(text).substr(0, text.size() - 1));
  if (!utc) {
    return std::unexpected(
        fmt::format("time data '{}' does not match format '{}'", text, kDueFormat));
  }
  // Whole seconds: a far year (4052) overflows nanoseconds since 1970, and the text has no
  // fraction.
  const auto instant = std::chrono::sys_days{utc->date} +
                       std::chrono::duration_cast<std::chrono::seconds>(utc->time);
  const auto local = local_time_in(zone, instant);
  // Flooring to the local day splits the instant into a date and a non-negative time of day, also
  // before 1970. In America/Chicago, 2024-03-01T05:00:00Z becomes 2024-02-29 and 23:00.
  const auto day = date::floor<date::days>(local);
  // The local day count is rewrapped as sys_days only to reach the standard calendar type; no zone
  // shift happens here.
  const std::chrono::year_month_day ymd{std::chrono::sys_days{day.time_since_epoch()}};
  // The range is tested after the zone shift, since the offset can move a date at the edge of the
  // calendar into the neighbouring day.
  if (!in_calendar_range(ymd)) return std::unexpected(std::string("date value out of range"));
  return CivilDateTime{ymd, std::chrono::nanoseconds{local - day}};
}

// Holds references to locals of read_zybook_payload, so it must not outlive that call.
struct BookInput {
  const BookSettings& settings;
  const std::string& course;
  const std::string& course_slug;
  const std::string& label;
  const date::time_zone* zone;
};

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // A sum overflows only when both operands have the same sign, so the sign of b alone tells
    // which limit was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// Has three outcomes: an item, an empty optional for an assignment that is left out, or a Stop.
// The checks run title, visibility, due dates, sections, so a malformed section list in an
// assignment already left out does not stop the source. The title comes first because the later
// messages quote it.
OrStop<std::optional<CourseworkItem>> build_item(const JsonValue& assignment, const BookInput& book,
                                                 std::vector<std::string>& notes) {
  const JsonValue* title_value = json_member(assignment, "title");
  const std::string title = trim_split_space(
      title_value != nullptr && json_truthy(*title_value) ? py_str_json(*title_value) : "");
  if (title.empty()) {
    notes.push_back("assignment with no title skipped");
    return std::nullopt;
  }
  const JsonValue* visible = json_member(assignment, "visible");
  // Only a literal false hides an assignment, and it does so without a note. An absent flag, null
  // or 0 counts as visible.
  if (visible != nullptr && visible->is_boolean() && !visible->get<bool>()) return std::nullopt;

  auto due_dates = list_member(assignment, "due_dates");
  if (!due_dates) return std::unexpected(due_dates.error());
  // These pointers refer to elements of the local due_dates copy, which must stay unchanged while
  // they are in use.
  std::vector<const JsonValue*> candidates;
  for (const JsonValue& entry : *due_dates) {
    const JsonValue* date_value = json_member(entry, "date");
    // An entry with an absent or empty date is passed over here, so it leads to "no due date" and
    // not to "unreadable".
    if (date_value != nullptr && json_truthy(*date_value)) candidates.push_back(date_value);
  }
  if (candidates.empty()) {
    notes.push_back(fmt::format("{}: no due date; skipped", title));
    return std::nullopt;
  }
  std::optional<CivilDateTime> due;
  // One unreadable candidate drops the whole assignment, even if others were read before it. A
  // date that survives the loop is therefore the minimum over all candidates.
  for (const JsonValue* candidate : candidates) {
    auto read = read_due_candidate(*candidate, book.zone);
    if (!read) {
      notes.push_back(fmt::format("{}: unreadable due date ({}); skipped", title, read.error()));
      return std::nullopt;
    }
    if (!due || *read < *due) due = *read;
  }
  // The count is of candidates, not of distinct dates, so two identical dates also produce this
  // note.
  if (candidates.size() > 1) {
    notes.push_back(fmt::format("{}: {} due dates; using the earliest ({})", title,
                                candidates.size(), format_due_text(*due)));
  }

  auto sections = list_member(assignment, "sections");
  if (!sections) return std::unexpected(sections.error());
  std::int64_t points = 0;
  std::vector<std::string> section_lines;
  for (const JsonValue& section : *sections) {
    if (!section.is_object()) return std::unexpected(stop("section is not an object"));
    // An absent total gives a null pointer, which py_int_json reads as 0. A text such as "ten"
    // stops the source.
    auto section_points = py_int_json(json_member(section, "total_points"));
    if (!section_points) {
      return std::unexpected(stop(fmt::format("{}: {}", title, section_points.error())));
    }
    points = saturating_add(points, *section_points);
    // Absent fields are written as None, so a section 1.2 without a title becomes "- 1.2 None".
    section_lines.push_back(fmt::format("- {}.{} {}", py_str_json_field(section, "chapter_number"),
                                        py_str_json_field(section, "section_number"),
                                        py_str_json_field(section, "title")));
  }
  const std::size_t n = sections->size();

  // The first category, in file order, whose key starts the title.
  const std::string lowered = unicode_lower(title);
  std::optional<std::string> category;
  // Keys are compared as lowercased prefixes and the first match wins, so a longer key must be
  // listed before a shorter one that it extends. With Lab before Lab 1, the title "Lab 1 basics"
  // takes the category of Lab. "Mid Lab" matches neither.
  for (const auto& [key, value] : book.settings.categories.as_mapping()) {
    if (lowered.starts_with(unicode_lower(py_str_yaml(key)))) {
      category = py_str_yaml(value);
      break;
    }
  }
  // The item is still built. A matched category that merely lacks an importance entry gets the
  // same default without this note.
  if (!category) notes.push_back(fmt::format("{}: uncategorised; using default importance", title));

  std::int64_t importance = kDefaultImportance;
  double floor = kDefaultFloorHours;
  if (category) {
    if (const YamlValue* value = get_field(book.settings.importance, *category)) {
      auto number = coerce_int_value(*value);
      if (!number) return std::unexpected(stop("importance is not an int"));
      importance = *number;
    }
    if (const YamlValue* value = get_field(book.settings.floors, *category)) {
      auto number = config_number(*value);
      if (!number) return std::unexpected(stop("effort floor is not a number"));
      floor = *number;
    }
  }

  std::string section_text;
  for (std::size_t i = 0; i < section_lines.size(); ++i) {
    if (i > 0) section_text += '\n';
    section_text += section_lines[i];
  }
  CourseworkItem item;
  // The uid has the same form as the identifier in assignment_progress, so an assignment's item
  // and report can be paired. An absent id is written as None.
  item.uid = fmt::format("zybooks:{}", py_str_json_field(assignment, "assignment_id"));
  item.slug = fmt::format("{}-{}", book.course_slug, vault::slugify(title));
  item.title = fmt::format("{} {}", book.label, title);
  item.course = book.course;
  // due holds a value here: candidates was not empty, and an unreadable one would have returned
  // above.
  item.due = *due;
  item.effort_hours = zybooks_effort_hours(n, book.settings.minutes_per_section, floor);
  item.effort_confidence = "low";
  item.effort_source = "inferred";
  item.importance = importance;
  item.importance_reason = fmt::format(
      "zyBooks {} worth {} points across {} sections; per-category importance from config",
      category && !category->empty() ? *category : "item", points, n);
  item.progress = 0;
  item.created_by = "zybooks";
  item.body = fmt::format("{} zyBooks section(s), {} points.\n\n{}", n, points, section_text);
  return item;
}

// A JSON value read as a number for the progress sums: absent or null 0; a number itself;
// anything else none.
std::optional<double> progress_number(const JsonValue* value) {
  // This is stricter than py_int_json: a text such as "10" counts as ten points in build_item but
  // gives none here, so such an assignment can have an item and no report.
  if (value == nullptr || value->is_null()) return 0.0;
  if (value->is_number()) return value->get<double>();
  return std::nullopt;
}

bool flag_is_false(const JsonValue& section, std::string_view key) {
  const JsonValue* flag = json_member(section, key);
  // An absent or non-boolean flag does not count as false, so the part it governs is included.
  return flag != nullptr && flag->is_boolean() && !flag->get<bool>();
}

// The record of one assignment, or none when a section or score cannot be counted.
std::optional<CompletionReport> assignment_progress(const JsonValue& assignment) {
  std::vector<const JsonValue*> scores;
  if (const JsonValue* list = json_member(assignment, "section_scores"); list && list->is_array()) {
    for (const JsonValue& score : *list) {
      // Scores that are not objects are dropped, whereas a section that is not an object voids the
      // whole report below.
      if (score.is_object()) scores.push_back(&score);
    }
  }
  double earned = 0.0;
  double possible = 0.0;
  const JsonValue* sections = json_member(assignment, "sections");
  // Without a section list the assignment still gets a report, of 0 earned out of 0.
  if (sections != nullptr && sections->is_array()) {
    for (const JsonValue& section : *sections) {
      if (!section.is_object()) return std::nullopt;
      const auto points = progress_number(json_member(section, "total_points"));
      if (!points) return std::nullopt;
      // Sections worth nothing are passed over before their scores are read, so an unreadable
      // score there does not void the report. The negated form also catches NaN.
      if (!(*points > 0)) continue;
      const std::string chapter = py_str_json_field(section, "chapter_number");
      const std::string number = py_str_json_field(section, "section_number");
      const JsonValue* score = nullptr;
      for (const JsonValue* candidate : scores) {
        // Numbers are compared in their text form, so 1 and "1" match. The first matching score is
        // used and later duplicates are ignored.
        if (py_str_json_field(*candidate, "chapter_number") == chapter &&
            py_str_json_field(*candidate, "section_number") == number) {
          score = candidate;
          break;
        }
      }
      double sum = 0.0;
      if (score != nullptr) {
        const std::pair<std::string_view, std::string_view> pairs[] = {
            {"include_participations", "participation_earned"},
            {"include_challenges", "challenge_earned"},
            {"include_labs", "lab_earned"},
        };
        for (const auto& [flag, earned_key] : pairs) {
          // An excluded part is not read at all, so even a malformed value in it is harmless to
          // the report.
          if (flag_is_false(section, flag)) continue;
          const auto value = progress_number(json_member(*score, earned_key));
          if (!value) return std::nullopt;
          // A negative score counts as 0 and cannot lower the other parts.
          sum += std::max(*value, 0.0);
        }
      }
      // The cap applies per section, so a surplus cannot make up for another section. Scores of 7
      // and 6 in a section worth 10 count as 10, not 13.
      earned += std::min(sum, *points);
      possible += *points;
    }
  }
  return CompletionReport{"zybooks",
                          fmt::format("zybooks:{}", py_str_json_field(assignment, "assignment_id")),
                          earned, possible};
}

}  // namespace

SourcePlacement lookup_source_mapping(std::string_view key, const YamlValue& mapping,
                                      const std::vector<std::string>& ignore) {
  // The mapping is consulted before the ignore list, so a key with usable settings is mapped even
  // if it is also listed in ignore. A key with empty settings falls through to that list.
  if (const YamlMapping* settings = get_nonempty_mapping(mapping, key)) {
    return SourcePlacement{SourcePlacement::Kind::kMapped, YamlValue::mapping(*settings)};
  }
  if (std::find(ignore.begin(), ignore.end(), key) != ignore.end()) {
    return SourcePlacement{SourcePlacement::Kind::kIgnored, {}};
  }
  return SourcePlacement{SourcePlacement::Kind::kUnmapped, {}};
}

std::string config_text_or(const YamlValue& mapping, std::string_view key,
                           std::string_view fallback) {
  const YamlValue* value = get_field(mapping, key);
  if (value == nullptr || !py_truthy(*value)) return std::string(fallback);
  return py_str_yaml(*value);
}

std::expected<std::int64_t, std::string> py_int_json(const JsonValue* value) {
  if (value == nullptr || !json_truthy(*value)) return 0;
  // Falsy values have already returned, so a boolean that gets this far is true.
  if (value->is_boolean()) return 1;
  // Must come before the general integer case, which also accepts unsigned values. Reading one
  // above the signed maximum as int64 would not preserve it, so it is clamped.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    return coerce_int_value(YamlValue::floating(value->get<double>())).value_or(0);
  }
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    std::string digits = trim_text(text);
    std::erase(digits, '_');
    // The text must read as a whole integer: "1_000" gives 1000, but "1.5" is refused although the
    // number 1.5 would be truncated. The message quotes the original text, not the cleaned one.
    if (auto number = coerce_int_value(YamlValue::string(digits))) return *number;
    return std::unexpected(fmt::format("invalid literal for int() with base 10: '{}'", text));
  }
  return std::unexpected(
      fmt::format("int() argument must be a number, not {}", json_compact_text(*value)));
}

double zybooks_effort_hours(std::size_t sections, double minutes_per_section, double floor) {
  // For 4 sections of 5 minutes this is 20 / 60 = 0.333..., which is rounded to 0.33 once the
  // floor has been applied.
  const double computed = static_cast<double>(sections) * minutes_per_section / 60.0;
  const double hours =
      std::isnan(computed) || std::isnan(floor) ? computed : std::max(computed, floor);
  return planning::round2(hours);
}

std::vector<CompletionReport> zybooks_progress(const JsonValue& payload) {
  std::vector<CompletionReport> reports;
  // An absent success member does not block the reports; a present but falsy one gives an empty
  // list.
  if (const JsonValue* success = json_member(payload, "success");
      success && !json_truthy(*success)) {
    return reports;
  }
  const JsonValue* assignments = json_member(payload, "assignments");
  if (assignments == nullptr || !assignments->is_array()) return reports;
  for (const JsonValue& assignment : *assignments) {
    const JsonValue* id = json_member(assignment, "assignment_id");
    // An assignment without an id gets no report, although build_item would still make an item of
    // it.
    if (id == nullptr || id->is_null()) continue;
    // An assignment that cannot be counted is left out without a note, and the others are still
    // reported.
    if (auto report = assignment_progress(assignment)) reports.push_back(std::move(*report));
  }
  return reports;
}

SourceResult ZybooksSource::collect(const YamlValue& block, const date::time_zone* zone,
                                    std::vector<std::string>& notes) {
  const ZybooksSite& site = context_.options.zybooks;
  auto credential = read_site_credential(context_, config_text_or(block, "credential_target", ""));
  if (!credential) return source_failure(credential.error());
  auto session = zybooks_sign_in(site, credential->user_name, credential->secret.view());
  if (!session) return source_failure(session.error());
  // The view borrows from session, which has to stay alive and unchanged until the last fetch.
  const std::string_view token = session->auth_token.view();

  const YamlValue* courses_value = get_field(block, "courses");
  // A courses value that is not a mapping is treated as empty, which leaves each code either
  // ignored or unmapped.
  const YamlValue courses = courses_value != nullptr && courses_value->is_mapping()
                                ? *courses_value
                                : YamlValue::mapping();
  std::vector<std::string> ignore;
  if (const YamlValue* list = get_field(block, "ignore"); list && list->is_sequence()) {
    ignore = py_str_yaml_list(list->as_sequence());
  }

  auto codes = list_zybook_codes(site, token, session->user_id);
  if (!codes) return source_failure(codes.error());

  std::vector<CourseworkItem> items;
  for (const std::string& code : *codes) {
    const SourcePlacement placement = lookup_source_mapping(code, courses, ignore);
    // Ignored and unmapped codes both move on before the fetch, so no assignment request is made
    // for them. The first prints a line, the second leaves a note.
    if (placement.kind == SourcePlacement::Kind::kIgnored) {
      print_source_line(context_.options,
                        clean_output_line(fmt::format("zybook {} ignored per config", code)));
      continue;
    }
    if (placement.kind == SourcePlacement::Kind::kUnmapped) {
      notes.push_back(fmt::format("zybook {} not in config; skipped", code));
      continue;
    }
    auto payload = fetch_zybook_assignments(site, token, code);
    // A failure in one book ends the run, and the items gathered from earlier books are not
    // returned.
    if (!payload) return source_failure(payload.error());
    auto book = read_zybook_payload(*payload, block, placement.settings, zone, notes);
    if (!book) return book.error();
    for (auto& report : book->reports) context_.reports.push_back(std::move(report));
    for (auto& item : book->items) items.push_back(std::move(item));
  }
  return items;
}

// The settings are read before the payload is looked at, so a configuration error is reported
// first when both are malformed, and also when the book has no assignments.
std::expected<ZybookItems, SourceFetchFailed> read_zybook_payload(const JsonValue& payload,
                                                                  const YamlValue& block,
                                                                  const YamlValue& book_settings,
                                                                  const date::time_zone* zone,
                                                                  std::vector<std::string>& notes) {
  const std::string course = config_text_or(book_settings, "course", "");
  const std::string label = config_text_or(book_settings, "label", "");
  const std::string course_slug = vault::slugify(course);
  auto settings = read_book_settings(block);
  if (!settings) return std::unexpected(settings.error());
  if (!payload.is_object()) return std::unexpected(stop("payload is not an object"));
  auto assignments = list_member(payload, "assignments");
  if (!assignments) return std::unexpected(assignments.error());

  const BookInput book{*settings, course, course_slug, label, zone};
  ZybookItems out;
  for (const JsonValue& assignment : *assignments) {
    if (!assignment.is_object()) return std::unexpected(stop("assignment is not an object"));
    auto item = build_item(assignment, book, notes);
    if (!item) return std::unexpected(item.error());
    // The outer expected was checked above; this tests the inner optional, which is empty for an
    // assignment that was left out.
    if (*item) out.items.push_back(std::move(**item));
  }
  // Reports are drawn from the whole payload and not from the items, so hidden or dateless
  // assignments are reported too.
  out.reports = zybooks_progress(payload);
  return out;
}

}  // namespace brisol::coursework
