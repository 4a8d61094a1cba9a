// Approval cards: the notes in approvals/ through which the engine asks the student a yes/no
// question. Their kinds and statuses, the weight a card has against the daily approval budget,
// the file names cards are filed under, and filing a card through the note writer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "journal/journal.hpp"
#include "notes/answer_buttons.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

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

// The status word ("pending", ...) and back; texts compare exactly ("Approved" is no status).
std::string_view card_status_text(CardStatus status);
std::optional<CardStatus> card_status_from_text(std::string_view text);
// Statuses written by settlement that end a card's life without a report entry of their own
// when found again: expired, refused, superseded.
bool is_final_status(CardStatus status);

// The kind word ("commitment-ask", ...) and back.
std::string_view card_kind_text(CardKind kind);
std::optional<CardKind> card_kind_from_text(std::string_view text);

inline constexpr std::string_view kApprovalsFolder = "approvals";
inline constexpr std::string_view kArchiveFolder = "archive";

// A card's `type`, `kind`, `status` or `created_by`: the value's text form, trimmed; empty when
// the key is absent.
std::string card_field_text(const YamlValue& card, std::string_view key);

// How much a card counts against the daily approval budget: an events digest the number of
// entries of its `events` list (0 when not a list), any other card 1.
std::int64_t card_weight(const YamlValue& card);

// "approvals/{stem}.md", or "approvals/{stem}-{n}.md" with the first free n from 2.
std::string free_card_rel_path(const std::filesystem::path& vault, std::string_view stem);

// Files a card: creates `text` (frontmatter and body) at the free path for `stem` through the
// note writer (journaled, stamped with an appr id when it has none). Returns the vault-relative
// path of the card.
std::expected<std::string, vault::WriteError> file_card(const std::filesystem::path& vault,
                                                 std::string_view stem, std::string_view text,
                                                 const vault::WriteCtx& ctx, journal::Journal& journal);

}  // namespace brisol::approvals
