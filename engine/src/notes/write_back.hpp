// Writing a journaled change back into a note: the rules the re-apply of a lost write and the
// roll-forward of a write cut short share, so both answer the same records the same way.
#pragma once

#include <string_view>

#include "text/json_value.hpp"
#include "text/yaml_value.hpp"

namespace brisol::notes {

// Whether a field named by a journal record may be written back into a note: not `id`, which is
// how a record finds its note, without a name fault, and its line "field: ..." reads as that one
// key, so writing it can change no other field nor leave the frontmatter unreadable.
bool is_writable_journaled_field(std::string_view field);

// Whether a note with this frontmatter lost the change of `field` from `old_value` to
// `new_value`: it holds the value before the change and not the change's own (any other value
// is a later change). An absent field counts as null.
bool lost_change(const YamlValue& frontmatter, std::string_view field, const JsonValue& old_value,
                 const JsonValue& new_value);

}  // namespace brisol::notes
