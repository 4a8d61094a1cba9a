#include "planning/plan_file.hpp"

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <system_error>

#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/utf8.hpp"
#include "vault/state_file.hpp"

namespace brisol::planning {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPlanRel = "state/plan.json";

// "permission denied": the operating system's description of the error, in lower case.
std::string error_description(const std::error_code& ec) {
  std::string text = ec.message();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The stored plan's date, when the file holds an object whose `date` is an ISO date text.
std::optional<Date> stored_plan_date(std::string_view text) {
  const auto doc = parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto it = doc->find("date");
  if (it == doc->end() || !it->is_string()) return std::nullopt;
  return parse_iso_date(it->get_ref<const std::string&>());
}

}  // namespace

std::string plan_file_text(const Date& date, const TimeWindow& window) {
  JsonValue plan = JsonValue::object();
  plan["date"] = format_iso_date(date);
  plan["start"] = clock_text(window.start);
  plan["end"] = clock_text(window.end);
  return canonical_json(plan) + "\n";
}

std::vector<std::string> keep_plan_file(const fs::path& vault, const Date& today,
                                        const SchedulingContext& context,
                                        bool planning_day_present) {
  if (!planning_day_present) return {};
  // Without a stored plan the day gets the template's default window, not the weekday's.
  TimeWindow window{context.day_start, context.day_end};
  const auto read = vault::read_state_file(vault / "state" / "plan.json", kPlanFileLimit);
  // A plan past any plan's size is damage: it is written anew, as one that does not read is.
  if (!read && read.error().code != std::errc::no_such_file_or_directory &&
      read.error().code != std::errc::file_too_large) {
    return {fmt::format("plan file: {} unreadable ({}); not written this run", kPlanRel,
                        error_description(read.error().code))};
  }
  if (read && is_valid_utf8(read->bytes)) {
    if (const auto stored = stored_plan_date(read->bytes)) {
      if (*stored == today) return {};
      window = day_window(context, today);
    }
  }
  if (auto written = vault::write_state_file_atomic(vault, "plan.json", plan_file_text(today, window));
      !written) {
    return {fmt::format("plan file: could not write {} ({})", kPlanRel,
                        error_description(written.error()))};
  }
  return {};
}

}  // namespace brisol::planning
