/*
 * Turns the assignment summaries on a student's dashboard page into coursework items and
 * completion reports. Control enters at VhlSource::collect, which hands over to vhl_section_items:
 * that reads the credential, signs in, and passes the one fetched page to both read_vhl_dashboard
 * and vhl_progress. Both get the list from read_summaries and build the same uid from section id
 * and due date, which ties a report to its item. Item reading depends on the configuration and can
 * stop with an error, while progress reading ignores the configuration and skips what it cannot
 * use.
 */
#include "coursework/vhl_source.hpp"

#include <date/tz.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include "coursework/html_refs.hpp"
#include "coursework/zybooks_source.hpp"
#include "planning/number_forms.hpp"
#include "text/canonical_json.hpp"
#include "text/civil.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"

namespace brisol::coursework {

namespace {

constexpr std::string_view kDashboardMarker = "js-student-dashboard-app";
constexpr std::string_view kDefaultLabel = "Hausaufgaben";
constexpr std::int64_t kDefaultImportance = 3;

// Both parts are optional, hours before minutes, so blank text matches too. vhl_duration_hours
// sorts that case out by looking at the groups.
const RE2& duration_pattern() {
  static const RE2 re(R"re((?i)^\s*(?:(\d+)\s*h)?\s*(?:(\d+)\s*m)?\s*$)re");
  return re;
}

// Python's name of a JSON value's type.
std::string_view json_type_name(const JsonValue& value) {
  if (value.is_null()) return "NoneType";
  if (value.is_boolean()) return "bool";
  // Integers are asked about before numbers in general, so that 3 is named "int" and not "float".
  if (value.is_number_integer()) return "int";
  if (value.is_number()) return "float";
  if (value.is_string()) return "str";
  if (value.is_array()) return "list";
  return "dict";
}

// The text form of a member when present and truthy, else the empty text.
std::string member_text(const JsonValue& object, std::string_view key) {
  auto found = object.find(key);
  // Values such as 0 and "" count as missing here, so a caller needs only one test for empty text.
  if (found == object.end() || !json_truthy(*found)) return {};
  return py_str_json(*found);
}

// The text form of a member, "None" when absent.
std::string member_text_or_none(const JsonValue& object, std::string_view key) {
  auto found = object.find(key);
  // Unlike member_text, this keeps falsy values, so a count of 0 is shown as "0" and not dropped.
  return found == object.end() ? std::string("None") : py_str_json(*found);
}

// The pointer leads into the object and lasts only as long as the object does; null means the key
// is absent.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The summaries list of a dashboard page, or why there is none.
std::expected<JsonValue, CourseworkFetchError> read_summaries(std::string_view page) {
  // This check comes first so that a login page is reported as such, and not as a dashboard with a
  // missing attribute.
  if (page.find(kDashboardMarker) == std::string_view::npos) {
    return std::unexpected(CourseworkFetchError::session_invalid(
        "dashboard mount element absent (login page or redirect?)"));
  }
  const auto raw = find_assignment_summaries(page);
  if (!raw) {
    return std::unexpected(
        CourseworkFetchError::session_invalid("data-assignment-summaries attribute absent"));
  }
  // The attribute value may hold its quotes as character references, which have to be decoded
  // before the text is JSON.
  auto summaries = parse_json(decode_html_refs(*raw, RefContext::kAttribute));
  if (!summaries) {
    return std::unexpected(CourseworkFetchError::session_invalid(
        fmt::format("data-assignment-summaries not valid JSON ({})", summaries.error().message)));
  }
  if (!summaries->is_array()) {
    return std::unexpected(CourseworkFetchError::session_invalid(
        fmt::format("data-assignment-summaries is {}, not a list", json_type_name(*summaries))));
  }
  return std::move(*summaries);
}

}  // namespace

std::optional<double> vhl_duration_hours(std::string_view text) {
  re2::StringPiece hours, minutes;
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), duration_pattern(), &hours,
                      &minutes)) {
    return std::nullopt;
  }
  // A group that did not take part comes back without data.
  if (hours.data() == nullptr && minutes.data() == nullptr) return std::nullopt;
  // Digits only: a long run reads as a large number, never as a failure.
  const auto number = [](re2::StringPiece digits) {
    return digits.data() != nullptr ? std::strtod(std::string(digits).c_str(), nullptr) : 0.0;
  };
  // "1h 30m" gives 1 + 30 / 60 = 1.5, and "45m" gives 0.75. Minutes are not capped at 59, so "90m"
  // is 1.5 as well.
  return number(hours) + number(minutes) / 60.0;
}

std::expected<std::vector<CourseworkItem>, CourseworkFetchError> read_vhl_dashboard(
    std::string_view page, const YamlValue& block, std::vector<std::string>& notes) {
  // Stops the whole read and returns no items. It is for broken settings and malformed entries or
  // numbers; a summary that merely cannot be placed, dated or timed gets a note and is skipped.
  // Notes added before a stop stay in the caller's list.
  const auto stop = [](std::string text) {
    return std::unexpected(CourseworkFetchError::fetch_failed(std::move(text)));
  };
  auto summaries = read_summaries(page);
  if (!summaries) return std::unexpected(std::move(summaries.error()));

  const YamlValue* sections_value = block.is_mapping() ? get_field(block, "sections") : nullptr;
  YamlValue sections = YamlValue::mapping();
  // A falsy sections value reads as an empty mapping, while any other value that is not a mapping
  // is an error.
  if (sections_value != nullptr && py_truthy(*sections_value)) {
    if (!sections_value->is_mapping()) return stop("config key sections is not a mapping");
    sections = *sections_value;
  }
  std::int64_t importance = kDefaultImportance;
  // The default holds only when the key is absent. A value that does not read as an integer stops
  // the read instead of falling back.
  if (const YamlValue* value = block.is_mapping() ? get_field(block, "importance") : nullptr) {
    const auto number = coerce_int_value(*value);
    if (!number) return stop("importance is not an int");
    importance = *number;
  }
  const std::string importance_reason =
      block.is_mapping() ? config_text_or(block, "importance_reason", "") : std::string();

  std::vector<CourseworkItem> items;
  for (const JsonValue& summary : *summaries) {
    if (!summary.is_object()) return stop("a data-assignment-summaries entry is not an object");
    const std::string due_text = member_text(summary, "due_date");
    const std::string detail = member_text(summary, "detail_url");
    const auto section_id = find_section_id(detail);
    if (!section_id) {
      notes.push_back(fmt::format("{}: no section id in detail_url; skipped", due_text));
      continue;
    }
    // The configuration decides which sections are imported. The id is looked up as the text found
    // in the link.
    const YamlMapping* settings = get_nonempty_mapping(sections, *section_id);
    if (settings == nullptr) {
      notes.push_back(fmt::format("section {} not in config; skipped", *section_id));
      continue;
    }
    const auto due = parse_ymd_date(due_text);
    if (!due) {
      notes.push_back(fmt::format("unreadable due_date '{}'; skipped", due_text));
      continue;
    }
    const std::string estimate = member_text(summary, "estimated_time");
    // An absent estimate arrives as empty text, which has no hours or minutes, so such a summary
    // is skipped with a note.
    const auto hours = vhl_duration_hours(estimate);
    if (!hours) {
      notes.push_back(fmt::format("{}: {}; skipped", due_text,
                                  fmt::format("unparseable duration: '{}'", estimate)));
      continue;
    }
    const double remaining = planning::round2(*hours);
    const auto percent = py_int_json(member(summary, "percentage_complete"));
    if (!percent) return stop(fmt::format("{}: {}", due_text, percent.error()));
    // The site states the time left, and effort is the whole task: 1.5 hours left at 25 percent
    // gives 1.5 / 0.75 = 2.0. At 100 the divisor would be zero and above that negative, so from
    // 100 on the time left is used unchanged.
    const double effort =
        *percent <= 99 ? planning::round2(remaining / (1.0 - *percent / 100.0)) : remaining;
    const auto count = py_int_json(member(summary, "assignment_count"));
    if (!count) return stop(fmt::format("{}: {}", due_text, count.error()));

    const YamlValue section = YamlValue::mapping(*settings);
    const std::string label = config_text_or(section, "label", kDefaultLabel);
    const std::string course = config_text_or(section, "course", "");

    CourseworkItem item;
    // vhl_progress builds the same text, and the two must change together or reports no longer
    // match their items. Two summaries with the same section and due date share one uid.
    item.uid = fmt::format("vhl:{}:{}", *section_id, due_text);
    // Without a configured course the slug starts from "task".
    item.slug =
        fmt::format("{}-hausaufgaben-{}", vault::slugify(course.empty() ? "task" : course), due_text);
    item.title =
        fmt::format("{} \u2014 due {} {:02}-{:02} ({} activities)", label, weekday_short_name(*due),
                    static_cast<unsigned>(due->month()), static_cast<unsigned>(due->day()), *count);
    item.effort_confidence = "high";
    item.effort_source = "vendor";
    item.importance_reason = importance_reason;
    item.created_by = "vhl";
    // The estimate is quoted as the site wrote it, not as the rounded hours. A missing
    // activities_remaining shows as "None".
    item.body = fmt::format(
        "{} VHL activities, {} outstanding.\nVHL's own estimate for what remains: **{}**.\n\n"
        "Detail: `{}`",
        *count, member_text_or_none(summary, "activities_remaining"),
        member_text_or_none(summary, "estimated_time"), detail);
    // With no configured course the field keeps its default rather than receiving an empty string.
    if (!course.empty()) item.course = course;
    item.effort_hours = effort;
    item.importance = importance;
    item.progress = *percent;
    // The page gives a date without a time, so the item is due at the last minute of that day.
    item.due = CivilDateTime::at(*due, 23, 59);
    items.push_back(std::move(item));
  }
  return items;
}

// Reads the page a second time with looser rules: an unreadable page gives an empty list, and a
// bad entry is skipped where read_vhl_dashboard would stop. Neither the configuration nor the time
// estimate is consulted, so a summary that yields no item can still yield a report.
std::vector<CompletionReport> vhl_progress(std::string_view page) {
  std::vector<CompletionReport> reports;
  auto summaries = read_summaries(page);
  if (!summaries) return reports;
  for (const JsonValue& summary : *summaries) {
    if (!summary.is_object()) continue;
    const std::string due_text = member_text(summary, "due_date");
    const auto section_id = find_section_id(member_text(summary, "detail_url"));
    if (!section_id || !parse_ymd_date(due_text)) continue;
    const auto percent = py_int_json(member(summary, "percentage_complete"));
    if (!percent) continue;
    reports.push_back(CompletionReport{"vhl", fmt::format("vhl:{}:{}", *section_id, due_text),
                                       static_cast<double>(*percent), 100.0});
  }
  return reports;
}

SourceResult vhl_section_items(const SourceContext& context, const YamlValue& block,
                               std::vector<std::string>& notes) {
  // A named local, because settings is a reference and may refer to it until the function returns.
  const YamlValue empty = YamlValue::mapping();
  const YamlValue& settings = block.is_mapping() ? block : empty;
  auto credential =
      read_site_credential(context, config_text_or(settings, "credential_target", ""));
  if (!credential) return source_failure(credential.error());
  auto page = vhl_sign_in(credential->user_name, credential->secret.view(),
                          config_text_or(settings, "base_url", kVhlBaseUrl));
  if (!page) return source_failure(page.error());
  auto items = read_vhl_dashboard(*page, settings, notes);
  if (!items) return source_failure(items.error());
  // Reports go out through the context rather than the return value. This comes after the items
  // were read, so a failed read leaves no reports behind.
  for (CompletionReport& report : vhl_progress(*page)) context.reports.push_back(std::move(report));
  return std::move(*items);
}

// The time zone is not needed, since due times are civil times taken straight from the page's
// dates.
SourceResult VhlSource::collect(const YamlValue& block, const date::time_zone* /*zone*/,
                                std::vector<std::string>& notes) {
  return vhl_section_items(context_, block, notes);
}

}  // namespace brisol::coursework
