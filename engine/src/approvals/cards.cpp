/*
 * Translates the status and kind words of approval cards and reads the fields that set a card's
 * weight. Statuses are parsed from text and kinds are turned into text, each through one table,
 * and card_weight compares a card's own `kind` with the word from the kind table, so the spelling
 * is kept in one place.
 */
#include "approvals/cards.hpp"

#include "text/enum_texts.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"

namespace brisol::approvals {

namespace {

// The 8 is the number of rows: a new status needs its enumerator, its row and a higher count
// together.
constexpr EnumTexts<CardStatus, 8> kStatuses = {{
    {CardStatus::Pending, "pending"},
    {CardStatus::Approved, "approved"},
    {CardStatus::Rejected, "rejected"},
    {CardStatus::Snoozed, "snoozed"},
    {CardStatus::Expired, "expired"},
    {CardStatus::Refused, "refused"},
    {CardStatus::Superseded, "superseded"},
    {CardStatus::Executed, "executed"},
}};

constexpr EnumTexts<CardKind, 10> kKinds = {{
    {CardKind::CommitmentAsk, "commitment-ask"},
    {CardKind::CommitmentCheck, "commitment-check"},
    {CardKind::CourseworkMap, "coursework-map"},
    {CardKind::EventsDigest, "events-digest"},
    {CardKind::CalendarEvent, "calendar-event"},
    {CardKind::EventAccept, "event-accept"},
    {CardKind::EventCheck, "event-check"},
    {CardKind::Task, "task"},
    {CardKind::Amend, "amend"},
    {CardKind::Rule, "rule"},
}};

}  // namespace

std::optional<CardStatus> card_status_from_text(std::string_view text) {
  return parse_with(kStatuses, text);
}

bool is_final_status(CardStatus status) {
  return status == CardStatus::Expired || status == CardStatus::Refused ||
         status == CardStatus::Superseded;
}

std::string_view card_kind_text(CardKind kind) { return text_of(kKinds, kind); }

// A key that is present but null reads as "None", not as empty text.
std::string card_field_text(const YamlValue& card, std::string_view key) {
  const YamlValue* value = get_field(card, key);
  if (value == nullptr) return {};
  return trim_text(py_str_yaml(*value));
}

std::int64_t card_weight(const YamlValue& card) {
  if (card_field_text(card, "kind") != card_kind_text(CardKind::EventsDigest)) return 1;
  const YamlValue* events = get_field(card, "events");
  // A digest without a usable list weighs nothing, while one with three entries weighs 3.
  if (events == nullptr || !events->is_sequence()) return 0;
  return static_cast<std::int64_t>(events->as_sequence().size());
}

}  // namespace brisol::approvals
