// Reconcile of pulled field values: for each note that pulled `set` records touch, the later write
// wins field by field (its ts, then the class of its writer, then its device), an edit made to the
// file outside the engine taking part as the student's write at the file's modification time.
// Every decided conflict is journalled as a supersede record, the account's values are written
// through the note writer, and a conflict the account wins on an amendable field of a task or
// course becomes a sync amend card for the student instead of an overwrite.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "journal/journal.hpp"
#include "notes/journaled_write.hpp"
#include "sync/sync_places.hpp"
#include "sync/sync_reconcile.hpp"
#include "text/json_fwd.hpp"
#include "vault/actors.hpp"

namespace brisol::sync {

using vault::write_class_rank;

// (ts, writer class, device) of a record; a missing ts or device is the empty text. Texts
// compare byte by byte, so canonical timestamps compare in time order.
using WriteOrderKey = std::tuple<std::string, int, std::string>;
WriteOrderKey journal_record_order(const JsonValue& record);
// The order in which fields were first written, which new fields of a note stand in: the write
// order, then `seq`, which keeps one run's records of one millisecond in the order it made them
// (a desktop whose clock is behind dates a whole run just after the latest record it holds).
using FirstWriteKey = std::tuple<WriteOrderKey, std::int64_t>;
FirstWriteKey first_write_order(const JsonValue& record);

// The fields a sync amend card may change, and only in notes under tasks/ or courses/.
bool is_sync_amendable(std::string_view note_path, std::string_view field);

// The one-line YAML literal of a pulled value, or none when it has no one-line form that reads
// back as the same value (a pulled value never breaks a note's frontmatter).
std::optional<std::string> one_line_literal(const JsonValue& value);

// {ts, device, seq, field} of a record, null for what it lacks.
JsonValue conflict_identity(const JsonValue& record);

// Note id -> the pulled records of that note that were journalled, in pulled order.
using PulledGroups = std::map<std::string, std::vector<JsonValue>>;

struct FieldPhase {
  std::filesystem::path vault;
  vault::WriteCtx ctx;
  std::chrono::year_month_day today;
  std::set<std::string> sync_created_ids;  // ids of notes this desktop's sync created
  std::set<std::string> replaced_paths;    // seeded notes that took the account's text
  const VaultNotes* notes = nullptr;       // where the notes are, by id
  const journal::NotePlaces* places = nullptr;
};

// Decides and applies the pulled `set` chains of every group, in id order.
// Its supersede records go through `write`, the pull's journaled write.
void apply_pulled_fields(const FieldPhase& phase, const PulledGroups& groups,
                         notes::JournaledWrite& write, ReconcileOutcome& out);

}  // namespace brisol::sync
