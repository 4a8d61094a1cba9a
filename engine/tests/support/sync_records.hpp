// A journal record as a desktop writes it (a student's `set` of a task's status), for the sync
// tests that push, pull and reconcile records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {

// Whether the record is the create of a sync card (an amend card the sync filed, or a commitment
// card): those never leave their desktop, nor does any record of their ids. The notes a pull
// placed (sync's creates of another desktop's notes) are everyone's.
inline bool creates_sync_card(const JsonValue& record) {
  if (!record.is_object() || record.value("op", JsonValue()) != "create") return false;
  const auto made = record.find("new");
  if (made == record.end() || !made->is_object()) return false;
  const JsonValue kind = made->value("kind", JsonValue());
  return made->value("created_by", JsonValue()) == "agent:brisol.sync" ||
         kind == "commitment-ask" || kind == "commitment-check";
}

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

// A vault that was migrated: its one note, tasks/welcome.md, and the journal's first record, the
// migration's create of it, so that the planning run's hand-edit pass runs there.
inline void write_migrated_welcome(const std::filesystem::path& vault) {
  write_file(vault / "tasks/welcome.md", "---\nid: task_00000000f0\ntitle: Welcome\n---\n");
  write_file(vault / "state/journal/2026-03-01.jsonl",
             canonical_json(JsonValue{{"ts", "2026-03-01T08:00:00.000Z"},
                                      {"device", "a-desk"},
                                      {"actor", "system:migration"},
                                      {"via", "cli"},
                                      {"run_id", nullptr},
                                      {"op", "create"},
                                      {"id", "task_00000000f0"},
                                      {"path", "tasks/welcome.md"},
                                      {"field", nullptr},
                                      {"old", nullptr},
                                      {"new", {{"id", "task_00000000f0"}, {"title", "Welcome"}}},
                                      {"evidence", nullptr},
                                      {"seq", 1}}) +
                 "\r\n");
}

}  // namespace brisol::testing
