// The two one-line text forms the importers write into frontmatter lines, configuration lines
// and card templates. Both are the engine's own writers (text/) under the names the importers use,
// so a value written here reads back exactly as the engine writes it everywhere else.
#pragma once

#include <string>
#include <string_view>

namespace brisol::courses {

// A date or date-time text (2025-03-01, 2025-03-01T09:30, 2025-03-01T09:30:15) unchanged; any
// other text as a JSON string literal. It is the engine's one-line literal of a text.
std::string render_text_scalar(std::string_view text);

// The text as a JSON string literal, exactly as the canonical JSON writer writes a string.
std::string json_quoted_text(std::string_view text);

}  // namespace brisol::courses
