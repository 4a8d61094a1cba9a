// Approval cards: the notes in approvals/ through which the engine asks the student a yes/no
// question. Their kinds and statuses and the weight a card has against the daily approval budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "notes/answer_buttons.hpp"
#include "text/yaml_value.hpp"

namespace brisol::approvals {

enum class CardStatus : std::uint8_t {
  Pending,
  Approved,
  Rejected,
  Snoozed,
  Expired,
  Refused,
  Superseded,
  Executed,
};

enum class CardKind : std::uint8_t {
  CommitmentAsk,
  CommitmentCheck,
  CourseworkMap,
  EventsDigest,
  CalendarEvent,
  EventAccept,
  EventCheck,
  Task,
  Amend,
  Rule,
};

// The status a status word ("pending", ...) names; texts compare exactly ("Approved" is no
// status).
std::optional<CardStatus> card_status_from_text(std::string_view text);
// Statuses written by settlement that end a card's life without a report entry of their own
// when found again: expired, refused, superseded.
bool is_final_status(CardStatus status);

// The kind word ("commitment-ask", ...).
std::string_view card_kind_text(CardKind kind);

inline constexpr std::string_view kApprovalsFolder = "approvals";
inline constexpr std::string_view kArchiveFolder = "archive";

// A card's `type`, `kind`, `status` or `created_by`: the value's text form, trimmed; empty when
// the key is absent.
std::string card_field_text(const YamlValue& card, std::string_view key);

// How much a card counts against the daily approval budget: an events digest the number of
// entries of its `events` list (0 when not a list), any other card 1.
std::int64_t card_weight(const YamlValue& card);

}  // namespace brisol::approvals
