// The task table, state/.task-table: the Task (or the load error) of every note in tasks/, kept
// with the file's identity and change stamps, so that a run over unchanged tasks reads one file
// instead of parsing every task note. Like the note table it is derived: safe to delete, and a
// missing or damaged table only means every task is read once more and the table written anew.
#pragma once

#include <filesystem>
#include <vector>

#include "planning/tasks.hpp"

namespace brisol::planning {

// The run's load: of every "*.md" entry directly in vault/tasks, in path order, with its Task or
// why it could not be read (a missing folder gives nothing; a bad note is its own failed entry),
// what select_active_tasks keeps, each task as its note gives it but without its frontmatter
// (left an empty mapping): a note whose stamps match the table's row and lie more than the file
// system's time granularity before the table's write is taken from the table. The table is
// written again when what it would hold differs from the file, or when rows too close to its
// write have since grown old enough to be trusted; failures to write are ignored.
ActiveTasks load_active_tasks_through_table(const std::filesystem::path& vault);
// Every entry the same way, never writing the table: for readers that must leave the vault as it
// is. Each task comes with its note's facts (TaskLoad::facts), from the table where its row is
// fresh.
std::vector<TaskLoad> read_tasks_through_table(const std::filesystem::path& vault);

std::filesystem::path task_table_path(const std::filesystem::path& vault);

}  // namespace brisol::planning
