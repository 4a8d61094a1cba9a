// Shared pieces of the fuzz targets: a failed property aborts with a message (libFuzzer and the
// corpus driver both report an abort as a finding), a scratch folder for targets that read
// files, and a deep YAML comparison for round-trip properties.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "text/yaml_value.hpp"

namespace brisol::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz property failed: %.*s\n%.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// Set by the plain corpus driver: the replay in the test command asserts no times.
inline bool& replaying_corpus() {
  static bool replaying = false;
  return replaying;
}

// A reader's call must finish in processor time proportional to its input: a fixed allowance
// plus a few milliseconds per byte, generous for the sanitizers yet far below what an unbounded
// expansion or a quadratic blow-up takes on inputs of a few kilobytes. Processor time, not wall
// time, so other programs on the machine do not count. Only the libFuzzer runs check it.
class CpuBound {
 public:
  explicit CpuBound(std::size_t input_size)
      : start_(std::clock()), allowed_(2.0 + 0.002 * static_cast<double>(input_size)) {}
  void check(std::string_view what) const {
    if (replaying_corpus()) return;
    const double used = static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC;
    if (used > allowed_) {
      fail(what, "took " + std::to_string(used) + " s of processor time, allowed " +
                     std::to_string(allowed_) + " s");
    }
  }

 private:
  std::clock_t start_;
  double allowed_;
};

// No C0 control (tab allowed where `tab_ok`), no DEL.
inline bool no_controls(std::string_view text, bool tab_ok = false) {
  return std::none_of(text.begin(), text.end(), [tab_ok](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && !(tab_ok && c == '\t')) || u == 0x7f;
  });
}

// An upper bound of the events a calendar text holds: its logical lines (after unfolding, which
// can join a "BEGIN:VEVENT" split across lines) that open one.
template <class Unfold>
std::size_t vevent_lines(std::string_view text, Unfold unfold) {
  std::size_t n = 0;
  for (const auto& line : unfold(text)) n += line == "BEGIN:VEVENT" ? 1 : 0;
  return n;
}

// One scratch folder per process, made on first use and reused by every input.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "brisol-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write a scratch file", path.string());
}

// Equality for round trips: kinds must match (UInt/Int by value, floats by bits so NaN matches
// NaN and -0.0 stays apart from 0.0), tags are ignored (the emitter drops them), and mapping
// entries compare in order unless `any_order` (writers that sort keys).
inline bool same_value(const YamlValue& a, const YamlValue& b, bool any_order);

inline const YamlValue& untagged(const YamlValue& v) {
  const YamlValue* p = &v;
  while (p->is_tagged()) p = p->as_tagged().inner.get();
  return *p;
}

inline bool same_value(const YamlValue& a0, const YamlValue& b0, bool any_order) {
  const YamlValue& a = untagged(a0);
  const YamlValue& b = untagged(b0);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case YamlValue::Kind::Null:
      return true;
    case YamlValue::Kind::Bool:
      return a.as_bool() == b.as_bool();
    case YamlValue::Kind::UInt:
      return a.as_uint() == b.as_uint();
    case YamlValue::Kind::Int:
      return a.as_int() == b.as_int();
    case YamlValue::Kind::Float: {
      double x = a.as_float(), y = b.as_float();
      if (x != x || y != y) return x != x && y != y;
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case YamlValue::Kind::String:
      return a.as_string() == b.as_string();
    case YamlValue::Kind::Sequence: {
      const auto& xs = a.as_sequence();
      const auto& ys = b.as_sequence();
      if (xs.size() != ys.size()) return false;
      for (std::size_t i = 0; i < xs.size(); ++i) {
        if (!same_value(xs[i], ys[i], any_order)) return false;
      }
      return true;
    }
    case YamlValue::Kind::Mapping: {
      const auto& xs = a.as_mapping();
      const auto& ys = b.as_mapping();
      if (xs.size() != ys.size()) return false;
      for (std::size_t i = 0; i < xs.size(); ++i) {
        if (!any_order) {
          if (!same_value(xs[i].first, ys[i].first, false) ||
              !same_value(xs[i].second, ys[i].second, false)) {
            return false;
          }
          continue;
        }
        bool found = false;
        for (const auto& y : ys) {
          if (same_value(xs[i].first, y.first, true) && same_value(xs[i].second, y.second, true)) {
            found = true;
            break;
          }
        }
        if (!found) return false;
      }
      return true;
    }
    case YamlValue::Kind::Tagged:
      return false;  // unreachable: unwrapped above
  }
  return false;
}

}  // namespace brisol::fuzz
