/*
 * Writes calendar events as lines of text and reads them back. Formatting and parsing mirror each
 * other: each span shape written by format_snapshot_span has its own pattern in read_span, so the
 * two must change together. Reading goes line by line, and a line that fails at any step is
 * dropped without affecting the rest.
 */
#include "calendar/snapshot.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "notes/note_ops.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "vault/note.hpp"
#include "vault/state_file.hpp"

namespace brisol::calendar {

namespace {

// Every line break (as the text's line splitting sees them) written as a space.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_at(text, i);
    // Bytes that do not decode are copied unchanged; only a valid line break is replaced.
    if (c.valid && is_line_break(c.code)) {
      out.push_back(' ');
    } else {
      out.append(text.substr(i, c.size));
    }
    i += c.size;
  }
  return out;
}

std::optional<CivilDateTime> minutes_at(const std::string& day, const std::string& clock) {
  return read_date_time_minutes(day + "T" + clock);
}

std::optional<CalendarEvent> read_span(const std::string& span, std::string title) {
  // The patterns need a full match and differ in shape, so a span fits at most one of them. The
  // dash is the en dash that the formatter writes, not a hyphen.
  static const RE2 all_day("(\\d{4}-\\d{2}-\\d{2})–(\\d{4}-\\d{2}-\\d{2}) \\(all day\\)");
  static const RE2 same_day("(\\d{4}-\\d{2}-\\d{2}) (\\d{2}:\\d{2})–(\\d{2}:\\d{2})");
  static const RE2 two_days(
      "(\\d{4}-\\d{2}-\\d{2}) (\\d{2}:\\d{2})–(\\d{4}-\\d{2}-\\d{2}) (\\d{2}:\\d{2})");
  std::string d1, d2, s, e;
  if (RE2::FullMatch(span, all_day, &d1, &d2)) {
    const auto start = parse_iso_date(d1);
    const auto end = parse_iso_date(d2);
    // The pattern checks digits only, so a date such as 2025-02-30 gets this far and is refused
    // here.
    if (!start || !end) return std::nullopt;
    return CalendarEvent{std::move(title), CivilDateTime::at(*start, 0, 0),
                         CivilDateTime::at(*end, 0, 0), true};
  }
  std::optional<CivilDateTime> start, end;
  if (RE2::FullMatch(span, same_day, &d1, &s, &e)) {
    start = minutes_at(d1, s);
    // The second clock has no date of its own in this shape and takes the first one's.
    end = minutes_at(d1, e);
  } else if (RE2::FullMatch(span, two_days, &d1, &s, &d2, &e)) {
    start = minutes_at(d1, s);
    end = minutes_at(d2, e);
  } else {
    return std::nullopt;
  }
  if (!start || !end) return std::nullopt;
  return CalendarEvent{std::move(title), *start, *end, false};
}

}  // namespace

std::string format_snapshot_span(const CalendarEvent& event) {
  if (event.all_day) {
    return fmt::format("{}–{} (all day)", format_iso_date(event.start.date),
                       format_iso_date(event.end.date));
  }
  if (event.start.date == event.end.date) {
    return fmt::format("{}–{}", date_time_minutes_text(event.start), clock_text(event.end.time));
  }
  return fmt::format("{}–{}", date_time_minutes_text(event.start),
                     date_time_minutes_text(event.end));
}

std::string format_calendar_snapshot(const FeedMap& feeds) {
  std::string text(kSnapshotHeader);
  text.push_back('\n');
  // A feed without events writes no line, so it is absent from the map when the file is read back.
  for (const auto& [feed, events] : feeds) {
    const std::string name = one_line(feed);
    for (const auto& event : events) {
      text.append(fmt::format("- {} · {} · {}\n", name, format_snapshot_span(event),
                              one_line(event.title)));
    }
  }
  return text;
}

void write_calendar_snapshot(const std::filesystem::path& vault, const FeedMap& feeds) {
  // The snapshot is only a fallback: a failed write leaves the old one and is not reported.
  (void)vault::write_state_file_atomic(vault, "calendar.md", crlf_text(format_calendar_snapshot(feeds)));
}

FeedMap read_calendar_snapshot(const std::filesystem::path& path) {
  // Feed and span may not contain the middle dot, but the title takes the rest of the line, so "A
  // · B" survives as a title.
  static const RE2 line_re("- ([^·]+?) · ([^·]+?) · (.+)");
  FeedMap feeds;
  const auto text = vault::read_note(path);
  if (!text) return feeds;
  for (const auto& line : py_splitlines(*text)) {
    std::string feed, span, title;
    // The header does not start with "- ", so it is skipped here like any other line that does not
    // fit.
    if (!RE2::FullMatch(line, line_re, &feed, &span, &title)) continue;
    auto event = read_span(trim_text(span), trim_text(title));
    // The feed's entry is created only once an event has been read, so no feed in the map is
    // empty.
    if (event) feeds[trim_text(feed)].push_back(std::move(*event));
  }
  // Lines are collected in file order, so each feed's events are put in order again before the map
  // is returned.
  for (auto& [feed, events] : feeds) order_calendar_events(events);
  return feeds;
}

}  // namespace brisol::calendar
