// Naming the mistakes of the vault's configuration files: a file that is present but does not read
// as a YAML mapping, or a known key whose value has the wrong form. The readers still fall back to
// their defaults; these checks only say so, one line per mistake, each naming the file, the key,
// what was expected and what applies instead. Keys the engine does not know are not looked at (the
// app may keep its own). The checks of config/planning.yaml live here; other folders check their
// own files with the helpers below.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/yaml_value.hpp"

namespace brisol::vault {

// A config file read for checking: its mapping when it reads as one, else the line naming why not.
// A missing file, an empty one and one holding only null have neither.
struct ConfigToCheck {
  std::optional<YamlValue> mapping;
  std::optional<std::string> mistake;
  // The file could not be read, is not UTF-8 or is not YAML (a document that is not a mapping
  // does read).
  bool unreadable = false;
};

// config/{name} of the vault; `applies` says what takes the file's place ("the defaults apply").
// "{rel} could not be read ({}), so {applies}", "{rel} is not UTF-8 text, so {applies}",
// "{rel} does not read as YAML ({reader's text}), so {applies}" or
// "{rel} is not a mapping of keys to values, so {applies}".
ConfigToCheck read_config_to_check(const std::filesystem::path& vault, std::string_view name,
                                   std::string_view applies = "the defaults apply");

// What a weekday key is expected to be.
inline constexpr std::string_view kWeekdayKeysText = "weekdays mon, tue, wed, thu, fri, sat or sun";

// "{rel}: {key}: expected {expected}, found {found}, so {applies}".
std::string config_mistake(std::string_view rel, std::string_view key, std::string_view expected,
                           std::string_view found, std::string_view applies);

// A value as a mistake shows it: a scalar as written ("" when empty), "nothing" for null, "a list"
// or "a mapping".
std::string found_text(const YamlValue& value);
// A list's items as "[a, b]", each as found_text.
std::string found_list_text(const YamlValue& list);

// The entry name used in keys of list entries: "entry 2" (1-based), with " (name)" when the
// entry is a mapping whose `name` has a text.
std::string entry_key(const YamlValue& entry, std::size_t index);

// Present and not null: the value a check looks at (a key left empty keeps its default quietly).
const YamlValue* set_field(const YamlValue& mapping, std::string_view key);

// The mistakes of config/planning.yaml, in key order of the file's reader.
std::vector<std::string> check_planning_config(const std::filesystem::path& vault);

}  // namespace brisol::vault
