// The note writers besides field edits: create, delete (which archives), move and append-body.
// Each is one journaled write: the actor is checked, the target resolved inside the vault, one
// journal record appended, and only then is the file system changed. Notes are written with CR LF
// line ends and never unlinked.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "journal/journal.hpp"
#include "notes/journaled_write.hpp"
#include "platform/atomic_file.hpp"
#include "text/json_fwd.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::notes {

// Creates the note `rel_path` (vault-relative) from `text` (frontmatter and body), stamping a new
// id when its frontmatter has no valid one. The file is created exclusively: nothing that exists
// at the path, or appears there meanwhile, is overwritten. Returns the vault-relative path.
[[nodiscard]] std::expected<std::string, vault::WriteError> create_note(
    const std::filesystem::path& vault, std::string_view rel_path, std::string_view text,
    const vault::WriteCtx& ctx, journal::Journal& journal,
    const std::optional<JsonValue>& evidence);
// The same with no evidence (an overload, not a default argument: a default would need the
// whole JSON library in every file that includes this header).
[[nodiscard]] std::expected<std::string, vault::WriteError> create_note(
    const std::filesystem::path& vault, std::string_view rel_path, std::string_view text,
    const vault::WriteCtx& ctx, journal::Journal& journal);

// Moves the note named by `target` into archive/ under its file name, or under "{stem}-{n}{ext}"
// (n = 2, 3, ...) when that name is taken. Returns the new vault-relative path.
[[nodiscard]] std::expected<std::string, vault::WriteError> delete_note(
    const std::filesystem::path& vault, std::string_view target, const vault::WriteCtx& ctx,
    journal::Journal& journal);

// What delete_note checks before it takes the writer lock (the actor, the note, an archive/ that
// stays in the vault), with nothing written: its error when the delete would be refused for one
// of them.
[[nodiscard]] std::expected<void, vault::WriteError> check_delete(
    const std::filesystem::path& vault, std::string_view target, const vault::WriteCtx& ctx);

// Moves the note named by `target` to `destination` (vault-relative), which must be a ".md" name
// directly in a note folder, without "\\". Returns the destination's vault-relative path ("." and
// ".." applied), which is also what the record holds.
[[nodiscard]] std::expected<std::string, vault::WriteError> move_note(
    const std::filesystem::path& vault, std::string_view target, std::string_view destination,
    const vault::WriteCtx& ctx, journal::Journal& journal);

// What move_note checks before it takes the writer lock (the actor, the note, the destination's
// name and whether it is free), with nothing written: its error when the move would be refused
// for one of them.
[[nodiscard]] std::expected<void, vault::WriteError> check_move(const std::filesystem::path& vault,
                                                                std::string_view target,
                                                                std::string_view destination,
                                                                const vault::WriteCtx& ctx);

// Appends "> {line}" after an empty line at the end of the note; false (and nothing journaled)
// when the body already holds that quotation line.
[[nodiscard]] std::expected<bool, vault::WriteError> append_note_body(
    const std::filesystem::path& vault, std::string_view target, std::string_view line,
    const vault::WriteCtx& ctx, journal::Journal& journal);

// The same of append_note_body (the actor, the note, the line, and that the note with the line
// still reads whole).
[[nodiscard]] std::expected<void, vault::WriteError> check_append_body(
    const std::filesystem::path& vault, std::string_view target, std::string_view line,
    const vault::WriteCtx& ctx);

// The note's text (LF line ends) with "> {line}" appended after an empty line, as
// append_note_body writes it; nothing when its body already holds that quotation line.
std::optional<std::string> text_with_quoted_line(std::string_view text, std::string_view line);

// The name beside `note` through which move_note renames it to another spelling of its own name.
std::filesystem::path respelling_path(const std::filesystem::path& note);

// What an edit makes of a note's text (line ends LF) as read inside the writer lock: the new text,
// nothing to leave the note as it is, or an error that ends the rewrite with nothing written.
using NoteTextEdit = std::function<std::expected<std::optional<std::string>, vault::WriteError>(
    const std::string& text)>;
// The same for an edit that journals its change: its records go through `write` (append), the
// one way a note change's records reach the journal, before the edited text is handed back.
using JournaledTextEdit =
    std::function<std::expected<std::optional<std::string>, vault::WriteError>(
        const std::string& text, JournaledWrite& write)>;

// The one way an existing note is changed: under the vault's writer lock (vault/writer_lock.hpp)
// the note at `path` is read afresh from the disk (never from the run's read cache), `edit` is
// applied to that text, and its result is written with CR LF line ends through a temporary file
// renamed over the note. Another process's change made before the lock was taken is therefore
// never lost, and a reader sees the old note or the new one, never a part. `label` names the note
// in messages. Returns whether the note was written; a note that is gone or unreadable fails with
// the reader's text, a failed write with "io: {label}: {}". The edit's records go through one
// journaled write on `journal` (the caller's handle: no other is opened).
[[nodiscard]] std::expected<bool, vault::WriteError> rewrite_note_atomically(
    const std::filesystem::path& vault, journal::Journal& journal,
    const std::filesystem::path& path, std::string_view label, const JournaledTextEdit& edit);
// The same for an edit that journals nothing (it finishes or restores a change whose records the
// journal already holds, or replaces a text sync seeded): no journaled write and no journal.
[[nodiscard]] std::expected<bool, vault::WriteError> rewrite_note_atomically(
    const std::filesystem::path& vault, const std::filesystem::path& path, std::string_view label,
    const NoteTextEdit& edit);

// A note of rewrite_notes_atomically: its path, and its name in messages.
struct NoteToRewrite {
  std::filesystem::path path;
  std::string label;
};

// What an edit makes of the text of the `at`-th note, as a JournaledTextEdit.
using NoteTextEditAt = std::function<std::expected<std::optional<std::string>, vault::WriteError>(
    std::size_t at, const std::string& text, JournaledWrite& write)>;

// Work on the `at`-th note's text as read afresh that needs nothing but the text (no journal, no
// other note, no shared state unguarded): called side by side for many notes, and beside the edits
// of the notes before them; always before the edit of its own note.
using NoteTextPrepareAt = std::function<void(std::size_t at, const std::string& text)>;

// rewrite_note_atomically for many notes, under one hold of the writer lock. Every note is read
// afresh (a stretch of notes side by side, with `prepare` of each text when given, ahead of their
// edits) and edited in order, inside one journal group (journal/journal.hpp), so that the records
// the edits append reach the device with one flush before any note is written; the edited notes
// are then written together as one NoteFileBatch. A note named twice has its later edits given the
// text the earlier ones left, not the text `prepare` saw. `before_commit`, when given, runs once
// every note is edited and before the group's flush: the edits' last records may be appended
// there. One result per note, in order, as rewrite_note_atomically's; when `before_commit` or the
// journal's flush fails, no note is written and each edited one fails with that error.
[[nodiscard]] std::vector<std::expected<bool, vault::WriteError>> rewrite_notes_atomically(
    const std::filesystem::path& vault, std::span<const NoteToRewrite> notes,
    journal::Journal& journal, const NoteTextEditAt& edit, const NoteTextPrepareAt& prepare = {},
    const std::function<std::expected<void, vault::WriteError>(JournaledWrite&)>& before_commit =
        {});

// Whole-file rewrites of many notes made durable together: the way a run that changes many
// notes pays one wait for the device instead of one per note. Each note is still replaced whole
// or not at all, and the read cache forgets every name a note was read under before it is
// written. The caller holds the writer lock and has journaled (and flushed) the records first.
class NoteFileBatch {
 public:
  // With `write_ahead`, each text goes under its temporary name as it is handed over, while the
  // caller makes the next (platform::FilesWrittenAhead): for a batch of many notes.
  explicit NoteFileBatch(bool write_ahead = false);

  // The note at `target` (as looked at under the writer lock) replaced whole by `text`, written
  // with CR LF line ends; `name` is the path it was read under. Returns its place in the batch.
  std::size_t replace(platform::RewriteTarget target, std::string_view text,
                      const std::filesystem::path& name);
  // Another text for the note at `at`, edited again under `name`.
  void change(std::size_t at, std::string_view text, const std::filesystem::path& name);
  std::size_t size() const { return names_.size(); }

  // Writes every note (platform::write_files_atomic): one error per note in the order added
  // (empty: written). The batch is empty after.
  std::vector<std::error_code> write();

 private:
  bool write_ahead_ = false;
  platform::FilesWrittenAhead ahead_;
  std::vector<platform::RewriteTarget> targets_;  // without write-ahead
  std::vector<std::string> texts_;
  // Per note: its file's identity and the names it was read under.
  std::vector<std::pair<std::optional<platform::FileIdentity>, std::vector<std::filesystem::path>>>
      names_;
};

}  // namespace brisol::notes
