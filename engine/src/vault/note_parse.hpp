// A note's text parsed without the run's parse cache: for a text met once (a note being made),
// whose copy in the cache would only cost time and memory.
#pragma once

#include <expected>
#include <string_view>

#include "vault/note.hpp"

namespace brisol::vault {

// parse_note, always parsing and keeping nothing.
std::expected<Note, NoteError> parse_note_uncached(std::string_view text);

}  // namespace brisol::vault
