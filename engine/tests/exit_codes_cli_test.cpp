// Whole-process runs of what each command exits with: on a vault that is not there (a mistyped
// --vault, a "~" the shell did not expand) every command says so and creates nothing; an io
// failure names the path it failed on; and the user's guide and every command's help say the
// codes the engine gives.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_engine.hpp"

namespace brisol::testing {
// Named, not anonymous: its helpers share their names with those of tests compiled beside it.
namespace exit_codes_cli {

const RunOptions kAt8{.faketime = "2026-03-04 08:00:00", .tz = "America/New_York"};

// One command line and what it must end with. In `args`, "{vault}" stands for the vault and
// "{dir}" for the folder beside it; in `out`, "*" takes any output.
struct Call {
  std::vector<std::string> args;
  int exit_code;
  std::string out = "*";
  std::string err = "*";
};

std::vector<std::string> filled(const std::vector<std::string>& args, const fs::path& vault,
                                const fs::path& dir) {
  std::vector<std::string> out;
  for (std::string arg : args) {
    if (arg == "{vault}") arg = vault.string();
    if (arg.starts_with("{dir}")) arg = (dir / arg.substr(6)).string();
    out.push_back(std::move(arg));
  }
  return out;
}

// Every command on a vault that is not there. `not_found` is the reason as printed.
std::vector<Call> missing_vault_calls(const std::string& not_found) {
  const std::string error_line = "brisol-engine: " + not_found + "\n";
  auto refused = [&](std::vector<std::string> args, int code) {
    return Call{std::move(args), code, "", error_line};
  };
  auto skipped = [&](std::vector<std::string> args, std::string line) {
    return Call{std::move(args), 0, line + "\n", ""};
  };
  return {
      refused({"rank", "--vault", "{vault}", "--today", "2026-03-04"}, 1),
      skipped({"commitments", "--vault", "{vault}"}, "commitments: skipped (" + not_found + ")"),
      refused({"commitments", "--vault", "{vault}", "--confirm", "{dir}/answers.json"}, 2),
      refused({"ingest", "--vault", "{vault}"}, 1),
      skipped({"coursework", "--vault", "{vault}"}, "coursework: skipped (" + not_found + ")"),
      refused({"grades", "--vault", "{vault}", "--input", "{dir}/answers.json"}, 1),
      skipped({"judge", "--vault", "{vault}"}, "judge: skipped (" + not_found + ")"),
      skipped({"sync", "--vault", "{vault}"}, "sync (skipped: " + not_found + ")"),
      refused({"runs", "--vault", "{vault}", "status"}, 1),
      refused({"runs", "--vault", "{vault}", "step", "manual-2026-03-04T13:00:00Z", "--name", "x",
               "--result", "ok"},
              1),
      refused({"info", "--vault", "{vault}", "list"}, 1),
      refused({"info", "--vault", "{vault}", "open", "--title", "Package"}, 1),
      refused({"info", "--vault", "{vault}", "close", "--key", "k"}, 1),
      refused({"issues", "--vault", "{vault}", "list"}, 1),
      refused({"issues", "--vault", "{vault}", "open", "tasks/a.md", "--text", "wrong"}, 1),
      refused({"issues", "--vault", "{vault}", "address", "issue_0000000000", "--resolution", "x"},
              1),
      refused({"write", "--vault", "{vault}", "set", "tasks/a.md", "status=done"}, 1),
      refused(
          {"write", "--vault", "{vault}", "create", "tasks/b.md", "--from-file", "{dir}/note.md"},
          1),
      refused({"write", "--vault", "{vault}", "delete", "tasks/a.md"}, 1),
      refused({"write", "--vault", "{vault}", "move", "tasks/a.md", "tasks/b.md"}, 1),
      refused({"write", "--vault", "{vault}", "append-body", "tasks/a.md", "--line", "x"}, 1),
      // The reports the app reads as JSON keep their form (an empty vault's); they never write.
      Call{{"surface", "--vault", "{vault}", "--view", "today"}, 0, "*", ""},
      Call{{"mail-applied", "--vault", "{vault}"}, 0, "*", ""},
      Call{{"coursework-discover", "--vault", "{vault}"}, 0, "*", ""},
  };
}

std::string shown_args(const std::vector<std::string>& args) {
  return fmt::format("{}", fmt::join(args, " "));
}

TEST(ExitCodesCli, EveryCommandRefusesAMissingVaultAndCreatesNothing) {
  TempDir dir;
  const fs::path vault = dir / "nope" / "vault";
  write_file(dir / "answers.json", "{\"mine\": [], \"not_mine\": []}");
  write_file(dir / "note.md", "---\ntitle: A\n---\n");
  for (const Call& c : missing_vault_calls("vault not found: " + shown_path(vault))) {
    const ProcessResult r = run_engine(filled(c.args, vault, dir.path()), kAt8);
    const std::string shown = shown_args(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << shown << "\n" << r.out << r.err;
    if (c.out != "*") {
      EXPECT_EQ(r.out, c.out) << shown;
    }
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"answers.json", "note.md"}))
        << shown << " created something";
  }
}

// A journal folder that is a file: the failed write's line says where it failed.
TEST(ExitCodesCli, AnIoErrorNamesThePathItFailedOn) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  const std::string note = "---\nid: task_000000000a\ntitle: A\nstatus: active\n---\n";
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  write_file(vault / "tasks/a.md", note);
  write_file(vault / "state/journal", "not a folder\n");
  const ProcessResult r =
      run_engine({"write", "--vault", vault.string(), "set", "tasks/a.md", "status=done"}, kAt8);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(shown_path(vault / "state" / "journal")), std::string::npos) << r.err;
  EXPECT_EQ(read_file(vault / "tasks/a.md"), note);
}

// ---- the guide and the help texts against the engine

// The codes a text names: every standalone 0, 1 or 2.
std::set<int> codes_in(std::string_view text) {
  std::set<int> out;
  static const RE2 kCode(R"((?:^|[^0-9A-Za-z_.-])([012])(?:$|[^0-9A-Za-z_.-]|\.(?:$|[^0-9])))");
  re2::StringPiece rest(text.data(), text.size());
  std::string digit;
  while (RE2::FindAndConsume(&rest, kCode, &digit)) out.insert(digit[0] - '0');
  return out;
}

bool says_always_zero(std::string_view text) {
  static const RE2 kAlways(R"((?i)always exits? 0|exits?:? 0 always)");
  return RE2::PartialMatch(text, kAlways);
}

// The codes the help names, from its sentences that speak of exiting; none when none does.
std::set<int> help_codes(std::string_view help) {
  std::set<int> out;
  static const RE2 kSentence(R"((?s)(.*?)(?:\.\s|\n\n|$))");
  static const RE2 kExit(R"((?i)\bexit)");
  re2::StringPiece rest(help.data(), help.size());
  std::string sentence;
  while (!rest.empty() && RE2::Consume(&rest, kSentence, &sentence)) {
    if (RE2::PartialMatch(sentence, kExit)) out.merge(codes_in(sentence));
  }
  return out;
}

// The guide's section of a command: from its "### " heading to the next heading.
std::string guide_section(const std::string& guide, std::string_view heading) {
  const std::size_t at = guide.find(fmt::format("\n### {}\n", heading));
  if (at == std::string::npos) return {};
  const std::size_t end = guide.find("\n#", at + 4);
  return guide.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The "Exits:" clause of a section, to the end of its paragraph or list item.
std::string exits_clause(const std::string& section) {
  const std::size_t at = section.find("Exits:");
  if (at == std::string::npos) return {};
  std::size_t end = section.size();
  for (std::string_view stop : {"\n\n", "\n- ", "\n```"})
    end = std::min(end, section.find(stop, at));
  return section.substr(at, end - at);
}

// The rows of the guide's exit-code table: code → meaning.
std::map<int, std::string> exit_code_table(const std::string& guide) {
  std::map<int, std::string> rows;
  const std::size_t at = guide.find("\n## Exit codes\n");
  if (at == std::string::npos) return rows;
  static const RE2 kRow(R"((?m)^\| ([012]) \| (.*) \|$)");
  re2::StringPiece rest(guide.data() + at, guide.size() - at);
  int code = 0;
  std::string meaning;
  while (RE2::FindAndConsume(&rest, kRow, &code, &meaning)) rows[code] = meaning;
  return rows;
}

// A call of one command, with the words of the guide's table that name its case (empty: none).
struct Case {
  std::string command;  // its heading in the guide
  Call call;
  std::string table_words;
};

// A call of every command with the exit code it must give, under the guide's heading of its
// command, with the words of the guide's exit-code table that name its code; then every command
// on a missing vault ("{missing}").
std::vector<Case> exit_code_cases(const std::string& missing_vault_error) {
  std::vector<Case> cases = {
      {"rank", {{"rank", "--vault", "{vault}", "--today", "2026-03-04"}, 0}, ""},
      {"rank",
       {{"rank", "--vault", "{vault}", "--today", "2026-13-01"}, 2},
       "a malformed `--today`"},
      {"surface", {{"surface", "--vault", "{vault}", "--view", "today"}, 0}, ""},
      {"surface", {{"surface", "--vault", "{vault}", "--view", "nope"}, 2}, "an unknown view"},
      {"mail-applied", {{"mail-applied", "--vault", "{vault}"}, 0}, ""},
      {"commitments", {{"commitments", "--vault", "{vault}"}, 0}, ""},
      {"commitments",
       {{"commitments", "--vault", "{vault}", "--confirm", "{dir}/missing.json"}, 2},
       "an unreadable or invalid `commitments --confirm` file"},
      {"ingest", {{"ingest", "--vault", "{vault}"}, 1}, ""},
      {"coursework", {{"coursework", "--vault", "{vault}"}, 0}, ""},
      {"grades",
       {{"grades", "--vault", "{vault}", "--input", "{dir}/missing.json"}, 1},
       "the grades bundle is missing"},
      {"judge", {{"judge", "--vault", "{vault}"}, 0}, "no account"},
      {"judge",
       {{"judge", "--vault", "{vault}", "--log-dir", "{vault}/logs"}, 2},
       "a `--log-dir` inside the vault"},
      {"judge", {{"judge", "--vault", "{vault}", "--limit", "0"}, 2}, "a `--limit` of 0"},
      {"sync", {{"sync", "--vault", "{vault}"}, 0}, "no account"},
      {"runs step and runs status",
       {{"runs", "--vault", "{vault}", "step", "manual-2026-03-04T13:00:00Z", "--name", "x",
         "--result", "ok"},
        0},
       ""},
      {"runs step and runs status",
       {{"runs", "--vault", "{vault}", "step", "manual-2026-03-04T13:00:00Z", "--name", "x",
         "--result", "ok", "--counts", "a=1.5"},
        2},
       "`--counts`"},
      {"runs step and runs status", {{"runs", "--vault", "{vault}", "status"}, 0}, ""},
      {"info", {{"info", "--vault", "{vault}", "list"}, 0}, ""},
      {"info",
       {{"info", "--vault", "{vault}", "open", "--title", "P", "--expires", "2026-13-01"}, 2},
       ""},
      {"issues", {{"issues", "--vault", "{vault}", "list"}, 0}, ""},
      {"issues",
       {{"issues", "--vault", "{vault}", "open", "tasks/a.md", "--category", "nope"}, 2},
       ""},
      {"write", {{"write", "--vault", "{vault}", "set", "tasks/a.md", "status=done"}, 0}, ""},
      {"write",
       {{"write", "--vault", "{vault}", "set", "tasks/missing.md", "status=done"}, 1},
       "a note command could not read or write"},
      {"write",
       {{"write", "--vault", "{vault}", "create", "tasks/b.md", "--from-file", "{dir}/missing.md"},
        1},
       "an unreadable `--from-file`"},
      {"write",
       {{"write", "--vault", "{vault}", "--actor", "someone", "set", "tasks/a.md", "status=done"},
        1},
       "an actor that may not write"},
      {"write",
       {{"write", "--vault", "{bad-actor}", "set", "tasks/a.md", "status=done"}, 2},
       "an actor that cannot be resolved"},
  };
  // Every command on a missing vault, under the guide's heading of its command.
  for (Call& call : missing_vault_calls(missing_vault_error)) {
    std::string heading = call.args.front();
    if (heading == "runs") heading = "runs step and runs status";
    std::string words;
    if (heading == "rank") words = "main input failed: a vault that is not there";
    if (heading == "sync") {
      words =
          "for `coursework`, `coursework-discover`, `sync`, `mail-applied` and `judge`, a vault "
          "that is not there";
    }
    for (std::string& arg : call.args) {
      if (arg == "{vault}") arg = "{missing}";
    }
    cases.push_back({heading, std::move(call), words});
  }
  return cases;
}

TEST(ExitCodesCli, TheGuideAndEveryHelpTextSayTheCodesTheEngineGives) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  write_file(vault / "tasks/a.md", "---\nid: task_000000000a\ntitle: A\nstatus: active\n---\n");
  const fs::path bad_actor = dir / "bad-actor";
  write_file(bad_actor / "config/actor.yaml", "human_actor: [student]\n");
  write_file(bad_actor / "tasks/a.md", "---\nid: task_000000000a\ntitle: A\n---\n");
  write_file(dir / "answers.json", "{\"mine\": [], \"not_mine\": []}");
  write_file(dir / "note.md", "---\ntitle: A\n---\n");

  const fs::path missing = dir / "nope";
  const std::vector<Case> cases = exit_code_cases("vault not found: " + shown_path(missing));

  const std::string guide = read_file(source_dir() / "docs/guide.md");
  const std::map<int, std::string> table = exit_code_table(guide);
  ASSERT_EQ(table.size(), 3u) << "the guide's exit-code table";

  std::map<std::string, std::set<int>> given;  // by guide heading
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.call.args) {
      if (arg == "{missing}") {
        args.push_back(missing.string());
      } else if (arg == "{bad-actor}") {
        args.push_back(bad_actor.string());
      } else if (arg.starts_with("{vault}/")) {
        args.push_back((vault / arg.substr(8)).string());
      } else {
        args.push_back(filled({arg}, vault, dir.path()).front());
      }
    }
    const ProcessResult r = run_engine(args, kAt8);
    const std::string shown = shown_args(c.call.args);
    EXPECT_EQ(r.exit_code, c.call.exit_code) << shown << "\n" << r.out << r.err;
    given[c.command].insert(r.exit_code);
    if (c.table_words.empty()) continue;
    std::vector<int> rows;
    for (const auto& [code, meaning] : table) {
      if (meaning.find(c.table_words) != std::string::npos) rows.push_back(code);
    }
    EXPECT_EQ(rows, std::vector<int>{r.exit_code})
        << shown << ": the table's rows naming \"" << c.table_words << "\"";
  }

  for (const auto& [heading, codes] : given) {
    const std::string clause = exits_clause(guide_section(guide, heading));
    ASSERT_FALSE(clause.empty()) << "the guide's Exits: of " << heading;
    const std::set<int> named = codes_in(clause);
    EXPECT_TRUE(std::includes(named.begin(), named.end(), codes.begin(), codes.end()))
        << heading << ": the guide says \"" << clause << "\"; the engine gave "
        << fmt::format("{}", fmt::join(codes, ", "));
    if (says_always_zero(clause)) {
      EXPECT_EQ(codes, std::set<int>{0}) << heading << ": " << clause;
    }

    const std::string command = heading.substr(0, heading.find(' '));
    const ProcessResult help = run_engine({command, "--help"});
    ASSERT_EQ(help.exit_code, 0) << command;
    const std::set<int> in_help = help_codes(help.out);
    if (in_help.empty() && !says_always_zero(help.out)) continue;  // the help names no code
    EXPECT_TRUE(std::includes(in_help.begin(), in_help.end(), codes.begin(), codes.end()))
        << command << ": the help says\n"
        << help.out << "the engine gave " << fmt::format("{}", fmt::join(codes, ", "));
    if (says_always_zero(help.out)) {
      EXPECT_EQ(codes, std::set<int>{0}) << command;
    }
  }
}

}  // namespace exit_codes_cli
}  // namespace brisol::testing
