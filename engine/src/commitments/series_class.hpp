// What a recurring calendar series is to the student: a weekly class, lab, shift, club or
// meeting (a commitment), the start or end of the day, or nothing worth proposing; and the
// shape of a commitment (kind, course key or title, weekly slots) by which series, notes and
// cards are matched. Titles are normalised and lower-cased with Unicode's properties, so every
// run computes the same bytes.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "calendar/calendar_series.hpp"
#include "calendar/meets.hpp"
#include "commitments/commitments.hpp"
#include "commitments/series_file.hpp"
#include "courses/course_map.hpp"
#include "text/civil.hpp"
#include "text/orders.hpp"

namespace brisol::commitments {

// Course-code key to course slug (CourseMap::aliases).
using AliasTable = std::map<std::string, std::string>;

struct SeriesClass {
  struct Ignored {
    friend bool operator==(const Ignored&, const Ignored&) = default;
  };
  // kind: "class", "lab", "office-hours", "work", "club" or "meeting"; course: a course slug.
  struct Weekly {
    std::string kind;
    std::optional<std::string> course;
    friend bool operator==(const Weekly&, const Weekly&) = default;
  };
  struct DayMarker {
    bool wake = false;
    bool sleep = false;
    friend bool operator==(const DayMarker&, const DayMarker&) = default;
  };
  std::variant<Ignored, Weekly, DayMarker> value;
  friend bool operator==(const SeriesClass&, const SeriesClass&) = default;
};

// Kind, course key (absent before present), title, then the slots (weekday, start, end) as an
// ordered set, a shorter prefix first. Texts compare by bytes.
struct CommitmentShape {
  std::string kind;
  std::optional<std::string> course;  // a non-empty canonical course key
  std::string title;                  // empty whenever course is present
  std::vector<MeetSlotKey> meets;     // sorted, no duplicates
};
bool operator==(const CommitmentShape& a, const CommitmentShape& b);
bool shape_order(const CommitmentShape& a, const CommitmentShape& b);
struct ShapeLess {
  bool operator()(const CommitmentShape& a, const CommitmentShape& b) const {
    return shape_order(a, b);
  }
};

struct SeriesProposal {
  std::string kind;
  CommitmentShape shape;                 // built with the course
  CommitmentShape shape_without_course;  // built without it
  std::optional<std::string> course;     // the classification's course slug
  std::string source_uid;
  const calendar::CalendarSeries* series = nullptr;  // borrowed from the series file
};

SeriesClass classify_series(const calendar::CalendarSeries& series,
                            const courses::CourseMap& course_map,
                            const std::vector<std::string>& recurring_names);

CommitmentShape build_commitment_shape(std::string_view kind,
                                       const std::optional<std::string>& course,
                                       std::string_view title,
                                       const std::vector<calendar::MeetsEntry>& meets,
                                       const AliasTable& aliases);
CommitmentShape confirmed_commitment_shape(const Commitment& commitment, const AliasTable& aliases);

// The course_code_key of the text, through the alias table to its course's key when known.
std::string canonicalize_course_key(std::string_view text, const AliasTable& aliases);
// (course slug, rest) when a normalised title starts with a known course code.
std::optional<std::pair<std::string, std::string>> course_from_title(std::string_view title,
                                                                     const AliasTable& aliases);
// 'CS 101 - Lecture!' gives 'CS 101 Lecture'.
std::string normalize_series_title(std::string_view title);
bool is_sleep_title(std::string_view title);
bool has_overnight_instance(const std::vector<calendar::SeriesInstance>& instances);
bool is_series_current(const std::map<std::string, Date>& calendars,
                       const calendar::CalendarSeries& series);

// Walks the series of a series file one per source_uid (under two calendars, the one the
// proposals prefer: "google:" first, then the calendar key), in source_uid order, and yields
// the current ones classified Weekly. Borrows everything it is given.
struct SeriesCandidates {
  const SeriesFile& file;
  const courses::CourseMap& course_map;
  const std::vector<std::string>& recurring_names;
  std::size_t cursor = 0;
};
std::optional<SeriesProposal> next_series_candidate(SeriesCandidates& candidates);

}  // namespace brisol::commitments
