// Issue notes: the student's flag on a note the engine produced (a task, card, info item, course,
// commitment or grade), kept in issues/{id}.md with a snapshot of the target as it was when
// flagged. Addressing records the resolution and settles the note into archive/. The console's
// issues view and the `issues` command read and write them through this library.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.hpp"
#include "text/yaml_emit.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::items {

// The category chips, in their order.
inline constexpr std::array<std::string_view, 8> kIssueCategories = {
    "wrong-effort", "wrong-course", "duplicate",     "should-not-exist",
    "wrong-tier",   "wrong-date",   "wrong-verdict", "other"};
bool is_issue_category(std::string_view category);

// The target keys copied into the snapshot's `fields`, in this order.
inline constexpr std::array<std::string_view, 17> kIssueSnapshotKeys = {
    "title",         "status",       "progress",
    "due",           "effort_hours", "effort_confidence",
    "effort_source", "importance",   "importance_reason",
    "course",        "domain",       "kind",
    "expires",       "proposed_at",  "first_proposed_at",
    "created_by",    "source_uid"};

struct IssueError {
  enum class Kind {
    UnknownCategories,  // categories
    NoCategoryNoText,
    CannotRead,  // subject: the target as typed
    TargetIsIssue,
    NotAnIssue,  // subject: the id as typed; status: the type text
    NotOpen,     // subject: the id as typed; status: the status text
    Target,      // subject: the resolver's text
    Write,       // write
  };
  Kind kind = Kind::Write;
  std::vector<std::string> categories;
  std::string subject;
  std::string status;
  vault::WriteError write;
};

// "unknown categories: ['a', 'b']", "an issue needs at least one category chip or some text",
// "cannot read {}", "an issue cannot target another issue", "{} is not an issue (type: {})",
// "issue {} is not open (status: {})", the resolver's text, the writer's text.
std::string fmt_issue_error(const IssueError& error);

// The `target_kind` of a note id prefix: task, approval, info, course, commitment, grade; none
// for "iss" (an issue cannot target another issue) and anything else.
std::optional<std::string_view> issue_target_kind(std::string_view prefix);

// The snapshot mapping of a target's frontmatter: title, fields (the snapshot keys it holds,
// null values included), judgment; values copied as read.
YamlOut issue_snapshot(const YamlValue& target_frontmatter);

// What open_issue writes besides the target.
struct IssueSpec {
  std::vector<std::string> categories;  // in the order given, duplicates kept
  std::string text;                     // the body before trimming
};

// Checks the categories and text, resolves the target (an id or a vault path), reads it, refuses
// an issue as target and creates issues/{id}.md with a new "iss" id. `journal` null: one is
// opened. Returns the vault-relative path of the new note.
std::expected<std::string, IssueError> open_issue(
    const std::filesystem::path& vault, std::string_view target, const IssueSpec& spec,
    const vault::WriteCtx& ctx, journal::Journal* journal = nullptr,
    std::optional<std::chrono::system_clock::time_point> when = std::nullopt);

// Resolves the issue (an id or a vault path), requires `type` issue and `status` open, sets
// status "addressed", resolution, addressed_at and addressed_in, then archives it. An issue left
// in issues/ with status "addressed" by an address whose archive step failed is only archived.
// Returns the archive path.
std::expected<std::string, IssueError> address_issue(
    const std::filesystem::path& vault, std::string_view issue_id, std::string_view resolution,
    const std::optional<std::string>& commit, const vault::WriteCtx& ctx, journal::Journal* journal = nullptr,
    std::optional<std::chrono::system_clock::time_point> when = std::nullopt);

// With open_only: the notes directly in issues/ whose type and status are the strings "issue"
// and "open"; otherwise every note of type "issue" in issues/ and then archive/. Each record is
// the frontmatter with `body` (the text after the first "\n---\n") and `path` set. Never fails.
std::vector<YamlValue> list_issues(const std::filesystem::path& vault, bool open_only);

// A frontmatter value as text only when it is a YAML string.
std::optional<std::string> issue_text_field(const YamlValue& mapping, std::string_view key);
// The text form of one value; "None" when the key is absent.
std::string py_str_issue_field(const YamlValue& mapping, std::string_view key);

}  // namespace brisol::items
