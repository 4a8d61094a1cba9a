// JsonValue: a JSON document as read (nlohmann's tree: unsigned, signed and float numbers kept
// apart; object keys sorted). Writing is our own canonical writer; equality is our own
// kind-sensitive json_equal (the library's == calls 2 and 2.0 equal).
#pragma once

#include <nlohmann/json.hpp>

#include "text/json_fwd.hpp"
