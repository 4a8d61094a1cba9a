// JsonValue declared without the JSON library's definitions: for headers that only pass JSON
// values along, so the many files that include them do not each parse the whole library.
// A file that builds, reads or copies JSON values includes text/json_value.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace brisol {
using JsonValue = nlohmann::json;
}  // namespace brisol
