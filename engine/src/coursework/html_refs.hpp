// HTML character references (&amp; &#233; &#x20AC; &notin;) decoded as an HTML5 tokenizer does,
// for the values the coursework site clients take out of pages with patterns: attribute values
// and button texts. Named references come from the full HTML5 list (html_refs_table.inc).
#pragma once

#include <string>
#include <string_view>

namespace brisol::coursework {

enum class RefContext {
  kText,       // element text
  kAttribute,  // an attribute value: a legacy name without ";" before "=" or a letter or digit
               // stays as written
};

// The text with every character reference replaced by what it stands for. Numeric references
// of 0, of a surrogate or above U+10FFFF give U+FFFD; 0x80-0x9F read as Windows-1252; other
// control characters and noncharacters are kept. A named reference is the longest name of the
// list at that point; "&" that starts none stays. Bytes that are not references are copied.
std::string decode_html_refs(std::string_view text, RefContext context);

}  // namespace brisol::coursework
