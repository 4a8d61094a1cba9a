// Reads one YAML document into a YamlValue tree (libyaml's event API, our own tree builder).
// Untagged plain scalars resolve by the YAML 1.2 core schema; quoted and block scalars are
// strings; a duplicate mapping key, a second document, too deep nesting or too many alias
// expansions are errors.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "text/yaml_value.hpp"

namespace brisol {

// Nesting depth of collections accepted by the reader (and by writers walking read trees).
inline constexpr std::size_t kYamlMaxDepth = 256;
// Nodes that alias expansion may add to one document.
inline constexpr std::size_t kYamlAliasNodeBudget = 100000;

// The value of the single document in `text` (null for an empty stream), or the reader's error
// text (without any prefix; callers wrap it, e.g. NoteError's "yaml: {}").
std::expected<YamlValue, std::string> parse_yaml_document(std::string_view text);

// What an untagged plain scalar of this text reads as: null, bool, integer, float or string.
YamlValue resolve_plain_scalar(std::string_view text);

}  // namespace brisol
