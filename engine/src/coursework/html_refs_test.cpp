#include "coursework/html_refs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brisol::coursework {
namespace {

struct RefCase {
  std::string input;
  std::string text;       // decoded as element text
  std::string attribute;  // decoded as an attribute value
};

TEST(HtmlRefs, DecodesAsTheHtml5TokenizerDoes) {
  const RefCase cases[] = {
      {"a &amp; b", "a & b", "a & b"},
      {"&quot;x&quot;", "\"x\"", "\"x\""},
      // Legacy names without ";": longest match in text, kept before a letter, digit or "=".
      {"&notit;", "\xC2\xACit;", "&notit;"},
      {"&notin;", "\xE2\x88\x89", "\xE2\x88\x89"},
      {"&amp=1", "&=1", "&amp=1"},
      {"?a=1&copy2",
       "?a=1\xC2\xA9"
       "2",
       "?a=1&copy2"},
      {"&amp-x", "&-x", "&-x"},
      {"&amp", "&", "&"},
      {"&AMP;&AMP", "&&", "&&"},
      // Names that need their ";" are not legacy.
      {"&hellip x", "&hellip x", "&hellip x"},
      {"&bogus; & &; &#; &#x; &#xg;", "&bogus; & &; &#; &#x; &#xg;", "&bogus; & &; &#; &#x; &#xg;"},
      // Numbers: 0, surrogates and values past U+10FFFF give U+FFFD; 0x80-0x9F are Windows-1252
      // except the five empty places; other controls and noncharacters stay.
      {"&#0;", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"&#xD800;&#xdfff;", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#x110000;&#99999999999999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#x80;&#128;&#x9F;", "\xE2\x82\xAC\xE2\x82\xAC\xC5\xB8",
       "\xE2\x82\xAC\xE2\x82\xAC\xC5\xB8"},
      {"&#x81;", "\xC2\x81", "\xC2\x81"},
      {"&#1;&#x7F;&#xFFFE;", std::string("\x01\x7F\xEF\xBF\xBE", 5),
       std::string("\x01\x7F\xEF\xBF\xBE", 5)},
      {"&#13;", "\r", "\r"},
      {"&#X41&#65x&#x1F600;", "AAx\xF0\x9F\x98\x80", "AAx\xF0\x9F\x98\x80"},
      {"&#0000000000065;", "A", "A"},
      {"caf\xC3\xA9 &eacute; \xFF", "caf\xC3\xA9 \xC3\xA9 \xFF", "caf\xC3\xA9 \xC3\xA9 \xFF"},
      {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3", "\xE2\x88\xB3"},
      {"&", "&", "&"},
      {"&&amp;;", "&&;", "&&;"},
  };
  for (const RefCase& c : cases) {
    EXPECT_EQ(decode_html_refs(c.input, RefContext::kText), c.text) << c.input;
    EXPECT_EQ(decode_html_refs(c.input, RefContext::kAttribute), c.attribute) << c.input;
  }
}

// The list's first and last names, a name of two characters and one longer name: the whole list
// is there (the oracle checks every name).
TEST(HtmlRefs, HoldsTheWholeNameList) {
  EXPECT_EQ(decode_html_refs("&AElig;&AElig", RefContext::kText), "\u00c6\u00c6");
  EXPECT_EQ(decode_html_refs("&zwnj;", RefContext::kText), "\u200c");
  EXPECT_EQ(decode_html_refs("&NotNestedGreaterGreater;", RefContext::kText), "\u2aa2\u0338");
  EXPECT_EQ(decode_html_refs("&CounterClockwiseContourIntegral;", RefContext::kText), "\u2233");
}

TEST(HtmlRefs, LongInputDecodesInOnePass) {
  std::string input;
  for (int i = 0; i < 200000; ++i) input += "&quot;&#x41;&";
  const std::string out = decode_html_refs(input, RefContext::kAttribute);
  EXPECT_EQ(out.size(), 200000u * 3);
  EXPECT_EQ(out.substr(0, 6), "\"A&\"A&");
}

}  // namespace
}  // namespace brisol::coursework
