// Desktops on one account of the loopback fake service, each a vault the engine runs on as a whole
// process under a faked clock, for the sync tests that play several desktops against each other.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/keyring_daemon.hpp"
#include "support/support.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {

// What a desktop holds of one note: its path and its frontmatter as JSON.
using DeskNotes = std::map<std::string, JsonValue>;

// The desktops' clocks: command n on desktop d runs at 2026-03-04 08:00 plus `start_s + n * step_s
// + offset_s[d]` seconds, n counting every command on every desktop (no offset when none is
// given). A test may change them between commands: a clock set right, or time gone by.
struct DeskClocks {
  int start_s = 0;
  int step_s = 60;
  std::vector<int> offset_s;
};

struct DeskOptions {
  std::string target;  // the keyring entry that holds the session
  std::string token;   // the service's access token
  DeskClocks clocks;
  // Sync lines ending so are allowed; any other line saying "could not", "refused (" or one of
  // `sync_never_says` fails the test.
  std::vector<std::string> sync_may_end_with;
  std::vector<std::string> sync_never_says;
};

class SyncDesks {
 public:
  SyncDesks(int count, DeskOptions options);
  SyncDesks(const SyncDesks&) = delete;
  SyncDesks& operator=(const SyncDesks&) = delete;

  bool ready() const { return keyring_.ready(); }

  // A run of the engine on desktop `d` at its own clock, one step after the last command; it must
  // exit 0.
  ProcessResult run(int d, std::vector<std::string> args);
  // The same run, whatever its exit code.
  ProcessResult run_any(int d, std::vector<std::string> args);

  // A new note at `rel` on desktop `d`; its id.
  std::string create(int d, const std::string& rel, const std::string& title);
  void set(int d, const std::string& target, const std::string& pair);
  void move(int d, const std::string& from, const std::string& to);
  void archive(int d, const std::string& target);
  // A sync; its lines may say that something waits, never that something failed. Its output is
  // kept in `out[d]`.
  ProcessResult sync(int d);

  // The desktops in `which` (all when empty) sync round after round until a whole round changes
  // no desktop's notes or journal.
  void settle(std::vector<int> which = {});

  // The notes of tasks/ and archive/ on desktop `d`, without its sync cards (which never leave
  // it).
  DeskNotes notes(int d) const;
  std::string id_at(int d, const std::string& rel) const;
  // Every desktop holds the same notes at the same paths, each id once.
  void expect_alike() const;
  // The records journaled on desktop `d` as the student's through "external" (hand changes the
  // planning run or the sync found): "{op} {path}".
  std::vector<std::string> external(int d) const;
  // Every desktop's notes and what its syncs said, for a failure's message.
  std::string history() const;

  FakeService& service() { return service_; }
  int count() const { return static_cast<int>(vaults.size()); }

  TempDir dir;
  std::shared_ptr<FakeSyncAccount> account;
  std::vector<fs::path> vaults;
  std::map<int, std::string> out;  // every sync's output, by desktop
  DeskClocks clocks;
  // Added to the environment of every run while set (a fault library preloaded, say).
  std::map<std::string, std::string> env;

 private:
  DeskOptions options_;
  KeyringDaemon keyring_;
  FakeService service_;
  int step_ = 0;
};

}  // namespace brisol::testing
