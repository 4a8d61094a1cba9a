// Reading event cards back: the event-accept and event-check approval cards carry the student's
// answers about campus events. The carry pass, card selection, the events phase and the console
// read them through these readers: the event record cards store per event (EventFields and its
// payload mapping in `instances`), the uids of a card's `events` list, the cards of one kind in a
// folder, and the indexes of settled event-accept cards and of answers on event-check cards.
// None of them warns: a note or payload that does not read is skipped.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/card_notes.hpp"
#include "campus/campus_event.hpp"
#include "text/civil.hpp"
#include "text/yaml_emit.hpp"
#include "text/yaml_value.hpp"
#include "vault/note.hpp"

namespace brisol::campus {

inline constexpr std::string_view kEventAcceptKind = "event-accept";
inline constexpr std::string_view kEventCheckKind = "event-check";

struct EventFields {
  std::string uid;
  std::string title;
  std::string location;
  std::string url;
  CivilDateTime start;
  CivilDateTime end;
  std::optional<Date> registration_deadline;
  bool registration = false;
  friend bool operator==(const EventFields&, const EventFields&) = default;
};

// An event's start (1970-01-01 00:00 when absent) and end (the start when absent), and the order
// by start, then uid by bytes, in which the carry pass, card selection and the roster walk
// events.
CivilDateTime event_start(const FeedEvent& event);
CivilDateTime event_end(const FeedEvent& event);
bool event_start_uid_less(const FeedEvent& a, const FeedEvent& b);

// The url when it is an http or https link without white space or backticks; else empty. Cards
// carry no other link: a script link or a backtick run would break the card.
std::string card_safe_url(std::string_view url);

// The fields of a feed event: title cut to 200, location to 120, url to 500 characters (white
// space collapsed; a url that is not card_safe_url is empty); an absent start is 1970-01-01
// 00:00, an absent end the start.
EventFields event_fields(const FeedEvent& event);

// The payload mapping a card stores per event in `instances`.
YamlOut event_payload(const EventFields& fields);
// A payload read back; nothing when it is not a mapping, has no uid, an unreadable start, end or
// deadline, or a `registration` that is neither a boolean nor null.
std::optional<EventFields> read_card_event(const YamlValue& payload);

// The trimmed, non-empty texts of the card's `events` list.
std::vector<std::string> read_card_event_uids(const YamlValue& frontmatter);

struct SettledEventCard {
  bool executed = false;  // false: rejected
  std::string file_name;  // in archive/
  std::string card_id;    // the card's note id, or empty
  std::string verdict;    // trimmed; empty when absent
  std::set<std::string> event_uids;
  friend bool operator==(const SettledEventCard&, const SettledEventCard&) = default;
};
// Executed or rejected event-accept cards of archive/ by series_uid; the first in path order wins.
std::map<std::string, SettledEventCard> index_settled_event_cards(
    const std::filesystem::path& vault);

struct CheckAnswer {
  std::string verdict;  // "obligation" or "drop"
  std::string by;
  std::string source_uid;
  friend bool operator==(const CheckAnswer&, const CheckAnswer&) = default;
};
// Answers on executed (obligation) or rejected (drop) event-check cards of archive/ by
// series_uid; the first in path order wins. `by` is the ledger's by of the card's source uid,
// else "unknown".
std::map<std::string, CheckAnswer> index_event_check_answers(const std::filesystem::path& vault);

}  // namespace brisol::campus
