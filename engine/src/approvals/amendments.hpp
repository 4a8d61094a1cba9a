// Amend cards: approval cards that propose changes to a task or course note the engine must not
// change on its own. What such a card holds, which fields it may change, how values are
// compared and rendered, where its target may lie, how an open card for the same change is
// found, how urgent a card is, and the text describing a moved due date.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "text/dates.hpp"
#include "text/yaml_value.hpp"
#include "vault/note.hpp"

namespace brisol::approvals {

inline constexpr std::string_view kAmendChangesError = "changes must be a map and append a list";

// The card's `changes` and `append`: absent or falsy ones are empty; a truthy `changes` that is
// not a mapping or a truthy `append` that is not a list is kAmendChangesError.
std::expected<std::pair<YamlMapping, YamlSequence>, std::string> read_amend_changes(
    const YamlValue& card);

// The fields an amend card may change (`title` only on cards created by "blackboard").
inline constexpr std::array<std::string_view, 9> AMENDABLE_FIELDS = {
    "due",         "effort_hours", "importance", "importance_reason", "status",
    "slice_hours", "course",       "domain",     "effort_confidence"};
bool is_amendable_field(std::string_view field, std::string_view created_by);

// A field value in the form in which amend values are compared: absent/null, a boolean, a due
// date-time (a bare date is 23:59), a float (effort_hours, slice_hours), a whole number
// (importance) or a trimmed text (outer double quotes removed for the other fields).
using TypedFieldValue =
    std::variant<std::monostate, bool, CivilDateTime, double, std::int64_t, std::string>;
TypedFieldValue typed_field_value(std::string_view field, const YamlValue* value);
bool typed_values_differ(const TypedFieldValue& a, const TypedFieldValue& b);

// The value text written for a change: the timestamp-normalised text, in double quotes with
// backslashes and double quotes escaped for `status`, `importance_reason` and `title`. A missing
// or null value is written "null".
std::string render_amend_value(std::string_view field, const YamlValue* value);

// (field, rendered `to`) for each entry of `changes`, in order; a non-text key in its text form.
std::vector<std::pair<std::string, std::string>> next_rendered_change(const YamlMapping& changes);

// "None" for a missing or null value; otherwise its text with a timestamp reduced to minutes and
// white space collapsed.
std::string collapsed_text_or_none(const YamlValue* value);

// Whether a path text read from a card is vault-relative in every desktop's reading: not empty,
// no leading "/" (a root or a UNC path), no drive letter and no backslash anywhere. Cards may
// arrive from another desktop through sync.
bool is_plain_relative_path(std::string_view text);

// The target as an absolute path when it is a plain relative path (is_plain_relative_path) that
// lies inside tasks/ or courses/ of the vault (compared component by component on real paths);
// whether it exists is not checked.
std::optional<std::filesystem::path> resolve_amend_target(const std::filesystem::path& vault,
                                                          const YamlValue* target);
// The same for the vault's archive/ folder.
std::optional<std::filesystem::path> resolve_archive_target(const std::filesystem::path& vault,
                                                            const YamlValue* target);
// Whether the path lies inside the vault's archive/ folder.
bool path_in_archive(const std::filesystem::path& vault, const std::filesystem::path& path);

// A card created by "mail" with no append lines and exactly one change, of `due`.
bool is_mail_due_only_card(const YamlValue& card);
// For a mail due-only card whose target is a note in archive/ archived as "imported-past", that
// note's absolute path.
std::optional<std::filesystem::path> find_archived_past_target(const std::filesystem::path& vault,
                                                               const YamlValue& card);

// The note at the path with line breaks normalised; nothing when unreadable or unparsable.
std::optional<Note> load_note_at(const std::filesystem::path& path);

// The open amend card (pending, or snoozed) for the same target text and exactly this field.
std::optional<std::filesystem::path> find_open_amendment(const std::filesystem::path& vault,
                                                         std::string_view target,
                                                         std::string_view field);

// "increases" when the card moves `due` earlier or sets `status` to "active"; otherwise the
// card's own `urgency` when it is "increases", "decreases" or "neutral"; else "neutral".
std::string amendment_urgency_effect(const YamlValue& card);

// "3/8 → 3/5 (3 days EARLIER)" and its other forms.
std::string describe_due_move(const CivilDateTime& from, const CivilDateTime& to);

}  // namespace brisol::approvals
