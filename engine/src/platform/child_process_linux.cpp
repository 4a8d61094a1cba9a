#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/child_process_system.hpp"

extern char** environ;

namespace brisol::platform {
namespace {

constexpr int kPollIntervalMs = 10;

std::string errno_text(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads what is available without blocking. Returns false at end of file or on a read error.
bool drain(int fd, std::string& out, std::size_t cap, bool& read_error) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t room = cap > out.size() ? cap - out.size() : 0;
      out.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    read_error = true;
    return false;
  }
}

// Sleeps until the pipe has something to say (data or its end), the child ends (where the system
// gives a descriptor of the child to wait on) or the deadline comes. Without such a descriptor the
// child's end is noticed one polling interval late at most.
void poll_for_news(int pipe_fd, bool pipe_open, int child_fd, bool child_running,
                   std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2];
  nfds_t n = 0;
  if (pipe_open) fds[n++] = pollfd{pipe_fd, POLLIN, 0};
  if (child_running && child_fd >= 0) fds[n++] = pollfd{child_fd, POLLIN, 0};
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  long long wait_ms = std::max<long long>(0, left.count());
  if (child_running && child_fd < 0) wait_ms = std::min<long long>(wait_ms, kPollIntervalMs);
  ::poll(n ? fds : nullptr, n, static_cast<int>(std::min<long long>(wait_ms, 60'000)));
}

// Kills the child's whole process group (a script's own children included) and reaps it.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

struct StartedChild::State {
  pid_t pid = -1;
  int read_end = -1;  // the output pipe, not blocking
  int child_fd = -1;  // a descriptor of the child to wait on, or -1 where the system has none
  std::chrono::steady_clock::time_point deadline;
  std::size_t max_output = 0;
  bool reaped = false;
  bool output_open = true;
  bool read_error = false;
  std::optional<int> status;  // once the child is reaped
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (read_end >= 0) ::close(read_end);
    if (child_fd >= 0) ::close(child_fd);
  }
};

}  // namespace brisol::platform

namespace brisol::platform::child_process_system {

char path_separator() { return ':'; }

bool is_absolute_text(std::string_view text) { return !text.empty() && text.front() == '/'; }

std::filesystem::path path_of_text(std::string_view text) { return std::filesystem::path(text); }

std::vector<std::string> program_file_names(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  return {std::string(name)};
}

bool is_program_file(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::expected<StartedChild, std::string> spawn(const std::filesystem::path& program,
                                               const ChildRequest& request) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);
  if (::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) return std::unexpected(errno_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing the engine holds open (the vault lock above all) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!request.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setsigdefault(&attr, &default_signals);
  // Its own process group, so that a timeout kills whatever the child started as well.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_strings;
  argv_strings.push_back(request.program);
  argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  write_end.reset();
  if (rc != 0) return std::unexpected(fmt::format("{}: {}", program.string(), errno_text(rc)));

  auto state = std::make_unique<StartedChild::State>();
  state->pid = pid;
  state->deadline = std::chrono::steady_clock::now() + request.timeout;
  state->max_output = request.max_output;
  state->read_end = read_end.release();
  // The child's exit wakes the wait as soon as it happens; the pipe's end alone does not tell
  // it, as the child closes its output a moment before it exits. Older systems give no such
  // descriptor: the child is then asked after it every polling interval.
  // (The system call itself: the C library's declaration of it is not usable from C++ here.)
  state->child_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return StartedChild(std::move(state));
}

bool take_for_wait(State& s) {
  if (s.reaped) return false;
  s.reaped = true;
  return true;
}

std::optional<std::string> start_reading(State&) { return std::nullopt; }

void read_output(State& s, std::string& out) {
  if (s.output_open) s.output_open = drain(s.read_end, out, s.max_output, s.read_error);
}

bool output_open(const State& s) { return s.output_open; }

bool output_failed(const State& s) { return s.read_error; }

std::expected<bool, std::string> child_ended(State& s) {
  int st = 0;
  pid_t w = ::waitpid(s.pid, &st, WNOHANG);
  if (w < 0 && errno != EINTR) return std::unexpected(errno_text(errno));
  if (w == s.pid) s.status = st;
  return s.status.has_value();
}

std::chrono::steady_clock::time_point deadline(const State& s) { return s.deadline; }

void wait_for_news(State& s, bool ended, std::chrono::steady_clock::time_point) {
  poll_for_news(s.read_end, s.output_open, s.child_fd, !ended, s.deadline);
}

void kill_child(State& s) { kill_and_reap(s.pid); }

void kill_leftovers(State& s) { ::kill(-s.pid, SIGKILL); }

int exit_code(const State& s) { return WIFEXITED(*s.status) ? WEXITSTATUS(*s.status) : -1; }

void end_wait(State& s) {
  for (int* fd : {&s.read_end, &s.child_fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace brisol::platform::child_process_system

namespace brisol::platform {

StartedChild::StartedChild(std::unique_ptr<State> state) : state_(std::move(state)) {}

StartedChild::StartedChild(StartedChild&& other) noexcept = default;

StartedChild::~StartedChild() {
  if (state_ && !state_->reaped) kill_and_reap(state_->pid);
}

}  // namespace brisol::platform
