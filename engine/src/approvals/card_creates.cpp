/*
 * Decides from the journal whether the note a card's rule is about to create was already created
 * by an earlier settlement, and finishes that create when it never landed. create_once is the
 * outermost step: it loads the full journal, finds where the records after the card's answer
 * begin, searches from there for a matching create, and runs the rule's own create only when that
 * search gives false. Along this path true means nothing is left to create, false means create
 * afresh, and an error means stop without creating.
 */
#include "approvals/card_creates.hpp"

#include <fmt/format.h>

#include <utility>

#include "approvals/settlement.hpp"
#include "journal/journal_reader.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/note_fields.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::approvals {

namespace fs = std::filesystem;
using Text = journal::JournalRecord::Text;

std::expected<journal::JournalSnapshot, vault::WriteError> whole_journal(journal::Journal& journal) {
  auto records = journal::load_whole_journal(journal);
  if (!records) {
    return std::unexpected(
        vault::WriteError::unread(unread_file_text(records.error().file, records.error().reason)));
  }
  return std::move(*records);
}

namespace {

// Whether the note of a create the id index does not show is at its journaled path all the same,
// carrying its journaled id: the index was built from a look that failed, and the note is there.
// The Unread error when the path cannot be looked at or the note there cannot be read.
std::expected<bool, vault::WriteError> landed_at_journaled_path(
    const fs::path& vault, const journal::JournalRecord& create) {
  const auto rel = create.text(Text::Path);
  const auto id = create.text(Text::Id);
  // An empty id could not tell the journaled note from another one at the same path, so such a
  // record counts as not landed.
  if (!rel || !id || id->empty()) return false;
  const auto path = journal::journal_note_path(vault, *rel);
  if (!path) return false;
  const platform::Presence presence = vault::path_presence(*path);
  if (presence.is_absent()) return false;
  // Not being able to tell must not pass for absent: the caller would go on to write a note that
  // may already be there.
  if (presence.cannot_tell()) {
    return std::unexpected(
        vault::WriteError::unread(unread_file_text(*rel, presence.error().message())));
  }
  const auto text = vault::read_note_fresh(*path);
  if (!text) {
    // Without a failure reason the file was reached but its content is no readable text, so it is
    // not the journaled note and the result is false, not an error.
    if (auto reason = vault::note_read_failure(*path, text.error())) {
      return std::unexpected(vault::WriteError::unread(unread_file_text(*rel, *reason)));
    }
    return false;
  }
  const auto note = vault::parse_note(*text);
  // Presence alone proves nothing, since another note may have taken the path; only the journaled
  // id settles it.
  return note && get_field_text(note->frontmatter, "id") == *id;
}

}  // namespace

std::optional<std::size_t> card_answer_position(const journal::JournalRecords& records,
                                                std::string_view card_id, std::string_view answer) {
  if (!vault::is_note_id(card_id)) return std::nullopt;
  // From the newest record back: the answer is met before the card's own create.
  for (std::size_t i = records.size(); i-- > 0;) {
    const journal::JournalRecord& r = records[i];
    if (!r.text_is(Text::Id, card_id)) continue;
    // The result is one past the record found, so a search from it skips that record. With the
    // card's create at 3 and its status set to the answer at 8, the walk stops at 8 and returns 9;
    // without the status record it stops here and returns 4.
    if (r.op_is(journal::JournalOp::Create)) return i + 1;
    if (r.op_is(journal::JournalOp::Set) && r.text_is(Text::Field, "status") &&
        r.member("new") == JsonValue(std::string(answer))) {
      return i + 1;
    }
  }
  return std::nullopt;
}

notes::RecordTest marks_card_executed(std::string card_id) {
  return [card_id = std::move(card_id)](const journal::JournalRecord& r) {
    // An empty card id matches no record, so for a rule without a card nothing counts as executed.
    return !card_id.empty() && r.text_is(Text::Id, card_id) && r.op_is(journal::JournalOp::Set) &&
           r.text_is(Text::Field, "status") && r.member("new") == JsonValue("executed");
  };
}

std::expected<bool, vault::WriteError> make_good_create(const fs::path& vault,
                                                 const journal::JournalRecords& records, std::size_t from,
                                                 std::string_view card_id, std::string_view folder,
                                                 const notes::RecordTest& match, const NoteTextOf& text) {
  // The slash keeps a folder from matching a longer name: "tasks/" accepts "tasks/x.md" but not
  // "tasks-old/x.md".
  const std::string prefix = fmt::format("{}/", folder);
  const auto in_folder = [&](const journal::JournalRecord& r) {
    const auto path = r.text(Text::Path);
    return path && path->starts_with(prefix) && match(r);
  };
  const auto found = notes::find_journaled_create(vault, records, from, in_folder,
                                           marks_card_executed(std::string(card_id)));
  if (!found) return false;
  if (found->fate != notes::CreateFate::NeverLanded) return true;
  const journal::JournalRecord& create = records[found->at];
  // The vault itself is asked before anything is written, because the fate may say NeverLanded for
  // a note that is there.
  auto landed = landed_at_journaled_path(vault, create);
  if (!landed) return std::unexpected(landed.error());
  if (*landed) return true;
  const std::optional<std::string> note = text(create);
  if (!note) return false;
  return notes::finish_journaled_create(vault, create, folder, *note);
}

std::expected<bool, vault::WriteError> make_good_card_create(
    const fs::path& vault, journal::Journal& journal, std::string_view card_id, std::string_view answer,
    std::string_view folder, const notes::RecordTest& match, const NoteTextOf& text) {
  auto records = whole_journal(journal);
  if (!records) return std::unexpected(records.error());
  const std::optional<std::size_t> from = card_answer_position(**records, card_id, answer);
  if (!from) return false;
  return make_good_create(vault, **records, *from, card_id, folder, match, text);
}

std::expected<void, vault::WriteError> create_once(
    const fs::path& vault, journal::Journal& journal, std::string_view card_id, std::string_view answer,
    std::string_view folder, const notes::RecordTest& match, const NoteTextOf& text,
    const std::function<std::expected<void, vault::WriteError>()>& create) {
  auto earlier = make_good_card_create(vault, journal, card_id, answer, folder, match, text);
  // An error has to end the call before `create` runs, as an earlier create is then neither
  // confirmed nor ruled out.
  if (!earlier) return std::unexpected(earlier.error());
  if (*earlier) return {};
  return create();
}

bool created_with(const journal::JournalRecord& create, std::string_view key, std::string_view value) {
  // A record whose `new` is a plain value, such as a status text, is turned away before the key is
  // looked up.
  return create.new_is_object() && json_str_field(create.member("new"), key) == value;
}

}  // namespace brisol::approvals
