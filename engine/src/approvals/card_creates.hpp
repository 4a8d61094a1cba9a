// The notes an answered card's rule creates (a task, a commitment, a decline marker, a
// calendar-event card), made good after a settlement that stopped half-way: when an earlier
// settlement of the card journaled the note's create, the note is not made a second time; a note
// that never landed is written under its journaled id, and one the student deleted by hand after
// it landed stays deleted. A card is marked executed only after its rule returned, so this is
// what keeps a card from being settled without its effect.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "journal/journal.hpp"
#include "notes/journaled_creates.hpp"
#include "vault/write_error.hpp"

namespace brisol::approvals {

// The text of the note a create record stands for, as the rule writes it (the record gives what
// the rule would otherwise draw or take from the clock, such as the id or the day); nothing when
// the rule cannot make it.
using NoteTextOf = std::function<std::optional<std::string>(const journal::JournalRecord& create)>;

// The journal's full list for a create-once check, or, when the read missed a day file (or the
// folder), the Unread error naming it: an earlier create it may hold cannot be ruled out, so the
// settlement waits for a later run instead of creating the note a second time.
std::expected<journal::JournalSnapshot, vault::WriteError> whole_journal(journal::Journal& journal);

// Where the records of a settlement of the card `card_id` answered `answer` ("approved",
// "rejected") can begin: just after the newest record that set the card's `status` to `answer`,
// or, without one, after the card's own create. Nothing when the id is not a note id or the
// journal holds neither.
std::optional<std::size_t> card_answer_position(const journal::JournalRecords& records,
                                                std::string_view card_id, std::string_view answer);

// Whether a record sets the `status` of the card `card_id` to "executed": its settlement went on
// past every note its rule created.
notes::RecordTest marks_card_executed(std::string card_id);

// For a note the rule of a card (id `card_id`, empty when it has none) is about to create in
// `folder`: makes good the create of it journaled from records[from] on (`records` the journal's
// full list): the first create of a note in `folder` that passes `match`. True when there is one:
// its note is in the vault, was deleted by hand after it landed (left so), or never landed and is
// now written from text(create). False when there is none, or it cannot be finished from that
// text (its path taken meanwhile, the text changed): the rule then creates the note afresh. The
// error is a failed write.
std::expected<bool, vault::WriteError> make_good_create(const std::filesystem::path& vault,
                                                 const journal::JournalRecords& records, std::size_t from,
                                                 std::string_view card_id, std::string_view folder,
                                                 const notes::RecordTest& match, const NoteTextOf& text);

// make_good_create from the card's answer on (card_answer_position); false when the journal
// shows no answer or create of the card; the Unread error of whole_journal when it cannot tell.
std::expected<bool, vault::WriteError> make_good_card_create(const std::filesystem::path& vault,
                                                      journal::Journal& journal, std::string_view card_id,
                                                      std::string_view answer,
                                                      std::string_view folder,
                                                      const notes::RecordTest& match,
                                                      const NoteTextOf& text);

// make_good_card_create, and `create` (the rule's own create of the note) when there was nothing
// to make good.
std::expected<void, vault::WriteError> create_once(
    const std::filesystem::path& vault, journal::Journal& journal, std::string_view card_id,
    std::string_view answer, std::string_view folder, const notes::RecordTest& match,
    const NoteTextOf& text, const std::function<std::expected<void, vault::WriteError>()>& create);

// Whether the `new` frontmatter of a create record holds the text `value` under `key`.
bool created_with(const journal::JournalRecord& create, std::string_view key, std::string_view value);

}  // namespace brisol::approvals
