/*
 * Turns the pending amendments of a settlement report into blocks of Markdown lines.
 * pending_increase_blocks picks the amendments whose urgency is `increases`, and
 * render_pending_amendment builds each block, reading the target note for its present title and
 * due date. When the note cannot be found or loaded, the amendment's own data is used, so a block
 * still has its heading, label and card link and only the due line may be missing.
 */
#include "approvals/pending_amendment.hpp"

#include <fmt/format.h>

#include <optional>

#include "approvals/amendments.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"

namespace brisol::approvals {

namespace {

// A date-time of a change's `from` or `to`, read back from its JSON form.
std::optional<CivilDateTime> change_date_time(const JsonValue& change, std::string_view key) {
  if (!change.is_object()) return std::nullopt;
  auto it = change.find(key);
  if (it == change.end()) return std::nullopt;
  // Going through a YAML value lets the same parser read the card's dates and the note's `due`, so
  // they can be compared.
  const YamlValue value = json_to_yaml_value(*it);
  return parse_field_date_time(&value);
}

}  // namespace

std::vector<std::string> render_pending_amendment(const AmendmentSummary& amendment,
                                                  const std::filesystem::path& vault) {
  // The card's name is the last resort: the amendment's title goes before it, and the note's
  // present title, when found below, before both.
  std::string label = amendment.title.empty() ? amendment.card : amendment.title;
  std::optional<CivilDateTime> note_due;
  if (!amendment.target.empty()) {
    const YamlValue target = YamlValue::string(amendment.target);
    if (auto path = resolve_amend_target(vault, &target)) {
      if (auto note = load_note_at(*path)) {
        std::string title = field_text_trimmed(note->frontmatter, "title");
        if (!title.empty()) label = std::move(title);
        note_due = parse_field_date_time(get_field(note->frontmatter, "due"));
      }
    }
  }

  std::vector<std::string> lines;
  lines.push_back(fmt::format("- ⚠ **PENDING AMENDMENT** ({}d unactioned)", amendment.age_days));
  lines.push_back(fmt::format("  - {}", collapse_whitespace(label)));
  if (amendment.changes.is_object()) {
    auto due = amendment.changes.find("due");
    if (due != amendment.changes.end() && due->is_object()) {
      const auto from = change_date_time(*due, "from");
      const auto to = change_date_time(*due, "to");
      // The move is shown from where the note stands now. If the card says March 1 to March 9 and
      // the note reads March 3, the line runs from March 3 to March 9 and is marked stale.
      const std::optional<CivilDateTime> base = note_due ? note_due : from;
      if (base && to) {
        const bool stale = note_due && from && *note_due != *from;
        lines.push_back(fmt::format("  - due {}{}", describe_due_move(*base, *to),
                                    stale ? " — stale: the note now reads a different date" : ""));
      }
    }
  }
  lines.push_back(fmt::format("  - → `approvals/{}.md`", amendment.card));
  return lines;
}

// Blocks keep the report's order, and the result is empty when no amendment increases urgency.
std::vector<std::vector<std::string>> pending_increase_blocks(const SettlementReport& report,
                                                              const std::filesystem::path& vault) {
  std::vector<std::vector<std::string>> blocks;
  for (const AmendmentSummary& amendment : report.amendments) {
    if (amendment.urgency == "increases")
      blocks.push_back(render_pending_amendment(amendment, vault));
  }
  return blocks;
}

}  // namespace brisol::approvals
