// The event verdict ledger state/events-seen.md: per campus event uid, what was decided about
// the event (the judgment's verdict, the student's answer, the booking of an accepted event, and
// whether a card was proposed or declined). One header line and one line per fact, appended only;
// the reader folds the lines of one uid into one entry. This module owns the file's format: the
// line kinds, the reader, the appenders, title cleaning and the error texts.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "text/dates.hpp"

namespace brisol::campus {

inline constexpr std::string_view kEventLedgerHeader =
    "# Event verdict ledger \xE2\x80\x94 append-only. One verdict per uid, forever; delete a line "
    "to force a deliberate re-judge.";
// The actor named in carry lines.
inline constexpr std::string_view kCarryActor = "agent:brisol.carry";

enum class EventVerdict { Obligation, Opportunity, Drop, Unsure };

// "obligation", "opportunity", "drop", "unsure".
std::string_view event_verdict_word(EventVerdict verdict);
std::optional<EventVerdict> parse_event_verdict(std::string_view word);

struct LedgerBooking {
  std::string from;  // the settled card's id
  CivilDateTime start;
  CivilDateTime end;
  friend bool operator==(const LedgerBooking&, const LedgerBooking&) = default;
};

struct EventLedgerEntry {
  std::string uid;
  std::string strength;
  std::string why;
  std::string by;  // actor of an answered or carry line; empty for judged lines
  std::string jid;
  std::string title;  // of the line that set the verdict
  std::optional<EventVerdict> verdict;
  std::optional<LedgerBooking> booking;
  bool proposed = false;
  bool declined = false;
  friend bool operator==(const EventLedgerEntry&, const EventLedgerEntry&) = default;
};

// By uid; std::string orders by unsigned bytes.
using EventLedger = std::map<std::string, EventLedgerEntry>;

struct EventLedgerError {
  enum class Kind { UnknownVerdict, BadWhy, BadField, Io };
  Kind kind = Kind::Io;
  std::string detail;  // the verdict text, the fixed message, the field name or the io error
  friend bool operator==(const EventLedgerError&, const EventLedgerError&) = default;
};

// "unknown verdict: '{}'", the BadWhy message itself, "invalid {}", "io: {}".
std::string format_event_ledger_error(const EventLedgerError& error);

std::filesystem::path event_ledger_path(const std::filesystem::path& vault);

// Why the ledger could not be read: the system's error. A ledger that cannot be read is not an
// empty one: an event judged, proposed or declined before would be taken up again.
struct EventLedgerUnreadable {
  std::error_code error;
  // "ledger unreadable: {reason}".
  std::string text() const;
};

// The ledger as read: its entries (none when the file is missing), or why it could not be read.
using EventLedgerRead = std::expected<EventLedger, EventLedgerUnreadable>;

// The ledger of the vault. Bytes that are not UTF-8 give no entries and the warning "ledger
// unreadable: ..."; problems of single lines are warnings too (appended to `warnings` when given).
EventLedgerRead load_event_ledger(const std::filesystem::path& vault,
                                  std::vector<std::string>* warnings = nullptr);
// The lines folded in order (also used to prove a single formatted line reads back).
EventLedger parse_event_ledger(std::span<const std::string> lines,
                               std::vector<std::string>* warnings = nullptr);
// Lines split at LF, CR, CR LF, VT, FF, U+001C..U+001E, U+0085, U+2028 and U+2029; a break at
// the very end gives no extra empty line.
std::vector<std::string> split_lines_universal(std::string_view text);

// The title as a ledger field: "·" becomes "-", every line break the reader splits at becomes a
// space, white space is trimmed, and an empty result is "(untitled)".
std::string clean_ledger_title(std::string_view title);

// Appends one line (CRLF added) to the ledger, creating state/ and the file with its header when
// missing. A line holding a line break is refused (it would forge further lines). The error is
// the file system's text.
std::expected<void, std::string> append_event_ledger_line(const std::filesystem::path& vault,
                                                          std::string_view line);

// "- {uid} · proposed {date}" and "- {uid} · declined {date}".
std::expected<void, EventLedgerError> append_proposed_line(const std::filesystem::path& vault,
                                                           std::string_view uid,
                                                           std::chrono::year_month_day date);
std::expected<void, EventLedgerError> append_declined_line(const std::filesystem::path& vault,
                                                           std::string_view uid,
                                                           std::chrono::year_month_day date);

// A person's (or agent's) answer: obligation or drop only.
std::expected<void, EventLedgerError> append_answered_verdict(
    const std::filesystem::path& vault, std::string_view uid, std::string_view title,
    std::chrono::year_month_day date, std::string_view verdict, std::string_view actor,
    std::optional<std::string_view> jid);

// The judgment service's verdict for an event first seen on `date`; `why` may be empty.
std::expected<void, EventLedgerError> append_judged_verdict(
    const std::filesystem::path& vault, std::string_view uid, std::string_view title,
    std::chrono::year_month_day date, std::string_view verdict, std::string_view why,
    std::optional<std::string_view> jid);

// The carry pass's booking line (not validated here; the title is cleaned).
std::string format_carry_verdict_line(std::string_view uid, std::string_view title,
                                      std::chrono::year_month_day date, EventVerdict verdict,
                                      std::string_view card_id, const CivilDateTime& start,
                                      const CivilDateTime& end);

}  // namespace brisol::campus
