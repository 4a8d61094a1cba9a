// HTML text -> the character-reference decoder, in element text and in attribute values. A text
// without "&" comes back unchanged; well-formed UTF-8 stays well-formed (a reference never
// yields a surrogate or a value past U+10FFFF); no reference grows by more than its own bytes
// plus a few, so the output stays within a small multiple of the input.
#include "coursework/html_refs.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "text/utf8.hpp"

using namespace brisol;
using coursework::RefContext;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = is_valid_utf8(text);
  for (RefContext context : {RefContext::kText, RefContext::kAttribute}) {
    const fuzz::CpuBound bound(size);
    const std::string out = coursework::decode_html_refs(text, context);
    bound.check("the reference decoder");
    if (text.find('&') == std::string_view::npos) {
      fuzz::check(out == text, "a text without references changed");
    }
    if (valid) fuzz::check(is_valid_utf8(out), "well-formed text decoded ill-formed", out);
    fuzz::check(out.size() <= 2 * size + 4, "the decoded text grew beyond twice the input");
    // Decoding only ever shortens what follows an "&": the bytes before the first one stay.
    const std::size_t amp = text.find('&');
    const std::size_t head = amp == std::string_view::npos ? size : amp;
    fuzz::check(out.compare(0, head, text.substr(0, head)) == 0, "the text before any & changed");
  }
  return 0;
}
