/*
 * Checks the orderings on pairs where byte order, whole-string order and component order disagree.
 */
#include "text/orders.hpp"

#include <gtest/gtest.h>

namespace brisol {
namespace {

TEST(Orders, TextsByBytesAndPathsByComponent) {
  EXPECT_TRUE(compare_text("Z", "a") < 0);
  // "z" is 0x7A and the other text starts with 0xC3, which would sort first if bytes were compared
  // as signed.
  EXPECT_TRUE(compare_text("z", "\xC3\xA9") < 0);
  EXPECT_TRUE(compare_text("ab", "abc") < 0);
  EXPECT_TRUE(compare_path("a/b", "a.b/c") < 0);  // as whole strings a.b/c would come first
  EXPECT_TRUE(compare_text("a/b", "a.b/c") > 0);
  EXPECT_TRUE(compare_path("a//b/./c", "a/b/c") == 0);
  EXPECT_TRUE(compare_path("a", "a/b") < 0);
  // As whole strings "-" (0x2D) would sort before "/" (0x2F).
  EXPECT_TRUE(vault_path_order("tasks/a/b.md", "tasks/a-b.md"));
  EXPECT_TRUE(text_then_path_order({"x", "a/b"}, {"x", "a.b/c"}));
  EXPECT_TRUE(text_then_path_order({"a", "z"}, {"b", "a"}));
  EXPECT_TRUE(cmp_text_pair({"a", "z"}, {"b", "a"}));
  EXPECT_TRUE(cmp_text_pair({"a", "a"}, {"a", "b"}));
}

}  // namespace
}  // namespace brisol
