// Reading iCalendar text line by line: unfolding, the split of a content line into name,
// parameters and value, TEXT unescaping, an event's property map and its accessors, the split of
// a calendar into its VEVENTs, and whether an attendee declined. Pure functions of their inputs.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisol::ics {

// Parameter name (upper-cased) to value as written (quotes and case kept); the map orders by
// name in byte order.
using IcsParams = std::map<std::string, std::string>;

struct IcsContentLine {
  std::string name;  // upper-cased
  IcsParams params;
  std::string value;  // the text after the separating colon, as written
  friend bool operator==(const IcsContentLine&, const IcsContentLine&) = default;
};

// One occurrence of a property within an event.
struct IcsProperty {
  IcsParams params;
  std::string value;
};

// Property name (upper-cased) to its occurrences in file order.
using EventProperties = std::map<std::string, std::vector<IcsProperty>>;

// Logical lines of ICS bytes: CRLF and lone CR become LF, a line starting with a space or tab
// continues the previous one (that one blank removed). Each logical line is then decoded as UTF-8
// with invalid bytes replaced, so a fold inside a multi-byte character joins up first.
std::vector<std::string> unfold_ics_lines(std::string_view bytes);

// Name, parameters and value of one logical line; nothing when the line has no colon. The value
// starts after the first colon outside double quotes (the first colon at all when every colon is
// quoted); semicolons inside double quotes do not cut parameters.
std::optional<IcsContentLine> parse_content_line(std::string_view line);

// Backslash sequences of a TEXT value: \\ \n \N \, \; (any other backslash stays as written).
std::string unescape_ics_text(std::string_view text);

// The property map of an event's lines (lines without a colon are left out).
EventProperties build_event_properties(const std::vector<std::string>& lines);

const IcsProperty* first_property(const EventProperties& props, std::string_view name);
// All occurrences of the property, in file order (empty when absent).
const std::vector<IcsProperty>& property_values(const EventProperties& props,
                                                std::string_view name);
// The first value unescaped and trimmed; empty when absent.
std::string property_text(const EventProperties& props, std::string_view name);
// property_text of SUMMARY, "(untitled)" when empty.
std::string event_summary(const EventProperties& props);
// Whether the first value, trimmed, equals `word` ignoring ASCII case.
bool property_equals(const EventProperties& props, std::string_view name, std::string_view word);

// The lines of each VEVENT of a calendar, in file order. Lines of components nested inside an
// event (an alarm, say) are not the event's; an event left open at the end is dropped.
std::vector<std::vector<std::string>> split_vevents(const std::vector<std::string>& lines);

enum class AttendeeDecline { NotDeclined, DeclinedByOwner, OwnerUnknown };

// Whether the calendar's owner declined the event, from its ATTENDEE lines; `owner` is the
// owner's address, lower-cased, when known.
AttendeeDecline attendee_decline_state(const std::vector<std::string>& event_lines,
                                       const std::optional<std::string>& owner);

}  // namespace brisol::ics
