#include "vault/table_seal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/canonical_json.hpp"

namespace brisol::vault {
namespace {

// A small table's digest is the SHA-256 of its bytes; a large one's is taken block by block.
// Either way the closing line proves every byte before it and nothing else passes.
TEST(TableSeal, TheClosingLineProvesEveryByteBeforeIt) {
  const std::string small = "brisol t 1\nrow a\nrow b\n";
  EXPECT_EQ(table_end_line(small, 2), "end\t2\t" + sha256_hex(small) + "\n");
  std::string large = "brisol t 1\n";
  while (large.size() < (std::size_t{5} << 20) / 2) large += "tasks/a-long-name.md\t1\t2\t3\n";
  EXPECT_NE(table_digest(large), sha256_hex(large));
  EXPECT_EQ(table_digest(large), table_digest(std::string(large)));
  for (const std::string& body : {small, large}) {
    const std::string whole = body + table_end_line(body, 7);
    const auto sealed = open_sealed_table(whole);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->body, body);
    EXPECT_EQ(sealed->count, 7u);
    // One byte changed at the start, in the last block, or in the closing line; the line cut or
    // missing; a count that is no number; no digest.
    std::vector<std::string> spoiled;
    for (const std::size_t at : {std::size_t{0}, body.size() - 2, whole.size() - 3}) {
      std::string text = whole;
      text[at] = text[at] == '1' ? '2' : '1';
      spoiled.push_back(text);
    }
    spoiled.push_back(whole.substr(0, whole.size() - 1));
    spoiled.push_back(whole.substr(0, body.size()));
    spoiled.push_back(body + "end\t7\n");
    spoiled.push_back(body + "end\tx\t" + table_digest(body) + "\n");
    spoiled.push_back(body + "end\t\t" + table_digest(body) + "\n");
    for (const std::string& text : spoiled) {
      EXPECT_FALSE(open_sealed_table(text).has_value()) << text.substr(text.size() - 80);
    }
  }
  EXPECT_FALSE(open_sealed_table("").has_value());
  EXPECT_TRUE(open_sealed_table(table_end_line("", 0)).has_value());
}

}  // namespace
}  // namespace brisol::vault
