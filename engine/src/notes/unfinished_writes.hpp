// Writes a kill or an I/O error cut short between their journal records and their notes, found and
// finished by the next run. A multi-step write (records first, then the notes; notes/
// journaled_write.hpp) keeps a file of its own in state/, ".unfinished-{pid}-{n}", from before its
// first record is journaled until its notes are written: a copy of every journal line it appends,
// the names of the new notes it stages, the literals its set records are written with, and, when
// an append to the day file failed once the file was open, a line saying it was tried.
// New notes are written whole and flushed under a staged name beside their place before their
// create records are journaled, and renamed into place after. A kill leaves the file behind; the
// next run, holding the writer lock (so no live writer is midway), finishes every journaled
// record in it and removes it (notes/roll_forward.hpp); what it cannot read or finish it keeps.
//
// The file tells "never landed" from "changed by hand since": it exists only while its write is
// unfinished. A note the engine created and the student later deleted, moved or edited has no
// such file any more (and a created note's staged text is gone once it is in place), so it is
// never brought back; only what a write left undone when its process died is done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisol::notes {

// The names of the files in state/ begin with this.
inline constexpr std::string_view kUnfinishedWritesPrefix = ".unfinished-";

// The copy's line (a JSON list of this one text) that says its write appends records as given:
// another desktop's, pulled by sync. Records of a copy without it are this desktop's own, whatever
// device name they carry (the computer may have been renamed since).
inline constexpr std::string_view kAsGivenMarker = "as-given";

// Where a new note's text is staged before its create record is journaled: beside it, under a
// name of this process (".{name}.staged{pid}"; a digest of the name stands in for a long one).
std::filesystem::path staged_note_path(const std::filesystem::path& target, std::int64_t pid);

// Whether `file` belongs to a write of this process still in progress.
bool is_live_unfinished_writes(const std::filesystem::path& file);
// Marks `file` as a write of this process in progress (`live`) or ended (notes/journaled_write).
void mark_live_unfinished_writes(const std::filesystem::path& file, bool live);

}  // namespace brisol::notes
