// The command tree and everything the argument parser does not do our way: a bare command's
// help on standard error, a `help` subcommand, exit code 2 for every parser error, a mistyped
// command named, repeated options refused, one value per occurrence of a repeatable option, and
// `--limit` read strictly.
#include "shell/command_tree.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>

#include "platform/credentials.hpp"
#include "platform/path_text.hpp"
#include "text/utf8.hpp"

namespace brisol::shell {

namespace {

using Values = std::vector<std::string>;

constexpr std::string_view kHelpCommand = "help";

// Options that may be given more than once (each occurrence adds one value).
const std::set<std::string, std::less<>>& repeatable_ids() {
  // The ids have the form refuse_repeats derives: the long name without leading dashes, each `-`
  // turned into `_`. A new repeatable option needs an entry here as well as Cmd::repeatable, or
  // its second occurrence is refused.
  static const std::set<std::string, std::less<>> ids = {"counts", "category", "pairs"};
  return ids;
}

// "--run-id" -> "RUN_ID": the value name shown in usage and help.
std::string value_name(std::string_view flag) {
  std::string out;
  for (char c : flag.substr(2)) out += c == '-' ? '_' : static_cast<char>(std::toupper(c));
  return out;
}

Values via_list() { return Values(via_values.begin(), via_values.end()); }

// `--limit`: decimal digits with an optional leading "+", fitting 64 unsigned bits, at least 1.
std::optional<std::uint64_t> read_limit(std::string_view text) {
  // std::from_chars takes no plus sign, so one is removed by hand. `+` alone becomes empty and is
  // refused by the next line, and `++5` still holds a sign that the digit loop refuses.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow shows up in `ec`: 18446744073709551615 is accepted, 18446744073709551616 is not. Zero
  // parses but falls to the `value < 1` test, and leading zeros do not matter, so `007` gives 7.
  if (ec != std::errc{} || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

const std::string kVaultHelp = "The vault folder";
const std::string kViaHelp =
    "How the change reached the vault, as written into its journal records";
const std::string kRunIdHelp = "The run id written into the journal records of the writes";
const std::string kTargetHelp = "An opaque id or a vault-relative path";

// Small helpers that declare arguments the same way everywhere.
struct Cmd {
  // Borrowed: the parent App owns its subcommands, so a Cmd can be copied freely but must not
  // outlive the tree.
  CLI::App* app;

  // Declares an option with an empty callback, so CLI11 writes the value to no variable. It stays
  // in the option's results, and Matches picks it up there after the parse.
  CLI::Option* option(const std::string& flag, const std::string& help = {}) {
    auto* o = app->add_option(flag, CLI::callback_t{}, help, false);
    o->type_name(value_name(flag));
    o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    return o;
  }
  // The default is text only: the option's count stays 0 when it is not given, and Matches::text
  // then returns this string. Matches::optional ignores it, so an option read that way would still
  // come out as absent.
  CLI::Option* with_default(const std::string& flag, const std::string& value,
                            const std::string& help = {}) {
    auto* o = option(flag, help);
    o->default_str(value);
    return o;
  }
  CLI::Option* choice(const std::string& flag, const std::string& value, const Values& allowed,
                      const std::string& help = {}) {
    auto* o = with_default(flag, value, help);
    // Tests given values only, by exact match. A default is not passed through the check, which is
    // why `runs step --result` can declare an empty one that is outside its list.
    o->check(CLI::IsMember(allowed));
    return o;
  }
  CLI::Option* repeatable(const std::string& flag, const std::string& help = {}) {
    auto* o = option(flag, help);
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Limits each occurrence to one value. `runs step --counts a=1 R7` thus gives counts {a=1} and
    // leaves R7 for the RUN_ID positional, where an open-ended option would take both.
    o->allow_extra_args(false);
    return o;
  }
  CLI::Option* flag(const std::string& flag, const std::string& help = {}) {
    auto* o = app->add_flag(flag, help);
    // Refuses `--json=false`. Matches::flag looks only at whether the flag was counted, so a value
    // of false would otherwise read as set.
    o->disable_flag_override();
    return o;
  }
  // The name must be the upper-case form of the id the reader asks for, since Matches::find
  // compares `target` as TARGET. A positional is required and takes one value unless the caller
  // widens it, as `write set` does for PAIRS.
  CLI::Option* positional(const std::string& name, const std::string& help = {}) {
    auto* o = app->add_option(name, CLI::callback_t{}, help, false);
    o->type_name("");
    o->required();
    return o;
  }
  CLI::Option* vault() { return with_default("--vault", ".", kVaultHelp); }
  CLI::Option* via(const std::string& help = kViaHelp) {
    return choice("--via", "cli", via_list(), help);
  }
  CLI::Option* run_id() { return option("--run-id", kRunIdHelp); }
};

Cmd sub(CLI::App* parent, const std::string& name, const std::string& about,
        const std::string& long_about = {}) {
  auto* app = parent->add_subcommand(name, about);
  if (!long_about.empty()) app->footer(long_about);
  return Cmd{app};
}

// Commands with subcommands: one is required, and `help` shows the help of the others.
void add_help_command(CLI::App* app) {
  // Takes zero or more words: `help` alone shows the command it sits under, `help write set` walks
  // two levels. The words are only collected here; help_command_text resolves them after the
  // parse.
  auto* h = app->add_subcommand(std::string(kHelpCommand),
                                "Print this message or the help of the given subcommand(s)");
  h->add_option("SUBCOMMAND", CLI::callback_t{}, "The subcommand(s) to show the help of", false)
      ->type_name("")
      ->expected(0, CLI::detail::expected_max_vector_size)
      ->allow_extra_args(true)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Called after the real subcommands are added, so `help` is listed last. Requiring exactly one
// subcommand is also what lets parsed_subcommand look at the first entry alone.
void group_needs_subcommand(CLI::App* app) {
  add_help_command(app);
  app->require_subcommand(1);
}

// Where a user learns more than the help says; shown under the top-level help.
constexpr std::string_view kGuideLine =
    "The user's guide says what every command reads, writes, prints and exits with:\n"
    "docs/guide.md in the source, guide.md beside brisol-engine.exe in the Windows download.";

const std::string kViaRunnerHelp =
    "Without these the runner's writes journal as `via: cli, run_id: null` -- "
    "indistinguishable from someone typing the command by hand";
const std::string kViaRunHelp =
    "Without these the run's writes journal as `via: cli, run_id: null` -- "
    "indistinguishable from someone typing the command by hand";

// The top-level commands, one function each, added in the order the help lists them.
void add_rank_command(CLI::App* root) {
  auto c = sub(root, "rank", "Rank tasks, run the passes, and render state/today.md.");
  c.vault();
  c.option("--today", "Pin the run date (YYYY-MM-DD). Without it, the system date is used");
  c.choice("--runner", "manual", {"manual", "local", "cloud"},
           "Who started the run: manual (by hand), local (the desktop scheduler) or cloud (a "
           "cloud routine); local and cloud journal the run's writes as local-runner and "
           "cloud-routine");
  c.option("--run-id", "Reuse a run id the caller already started");
}

void add_mail_applied_command(CLI::App* root) {
  auto c = sub(root, "mail-applied",
               "Print what forwarded mail wrote (`agent:brisol.mail`), joined to each note's "
               "current value, as JSON.");
  c.vault();
  c.option("--since",
           "Only records at or after this timestamp. Without it, from the first mail record");
}

void add_surface_command(CLI::App* root) {
  auto c = sub(root, "surface", "Print the console's read model as JSON. Never writes.");
  c.vault();
  // Declared with with_default, not choice, so the parser lets other names through and
  // Surface::view can hold text that is not in this list.
  c.with_default("--view", "today",
                 "today | overdue | week | later | all | decisions | good-to-know | issues | "
                 "runs");
  c.option("--today", "Pin the date (YYYY-MM-DD). Without it, the system date is used");
  c.option("--now", "Pin the clock (YYYY-MM-DDTHH:MM, vault time zone). Without it, now");
  c.option("--seen-at", "The per-device \"last looked\" stamp for the delta line");
  c.option("--build-sha",
           "Override the embedded build SHA (a fixed text such as \"pinned\" keeps the output "
           "the same from build to build)");
  c.option("--window",
           "Preview a planning window (a flow sequence shaped like the planning-day note's "
           "`window`) on the today view, with `moved` against the current window. Writes "
           "nothing");
}

void add_commitments_command(CLI::App* root) {
  auto c =
      sub(root, "commitments",
          "Fetch, refresh the series file, and print the current commitment proposals \u2014 what "
          "the app's confirm screen shows. Writes no note, no card and no journal record; "
          "`state/calendar.md` is untouched. Exits 0 whatever it meets. With `--confirm` it "
          "fetches nothing: it writes the screen's answers from a JSON file, prints `{created, "
          "declined, warnings, window}`, and exits 2 on unreadable input, an invalid window or a "
          "vault that is not there, having written nothing");
  c.vault();
  c.option("--today",
           "Pin the run date (YYYY-MM-DD). Without it, the vault's zone and the system date");
  c.flag("--json", "Print the proposals as one JSON document instead of plain lines");
  c.option("--confirm",
           "`{\"mine\": [{\"source_uid\", \"level\"}], \"not_mine\": [...], \"window\": "
           "\"<flow sequence>\"}`");
  c.option("--actor",
           "Who `--confirm` writes as. Default: the vault's human token (config/actor.yaml)");
  c.choice("--via", "dashboard", via_list(), kViaHelp);
}

void add_coursework_command(CLI::App* root) {
  auto c = sub(root, "coursework", "Sync zyBooks + VHL coursework into tasks/.",
               "Always exits 0: coursework must never fail the run, because the rank matters "
               "more than the fetch. Failures reach `state/runner-log.md` instead.");
  c.vault();
  c.flag("--dry-run",
         "Report what would change without writing a note, a ledger line or a journal record");
  c.via(kViaRunnerHelp);
  c.run_id();
}

void add_coursework_discover_command(CLI::App* root) {
  auto c = sub(root, "coursework-discover",
               "What the coursework sources can see, without writing anything: the zyBooks "
               "books and the VHL sections this account reaches, and \u2014 with `--vault` "
               "\u2014 whether that vault's `config/ingest.yaml` already places each one. One "
               "JSON object on stdout; always exit 0");
  c.option("--vault",
           "Optional: with it, the credential targets come from the vault's own config and "
           "`mapped` is computed (`enabled` is not read: discovery cares what an account can "
           "see, not whether the vault currently syncs it). Without it (the wizard, whose vault "
           "does not exist yet) the targets come from the two flags and `mapped` is always "
           "false");
  c.option("--zybooks-target",
           fmt::format("The target name of the zyBooks sign-in in {}; overrides the vault's "
                       "`coursework.zybooks.credential_target`",
                       platform::credential_store_name()));
  c.option("--vhl-target",
           fmt::format("The target name of the VHL sign-in in {}; overrides the vault's "
                       "`coursework.vhl.credential_target`",
                       platform::credential_store_name()));
}

void add_grades_command(CLI::App* root) {
  auto c = sub(root, "grades",
               "Apply a Blackboard grades capture bundle to grades/: one note per gradebook "
               "column, written as `agent:brisol.grades` with only the fields that changed",
               "Exits 0 for every per-course outcome; 1 only for a missing or unparseable "
               "bundle, which is a bug in the capture, not a school being slow, or a vault that "
               "is not there.");
  c.vault();
  c.option("--input", "The capture bundle the app wrote into its own data, never the vault")
      ->required();
  c.via();
  c.run_id();
}

void add_ingest_command(CLI::App* root) {
  auto c = sub(root, "ingest", "Sync the LMS .ics feed into tasks/.");
  c.vault();
  c.via(kViaRunnerHelp);
  c.run_id();
}

void add_judge_command(CLI::App* root) {
  auto c = sub(root, "judge",
               "Enrich tasks flagged `needs_enrichment: true` through the judgment service",
               "Exits 0 on every run: no account, no session and no network are normal "
               "outcomes, named on stdout. A non-zero exit would put the app's scheduler into "
               "retry backoff and paint the tray amber for a student who has simply not signed "
               "in.\n\n"
               "Only a call that can never work exits 2, as a usage error: a `--log-dir` inside "
               "the vault, or a `--limit` of 0, since a run limited to no items would report its "
               "items as left for the next slot forever without progress.");
  c.vault();
  c.via(kViaRunHelp);
  c.run_id();
  c.option("--log-dir",
           "Where judgments are logged. **Never inside the vault** (a folder inside it is "
           "refused) -- the app passes its profile's app-data folder; a hand-typed run without "
           "it logs nothing");
  static const std::string kLimitDefault = "50";  // produced once
  // The default must itself pass read_limit: the validator below sees given values only, while
  // commands_from_matches parses whichever text applies, 50 included.
  c.with_default("--limit", kLimitDefault,
                 "How many items one run judges. The rest wait for the next slot")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            // An empty string means accepted in CLI11; other text becomes the error message. The
            // value is left as typed, so `+5` reaches the reader unchanged and is parsed there
            // again.
            if (read_limit(value)) return {};
            return fmt::format("expected a decimal integer of at least 1, got {}", value);
          },
          "", "LIMIT"));
}

void add_sync_command(CLI::App* root) {
  auto c = sub(root, "sync",
               "Send this device's new journal records and changed note text to the account, "
               "and apply what another desktop of the same account wrote",
               "Always exits 0: no account, no session and no network are all normal "
               "outcomes. A non-zero exit would put the app's scheduler into retry backoff and "
               "paint the tray amber for a student on a train.");
  c.vault();
  c.choice("--direction", "both", {"pull", "push", "both"},
           "pull | push | both. The slot runs `both`; the console's Sync now runs `both`; the "
           "two halves are separable for a smoke test and for a restore that must not push");
  c.via(
      "Without these the run's writes journal as `via: cli, run_id: null` \u2014 "
      "indistinguishable from someone typing the command by hand");
  c.run_id();
}

void add_runs_command(CLI::App* root) {
  auto runs = sub(root, "runs", "Run records.");
  runs.vault();
  auto step = sub(runs.app, "step", "Record one step against an open run");
  step.positional("RUN_ID", "The run the step belongs to");
  step.option("--name", "The step's name")->required();
  // The empty default is never handed out: the option is required, so the parser stops first, and
  // Matches::text would report it missing as well. Matching is case-sensitive, so `warn` is
  // refused.
  step.choice("--result", "", {"ok", "WARN", "FAIL"}, "The step's result: ok, WARN or FAIL")
      ->required();
  step.repeatable("--counts", "`name=int`, repeatable");
  step.with_default("--message", "", "A message stored with the step");
  sub(runs.app, "status",
      "For each runner and each due time in the last 24h: seen | late | missing | crashed",
      "A LATE run must not be acted on. A scheduler can fire a slot well after its time, and "
      "until the grace period has passed a late run and a dead one look the same.");
  group_needs_subcommand(runs.app);
}

void add_info_command(CLI::App* root) {
  auto info = sub(root, "info", "Info items: things to know, opened and closed by key.");
  info.vault();
  info.option("--actor",
              "Who `open`/`close` write as. Default: the vault's human token "
              "(config/actor.yaml)");
  // Plain with_default instead of via(): the text is not compared with via_values here and goes
  // into Info::via as typed. `issues` does the same.
  info.with_default("--via", "cli", kViaHelp);
  auto open = sub(info.app, "open", "Open an item in `info/`");
  open.option("--title", "The item's title")->required();
  open.choice("--kind", "notice", {"package", "notice", "heads-up", "other"},
              "What kind of item it is");
  open.with_default("--body", "", "The item's text, written as the note's body");
  open.option("--opened-by", "Default: the vault's human token (config/actor.yaml)");
  open.option("--close-key", "The exact key a later close signal will carry");
  open.option("--expires", "YYYY-MM-DD; the item closes itself the day after");
  auto close = sub(info.app, "close",
                   "Close every open item with `--key`, or the one with `--id` \u2014 never "
                   "both");
  close.option("--key", "Close every open item that carries this close key");
  close.option("--id", "Close the one item with this id");
  close.option("--closed-by", "Default: the vault's human token (config/actor.yaml)");
  sub(info.app, "list", "Every open item");
  group_needs_subcommand(info.app);
}

void add_issues_command(CLI::App* root) {
  auto issues = sub(root, "issues", "Issue notes: flag an AI judgment.");
  issues.vault();
  issues.option("--actor",
                "Who `open`/`address` write as. Default: the vault's human token "
                "(config/actor.yaml)");
  issues.with_default("--via", "cli", kViaHelp);
  auto open = sub(issues.app, "open", "Open an issue against a note, by id or vault-relative path");
  open.positional("TARGET", "The note the issue is about: an opaque id or a vault-relative path");
  // The check runs on each occurrence separately, so one unknown category refuses the whole
  // command line. Leaving the option out is allowed and gives an empty list.
  open.repeatable("--category", "Repeatable")
      ->check(CLI::IsMember(Values{"wrong-effort", "wrong-course", "duplicate", "should-not-exist",
                                   "wrong-tier", "wrong-date", "wrong-verdict", "other"}));
  open.with_default("--text", "", "What is wrong, in your own words");
  auto list = sub(issues.app, "list", "Open issues, or every issue with `--all`");
  list.flag("--all", "Also list addressed issues, from archive/");
  auto address =
      sub(issues.app, "address", "Mark an issue addressed and settle it into `archive/`");
  address.positional("ISSUE_ID", "The issue's id or vault-relative path");
  address.option("--resolution", "How the issue was resolved")->required();
  address.option("--commit", "The commit that resolved it, when there is one");
  group_needs_subcommand(issues.app);
}

void add_write_command(CLI::App* root) {
  auto write = sub(root, "write", "Edit a note and journal the change.");
  write.vault();
  write.option("--actor",
               "Who the change is journalled as. Default: the vault's human token "
               "(config/actor.yaml)");
  write.via();
  write.run_id();
  auto set = sub(write.app, "set", "Set frontmatter fields: `field=literal`, one or more");
  // Positionals fill in the order they are declared, so TARGET has to come before the open-ended
  // PAIRS: `write set n1 a=1 b=2` gives target `n1` and pairs {a=1, b=2}. Declared the other way
  // round, the first word would go to PAIRS.
  set.positional("TARGET", kTargetHelp);
  // A negative count means at least that many in CLI11, here one or more. TakeAll replaces the
  // Throw policy inherited from the root, so that all the pairs are kept.
  set.positional("PAIRS", "One or more `field=literal` pairs; a later pair for the same field wins")
      ->expected(-1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  set.flag("--judged", "Apply the judge-once rule and write a provenance block");
  set.flag("--propose",
           "File a `kind: amend` proposal instead of skipping a field the student set");
  set.option("--inputs", "JSON mapping recorded in the judgment block");
  set.option("--evidence", "JSON mapping recorded on each field's journal record");
  auto create = sub(write.app, "create",
                    "Create a note from a file's text; stamps an id and journals the whole note");
  create.positional("REL_PATH", "The vault-relative path of the new note");
  create.option("--from-file", "The file whose text becomes the note")->required();
  auto del = sub(write.app, "delete", "Settle a note into `archive/`. Nothing is ever unlinked");
  del.positional("TARGET", kTargetHelp);
  auto move = sub(write.app, "move", "Relocate a note inside the vault");
  move.positional("TARGET", kTargetHelp);
  move.positional("NEW_REL", "The note's new vault-relative path");
  auto append = sub(write.app, "append-body", "Append one `> line` to a note's body, idempotently");
  append.positional("TARGET", kTargetHelp);
  append.option("--line", "The line to append; it is written as `> line`")->required();
  group_needs_subcommand(write.app);
}

// Builds a complete tree on each call. Parse results are stored inside the App, so the returned
// object must stay alive while Matches or help code points into it.
std::unique_ptr<CLI::App> build_cli(const std::string& program_name) {
  auto cli = std::make_unique<CLI::App>("Deterministic personal operations engine", program_name);
  // CLI11 reports the version by throwing out of parse. The exception carries code 0, so it leaves
  // through the general catch in parse_command_line, prints to `out` and yields 0.
  cli->set_version_flag("-V,--version", fmt::format("brisol-engine {}", kEngineVersion));
  // Has to precede the subcommands: CLI11 copies the parent's option defaults into a new App when
  // it is added. Positionals and flags get the Throw policy this way, since Cmd sets none for
  // them.
  cli->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  CLI::App* root = cli.get();
  add_rank_command(root);
  add_mail_applied_command(root);
  add_surface_command(root);
  add_commitments_command(root);
  add_coursework_command(root);
  add_coursework_discover_command(root);
  add_grades_command(root);
  add_ingest_command(root);
  add_judge_command(root);
  add_sync_command(root);
  add_runs_command(root);
  add_info_command(root);
  add_issues_command(root);
  add_write_command(root);
  group_needs_subcommand(root);
  // Set last: a subcommand takes its parent's footer when it is added.
  cli->footer(std::string(kGuideLine));
  return cli;
}

// Reads the matches of one parsed command by argument id (`run_id` is `--run-id` or the
// positional `RUN_ID`). The first disagreement between the tree and the reader is kept.
class Matches {
 public:
  explicit Matches(const CLI::App* app) : app_(app) {}

  // Returns the given value, else the default text. A required argument without a value is
  // recorded as missing but the call still returns a string, so callers can read all their fields
  // first and look at error() once at the end.
  std::string text(std::string_view id) {
    const CLI::Option* o = find(id);
    if (!o) return {};
    if (o->count() > 0) return o->results().front();
    if (o->get_required()) missing(id);
    return o->get_default_str();
  }
  // Gives nullopt in two cases: the option was not used, or the tree declares no such id. The
  // second also records an error in find, so the two can be told apart through error().
  std::optional<std::string> optional(std::string_view id) {
    const CLI::Option* o = find(id);
    if (!o || o->count() == 0) return std::nullopt;
    return o->results().front();
  }
  // A path option: its UTF-8 text made a path by the platform (on Windows the plain conversion
  // would read it in the legacy code page, and an accented folder would not be found).
  std::filesystem::path path(std::string_view id) { return platform::path_from_utf8(text(id)); }
  std::optional<std::filesystem::path> optional_path(std::string_view id) {
    auto t = optional(id);
    if (!t) return std::nullopt;
    return platform::path_from_utf8(*t);
  }
  bool flag(std::string_view id) {
    const CLI::Option* o = find(id);
    return o && o->count() > 0;
  }
  Values texts(std::string_view id) {
    const CLI::Option* o = find(id);
    if (!o) return {};
    return o->results();
  }
  const std::optional<std::string>& error() const { return error_; }
  void fail(std::string message) {
    // Only the first message survives. Later ones can be follow-ups of it, as when a missing limit
    // text also fails to parse as a number.
    if (!error_) error_ = std::move(message);
  }

 private:
  // Tries both spellings of an id: `run_id` is compared with the long name `run-id` and with the
  // positional name RUN_ID. That way the reader uses one id form whether the tree declares an
  // option or a positional.
  const CLI::Option* find(std::string_view id) {
    std::string flag = "--";
    std::string upper;
    for (char c : id) {
      flag += c == '_' ? '-' : c;
      upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const auto* o : app_->get_options()) {
      if (o->check_lname(flag.substr(2)) || o->get_name() == upper) return o;
    }
    missing(id);
    return nullptr;
  }
  void missing(std::string_view id) {
    fail(fmt::format("the following required argument was not provided: {}", id));
  }

  // Borrowed from the tree; the App has to outlive this object and its copies.
  const CLI::App* app_;
  std::optional<std::string> error_;
};

const CLI::App* parsed_subcommand(const CLI::App* app) {
  // Called without a filter, get_subcommands lists those met in the parse; with `{}`, as elsewhere
  // here, it lists the declared ones. A leaf command or an early parse failure gives an empty
  // list, hence null.
  auto subs = app->get_subcommands();
  return subs.empty() ? nullptr : subs.front();
}

// Reads the subcommand of a group into its variant. `build` gets the name, a Matches over the
// subcommand and the group's `m`, into which it merges its errors. On failure a
// default-constructed variant comes back as filler, so the first alternative of each variant has
// to be default-constructible; the recorded error keeps it from being used.
template <class Variant, class Build>
Variant nested(const CLI::App* parent, Matches& m, Build build) {
  const CLI::App* s = parsed_subcommand(parent);
  if (!s) {
    m.fail("a subcommand is required but one was not provided");
    return Variant{};
  }
  std::optional<Variant> v = build(s->get_name(), Matches(s), m);
  // No value means that `build` has no branch for a name the tree knows, as when a subcommand is
  // added to the tree but not to its reader. The word `help` does not get this far, because
  // parse_command_line answers it first.
  if (!v) {
    m.fail(fmt::format("the subcommand '{}' wasn't recognized", s->get_name()));
    return Variant{};
  }
  return *v;
}

// Keeps the first error of a nested reader in the outer one.
void merge(Matches& outer, const Matches& inner) {
  if (inner.error()) outer.fail(*inner.error());
}

// `n` is a copy, so errors met while reading stay in it until merge hands them to the group's `m`;
// the merge must therefore follow the reads.
std::optional<command::RunsCommand> runs_command(const std::string& name, Matches n, Matches& m) {
  std::optional<command::RunsCommand> out;
  if (name == "step") {
    // A braced list is evaluated left to right, so with several missing arguments the leftmost one
    // is the error that is kept. The order has to match the fields of RunsStep, the first three of
    // which are all strings.
    out = command::RunsStep{n.text("run_id"), n.text("name"), n.text("result"), n.texts("counts"),
                            n.text("message")};
  } else if (name == "status") {
    out = command::RunsStatus{};
  }
  merge(m, n);
  return out;
}

std::optional<command::InfoCommand> info_command(const std::string& name, Matches n, Matches& m) {
  std::optional<command::InfoCommand> out;
  if (name == "open") {
    out =
        command::InfoOpen{n.text("title"),         n.text("kind"),          n.text("body"),
                          n.optional("opened_by"), n.optional("close_key"), n.optional("expires")};
  } else if (name == "close") {
    out = command::InfoClose{n.optional("key"), n.optional("id"), n.optional("closed_by")};
  } else if (name == "list") {
    out = command::InfoList{};
  }
  merge(m, n);
  return out;
}

// The same shape as runs_command: one branch per subcommand name, nullopt for an unknown name,
// errors merged last. The names must equal those given in add_issues_command, letter for letter.
std::optional<command::IssuesCommand> issues_command(const std::string& name, Matches n,
                                                     Matches& m) {
  std::optional<command::IssuesCommand> out;
  if (name == "open") {
    out = command::IssuesOpen{n.text("target"), n.texts("category"), n.text("text")};
  } else if (name == "list") {
    out = command::IssuesList{n.flag("all")};
  } else if (name == "address") {
    out = command::IssuesAddress{n.text("issue_id"), n.text("resolution"), n.optional("commit")};
  }
  merge(m, n);
  return out;
}

std::optional<command::WriteCommand> write_command(const std::string& name, Matches n, Matches& m) {
  std::optional<command::WriteCommand> out;
  if (name == "set") {
    out = command::WriteSet{n.text("target"),  n.texts("pairs"),     n.flag("judged"),
                            n.flag("propose"), n.optional("inputs"), n.optional("evidence")};
  } else if (name == "create") {
    out = command::WriteCreate{n.text("rel_path"), n.path("from_file")};
  } else if (name == "delete") {
    out = command::WriteDelete{n.text("target")};
  } else if (name == "move") {
    out = command::WriteMove{n.text("target"), n.text("new_rel")};
  } else if (name == "append-body") {
    // Command names are compared as declared, dash included; the change between `-` and `_` that
    // Matches::find makes applies to argument ids only.
    out = command::WriteAppendBody{n.text("target"), n.text("line")};
  }
  merge(m, n);
  return out;
}

// Reads the parsed tree into a `Command`, or the reader's error text.
std::expected<Command, std::string> commands_from_matches(const CLI::App& cli) {
  const CLI::App* s = parsed_subcommand(&cli);
  if (!s) return std::unexpected("a subcommand is required but one was not provided");
  const std::string& name = s->get_name();
  // Each branch below reads its fields and records problems in `m`. They are looked at once, after
  // the branches, so a half-filled command is dropped and not returned.
  Matches m(s);
  std::optional<Command> c;
  if (name == "rank") {
    c = command::Rank{m.path("vault"), m.optional("today"), m.text("runner"), m.optional("run_id")};
  } else if (name == "mail-applied") {
    c = command::MailApplied{m.path("vault"), m.optional("since")};
  } else if (name == "surface") {
    c = command::Surface{m.path("vault"),     m.text("view"),        m.optional("today"),
                         m.optional("now"),   m.optional("seen_at"), m.optional("build_sha"),
                         m.optional("window")};
  } else if (name == "commitments") {
    c = command::Commitments{m.path("vault"),     m.optional("today"),
                             m.flag("json"),      m.optional_path("confirm"),
                             m.optional("actor"), m.text("via")};
  } else if (name == "coursework") {
    c = command::Coursework{m.path("vault"), m.flag("dry_run"), m.text("via"),
                            m.optional("run_id")};
  } else if (name == "coursework-discover") {
    c = command::CourseworkDiscover{m.optional_path("vault"), m.optional("zybooks_target"),
                                    m.optional("vhl_target")};
  } else if (name == "grades") {
    c = command::Grades{m.path("vault"), m.path("input"), m.text("via"), m.optional("run_id")};
  } else if (name == "ingest") {
    c = command::Ingest{m.path("vault"), m.text("via"), m.optional("run_id")};
  } else if (name == "judge") {
    // The validator only checked the text, so the number is produced here, from the given value or
    // from the default 50. The 0 from value_or is filler beside a recorded error and does not get
    // out.
    auto limit = read_limit(m.text("limit"));
    if (!limit) m.fail("the following required argument was not provided: limit");
    c = command::Judge{m.path("vault"), m.text("via"), m.optional("run_id"),
                       m.optional_path("log_dir"), limit.value_or(0)};
  } else if (name == "sync") {
    c = command::Sync{m.path("vault"), m.text("direction"), m.text("via"), m.optional("run_id")};
  } else if (name == "runs") {
    c = command::Runs{m.path("vault"), nested<command::RunsCommand>(s, m, runs_command)};
  } else if (name == "info") {
    c = command::Info{m.path("vault"), m.optional("actor"), m.text("via"),
                      nested<command::InfoCommand>(s, m, info_command)};
  } else if (name == "issues") {
    c = command::Issues{m.path("vault"), m.optional("actor"), m.text("via"),
                        nested<command::IssuesCommand>(s, m, issues_command)};
  } else if (name == "write") {
    c = command::Write{m.path("vault"), m.optional("actor"), m.text("via"), m.optional("run_id"),
                       nested<command::WriteCommand>(s, m, write_command)};
  } else {
    return std::unexpected(fmt::format("the subcommand '{}' wasn't recognized", name));
  }
  if (m.error()) return std::unexpected(*m.error());
  return *c;
}

// A non-repeatable option or flag given more than once anywhere on the parsed path.
void refuse_repeats(const CLI::App* app) {
  // Runs down the path that was parsed, from the root through each chosen subcommand, so `write
  // --actor a --actor b set ...` is covered at the group level too.
  for (; app != nullptr; app = parsed_subcommand(app)) {
    for (const auto* o : app->get_options()) {
      // Positionals may rightly hold several values, such as PAIRS or the words after `help`.
      if (o->get_positional()) continue;
      std::string id = o->get_lnames().empty() ? o->get_name() : o->get_lnames().front();
      for (char& c : id) c = c == '-' ? '_' : c;
      if (repeatable_ids().contains(id)) continue;
      if (o->count() > 1) {
        throw CLI::ArgumentMismatch(
            fmt::format("{}: given {} times, at most once allowed", o->get_name(), o->count()));
      }
    }
  }
}

// The path of commands shown in usage lines ("brisol-engine write set").
std::string command_path(const CLI::App* app) {
  // Built from the leaf upwards, each parent put in front: `set`, `write set`, `brisol-engine
  // write set`. The root's name is the program name passed to build_cli.
  std::string path = app->get_name();
  for (const CLI::App* p = app->get_parent(); p != nullptr; p = p->get_parent()) {
    path = p->get_name() + " " + path;
  }
  return path;
}

std::string help_of(const CLI::App* app) {
  // Calls the formatter directly because App::help hands over to a subcommand that was parsed:
  // after `help write` the root would show the help of `help`. The full path goes in as the name,
  // for the usage line.
  return app->get_formatter()->make_help(app, command_path(app), CLI::AppFormatMode::Normal);
}

// `help [NAMES...]` under some command: the help of the named (nested) command.
std::optional<std::string> help_command_text(const CLI::App* cli) {
  // `parent` trails one step behind `s`. For `write help set` the loop stops with `s` on `help`
  // and `parent` on `write`, and the words {set} are looked up from there.
  const CLI::App* parent = cli;
  const CLI::App* s = parsed_subcommand(cli);
  while (s != nullptr && s->get_name() != kHelpCommand) {
    parent = s;
    s = parsed_subcommand(s);
  }
  if (s == nullptr) return std::nullopt;
  const CLI::App* target = parent;
  for (const auto& name : s->get_option("SUBCOMMAND")->results()) {
    const CLI::App* next = nullptr;
    for (const auto* c : target->get_subcommands({})) {
      if (c->get_name() == name) next = c;
    }
    if (next == nullptr) {
      // Thrown, not returned, so this function has to be called inside the try block of
      // parse_command_line.
      throw CLI::ValidationError(fmt::format("the subcommand '{}' wasn't recognized", name));
    }
    target = next;
  }
  return help_of(target);
}

// CLI11 has its own number for each kind of error, 106 for a missing required argument for one.
// They all become 2, while the 0 of help and version stays.
int exit_code_of(int parser_code) { return parser_code == 0 ? 0 : 2; }

// The word a command that needs a subcommand was given where its subcommand goes, when it is no
// subcommand of it: the parser left it unmatched and only says that a subcommand is required.
std::optional<std::string> unrecognized_subcommand(const CLI::App* cli) {
  const CLI::App* app = cli;
  while (const CLI::App* s = parsed_subcommand(app)) app = s;
  // A leaf command needs no subcommand, so what was missing is an option or a positional and the
  // parser's own message fits.
  if (app->get_require_subcommand_min() == 0) return std::nullopt;
  // The first word left over: an unknown option there is told as the parser tells it.
  for (const CLI::App* a = app; a != nullptr; a = a->get_parent()) {
    // `info opne` stops at `info`, whose leftover list is {opne}, and that word is returned. When
    // an App has no leftovers the walk goes on to its parent.
    const std::vector<std::string> left = a->remaining();
    if (left.empty()) continue;
    if (left.front().starts_with('-')) return std::nullopt;
    return left.front();
  }
  return std::nullopt;
}

}  // namespace

// Returns the command to run, or the exit code when there is nothing to run: 0 after help or
// version text, 2 after an error. All printing is done by then. The steps are bare-command help,
// the UTF-8 check, the parse, the repeat check, a `help` request, then the reading into a Command.
std::expected<Command, int> parse_command_line(const std::vector<std::string>& args,
                                               std::ostream& out, std::ostream& err) {
  std::string program = "brisol-engine";
  if (!args.empty()) {
    std::string file_name(platform::path_name_utf8(platform::path_from_utf8(args.front())));
    if (!file_name.empty()) program = std::move(file_name);
  }
  auto cli = build_cli(program);

  // A command that needs a subcommand, given nothing at all: its help, as an error.
  if (args.size() <= 1) {
    err << help_of(cli.get());
    return std::unexpected(2);
  }
  // Covers one bare group name, such as `info`: its help on `err` and code 2. With more words, as
  // in `info --vault v`, the parser runs and reports the missing subcommand itself.
  if (args.size() == 2) {
    for (const auto* c : cli->get_subcommands({})) {
      if (c->get_name() == args[1] && c->get_require_subcommand_min() > 0) {
        err << help_of(c);
        return std::unexpected(2);
      }
    }
  }

  // Every text the engine writes is UTF-8, so an argument that is not is refused up front.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i])) {
      return std::unexpected(exit_code_of(cli->exit(
          CLI::ParseError("invalid UTF-8 was detected in one or more arguments", 2), out, err)));
    }
  }

  // The parser takes the arguments in reverse order, without the program path.
  std::vector<std::string> rest(args.rbegin(), args.rend() - 1);
  try {
    cli->parse(rest);
    // Needs the counts from the parse, and comes before the help check, so a repeated option is
    // refused even when `help` follows it.
    refuse_repeats(cli.get());
    // Has to come before commands_from_matches, which has no branch for `help` and would call it
    // unrecognized.
    if (auto help = help_command_text(cli.get())) {
      out << *help;
      return std::unexpected(0);
    }
  } catch (const CLI::RequiredError& e) {
    // CLI11 throws RequiredError for a missing option as well as a missing subcommand; only for
    // the second is a stray word looked up. This handler must stand before the one for ParseError,
    // its base class, or it would not be reached.
    if (auto word = unrecognized_subcommand(cli.get())) {
      const CLI::ParseError named(fmt::format("the subcommand '{}' wasn't recognized", *word), 2);
      return std::unexpected(exit_code_of(cli->exit(named, out, err)));
    }
    return std::unexpected(exit_code_of(cli->exit(e, out, err)));
  } catch (const CLI::ParseError& e) {
    return std::unexpected(exit_code_of(cli->exit(e, out, err)));
  }

  // Past this point the parse succeeded. An error here means that a name or id in the reader has
  // no match in the tree, a mismatch between the two halves of the code and not a user's mistake.
  auto command = commands_from_matches(*cli);
  if (!command) {
    // The tree and the reader disagree: report it the way the parser reports its own errors.
    auto fresh = build_cli(program);
    return std::unexpected(
        exit_code_of(fresh->exit(CLI::ParseError(command.error(), 2), out, err)));
  }
  return *command;
}

}  // namespace brisol::shell
