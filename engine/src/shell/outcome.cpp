#include "shell/outcome.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <iostream>
#include <optional>

namespace brisol {

int print_outcome(const CommandOutcome& outcome, std::ostream& out, std::ostream& err) {
  if (!outcome) {
    err << "brisol-engine: " << outcome.error().message << "\n";
    err.flush();
    return outcome.error().exit_code();
  }
  for (const auto& line : *outcome) out << line << "\n";
  out.flush();
  return 0;
}

int print_outcome(const CommandOutcome& outcome) {
  return print_outcome(outcome, std::cout, std::cerr);
}

void print_error_line(std::string_view message) {
  std::cerr << "brisol-engine: " << message << "\n";
  std::cerr.flush();
}

std::string windows_path_text(std::string_view rel_path) {
  std::string out(rel_path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or nothing.
std::optional<std::size_t> utf8_sequence_length(std::string_view s, char32_t& cp) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  std::size_t len = 0;
  char32_t min = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return len;
}

// Letters, numbers, punctuation and symbols print as they are; marks, separators other than
// the blank, controls, format, private-use and unassigned characters are escaped.
bool is_printable(std::string_view one_char) {
  static const RE2 printable(R"([\p{L}\p{N}\p{P}\p{S}])");
  return RE2::FullMatch(one_char, printable);
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    auto len = utf8_sequence_length(text.substr(i), cp);
    if (!len) {
      // Not UTF-8: show the byte itself.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    std::string_view one = text.substr(i, *len);
    i += *len;
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (cp == ' ' || (cp > 0x20 && cp < 0x7F) || (cp >= 0x80 && is_printable(one))) {
      out += one;
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    }
  }
  out += "\"";
  return out;
}

namespace {
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace

std::string format_rank_error(const RankError& error) {
  return std::visit(
      Overload{
          [](const RankErrorBadRunId& e) {
            return fmt::format("--run-id must look like <runner>-YYYY-MM-DDTHH:MM:SSZ, got {}",
                               quoted(e.given));
          },
          [](const RankErrorBadDate& e) {
            return fmt::format("--today must be an ISO date, got {}", quoted(e.given));
          },
          [](const RankErrorIo& e) { return e.message; },
          [](const RankErrorInternal& e) { return e.message; },
      },
      error);
}

std::string_view rank_error_name(const RankError& error) {
  static constexpr std::string_view kNames[] = {"BadRunId", "BadDate", "Io", "Internal"};
  return kNames[error.index()];
}

int rank_error_exit_code(const RankError& error) {
  const bool bad_input = std::holds_alternative<RankErrorBadRunId>(error) ||
                         std::holds_alternative<RankErrorBadDate>(error);
  return bad_input ? 2 : 1;
}

bool is_valid_run_id(std::string_view run_id) {
  static const RE2 pattern{std::string(RUN_ID_PATTERN)};
  return RE2::FullMatch(run_id, pattern);
}

}  // namespace brisol
