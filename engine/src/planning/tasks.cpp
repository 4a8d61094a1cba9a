/*
 * Turns a note's parsed frontmatter into a Task and sorts loaded entries into active tasks and
 * unreadable paths. Small readers handle the fields with their own rules for null or range, and
 * hand back a value or a NoteError. task_from_note passes the first such error up unchanged, so a
 * Task is either built from every field or not given at all.
 */
#include "planning/tasks.hpp"

#include <fmt/format.h>

#include "text/dates.hpp"
#include "vault/vault.hpp"

namespace brisol::planning {

namespace {

// Absent, null, zero and negative all give no value; only a value that cannot be read as a float
// is an error.
std::expected<std::optional<double>, NoteError> read_slice_hours(const YamlValue& fm) {
  NonNullField f = get_non_null_field(fm, "slice_hours");
  if (f.state != NonNullField::State::Present) return std::nullopt;
  auto v = require_float_field(f.value, "slice_hours");
  if (!v) return std::unexpected(v.error());
  if (*v > 0) return *v;
  return std::nullopt;
}

// An absent key gives 1.0, but a key written with nothing after it is an error. Zero and negative
// numbers pass through unchecked.
std::expected<double, NoteError> read_effort_hours(const YamlValue& fm) {
  NonNullField f = get_non_null_field(fm, "effort_hours");
  switch (f.state) {
    case NonNullField::State::Absent:
      return 1.0;
    case NonNullField::State::Null:
      return std::unexpected(NoteError::bad_field("effort_hours is null"));
    case NonNullField::State::Present:
      break;
  }
  return require_float_field(f.value, "effort_hours");
}

// Null counts as no override here, unlike in read_effort_hours.
std::expected<std::optional<std::int64_t>, NoteError> read_rank_override(const YamlValue& fm) {
  NonNullField f = get_non_null_field(fm, "rank_override");
  if (f.state != NonNullField::State::Present) return std::nullopt;
  auto v = require_int_value(f.value, "rank_override");
  if (!v) return std::unexpected(v.error());
  return *v;
}

}  // namespace

TaskNoteFacts task_note_facts(const YamlValue& fm) {
  TaskNoteFacts facts;
  facts.id = get_field_text(fm, "id");
  facts.source_uid = get_field_text(fm, "source_uid");
  facts.created_by = get_field_text(fm, "created_by");
  facts.importance_reason = get_field_text(fm, "importance_reason");
  facts.effort_source = get_field_text(fm, "effort_source");
  facts.effort_confidence = get_field_text(fm, "effort_confidence");
  if (const YamlValue* judgment = get_field(fm, "judgment"); judgment && judgment->is_mapping()) {
    for (const auto& [key, value] : judgment->as_mapping()) {
      const auto text = field_text(key);
      // A key with no text form also counts as judged. {migrated: true, score: 2} is judged
      // because of score; {migrated: 1} and an empty mapping are not.
      if (!text || *text != "migrated") {
        facts.judged = true;
        break;
      }
    }
  }
  facts.split = get_field_text(fm, "split_of").has_value();
  return facts;
}

// With effort_hours 2, progress 50 gives 1.0 and progress 150 gives -1.0, so callers must cope
// with a negative result.
double remaining_effort(const Task& task) {
  return (1.0 - static_cast<double>(task.progress) / 100.0) * task.effort_hours;
}

std::expected<Task, NoteError> task_from_note(const Note& note, const std::filesystem::path& path) {
  const YamlValue& fm = note.frontmatter;
  Task t;
  t.stem = vault::file_stem_text(path);

  // The order of the reads decides which error a note with several bad fields reports; tests rely
  // on slice_hours coming first.
  auto slice = read_slice_hours(fm);
  if (!slice) return std::unexpected(slice.error());
  t.slice_hours = *slice;
  // The stem is the fallback title, so it must be set before this.
  t.title = task_field_text(fm, "title").value_or(t.stem);
  auto due = parse_note_datetime(get_field(fm, "due"));
  if (!due) return std::unexpected(due.error());
  t.due = *due;
  auto effort = read_effort_hours(fm);
  if (!effort) return std::unexpected(effort.error());
  t.effort_hours = *effort;
  auto importance = read_int_field(fm, "importance", 3);
  if (!importance) return std::unexpected(importance.error());
  t.importance = *importance;
  t.status = task_field_text(fm, "status").value_or("active");
  auto progress = read_int_field(fm, "progress", 0);
  if (!progress) return std::unexpected(progress.error());
  t.progress = *progress;
  t.course = task_field_text(fm, "course");
  t.domain = task_field_text(fm, "domain").value_or("school");
  auto rank_override = read_rank_override(fm);
  if (!rank_override) return std::unexpected(rank_override.error());
  t.rank_override = *rank_override;
  t.conflicts_with = task_field_text(fm, "conflicts_with");
  return t;
}

// A readable task with another status, such as "done" or "Active", lands in neither list.
ActiveTasks select_active_tasks(std::vector<TaskLoad> loads) {
  ActiveTasks out;
  for (auto& load : loads) {
    if (!load.task) {
      out.unreadable.push_back(std::move(load.path));
    } else if (load.task->status == "active") {
      out.active.push_back(std::move(*load.task));
    }
  }
  return out;
}

}  // namespace brisol::planning
