// The orderings of texts and paths that several floors share. Every list the engine writes or
// shows is sorted stably under a named ordering (these, or one beside its one user), so two runs
// over the same vault give the same bytes. Texts compare by their
// UTF-8 bytes (no case folding, no locale); paths component by component; absent values take
// the stated substitute before comparing. Each ordering is a less-than test over a small key
// the caller builds from its record (views: the key must not outlive the record).
#pragma once

#include <compare>
#include <string_view>

namespace brisol {

// Texts by unsigned bytes, shorter prefix first.
std::strong_ordering compare_text(std::string_view a, std::string_view b);
// Paths component by component (separators "/" or "\"; empty and "." components skipped), each
// component as text: "a/b" sorts before "a.b/c".
std::strong_ordering compare_path(std::string_view a, std::string_view b);

struct TextPairKey {
  std::string_view first;
  std::string_view second;
};
bool cmp_text_pair(const TextPairKey& a, const TextPairKey& b);

// Text, then path (component-wise).
struct TextPathKey {
  std::string_view text;
  std::string_view path;
};
bool text_then_path_order(const TextPathKey& a, const TextPathKey& b);

// Vault-relative paths with "/" separators, component-wise.
bool vault_path_order(std::string_view a, std::string_view b);

}  // namespace brisol
