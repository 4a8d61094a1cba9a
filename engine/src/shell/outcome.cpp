#include "shell/outcome.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <iostream>

#include "store/utf8.hpp"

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
    const Utf8Char ch = decode_utf8_at(text, i);
    if (!ch.valid) {
      // Not UTF-8: show the byte itself.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    std::string_view one = text.substr(i, ch.size);
    i += ch.size;
    const char32_t cp = ch.code;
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
    if (ch.code == ' ' || (ch.code > 0x20 && ch.code < 0x7F) ||
        (ch.code >= 0x80 && is_printable(one))) {
      out += one;
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(ch.code));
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
