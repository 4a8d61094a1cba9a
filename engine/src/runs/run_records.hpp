// Run records: the start, step and end records that every accounted run leaves in the runs ledger
// state/runs/<date>.jsonl (canonical JSON lines, written like the journal but numbered by a
// counter of their own), the run id, step results, the crash path and the vault's git revision.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/journal.hpp"
#include "platform/child_process.hpp"
#include "runs/rank_error.hpp"
#include "text/dates.hpp"
// The full JSON header: the default of end_run's `steps` builds a vector of JSON values.
#include "text/json_value.hpp"

namespace brisol::runs {

using Instant = std::chrono::system_clock::time_point;
using StepCounts = std::vector<std::pair<std::string, std::int64_t>>;

// The in-process result of one pass or step. `result` is "ok", "WARN" or "FAIL".
struct StepResult {
  std::string name;
  std::string result;
  StepCounts counts;
  std::string message;
};

// The runs ledger of a vault: its state/runs folder.
struct RunsLedger {
  std::filesystem::path folder;
};

// Touches nothing on disk.
RunsLedger runs_ledger_open(const std::filesystem::path& vault);
// The ledger as a handle of the journal's reader (journal/journal_reader.hpp), which reads it as
// it reads the journal and names what it could not read from the vault ("state/runs/{day}").
journal::Journal runs_ledger_reader(const std::filesystem::path& vault);

// The next value of the process-wide run-record counter (starts at 1; independent of the
// journal's).
std::int64_t next_run_record_seq();

// Adds `seq` when the record has none and appends it to the ledger's day file.
std::expected<void, journal::JournalError> append_run_record(const RunsLedger& ledger,
                                                             JsonValue record);

// "{runner}-{first 19 characters of ts}Z".
std::string make_run_id(std::string_view runner, std::string_view ts);

// "the runs ledger could not be written ({reason})": what a run or step says when its record did
// not reach the ledger (the reason names the day file).
std::string ledger_unwritten_text(const journal::JournalError& error);

// Writes the start record and returns the new run id (also when the write failed: then, with
// `unwritten`, the line saying so is put there).
std::string start_run(const std::filesystem::path& vault, std::string_view runner,
                      std::optional<Instant> when = {}, std::optional<std::string> git_before = {},
                      std::optional<std::string>* unwritten = nullptr);

// Writes one step record; the journal's error when it did not reach the ledger.
std::expected<void, journal::JournalError> record_run_step(
    const std::filesystem::path& vault, std::string_view run_id, std::string_view name,
    std::string_view result, const StepCounts& counts, std::string_view message,
    std::optional<Instant> when = {});

// Writes the end record, gathering the run's step records from the ledger (from the day before
// the run id's date) ahead of the caller's own `steps`, and returns it. A day file of the ledger
// that cannot be read may hold some of them: those read are listed, and a step entry "runs
// ledger" (result WARN) names the file after them. With `unwritten`, a record that did not reach
// the ledger puts the line saying so there.
JsonValue end_run(const std::filesystem::path& vault, std::string_view run_id,
                  std::string_view result, std::string_view summary, std::int64_t journal_records,
                  std::optional<Instant> when = {}, std::optional<std::string> git_after = {},
                  const std::vector<JsonValue>& steps = {}, std::optional<std::string> runner = {},
                  std::optional<std::string>* unwritten = nullptr);

// Closes the run as failed ("engine crashed: {kind}: {message}"), writes a runner-log line at
// `log_time` and hands the error back unchanged.
RankError fail_run(const std::filesystem::path& vault, std::string_view run_id,
                   std::optional<std::string> runner, const CivilDateTime& log_time,
                   RankError error);

// How long a run waits for git to name the vault's revision.
inline constexpr std::chrono::milliseconds kGitTimeout{5000};

// The runner of a run id: the text before its first "-20" (the whole id when it has none).
std::string runner_of_run_id(std::string_view run_id);

// `git rev-parse --short HEAD` in the vault, trimmed; none on any problem (no git, not a
// repository, a git that has not answered within `timeout`, output that is not UTF-8 or empty).
std::optional<std::string> git_revision(const std::filesystem::path& vault,
                                        std::chrono::milliseconds timeout = kGitTimeout);

// git_revision in two steps: git is started at once and answers when asked, so that it runs
// while the caller does other work. The timeout counts from the start. A question never
// answered ends its git.
class RevisionQuestion {
 public:
  RevisionQuestion() = default;  // asks nothing; its answer is none
  explicit RevisionQuestion(std::optional<platform::StartedChild> git) : git_(std::move(git)) {}
  // The answer as git_revision gives it. Once only: later calls give none.
  std::optional<std::string> answer();

 private:
  std::optional<platform::StartedChild> git_;
};
RevisionQuestion ask_git_revision(const std::filesystem::path& vault,
                                  std::chrono::milliseconds timeout = kGitTimeout);

// {name, result, counts (object; later duplicates win), message}.
JsonValue step_result_json(const StepResult& step);
// Exactly {counts, message, name, result} of any object: name/result/message copied ("" when
// absent), counts copied when an object, else {}.
JsonValue step_entry_json(const JsonValue& object);
// An object of the pairs (a later key replaces an earlier one).
JsonValue json_object_from_pairs(std::vector<std::pair<std::string, JsonValue>> pairs);

}  // namespace brisol::runs
