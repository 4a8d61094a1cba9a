/*
 * Turns a mail item that reports submitted work into a proposal to mark a task done. Both the
 * mail's title and each active task's title are reduced to the same key, and the keys must be
 * equal; there is no partial matching. Exactly one match leads to a proposal, whose outcome is
 * then translated into the three results the caller sees.
 */
#include "judgment/gmail_completions.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

#include "approvals/completion.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/text_forms.hpp"
#include "text/unicode_text.hpp"
#include "vault/folder_listing.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::judgment {

namespace fs = std::filesystem;

namespace {

// Works in one pass and does not scan inserted text again, so a replacement may contain the
// searched text. The searched text must not be empty, or the position would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found = text.find(from); found != std::string::npos;
       found = text.find(from, at)) {
    out.append(text, at, found - at);
    out.append(to);
    at = found + from.size();
  }
  out.append(text, at);
  text = std::move(out);
}

// The listed marks all count as one and the same; a code point outside the list keeps its own
// form.
bool is_quote_mark(char32_t c) {
  switch (c) {
    case U'"':
    case U'`':
    case 0x00B4:
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201C:
    case 0x201D:
    case 0x201E:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string completion_title_key(std::string_view title) {
  std::string text(title);
  // One entity after another, "&amp;" last, so "&amp;lt;" becomes "&lt;" and stays so.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntities = {{
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&apos;", "'"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&amp;", "&"},
  }};
  for (const auto& [entity, plain] : kEntities) replace_all(text, entity, plain);
  std::string quoted_as_apostrophes;
  quoted_as_apostrophes.reserve(text.size());
  for_each_code_point(text, [&](char32_t c, std::size_t at, std::size_t size) {
    if (is_quote_mark(c)) {
      quoted_as_apostrophes.push_back('\'');
    } else {
      // Copies the original bytes of the code point, so everything but the quote marks stays
      // unchanged.
      quoted_as_apostrophes.append(text, at, size);
    }
  });
  std::string key = collapse_whitespace(quoted_as_apostrophes);
  // Runs after the collapse, so a dot with a tab or a line break beside it is recognised too.
  replace_all(key, " \xC2\xB7 ", " - ");
  return unicode_lower(key);
}

CompletionOutcome propose_completion_from_mail(const cloud::GmailItem& item, const fs::path& vault,
                                               std::chrono::year_month_day today,
                                               const vault::WriteCtx& gmail_ctx,
                                               journal::Journal& journal) {
  const std::string key = completion_title_key(item.title);
  // A blank title would otherwise match an active task whose title is blank as well.
  if (key.empty()) return CompletionNothing{};
  if (!vault::folder_to_list(vault / "tasks")) return CompletionNothing{};
  std::vector<fs::path> matches;
  for (const fs::path& path : vault::list_note_paths(vault / "tasks")) {
    const std::optional<Note> note = vault::load_note(path);
    // A note that cannot be loaded is passed over, so one broken file does not block the others.
    if (!note) continue;
    if (get_field_text(note->frontmatter, "status") != "active") continue;
    const std::optional<std::string> title = get_field_text(note->frontmatter, "title");
    if (title && completion_title_key(*title) == key) matches.push_back(path);
  }
  // With two tasks of the same title there is no telling which one the mail means, so neither is
  // proposed.
  if (matches.size() != 1) return CompletionNothing{};

  // The uid ties the card to the mail that caused it.
  const approvals::CompletionEvidence evidence{.source = "email",
                                               .why = "An email confirms this was submitted",
                                               .details = JsonValue{{"uid", item.uid}}};
  std::optional<approvals::JudgmentRef> judgment;
  if (item.judgment_id) judgment = approvals::JudgmentRef{*item.judgment_id, "email"};
  const vault::WriteCtx ctx = vault::write_ctx_as_actor(gmail_ctx, "agent:brisol.completion");
  const approvals::MarkDoneOutcome outcome = approvals::propose_mark_done(
      vault, matches.front(), evidence, today, ctx, journal, false, judgment);
  if (const auto* filed = std::get_if<approvals::MarkDoneProposed>(&outcome)) {
    return CompletionProposed{fmt::format(
        "proposed done {}", vault::file_name_text(platform::path_from_utf8(filed->path)))};
  }
  if (const auto* failed = std::get_if<approvals::MarkDoneWriteFailed>(&outcome)) {
    return CompletionFailed{failed->error.text()};
  }
  // Any other outcome, such as a proposal that is already pending, counts as nothing to report.
  return CompletionNothing{};
}

}  // namespace brisol::judgment
