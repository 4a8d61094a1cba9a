// What the read model takes of the notes of one folder from the rank run's note table: the facts
// of each note whose stamps prove the table's row fresh, and nothing for the others, which are
// read. The archive holds tens of thousands of settled tasks and cards; a page needs a few of
// them, and must not pay for the rest. Never writes the table.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/note_table.hpp"

namespace brisol::console {

// The facts a page asks of a kept note.
struct KeptFacts {
  bool readable = false;
  bool card = false;
  bool executed_card = false;
  std::string card_kind;
  std::string id;
  std::string proposed_on;
};

struct KeptNote {
  std::string name;                // the file name in the folder
  std::optional<KeptFacts> facts;  // nothing: not known fresh, the note must be read
};

// Every note of vault/folder in list_note_paths's order, with the facts the note table keeps of
// it where the note's stamps match the row and lie more than the file system's time granularity
// before the table's write (as the rank run trusts them). Within a read scope the table is read
// once and each folder looked at once.
std::shared_ptr<const std::vector<KeptNote>> kept_note_facts(const std::filesystem::path& vault,
                                                             std::string_view folder);

}  // namespace brisol::console
