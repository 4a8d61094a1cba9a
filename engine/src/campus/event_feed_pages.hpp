// The pieces of the campus event feeds that work on one page at a time: safe uid parts, the page
// URL of a paged API, the readers of a Localist or Engage reply page into FeedEvents (with the
// field readers of their JSON), and the time budget test before each request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "campus/campus_event.hpp"
#include "text/json_fwd.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::campus {

// Every character outside [A-Za-z0-9_.:@-] written byte by byte as "+" and two upper-case hex
// digits: a space gives "+20".
std::string escape_uid_part(std::string_view part);

// The configured URL with its fragment set aside, query parts that are empty or set here dropped,
// the new parts (key=value, values as given) appended in order, and the fragment re-attached.
std::string build_feed_page_url(std::string_view url,
                                const std::vector<std::pair<std::string, std::string>>& params);

// The events of one reply page and what it says about further pages.
struct FeedPage {
  std::vector<FeedEvent> events;
  std::vector<std::string> warnings;  // without the source name
  std::size_t entries = 0;            // list entries read, usable or not
  std::optional<std::int64_t> total;  // Localist page total, Engage @odata.count
};

inline constexpr std::int64_t kFeedPageSize = 100;

// A Localist /events reply ("events" of {"event": {...}}); one FeedEvent per usable instance.
FeedPage read_localist_page(const JsonValue& payload, std::string_view source,
                            const date::time_zone* zone);
// An Engage reply ("value" list); entries of a status other than approved are skipped.
FeedPage read_engage_page(const JsonValue& payload, std::string_view source,
                          const date::time_zone* zone);

// Field readers of the JSON payloads.
// RFC 3339 ("T" or a space, optional fraction, Z, z or an offset) as the civil time of the same
// instant in `zone`; else a civil "%Y-%m-%dT%H:%M[:%S[.f]]" as it stands; else "%Y-%m-%d" at
// 00:00; else nothing. Fractions are dropped.
std::optional<CivilDateTime> read_feed_timestamp(const JsonValue* value,
                                                 const date::time_zone* zone);
// Absent or null: empty; a string trimmed; other values their display text, trimmed; the
// number 0 gives the empty text.
std::string read_feed_text(const JsonValue* value);
// A list's item texts (an object item gives its name), trimmed, empty ones and nulls skipped.
std::vector<std::string> read_feed_names(const JsonValue* value);
// An integer, or a number truncated (saturating); anything else is unknown.
std::optional<std::int64_t> read_feed_count(const JsonValue* value);

// The per-feed and per-run budgets, measured by the caller's clock: the time elapsed since the
// events phase began.
struct EventFeedBudget {
  std::chrono::milliseconds per_feed{90000};
  std::chrono::milliseconds per_run{180000};
  std::function<std::chrono::milliseconds()> elapsed;
};

enum class BudgetState { Go, RunSpent, FeedSpent };
struct BudgetStatus {
  BudgetState state = BudgetState::Go;
  // The bound of the next request: what is left of the run (and, after the first page, of the
  // feed), never below one second.
  std::chrono::milliseconds limit{0};
};

// Before the request for `page` (1-based) of a feed whose first request went at `feed_started`
// (nothing before the first). The run budget is tested first; the feed budget from page 2 on.
BudgetStatus event_budget_status(const EventFeedBudget& budget, int page,
                                 std::optional<std::chrono::milliseconds> feed_started);

}  // namespace brisol::campus
