// The cells of the journal's derived tables in state/ (the day table, the places view): rows of
// tab-separated cells, one per LF-ended line, before the closing line that proves the table.
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace brisol::journal {

// Cells are separated by tabs and rows by LF; a warning, run id or raw line may hold any byte,
// so backslash, tab, LF and CR are written as a backslash and the letter at the same place.
inline constexpr std::string_view kEscaped = "\\\t\n\r";
inline constexpr std::string_view kEscapeLetters = "\\tnr";

// Stretches without a byte to escape are appended whole: the places view writes and reads
// thousands of cells per run.
inline void put_cell(std::string& out, std::string_view text) {
  for (;;) {
    const std::size_t at = text.find_first_of(kEscaped);
    out.append(text.substr(0, at));
    if (at == std::string_view::npos) return;
    out += '\\';
    out += kEscapeLetters[kEscaped.find(text[at])];
    text.remove_prefix(at + 1);
  }
}

inline std::optional<std::string> unescape_cell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (;;) {
    const std::size_t slash = cell.find('\\');
    out.append(cell.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    const std::size_t at =
        slash + 1 < cell.size() ? kEscapeLetters.find(cell[slash + 1]) : std::string_view::npos;
    if (at == std::string_view::npos) return std::nullopt;
    out += kEscaped[at];
    cell.remove_prefix(slash + 2);
  }
}

template <class Number>
std::optional<Number> number_cell(std::string_view text) {
  Number value{};
  const auto end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// The cells of one row, taken from the front; any cell missing or malformed fails the row.
class RowCells {
 public:
  explicit RowCells(std::string_view line) : rest_(line) {}

  std::optional<std::string_view> raw() {
    if (done_) return std::nullopt;
    const std::size_t tab = rest_.find('\t');
    const std::string_view cell = rest_.substr(0, tab);
    if (tab == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(tab + 1);
    }
    return cell;
  }
  std::optional<std::string> text() {
    const auto cell = raw();
    return cell ? unescape_cell(*cell) : std::nullopt;
  }
  // "-" for none, "=" then the text for a value.
  std::optional<std::optional<std::string>> optional_text() {
    const auto cell = raw();
    if (!cell || cell->empty()) return std::nullopt;
    if (*cell == "-") return std::optional<std::string>();
    if (cell->front() != '=') return std::nullopt;
    auto value = unescape_cell(cell->substr(1));
    if (!value) return std::nullopt;
    return std::optional<std::string>(std::move(*value));
  }
  template <class Number>
  std::optional<Number> number() {
    const auto cell = raw();
    return cell ? number_cell<Number>(*cell) : std::nullopt;
  }
  std::optional<bool> flag() {
    const auto cell = raw();
    if (cell == "1") return true;
    if (cell == "0") return false;
    return std::nullopt;
  }
  // A count, then that many texts, each one `fits` accepts given those before it.
  template <class Fits>
  std::optional<std::vector<std::string>> texts(Fits fits) {
    const auto count = number<std::size_t>();
    if (!count) return std::nullopt;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < *count; ++i) {
      auto item = text();
      if (!item || !fits(std::as_const(out), std::as_const(*item))) return std::nullopt;
      out.push_back(std::move(*item));
    }
    return out;
  }
  std::optional<std::vector<std::string>> texts() {
    return texts([](const std::vector<std::string>&, const std::string&) { return true; });
  }
  bool at_end() const { return done_; }

 private:
  std::string_view rest_;
  bool done_ = false;
};

inline void put_optional(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out += '-';
    return;
  }
  out += '=';
  put_cell(out, *text);
}

}  // namespace brisol::journal
