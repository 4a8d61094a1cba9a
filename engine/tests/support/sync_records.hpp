// A journal record as a desktop writes it (a student's `set` of a task's status), for the sync
// tests that push, pull and reconcile records.
#pragma once

#include <cstdint>
#include <string>

#include "text/json_value.hpp"

namespace brisol::testing {

inline JsonValue status_set_record(std::string ts, std::string path, std::int64_t seq,
                                   std::string device) {
  return {{"ts", std::move(ts)},
          {"device", std::move(device)},
          {"actor", "human:sam"},
          {"via", "cli"},
          {"run_id", nullptr},
          {"op", "set"},
          {"id", "task_0123456789"},
          {"path", std::move(path)},
          {"field", "status"},
          {"old", "active"},
          {"new", "done"},
          {"evidence", nullptr},
          {"seq", seq}};
}

}  // namespace brisol::testing
