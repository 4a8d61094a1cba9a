// The parsed command line: one `Command` value per run, one variant per subcommand. Values with
// a default in the command tree always arrive filled in; optional fields are absent when the
// option was not given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brisol::shell {

namespace command {

using Path = std::filesystem::path;
using OptText = std::optional<std::string>;

// The reader in command_tree.cpp fills these structs by position, not by name. Field order is
// therefore part of the contract: swapping two fields of the same type, such as `today` and
// `run_id` here, still compiles and silently exchanges their values.
struct Rank {
  Path vault;
  OptText today;
  std::string runner;
  OptText run_id;
};

struct MailApplied {
  Path vault;
  OptText since;
};

struct Surface {
  Path vault;
  std::string view;
  OptText today, now, seen_at, build_sha, window;
};

struct Commitments {
  Path vault;
  OptText today;
  bool json = false;
  std::optional<Path> confirm;
  OptText actor;
  std::string via;
};

struct Coursework {
  Path vault;
  bool dry_run = false;
  std::string via;
  OptText run_id;
};

// The one command with an optional vault: its `--vault` is declared without a default, so leaving
// it out arrives as nullopt and not as "." as in the others.
struct CourseworkDiscover {
  std::optional<Path> vault;
  OptText zybooks_target, vhl_target;
};

struct Grades {
  Path vault;
  Path input;
  std::string via;
  OptText run_id;
};

struct Ingest {
  Path vault;
  std::string via;
  OptText run_id;
};

struct Judge {
  Path vault;
  std::string via;
  OptText run_id;
  std::optional<Path> log_dir;
  // The command tree supplies its own default text of 50, so this initialiser counts only where a
  // Judge is built without the parser. Keep the two values equal.
  std::uint64_t limit = 50;
};

struct Sync {
  Path vault;
  std::string direction;
  std::string via;
  OptText run_id;
};

struct RunsStep {
  std::string run_id, name, result;
  // Raw `name=int` texts, one per occurrence; the parser does not split or check them.
  std::vector<std::string> counts;
  std::string message;
};
struct RunsStatus {};
using RunsCommand = std::variant<RunsStep, RunsStatus>;

struct Runs {
  Path vault;
  // A failed read puts a default RunsStep here as filler, but then the reader returns its error
  // and drops the whole value.
  RunsCommand command;
};

struct InfoOpen {
  std::string title, kind, body;
  OptText opened_by, close_key, expires;
};
struct InfoClose {
  // `key` and `id` come through just as given, so code that takes this value can meet both, one or
  // neither.
  OptText key, id, closed_by;
};
struct InfoList {};
using InfoCommand = std::variant<InfoOpen, InfoClose, InfoList>;

struct Info {
  Path vault;
  OptText actor;
  std::string via;
  InfoCommand command;
};

struct IssuesOpen {
  std::string target;
  std::vector<std::string> category;
  std::string text;
};
struct IssuesList {
  bool all = false;
};
struct IssuesAddress {
  std::string issue_id, resolution;
  OptText commit;
};
using IssuesCommand = std::variant<IssuesOpen, IssuesList, IssuesAddress>;

struct Issues {
  Path vault;
  OptText actor;
  std::string via;
  IssuesCommand command;
};

struct WriteSet {
  std::string target;
  std::vector<std::string> pairs;  // at least one
  bool judged = false;
  bool propose = false;
  OptText inputs, evidence;
};
struct WriteCreate {
  std::string rel_path;
  // Converted to a filesystem path, while `rel_path` stays text as typed.
  Path from_file;
};
struct WriteDelete {
  std::string target;
};
struct WriteMove {
  std::string target, new_rel;
};
struct WriteAppendBody {
  std::string target, line;
};
using WriteCommand = std::variant<WriteSet, WriteCreate, WriteDelete, WriteMove, WriteAppendBody>;

struct Write {
  Path vault;
  OptText actor;
  std::string via;
  OptText run_id;
  WriteCommand command;
};

}  // namespace command

// In the order of the subcommands in the help.
using Command = std::variant<command::Rank, command::MailApplied, command::Surface,
                             command::Commitments, command::Coursework, command::CourseworkDiscover,
                             command::Grades, command::Ingest, command::Judge, command::Sync,
                             command::Runs, command::Info, command::Issues, command::Write>;

}  // namespace brisol::shell
