// Helpers shared by the tests: temporary folders, file bytes, and running the built binary as a
// whole process (optionally under a pinned clock with libfaketime and a pinned zone with TZ).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brisol::testing {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// This test program's process id, which names its temporary folders.
unsigned long test_process_id();

// Writes bytes exactly (no newline translation), creating parent folders.
void write_file(const fs::path& path, std::string_view bytes);
// Rewrites the file in place with `bytes`, then sets its modification time apart from the one it
// had: a rewrite at the same size within one tick of the file system's clock leaves every stamp
// as it was, so a test that trusts a table's stamps past its guard sees the change for certain.
void rewrite_restamped(const fs::path& path, std::string_view bytes);
// Reads the whole file as bytes; empty when it does not exist.
std::string read_file(const fs::path& path);
// Copies a folder tree (for fixture vaults).
void copy_tree(const fs::path& from, const fs::path& to);

// The source tree (for fixtures under engine/tests/fixtures and examples/).
fs::path source_dir();
// The built brisol-engine binary.
fs::path engine_binary();
// The build folder holding test tools (oracle probes).
fs::path tools_dir();
// The built migrate_s1 program (what scripts/migrate_s1 runs).
fs::path migration_program();

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // added to (or replacing in) the inherited environment
  std::string faketime;                    // e.g. "2026-03-04 08:00:00"; empty: the real clock
  // The pinned clock stands still instead of running on from `faketime`: two runs then stamp the
  // same times (the monotonic clock, which time-outs wait on, still runs).
  bool clock_stands_still = false;
  std::string tz;  // sets TZ when non-empty
  fs::path cwd;    // working folder; empty: inherited
  std::string stdin_bytes;
};

// `at` with the fault library preloaded: the `n`-th file call under `vault` fails with EIO (0:
// none), and the calls are logged to `log`, one "{n} {call} {path}" line each.
RunOptions with_failing_call(RunOptions at, const fs::path& vault, long n, const fs::path& log);

// One call the fault library logged: its number among the run's calls, its name and its path.
struct LoggedCall {
  long n = 0;
  std::string name;
  std::string path;
};

// The calls logged to `log` by the last run under with_failing_call, in order.
std::vector<LoggedCall> read_logged_calls(const fs::path& log);

// `word` as one word of a POSIX shell command, in single quotes.
std::string shell_quoted(std::string_view word);

// Shell words that pin the clock of the command that follows them in a script: FAKETIME set to
// `clock` ("@2026-03-04 08:00:00" starts there and runs on, "2026-03-04 08:00:00" holds still)
// and a preload list holding libfaketime (after the sanitizer's runtime in a sanitized build).
// No `faketime` wrapper: a killed one leaves a shared-memory name behind that makes a later
// wrapper given the same pid fail to start.
std::string pinned_clock_shell(std::string_view clock);

// Runs any program with arguments (no shell) and captures its output.
ProcessResult run_program(const std::vector<std::string>& argv, const RunOptions& opts = {});
// Runs the built brisol-engine with the arguments.
ProcessResult run_engine(const std::vector<std::string>& args, const RunOptions& opts = {});

// Splits text into lines at "\n", dropping one trailing "\r" of each line.
std::vector<std::string> lines_of(std::string_view text);

// The non-empty lines of the vault's journal day files, files in name order.
std::vector<std::string> journal_lines_of(const fs::path& vault);

// How often `part` occurs in `text`, overlapping occurrences included.
std::size_t count_of(std::string_view text, std::string_view part);
// The names of the entries of a folder, sorted; none when it does not exist.
std::vector<std::string> files_in(const fs::path& folder);

}  // namespace brisol::testing
