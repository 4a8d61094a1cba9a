// Test-only probe for the character-reference oracle. Reads one text a line, written as
// hexadecimal bytes, and writes the decoded text the same way:
//   html_refs_probe text|attribute   hex bytes -> hex bytes of decode_html_refs
#include <cstdio>
#include <iostream>
#include <string>

#include "coursework/html_refs.hpp"
#include "hex_lines.hpp"

int main(int argc, char** argv) {
  using namespace brisol::coursework;
  using brisol::probe::from_hex;
  using brisol::probe::to_hex;
  if (argc != 2) {
    std::cerr << "usage: html_refs_probe text|attribute\n";
    return 2;
  }
  const std::string mode = argv[1];
  const RefContext context = mode == "attribute" ? RefContext::kAttribute : RefContext::kText;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << to_hex(decode_html_refs(from_hex(line), context)) << "\n";
  }
  return 0;
}
