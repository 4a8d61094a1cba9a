#include "approvals/card_creates.hpp"

#include <fmt/format.h>

#include <utility>

#include "journal/journal_reader.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/ids.hpp"

namespace brisol::approvals {

namespace fs = std::filesystem;
using Text = journal::JournalRecord::Text;

std::optional<std::size_t> card_answer_position(const journal::JournalRecords& records,
                                                std::string_view card_id, std::string_view answer) {
  if (!vault::is_note_id(card_id)) return std::nullopt;
  // From the newest record back: the answer is met before the card's own create.
  for (std::size_t i = records.size(); i-- > 0;) {
    const journal::JournalRecord& r = records[i];
    if (!r.text_is(Text::Id, card_id)) continue;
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
    return !card_id.empty() && r.text_is(Text::Id, card_id) && r.op_is(journal::JournalOp::Set) &&
           r.text_is(Text::Field, "status") && r.member("new") == JsonValue("executed");
  };
}

std::expected<bool, vault::WriteError> make_good_create(const fs::path& vault,
                                                 const journal::JournalRecords& records, std::size_t from,
                                                 std::string_view card_id, std::string_view folder,
                                                 const notes::RecordTest& match, const NoteTextOf& text) {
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
  const std::optional<std::string> note = text(create);
  if (!note) return false;
  return notes::finish_journaled_create(vault, create, folder, *note);
}

std::expected<bool, vault::WriteError> make_good_card_create(
    const fs::path& vault, journal::Journal& journal, std::string_view card_id, std::string_view answer,
    std::string_view folder, const notes::RecordTest& match, const NoteTextOf& text) {
  const journal::JournalSnapshot records = journal::load_journal_records(journal);
  const std::optional<std::size_t> from = card_answer_position(*records, card_id, answer);
  if (!from) return false;
  return make_good_create(vault, *records, *from, card_id, folder, match, text);
}

std::expected<void, vault::WriteError> create_once(
    const fs::path& vault, journal::Journal& journal, std::string_view card_id, std::string_view answer,
    std::string_view folder, const notes::RecordTest& match, const NoteTextOf& text,
    const std::function<std::expected<void, vault::WriteError>()>& create) {
  auto earlier = make_good_card_create(vault, journal, card_id, answer, folder, match, text);
  if (!earlier) return std::unexpected(earlier.error());
  if (*earlier) return {};
  return create();
}

bool created_with(const journal::JournalRecord& create, std::string_view key, std::string_view value) {
  return create.new_is_object() && json_str_field(create.member("new"), key) == value;
}

}  // namespace brisol::approvals
