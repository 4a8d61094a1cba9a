// Notes the journal says were created, found again by their ids. A create appends its record and
// only then makes the note's file, so a run killed in between leaves a record whose note never
// landed; the next run finishes that create (the note under its journaled id, at its journaled
// path, with no second record) instead of making the note anew. A note that did land and was
// then deleted by hand is told apart by the journal and stays deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "journal/journal.hpp"
#include "vault/write_error.hpp"

namespace brisol::notes {

// What became of the note of a journaled create.
enum class CreateFate : std::uint8_t {
  Present,       // a note carrying its id is in the vault, wherever it is now
  DeletedLater,  // none is, but the journal shows the note after the create: deleted by hand
  NeverLanded,   // none is and nothing shows it ever was: the run stopped before the file
};

// A test of a journal record.
using RecordTest = std::function<bool(const journal::JournalRecord&)>;

// A note file that carries a note id (the first in listing order: whether one does is what the
// callers ask); nothing when no note holds it.
std::optional<std::filesystem::path> find_note_by_id(const std::filesystem::path& vault,
                                                     std::string_view id);

// The fate of the note of the create record records[at]. The note showed after the create when a
// later record carries its id (every writer reads a note before it journals a change to it, and
// the external-edit pass journals only notes it read) other than a create, or when a later record
// passes `confirms` (a record its maker appends only once the create has returned, such as the
// card it settled marked executed).
CreateFate journaled_create_fate(const std::filesystem::path& vault,
                                 const journal::JournalRecords& records, std::size_t at,
                                 const RecordTest& confirms = {});

// A create record found by find_journaled_create, with its fate.
struct FoundCreate {
  std::size_t at = 0;
  CreateFate fate = CreateFate::NeverLanded;
};

// Among the create records of records[from...] that pass `match`: the first whose note is present
// or was deleted later, else the first that never landed; nothing when none passes.
std::optional<FoundCreate> find_journaled_create(const std::filesystem::path& vault,
                                                 const journal::JournalRecords& records,
                                                 std::size_t from, const RecordTest& match,
                                                 const RecordTest& confirms = {});

// Makes the note of a create that never landed: `text` (the note its maker writes, LF or CR LF
// line ends) with the record's id stamped in as the create stamps it, at the record's path, with
// no journal record (the create's own stands). Done (true) only when that path lies directly in
// `folder`, is free and may hold a note, no note holds the id, and the stamped text's frontmatter
// is exactly the record's `new`; false leaves everything as it was, for the caller to create the
// note afresh. The error is a failed write, or the refusal of a note the reader would refuse once
// written (check_readable_result), with nothing written.
[[nodiscard]] std::expected<bool, vault::WriteError> finish_journaled_create(
    const std::filesystem::path& vault, const journal::JournalRecord& create,
    std::string_view folder, std::string_view text);

}  // namespace brisol::notes
