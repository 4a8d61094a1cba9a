#include "text/fast_json.hpp"

#include <gtest/gtest.h>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol {
namespace {

// simdjson reads a text only when it gives what the tree reader gives. Texts are passed over when
// looking for an integer -0: ids such as "key-0bd5" are common in the journal and its index, and
// sending those to the tree reader made every such file slow to read.
TEST(FastJson, MayReadUnlessTheReadersCouldDisagree) {
  struct Case {
    std::string_view text;
    bool may;
  };
  const Case cases[] = {
      {R"({"close_key": "key-0bd53efe"})", true},
      {R"({"a": "-0"})", true},
      {R"({"a": "x\"-0,"})", true},         // an escaped quote does not end the text
      {R"({"a": "x\\", "b": -0})", false},  // an escaped backslash does
      {R"({"a": -0})", false},
      {R"([1, -0])", false},
      {R"({"a": -0.0, "b": -0e1, "c": -01})", true},
      {R"({"a": -10})", true},
      {R"({"a": "\ud83d\ude00"})", false},  // surrogate escapes stay with the tree reader
      {"\xEF\xBB\xBF{}", false},
      {std::string_view("{\"a\": \"\0\"}", 10), false},
      {R"({"a": "never closed)", true},  // invalid: both readers refuse it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fast_json_may_read(c.text), c.may) << c.text;
  }
}

TEST(FastJson, ATextWithDashZeroReadsAsTheTreeReaderReadsIt) {
  const std::string text = R"({"z": "key-0bd", "a": [-0.0, 1e2, "x\\"], "a": 2})";
  ASSERT_TRUE(fast_json_may_read(text));
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(text).get(root), simdjson::SUCCESS);
  const auto tree = parse_json(text);
  ASSERT_TRUE(tree);
  EXPECT_EQ(canonical_element_text(root), canonical_json(*tree));
}

}  // namespace
}  // namespace brisol
