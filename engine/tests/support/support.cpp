#include "support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <link.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "posix_setup.hpp"
#include "windows_engine.hpp"

extern char** environ;

namespace brisol::testing {

unsigned long test_process_id() { return static_cast<unsigned long>(::getpid()); }

fs::path source_dir() { return BRISOL_SOURCE_DIR; }
fs::path tools_dir() { return BRISOL_TOOLS_DIR; }
fs::path migration_program() { return fs::path(BRISOL_BINARY).parent_path() / "migrate_s1"; }

fs::path engine_binary() {
  if (windows_engine()) return source_dir() / "engine/tests/support/wine/brisol-engine";
  return BRISOL_BINARY;
}

// The path of the address sanitizer's runtime this test program loaded; empty in a plain build.
static std::string sanitizer_runtime() {
#if defined(__SANITIZE_ADDRESS__)
  static const std::string path = [] {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
          const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
          if (name.find("/libasan.so") == std::string_view::npos) return 0;
          *static_cast<std::string*>(data) = std::string(name);
          return 1;
        },
        &found);
    if (found.empty()) throw std::runtime_error("sanitized build without its runtime loaded");
    return found;
  }();
  return path;
#else
  return {};
#endif
}

namespace {

// libfaketime's place in a preload list. A sanitized program of ours needs the sanitizer's
// runtime first; a system program (`date`, a shell) must not get it: the runtime and libfaketime
// preloaded together into a program built without the sanitizer hang at its start.
std::string faketime_preload(bool sanitized_program = true) {
  std::string preload = "/usr/$LIB/faketime/libfaketime.so.1";
  if (const std::string runtime = sanitizer_runtime(); sanitized_program && !runtime.empty()) {
    preload = runtime + ":" + preload;
  }
  return preload;
}

// Whether the program is one this build made (the engine, a probe): those carry the sanitizer.
bool built_here(const std::string& program) {
  const fs::path dir = fs::path(BRISOL_BINARY).parent_path();
  const fs::path path(program);
  return path.parent_path() == dir;
}

}  // namespace

RunOptions with_failing_call(RunOptions at, const fs::path& vault, long n, const fs::path& log) {
  at.env["LD_PRELOAD"] = (tools_dir() / "libfail_call.so").string();
  at.env["BRISOL_FAULT_ROOT"] = fs::canonical(vault).string();
  at.env["BRISOL_FAULT_AT"] = std::to_string(n);
  at.env["BRISOL_FAULT_LOG"] = log.string();
  at.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  return at;
}

std::vector<LoggedCall> read_logged_calls(const fs::path& log) {
  std::vector<LoggedCall> out;
  std::istringstream in(read_file(log));
  std::string line;
  std::getline(in, line);  // "calls {n}"
  while (std::getline(in, line)) {
    LoggedCall call;
    std::istringstream words(line);
    words >> call.n >> call.name;
    std::getline(words >> std::ws, call.path);
    out.push_back(std::move(call));
  }
  return out;
}

std::string shell_quoted(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string pinned_clock_shell(std::string_view clock) {
  return "FAKETIME=" + shell_quoted(clock) + " LD_PRELOAD=" + shell_quoted(faketime_preload()) +
         " ";
}

ProcessResult run_program(const std::vector<std::string>& argv, const RunOptions& opts) {
  TempDir io;
  auto out_path = io / "out", err_path = io / "err", in_path = io / "in";
  write_file(in_path, opts.stdin_bytes);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : opts.env) env[k] = v;
  if (!opts.tz.empty()) env["TZ"] = opts.tz;
  if (!opts.faketime.empty()) {
    // The clock is pinned by preloading libfaketime straight into the program rather than through
    // its `faketime` wrapper: the wrapper keeps a shared-memory segment per run that it leaves
    // behind when killed, and a later wrapper given the same pid then fails to start.
    std::string preload = faketime_preload(!argv.empty() && built_here(argv.front()));
    if (auto it = env.find("LD_PRELOAD"); it != env.end() && !it->second.empty()) {
      preload += ":" + it->second;
    }
    env["LD_PRELOAD"] = preload;
    env["FAKETIME"] = "@" + opts.faketime;  // starts at that local time and runs on
    if (opts.clock_stands_still) {
      env["FAKETIME"] = opts.faketime;
      env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> args(argv.begin(), argv.end());
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ProcessResult r;
  if (rc != 0) {
    r.err = "spawn failed";
    return r;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

ProcessResult run_engine(const std::vector<std::string>& args, const RunOptions& opts) {
  std::vector<std::string> argv{engine_binary().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = run_program(argv, opts);
  // Now and then, with many Wine processes running side by side, Wine fails a run itself: its
  // client loses the server ("wine client error:170: sendmsg: Socket operation on non-socket"),
  // or the run ends at once with exit code 1 and no output at all (in the cases seen: no run
  // record, and over in a tenth of the time a start takes; the engine prints a line on every
  // way it fails). Such a run is started once more, and the test log says so.
  const bool silent = r.exit_code == 1 && r.out.empty() && r.err.empty();
  if (windows_engine() && (silent || r.err.starts_with("wine client error"))) {
    std::fprintf(stderr, "wine failed `%s` (%s); started once more\n",
                 args.empty() ? "" : args.front().c_str(),
                 silent ? "exit code 1, no output" : r.err.c_str());
    r = run_program(argv, opts);
  }
  return r;
}

bool make_fifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool set_modified_time(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

int open_inheritable(const fs::path& path) { return ::open(path.c_str(), O_RDONLY); }
void close_descriptor(int fd) { ::close(fd); }

SleepingChild::SleepingChild() {
  char arg0[] = "sleep", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) pid_ = pid;
}

SleepingChild::~SleepingChild() {
  if (pid_ <= 0) return;
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
  }
}

RawCapture::RawCapture() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socket_ = fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(fd, 1);
  thread_ = std::thread([this, fd] {
    const int conn = ::accept(fd, nullptr, nullptr);
    if (conn < 0) return;
    serve(conn);
  });
}

void RawCapture::serve(long long conn) {
  const int fd = static_cast<int>(conn);
  char buf[4096];
  while (raw_.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw_.append(buf, static_cast<std::size_t>(n));
  }
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}";
  (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  ::close(fd);
}

RawCapture::~RawCapture() {
  if (thread_.joinable()) thread_.join();
  ::close(static_cast<int>(socket_));
}

std::string RawCapture::head() {
  if (thread_.joinable()) thread_.join();
  return raw_.substr(0, raw_.find("\r\n\r\n") + 2);
}

}  // namespace brisol::testing
