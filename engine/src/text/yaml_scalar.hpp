// Scalar forms of the YAML writer: the text of each scalar kind, the character classes, the
// analysis that decides which styles can hold a text, and whether a plain text would read back
// as another type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/yaml_emit.hpp"

namespace brisol::yaml_scalar {

// The text decoded into code points; a stray byte becomes U+FFFD.
std::vector<char32_t> code_points(std::string_view s);

bool is_break(char32_t c);
bool is_blank_or_end(char32_t c);
bool is_printable(char32_t c);

// Which styles can write a text unchanged.
struct Analysis {
  bool empty = false;
  bool multiline = false;
  bool allow_flow_plain = true;
  bool allow_block_plain = true;
  bool allow_single_quoted = true;
};
Analysis analyze(const std::vector<char32_t>& s);

// True when the plain text would read back as anything but a string: under the YAML 1.1
// resolvers, or under the core schema our own reader uses (so "09" or "1e5" are quoted).
bool plain_reads_as_other_type(const std::string& text);

// The scalar text of a non-collection node, and the tag written before a quoted non-text scalar.
std::string scalar_text(const YamlOut& v);
std::string_view tag_text(YamlOut::Kind k);

}  // namespace brisol::yaml_scalar
