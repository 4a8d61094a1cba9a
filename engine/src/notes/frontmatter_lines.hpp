// Line-level frontmatter editing: a field is changed by replacing (or inserting) its one line, so
// every other byte of the note (comments, key order, other keys' formatting, the body) stays as
// it was. Pure text work on LF-normalised note texts.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault/write_error.hpp"

namespace brisol::notes {

// One field change: the key and the one-line YAML literal written after "key: ".
struct FieldPair {
  std::string field;
  std::string literal;
  friend bool operator==(const FieldPair&, const FieldPair&) = default;
};

// The text split at "\n" (a final "\n" gives a last empty piece; an empty text one empty piece).
std::vector<std::string_view> split_lf(std::string_view text);

// The one closing rule shared with the note reader: a line closes the frontmatter when its text,
// with trailing white space removed, is exactly "---".
bool is_closing_line(std::string_view line);

// Index of the closing line among `lines` when lines[0] begins with "---"; nothing otherwise.
std::optional<std::size_t> frontmatter_close_index(std::span<const std::string_view> lines);

// The body of a note text: what follows the closing line's "\n" when the text has a frontmatter
// block (same closing rule), else the whole text.
std::string_view body_after_frontmatter(std::string_view text);

// Whether the frontmatter holds a `judgment:` line whose value is not null, "~" or a one-line
// flow mapping in braces (a block judgment).
bool find_block_judgment(std::string_view text);

// Applies the edits in order: the first frontmatter line beginning "key:" is replaced by
// "key: literal"; a key without such a line is inserted just before the closing line (later edits
// see it). Fails with "{} has no frontmatter" (label) when the text has no frontmatter block, and
// refuses to replace the first line of a value that spans several lines (block list, block
// mapping, block scalar), which would leave the old continuation lines behind.
std::expected<std::string, vault::WriteError> set_frontmatter_lines(std::string_view text,
                                                             std::span<const FieldPair> edits,
                                                             std::string_view label);

// Problems of a field name that could change other lines than its own: empty, holding a line
// break or control character, or with blanks at either end. Nothing when the name is usable.
std::optional<std::string> field_name_fault(std::string_view field);

}  // namespace brisol::notes
