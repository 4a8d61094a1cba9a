// The calendar snapshot, state/calendar.md: one line per event of each feed, rewritten by every
// calendar pass and read back as the fallback for a feed that cannot be fetched (and by the
// console). Lines look like "- school · 2025-03-04 09:30–10:45 · CS 101 Lecture".
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "calendar/calendar_event.hpp"

namespace brisol::calendar {

// Feed name to its ordered events (duplicates merged), feeds in byte order of their names.
using FeedMap = std::map<std::string, std::vector<CalendarEvent>>;

inline constexpr std::string_view kSnapshotHeader =
    "# Calendar snapshot — rewritten on every successful fetch; fallback source when a feed is "
    "unreachable.";

// "2025-03-04–2025-03-05 (all day)", "2025-03-04 09:30–10:45" or
// "2025-03-04 22:00–2025-03-05 01:00".
std::string format_snapshot_span(const CalendarEvent& event);

// The snapshot's text with LF line ends: the header, then one line per event. Line breaks in
// feed names and titles become spaces, so that no title can add lines of its own.
std::string format_calendar_snapshot(const FeedMap& feeds);

// Replaces state/calendar.md (CRLF line ends) through a temporary file; failures are ignored.
void write_calendar_snapshot(const std::filesystem::path& vault, const FeedMap& feeds);

// The feed map of a snapshot file; a missing or unreadable file gives an empty map, and lines
// that do not read (impossible dates among them) are skipped.
FeedMap read_calendar_snapshot(const std::filesystem::path& path);

}  // namespace brisol::calendar
