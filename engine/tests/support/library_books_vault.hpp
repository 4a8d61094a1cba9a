// A one-note vault for the whole-process tests that fail or cut short the engine's calls on it:
// the library-books task with the student's create in the journal, and runs on one desk whose
// clocks move on ten minutes a run.
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "support/support.hpp"

namespace brisol::testing {

inline constexpr std::string_view kLibraryBooks =
    "---\nid: task_00000000bb\ntitle: Library books\nstatus: active\nimportance: 2\n"
    "effort_hours: 1\n---\nReturn them.\n";

inline void write_library_books_vault(const fs::path& root) {
  write_file(root / "config/actor.yaml", "human_actor: student\n");
  write_file(root / "tasks/library-books.md", kLibraryBooks);
  write_file(root / "state/journal/2026-03-01.jsonl",
             R"({"actor": "system:migration", "device": "desk", "evidence": null, )"
             R"("field": null, "id": "task_00000000bb", "new": {"effort_hours": 1, )"
             R"("id": "task_00000000bb", "importance": 2, "status": "active", )"
             R"("title": "Library books"}, "old": null, "op": "create", )"
             R"("path": "tasks/library-books.md", "run_id": null, "seq": 1, )"
             R"("ts": "2026-03-01T14:00:00.100Z", "via": "cli"})"
             "\r\n");
}

// The n-th run's options (from 0): its clock starts ten minutes after the run before, so that
// records of later runs carry later times.
inline RunOptions desk_run(int n) {
  const int minutes = 10 * n;
  return RunOptions{
      .env = {{"BRISOL_DEVICE", "desk"}},
      .faketime = fmt::format("2026-03-04 {:02}:{:02}:00", 8 + minutes / 60, minutes % 60),
      .tz = "America/New_York"};
}

}  // namespace brisol::testing
