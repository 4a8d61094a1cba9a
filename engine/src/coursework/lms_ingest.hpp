// LMS ingest: the events of the student's LMS calendar feed (the Blackboard .ics export) as
// task notes. Each event creates a task in tasks/ (or, on the vault's first run, an already past
// one straight in archive/), keeps the title and due date of its earlier task in step with the
// feed, proposes an amend card where the student set that field by hand, or says why it was
// skipped. Every uid turned into a task goes into the ingest-seen ledger, so a task the student
// removed is never created again.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "courses/course_match.hpp"
#include "ics/ics_time.hpp"
#include "journal/journal.hpp"
#include "text/yaml_value.hpp"
#include "text/zone_fwd.hpp"
#include "vault/actors.hpp"

namespace brisol::coursework {

// One VEVENT of the feed, in feed order.
struct LmsEvent {
  std::string uid;                  // as written; never empty
  std::string title;                // SUMMARY cleaned (see read_lms_events); never empty
  std::string description;          // DESCRIPTION unescaped and trimmed; empty when absent
  std::string vevent_text;          // the event's unfolded lines, joined with "\n"
  std::optional<ics::IcsTime> due;  // the first of DUE, DTEND, DTSTART; none without any
};

// A summary's one bracketed group at its end, with the blanks around it.
inline constexpr std::string_view TRAILING_BRACKET_PATTERN = R"(\s*\[[^\]]*\]\s*$)";

struct LmsFeed {
  std::vector<LmsEvent> events;
  // Events without a uid or title, with an unreadable due, or left open without their end.
  std::size_t malformed = 0;
};

// The events of a feed's bytes: each VEVENT's properties (the first of each name counts); the
// title is SUMMARY unescaped with line breaks as blanks, trimmed, its trailing bracketed tag
// removed, trimmed again; due times are read in `zone`.
LmsFeed read_lms_events(std::string_view feed_bytes, const date::time_zone* zone);

// The course of an event: the course_map rows matched against its uid, then against its
// SUMMARY and CATEGORIES values (unescaped, joined with "\n"), the raw bracketed tag included.
std::optional<std::string> match_event_course(const LmsEvent& event,
                                              std::span<const courses::CourseMapRow> rows);

// Whether the journal holds a `set` of that note's field by a human; no without an id; the gap
// when a day file could not be read (it may hold one).
std::expected<bool, journal::JournalGap> field_set_by_human(const std::optional<std::string>& id,
                                                            journal::Journal& journal,
                                                            std::string_view field);

// A title as a JSON string literal written in ASCII: characters from U+0080 as \uXXXX and those
// above U+FFFF as the YAML escape \UXXXXXXXX (never as a surrogate pair, which YAML refuses).
std::string ascii_json_text(std::string_view text);

// Turns the events into notes and returns the action lines, in event order. Never fails as a
// whole: each failure is a line or passed over. Writes go through the note writer under `ctx`.
std::vector<std::string> run_ingest(std::span<const LmsEvent> events,
                                    const std::filesystem::path& vault,
                                    std::span<const courses::CourseMapRow> rows,
                                    const vault::WriteCtx& ctx, journal::Journal& journal, bool first_run);

}  // namespace brisol::coursework
