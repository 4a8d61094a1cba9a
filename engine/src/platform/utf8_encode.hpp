// Writing one code point as UTF-8: shared by the credential decoding here and by store's text
// helpers above.
#pragma once

#include <string>

namespace brisol::platform {

// Appends the UTF-8 bytes of a code point.
void append_utf8(std::string& out, char32_t code);

}  // namespace brisol::platform
