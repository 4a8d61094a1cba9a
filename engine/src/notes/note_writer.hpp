// The set writer: the one operation through which the engine changes frontmatter fields of an
// existing note. It edits the note line by line, journals every changed field before the file is
// touched, stamps judged writes with a `judgment` line, and enforces the judge-once rule (a
// field the student set by hand is never overwritten by a judging agent, only held back or
// re-proposed as an amend card).
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/journal.hpp"
#include "notes/frontmatter_lines.hpp"
#include "text/json_value.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"
#include "vault/note.hpp"
#include "vault/write_error.hpp"

namespace brisol::notes {

struct SetOptions {
  std::optional<JsonValue> evidence;  // written as `evidence` into each field's record
  std::optional<YamlValue> inputs;    // a mapping: what the judgment was based on
  bool judged = false;                // apply the judge-once rule and stamp the note
  bool propose = false;               // with judged: re-propose held changes as an amend card
};

struct SetOutcome {
  std::filesystem::path path;  // the note's path as resolved
  std::string rel_path;        // its vault-relative text
  // The pairs written, in the order given, then ("judgment", stamp literal) when stamped.
  std::vector<FieldPair> changed;
  std::vector<JsonValue> records;           // the journal records appended, in the same order
  std::optional<std::string> proposal;      // vault-relative path of the amend card written
  std::map<std::string, std::string> held;  // field -> reason it was not written
  // The amend card that could not be written after the note's own edit was: the set is not
  // undone, and its proposed fields are held with this error.
  std::optional<vault::WriteError> proposal_failed;
};

// The `judgment` line's value: who judged which fields, when, in which run, from what inputs.
struct JudgmentStamp {
  std::optional<std::string> run_id;
  std::string actor;
  std::string at;  // UTC timestamp text
  YamlValue inputs = YamlValue::mapping();
  std::vector<std::string> fields;  // sorted
};

// The stamp as a mapping (keys run_id, actor, at, inputs, fields).
YamlValue judgment_stamp_mapping(const JudgmentStamp& stamp);
// The stamp mapping as a one-line flow mapping (keys sorted), or the judgment error "judgment
// literal is not a single line".
std::expected<std::string, vault::WriteError> render_judgment_literal(const YamlValue& stamp);

// The one-line literal that writes a journaled `value` back into `field` (a judgment object as
// its stamp's flow mapping), or nothing when it cannot be written on one line.
std::optional<std::string> field_value_literal(std::string_view field, const JsonValue& value);

// The fields a judging agent may not overwrite once the student set them, by note id prefix.
std::span<const std::string_view> judged_fields(std::string_view prefix);

struct NoteForWrite {
  std::string text;  // line ends normalised to LF
  Note note;
};

// Reads and parses a note for a write. `label` names the note in messages (its vault-relative
// path; the path itself when empty). With `refuse_block_judgment`, a block judgment is refused.
std::expected<NoteForWrite, vault::WriteError> read_note_for_write(
    const std::filesystem::path& path, bool refuse_block_judgment, std::string_view label = {});

// Sets frontmatter fields of the note named by `target` (a note id or vault-relative path, which
// must be a note). The note is read, compared, journaled and rewritten under the vault's writer
// lock, so the edit always applies to the note as it stands.
[[nodiscard]] std::expected<SetOutcome, vault::WriteError> set_note_fields(
    const std::filesystem::path& vault, std::string_view target, std::span<const FieldPair> pairs,
    const vault::WriteCtx& ctx, journal::Journal& journal, const SetOptions& options = {});

// What set_note_fields asks of its request before any note is read: the actor may write, and
// every field pair can be written as one frontmatter line.
[[nodiscard]] std::expected<void, vault::WriteError> check_set_request(
    const std::filesystem::path& vault, const vault::WriteCtx& ctx,
    std::span<const FieldPair> pairs);

// What set_note_fields would make of the note named by `target` as it stands now, with nothing
// journaled or written: its error when the set would be refused for the note's text (a literal
// that would leave the frontmatter unreadable or does not read back, a note that would no longer
// read whole). A target that does not resolve is left to the set to refuse.
[[nodiscard]] std::expected<void, vault::WriteError> check_set_edit(
    const std::filesystem::path& vault, std::string_view target, std::span<const FieldPair> pairs,
    const vault::WriteCtx& ctx, journal::Journal& journal, const SetOptions& options = {});

// The same for borrowed texts: copies them and calls set_note_fields.
[[nodiscard]] std::expected<SetOutcome, vault::WriteError> set_note_fields_cloned(
    const std::filesystem::path& vault, std::string_view target,
    std::span<const std::pair<std::string_view, std::string_view>> pairs,
    const vault::WriteCtx& ctx, journal::Journal& journal, const SetOptions& options = {});

// What the rank run's passes carry to write: the vault, the write context and the journal.
struct WriteEnv {
  const std::filesystem::path& vault;
  const vault::WriteCtx& ctx;
  journal::Journal& journal;
};

// One note's fields for try_set_fields_of_notes: the note's path and the field literals.
struct NoteFieldEdit {
  std::filesystem::path path;
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
};

// set_note_fields of many notes at once, each with the note's vault-relative path as target and
// default options, with what each set does: the notes are read, compared and journaled under one
// hold of the writer lock, their records reach the device with one flush before any note is
// written, and the notes are written side by side (rewrite_notes_atomically, notes/note_ops.hpp).
// One result per edit, in order: nothing on success, else the error (the passes report it and go
// on).
[[nodiscard]] std::vector<std::optional<vault::WriteError>> try_set_fields_of_notes(
    const WriteEnv& env, std::span<const NoteFieldEdit> edits);

}  // namespace brisol::notes
