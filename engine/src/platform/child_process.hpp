// Runs an outside program as a child process: an argument vector (never a shell), standard input
// and standard error on the null device, standard output captured, the child waited for until it
// ends or its time is up, then killed, and always reaped.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisol::platform {

struct ChildRequest {
  // A bare program name, looked up on PATH (absolute entries only), or an absolute path.
  std::string program;
  std::vector<std::string> args;
  // Working folder of the child; empty: the engine's own.
  std::filesystem::path cwd;
  std::chrono::milliseconds timeout{5000};
  // Standard output beyond this many bytes is read and dropped.
  std::size_t max_output = 1 << 20;
};

struct ChildResult {
  bool timed_out = false;  // killed at the deadline; exit_code and out are then meaningless
  int exit_code = -1;      // -1 when the child ended by a signal
  std::string out;
};

// A child that was started and is not waited for yet: it runs while its starter does other work.
// The request's timeout counts from the start. One let go without a wait is killed with whatever
// it started, and reaped.
class StartedChild {
 public:
  struct State;  // the system's own: the process, its output pipe, the deadline
  explicit StartedChild(std::unique_ptr<State> state);
  StartedChild(StartedChild&& other) noexcept;
  StartedChild& operator=(StartedChild&&) = delete;
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;
  ~StartedChild();

  // Waits for the child's end and its output, until the deadline at most (plus one polling
  // interval where the system gives nothing to wait on). Errors (cannot poll, cannot read the
  // output) are texts; the child is reaped on every path. Once only.
  std::expected<ChildResult, std::string> wait();

 private:
  std::unique_ptr<State> state_;
};

// Starts the child. Errors (program not found, cannot start) are texts.
std::expected<StartedChild, std::string> start_child(const ChildRequest& request);

// The first regular executable file named `name` in the absolute folders of `path_value`
// (a PATH text, entries separated by ':', on Windows by ';' with the program's .exe or .com
// name). Empty and relative entries are skipped, so a program
// planted in the current folder or the vault is never found.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                          std::string_view path_value);

}  // namespace brisol::platform
