/*
 * Checks config/runners.yaml and returns one line of text for each mistake, changing nothing. The
 * file is read once, its runners list is looked up, and each entry then goes through the same
 * conversions that the schedule reader and slot calculation use. Unlike those, which stop at the
 * first bad entry, it goes on and collects everything.
 */
#include "runs/runner_config_check.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "runs/runner_health.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "vault/config_check.hpp"
#include "vault/note.hpp"

namespace brisol::runs {

namespace {

constexpr std::string_view kRunners = "config/runners.yaml";
// What `runs status` does with any of these mistakes: it reports the file and checks no runner.
constexpr std::string_view kUnchecked = "runner health cannot be checked";

void check_runner(const YamlValue& entry, std::size_t index, std::vector<std::string>& out) {
  const std::string key = "runners, " + vault::entry_key(entry, index);
  // The checks below look up fields, so an entry that is no mapping gets this one line and no
  // more.
  if (!entry.is_mapping()) {
    out.push_back(vault::config_mistake(kRunners, key, "a runner with name, times, tz and grace_minutes",
                                 vault::found_text(entry), kUnchecked));
    return;
  }
  if (get_field(entry, "name") == nullptr) {
    out.push_back(vault::config_mistake(kRunners, key + ", name", "a text", "nothing", kUnchecked));
  }
  // A times value that is not a list is passed over, as read_runner_schedules does, which then
  // leaves the runner without times.
  if (const YamlValue* times = get_field(entry, "times"); times && times->is_sequence()) {
    std::vector<std::string> bad;
    for (const YamlValue& time : times->as_sequence()) {
      if (!parse_runner_time(py_str_yaml(time))) bad.push_back(vault::found_text(time));
    }
    // All bad times of a runner share one line: "25:00" and "noon" are reported together, joined
    // by a comma.
    if (!bad.empty()) {
      out.push_back(vault::config_mistake(kRunners, key + ", times", "times HH:MM",
                                   fmt::format("{}", fmt::join(bad, ", ")), kUnchecked));
    }
  }
  // A missing zone is no mistake, because the schedule then keeps its default of UTC.
  if (const YamlValue* tz = get_field(entry, "tz");
      tz && find_time_zone(py_str_yaml(*tz)) == nullptr) {
    out.push_back(vault::config_mistake(kRunners, key + ", tz", "a zone name such as America/New_York",
                                 vault::found_text(*tz), kUnchecked));
  }
  if (const YamlValue* grace = get_field(entry, "grace_minutes")) {
    const auto minutes = coerce_int_value(*grace);
    // These are the bounds read_runner_schedules applies; the two must change together.
    if (!minutes || *minutes > kMaxGraceMinutes || *minutes < -kMaxGraceMinutes) {
      out.push_back(vault::config_mistake(kRunners, key + ", grace_minutes", "a whole number of minutes",
                                   vault::found_text(*grace), kUnchecked));
    }
  }
}

}  // namespace

std::vector<std::string> check_runner_config(const std::filesystem::path& vault) {
  const vault::ConfigToCheck file = vault::read_config_to_check(vault, "runners.yaml", "no runner is checked");
  std::vector<std::string> out;
  // A mistake and a mapping are tested separately, so a reported mistake alone does not stop the
  // entry checks.
  if (file.mistake) out.push_back(*file.mistake);
  if (!file.mapping) return out;
  const YamlValue* runners = vault::set_field(*file.mapping, "runners");
  if (runners == nullptr) return out;
  if (!runners->is_sequence()) {
    out.push_back(vault::config_mistake(kRunners, "runners", "a list of runners", vault::found_text(*runners),
                                 "no runner is checked"));
    return out;
  }
  const YamlSequence& entries = runners->as_sequence();
  for (std::size_t i = 0; i < entries.size(); ++i) check_runner(entries[i], i, out);
  return out;
}

}  // namespace brisol::runs
