// What a writer hands to the journal's record builder, apart from the journal handle so that the
// many files that only pass a Journal along do not each parse the whole JSON library.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "text/json_value.hpp"

namespace brisol::inline journal {

// What a writer hands to the record builder.
struct JournalEntry {
  std::optional<std::string> ts;      // none: now
  std::optional<std::string> device;  // none: device_name()
  std::string actor;
  std::string via;
  std::optional<std::string> run_id;
  std::string op;  // checked against the JournalOp names
  std::optional<std::string> id;
  std::string path;
  std::optional<std::string> field;
  JsonValue old_value = nullptr;  // the record's "old"
  JsonValue new_value = nullptr;  // the record's "new"
  JsonValue evidence = nullptr;
};

// The record of an entry, without `seq`; an op that is not a JournalOp name is returned as the
// error (the writers turn it into "unknown op: {}").
std::expected<JsonValue, std::string> build_journal_record(const JournalEntry& entry);

}  // namespace brisol::inline journal
