// Notes: a markdown file read from the vault and split into a frontmatter mapping and a body
// (text/note_fields.hpp holds the value and its field accessors).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_read.hpp"
#include "text/note_fields.hpp"

namespace brisol::vault {

// The most a note may hold, and its frontmatter. A note past either is not read (a folder of
// pasted lecture notes is a few MB; a note of hundreds of MB is a mistake, and reading and
// parsing it would take the run's time and memory): it counts as unreadable and is left alone.
inline constexpr std::size_t kNoteSizeLimit = std::size_t{16} << 20;
inline constexpr std::size_t kFrontmatterSizeLimit = std::size_t{1} << 20;
// Why the reader would refuse the note a writer makes of `text`, written as the writers write it
// (every line end CR LF): "larger than 16 MB" or "frontmatter larger than 1 MB"; nothing when it
// reads. Every writer asks this of its result before it journals or writes anything.
std::optional<std::string> unreadable_as_written(std::string_view text);

// Every "\r\n" becomes "\n", then every remaining "\r" becomes "\n".
std::string normalize_newlines(std::string_view text);
// The whole file as UTF-8 text with normalised line ends; an Io error when it cannot be read or
// is not valid UTF-8.
std::expected<std::string, NoteError> read_note(const std::filesystem::path& path);
// Why the note at `path` could not be read at all (no permission, a file another program holds
// open), as the system's reason; none for any other error (bytes that are not UTF-8 did read).
std::optional<std::string> note_read_failure(const std::filesystem::path& path,
                                             const NoteError& error);
// "target note cannot be read ({reason})": a card whose target is so is left as it is, for a
// later run to settle, rather than taken for one whose target is malformed.
inline constexpr std::string_view kTargetUnreadable = "target note cannot be read (";
std::string target_unreadable_text(std::string_view reason);
// As read_note, but always from the disk: what the run's read cache holds for the file is dropped,
// unless it is the same file with the same bytes. The writers read a note this way, inside their
// lock, before they change it.
std::expected<std::string, NoteError> read_note_fresh(const std::filesystem::path& path);
// As read_note_fresh, for a note the run's listing looked at with stamps `listed`: when the file
// as opened still carries them and the cache holds nothing of it, what the run derived from the
// listing still holds and is kept. `stamps` gets the stamps of the file as opened (nothing when
// it could not be read).
std::expected<std::string, NoteError> read_note_fresh_listed(
    const std::filesystem::path& path, const std::optional<platform::FileStamps>& listed,
    std::optional<platform::FileStamps>* stamps);
// As read_note, always from the disk and without touching the read cache; `stamps` gets the
// stamps of the file as opened, taken before its bytes were read (nothing when it could not be
// read), so that a change made after the read always leaves other stamps.
std::expected<std::string, NoteError> read_note_stamped(
    const std::filesystem::path& path, std::optional<platform::FileStamps>* stamps);
// Splits a note text into frontmatter and body; errors are Yaml or NotAMapping.
std::expected<Note, NoteError> parse_note(std::string_view text);
// The note, or nothing when unreadable, without a leading "---" or with bad frontmatter.
std::optional<Note> load_note(const std::filesystem::path& path);
// As load_note, without a copy: within a read scope (vault/note_cache.hpp) the note is shared
// with the run's cache. nullptr for nothing.
std::shared_ptr<const Note> load_note_shared(const std::filesystem::path& path);
// As load_note_shared, but any readable text that parses counts (a text without a leading "---"
// is all body).
std::shared_ptr<const Note> load_any_note_shared(const std::filesystem::path& path);

}  // namespace brisol::vault
