/*
 * Two thin adapters: string_literal decides between bare date and quoted text, while
 * append_canonical_json_text quotes whatever it is given.
 */
#include "courses/text_scalars.hpp"

#include "text/canonical_json.hpp"
#include "text/literals.hpp"

namespace brisol::courses {

std::string render_text_scalar(std::string_view text) { return string_literal(text); }

std::string json_quoted_text(std::string_view text) {
  std::string out;
  append_canonical_json_text(out, text);
  return out;
}

}  // namespace brisol::courses
