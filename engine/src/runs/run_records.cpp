/*
 * Writes the records of a run to the vault's state/runs folder and reads them back when the run
 * closes. start_run comes first, because it makes the run id that ties the later records together;
 * record_run_step adds lines under that id, and end_run collects them into the end record.
 * fail_run closes a run through end_run as well. A record that cannot be written does not stop the
 * run: the failure is returned or put into `unwritten`. Git is asked for a revision only when the
 * vault may lie in a repository.
 */
#include "runs/run_records.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <atomic>

#include "journal/journal_reader.hpp"
#include "platform/child_process.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "runs/runner_log.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"

namespace brisol::runs {
namespace {

// Atomic, so that threads appending at the same time get different numbers. It starts again at 1
// in each process, so `seq` alone does not identify a record across processes.
std::atomic<std::int64_t> run_record_seq{1};

// The day before the first date in the run id, when it has a valid one.
std::optional<std::string> since_of_run_id(std::string_view run_id) {
  // "manual-2026-09-01T07:00:00Z" gives "2026-08-31". Only the first match is tried: if it is no
  // real date, such as 2026-13-01, the result is none and end_run reads without a start date.
  static const RE2 run_date(R"((\d{4}-\d{2}-\d{2}))");
  std::string found;
  if (!RE2::PartialMatch(run_id, run_date, &found)) return std::nullopt;
  auto date = parse_iso_date(found);
  if (!date) return std::nullopt;
  return format_iso_date(std::chrono::sys_days{*date} - std::chrono::days(1));
}

// An absent text becomes an explicit null, so the key stays in the record.
JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue(nullptr);
}

JsonValue counts_object(const StepCounts& counts) {
  JsonValue object = JsonValue::object();
  for (const auto& [name, value] : counts) object[name] = value;
  return object;
}

}  // namespace

RunsLedger runs_ledger_open(const std::filesystem::path& vault) {
  return {vault / "state" / "runs"};
}

journal::Journal runs_ledger_reader(const std::filesystem::path& vault) {
  return journal::journal_open(vault, runs_ledger_open(vault).folder);
}

std::int64_t next_run_record_seq() { return run_record_seq.fetch_add(1); }

std::expected<void, journal::JournalError> append_run_record(const RunsLedger& ledger,
                                                             JsonValue record) {
  // A `seq` set by the caller is kept and uses up no number. The record is a copy, so the caller's
  // own value does not gain the field.
  if (!record.contains("seq")) record["seq"] = next_run_record_seq();
  return journal::append_jsonl_record(ledger.folder, record);
}

std::string make_run_id(std::string_view runner, std::string_view ts) {
  // Runner "manual" with ts "2026-09-01T07:00:00.123Z" gives "manual-2026-09-01T07:00:00Z". The
  // milliseconds are dropped, so two runs of one runner started within the same second share an
  // id.
  return fmt::format("{}-{}Z", runner, ts.substr(0, 19));
}

std::string ledger_unwritten_text(const journal::JournalError& error) {
  return fmt::format("the runs ledger could not be written ({})", error.message());
}

std::string start_run(const std::filesystem::path& vault, std::string_view runner,
                      std::optional<Instant> when, std::optional<std::string> git_before,
                      std::optional<std::string>* unwritten) {
  // Formatted once, so that the run id and the record's `ts` name the same instant.
  std::string ts = journal::format_utc_timestamp(when);
  std::string run_id = make_run_id(runner, ts);
  JsonValue record = json_object_from_pairs({
      {"run_id", run_id},
      {"phase", "start"},
      {"runner", std::string(runner)},
      {"device", journal::device_name()},
      {"ts", ts},
      {"git_before", text_or_null(git_before)},
  });
  auto written = append_run_record(runs_ledger_open(vault), std::move(record));
  // On success `unwritten` is left as it was, so the caller should pass it in empty.
  if (!written && unwritten != nullptr) *unwritten = ledger_unwritten_text(written.error());
  return run_id;
}

std::expected<void, journal::JournalError> record_run_step(
    const std::filesystem::path& vault, std::string_view run_id, std::string_view name,
    std::string_view result, const StepCounts& counts, std::string_view message,
    std::optional<Instant> when) {
  // end_run finds this record again by its `run_id` and the phase "step"; both must stay as
  // written here.
  JsonValue record = json_object_from_pairs({
      {"run_id", std::string(run_id)},
      {"phase", "step"},
      {"ts", journal::format_utc_timestamp(when)},
      {"device", journal::device_name()},
      {"name", std::string(name)},
      {"result", std::string(result)},
      {"counts", counts_object(counts)},
      {"message", std::string(message)},
  });
  return append_run_record(runs_ledger_open(vault), std::move(record));
}

std::string runner_of_run_id(std::string_view run_id) {
  // "cloud-routine-2026-12-31T23:59:59Z" gives "cloud-routine". A runner that fits RUN_ID_PATTERN
  // has no digits, so the cut cannot fall inside its name. Without a match `cut` is npos and
  // substr keeps the whole id.
  auto cut = run_id.find("-20");
  return std::string(run_id.substr(0, cut));
}

JsonValue end_run(const std::filesystem::path& vault, std::string_view run_id,
                  std::string_view result, std::string_view summary, std::int64_t journal_records,
                  std::optional<Instant> when, std::optional<std::string> git_after,
                  const std::vector<JsonValue>& steps, std::optional<std::string> runner,
                  std::optional<std::string>* unwritten) {
  journal::Journal ledger = runs_ledger_reader(vault);
  // The date and the run id only narrow what is read; the loop below decides which records belong
  // to the run.
  auto since = since_of_run_id(run_id);
  // Only the lines that may name this run are parsed: the day's ledger holds every run of it.
  const journal::JournalRead read = journal::load_journal_records(
      ledger, since ? std::optional<std::string_view>(*since) : std::nullopt, run_id);

  JsonValue gathered = JsonValue::array();
  for (const journal::JournalRecord& line : *read.records) {
    // A day holds the records of all its runs: only those whose run_id is this run's, or is
    // no text at all, are parsed whole.
    if (auto id = line.text(journal::JournalRecord::Text::RunId); id && *id != run_id) continue;
    const JsonValue record = line.json();
    // The start record carries the same run id, so the phase is needed to pick out the steps.
    if (json_field_py_text(record, "run_id") == run_id &&
        json_field_py_text(record, "phase") == "step") {
      gathered.push_back(step_entry_json(record));
    }
  }
  // Added after the steps that could be read and before the caller's, so the end record itself
  // shows that its list may be incomplete.
  if (read.gap) {
    gathered.push_back(step_entry_json(json_object_from_pairs({
        {"name", "runs ledger"},
        {"result", "WARN"},
        {"message",
         journal::journal_gap_text(*read.gap) + ": the steps recorded there are not listed"},
    })));
  }
  // Not compared with the gathered ones: a step both written by record_run_step and passed in here
  // is listed twice.
  for (const JsonValue& step : steps) gathered.push_back(step_entry_json(step));

  JsonValue record = json_object_from_pairs({
      {"run_id", std::string(run_id)},
      {"phase", "end"},
      {"runner", runner ? *runner : runner_of_run_id(run_id)},
      {"ts", journal::format_utc_timestamp(when)},
      {"device", journal::device_name()},
      {"result", std::string(result)},
      {"summary", std::string(summary)},
      {"git_after", text_or_null(git_after)},
      {"steps", std::move(gathered)},
      {"journal_records", journal_records},
  });
  // Passed as a copy, so the returned record has no `seq` although the ledger line gets one.
  auto written = append_run_record(runs_ledger_open(vault), record);
  if (!written && unwritten != nullptr) *unwritten = ledger_unwritten_text(written.error());
  return record;
}

RankError fail_run(const std::filesystem::path& vault, std::string_view run_id,
                   std::optional<std::string> runner, const CivilDateTime& log_time,
                   RankError error) {
  // Line breaks in the message become spaces, which keeps the summary and the runner log entry on
  // one line.
  std::string message = collapse_whitespace(format_rank_error(error));
  std::string summary = fmt::format("engine crashed: {}: {}", rank_error_name(error), message);
  // The end record takes its own time, not `log_time`, and counts 0 journal records. The log line
  // below reads the runner back from it, so both name the same runner even when none was given.
  JsonValue record = end_run(vault, run_id, "FAIL", summary, 0, std::nullopt, git_revision(vault),
                             {}, std::move(runner));
  (void)append_runner_log(vault, json_field_py_text(record, "runner"), "FAIL",
                          json_field_py_text(record, "summary"), log_time);
  return error;
}

namespace {

// Whether git could find a repository from the vault: GIT_DIR names one, or the vault or a folder
// above it (as written and as the system resolves it) has a ".git" entry or is itself a bare
// repository. Asking git costs a process, and most vaults are no repository; anything that
// cannot be looked at counts as a possible repository.
bool may_be_in_git_repository(const std::filesystem::path& vault) {
  namespace fs = std::filesystem;
  if (platform::current().env("GIT_DIR")) return true;
  const auto written = platform::absolute_path(vault);
  if (!written) return true;
  const auto resolved = platform::canonical_path(vault);
  if (!resolved.is_there()) return true;
  // Whether anything is at the path (links followed); a look that cannot tell counts as yes.
  const auto there = [](const fs::path& path) { return !platform::entry_kind(path).is_absent(); };
  // Both are climbed because a linked vault has different parents: /home/a/vault pointing to
  // /data/v needs /home/a as well as /data looked at.
  for (const fs::path& start : {*written, resolved.value()}) {
    for (fs::path dir = start;; dir = dir.parent_path()) {
      if (there(dir / ".git")) return true;
      if (there(dir / "HEAD") && there(dir / "objects") && there(dir / "refs")) return true;
      // The root is its own parent, so the loop ends only after the root has been looked at too.
      if (dir == dir.parent_path()) break;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> git_revision(const std::filesystem::path& vault,
                                        std::chrono::milliseconds timeout) {
  return ask_git_revision(vault, timeout).answer();
}

RevisionQuestion ask_git_revision(const std::filesystem::path& vault,
                                  std::chrono::milliseconds timeout) {
  // The default question holds no child process, so its answer is none.
  if (!may_be_in_git_repository(vault)) return RevisionQuestion();
  auto git = platform::start_child({.program = "git",
                                    .args = {"rev-parse", "--short", "HEAD"},
                                    .cwd = vault,
                                    .timeout = timeout});
  if (!git) return RevisionQuestion();
  return RevisionQuestion(std::move(*git));
}

std::optional<std::string> RevisionQuestion::answer() {
  if (!git_) return std::nullopt;
  auto child = git_->wait();
  // Dropping the child is what makes a second call give none.
  git_.reset();
  // Git also exits with an error in a repository that has no commit yet, which counts as no
  // revision.
  if (!child || child->timed_out || child->exit_code != 0) return std::nullopt;
  if (!is_valid_utf8(child->out)) return std::nullopt;
  std::string revision = trim_text(child->out);
  if (revision.empty()) return std::nullopt;
  return revision;
}

// Has the keys step_entry_json reads, so the result can be handed to end_run in `steps`.
JsonValue step_result_json(const StepResult& step) {
  return json_object_from_pairs({
      {"name", step.name},
      {"result", step.result},
      {"counts", counts_object(step.counts)},
      {"message", step.message},
  });
}

JsonValue step_entry_json(const JsonValue& object) {
  // A value that is present is copied whatever its type, so a null message stays null. Anything
  // that is not an object gives "" for all three texts.
  auto copy_or_empty = [&](const char* key) -> JsonValue {
    if (object.is_object()) {
      if (auto it = object.find(key); it != object.end()) return *it;
    }
    return "";
  };
  JsonValue counts = JsonValue::object();
  if (object.is_object()) {
    // Counts of another type, such as an array or null, are replaced by {}.
    if (auto it = object.find("counts"); it != object.end() && it->is_object()) counts = *it;
  }
  return json_object_from_pairs({
      {"counts", std::move(counts)},
      {"message", copy_or_empty("message")},
      {"name", copy_or_empty("name")},
      {"result", copy_or_empty("result")},
  });
}

JsonValue json_object_from_pairs(std::vector<std::pair<std::string, JsonValue>> pairs) {
  JsonValue object = JsonValue::object();
  for (auto& [key, value] : pairs) object[key] = std::move(value);
  return object;
}

}  // namespace brisol::runs
