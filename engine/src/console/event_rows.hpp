// Which campus events the student has accepted and which of them fill whole days, gathered from
// the executed event cards kept in archive/, the confirmed commitments of kind event and the
// bookings and declines of the event verdict ledger; and the coming-up panel that marks accepted
// events and says where an acceptance came from.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "campus/event_ledger.hpp"
#include "console/surface_model.hpp"
#include "text/civil.hpp"
#include "text/yaml_value.hpp"

namespace brisol::console {

// An accepted event that covers whole days, last day inclusive.
struct EventDayRow {
  std::string uid;
  std::string title;
  Date first;
  Date last;
  friend bool operator==(const EventDayRow&, const EventDayRow&) = default;
};

struct EventCardState {
  std::vector<EventDayRow> day_rows;  // by event_row_order
  std::set<std::string> accepted;
  // card id -> execution date, of the cards a booking of the ledger came from
  std::map<std::string, Date> executed_on;
  std::map<std::string, std::set<std::string>> card_events;  // card id -> uids it booked
};

// The field's text, trimmed at both ends, is exactly `word`; false when the field is absent.
bool field_equals_word(const YamlValue& frontmatter, std::string_view key, std::string_view word);

// First day, then title by bytes, then uid.
bool event_row_order(const EventDayRow& a, const EventDayRow& b);

// The date of an `executed_at` text: its first 10 characters when a "T" follows them (a
// date-time), else the text up to the first white space, read as an ISO date.
std::optional<Date> executed_at_date(std::string_view text);

// Never fails: notes, cards and instances that do not read are skipped without a word.
EventCardState event_card_state(const std::filesystem::path& vault,
                                const campus::EventLedger& ledger);

// The next relevant events of the roster (at most 5, from `now` on when it falls on `today`),
// each marked accepted from the state and with the provenance of a booking made through an
// answer to its series.
std::vector<ComingUpItem> coming_up_panel(const std::filesystem::path& vault,
                                          const campus::EventLedger& ledger,
                                          const EventCardState& state, const Date& today,
                                          const DateTime& now);

}  // namespace brisol::console
