// What a whole-process test reads back of a vault after its runs: a note's id, and the passes
// step's message of the latest planning run.
#pragma once

#include <string>

#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/note_fields.hpp"
#include "vault/note.hpp"

namespace brisol::testing {

inline std::string id_in(const fs::path& note) {
  auto loaded = vault::load_note(note);
  return loaded ? get_field_text(loaded->frontmatter, "id").value_or("") : "<no note>";
}

inline std::string passes_message(const fs::path& vault) {
  std::string message;
  for (const auto& e : fs::directory_iterator(vault / "state/runs")) {
    for (const std::string& line : lines_of(read_file(e.path()))) {
      if (line.empty()) continue;
      const JsonValue r = parse_json(line).value_or(nullptr);
      if (r.is_object() && r["phase"] == "end") {
        message = r["steps"][0]["message"].get<std::string>();
      }
    }
  }
  return message;
}

}  // namespace brisol::testing
