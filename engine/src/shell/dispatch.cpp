#include "shell/dispatch.hpp"

#include <fmt/format.h>

#include <iostream>
#include <system_error>
#include <type_traits>

#include "mail/mail_applied.hpp"
#include "notes/roll_forward.hpp"
#include "platform/file_system.hpp"
#include "shell/commitments_command.hpp"
#include "shell/coursework_command.hpp"
#include "shell/discover_command.hpp"
#include "shell/grades_command.hpp"
#include "shell/info_command.hpp"
#include "shell/ingest_command.hpp"
#include "shell/issues_command.hpp"
#include "shell/judge_command.hpp"
#include "shell/outcome.hpp"
#include "shell/rank_command.hpp"
#include "shell/runs_command.hpp"
#include "shell/surface_command.hpp"
#include "shell/sync_command.hpp"
#include "shell/write_command.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/overload.hpp"
#include "vault/actors.hpp"
#include "vault/vault.hpp"
#include "vault/write_folders.hpp"

namespace brisol::shell {

std::expected<std::string, CommandError> resolve_actor(const std::filesystem::path& vault,
                                                       const std::optional<std::string>& actor) {
  if (actor) return *actor;
  auto human = vault::read_human_actor(vault);
  if (!human) return std::unexpected(CommandError::usage(human.error()));
  return *human;
}

std::optional<std::string> vault_folder_problem(const std::filesystem::path& vault) {
  const platform::KindLook kind = platform::entry_kind(vault);
  if (kind.cannot_tell()) {
    return fmt::format("vault unreadable: {} ({})", vault::path_display_text(vault),
                       kind.error().message());
  }
  if (kind.is_absent()) return fmt::format("vault not found: {}", vault::path_display_text(vault));
  if (kind.kind() != platform::EntryKind::Directory) {
    return fmt::format("vault is not a folder: {}", vault::path_display_text(vault));
  }
  return std::nullopt;
}

namespace {

// Commands, or forms of them, that only read the vault; every other one may write to it.
bool only_reads(const command::Surface&) { return true; }
bool only_reads(const command::MailApplied&) { return true; }
bool only_reads(const command::Runs& c) {
  return std::holds_alternative<command::RunsStatus>(c.command);
}
bool only_reads(const command::Info& c) {
  return std::holds_alternative<command::InfoList>(c.command);
}
bool only_reads(const command::Issues& c) {
  return std::holds_alternative<command::IssuesList>(c.command);
}
template <class C>
bool only_reads(const C&) {
  return false;
}

// The vault a command writes into, when it names one.
template <class C>
std::optional<std::filesystem::path> written_vault(const C& c) {
  if (only_reads(c)) return std::nullopt;
  if constexpr (requires { c.vault.has_value(); }) {
    return c.vault;
  } else if constexpr (requires { c.vault; }) {
    return std::filesystem::path(c.vault);
  } else {
    return std::nullopt;
  }
}

// Forms that write nothing by their descriptions, though they may write to the vault in other
// forms: they leave a write another process left unfinished to the next command that writes.
bool leaves_unfinished_writes(const command::CourseworkDiscover&) { return true; }
bool leaves_unfinished_writes(const command::Commitments& c) { return !c.confirm.has_value(); }
bool leaves_unfinished_writes(const command::Coursework& c) { return c.dry_run; }
template <class C>
bool leaves_unfinished_writes(const C&) {
  return false;
}

// The vault a command works on, when it names one; the reports the app reads as JSON and that
// never write (`surface`, `mail-applied`, `coursework-discover`) show a missing vault as an empty
// one, in their own form.
template <class C>
std::optional<std::filesystem::path> named_vault(const C& c) {
  if constexpr (std::is_same_v<C, command::Surface> || std::is_same_v<C, command::MailApplied> ||
                std::is_same_v<C, command::CourseworkDiscover>) {
    return std::nullopt;
  } else if constexpr (requires { c.vault.has_value(); }) {
    return c.vault;
  } else if constexpr (requires { c.vault; }) {
    return std::filesystem::path(c.vault);
  } else {
    return std::nullopt;
  }
}

// Ends a command whose vault is not there (`problem` says why), before anything is read or
// written: a command that always exits 0 prints its skip line; the others print the error line
// and exit with the code their convention gives a bad input.
int refuse_vault(const command::Sync&, const std::string& problem) {
  return print_outcome(CommandLines{fmt::format("sync (skipped: {})", problem)});
}
int refuse_vault(const command::Judge&, const std::string& problem) {
  return print_outcome(CommandLines{fmt::format("judge: skipped ({})", problem)});
}
int refuse_vault(const command::Coursework&, const std::string& problem) {
  return print_outcome(CommandLines{fmt::format("coursework: skipped ({})", problem)});
}
int refuse_vault(const command::Commitments& c, const std::string& problem) {
  // The proposal path never fails; the confirm path stops on bad input with 2. With --json the
  // console still gets one JSON object: the empty report, the problem as its warning.
  if (!c.confirm && c.json) {
    const JsonValue report{{"proposals", JsonValue::array()},
                           {"uncovered_courses", JsonValue::array()},
                           {"warnings", JsonValue::array({JsonValue(problem)})}};
    return print_outcome(CommandLines{canonical_json(report)});
  }
  if (!c.confirm) {
    return print_outcome(CommandLines{fmt::format("commitments: skipped ({})", problem)});
  }
  return print_outcome(outcome_error(CommandError::usage(problem)));
}
template <class C>
int refuse_vault(const C&, const std::string& problem) {
  return print_outcome(outcome_error(CommandError::runtime(problem)));
}

// One function per command body; each returns the exit code.
// The report is one canonical JSON line; the command never writes and always exits 0.
int run(const command::MailApplied& c) {
  const auto since = c.since ? std::optional<std::string_view>(*c.since) : std::nullopt;
  return print_outcome(CommandLines{canonical_json(mail::report_mail_applied(c.vault, since))});
}
int run(const command::Surface& c) { return run_surface_command(c, std::cout, std::cerr); }
int run(const command::Commitments& c) { return run_commitments_command(c); }
int run(const command::Coursework& c) { return run_coursework_command(c); }
int run(const command::CourseworkDiscover& c) { return run_coursework_discover_command(c); }
int run(const command::Grades& c) { return run_grades_command(c); }
int run(const command::Ingest& c) { return run_ingest_command(c); }
int run(const command::Judge& c) { return run_judge_command(c); }
int run(const command::Sync& c) { return run_sync_command(c); }

int run(const command::Runs& c) {
  return std::visit(
      Overload{
          [&](const command::RunsStep& s) {
            return print_outcome(
                run_runs_step(c.vault, s.run_id, s.name, s.result, s.counts, s.message));
          },
          [&](const command::RunsStatus&) { return print_outcome(run_runs_status(c.vault)); },
      },
      c.command);
}

int run(const command::Info& c) { return print_outcome(run_info_command(c)); }

int run(const command::Issues& c) { return print_outcome(run_issues_command(c)); }

int run(const command::Write& c) { return print_outcome(run_write_command(c)); }

}  // namespace

int dispatch(const Command& command, std::unique_ptr<runs::RevisionQuestion> revision) {
  return std::visit(
      [&](const auto& c) {
        // A mistyped --vault must never become a new vault (a journal, a state/ folder).
        if (auto vault = named_vault(c)) {
          if (auto problem = vault_folder_problem(*vault)) return refuse_vault(c, *problem);
        }
        // A state/ or note folder that leads out of the vault is refused before anything is
        // written, as a link at a file's own name is.
        if (auto vault = written_vault(c)) {
          if (auto escape = vault::escaping_write_folder(*vault)) {
            print_error_line(*escape);
            return 1;
          }
        }
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, command::Rank>) {
          return run_rank_command(c, std::move(revision));
        } else {
          // A write a kill cut short is finished before this command reads the vault, so that
          // it never decides from a half-made change. Rank does the same as its first pass and
          // reports it in its pass lines; every other command says it on standard error, in the
          // same words, so that its own output stays as it is.
          if (auto vault = written_vault(c); vault && !leaves_unfinished_writes(c)) {
            for (const std::string& line : notes::finish_unfinished_writes(*vault)) {
              print_error_line(line);
            }
          }
          return run(c);
        }
      },
      command);
}

}  // namespace brisol::shell
