// The writers of the notes another desktop made, as sync's pull brings them: a pulled text becomes
// a new note, and a note whose name differs only in letter case from the account's spelling takes
// that spelling. Both work inside the pull's journaled write (notes/journaled_write.hpp), under
// its writer lock: the pull's records (the note's create among them, when it came) are journaled
// before any note lands, and the copy names every text staged, so that a run killed between the
// two has the next run put in place each text whose create record it journaled (and remove the
// others: the pull that brought them is asked for again). Neither writes through a link, outside
// the vault's notes, or over anything that is there; neither writes a record of its own (the
// note's history is the other desktop's records).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "notes/journaled_write.hpp"

namespace brisol::notes {

// A pulled text to create: the note's full path in the vault and its text (any line ends; the note
// is written with CR LF).
struct PulledText {
  std::filesystem::path path;
  std::string text;
};

// Why a pulled text was not created: the system's error (`file_exists`: something holds its name;
// `io_error` also for a copy that could not be written), or, with no code, a refusal that stands
// (a path that is not a note of the vault, a result no command reads). `text` is what to tell.
struct PulledTextFailure {
  std::error_code code;
  std::string text;
  // Its text stays staged for the next run: a record of `write` may describe the note, which that
  // run puts in place from it. The write must not be committed then.
  bool left_staged = false;
};

// Creates every note of `notes` that passes its checks, exclusively: each text is written whole
// and flushed under its staged name beside its place (named in `write`'s copy first), the folders
// flushed, the record of its placing (`placings`, one per note, null for none) journaled through
// `write`, and each linked into place only where nothing is (a dangling link included). One result
// per note, in order: nothing when created.
[[nodiscard]] std::vector<std::optional<PulledTextFailure>> create_pulled_notes(
    JournaledWrite& write, std::span<const PulledText> notes, std::span<JsonValue> placings);

// Renames the note at `existing` to `target`, another spelling of its name in the same folder, in
// one step where the file system lets it, else in two through a temporary name that carries the new
// name (vault/leftover_names.hpp), so that the sweep of a later run finishes a rename a kill left
// half done. Never over anything at `target`; both folders reach the device before `write`'s copy
// goes. The error's text when it fails (the note then keeps its old name).
[[nodiscard]] std::expected<void, std::string> respell_pulled_note(
    JournaledWrite& write, const std::filesystem::path& existing,
    const std::filesystem::path& target);

}  // namespace brisol::notes
