/*
 * Runs a bash script in the background under its own session bus and talks to it through files in
 * the folder. The constructor writes the script, spawns it and blocks until the file "addr"
 * appears, which happens only after each credential is stored. The destructor creates "stop" and
 * waits for the process to end.
 */
#include "support/keyring_daemon.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/keyring.hpp"

extern char** environ;

namespace brisol::testing {

namespace fs = std::filesystem;

namespace {

// A shell word quoting `text` in single quotes.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // A single quote closes the word, adds an escaped quote and opens it again: a'b becomes
  // 'a'\''b'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

KeyringDaemon::KeyringDaemon(const fs::path& dir, const std::vector<Credential>& credentials)
    : dir_(dir) {
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "run");
  fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  std::string script = "set -u\n" + keyring_script_prelude();
  for (const Credential& c : credentials) {
    // A failed store ends the script before it writes "addr", so address_ stays empty and ready()
    // is false.
    script += "printf '%s' " + quoted(c.secret) + " | secret-tool store --label S target " +
              quoted(c.target) + " user " + quoted(c.user) + " || exit 91\n";
  }
  // The address is renamed into place, so the constructor's check for "addr" cannot find a
  // half-written file.
  script +=
      "printf '%s' \"$DBUS_SESSION_BUS_ADDRESS\" > \"$DIR/addr.tmp\" && mv \"$DIR/addr.tmp\" "
      "\"$DIR/addr\"\n"
      "while [ ! -e \"$DIR/stop\" ]; do sleep 0.1; done\n";
  std::ofstream(dir_ / "keyring.sh", std::ios::binary | std::ios::trunc) << script;
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    // Inherited values are dropped first, as a second entry of the same name could leave the old
    // one in effect.
    if (kv.starts_with("DBUS_SESSION_BUS_ADDRESS=") || kv.starts_with("HOME=") ||
        kv.starts_with("XDG_RUNTIME_DIR=") || kv.starts_with("DIR=")) {
      continue;
    }
    env_strings.push_back(kv);
  }
  env_strings.push_back("HOME=" + (dir_ / "home").string());
  env_strings.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
  env_strings.push_back("DIR=" + dir_.string());
  // The pointers are taken after the last push_back, since growth of env_strings would move the
  // strings they point into.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // Only a guard against a keyring left behind: the longest crash test runs for hours.
  std::vector<std::string> args = {"timeout", "86400", "dbus-run-session",
                                   "--",      "bash",  (dir_ / "keyring.sh").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // A failed spawn leaves pid_ at -1, which skips both the wait below and the destructor's
  // waitpid, where -1 would mean any child.
  if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  // Waits at most 600 times 50 ms, about 30 seconds.
  for (int i = 0; i < 600 && pid_ > 0 && !fs::exists(dir_ / "addr"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream in(dir_ / "addr", std::ios::binary);
  address_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

KeyringDaemon::~KeyringDaemon() {
  // The file has to exist before the wait: the script polls for it every 0.1 s, and its exit trap
  // then stops the keyring.
  std::ofstream(dir_ / "stop", std::ios::binary);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

std::map<std::string, std::string> KeyringDaemon::env() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_},
          {"HOME", (dir_ / "home").string()},
          {"XDG_RUNTIME_DIR", (dir_ / "run").string()}};
}

}  // namespace brisol::testing
