// A table of an enum's values and their texts, read both ways, so that each text is written once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace brisol {

template <typename E>
struct EnumText {
  E value;
  std::string_view text;
};

// A fixed table of pairs; the texts are matched exactly (letter case included).
template <typename E, std::size_t N>
using EnumTexts = std::array<EnumText<E>, N>;

// The text of `value`: its first row, or `fallback` when no row holds it.
template <typename E, std::size_t N>
constexpr std::string_view text_of(const EnumTexts<E, N>& table, E value,
                                   std::string_view fallback = {}) {
  for (const EnumText<E>& row : table) {
    if (row.value == value) return row.text;
  }
  return fallback;
}

// The value of the first row whose text is `text` exactly; none for any other text.
template <typename E, std::size_t N>
constexpr std::optional<E> parse_with(const EnumTexts<E, N>& table, std::string_view text) {
  for (const EnumText<E>& row : table) {
    if (row.text == text) return row.value;
  }
  return std::nullopt;
}

}  // namespace brisol
