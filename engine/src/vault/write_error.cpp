/*
 * Builds the errors that note writers return and turns them into the message shown to the user.
 * The named constructors all go through make, which stores a kind and one raw detail string; some
 * then set fate, io, judgment or unreadable_result. The sentence around the detail is composed
 * only when text() runs: kind_text chooses it by kind, then fate_words supplies the ending.
 */
#include "vault/write_error.hpp"

#include <fmt/format.h>

#include <utility>

#include "vault/vault.hpp"

namespace brisol::vault {
namespace {

// Fields not passed here keep the struct's defaults (fate Unsaid, io false), so a constructor that
// needs another value must set it on the returned error.
WriteError make(WriteErrorKind kind, std::string detail) {
  WriteError e;
  e.kind = kind;
  e.detail = std::move(detail);
  return e;
}

// Both suffixes start with "; " and can be appended as they are; Unsaid gives an empty view, which
// leaves the message unchanged.
std::string_view fate_words(WriteFate fate) {
  switch (fate) {
    case WriteFate::Unsaid:
      return {};
    case WriteFate::Journaled:
      return kJournaledSuffix;
    case WriteFate::NothingWritten:
      return kNothingWrittenSuffix;
  }
  return {};
}

std::string kind_text(const WriteError& error) {
  const std::string& detail = error.detail;
  switch (error.kind) {
    case WriteErrorKind::NoReadableFrontmatter:
      return fmt::format("{} has no readable frontmatter", detail);
    case WriteErrorKind::AppendLine:
      return fmt::format("append line {}", detail);
    case WriteErrorKind::ValueWithLineBreak:
      return fmt::format("{}: a frontmatter value must not contain a line break", detail);
    case WriteErrorKind::Exists:
      return fmt::format("{} exists", detail);
    case WriteErrorKind::Frontmatter:
      return fmt::format("{} has no frontmatter", detail);
    case WriteErrorKind::Judgment:
      // This kind ignores detail, which judgment_error leaves empty; the judgment field alone
      // selects the text.
      return std::string(error.judgment == JudgmentFault::NotSingleLine ? kJudgmentNotSingleLine
                                                                        : kJudgmentBlockRefused);
    case WriteErrorKind::ListNotOnOneLine:
      return fmt::format("{}: Brisol can only edit a list written on one line", detail);
    case WriteErrorKind::Refused:
      // Two forms share the Refused kind, told apart by unreadable_result. Label "a.md" with
      // "would be X once written" gives "a.md: would be X once written, which no command reads",
      // and text() then adds "; nothing was written". An error from refused() prints its detail
      // alone.
      if (!error.unreadable_result.empty()) {
        return fmt::format("{}: {}, which no command reads", detail, error.unreadable_result);
      }
      return detail;
    // For these kinds the detail is already the whole message.
    case WriteErrorKind::Target:
    case WriteErrorKind::Failed:
    case WriteErrorKind::Unread:
      return detail;
  }
  return detail;
}

}  // namespace

std::string WriteError::text() const {
  std::string out = kind_text(*this);
  out += fate_words(fate);
  return out;
}

WriteError WriteError::nothing_written(std::string text) {
  WriteError e = make(WriteErrorKind::Failed, std::move(text));
  e.fate = WriteFate::NothingWritten;
  return e;
}
WriteError WriteError::unreadable(std::string label, std::string would_be) {
  WriteError e = make(WriteErrorKind::Refused, std::move(label));
  e.unreadable_result = std::move(would_be);
  e.fate = WriteFate::NothingWritten;
  return e;
}

WriteError WriteError::io_failure(std::string_view what, std::string_view message) {
  return io_failed(io_text(what, message));
}
WriteError WriteError::io_failed(std::string text) {
  WriteError e = make(WriteErrorKind::Failed, std::move(text));
  // The flag doesn't alter the text; it lets callers tell an I/O failure from a plain failed()
  // without parsing the message. The fate stays Unsaid.
  e.io = true;
  return e;
}

WriteError WriteError::no_readable_frontmatter(std::string path) {
  return make(WriteErrorKind::NoReadableFrontmatter, std::move(path));
}
WriteError WriteError::append_line(std::string reason) {
  return make(WriteErrorKind::AppendLine, std::move(reason));
}
WriteError WriteError::value_with_line_break(std::string field) {
  return make(WriteErrorKind::ValueWithLineBreak, std::move(field));
}
WriteError WriteError::unread(std::string text) {
  return make(WriteErrorKind::Unread, std::move(text));
}
WriteError WriteError::exists(std::string path) {
  return make(WriteErrorKind::Exists, std::move(path));
}
WriteError WriteError::target(std::string target_error_text) {
  return make(WriteErrorKind::Target, std::move(target_error_text));
}
WriteError WriteError::no_frontmatter(std::string path) {
  return make(WriteErrorKind::Frontmatter, std::move(path));
}
WriteError WriteError::judgment_error(JudgmentFault which) {
  WriteError e = make(WriteErrorKind::Judgment, {});
  e.judgment = which;
  return e;
}
WriteError WriteError::failed(std::string text) {
  return make(WriteErrorKind::Failed, std::move(text));
}
WriteError WriteError::refused(std::string text) {
  return make(WriteErrorKind::Refused, std::move(text));
}
WriteError WriteError::list_not_on_one_line(std::string field) {
  return make(WriteErrorKind::ListNotOnOneLine, std::move(field));
}

std::string io_text(std::string_view what, std::string_view message) {
  return fmt::format("io: {}: {}", what, message);
}

// The header only forward-declares TargetError, so calling message() needs the full type from
// vault.hpp.
WriteError target_error(const TargetError& e) { return WriteError::target(e.message()); }

}  // namespace brisol::vault
