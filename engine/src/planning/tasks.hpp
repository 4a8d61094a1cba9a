// Task records: the fields of a note in tasks/ that ranking, scheduling, the day file and the
// console read model work on, and the tolerant loader that reads a whole tasks folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "text/civil.hpp"
#include "vault/note.hpp"

namespace brisol::planning {

struct Task {
  std::optional<std::int64_t> rank_override;
  std::optional<double> slice_hours;  // only values greater than 0 are kept
  std::string stem;                   // file name without its extension
  std::string title;
  std::string status = "active";
  std::string domain = "school";
  std::optional<std::string> course;
  std::optional<std::string> conflicts_with;
  std::optional<DateTime> due;  // a date alone stands for 23:59:00 of that day
  double effort_hours = 1.0;
  std::int64_t importance = 3;
  std::int64_t progress = 0;  // percent; not range-checked
  friend bool operator==(const Task&, const Task&) = default;
};

// (1 - progress / 100) * effort_hours, not clamped.
double remaining_effort(const Task& task);

// What the console's row of a task shows of its note beyond the Task: the note's id and the
// frontmatter texts and marks the row prints. The task table keeps them beside the Task, so that
// a page reads no task note whose table row is fresh.
struct TaskNoteFacts {
  std::optional<std::string> id;
  std::optional<std::string> source_uid;
  std::optional<std::string> created_by;
  std::optional<std::string> importance_reason;
  std::optional<std::string> effort_source;
  std::optional<std::string> effort_confidence;
  bool judged = false;  // `judgment` is a mapping with a key other than "migrated"
  bool split = false;   // `split_of` has a text
  friend bool operator==(const TaskNoteFacts&, const TaskNoteFacts&) = default;
};

// The facts of a note's frontmatter (of anything but a mapping: none of them).
TaskNoteFacts task_note_facts(const YamlValue& frontmatter);

// One note file of tasks/: its Task, or why it could not be read (an Io error, a frontmatter
// error, a field error or an unparseable due date).
struct TaskLoad {
  std::filesystem::path path;
  std::expected<Task, NoteError> task;
  YamlValue frontmatter = YamlValue::mapping();  // of a note that parsed (the console reads it)
  // The note's facts, with a task, where the loader was asked for them.
  std::optional<TaskNoteFacts> facts;
};

// The Task of one parsed note; the first field error ends it.
std::expected<Task, NoteError> task_from_note(const Note& note, const std::filesystem::path& path);

// What the rank run keeps of the loaded entries: the tasks whose status is exactly "active",
// in load order, and the paths of the notes that failed to load.
struct ActiveTasks {
  std::vector<Task> active;
  std::vector<std::filesystem::path> unreadable;
};
ActiveTasks select_active_tasks(std::vector<TaskLoad> loads);

}  // namespace brisol::planning
