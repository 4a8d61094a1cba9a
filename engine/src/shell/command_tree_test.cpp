/*
 * Feeds argument lists to parse_command_line and checks the command, exit code and text that come
 * back. `parse` supplies a program path and captures both streams, and `parsed_as` builds on it
 * for argument lists that must succeed. The tests share no state, so each list stands alone. The
 * last test differs: `walk_help` discovers the subcommands from the help text itself, recursing
 * through `parse`, and the test then checks the arguments it gathered.
 */
#include "shell/command_tree.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace brisol::shell {
namespace {

// The outcome of one parser run. `command` holds either the parsed command or the exit code, and
// the two strings hold what was written to each stream.
struct Parsed {
  std::expected<Command, int> command;
  std::string out, err;
};

// Takes the list by value because it puts the program path in front, where parse_command_line
// expects it. Callers give only the words after the program name.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/brisol-engine");
  std::ostringstream out, err;
  auto c = parse_command_line(args, out, err);
  return {std::move(c), out.str(), err.str()};
}

// Returns a copy of the parsed command as type T. When parsing fails or gives another command, it
// records a test failure and returns a default T, so the calling test runs on without reading a
// value that isn't there. T must therefore be default constructible.
template <class T>
T parsed_as(std::vector<std::string> args) {
  auto p = parse(args);
  EXPECT_TRUE(p.command.has_value()) << p.err;
  // The first half must come first: dereferencing an `expected` that holds an error is undefined
  // behavior.
  if (!p.command || !std::holds_alternative<T>(*p.command)) {
    ADD_FAILURE() << "wrong command";
    return T{};
  }
  return std::get<T>(*p.command);
}

// Each list holds little more than its command requires, so the other fields show their defaults.
// An optional that was not given must stay unset, because commands branch on its presence:
// run_proposals, for one, tests `today` before parsing it.
TEST(CommandTree, DefaultsArriveFilledInAndOptionalsStayAbsent) {
  auto rank = parsed_as<command::Rank>({"rank"});
  EXPECT_EQ(rank.vault, ".");
  EXPECT_EQ(rank.runner, "manual");
  EXPECT_FALSE(rank.today);
  EXPECT_FALSE(rank.run_id);

  auto judge = parsed_as<command::Judge>({"judge"});
  EXPECT_EQ(judge.limit, 50u);
  EXPECT_EQ(judge.via, "cli");
  EXPECT_FALSE(judge.log_dir);

  // The default of `--via` belongs to the command: `dashboard` here, `cli` for `judge`.
  EXPECT_EQ(parsed_as<command::Commitments>({"commitments"}).via, "dashboard");
  EXPECT_EQ(parsed_as<command::Sync>({"sync"}).direction, "both");
  EXPECT_EQ(parsed_as<command::Surface>({"surface"}).view, "today");
  // Unlike `rank`, this command gets no default vault. Its report reads the config only when a
  // vault was named.
  EXPECT_FALSE(parsed_as<command::CourseworkDiscover>({"coursework-discover"}).vault);

  auto grades = parsed_as<command::Grades>({"grades", "--input", "b.json"});
  EXPECT_EQ(grades.vault, ".");
  EXPECT_EQ(grades.input, "b.json");

  auto info = parsed_as<command::Info>({"info", "open", "--title", "Pick up"});
  const auto& open = std::get<command::InfoOpen>(info.command);
  EXPECT_EQ(open.kind, "notice");
  EXPECT_EQ(open.body, "");
  EXPECT_FALSE(open.expires);

  // The words for `--result` are matched with their case: `WARN` and `ok` are accepted, while
  // `warn` is among the error cases below.
  auto step = parsed_as<command::Runs>({"runs", "step", "R", "--name", "n", "--result", "WARN"});
  EXPECT_EQ(std::get<command::RunsStep>(step.command).message, "");
}

TEST(CommandTree, ReadsGivenValuesInTheirFields) {
  auto s = parsed_as<command::Surface>({"surface", "--view", "Today", "--now", "2026-03-01T08:00",
                                        "--vault", "v", "--seen-at", "x", "--build-sha", "pinned",
                                        "--window", "[]", "--today", "2026-03-01"});
  EXPECT_EQ(s.vault, "v");
  EXPECT_EQ(s.view, "Today");  // checked by the command, not the parser
  EXPECT_EQ(s.now, "2026-03-01T08:00");
  EXPECT_EQ(s.today, "2026-03-01");
  EXPECT_EQ(s.seen_at, "x");
  EXPECT_EQ(s.build_sha, "pinned");
  EXPECT_EQ(s.window, "[]");

  // `write` takes its own options before the nested command. Within `set`, options may stand
  // before, between or after the positionals: the first positional becomes the target and the rest
  // become pairs in order, with the spaces around `=` kept.
  auto w = parsed_as<command::Write>({"write", "--actor", "student", "--via", "local-runner",
                                      "--run-id", "anything", "set", "--judged", "tasks/a.md",
                                      "status=done", "title = Read ch 3", "--inputs", "{}"});
  EXPECT_EQ(w.actor, "student");
  EXPECT_EQ(w.via, "local-runner");
  EXPECT_EQ(w.run_id, "anything");
  const auto& set = std::get<command::WriteSet>(w.command);
  EXPECT_EQ(set.target, "tasks/a.md");
  EXPECT_EQ(set.pairs, (std::vector<std::string>{"status=done", "title = Read ch 3"}));
  EXPECT_TRUE(set.judged);
  EXPECT_FALSE(set.propose);
  EXPECT_EQ(set.inputs, "{}");
  EXPECT_FALSE(set.evidence);

  // The bytes C3 A9 are the UTF-8 form of one accented letter and must arrive unchanged. The error
  // cases hold the same text cut off after C3, which is refused.
  auto accented = parsed_as<command::Write>({"write", "set", "T", "title=caf\xc3\xa9"});
  EXPECT_EQ(std::get<command::WriteSet>(accented.command).pairs.front(), "title=caf\xc3\xa9");

  auto move = parsed_as<command::Write>({"write", "move", "task_0123456789", "tasks/b.md"});
  EXPECT_EQ(std::get<command::WriteMove>(move.command).new_rel, "tasks/b.md");

  // `issues` takes free text for `--via`, where `write` refuses a word outside its list. Repeated
  // `--category` options add up in the order given.
  auto issues = parsed_as<command::Issues>({"issues", "--via", "anything", "open", "x",
                                            "--category", "duplicate", "--category", "wrong-date"});
  EXPECT_EQ(issues.via, "anything");
  EXPECT_EQ(std::get<command::IssuesOpen>(issues.command).category,
            (std::vector<std::string>{"duplicate", "wrong-date"}));

  // Each `--counts` takes exactly one value, so `R` after `a=1` is read as the run id and not as a
  // second count. Two counts need two `--counts`.
  auto runs =
      parsed_as<command::Runs>({"runs", "--vault", "v", "step", "--counts", "a=1", "R", "--name",
                                "n", "--result", "ok", "--counts", "b=-2", "--message", ""});
  const auto& step = std::get<command::RunsStep>(runs.command);
  EXPECT_EQ(step.run_id, "R");
  EXPECT_EQ(step.counts, (std::vector<std::string>{"a=1", "b=-2"}));
  EXPECT_EQ(runs.vault, "v");
}

// Digits are read as decimal even with leading zeros, so `010` is ten and not octal eight, and one
// leading plus is allowed. The largest accepted value is 2^64 - 1; one more is refused and does
// not wrap round to zero.
TEST(CommandTree, LimitIsReadAsAPositiveDecimal) {
  EXPECT_EQ(parsed_as<command::Judge>({"judge", "--limit", "1"}).limit, 1u);
  EXPECT_EQ(parsed_as<command::Judge>({"judge", "--limit", "+7"}).limit, 7u);
  EXPECT_EQ(parsed_as<command::Judge>({"judge", "--limit", "010"}).limit, 10u);
  EXPECT_EQ(parsed_as<command::Judge>({"judge", "--limit", "18446744073709551615"}).limit,
            18446744073709551615u);
  // Zero, a minus sign, hex, an exponent, a fraction, spaces at either end and a sign without
  // digits are all refused.
  for (auto bad : {"0", "-1", "0x10", "1e3", " 5", "5 ", "", "+", "18446744073709551616", "1.0"}) {
    auto p = parse({"judge", "--limit", bad});
    EXPECT_EQ(p.command, std::unexpected(2)) << bad;
  }
}

// Covers unknown words, missing or surplus values, single-use options and flags given twice, words
// outside a closed list or in the wrong case, and text that is not valid UTF-8. An option also
// counts only at its own level: `--actor` belongs to `write` and fails after `set`, and
// `--version` fails after `rank`.
TEST(CommandTree, ParserErrorsExitTwoOnStandardError) {
  const std::vector<std::vector<std::string>> cases = {
      {"bogus"},
      {"rank", "--version"},
      {"rank", "--runner", "bogus"},
      {"rank", "--runner", "Manual"},
      {"rank", "--vault", "a", "--vault", "b"},
      {"rank", "extra"},
      {"rank", "surface"},
      {"surface", "--view"},
      {"grades"},
      {"write", "--vault", "v"},
      {"write", "set", "T"},
      {"write", "set", "T", "a=1", "--actor", "x"},
      {"write", "--via", "bogus", "set", "T", "a=1"},
      {"write", "set", "--judged", "--judged", "T", "a=1"},
      {"write", "set", "--judged=false", "T", "a=1"},
      {"write", "create", "tasks/n.md"},
      {"write", "move", "T"},
      {"write", "move", "T", "a", "b"},
      {"runs", "step", "R", "--name", "n", "--result", "warn"},
      {"runs", "step", "R", "--name", "n", "--result", "ok", "--counts", "a=1", "b=2"},
      {"runs", "status", "--vault", "v"},
      {"info", "open", "--title", "t", "--kind", "Notice"},
      {"issues", "open", "x", "--category", "bogus"},
      {"issues", "list", "--all", "--all"},
      {"help", "bogus"},
      {"sync", "--direction", "sideways"},
      {"write", "--run-id", "r\xff", "set", "T", "a=1"},
      {"write", "set", "T", "title=caf\xc3"},
  };
  for (const auto& args : cases) {
    auto p = parse(args);
    EXPECT_EQ(p.command, std::unexpected(2)) << args.front() << " " << args.size();
    EXPECT_EQ(p.out, "");
    EXPECT_FALSE(p.err.empty());
  }
}

// A word that is no command, where a command goes, is named (the parser itself only says that
// a subcommand is required); a command given with no subcommand, or an unknown option there,
// keeps the parser's own message.
TEST(CommandTree, AMistypedCommandIsNamed) {
  // The unknown word is found past options and their values. In `write --vault v Set` the `v`
  // belongs to `--vault`, so `Set` is named; in `write --vault v` no word is left and the parser's
  // own message stands.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"Rank", "--vault", "vault"}, "the subcommand 'Rank' wasn't recognized"},
      {{"rnak"}, "the subcommand 'rnak' wasn't recognized"},
      {{"write", "sett", "T", "a=1"}, "the subcommand 'sett' wasn't recognized"},
      {{"write", "--vault", "v", "Set", "--actor", "x"}, "the subcommand 'Set' wasn't recognized"},
      {{"runs", "stat"}, "the subcommand 'stat' wasn't recognized"},
      {{"info", "--vault", "v", "lst"}, "the subcommand 'lst' wasn't recognized"},
      {{"issues", "adress", "I", "--resolution", "r"}, "the subcommand 'adress' wasn't recognized"},
      {{"write", "--vault", "v"}, "A subcommand is required"},
      {{"--vault", "v"}, "A subcommand is required"},
      {{"info", "--vault", "v", "--bogus"}, "A subcommand is required"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    EXPECT_EQ(p.command, std::unexpected(2)) << c.first_line;
    EXPECT_EQ(p.out, "");
    // Compares the whole error text, so an extra line or a usage dump after the message would
    // fail.
    EXPECT_EQ(p.err, c.first_line + "\nRun with --help for more information.\n");
  }
}

// The same help can be asked for in several ways, with `--help`, a leading `help` or a `help`
// inside the group, and each must print identical text.
TEST(CommandTree, HelpAndVersion) {
  auto version = parse({"--version"});
  EXPECT_EQ(version.command, std::unexpected(0));
  // The number is spelled out here and not taken from kEngineVersion, so a version change must be
  // made in both places.
  EXPECT_EQ(version.out, "brisol-engine 0.1.5\n");
  EXPECT_EQ(parse({"-V"}).out, "brisol-engine 0.1.5\n");

  auto write_help = parse({"write", "--help"});
  EXPECT_EQ(write_help.command, std::unexpected(0));
  EXPECT_NE(write_help.out.find("Edit a note and journal the change."), std::string::npos);
  EXPECT_NE(write_help.out.find("append-body"), std::string::npos);
  EXPECT_EQ(parse({"help", "write"}).out, write_help.out);
  EXPECT_EQ(parse({"write", "help"}).out, write_help.out);

  auto set_help = parse({"write", "set", "-h"});
  EXPECT_EQ(set_help.command, std::unexpected(0));
  EXPECT_NE(set_help.out.find("An opaque id or a vault-relative path"), std::string::npos);
  EXPECT_EQ(parse({"help", "write", "set"}).out, set_help.out);
  EXPECT_EQ(parse({"write", "help", "set"}).out, set_help.out);

  auto status = parse({"runs", "status", "--help"});
  EXPECT_NE(status.out.find("A LATE run must not be acted on."), std::string::npos);
}

// A bare group prints exactly what its `--help` prints, but as an error with exit code 2. Once an
// option is given without a subcommand, as in `write --vault v` above, the short message takes the
// place of the help.
TEST(CommandTree, NothingGivenPrintsHelpAsAnError) {
  auto bare = parse({});
  EXPECT_EQ(bare.command, std::unexpected(2));
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("Deterministic personal operations engine"), std::string::npos);
  EXPECT_NE(bare.err.find("coursework-discover"), std::string::npos);

  for (auto group : {"runs", "info", "issues", "write"}) {
    auto p = parse({group});
    EXPECT_EQ(p.command, std::unexpected(2)) << group;
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, parse({group, "--help"}).out) << group;
  }
}

TEST(CommandTree, TopLevelHelpNamesTheGuide) {
  auto help = parse({"--help"});
  EXPECT_EQ(help.command, std::unexpected(0));
  EXPECT_NE(help.out.find("docs/guide.md"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("guide.md beside brisol-engine.exe"), std::string::npos) << help.out;
  // Only the top level: a command's own help stays its own.
  EXPECT_EQ(parse({"rank", "--help"}).out.find("guide.md"), std::string::npos);
}

// Calls the parser directly, because `parse` fixes the program path. The directory must not reach
// the usage line, only the file name.
TEST(CommandTree, UsageShowsTheProgramFileName) {
  std::ostringstream out, err;
  parse_command_line({"/opt/x/brisol-engine", "rank", "--help"}, out, err);
  EXPECT_NE(out.str().find("brisol-engine rank"), std::string::npos);
  EXPECT_EQ(out.str().find("/opt/x"), std::string::npos);
}

// One argument as a command's `--help` shows it: the command's path ("brisol-engine write set"),
// the argument's name ("--vault", "PAIRS") and its description.
struct ShownArgument {
  std::string command;
  std::string name;
  std::string description;
};

// Reads the `--help` of the command `args` names and of every command under it, depth first.
// A description is the text after the name's column, or the line below a name too long for it;
// any other line in the arguments' sections is a fault of the help (a description that runs
// over lines).
void walk_help(const std::vector<std::string>& args, std::vector<ShownArgument>& out) {
  std::string command = "brisol-engine";
  for (const std::string& a : args) command += " " + a;
  std::vector<std::string> with_help = args;
  with_help.push_back("--help");
  const std::string help = parse(with_help).out;
  EXPECT_FALSE(help.empty()) << command;
  std::istringstream lines(help);
  std::string line;
  std::string section;
  std::vector<std::string> subcommands;
  // Set after an entry whose own line had no description, so that the next, deeper line is stored
  // with the last entry in `out`.
  bool awaits_description = false;
  while (std::getline(lines, line)) {
    // Only these three headings open a section and a blank line closes it, so usage lines and free
    // text outside the sections are skipped.
    if (line == "Options:" || line == "Positionals:" || line == "Subcommands:") {
      section = line;
      continue;
    }
    if (line.empty()) {
      section.clear();
      continue;
    }
    if (section.empty()) continue;
    const std::size_t text_at = line.find_first_not_of(' ');
    // If the next line is another entry at column two, it is read as an entry, and the earlier one
    // keeps an empty description for the test to report.
    if (awaits_description && text_at > 2) {
      out.back().description = line.substr(text_at);
      awaits_description = false;
      continue;
    }
    // An entry starts exactly at column two, so a description that wraps onto a second line fails
    // here. A failed ASSERT returns from this call only, and it needs a void function, which is
    // why the results go out through `out`.
    ASSERT_EQ(text_at, 2u) << command << ": " << line;
    // Two spaces end the name column, since single spaces occur inside it. In `  --vault PATH  The
    // vault` the gap is at 14, the entry is `--vault PATH` and the name is `--vault`.
    const std::size_t gap = line.find("  ", text_at);
    const std::string entry = line.substr(text_at, gap == std::string::npos ? gap : gap - text_at);
    const std::string name = entry.substr(0, entry.find(' '));
    if (section == "Subcommands:") {
      subcommands.push_back(name);
      continue;
    }
    const std::size_t description_at =
        gap == std::string::npos ? std::string::npos : line.find_first_not_of(' ', gap);
    out.push_back(
        {command, name, description_at == std::string::npos ? "" : line.substr(description_at)});
    awaits_description = description_at == std::string::npos;
  }
  // Recurses only after the whole help is read, so a command's own arguments come before those of
  // its subcommands. A command that lists no subcommands ends the descent.
  for (const std::string& sub : subcommands) {
    std::vector<std::string> deeper = args;
    deeper.push_back(sub);
    walk_help(deeper, out);
  }
}

// A user learns the options from `--help` alone, so no argument of any command may go without a
// one-line description in that command's help.
TEST(CommandTree, EveryArgumentOfEveryCommandHasADescription) {
  std::vector<ShownArgument> arguments;
  walk_help({}, arguments);
  // Filled from the arguments found, so a command counts as reached only if its help shows at
  // least one.
  std::set<std::string> commands;
  for (const auto& a : arguments) {
    commands.insert(a.command);
    EXPECT_FALSE(a.description.empty()) << a.command << " " << a.name;
  }
  // The walk reaches the nested commands and their positionals, not only the top level.
  for (auto command :
       {"brisol-engine", "brisol-engine rank", "brisol-engine runs step",
        "brisol-engine info close", "brisol-engine issues address", "brisol-engine write set",
        "brisol-engine write move", "brisol-engine write help"}) {
    EXPECT_TRUE(commands.contains(command)) << command;
  }
  // Both names must match exactly. A short and a long form joined by a comma are one name, as in
  // `-V,--version`.
  auto named = [&](std::string_view command, std::string_view name) {
    for (const auto& a : arguments) {
      if (a.command == command && a.name == name) return true;
    }
    return false;
  };
  EXPECT_TRUE(named("brisol-engine", "-V,--version"));
  EXPECT_TRUE(named("brisol-engine write", "--via"));
  EXPECT_TRUE(named("brisol-engine write set", "PAIRS"));
  EXPECT_TRUE(named("brisol-engine write move", "NEW_REL"));
  EXPECT_TRUE(named("brisol-engine runs step", "RUN_ID"));
}

}  // namespace
}  // namespace brisol::shell
