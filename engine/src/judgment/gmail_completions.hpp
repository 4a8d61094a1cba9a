// Completion proposals from mail: a Gmail item saying some work was submitted is matched by its
// normalised title against the active tasks, and the one task it names gets a mark-done card for
// the student to approve. The task itself is never changed here.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cloud/judgment_calls.hpp"
#include "journal/journal.hpp"
#include "vault/actors.hpp"

namespace brisol::judgment {

// The matching key of a title: HTML entities decoded, quote marks turned into apostrophes,
// white space collapsed, " · " read as " - ", then full Unicode lower-casing.
std::string completion_title_key(std::string_view title);

// What became of one completion item: a card filed ("proposed done {file name}"), nothing (no
// single active task matched, or the proposal was declined), or a failure text.
struct CompletionProposed {
  std::string message;
};
struct CompletionNothing {};
struct CompletionFailed {
  std::string text;
};
using CompletionOutcome = std::variant<CompletionProposed, CompletionNothing, CompletionFailed>;

// Proposes marking done the one active task of tasks/ whose title key equals the item's; the
// card is written as "agent:brisol.completion" with the Gmail pass's via and run id.
CompletionOutcome propose_completion_from_mail(const cloud::GmailItem& item,
                                               const std::filesystem::path& vault,
                                               std::chrono::year_month_day today,
                                               const vault::WriteCtx& gmail_ctx,
                                               journal::Journal& journal);

}  // namespace brisol::judgment
