/*
 * Edits note frontmatter as a list of lines instead of parsing it as YAML. A text is split at line
 * feeds, the closing line is looked up, and the lines strictly between the opening and closing
 * ones are searched for a key at column zero. Body lookup, judgment detection and field editing
 * share that split and that closing rule, so they agree on where the block ends. The views handed
 * out by the splitter point into the caller's text, which must outlive them.
 */
#include "notes/frontmatter_lines.hpp"

#include <fmt/format.h>

#include "text/text_forms.hpp"
#include "text/utf8.hpp"

namespace brisol::notes {
namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The size test comes first because it keeps the index of the colon in range. Requiring the colon
// right after the key stops "title" from matching "titles: x".
bool starts_with_key(std::string_view line, std::string_view key) {
  return line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':';
}

// Blank lines and comment lines belong to no value.
bool is_blank_or_comment(std::string_view line) {
  std::string_view t = trim_blanks(line);
  return t.empty() || t.front() == '#';
}

// Reads the first character unchecked, so the line must not be empty; the caller skips blank lines
// first. A dash counts only when alone or followed by a blank, so "---" and "-5" are not items.
bool starts_block_item(std::string_view line) {
  return line.front() == ' ' || line.front() == '\t' ||
         (line.front() == '-' && (line.size() == 1 || line[1] == ' ' || line[1] == '\t'));
}

// Whether the value of the key line at `at` spans more lines than its own.
bool value_spans_lines(const std::vector<std::string>& lines, std::size_t at, std::size_t close,
                       std::size_t key_len) {
  std::string_view rest = trim_blanks(std::string_view(lines[at]).substr(key_len + 1));
  // A block scalar marker is enough by itself, whatever the next lines hold.
  if (!rest.empty() && (rest.front() == '|' || rest.front() == '>')) return true;
  for (std::size_t j = at + 1; j < close; ++j) {
    std::string_view line = lines[j];
    if (is_blank_or_comment(line)) continue;
    // The first line that is neither blank nor a comment decides. With "tags:", an empty line, "#
    // note" and "  - a", the first two are skipped and the indented item makes the value
    // multi-line; a following "x: 1" would end it.
    return starts_block_item(line);
  }
  return false;
}

}  // namespace

std::vector<std::string_view> split_lf(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

bool is_closing_line(std::string_view line) { return trim_end_view(line) == "---"; }

std::optional<std::size_t> frontmatter_close_index(std::span<const std::string_view> lines) {
  if (lines.empty() || !lines[0].starts_with("---")) return std::nullopt;
  // Starts at 1 so that the opening line cannot serve as its own closing line.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (is_closing_line(lines[i])) return i;
  }
  return std::nullopt;
}

std::string_view body_after_frontmatter(std::string_view text) {
  std::vector<std::string_view> lines = split_lf(text);
  std::optional<std::size_t> close = frontmatter_close_index(lines);
  if (!close) return text;
  // The closing line is a view into `text`; the body starts after its line feed.
  const char* end_of_close = lines[*close].data() + lines[*close].size();
  // When the closing line ends the text there is no line feed to step over: "---\na: 1\n---" has
  // 12 bytes and gives offset 12, hence an empty body.
  std::size_t offset = static_cast<std::size_t>(end_of_close - text.data());
  return offset < text.size() ? text.substr(offset + 1) : std::string_view{};
}

bool find_block_judgment(std::string_view text) {
  if (text.empty()) return false;
  std::vector<std::string_view> lines = split_lf(text);
  std::optional<std::size_t> close = frontmatter_close_index(lines);
  if (!close) return false;
  for (std::size_t i = 1; i < *close; ++i) {
    std::string_view line = lines[i];
    if (!line.starts_with("judgment:")) continue;
    std::string_view rest = trim_view(line.substr(9));
    const bool single = rest == "null" || rest == "~" ||
                        (rest.size() >= 2 && rest.front() == '{' && rest.back() == '}');
    // A bare "judgment:" leaves an empty rest and also counts as a block. A one-line value does
    // not end the search, so a later judgment line is still looked at.
    if (!single) return true;
  }
  return false;
}

std::expected<std::string, vault::WriteError> set_frontmatter_lines(std::string_view text,
                                                             std::span<const FieldPair> edits,
                                                             std::string_view label) {
  if (!text.starts_with("---"))
    return std::unexpected(vault::WriteError::no_frontmatter(std::string(label)));
  std::vector<std::string_view> views = split_lf(text);
  std::optional<std::size_t> close_at = frontmatter_close_index(views);
  if (!close_at) return std::unexpected(vault::WriteError::no_frontmatter(std::string(label)));
  // The lines are copied into owned strings because edits replace and insert them, while the views
  // only borrow from the input.
  std::vector<std::string> lines(views.begin(), views.end());
  std::size_t close = *close_at;
  for (const FieldPair& edit : edits) {
    std::string new_line = fmt::format("{}: {}", edit.field, edit.literal);
    bool replaced = false;
    for (std::size_t i = 1; i < close; ++i) {
      if (!starts_with_key(lines[i], edit.field)) continue;
      if (value_spans_lines(lines, i, close, edit.field.size())) {
        // Edits applied so far live only in the local copy, so a refusal here discards them too
        // and the caller gets no partly edited text.
        return std::unexpected(vault::WriteError::list_not_on_one_line(edit.field));
      }
      lines[i] = std::move(new_line);
      replaced = true;
      break;
    }
    if (!replaced) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(close), std::move(new_line));
      // The insertion pushed the closing line down by one. With the block "---", "id: x", "---",
      // close goes from 2 to 3, which brings the new line at index 2 into the range the next edit
      // searches.
      ++close;
    }
  }
  std::string out;
  out.reserve(text.size() + 64);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Line feeds go only between pieces. A text that ended in one was split with a last empty
    // piece, so its final line feed comes back, and a text without one gains none.
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<std::string> field_name_fault(std::string_view field) {
  if (field.empty()) return std::string("a field name must not be empty");
  for (std::size_t i = 0; i < field.size();) {
    Utf8Char c = decode_utf8_at(field, i);
    i += c.size;
    const bool control = c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F);
    // The line break test is needed besides the control ranges because a separator such as U+2028
    // lies outside them.
    if (control || is_line_break(c.code)) {
      std::string shown;
      for (unsigned char ch : field) {
        // Escaping goes byte by byte: a line feed shows as "\x0a", which keeps the message on one
        // line, while bytes from 0x80 up are copied as they are.
        if (ch < 0x20 || ch == 0x7F) {
          shown += fmt::format("\\x{:02x}", ch);
        } else {
          shown += static_cast<char>(ch);
        }
      }
      return fmt::format("{}: a field name must not contain a line break or control character",
                         shown);
    }
  }
  // Runs after the character scan, so a name ending in a line feed is reported for the control
  // character, not for white space.
  if (trim_view(field).size() != field.size()) {
    return fmt::format("{}: a field name must not begin or end with white space", field);
  }
  return std::nullopt;
}

}  // namespace brisol::notes
