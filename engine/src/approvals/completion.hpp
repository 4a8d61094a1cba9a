// Completion proposals: when a source says a task looks finished, the engine never marks it done
// itself; it files one amend card proposing `status` active -> done, with the evidence in its
// body. A task gets at most one such card ever: an open, executed or rejected one stops the next.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "journal/journal.hpp"
#include "text/json_value.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::approvals {

// Why the caller thinks the task is finished.
struct CompletionEvidence {
  std::string source;  // the caller's word for where it comes from
  std::string why;     // one sentence; shown collapsed and cut to 200 characters
  JsonValue details = JsonValue::object();  // further fields, shown with `source` added
};

// The judgment that led to the proposal, when one did.
struct JudgmentRef {
  std::string judgment_id;
  std::string judgment_kind;
};

struct MarkDoneProposed {
  std::string path;  // vault-relative path of the card
};
struct MarkDoneWouldPropose {};
struct MarkDoneSkipped {
  std::string reason;
};
struct MarkDoneWriteFailed {
  vault::WriteError error;
};
using MarkDoneOutcome =
    std::variant<MarkDoneProposed, MarkDoneWouldPropose, MarkDoneSkipped, MarkDoneWriteFailed>;

// Files "approvals/amend-{task stem}-done.md" for the task at `task_path` (absolute, or relative
// to the vault) unless a check says not to; a dry run checks everything and writes nothing.
MarkDoneOutcome propose_mark_done(const std::filesystem::path& vault,
                                  const std::filesystem::path& task_path,
                                  const CompletionEvidence& evidence,
                                  std::chrono::year_month_day proposal_date, const vault::WriteCtx& ctx,
                                  journal::Journal& journal, bool dry_run,
                                  const std::optional<JudgmentRef>& judgment = std::nullopt);

// The card's whole text (frontmatter, reason, answer buttons).
std::string render_mark_done_card(std::string_view task_rel, std::string_view title,
                                  const std::optional<std::string>& task_id,
                                  const CompletionEvidence& evidence,
                                  std::chrono::year_month_day proposal_date,
                                  std::string_view created_by,
                                  const std::optional<JudgmentRef>& judgment);

}  // namespace brisol::approvals
