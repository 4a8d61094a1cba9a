/*
 * Looks up entries in a parsed frontmatter mapping and converts them to text, integers, floats,
 * JSON or timestamps. Overloads taking a YamlValue go through mapping_of, so a non-mapping acts as
 * an empty mapping, and then call the YamlMapping overload. Text readers end in field_text; number
 * readers end in coerce_int_value or coerce_float_value, which hand trimmed strings to the parsers
 * in the unnamed namespace. Unusable values give an empty optional, a null pointer or a default,
 * except where a reader returns a NoteError naming the key.
 */
#include "text/note_fields.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/number_text.hpp"
#include "text/text_forms.hpp"

namespace brisol {
namespace {

// One shared static instance, so mapping_of can return a reference that outlives the call; a local
// mapping would dangle.
const YamlMapping& empty_mapping() {
  static const YamlMapping m;
  return m;
}
const YamlMapping& mapping_of(const YamlValue& v) {
  return v.is_mapping() ? v.as_mapping() : empty_mapping();
}

// 2^63 is exact as a double, while the int64 maximum 2^63 - 1 would round up to it, hence the >=
// test in saturate.
constexpr double kTwo63 = 9223372036854775808.0;

std::int64_t saturate(double d) {
  // NaN has to go first: both range comparisons are false for it, and casting it to an integer is
  // undefined, as it is for values out of range.
  if (std::isnan(d)) return 0;
  if (d >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (d <= -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);  // truncates toward zero
}

// Accepts one optional sign and then ASCII digits alone, so "+7" gives 7 while "4.0", "+-5" and ""
// give nothing. A number outside the int64 range is refused, not clamped.
std::optional<std::int64_t> parse_decimal_int(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The magnitude is read unsigned so that 2^63, needed for the minimum, fits. With the digits
  // already checked, from_chars can fail only on overflow.
  std::uint64_t u = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), u);
  if (res.ec != std::errc()) return std::nullopt;
  if (!negative) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (u > (std::uint64_t{1} << 63)) return std::nullopt;
  // The magnitude 2^63 has no positive int64 to negate, so the minimum is returned directly.
  if (u == (std::uint64_t{1} << 63)) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(u);
}

// The whole text must match a pattern before conversion, since from_chars alone would stop at the
// comma of "1,5" and report 1. "5." and ".5" match; "." and "1e" do not. Empty text matches
// neither pattern, so t[0] is not read on it.
std::optional<double> parse_decimal_float(std::string_view t) {
  static const RE2 number(R"([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?)");
  static const RE2 word(R"((?i)[-+]?(?:inf|infinity|nan))");
  re2::StringPiece piece(t.data(), t.size());
  if (RE2::FullMatch(piece, word)) {
    bool negative = t[0] == '-';
    std::string_view w = (t[0] == '-' || t[0] == '+') ? t.substr(1) : t;
    // Setting bit 0x20 lowercases an ASCII letter; after the match, the first letter is enough to
    // tell nan from inf.
    double v = (w[0] | 0x20) == 'n' ? std::numeric_limits<double>::quiet_NaN()
                                    : std::numeric_limits<double>::infinity();
    return negative ? -v : v;
  }
  if (!RE2::FullMatch(piece, number)) return std::nullopt;
  // from_chars takes a leading minus but not a plus.
  std::string_view digits = t[0] == '+' ? t.substr(1) : t;
  double d = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  // On a range error from_chars leaves d unchanged, so strtod supplies the value; it needs a
  // terminated string, hence the copy.
  if (res.ec == std::errc::result_out_of_range) {
    std::string copy(digits);
    d = std::strtod(copy.c_str(), nullptr);  // overflow to infinity, underflow to zero
  }
  return d;
}

}  // namespace

std::string NoteError::display() const {
  switch (kind) {
    case Kind::Yaml:
      return fmt::format("yaml: {}", detail);
    case Kind::NotAMapping:
      return "frontmatter is not a mapping";
    case Kind::BadField:
      return fmt::format("bad field: {}", detail);
    case Kind::UnparseableDate:
      return fmt::format("unparseable date: {}", detail);
    case Kind::Io:
      return fmt::format("io: {}", detail);
  }
  return detail;
}

// Scans in entry order and the first match wins. A field holding null still gives a non-null
// pointer, which tells it from an absent one.
const YamlValue* get_field(const YamlMapping& m, std::string_view key) {
  for (const auto& [k, v] : m) {
    if (k.is_string() && k.as_string() == key) return &v;
  }
  return nullptr;
}
const YamlValue* get_field(const YamlValue& m, std::string_view key) {
  return get_field(mapping_of(m), key);
}

const YamlValue* get_by_key_value(const YamlMapping& m, const YamlValue& key) {
  for (const auto& [k, v] : m) {
    if (k == key) return &v;
  }
  return nullptr;
}
const YamlValue* get_by_key_value(const YamlValue& m, const YamlValue& key) {
  return get_by_key_value(mapping_of(m), key);
}

std::optional<std::string> field_text(const YamlValue& v) {
  switch (v.kind()) {
    case YamlValue::Kind::String:
      return v.as_string();
    case YamlValue::Kind::Bool:
      return v.as_bool() ? "true" : "false";
    case YamlValue::Kind::UInt:
    case YamlValue::Kind::Int:
    case YamlValue::Kind::Float:
      return yaml_number_text(v);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> field_text_opt(const YamlValue* v) {
  if (!v) return std::nullopt;
  return field_text(*v);
}

std::optional<std::string> get_field_text(const YamlMapping& m, std::string_view key) {
  return field_text_opt(get_field(m, key));
}
std::optional<std::string> get_field_text(const YamlValue& m, std::string_view key) {
  return get_field_text(mapping_of(m), key);
}

std::optional<std::string> get_field_text_in(const YamlValue* m, std::string_view key) {
  if (!m) return std::nullopt;
  return get_field_text(*m, key);
}

std::optional<std::string> get_nonempty_field_text(const YamlMapping& m, std::string_view key) {
  auto t = get_field_text(m, key);
  if (t && t->empty()) return std::nullopt;
  return t;
}
std::optional<std::string> get_nonempty_field_text(const YamlValue& m, std::string_view key) {
  return get_nonempty_field_text(mapping_of(m), key);
}

std::string field_text_trimmed(const YamlMapping& m, std::string_view key) {
  auto t = get_field_text(m, key);
  return t ? std::string(trim_view(*t)) : std::string();
}
std::string field_text_trimmed(const YamlValue& m, std::string_view key) {
  return field_text_trimmed(mapping_of(m), key);
}

std::string get_text_or_empty(const YamlMapping& m, std::string_view key) {
  return get_field_text(m, key).value_or("");
}
std::string get_text_or_empty(const YamlValue& m, std::string_view key) {
  return get_text_or_empty(mapping_of(m), key);
}

const YamlMapping* get_nonempty_mapping(const YamlMapping& m, std::string_view key) {
  const YamlValue* v = get_field(m, key);
  if (!v || !v->is_mapping() || v->as_mapping().empty()) return nullptr;
  return &v->as_mapping();
}
const YamlMapping* get_nonempty_mapping(const YamlValue& m, std::string_view key) {
  return get_nonempty_mapping(mapping_of(m), key);
}

YamlMapping get_mapping_or_empty(const YamlMapping& m, std::string_view key) {
  const YamlValue* v = get_field(m, key);
  if (!v || !v->is_mapping()) return {};
  return v->as_mapping();
}
YamlMapping get_mapping_or_empty(const YamlValue& m, std::string_view key) {
  return get_mapping_or_empty(mapping_of(m), key);
}

std::vector<std::string> list_mapping_keys(const YamlMapping& m) {
  std::vector<std::string> keys;
  // Skipped keys make the result shorter than the mapping, so its indexes need not match entry
  // positions.
  for (const auto& [k, _] : m) {
    if (auto t = field_text(k)) keys.push_back(std::move(*t));
  }
  return keys;
}
std::vector<std::string> list_mapping_keys(const YamlValue& m) {
  return list_mapping_keys(mapping_of(m));
}

NonNullField get_non_null_field(const YamlMapping& m, std::string_view key) {
  const YamlValue* v = get_field(m, key);
  if (!v) return {};
  if (v->is_null()) return {NonNullField::State::Null, {}};
  return {NonNullField::State::Present, *v};
}
NonNullField get_non_null_field(const YamlValue& m, std::string_view key) {
  return get_non_null_field(mapping_of(m), key);
}

std::expected<std::int64_t, NoteError> read_int_field(const YamlMapping& m, std::string_view key,
                                                      std::int64_t fallback) {
  const YamlValue* v = get_field(m, key);
  if (!v) return fallback;
  // An explicit null does not fall back: "count:" without a value is an error, where a missing
  // count gives the fallback.
  if (v->is_null()) return std::unexpected(NoteError::bad_field(fmt::format("{} is null", key)));
  return require_int_value(*v, key);
}
std::expected<std::int64_t, NoteError> read_int_field(const YamlValue& m, std::string_view key,
                                                      std::int64_t fallback) {
  return read_int_field(mapping_of(m), key, fallback);
}

std::expected<std::int64_t, NoteError> require_int_value(const YamlValue& v, std::string_view key) {
  if (auto i = coerce_int_value(v)) return *i;
  return std::unexpected(NoteError::bad_field(fmt::format("{} is not an int", key)));
}

std::expected<double, NoteError> require_float_field(const YamlValue& v, std::string_view key) {
  if (auto d = coerce_float_value(v)) return *d;
  return std::unexpected(NoteError::bad_field(fmt::format("{} is not a float", key)));
}

// Strings and numbers differ at the edges: the string "9223372036854775808" gives nothing, but the
// same number as an unsigned integer gives the int64 maximum. Likewise "4.9" gives nothing and the
// float 4.9 gives 4.
std::optional<std::int64_t> coerce_int_value(const YamlValue& v) {
  switch (v.kind()) {
    case YamlValue::Kind::String:
      return parse_decimal_int(trim_view(v.as_string()));
    case YamlValue::Kind::Int:
      return v.as_int();
    case YamlValue::Kind::UInt:
      if (v.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.as_uint());
      }
      // Reached only from 2^63 up, and rounding to double cannot bring such a value below 2^63, so
      // saturate returns the maximum.
      return saturate(static_cast<double>(v.as_uint()));
    case YamlValue::Kind::Float:
      return saturate(v.as_float());
    default:
      return std::nullopt;
  }
}

std::optional<double> coerce_float_value(const YamlValue& v) {
  switch (v.kind()) {
    case YamlValue::Kind::String:
      return parse_decimal_float(trim_view(v.as_string()));
    case YamlValue::Kind::Int:
      return static_cast<double>(v.as_int());
    case YamlValue::Kind::UInt:
      return static_cast<double>(v.as_uint());
    case YamlValue::Kind::Float:
      return v.as_float();
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> value_as_int(const YamlValue* v) {
  if (!v) return std::nullopt;
  return coerce_int_value(*v);
}
std::optional<double> value_as_float(const YamlValue* v) {
  if (!v) return std::nullopt;
  return coerce_float_value(*v);
}

JsonValue json_of_opt_yaml(const std::optional<YamlValue>& value, JsonValue absent) {
  // Only an empty optional gives absent; a YAML null that is present is converted instead.
  if (!value) return absent;
  return yaml_to_json_value(*value);
}

// The caller starts pos at 0 and passes it back until nothing is returned. The mapping must stay
// unchanged in between, as pos is a plain index.
std::optional<std::pair<std::string, std::chrono::sys_time<std::chrono::nanoseconds>>>
next_timestamp_field(const YamlMapping& mapping, std::size_t& pos) {
  while (pos < mapping.size()) {
    // pos advances before the tests, so an entry is not looked at twice whether it was skipped or
    // returned.
    const auto& [k, v] = mapping[pos++];
    auto key = field_text(k);
    auto text = field_text(v);
    if (!key || !text) continue;
    if (auto at = parse_rfc3339_instant(*text)) return std::pair{std::move(*key), *at};
  }
  return std::nullopt;
}

}  // namespace brisol
