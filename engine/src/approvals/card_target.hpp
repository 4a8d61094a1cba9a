// The note a card aims at is a note, not a name: a card's `target` is where the note stood when the
// card was filed, and a move since (the student's, another desktop's, or the numbered name a note
// takes when a name it shared is freed) leaves the card aiming at the note by its id. The id is the
// card's `target_id` when it carries one; otherwise the journal's: the note whose records put it at
// `target` before the card was created.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "approvals/apply_amendment.hpp"
#include "approvals/settlement.hpp"
#include "journal/journal_record.hpp"
#include "text/yaml_value.hpp"

namespace brisol::approvals {

// The id of the note at `target` when the card at `card_rel` (whose own `id` is `card_id`, empty
// when none) was created, by the records in journal order: the last note a record placed at or
// wrote at `target` before the card's create (before the end when that create is not there). A
// card the migration recorded stands with the notes it recorded in the same run, before or after.
std::optional<std::string> target_id_by_records(std::span<const journal::JournalRecord> records,
                                                std::string_view target, std::string_view card_rel,
                                                std::string_view card_id);

// Where the card's note stands now, when that is not its `target`: the vault-relative path of the
// note that carries the target's id. Nothing when the target still holds the note (or a note
// without an id, or one that cannot be read: the appliers judge it), or when no note carries the
// id. Unread when a look the answer rests on could not be made (the card waits for a later run).
std::expected<std::optional<std::string>, AmendRefused> moved_card_target(const CardInput& card);

// A copy of the card's frontmatter with `target` set to `rel`.
YamlValue card_with_target(const YamlValue& card, const std::string& rel);

// Writes the card's `target` as `rel`, so that the card as rewritten names where its note stands.
std::expected<void, vault::WriteError> retarget_card(const CardInput& card, const std::string& rel);

}  // namespace brisol::approvals
