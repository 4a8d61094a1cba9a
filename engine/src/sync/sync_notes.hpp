// Reconcile of pulled texts: a text makes the note this desktop does not have yet, or is parked
// until it can; a sync card's text is refused. A note that exists here is never overwritten by a
// text (its changes come as journal records; only one that no record places takes the account's
// spelling of its name), and a deletion marker moves or archives nothing: the records do
// (sync/sync_places).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notes/journaled_write.hpp"
#include "sync/sync_places.hpp"
#include "sync/sync_reconcile.hpp"
#include "vault/actors.hpp"

namespace brisol::notes {
struct HeldWrites;
}  // namespace brisol::notes

namespace brisol::sync {

// Why a pulled note text is not written ("too large", "holds NUL"), or none.
std::optional<std::string_view> pulled_text_fault(std::string_view body);

// The note here that may be the note `id` (which this desktop's records last put at `local`) and
// cannot be read as one, with why: the entry at `local`; or, when no note that reads carries the
// id and nothing is at its live place any more (moved or removed by hand meanwhile), the first
// note here that cannot be read, as it may carry any id. None when the note can be told. What the
// pull brings for such a note waits until it reads.
std::optional<std::pair<std::string, std::string>> unreadable_note_for_id(
    const std::filesystem::path& vault, const VaultNotes& notes, std::string_view id,
    const std::string& local);

// Why the note reader would refuse a pulled text once written ("its frontmatter does not read
// ({reason})"), or none: the pull never writes a note that no command can read.
std::optional<std::string> pulled_text_unreadable(std::string_view body);

struct NotePhase {
  std::filesystem::path vault;
  vault::WriteCtx ctx;
  // The cursor's notes: path -> SHA-256 of the text this desktop last pushed there.
  std::map<std::string, std::string> pushed_notes;
  // The notes an earlier run's unfinished write holds back: their markers and texts wait for it.
  const notes::HeldWrites* held = nullptr;
  VaultNotes* notes = nullptr;  // where the notes are, kept up to date as texts make notes
  const journal::NotePlaces* places = nullptr;
  const std::set<std::string>* withheld = nullptr;
};

// The pulled notes, inside the pull's journaled write (notes/pulled_notes.hpp): a text makes the
// note it carries where the records place it, when no note here has its id (`parked`, the texts
// earlier pulls kept, come first); a marker moves nothing by itself. Notes are created or renamed
// through the note writers only.
void apply_pulled_notes(const NotePhase& phase, const std::vector<PulledNote>& parked,
                        const std::vector<PulledNote>& notes, notes::JournaledWrite& write,
                        ReconcileOutcome& out);

}  // namespace brisol::sync
