// What a writer hands to the journal's record builder, apart from the journal handle so that the
// many files that only pass a Journal along do not each parse the whole JSON library.
#pragma once

#include <optional>
#include <string>

#include "journal/journal_op.hpp"
#include "text/json_value.hpp"
#include "vault/actors.hpp"

namespace brisol::journal {

// What a writer hands to the record builder.
struct JournalEntry {
  std::optional<std::string> ts;      // none: now
  std::optional<std::string> device;  // none: device_name()
  std::string actor;
  std::string via;
  std::optional<std::string> run_id;
  JournalOp op = JournalOp::Set;
  std::optional<std::string> id;
  std::string path;
  std::optional<std::string> field;
  JsonValue old_value = nullptr;  // the record's "old"
  JsonValue new_value = nullptr;  // the record's "new"
  JsonValue evidence = nullptr;
};

// The entry of a change written under `ctx` (its actor, via and run id): the op and the note's
// vault-relative path; the caller adds the id, field and values.
JournalEntry journal_entry(const vault::WriteCtx& ctx, JournalOp op, std::string path);

// The record of an entry, without `seq`.
JsonValue build_journal_record(const JournalEntry& entry);

}  // namespace brisol::journal
