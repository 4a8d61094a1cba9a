// Test-only builders of campus events, ledger entries and event cards for the event card,
// carry and settlement tests.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "campus/campus_event.hpp"
#include "campus/event_ledger.hpp"
#include "support/test_dates.hpp"

namespace brisol::campus::event_test {

// The run date of these tests: Tuesday 2025-03-04.
inline constexpr Date kRunDate = ymd(2025, 3, 4);

inline CivilDateTime day_at(int days_ahead, int hour, int minute = 0) {
  return CivilDateTime::at(*add_days(kRunDate, days_ahead), hour, minute);
}

inline FeedEvent feed_event(std::string uid, std::string series, std::optional<CivilDateTime> start,
                            std::optional<CivilDateTime> end = std::nullopt,
                            std::string title = "Career fair") {
  FeedEvent event;
  event.uid = std::move(uid);
  event.series_uid = series.empty() ? event.uid : std::move(series);
  event.title = std::move(title);
  event.source = "Campus";
  event.start = start;
  event.end = end;
  return event;
}

inline EventLedgerEntry judged(std::string uid, EventVerdict verdict, std::string why = "",
                               std::string strength = "") {
  EventLedgerEntry entry;
  entry.uid = std::move(uid);
  entry.verdict = verdict;
  entry.why = std::move(why);
  entry.strength = std::move(strength);
  entry.title = "Career fair";
  return entry;
}

// An approval card of an event kind; `extra` holds further frontmatter lines.
inline std::string event_card(std::string_view kind, std::string_view status,
                              std::string_view series, std::string_view extra) {
  return fmt::format("---\ntype: approval\nkind: {}\nstatus: {}\nseries_uid: {}\n{}---\n\nBody.\n",
                     kind, status, series, extra);
}

}  // namespace brisol::campus::event_test
