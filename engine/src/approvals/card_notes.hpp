// The approval cards of one kind in a folder, each with its file name and its note as read once
// for the run: the commitment and event sides both walk their cards this way.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vault/note.hpp"

namespace brisol::approvals {

struct CardNote {
  std::string file_name;
  std::shared_ptr<const Note> note;
};
// The approval cards of `kind` directly in {vault}/{folder}, in path order.
std::vector<CardNote> list_cards_of_kind(const std::filesystem::path& vault,
                                         std::string_view folder, std::string_view kind);

}  // namespace brisol::approvals
