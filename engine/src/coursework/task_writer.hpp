// The coursework task writer: turns the items one coursework run fetched from its sources into
// task notes. A known uid updates its task's title, due date and vendor effort; a new item becomes
// a note in tasks/; the past items of a source seen for the first time go straight to archive/ as
// imported-past; a uid the student imported once and then deleted stays deleted. Also the due
// text form the LMS ingest shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/dates.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"

namespace brisol::coursework {

// One assignment as a coursework source reports it.
struct CourseworkItem {
  std::string uid;                    // "{source}:{id at the source}"; becomes source_uid
  std::string slug;                   // file-name stem of a new note
  std::string title;                  // line breaks become blanks before use
  std::optional<std::string> course;  // none or empty: course null
  CivilDateTime due;                  // in the coursework time zone
  double effort_hours = 0.0;
  std::string effort_confidence;
  std::string effort_source;  // "vendor" when the site gave the effort
  std::int64_t importance = 0;
  std::string importance_reason;
  std::int64_t progress = 0;
  std::string created_by;  // the source word: zybooks or vhl
  std::string body;        // markdown body of a new note
};

// "%Y-%m-%d" of a date; "%Y-%m-%dT%H:%M" of a date-time (seconds dropped).
std::string format_due_text(std::chrono::year_month_day date);
std::string format_due_text(const CivilDateTime& date_time);

// Whether a note's due value and a due text read as different date-times: false only when both
// read (a date alone meaning 23:59) and agree, both none included; an unreadable one differs.
bool due_differs(const YamlValue* note_due, std::string_view due_text);

// A known task's status: its `status` text, "active" when absent or not a single value.
std::string task_status(const YamlValue& frontmatter);

// Whether the note lies directly in a folder named archive.
bool lies_in_archive(const std::filesystem::path& path);

// Writes the items' notes (through the note writer, each as "agent:coursework.{created_by}" with
// the context's via and run id) and returns the report lines, or the error text that stopped the
// writer (tasks/ cannot be made, a create failed, the ledger cannot be read or written). A dry run
// makes tasks/ when missing and writes nothing else.
std::expected<std::vector<std::string>, std::string> write_coursework_tasks(
    std::span<const CourseworkItem> items, const std::filesystem::path& vault, bool dry_run,
    const vault::WriteCtx& ctx);

}  // namespace brisol::coursework
