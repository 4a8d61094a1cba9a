// Reading JSON fast with simdjson where the engine reads much of it (the journal, the journal
// index) while giving exactly what the guarded tree reader (canonical_json.hpp) gives: the
// canonical text of a value read here is the canonical text of the same value read there. Inputs
// on which the two readers could disagree are refused, and the caller reads them with the tree.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace brisol {

// Whether the text holds an escape of a UTF-16 surrogate (\uD800-\uDFFF). The tree reader's
// rules on unpaired surrogates are its own: such texts are left to it.
bool has_surrogate_escape(std::string_view text);

// Whether simdjson may read the text in place of the tree reader: no NUL byte, no byte order
// mark, no surrogate escape, no integer -0.
bool fast_json_may_read(std::string_view text);

// This thread's parser for lines of records, which nest shallowly: made once per thread, and
// nothing when it cannot be made. A text nested deeper than it reads is left to the tree reader.
simdjson::dom::parser* shallow_json_parser();

// Appends the canonical JSON text of the element (keys sorted by bytes, a repeated key keeping
// its last value, separators ", " and ": "), as canonical_json of the tree reader's value of the
// same text writes it.
void append_canonical_element(std::string& out, simdjson::dom::element element);
std::string canonical_element_text(simdjson::dom::element element);

// Puts the items in byte order of their keys, keeping only the last of a repeated key (the tree
// reader's rule for objects); items already in strict order are left as they are.
template <class Items, class KeyOf>
void sort_keeping_last(Items& items, KeyOf key_of) {
  const auto before = [&](const auto& a, const auto& b) { return key_of(a) < key_of(b); };
  if (std::adjacent_find(items.begin(), items.end(), [&](const auto& a, const auto& b) {
        return !before(a, b);
      }) == items.end()) {
    return;
  }
  std::stable_sort(items.begin(), items.end(), before);
  Items kept;
  kept.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + 1 < items.size() && key_of(items[i + 1]) == key_of(items[i])) continue;
    kept.push_back(std::move(items[i]));
  }
  items = std::move(kept);
}

// The last member named `key` of the object (the tree reader keeps a repeated key's last value).
std::optional<simdjson::dom::element> last_member(simdjson::dom::object object,
                                                  std::string_view key);

}  // namespace brisol
