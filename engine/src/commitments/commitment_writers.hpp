// Writing commitment notes: a commitment mapping (the keys of a commitment note) is checked into
// CommitmentFields and written as a new note in commitments/ through the note writer, so the
// creation is journaled. The carry pass and event-card settlement book events this way.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/meets.hpp"
#include "commitments/commitments.hpp"
#include "journal/journal.hpp"
#include "notes/journaled_creates.hpp"
#include "text/civil.hpp"
#include "text/yaml_emit.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::commitments {

// The actor engine-made commitments are written as.
inline constexpr std::string_view kCommitmentsActor = "agent:commitments";

struct CommitmentFields {
  std::string kind;
  std::string title;  // at most 200 characters; "Your day" for the planning day
  CommitmentLevel level = CommitmentLevel::Soft;
  std::optional<std::string> course;
  std::vector<calendar::MeetsEntry> meets;  // the window entries for the planning day
  std::optional<std::string> where;         // at most 80 characters
  std::optional<Date> from;
  std::optional<Date> until;
  std::optional<std::string> ends;  // an event's end label
  friend bool operator==(const CommitmentFields&, const CommitmentFields&) = default;
};

// The value's text with its lines joined by single spaces, trimmed; nothing when missing or
// empty.
std::optional<std::string> clean_text_field(const YamlValue* value);

// The fields of a commitment mapping, or the first problem ("commitment has no kind", "no meets",
// "from 2025-13-01 is not a date", ...).
std::expected<CommitmentFields, std::string> parse_commitment_draft(const YamlValue& mapping);

// The note a mapping makes as a confirmed commitment: its file stem ({slug}, or planning-day) and
// its text, confirmed on `date`, with `source` (lines joined, trimmed) as source_uid when not
// empty, and `id` (a fresh one when none). A mapping that does not check or render is refused
// with "commitment not created: {}".
struct CommitmentNote {
  std::string stem;
  std::string text;
};
std::expected<CommitmentNote, vault::WriteError> commitment_note(
    const YamlValue& mapping, std::string_view source, const Date& date,
    const std::optional<std::string>& id);
// The text of the commitment note that a journaled `create` of `mapping` stands for: the record's
// id, and the day its `confirmed_at` gives (`run_date` when it gives none). Nothing when the
// record has no id or the mapping makes no note.
std::optional<std::string> journaled_commitment_text(const YamlValue& mapping,
                                                     std::string_view source,
                                                     const journal::JournalRecord& create,
                                                     const Date& run_date);
// Writes the mapping as a confirmed commitment note at the first free commitments/{slug}.md,
// confirmed on `date`, with `source` (lines joined, trimmed) as source_uid when not empty.
// Returns the note's vault-relative path; a mapping that does not check or render is refused
// with "commitment not created: {}".
std::expected<std::string, vault::WriteError> create_commitment(
    const std::filesystem::path& vault, const YamlValue& mapping, std::string_view source,
    const Date& date, const vault::WriteCtx& ctx, journal::Journal& journal);
// The same as "agent:commitments" (via and run id kept).
std::expected<std::string, vault::WriteError> create_commitment_as_agent(
    const std::filesystem::path& vault, const YamlValue& mapping, std::string_view source,
    const Date& date, const vault::WriteCtx& ctx, journal::Journal& journal);

// Creates the commitment of `mapping` (source uid `source`) as "agent:commitments" for the
// approval of the card `card_id`, once: a create passing `journaled` that was recorded since the
// approval (by a settlement, or a carry pass, that was stopped) is made good instead.
std::expected<void, vault::WriteError> create_card_commitment(
    const std::filesystem::path& vault, std::string_view card_id, const YamlValue& mapping,
    std::string_view source, const notes::RecordTest& journaled, const Date& run_date,
    const vault::WriteCtx& ctx, journal::Journal& journal);
// create_card_commitment of an event's commitment: the journal is searched for a create by
// "agent:commitments" whose source_uid is the event's `uid`.
std::expected<void, vault::WriteError> book_event_commitment(
    const std::filesystem::path& vault, std::string_view card_id, const YamlValue& mapping,
    std::string_view uid, const Date& run_date, const vault::WriteCtx& ctx,
    journal::Journal& journal);

// Frontmatter lines, one per entry in the given order: scalars as the frontmatter writer writes a
// one-key mapping, lists and mappings in one-line flow form. Anything that would span lines
// (a text from a calendar with a line break, say) refuses the whole with
// "{key}: would span more than one frontmatter line".
std::expected<std::string, std::string> render_checked_frontmatter(
    const std::vector<std::pair<std::string, YamlOut>>& entries);

// The text a change row shows for a field's value: the meets summary for `meets`, "Mar 5" for
// an `until` date, else the value's text collapsed and cut to 80 characters; "(not set)" when
// there is nothing to show.
std::string describe_commitment_field(std::string_view field, const YamlValue* value);
// A card title's part taken from a note or series title: whitespace collapsed, the first 40
// characters, "(untitled)" when empty.
std::string cut_card_title(std::string_view text);
// "Mar 5".
std::string format_month_day(const Date& date);
// The text as a YAML string, or null.
YamlValue text_or_null_value(const std::optional<std::string>& text);

}  // namespace brisol::commitments
