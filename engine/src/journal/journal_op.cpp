#include "journal/journal_op.hpp"

#include <cstddef>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::journal {
namespace {

constexpr std::array<std::string_view, 7> kOpNames = {"set",         "create",    "delete",  "move",
                                                      "append_body", "supersede", "set_body"};

}  // namespace

std::string_view journal_op_name(JournalOp op) { return kOpNames[static_cast<std::size_t>(op)]; }

std::optional<JournalOp> parse_journal_op(std::string_view name) {
  for (JournalOp op : kJournalOps) {
    if (journal_op_name(op) == name) return op;
  }
  return std::nullopt;
}

std::optional<JournalOp> journal_op_of(const JsonValue& record) {
  const auto name = json_str_field(record, "op");
  return name ? parse_journal_op(*name) : std::nullopt;
}

}  // namespace brisol::journal
