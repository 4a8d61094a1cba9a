// Task rows of the console: what one task says on the page (its dates, hours, the start-by
// sentence, urgency and the badge of a pending amendment), which due bucket a task falls in,
// the rows of a list view, the display order of rows and the count-and-hours of a task list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/surface_model.hpp"
#include "planning/scheduling.hpp"
#include "planning/tasks.hpp"
#include "text/civil.hpp"
#include "text/yaml_value.hpp"
#include "vault/note.hpp"

namespace brisol::console {

using planning::SchedulingContext;
using planning::Task;

// The note facts of each active task (its id and what its row prints of the frontmatter), by
// file stem: given with the task, taken from a given frontmatter, or read from the note the first
// time a row asks, so that a page reads only the notes of the rows it shows.
class TaskNotes {
 public:
  void insert_or_assign(std::string stem, planning::TaskNoteFacts facts);
  // The note at `path` holds the frontmatter of `stem`; it is read when first asked for.
  void insert_or_assign(std::string stem, std::filesystem::path path);
  // The facts of `stem` (none of them for a note that no longer reads), or nullptr when the stem
  // is not an active task's.
  const planning::TaskNoteFacts* find(std::string_view stem) const;

 private:
  struct Entry {
    std::optional<std::filesystem::path> path;  // still to read
    mutable std::optional<planning::TaskNoteFacts> facts;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

// One pending amend card as the rows see it.
struct AmendmentRecord {
  OptText target;
  std::string title;
  std::string urgency;  // "increases", "decreases" or "neutral"
  std::string stem;     // the card's file stem
  YamlValue changes = YamlValue::mapping();
  std::int64_t age_days = 0;
};

// The frontmatter `id` as text; the stem when the note has none (or is not in the map).
std::string task_row_id(const TaskNotes& notes, std::string_view stem);

// The row of one task on `today`; `amendments` gives the badge (empty for recommended rows).
SurfaceRow build_task_row(const SchedulingContext& ctx, const Task& task, const TaskNotes& notes,
                          const Date& today, const std::vector<AmendmentRecord>& amendments);

// "undated", "overdue", "week" or "later" by whole days from today to the due date.
std::string_view due_bucket(const std::optional<DateTime>& due, const Date& today);

// "No due date", "Overdue", "Due today", "Due {Mon..Sun}" or "Later".
std::string must_do_group_label(const std::optional<DateTime>& due, const Date& today);

using TaskRow = std::pair<const Task*, SurfaceRow>;

// The rows of a list view's horizon ("all" takes every task), in task order.
std::vector<TaskRow> list_rows(const std::vector<Task>& ranked, std::string_view horizon,
                               const SchedulingContext& ctx, const TaskNotes& notes,
                               const Date& today, const std::vector<AmendmentRecord>& amendments);

// The rows by start-by date, then due date-time (absent after present), rank order among equals.
std::vector<SurfaceRow> sort_rows_by_start(const SchedulingContext& ctx, std::vector<TaskRow> rows);

// The number of tasks and round1 of their summed unrounded remaining hours.
NavCount remaining_hours_total(const std::vector<Task>& tasks);

// "{month}/{day}" of a due date-time, and "%Y-%m-%dT%H:%M".
std::string due_text(const DateTime& due);

}  // namespace brisol::console
