// The YAML writer: block-style frontmatter and one-line flow values, byte-exact. A text is
// quoted whenever its plain form would read back as anything but that text, under YAML 1.1
// rules and under the core schema our own reader uses.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "text/yaml_value.hpp"

namespace brisol {

// Wide enough for every integer a YamlValue or JSON value holds (and 10^20).
using YamlOutInt = __int128;

// A civil date and time of day without zone.
struct YamlOutDateTime {
  std::chrono::year_month_day date;
  std::chrono::nanoseconds time_of_day{0};  // 0 <= time_of_day < 24h
  friend bool operator==(const YamlOutDateTime&, const YamlOutDateTime&) = default;
};

struct YamlOut;
using YamlOutSeq = std::vector<YamlOut>;
using YamlOutMap = std::vector<std::pair<YamlOut, YamlOut>>;  // keys may repeat; order kept

struct YamlOut {
  enum class Kind { Null, Bool, Int, Float, Str, Date, DateTime, Seq, Map };
  using Storage =
      std::variant<std::monostate, bool, YamlOutInt, double, std::string,
                   std::chrono::year_month_day, YamlOutDateTime, YamlOutSeq, YamlOutMap>;
  Storage v;

  YamlOut() = default;
  static YamlOut null() { return {}; }
  static YamlOut boolean(bool b) { return make(b); }
  static YamlOut integer(YamlOutInt i) { return make(i); }
  static YamlOut floating(double d) { return make(d); }
  static YamlOut str(std::string s) { return make(std::move(s)); }
  static YamlOut date(std::chrono::year_month_day d) { return make(d); }
  static YamlOut date_time(YamlOutDateTime dt) { return make(dt); }
  static YamlOut seq(YamlOutSeq items = {}) { return make(std::move(items)); }
  static YamlOut map(YamlOutMap entries = {}) { return make(std::move(entries)); }

  Kind kind() const { return static_cast<Kind>(v.index()); }
  bool as_bool() const { return std::get<bool>(v); }
  YamlOutInt as_int() const { return std::get<YamlOutInt>(v); }
  double as_float() const { return std::get<double>(v); }
  const std::string& as_str() const { return std::get<std::string>(v); }
  std::chrono::year_month_day as_date() const { return std::get<std::chrono::year_month_day>(v); }
  const YamlOutDateTime& as_date_time() const { return std::get<YamlOutDateTime>(v); }
  const YamlOutSeq& as_seq() const { return std::get<YamlOutSeq>(v); }
  YamlOutSeq& as_seq() { return std::get<YamlOutSeq>(v); }
  const YamlOutMap& as_map() const { return std::get<YamlOutMap>(v); }
  YamlOutMap& as_map() { return std::get<YamlOutMap>(v); }

 private:
  template <class T>
  static YamlOut make(T&& x) {
    YamlOut y;
    y.v = std::forward<T>(x);
    return y;
  }
};

// The YAML text of the tree as one document: never starts with "---", always ends with a line
// break. `flow` writes every collection inline; `sort_keys` sorts mapping keys (all texts by
// bytes, or all bools/numbers by value; mixed keys keep their order). Trees are at most
// kYamlMaxDepth deep (every tree is built from capped readers or by code).
std::string emit_yaml(const YamlOut& tree, bool flow, bool sort_keys);
// Block style in the given entry order (note frontmatter).
std::string render_frontmatter(const YamlOut& tree);
// Flow style with sorted keys (one-line values).
std::string dump_yaml_flow(const YamlValue& value);
// The emitter tree of a read value; tags are dropped.
YamlOut yaml_to_yaml_out(const YamlValue& value);

}  // namespace brisol
