// Creating many notes in one go: each is checked and stamped as a single create is, their
// journal records reach the device with one flush, and the notes are then written together with
// one flush for all (a feed or a pull that brings thousands of notes waits once, not per note).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "text/json_value.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::notes {

// A note to create: its vault-relative path and its text (frontmatter and body).
struct NoteToCreate {
  std::string rel_path;
  std::string text;
};

// create_note (notes/note_ops.hpp) of every note, in order, under one hold of the writer lock:
// the records of all that pass their checks are appended inside one journal group and flushed
// before any note is written, then the notes are created exclusively side by side
// (platform::create_files_atomic). One result per note, as create_note's; a path or id that an
// earlier note of the batch takes counts as taken. When the journal's flush fails, no note is
// written and each fails with that error.
[[nodiscard]] std::vector<std::expected<std::string, vault::WriteError>> create_notes(
    const std::filesystem::path& vault, std::span<const NoteToCreate> notes,
    const vault::WriteCtx& ctx, journal::Journal& journal,
    const std::optional<JsonValue>& evidence = {});

}  // namespace brisol::notes
