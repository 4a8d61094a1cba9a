/*
 * Turns mistakes in the two configuration files into lines that name the key, what was expected,
 * what was found and what applies instead. Both entry points load the file through
 * read_config_to_check, put a mistake about the whole file first and stop if there is no mapping
 * to look into. The template's values are judged by its own readers, such as read_template_block,
 * and a line is added when one of them yields nothing. Lines follow the order of the checks, not
 * that of the keys in the file.
 */
#include "commitments/config_checks.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "calendar/calendar_pass.hpp"
#include "commitments/week_template.hpp"
#include "text/dates.hpp"
#include "vault/config_check.hpp"
#include "vault/note.hpp"

namespace brisol::commitments {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemplate = "config/week_template.yaml";
constexpr std::string_view kIngest = "config/ingest.yaml";

// `fallback` is only printed, never applied, so the text the caller passes must stay equal to the
// default the template loader uses.
void check_day_bound(const YamlValue& doc, std::string_view key, std::string_view fallback,
                     std::vector<std::string>& out) {
  const YamlValue* value = vault::set_field(doc, key);
  // A key that is not set is no mistake; its default applies silently.
  if (value == nullptr) return;
  const auto text = field_text(*value);
  // A list has no field text, so that test must come first. A bare number does have one: `day_end:
  // 21` passes.
  if (text && read_template_time(*text)) return;
  out.push_back(vault::config_mistake(kTemplate, key, "a time HH:MM", vault::found_text(*value),
                               fmt::format("{} applies", fallback)));
}

void check_weekday_blocks(std::string_view day, const YamlValue& blocks,
                          std::vector<std::string>& out) {
  // Prefixes the messages below, for example `classes, mon, block 2`.
  const std::string key = fmt::format("classes, {}", day);
  if (!blocks.is_sequence()) {
    out.push_back(vault::config_mistake(kTemplate, key, "a list of [start, end] blocks",
                                 vault::found_text(blocks), fmt::format("{} has no class block", day)));
    return;
  }
  const YamlSequence& list = blocks.as_sequence();
  // A bad block does not end the loop, so each one gets its own line, numbered from 1 as a reader
  // would count.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (read_template_block(list[i])) continue;
    out.push_back(vault::config_mistake(
        kTemplate, fmt::format("{}, block {}", key, i + 1), "[start, end] as times HH:MM",
        list[i].is_sequence() ? vault::found_list_text(list[i]) : vault::found_text(list[i]),
        "the block is skipped"));
  }
}

void check_classes(const YamlValue& classes, std::vector<std::string>& out) {
  if (!classes.is_mapping()) {
    out.push_back(vault::config_mistake(kTemplate, "classes",
                                 "weekdays, each with a list of [start, end] blocks",
                                 vault::found_text(classes), "no class block applies"));
    return;
  }
  for (const auto& [key, blocks] : classes.as_mapping()) {
    // YAML keys need not be text, so the type is tested before as_string. The match is exact:
    // neither `tues` nor `Mon` counts as a weekday.
    const bool weekday = key.is_string() && std::ranges::find(kTemplateWeekdays, key.as_string()) !=
                                                kTemplateWeekdays.end();
    if (!weekday) {
      out.push_back(vault::config_mistake(kTemplate, "classes", vault::kWeekdayKeysText, vault::found_text(key),
                                   "its blocks are not used"));
    } else if (!blocks.is_null()) {
      // Reached only for a value that is not null, so `sun: ~` simply means a day without blocks.
      check_weekday_blocks(key.as_string(), blocks, out);
    }
  }
}

}  // namespace

std::vector<std::string> check_week_template(const fs::path& vault) {
  const vault::ConfigToCheck file = vault::read_config_to_check(vault, "week_template.yaml");
  std::vector<std::string> out;
  if (file.mistake) out.push_back(*file.mistake);
  if (!file.mapping) return out;
  const YamlValue& doc = *file.mapping;
  check_day_bound(doc, "day_start", "08:00", out);
  check_day_bound(doc, "day_end", "18:00", out);
  // The message prints the constant itself, so it follows any change to the default.
  if (const YamlValue* minutes = vault::set_field(doc, "min_block_minutes");
      minutes != nullptr && !read_min_block_minutes(*minutes)) {
    out.push_back(vault::config_mistake(kTemplate, "min_block_minutes", "a whole number of minutes",
                                 vault::found_text(*minutes),
                                 fmt::format("{} applies", kDefaultMinBlockMinutes)));
  }
  if (const YamlValue* classes = vault::set_field(doc, "classes")) check_classes(*classes, out);
  return out;
}

std::vector<std::string> check_ingest_config(const fs::path& vault) {
  const vault::ConfigToCheck file = vault::read_config_to_check(vault, "ingest.yaml");
  std::vector<std::string> out;
  // A document that parsed but is not a mapping is still reported here; only the unreadable case
  // is held back.
  if (file.mistake && !file.unreadable) out.push_back(*file.mistake);
  if (!file.mapping) return out;
  const YamlValue& doc = *file.mapping;
  // The vault's clock reads the name as written; calendars read it more leniently.
  if (const YamlValue* zone = vault::set_field(doc, "timezone")) {
    const auto name = field_text(*zone);
    // A zone with a trailing blank, such as 'America/Chicago ', finds no match and is reported,
    // unless the calendar pass already warns about it.
    if ((!name || find_time_zone(*name) == nullptr) &&
        !calendar::calendar_pass_warns_of_zone(doc)) {
      out.push_back(vault::config_mistake(kIngest, "timezone", "a zone name such as America/New_York",
                                   vault::found_text(*zone), "this computer's zone applies"));
    }
  }
  return out;
}

}  // namespace brisol::commitments
