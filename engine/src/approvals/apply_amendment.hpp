// Applying an approved amend card to its target note, cautiously: the card is checked in full,
// every change is tried on a copy of the target's text and refused when it would not read back
// as the card says, a target that moved on since the card was filed is not touched (stale), and
// only then are the changes written through the note writer, so that each one is journaled.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "approvals/settlement.hpp"
#include "journal/journal.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::approvals {

struct AmendApplied {};
struct AmendRefused {
  std::string message;
  // Final: the card can never apply (settlement refuses it for good); Unread: a file could not be
  // read just now (the card is left as the student left it); Contents: any other refusal (the
  // card goes back to pending).
  RefusalKind kind = RefusalKind::Contents;
};
struct AmendWriteFailed {
  vault::WriteError error;
};
using AmendOutcome = std::variant<AmendApplied, AmendRefused, AmendWriteFailed>;

// Validates the card and resolves its target; writes nothing. The target's absolute path, or the
// refusal saying why the card cannot apply (or that its target could not be read just now).
std::expected<std::filesystem::path, AmendRefused> check_amendment(
    const std::filesystem::path& vault, const YamlValue& card);

// Tries the changes on a copy of the target's text: nothing when the note would read back with
// exactly the new values and nothing else altered, else the refusal. Without `value_checks` a
// value is not held to its field's form (a sync card's value is one a student wrote elsewhere).
std::optional<AmendRefused> verify_amend_edit(const std::filesystem::path& target,
                                              const YamlMapping& changes,
                                              bool value_checks = true);

// Applies the card's append lines and field changes under `ctx`.
AmendOutcome apply_amend_card(const std::filesystem::path& vault, const YamlValue& card,
                              const vault::WriteCtx& ctx, journal::Journal& journal);

// Applies a card whose only change is `due`; a target archived as past is brought back to
// tasks/ (moved and `due` written under `change_ctx`, made active again under `restore_ctx`).
AmendOutcome apply_due_amend_card(const std::filesystem::path& vault, const YamlValue& card,
                                  const vault::WriteCtx& change_ctx,
                                  const vault::WriteCtx& restore_ctx, journal::Journal& journal);

}  // namespace brisol::approvals
