// Reading commitment cards back ("commitment-check" and "commitment-ask" approval cards): what a
// card points at, whether a change card still fits the note it would change, the shapes of the
// commitment a card proposes, the course a course card asks about, and whether this device has
// already carried out a card's approval. The planning run and settlement share these; none of
// them fails: a card with unreadable fields reads as having none.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commitments/series_class.hpp"
#include "journal/journal.hpp"
#include "text/yaml_value.hpp"

namespace brisol::commitments {

inline constexpr std::string_view kCommitmentCheckKind = "commitment-check";
inline constexpr std::string_view kCommitmentAskKind = "commitment-ask";

// A commitment note, by its vault path text as the card's `target` holds it.
struct TargetNote {
  std::string path;
  friend bool operator==(const TargetNote&, const TargetNote&) = default;
};
// The planning window (a `source_uid` beginning "window:").
struct TargetWindow {
  friend bool operator==(const TargetWindow&, const TargetWindow&) = default;
};
// A calendar series by its source_uid (empty when the card has none).
struct TargetSeries {
  std::string source_uid;
  friend bool operator==(const TargetSeries&, const TargetSeries&) = default;
};
using CardTarget = std::variant<TargetNote, TargetWindow, TargetSeries>;

// The trimmed `target` when non-empty; else the window or the series of the trimmed
// `source_uid`.
CardTarget read_card_target(const YamlValue& card);

// The path unchanged when it names a note directly in commitments/ ("commitments/x.md", no
// further folder, no backslash, not hidden, more than ".md" after the folder); else nothing.
std::optional<std::string> check_commitment_path(std::string_view path);

// The line of a change card whose target note exists but cannot be read at this moment ("target
// note cannot be read ({reason})"): such a card is neither stale nor settled, only left for later.
std::optional<std::string> check_target_readable(const std::filesystem::path& vault,
                                                 std::string_view target);

// Nothing when the change card still fits its target note (or the target is no commitment path);
// else "{target} is gone", "{target} is unreadable" (its text does not parse) or "{target}: {key}
// was edited since the card was filed" for the first key of `change` whose note value no longer
// equals the card's `was`. The error (target_unreadable_text) when the note could not be looked at
// or read just now: that says nothing about whether the card still fits.
std::expected<std::optional<std::string>, std::string> check_card_freshness(
    const std::filesystem::path& vault, std::string_view target, const YamlValue& card);

// A text for equality tests only: "" for no value or null; the weekly pattern of the readable
// entries of a list under "meets" or "window" (order and repeats do not count); the YYYY-MM-DD of
// "until" and "from" ("" when not a date); else the value's text with white space runs collapsed
// and the ends trimmed ("" without a text form).
std::string comparable_field_text(std::string_view field, const YamlValue* value);

// The shapes of the card's `commitment` (with its course, then without); none when the mapping
// is missing, does not read, or is the planning day.
std::vector<CommitmentShape> card_commitment_shapes(const YamlValue& card,
                                                    const AliasTable& aliases);

// Whether a journal record is the `create` by "agent:commitments" on `device` of a note in
// commitments/ whose source_uid is `source_uid` (or, without one, of kind "planning-day").
bool is_card_commitment_create(const journal::JournalRecord& record,
                               const std::optional<std::string>& source_uid,
                               std::string_view device);

// Whether this device already created the commitment of this card's latest approval: a journal
// `create` by "agent:commitments" on this device of a note in commitments/ whose source_uid is
// `source_uid` (or, without one, of kind "planning-day"), recorded after the card's last
// "approved" status set, whose note is still there. The error (the text of an Unread refusal)
// when the journal or that note could not be read whole: the answer may not be ruled out.
std::expected<bool, std::string> commitment_created_from_card(const std::filesystem::path& vault, const YamlValue& card,
                                  const std::optional<std::string>& source_uid, journal::Journal& journal);

// The card's `course`, trimmed ("" when missing).
std::string read_card_course(const YamlValue& card);

// "card:{slug}", the source_uid of a course card and of the class it creates.
std::string format_card_source(std::string_view course_slug);

}  // namespace brisol::commitments
