/*
 * Carries the three forms of the info command to the items library. Opening and closing check
 * their options first, then resolve two actors, one who writes and one named as opener or closer,
 * and only then call the library with a fresh write context. A bad option or actor therefore ends
 * the command before the library is asked to write. Listing needs no actor.
 */
#include "shell/info_command.hpp"

#include <fmt/format.h>

#include "items/info.hpp"
#include "platform/path_text.hpp"
#include "shell/dispatch.hpp"
#include "text/column_text.hpp"
#include "text/dates.hpp"
#include "text/overload.hpp"
#include "vault/actors.hpp"
#include "vault/vault.hpp"

namespace brisol::shell {
using namespace ::brisol::items;

namespace {

// An empty option counts as absent: an empty --expires sets no expiry, and an empty --key beside a
// real --id is accepted.
bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

CommandOutcome run_info_command(const command::Info& c) {
  return std::visit(
      Overload{
          [&](const command::InfoOpen& o) { return run_info_open(c.vault, c.actor, c.via, o); },
          [&](const command::InfoClose& o) { return run_info_close(c.vault, c.actor, c.via, o); },
          [&](const command::InfoList&) { return run_info_list(c.vault); },
      },
      c.command);
}

CommandOutcome run_info_open(const std::filesystem::path& vault,
                             const std::optional<std::string>& actor, std::string_view via,
                             const command::InfoOpen& open) {
  std::optional<std::chrono::year_month_day> expires;
  if (given(open.expires)) {
    expires = parse_iso_date(*open.expires);
    if (!expires) {
      return outcome_error(CommandError::usage(
          fmt::format("--expires must be YYYY-MM-DD, got '{}'", *open.expires)));
    }
  }
  auto writer = resolve_actor(vault, actor);
  if (!writer) return outcome_error(writer.error());
  // Resolved apart from the writer: with --actor agent:brisol.mail and no opened_by, the item is
  // opened by the vault's human actor, not by the agent.
  auto opened_by = resolve_actor(vault, open.opened_by);
  if (!opened_by) return outcome_error(opened_by.error());
  InfoSpec spec{.title = open.title,
                .kind = open.kind,
                .body = open.body,
                .opened_by = *opened_by,
                .close_key = open.close_key,
                .expires = expires};
  auto path = open_info(vault, spec, vault::new_write_ctx(*writer, std::string(via)));
  if (!path) return outcome_error(CommandError::runtime(fmt_info_error(path.error())));
  // The returned path is UTF-8 text; a path built straight from a narrow string would be read in
  // the active code page on Windows.
  return CommandLines{fmt::format("opened {}", vault::file_name_text(platform::path_from_utf8(*path)))};
}

CommandOutcome run_info_close(const std::filesystem::path& vault,
                              const std::optional<std::string>& actor, std::string_view via,
                              const command::InfoClose& close) {
  // Only the pair is refused here; with neither given, the decision is left to close_info.
  if (given(close.key) && given(close.id)) {
    return outcome_error(CommandError::usage("close takes --key or --id, not both"));
  }
  auto writer = resolve_actor(vault, actor);
  if (!writer) return outcome_error(writer.error());
  auto closed_by = resolve_actor(vault, close.closed_by);
  if (!closed_by) return outcome_error(closed_by.error());
  auto archived =
      close_info(vault, close.key, close.id, *closed_by, vault::new_write_ctx(*writer, std::string(via)));
  if (!archived) return outcome_error(CommandError::runtime(fmt_info_error(archived.error())));
  CommandLines lines;
  // One call may archive several items; an empty result gives no lines and still succeeds.
  for (const std::string& path : *archived) {
    lines.push_back(fmt::format("closed -> {}", windows_path_text(path)));
  }
  return lines;
}

CommandOutcome run_info_list(const std::filesystem::path& vault) {
  CommandLines lines;
  for (const YamlValue& item : list_open_info(vault)) lines.push_back(format_info_row(item));
  return lines;
}

std::string format_info_row(const YamlValue& item) {
  // A kind of "exam" gets four spaces of padding and then the two separators, so kinds of up to
  // eight characters do not shift the columns after them.
  return fmt::format("{}  {}  expires={}  {}", py_str_info_field(item, "id"),
                     pad_right_chars(py_str_info_field(item, "kind"), 8),
                     py_str_info_field(item, "expires"), py_str_info_field(item, "title"));
}

}  // namespace brisol::shell
