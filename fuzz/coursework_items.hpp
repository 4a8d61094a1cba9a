// What every coursework item must be, whichever site it came from: a uid of the site's prefix,
// a slug that stays a file name inside tasks/, a real due date, finite hours, a
// well-formed title; and completion reports under their source.
#pragma once

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "coursework/coursework_source.hpp"
#include "coursework/task_writer.hpp"
#include "fuzz_support.hpp"
#include "text/utf8.hpp"

namespace brisol::fuzz {

inline void check_coursework_items(const std::vector<coursework::CourseworkItem>& items,
                                   std::string_view source) {
  const std::string prefix = std::string(source) + ":";
  for (const auto& item : items) {
    check(item.uid.starts_with(prefix) && is_valid_utf8(item.uid), "a malformed uid", item.uid);
    check(!item.slug.empty() && is_valid_utf8(item.slug), "an empty or ill-formed slug");
    check(item.slug.find_first_of("/\\:") == std::string::npos && item.slug.front() != '.' &&
              no_controls(item.slug),
          "a slug that is not a plain file name", item.slug);
    check(!item.title.empty() && is_valid_utf8(item.title), "an empty or ill-formed title");
    check(item.due.date.ok(), "a due date that is not a real date");
    check(std::isfinite(item.effort_hours) && item.effort_hours >= 0, "effort not a finite number");
    check(item.created_by == source, "an item of another source");
    check(is_valid_utf8(item.body) && is_valid_utf8(item.importance_reason), "ill-formed texts");
  }
}

inline void check_reports(const std::vector<coursework::CompletionReport>& reports,
                          std::string_view source) {
  for (const auto& report : reports) {
    check(report.source == source && report.uid.starts_with(std::string(source) + ":"),
          "a report of another source", report.uid);
  }
}

}  // namespace brisol::fuzz
