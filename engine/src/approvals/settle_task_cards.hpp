// Settling the two card kinds that change notes directly: an approved task card creates the task
// note its body carries; an approved amend card applies its changes to the target (mail cards as
// the student, following a task the student moved); a rejected sync amend card first gets a
// journal correction so that the journal agrees with the note it left unchanged.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "approvals/settlement.hpp"
#include "text/json_fwd.hpp"
#include "vault/write_error.hpp"

namespace brisol::approvals {

// The first task block of a card body ("```task" line, note text, closing "```" line).
inline constexpr std::string_view TASK_BLOCK_PATTERN = "(?sm)^```task[ \\t]*\\n(.*?)^```[ \\t]*$";
// The note text of the first task block, with a final line break; nothing when there is none.
std::optional<std::string> find_task_payload(std::string_view body);

// The evidence a task created from a card carries in its journal `create` record; a later run
// finds it there: it does not create the task twice, and finishes a create that never landed.
JsonValue task_card_evidence(const CardInput& card);

// Approved task card: creates tasks/{name}.md from the block, then executes the card.
std::expected<void, vault::WriteError> settle_task_card(const CardInput& card);
// Approved amend card: applies it, then executes, refuses or re-pends the card.
std::expected<void, vault::WriteError> settle_amend_card(const CardInput& card);
// Rejected amend card: for a card filed by sync, the journal correction; nothing for others.
std::expected<void, vault::WriteError> refuse_amend_card(const CardInput& card);

}  // namespace brisol::approvals
