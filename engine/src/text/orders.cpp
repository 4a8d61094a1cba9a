/*
 * Compares texts byte by byte and paths one component at a time, and builds the less-than tests
 * for sorting on these two. The path comparison takes components off both paths in step and stops
 * at the first difference or when one path runs out.
 */
#include "text/orders.hpp"

namespace brisol {
namespace {

using std::strong_ordering;

// Splits off the next non-empty, non-"." component of a path.
std::string_view next_component(std::string_view& rest) {
  while (!rest.empty()) {
    const auto cut = rest.find_first_of("/\\");
    const std::string_view component = rest.substr(0, cut);
    // Without the npos case, cut + 1 would wrap to 0 and hand back the same text for ever.
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (!component.empty() && component != ".") return component;
  }
  return {};
}

}  // namespace

strong_ordering compare_text(std::string_view a, std::string_view b) {
  // char_traits<char> compares as unsigned char, so this is the byte order.
  const int c = a.compare(b);
  return c < 0 ? strong_ordering::less : c > 0 ? strong_ordering::greater : strong_ordering::equal;
}

strong_ordering compare_path(std::string_view a, std::string_view b) {
  for (;;) {
    const std::string_view ca = next_component(a);
    const std::string_view cb = next_component(b);
    // An empty component means that path is used up. As false sorts before true, "a" comes before
    // "a/b", and two paths that end together are equal.
    if (ca.empty() || cb.empty()) return !ca.empty() <=> !cb.empty();
    if (auto c = compare_text(ca, cb); c != 0) return c;
  }
}

bool cmp_text_pair(const TextPairKey& a, const TextPairKey& b) {
  if (auto c = compare_text(a.first, b.first); c != 0) return c < 0;
  return compare_text(a.second, b.second) < 0;
}

bool text_then_path_order(const TextPathKey& a, const TextPathKey& b) {
  if (auto c = compare_text(a.text, b.text); c != 0) return c < 0;
  return compare_path(a.path, b.path) < 0;
}

bool vault_path_order(std::string_view a, std::string_view b) { return compare_path(a, b) < 0; }

}  // namespace brisol
