/*
 * Turns journal ops into their journal text and back through one table, so both directions agree;
 * the JSON lookup takes the record's `op` text and ends in the same name parse.
 */
#include "journal/journal_op.hpp"

#include "text/canonical_json.hpp"
#include "text/enum_texts.hpp"
#include "text/json_value.hpp"

namespace brisol::journal {
namespace {

// Journal records hold these texts: after a rename here, records written with the old text parse
// to no op. A new enumerator needs a row and a larger count.
constexpr EnumTexts<JournalOp, 7> kOpNames = {{{JournalOp::Set, "set"},
                                               {JournalOp::Create, "create"},
                                               {JournalOp::Delete, "delete"},
                                               {JournalOp::Move, "move"},
                                               {JournalOp::AppendBody, "append_body"},
                                               {JournalOp::Supersede, "supersede"},
                                               {JournalOp::SetBody, "set_body"}}};

}  // namespace

std::string_view journal_op_name(JournalOp op) { return text_of(kOpNames, op); }

std::optional<JournalOp> parse_journal_op(std::string_view name) {
  return parse_with(kOpNames, name);
}

std::optional<JournalOp> journal_op_of(const JsonValue& record) {
  const auto name = json_str_field(record, "op");
  return name ? parse_journal_op(*name) : std::nullopt;
}

}  // namespace brisol::journal
