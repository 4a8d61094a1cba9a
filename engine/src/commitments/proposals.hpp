// Commitment proposals: the weekly series of the student's calendars that are neither confirmed
// nor declined (a class, lab, shift, club...), and one planning-day window ("Your day") made
// from wake-up and bedtime series. Also the active courses no class covers, the series that
// describe the same commitment as another, and the course-map warnings the calendar cares
// about. Everything here is computed from values the caller loaded; nothing is written.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/calendar_series.hpp"
#include "commitments/commitments.hpp"
#include "commitments/series_class.hpp"
#include "commitments/week_template.hpp"
#include "courses/course_map.hpp"
#include "journal/journal.hpp"
#include "text/civil.hpp"
#include "text/json_fwd.hpp"
#include "text/yaml_value.hpp"

namespace brisol::commitments {

// The default level of a proposed kind: hard for class, lab, work and exam; optional for
// office-hours and planning-day; soft otherwise.
CommitmentLevel proposal_level(std::string_view kind);

// The series by source_uid; of two with the same source_uid (one series on two calendars) the
// preferred: a "google:" calendar first, then the smaller calendar key.
std::map<std::string, const calendar::CalendarSeries*> series_by_source_uid(
    const std::vector<calendar::CalendarSeries>& series);

// The proposals, ordered by source_uid. The planning run skips office hours; the commitments
// command does not.
std::vector<CommitmentDraft> build_commitment_proposals(
    const std::vector<calendar::CalendarSeries>& series, const CommitmentSet& loaded,
    const courses::CourseMap& course_map, const std::vector<std::string>& recurring_names,
    const WeekTemplate& week, const std::set<std::string>& change_card_uids, const Date& run_date,
    bool skip_office_hours);

// (slug, title) of the active course notes of courses/, by slug then title, one per slug. A note
// that could not be read is passed over; `unread`, when given, gets the first one's text
// ("courses/{file}: it could not be read ({reason})").
std::vector<std::pair<std::string, std::string>> list_active_courses(
    const std::filesystem::path& vault, std::optional<std::string>* unread = nullptr);

// The canonical course keys that class commitments claim (their course, else a course code in
// their title).
std::set<std::string> class_course_keys(const std::vector<Commitment>& commitments,
                                        const AliasTable& aliases);
bool course_has_class(const std::vector<Commitment>& commitments, std::string_view course,
                      const AliasTable& aliases);

// The active courses that no class commitment and no class proposal covers.
std::vector<std::pair<std::string, std::string>> courses_without_class(
    const std::filesystem::path& vault, const std::vector<Commitment>& commitments,
    const std::vector<CommitmentDraft>& proposals, const courses::CourseMap& course_map);

// The weekly slots of a meets list, sorted and without repeats.
std::vector<MeetSlotKey> weekly_meets_pattern(const std::vector<calendar::MeetsEntry>& meets);
// Whether two meets lists have the same weekly slots (order and repeats do not count).
bool same_weekly_pattern(const std::vector<calendar::MeetsEntry>& a,
                         const std::vector<calendar::MeetsEntry>& b);

// The shape with the draft's course and the one without it.
std::vector<CommitmentShape> commitment_shapes(const CommitmentDraft& draft,
                                               const courses::CourseMap& course_map);
// A confirmed commitment's shape.
CommitmentShape commitment_shape(const Commitment& commitment,
                                 const courses::CourseMap& course_map);

bool proposal_matches_shape(const SeriesProposal& proposal, const CommitmentShape& shape);

// The two shapes of a Weekly series (course map, no recurring names); none otherwise.
std::vector<CommitmentShape> series_shapes(const calendar::CalendarSeries& series,
                                           const courses::CourseMap& course_map);

// The given source_uid and every series of the series file that has a shape among `shapes`
// (extended first by the shapes of the given series, when the file holds it).
std::set<std::string> series_matching_commitment(const std::filesystem::path& vault,
                                                 const std::string& source_uid,
                                                 std::vector<CommitmentShape>& shapes,
                                                 const courses::CourseMap& course_map);

// The course map's "code {}: claimed by both ..." warnings whose code is in a series title.
std::vector<std::string> select_code_conflict_warnings(
    const std::vector<std::string>& warnings, const std::vector<calendar::CalendarSeries>& series);

// The draft as the mapping a card stores and create_commitment reads: kind, title and window
// for the planning day; kind, level, title, course, where, meets, from and until otherwise.
JsonValue build_commitment_fields(const CommitmentDraft& draft);

// A confirmed commitment whose calendar entry now looks different: the proposed values (`now`)
// and the current ones (`was`), both YAML mappings with the same keys in the same order.
struct ChangeProposal {
  std::string target;      // the commitment's vault path, "/" separators
  std::string source_uid;  // the commitment's current source_uid
  std::string title;       // the commitment's title
  YamlValue now = YamlValue::mapping();
  YamlValue was = YamlValue::mapping();
};

ChangeProposal build_change_proposal(const Commitment& commitment, YamlValue now, YamlValue was);

// What the student decided by hand, for a class or lab whose series moved: whether that field of
// the note was last set by a person.
struct HeldFields {
  bool meets = false;
  bool where = false;
};

// The series that continues a class or lab whose own series ended or stopped: a current series
// of the same kind and course key, with other weekly slots, first seen on or after `start`, not
// declined and not already a confirmed commitment. Proposes its meets and where (unless the
// student holds them) and its source_uid.
std::optional<ChangeProposal> match_class_to_series(
    const Commitment& commitment, const courses::CourseMap& course_map,
    const std::vector<SeriesProposal>& proposals, std::string_view current_source_uid,
    const std::optional<Date>& start, const Date& run_date, const std::set<std::string>& declined,
    const std::set<CommitmentShape, ShapeLess>& confirmed_shapes, HeldFields held);

// Whether a person set `field` of the note `id` (a `set` record; agents and the system do not
// count), or the gap that keeps the journal from telling. Any field name may be asked.
std::expected<bool, journal::JournalGap> commitment_field_set_by_human(journal::Journal& journal,
                                                                       std::string_view id,
                                                                       std::string_view field);

// "{}: not a current proposal; skipped".
std::string format_not_current_proposal(std::string_view source_uid);

}  // namespace brisol::commitments
