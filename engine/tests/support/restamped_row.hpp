// Rows of the derived state tables (tab-separated cells, the second to the sixth a file's
// device, inode, size, modification and change times) made to carry other stamps: how a change
// within one tick of the file system's clock leaves a row, with the facts of before.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_read.hpp"
#include "vault/table_seal.hpp"

namespace brisol::testing {

inline std::vector<std::string> tab_cells(std::string_view row) {
  std::vector<std::string> cells;
  for (std::size_t from = 0;;) {
    const std::size_t tab = row.find('\t', from);
    cells.emplace_back(row.substr(from, tab == std::string_view::npos ? tab : tab - from));
    if (tab == std::string_view::npos) return cells;
    from = tab + 1;
  }
}

// The row with the stamps' cells replaced, without a line end.
inline std::string restamped_row(std::string_view row, const platform::FileStamps& stamps) {
  std::vector<std::string> cells = tab_cells(row);
  cells.resize(std::max<std::size_t>(cells.size(), 6));
  cells[1] = std::to_string(stamps.identity.device);
  cells[2] = std::to_string(stamps.identity.inode);
  cells[3] = std::to_string(stamps.size);
  cells[4] = std::to_string(stamps.modified_ns);
  cells[5] = std::to_string(stamps.changed_ns);
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) out += (i == 0 ? "" : "\t") + cells[i];
  return out;
}

// The table's text with its closing line made again for the bytes before it, keeping the count
// that line gave: a table changed and sealed anew, as only a hand that knows the digest leaves it.
inline std::string resealed(std::string_view text) {
  const std::size_t last = text.size() < 2 ? 0 : text.rfind('\n', text.size() - 2);
  const std::size_t at = last == std::string_view::npos ? 0 : last + 1;
  const std::string_view closing = text.substr(at);
  if (!closing.starts_with("end\t")) return std::string(text);
  const std::string_view count = closing.substr(4, closing.find_first_of("\t\n", 4) - 4);
  const std::string_view body = text.substr(0, at);
  std::string out(body);
  out += "end\t";
  out += count;
  out += vault::table_end_line(body, 0).substr(5);  // the tab and digest after the count
  return out;
}

}  // namespace brisol::testing
