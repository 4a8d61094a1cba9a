#include "rank/held_notes.hpp"

#include "vault/name_case.hpp"

namespace brisol::rank {

HeldNotes::HeldNotes(const std::filesystem::path& vault) : held_(notes::held_writes(vault)) {
  for (const auto& [rel, copy] : held_.notes) keys_.insert(vault::name_case_key(rel));
}

bool HeldNotes::holds(std::string_view rel) const {
  if (none()) return false;
  return held_.held_by(rel).has_value() || keys_.contains(vault::name_case_key(rel));
}

}  // namespace brisol::rank
