// The kinds of change a journal record names in its `op`, and their names in the journal text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text/json_fwd.hpp"

namespace brisol::journal {

// The only accepted `op` values, in this order.
enum class JournalOp : std::uint8_t { Set, Create, Delete, Move, AppendBody, Supersede, SetBody };
inline constexpr std::array<JournalOp, 7> kJournalOps = {
    JournalOp::Set,        JournalOp::Create,    JournalOp::Delete, JournalOp::Move,
    JournalOp::AppendBody, JournalOp::Supersede, JournalOp::SetBody};

// "set", "create", "delete", "move", "append_body", "supersede", "set_body".
std::string_view journal_op_name(JournalOp op);
// The op of a name; none for any other text (a record from a hand edit or a newer engine).
std::optional<JournalOp> parse_journal_op(std::string_view name);
// The op of a record held as JSON; none when its `op` is absent, not a text or no op name.
std::optional<JournalOp> journal_op_of(const JsonValue& record);

}  // namespace brisol::journal
