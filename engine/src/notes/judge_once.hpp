// Judge-once proposals: when a judging agent would change fields the student set by hand, the
// held changes are offered to the student as one amend card in approvals/ (unless an identical
// one is already pending). This module finds such a pending card and writes new ones.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "journal/journal.hpp"
#include "text/json_value.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::notes {

// One held change: the field, its current value in the note (never null) and the judged value.
struct ProposedChange {
  std::string field;
  JsonValue from;
  JsonValue to;
};

// The first pending amend card (approvals/*.md in path order) whose `target` is exactly `target`
// and whose `changes` keys are exactly `fields`; nothing when there is none.
std::optional<std::filesystem::path> find_pending_amendment(const std::filesystem::path& vault,
                                                            std::string_view target,
                                                            const std::set<std::string>& fields);

// What goes into a judge-once card besides the changes.
struct ProposalContext {
  std::string target_rel;                  // the target note's vault-relative path
  std::string target_stem;                 // its file stem
  std::optional<std::string> target_id;    // its id, when it has one: the card follows it
  const YamlValue* frontmatter = nullptr;  // the target note's frontmatter (for its title)
  std::string actor;                       // the writing agent
  std::optional<JsonValue> evidence;
  std::chrono::year_month_day today;
  std::optional<std::string> judgment_id;  // used only when both are known
  std::optional<std::string> judgment_kind;
  std::string student_token;  // "orlet" or "student"
};

// The whole note text of the card (frontmatter, reason and answer buttons).
std::string render_judge_once_card(const ProposalContext& pc,
                                   std::span<const ProposedChange> changes);

// Creates approvals/amend-{stem}-{6 hex digits}.md for the changes through the create writer
// (journaled, with its own appr id). Returns the card's vault-relative path.
[[nodiscard]] std::expected<std::string, vault::WriteError> write_judge_once_proposal(
    const std::filesystem::path& vault, const std::filesystem::path& note_path,
    const YamlValue& frontmatter, std::span<const ProposedChange> changes,
    const vault::WriteCtx& ctx, journal::Journal& journal, const std::optional<JsonValue>& evidence,
    std::chrono::year_month_day today, const std::optional<std::string>& judgment_id,
    const std::optional<std::string>& judgment_kind, std::string_view student_token);

}  // namespace brisol::notes
