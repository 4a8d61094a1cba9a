// WriteError: the one error type of every note writer (set, create, delete, move, append-body and
// the judge-once proposal). Each variant carries the text it names; `text()` gives the message
// shown to the user, exactly as the writers' callers print it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brisol::vault {

enum class WriteErrorKind : std::uint8_t {
  NoReadableFrontmatter,  // path text
  AppendLine,             // reason
  ValueWithLineBreak,     // field
  Exists,                 // path text
  Target,                 // the target error's text
  Frontmatter,            // "{} has no frontmatter" (path)
  Judgment,               // which judgment fault
  Failed,                 // text
  Refused,                // text
  ListNotOnOneLine,       // field
  Unread,                 // text: a file the write had to read first could not be read; nothing
                          // was written, and a later run tries again
};

// What a failed write says of its change, carried in its type (its text ends with the matching
// words, which no caller parses): nothing said, journaled (the next run finishes the change), or
// nothing written.
enum class WriteFate : std::uint8_t { Unsaid, Journaled, NothingWritten };
inline constexpr std::string_view kJournaledSuffix =
    "; the change is journaled and the next run finishes it";
inline constexpr std::string_view kNothingWrittenSuffix = "; nothing was written";

enum class JudgmentFault : std::uint8_t { NotSingleLine, BlockNotFlowMapping };

inline constexpr std::string_view kJudgmentNotSingleLine = "judgment literal is not a single line";
inline constexpr std::string_view kJudgmentBlockRefused =
    "judgment block is not a single-line flow mapping; engine.write only writes single-line flow "
    "mappings";

struct WriteError {
  WriteErrorKind kind = WriteErrorKind::Failed;
  std::string detail;  // what the variant carries (path, field, reason or text)
  JudgmentFault judgment = JudgmentFault::NotSingleLine;
  WriteFate fate = WriteFate::Unsaid;
  // A result the reader would refuse (Refused, nothing written): "would be {reason} once written";
  // empty for every other error.
  std::string unreadable_result;
  // A call on a file failed (Failed, "io: {what}: {reason}"): of a write that journaled nothing,
  // nothing was written.
  bool io = false;

  // The message: the variant's text, then the words of its fate.
  std::string text() const;
  bool journaled() const { return fate == WriteFate::Journaled; }

  static WriteError no_readable_frontmatter(std::string path);
  static WriteError append_line(std::string reason);
  static WriteError value_with_line_break(std::string field);
  static WriteError exists(std::string path);
  static WriteError target(std::string target_error_text);
  static WriteError no_frontmatter(std::string path);
  static WriteError judgment_error(JudgmentFault which);
  static WriteError failed(std::string text);
  static WriteError refused(std::string text);
  static WriteError list_not_on_one_line(std::string field);
  static WriteError unread(std::string text);
  // failed(io_text(what, message)), an I/O failure.
  static WriteError io_failure(std::string_view what, std::string_view message);
  // failed(text) of an I/O failure whose text is already "io: {...}" (a journal error's).
  static WriteError io_failed(std::string text);
  // failed(text), saying that nothing was written.
  static WriteError nothing_written(std::string text);
  // "{label}: {would_be}, which no command reads; nothing was written".
  static WriteError unreadable(std::string label, std::string would_be);
};

struct TargetError;

// "io: {what}: {message}", the text of a failed read or write of a note.
std::string io_text(std::string_view what, std::string_view message);
// The target error a refused path gives as a write error.
WriteError target_error(const TargetError& e);

}  // namespace brisol::vault
