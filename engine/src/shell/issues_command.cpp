/*
 * Turns a parsed `issues` subcommand into one call of the issue-note library, and that call's
 * result into output lines or a runtime error. run_issues_command picks the handler by the
 * variant's alternative. Opening and addressing first resolve who is writing from the optional
 * actor and return at once when that fails, before the library is asked to change anything;
 * listing needs no writer. Nothing is printed here: the caller gets the lines or the error as a
 * CommandOutcome.
 */
#include "shell/issues_command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "items/issue_notes.hpp"
#include "platform/path_text.hpp"
#include "shell/dispatch.hpp"
#include "text/column_text.hpp"
#include "text/overload.hpp"
#include "text/text_forms.hpp"
#include "vault/actors.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::shell {
using namespace ::brisol::items;

namespace {

// A missing, non-list or empty field gives "-". List items are joined without blanks, so [1, true,
// x] becomes "1,True,x".
std::string categories_text(const YamlValue& record) {
  const YamlValue* categories = get_field(record, "categories");
  if (categories == nullptr || !categories->is_sequence() || categories->as_sequence().empty()) {
    return "-";
  }
  return fmt::format("{}", fmt::join(py_str_yaml_list(categories->as_sequence()), ","));
}

std::string snapshot_title(const YamlValue& record) {
  const YamlValue* snapshot = get_field(record, "snapshot");
  // A hand-edited snapshot can be a list or plain text. The title is looked up only in a mapping;
  // other shapes give the same "None" as a mapping without a title.
  if (snapshot == nullptr || !snapshot->is_mapping()) return "None";
  return py_str_issue_field(*snapshot, "title");
}

}  // namespace

CommandOutcome run_issues_command(const command::Issues& c) {
  return std::visit(
      Overload{
          [&](const command::IssuesOpen& o) { return run_issues_open(c.vault, c.actor, c.via, o); },
          [&](const command::IssuesList& o) { return run_issues_list(c.vault, o.all); },
          [&](const command::IssuesAddress& o) {
            return run_issues_address(c.vault, c.actor, c.via, o);
          },
      },
      c.command);
}

CommandOutcome run_issues_open(const std::filesystem::path& vault,
                               const std::optional<std::string>& actor, std::string_view via,
                               const command::IssuesOpen& open) {
  auto writer = resolve_actor(vault, actor);
  if (!writer) return outcome_error(writer.error());
  // The write context carries the resolved writer and `via`, so it can only be built once the
  // actor check above has passed.
  auto path = open_issue(vault, open.target, IssueSpec{open.category, open.text},
                         vault::new_write_ctx(*writer, std::string(via)));
  if (!path) return outcome_error(CommandError::runtime(fmt_issue_error(path.error())));
  return CommandLines{fmt::format("opened {}", vault::file_name_text(platform::path_from_utf8(*path)))};
}

CommandOutcome run_issues_list(const std::filesystem::path& vault, bool all) {
  CommandLines lines;
  // The second argument asks for open issues only, hence the negation: `all` false passes true.
  for (const YamlValue& record : list_issues(vault, !all)) {
    lines.push_back(format_issue_row(record));
  }
  return lines;
}

CommandOutcome run_issues_address(const std::filesystem::path& vault,
                                  const std::optional<std::string>& actor, std::string_view via,
                                  const command::IssuesAddress& address) {
  auto writer = resolve_actor(vault, actor);
  if (!writer) return outcome_error(writer.error());
  auto archived = address_issue(vault, address.issue_id, address.resolution, address.commit,
                                vault::new_write_ctx(*writer, std::string(via)));
  if (!archived) return outcome_error(CommandError::runtime(fmt_issue_error(archived.error())));
  return CommandLines{fmt::format("addressed -> {}", windows_path_text(*archived))};
}

std::string format_issue_row(const YamlValue& record) {
  const YamlValue* body = get_field(record, "body");
  // An absent or non-text body counts as empty, and the row then ends in the two separator blanks.
  // Trimming comes before the cut to 80, so leading blanks use up none of those characters.
  const std::string body_text =
      body != nullptr && body->is_string() ? trim_text(body->as_string()) : std::string();
  return fmt::format("{}  {}  {}  {}  {}  {}", py_str_issue_field(record, "id"),
                     pad_right_chars(py_str_issue_field(record, "status"), 9),
                     pad_right_chars(py_str_issue_field(record, "target_kind"), 8),
                     pad_right_chars(categories_text(record), 20), snapshot_title(record),
                     first_chars(body_text, 80));
}

}  // namespace brisol::shell
