// A journal record line as the writer makes it, for the tests that read and fold day files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_reader.hpp"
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

// A fresh read of the day files in `folder` through a handle of its own, as the journal's reader
// gives it: the records, with the read's warnings in `warnings`.
inline journal::JournalRecords read_journal_folder(
    const std::filesystem::path& folder, std::vector<std::string>& warnings,
    std::optional<std::string_view> since = std::nullopt, std::string_view holding = {}) {
  journal::Journal handle = journal::journal_open(folder.parent_path(), folder);
  const journal::JournalRead read = journal::load_journal_records(handle, since, holding);
  warnings = handle.warnings;
  return *read.records;
}

}  // namespace brisol::testing
