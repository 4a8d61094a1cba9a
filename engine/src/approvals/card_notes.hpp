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

// The files of approvals/ that do not read as approval notes just now (a read that failed, a
// byte-order mark, frontmatter that does not parse, another type). Each still stands for the
// question its name carries: a card a phase filed as "{stem}" (or "-2", "-3"...) is not filed
// again beside it.
struct UnreadCards {
  std::vector<std::string> stems;

  // Whether one of the files is `stem`.md or `stem`-{n}.md.
  [[nodiscard]] bool carries(std::string_view stem) const;
};

// Why a card file did not read as an approval note: the system's reason for a read that failed,
// or what is wrong with the text.
std::string unread_card_reason(const std::filesystem::path& path);

// The files of approvals/ whose names begin with `prefix` that do not read as approval notes,
// each named in a line "{label}approvals/{file}: {why}; counted as asked" of `lines`.
UnreadCards scan_unread_cards(const std::filesystem::path& vault, std::string_view prefix,
                              std::string_view label, std::vector<std::string>& lines);

}  // namespace brisol::approvals
