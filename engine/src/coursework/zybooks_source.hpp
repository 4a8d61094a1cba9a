// The zyBooks coursework source: signs in, lists the account's zybook codes, places each against
// the `courses` and `ignore` of the zybooks block, and turns the assignments of the mapped books
// into coursework items (one per visible assignment with a due date), with completion reports of
// the points earned so far. Anything malformed in the configuration or a payload fails the whole
// source; anything merely odd about one assignment is a note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "coursework/coursework_source.hpp"
#include "text/json_fwd.hpp"
#include "text/yaml_value.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::coursework {

// Where a source key stands against the configuration.
struct SourcePlacement {
  enum class Kind { kMapped, kIgnored, kUnmapped };
  Kind kind = Kind::kUnmapped;
  YamlValue settings;  // kMapped: a copy of the key's non-empty settings mapping
};

// Mapped when `mapping` (null or any value: treated as empty unless a mapping) holds the key with
// a non-empty mapping; else Ignored when a text of `ignore` equals the key; else Unmapped.
SourcePlacement lookup_source_mapping(std::string_view key, const YamlValue& mapping,
                                      const std::vector<std::string>& ignore);

// The text form of the key's value when present and truthy, else the fallback.
std::string config_text_or(const YamlValue& mapping, std::string_view key,
                           std::string_view fallback);

// Integer reading of a points value (null pointer: absent): falsy 0, true 1, integers as they
// are, floats truncated (saturating, NaN 0), texts trimmed with "_" removed; else the message
// "invalid literal for int() with base 10: '{}'" or "int() argument must be a number, not {}".
std::expected<std::int64_t, std::string> py_int_json(const JsonValue* value);

// Hours of an item of `sections` sections: sections x minutes / 60, at least the floor (a NaN
// comparison keeps the computed value), rounded to hundredths, ties to even.
double zybooks_effort_hours(std::size_t sections, double minutes_per_section, double floor);

// One completion report per countable assignment of an assignment-list reply.
std::vector<CompletionReport> zybooks_progress(const JsonValue& payload);

// One book's assignment-list reply under the zybooks block and the book's own settings
// (`course`, `label`): its items and completion reports, or what stops the whole source.
struct ZybookItems {
  std::vector<CourseworkItem> items;
  std::vector<CompletionReport> reports;
};
std::expected<ZybookItems, SourceFetchFailed> read_zybook_payload(const JsonValue& payload,
                                                                  const YamlValue& block,
                                                                  const YamlValue& book_settings,
                                                                  const date::time_zone* zone,
                                                                  std::vector<std::string>& notes);

class ZybooksSource : public CourseworkSource {
 public:
  explicit ZybooksSource(const SourceContext& context) : context_(context) {}
  SourceResult collect(const YamlValue& block, const date::time_zone* zone,
                       std::vector<std::string>& notes) override;

 private:
  const SourceContext& context_;
};

}  // namespace brisol::coursework
