// The closing line that proves a derived table's content: "end", the number of its rows and a
// digest of every byte before that line. A table whose closing line is missing, cut short or
// holds another digest than its bytes give (a hand edit, bit rot, a sync tool that merged it line
// by line) is damaged: it is rebuilt, never believed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brisol::vault {

// The digest of a table's bytes as lower-case hex: their SHA-256, or for a table of more than a
// block (1 MiB) the SHA-256 of the SHA-256s of its blocks, taken on the machine's cores, so that
// proving a large table costs little more than reading it.
std::string table_digest(std::string_view body);

// "end\t{count}\t{table_digest(body)}\n": the line that closes `body`.
std::string table_end_line(std::string_view body, std::size_t count);

// A table whose closing line proves it: the bytes before that line and the count it gives.
struct SealedTable {
  std::string_view body;
  std::size_t count = 0;
};

// The body and count of `bytes` when they end with a closing line whose digest is their body's;
// nothing otherwise.
std::optional<SealedTable> open_sealed_table(std::string_view bytes);

}  // namespace brisol::vault
