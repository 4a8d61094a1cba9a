// Positions for the JSON readers built on the library's event interface: an input iterator that
// records how many bytes the parser has taken, and the line and column of such a count. A reader
// names where it stopped without quoting the input.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

namespace brisol {

// Iterates the bytes of a text; each read stores the count of bytes taken so far in `*taken`.
struct JsonCountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char* base = nullptr;
  std::size_t* taken = nullptr;

  reference operator*() const {
    *taken = static_cast<std::size_t>(p - base) + 1;
    return *p;
  }
  JsonCountingIterator& operator++() {
    ++p;
    return *this;
  }
  JsonCountingIterator operator++(int) {
    JsonCountingIterator old = *this;
    ++p;
    return old;
  }
  bool operator==(const JsonCountingIterator& o) const { return p == o.p; }
};

// The pair of iterators over `text` that count into `taken`.
inline std::pair<JsonCountingIterator, JsonCountingIterator> json_counting_range(
    std::string_view text, std::size_t& taken) {
  return {JsonCountingIterator{text.data(), text.data(), &taken},
          JsonCountingIterator{text.data() + text.size(), text.data(), &taken}};
}

// 1-based line and byte column of the last byte taken when `position` bytes were taken (a
// position past the end names the end).
std::pair<std::size_t, std::size_t> json_line_and_column(std::string_view text,
                                                         std::size_t position);

}  // namespace brisol
