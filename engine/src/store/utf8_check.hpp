// Whether bytes are well-formed UTF-8 text (no overlong forms, surrogates or values past
// U+10FFFF): texts from the environment and from configuration files must be before use.
#pragma once

#include <string_view>

namespace brisol {

bool is_valid_utf8(std::string_view bytes);

}  // namespace brisol
