// The text side of carrying out a mail plan: the claim record every mail-made note carries, the
// task note of a new item, the frontmatter pieces mail cards share, the amend card that proposes
// a change to an existing note, and the heads-up that replaces the info note under a close key.
// Every write goes through the note writer as the mail agent.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "items/info.hpp"
#include "journal/journal.hpp"
#include "mail/mail_plan.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::mail {

inline constexpr std::string_view kMailActor = "agent:brisol.mail";

// The texts of one claim as mail-made notes show them.
struct MailClaimRecord {
  std::string key;
  std::string sender;
  std::string mail_date;
  std::string evidence_line;
  std::string why;
  std::string evidence;
  std::optional<std::string> judgment_id;
};

// What every mail writer is handed.
struct MailWriteCtx {
  vault::WriteCtx write;  // actor agent:brisol.mail, the run's via and run id
  CardTiming timing;
  std::filesystem::path vault;
  journal::Journal* journal = nullptr;
  Date today{};
};

MailWriteCtx mail_write_ctx(const std::filesystem::path& vault, std::string via,
                            std::optional<std::string> run_id, journal::Journal& journal,
                            Date today, const CardTiming& timing);

// Checks the texts in order; the first that is not a one-line frontmatter value fails with the
// line-break error naming its field.
std::expected<void, vault::WriteError> check_frontmatter_fields(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

std::expected<MailClaimRecord, vault::WriteError> mail_claim_record(
    const ClaimId& id, const MailMessage& message, const Claim& claim,
    const std::optional<std::string>& judgment_id);

// The literal of a text, or "null".
std::string yaml_text_or_null(const std::optional<std::string>& text);
// One-line YAML mapping of text pairs; a repeated key keeps its first place and its last value.
std::string yaml_text_map_literal(const std::vector<std::pair<std::string, std::string>>& pairs);

// The task note a new item is written as (no id: the writer stamps one).
std::string render_mail_task_note(const ItemDraft& item, const MailClaimRecord& record);

std::string card_timing_lines(const CardTiming& timing, std::string_view expires);
std::string judgment_lines(const std::optional<std::string>& judgment_id);
std::string claim_source_lines(const MailClaimRecord& record);
std::string amend_change_lines(const Change& change);
std::string also_claimed_line(const AlsoClaimed& also);

struct AmendWritten {
  std::string path;
};
struct AmendAlreadyOpen {};
struct AmendNotApplicable {};
using AmendCardOutcome = std::variant<AmendWritten, AmendAlreadyOpen, AmendNotApplicable>;

std::expected<AmendCardOutcome, vault::WriteError> write_mail_amend_card(
    const MailWriteCtx& ctx, const ClaimId& id, std::string_view target,
    const std::vector<Change>& changes, const CardTiming& timing,
    const std::vector<AlsoClaimed>& also_claimed, const MailMessage& message, const Claim& claim,
    const std::optional<std::string>& judgment_id);

// Claim to the path its Create wrote in this batch.
using NotesMade = std::map<ClaimId, std::string>;
std::optional<std::string> resolve_note_ref(const NotesMade& made, const NoteRef& ref);

vault::WriteError info_error_as_write_error(const items::InfoError& error);

// Closes the open info notes under the close key, then opens the new one; its path.
std::expected<std::string, vault::WriteError> write_mail_heads_up(
    const MailWriteCtx& ctx, std::string_view kind, const std::optional<std::string>& key,
    std::string_view title, std::string_view body);

}  // namespace brisol::mail
