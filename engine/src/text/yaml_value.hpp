// YamlValue: one frontmatter or configuration value as read by the YAML reader. Kinds follow the
// YAML 1.2 core schema; integers keep their sign class apart (non-negative 0..2^64-1, negative
// -2^63..-1) so that no value read is ever lost, and equality is kind-sensitive (2 is not 2.0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brisol {

struct YamlValue;
using YamlSequence = std::vector<YamlValue>;
using YamlEntry = std::pair<YamlValue, YamlValue>;
using YamlMapping = std::vector<YamlEntry>;  // entries in document order

struct YamlTagged {
  std::string tag;                         // the tag text as written, e.g. "!mytag"
  std::shared_ptr<const YamlValue> inner;  // never null
};

struct YamlValue {
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    UInt,
    Int,
    Float,
    String,
    Sequence,
    Mapping,
    Tagged
  };
  // UInt holds every non-negative integer; Int holds negative integers only.
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                               std::string, YamlSequence, YamlMapping, YamlTagged>;
  Storage v;

  YamlValue() = default;
  static YamlValue null() { return {}; }
  static YamlValue boolean(bool b) { return make(b); }
  static YamlValue integer(std::int64_t i) {
    return i >= 0 ? make(static_cast<std::uint64_t>(i)) : make(i);
  }
  static YamlValue unsigned_integer(std::uint64_t u) { return make(u); }
  static YamlValue floating(double d) { return make(d); }
  static YamlValue string(std::string s) { return make(std::move(s)); }
  static YamlValue sequence(YamlSequence items = {}) { return make(std::move(items)); }
  static YamlValue mapping(YamlMapping entries = {}) { return make(std::move(entries)); }
  static YamlValue tagged(std::string tag, YamlValue inner) {
    return make(YamlTagged{std::move(tag), std::make_shared<const YamlValue>(std::move(inner))});
  }

  Kind kind() const { return static_cast<Kind>(v.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_integer() const { return kind() == Kind::UInt || kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_sequence() const { return kind() == Kind::Sequence; }
  bool is_mapping() const { return kind() == Kind::Mapping; }
  bool is_tagged() const { return kind() == Kind::Tagged; }

  bool as_bool() const { return std::get<bool>(v); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v); }
  double as_float() const { return std::get<double>(v); }
  const std::string& as_string() const { return std::get<std::string>(v); }
  const YamlSequence& as_sequence() const { return std::get<YamlSequence>(v); }
  YamlSequence& as_sequence() { return std::get<YamlSequence>(v); }
  const YamlMapping& as_mapping() const { return std::get<YamlMapping>(v); }
  YamlMapping& as_mapping() { return std::get<YamlMapping>(v); }
  const YamlTagged& as_tagged() const { return std::get<YamlTagged>(v); }

  // Kind-sensitive deep equality: integers equal integers of the same value, floats equal floats
  // (NaN never equals anything), strings by bytes, mappings entry by entry in order.
  friend bool operator==(const YamlValue& a, const YamlValue& b);

 private:
  template <class T>
  static YamlValue make(T&& x) {
    YamlValue y;
    y.v = std::forward<T>(x);
    return y;
  }
};

}  // namespace brisol
