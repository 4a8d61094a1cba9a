#include "support/windows_engine.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

namespace brisol::testing {

bool windows_engine() {
  static const bool on = [] {
    const char* exe = std::getenv("BRISOL_TEST_WINDOWS_ENGINE");
    return exe != nullptr && *exe != '\0';
  }();
  return on;
}

std::string shown_path(const fs::path& path) {
  if (!windows_engine()) return path.string();
  std::string shown = "Z:" + path.string();
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

std::string shown_rel_path(std::string_view rel) {
  std::string shown(rel);
  if (windows_engine()) std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

namespace {

// What a probe said on stderr, for a failure message.
std::string said_on_stderr(const fs::path& err) {
  std::string text = read_file(err);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text.empty() ? "; nothing on stderr" : "; it said on stderr: " + text;
}

}  // namespace

WindowsVaultLock::WindowsVaultLock(const fs::path& vault) {
  // Wine's own failure before the probe says anything (as run_engine meets it) is started once
  // more, and the test log says so; any other answer is the test's.
  if (!start(vault)) {
    std::fprintf(stderr, "wine failed platform_probe vault-lock-hold (%s); started once more\n",
                 answer_.c_str());
    start(vault);
  }
}

bool WindowsVaultLock::start(const fs::path& vault) {
  answer_.clear();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    answer_ = "no pipe";
    return true;
  }
  // Both outputs go to files: the services Wine starts inherit them and may hold a pipe open.
  const fs::path out = dir_ / "out", err = dir_ / "err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, ends[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char* probe = std::getenv("BRISOL_TEST_WINDOWS_PROBE");
  std::vector<std::string> args = {"wine", probe != nullptr ? probe : "", "vault-lock-hold",
                                   shown_path(vault)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "wine", &fa, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&fa);
  ::close(ends[0]);
  write_end_ = ends[1];
  if (pid_ <= 0) {
    answer_ = "wine could not be started";
    return true;
  }
  // The probe says "locked" (or "busy") and then waits for its stdin to end. The wait is a
  // bound, not a measure: a start on a loaded 2-core machine can take ten seconds and more.
  constexpr int kWaitSeconds = 180;
  for (int i = 0; i < kWaitSeconds * 20; ++i) {
    answer_ = read_file(out);
    if (answer_.find('\n') != std::string::npos) break;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      answer_ = read_file(out);
      if (answer_.find('\n') != std::string::npos) break;
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      const std::string err_text = read_file(err);
      const bool wine_failed = answer_.empty() && ((code == 1 && err_text.empty()) ||
                                                   err_text.starts_with("wine client error"));
      answer_ = "platform_probe vault-lock-hold ended with exit code " + std::to_string(code) +
                " before a whole line (stdout '" + answer_ + "')" + said_on_stderr(err);
      ::close(write_end_);
      write_end_ = -1;
      return !wine_failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (answer_.find('\n') == std::string::npos) {
    answer_ = "platform_probe vault-lock-hold said no line within " +
              std::to_string(kWaitSeconds) + " s (stdout '" + answer_ + "')" + said_on_stderr(err);
    ::kill(pid_, SIGKILL);
    return true;
  }
  while (!answer_.empty() && (answer_.back() == '\n' || answer_.back() == '\r')) {
    answer_.pop_back();
  }
  return true;
}

WindowsVaultLock::~WindowsVaultLock() {
  if (write_end_ >= 0) ::close(write_end_);
  if (pid_ > 0) {
    while (::waitpid(pid_, nullptr, 0) < 0) {
    }
  }
}

namespace {

// One Wine prefix and one server for the whole test run when the Windows engine is targeted:
// made before the first test and ended after the last. The server starts before any clock is
// pinned and stays until it is ended, so no engine run starts one under a fake clock.
class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const fs::path exe = std::getenv("BRISOL_TEST_WINDOWS_ENGINE");
    const char* probe = std::getenv("BRISOL_TEST_WINDOWS_PROBE");
    if (probe == nullptr || *probe == '\0') {
      ::setenv("BRISOL_TEST_WINDOWS_PROBE",
               (source_dir() / "build/windows/platform_probe.exe").c_str(), 1);
    }
    ASSERT_TRUE(fs::is_regular_file(exe)) << exe << " is missing";
    prefix_.emplace();
    ::setenv("WINEPREFIX", (prefix_->path() / "prefix").c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", ((source_dir() / "engine/tests/support/wine").string() + ":" + path).c_str(),
             1);
    // A copy of the ready prefix the test command boots once (scripts/wine_prefix.py) costs a
    // second; booting one here costs Wine's whole first start.
    const char* ready = std::getenv("BRISOL_WINE_TEMPLATE");
    const bool copy = ready != nullptr && *ready != '\0' &&
                      fs::is_regular_file(fs::path(ready).parent_path() / "ready");
    if (copy) {
      // cp keeps the links and change times Wine checks to decide whether to update a prefix.
      const auto copied = run_program({"cp", "-a", ready, (prefix_->path() / "prefix").string()});
      ASSERT_EQ(copied.exit_code, 0) << copied.err;
    } else {
      fs::create_directories(prefix_->path() / "prefix");
    }
    const auto server = run_program({"wineserver", "-p"});
    ASSERT_EQ(server.exit_code, 0) << server.err;
    if (!copy) {
      const auto boot = run_program({"wineboot", "-i"});
      ASSERT_EQ(boot.exit_code, 0) << boot.err;
    }
    // The first process a new server sees checks whether the prefix is older than Wine's own
    // files. Under a pinned clock libfaketime shifts the file times that check reads, so a test
    // whose first run is pinned would see the prefix updated and Wine's notice in its output.
    // One unpinned start takes that check here.
    const auto first = run_program({"wine", exe.string(), "--version"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
  }
  void TearDown() override {
    // -k only signals the server: waiting for it keeps a server still ending from holding the
    // server directory a later prefix with the same inode number would use.
    if (prefix_) {
      run_program({"wineserver", "-k"});
      run_program({"wineserver", "-w"});
    }
    prefix_.reset();
  }

 private:
  std::optional<TempDir> prefix_;
};

[[maybe_unused]] ::testing::Environment* const wine_environment =
    windows_engine() ? ::testing::AddGlobalTestEnvironment(new WineEnvironment) : nullptr;

}  // namespace

}  // namespace brisol::testing
