// Commitment notes: the student's fixed weekly obligations (classes, labs, shifts, clubs, office
// hours...) kept one note each in commitments/, the decline markers that keep a turned-down
// proposal from coming back, and the planning-day note with its planning window. Loading never
// fails: every bad note, entry or day becomes a warning line and only that part is left out.
// Also the field readers and orderings the commitment, card and console code share.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/meets.hpp"
#include "text/civil.hpp"
#include "text/orders.hpp"
#include "text/yaml_value.hpp"
#include "vault/note.hpp"

namespace brisol::commitments {

using calendar::meet_slot_order;
using calendar::MeetSlotKey;

enum class CommitmentLevel { Hard, Soft, Optional };

// "hard", "soft" or "optional".
std::string_view commitment_level_word(CommitmentLevel level);
// Exactly "hard", "soft" or "optional".
std::optional<CommitmentLevel> parse_commitment_level(std::string_view text);
// The default level of a kind word (compared exactly); nothing for a word that is not a kind.
std::optional<CommitmentLevel> parse_commitment_kind(std::string_view kind);

struct Commitment {
  std::string id;    // empty when the note has none
  std::string path;  // "commitments/{file name}"
  std::string kind;  // as written; empty when missing
  std::string title;
  std::vector<calendar::MeetsEntry> meets;  // at least one, except on the planning day
  std::optional<std::string> course;
  std::optional<std::string> where;
  std::optional<std::string> source_uid;
  std::optional<Date> from;
  std::optional<Date> until;
  CommitmentLevel level = CommitmentLevel::Soft;
  friend bool operator==(const Commitment&, const Commitment&) = default;
};

struct WindowSlot {
  TimeOfDay start{};
  TimeOfDay end{};
  friend bool operator==(const WindowSlot&, const WindowSlot&) = default;
};

// The planning hours of each weekday, Monday first; an empty slot takes the week template's.
struct PlanningWindow {
  std::array<std::optional<WindowSlot>, 7> slots{};
  friend bool operator==(const PlanningWindow&, const PlanningWindow&) = default;
};

struct CommitmentSet {
  std::vector<Commitment> commitments;  // confirmed, file-name order, one per source_uid
  std::vector<std::string> warnings;    // in the order they arose
  // "{path}: it could not be read ({reason})" for each note the system could not read just now:
  // the set may lack a commitment it holds, so nothing is decided on its absence.
  std::vector<std::string> unread;
  std::optional<Commitment> planning_day;
  std::set<std::string> declined;  // source_uid texts of decline markers
  PlanningWindow window;
};

// A commitment to be created or proposed (from a calendar series, the planning window, a card
// or the confirm screen).
struct CommitmentDraft {
  std::string kind;
  std::string title;
  std::vector<calendar::MeetsEntry> meets;  // the window entries for the planning-day record
  std::string source_uid;                   // "window:..." for the planning-day record
  std::optional<std::string> course;
  std::optional<std::string> where;
  std::optional<Date> from;
  std::optional<Date> until;
  CommitmentLevel level = CommitmentLevel::Soft;
  friend bool operator==(const CommitmentDraft&, const CommitmentDraft&) = default;
};

// Whether a source text names the planning-day record ("window:" prefix).
bool is_window_source(std::string_view source_uid);

// Reads commitments/ of the vault; a missing or unreadable folder gives an empty set.
CommitmentSet load_commitments(const std::filesystem::path& vault);

// Field readers over commitment and card notes.
// Absent gives nothing; a text that does not read as YYYY-MM-DD after trimming adds
// "{path}: {key} {text} is not a date; ignored" and gives nothing.
std::optional<Date> read_optional_date_field(const YamlValue& frontmatter, std::string_view key,
                                             std::string_view path,
                                             std::vector<std::string>& warnings);
// The value's text trimmed and read as YYYY-MM-DD; nothing when absent or unreadable.
std::optional<Date> parse_date_field(const YamlValue* value);

// Orderings (less-than tests).
// Frontmatter id text (missing or non-text id: the empty text), then the note's path text.
struct NoteIdPathKey {
  std::string_view id;
  std::string_view path;
};
bool note_id_then_path(const NoteIdPathKey& a, const NoteIdPathKey& b);
// The same, reading each note's `id` from its frontmatter at every comparison (nothing cached).
bool note_id_then_path_of(const YamlValue& frontmatter_a, std::string_view path_a,
                          const YamlValue& frontmatter_b, std::string_view path_b);
// Planning-day record 3, else by kind (class 0, lab 1, work 2, club 4, meeting 5, other 6); then
// the first meets entry's earliest weekday (7 without) and its start (00:00 without); then
// source_uid bytes.
bool proposal_order(const CommitmentDraft& a, const CommitmentDraft& b);
// "google:" keys first, then the whole text by bytes.
bool calendar_key_order(std::string_view a, std::string_view b);

}  // namespace brisol::commitments
