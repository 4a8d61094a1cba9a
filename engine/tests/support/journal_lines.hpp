// A journal record line as the writer makes it, for the tests that read and fold day files.
#pragma once

#include <string>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {

// A student's `set` of a task's status, with the given keys added or replaced.
inline JsonValue record_of(const JsonValue& fields) {
  JsonValue r = {{"actor", "student"}, {"device", "A"},  {"evidence", nullptr},
                 {"field", "status"},  {"id", "task_1"}, {"new", "done"},
                 {"old", nullptr},     {"op", "set"},    {"path", "tasks/a.md"},
                 {"run_id", nullptr},  {"seq", 1},       {"ts", "2025-03-01T10:00:00.000Z"},
                 {"via", "cli"}};
  for (const auto& [k, v] : fields.items()) r[k] = v;
  return r;
}

// The same as its line.
inline std::string record_line(const JsonValue& fields) {
  return canonical_json(record_of(fields));
}

}  // namespace brisol::testing
