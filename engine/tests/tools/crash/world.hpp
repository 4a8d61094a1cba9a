// The crash test's world: a copy of a vault set up for every command the test kills, the
// loopback servers those commands reach (the product's service with a sync account and the LMS,
// calendar and coursework answers, a VHL Central site), a private Secret Service holding the
// session and the site sign-in, and the engine runs, each in a process group of its own so that
// a kill takes the whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "crash/cards.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
class FakeMailAccount;
class FakeService;
class FakeSyncAccount;
class FakeVhlSite;
class KeyringDaemon;
}  // namespace brisol::testing

namespace brisol::crash {

namespace fs = std::filesystem;

inline constexpr const char* kDevice = "crash-test";
inline constexpr const char* kPeerDevice = "crash-peer";

struct EngineRun {
  bool killed = false;  // SIGKILL reached a live process
  int exit_code = -1;
  double seconds = 0;
  std::string out;  // standard output (runs not killed)
  std::string err;  // standard error (runs not killed)
};

// The options both drivers take: the engine, the vault to copy and the work folder.
struct DriverPaths {
  std::string engine;
  fs::path vault;
  fs::path work;
};

// A driver's own option: `other(name, next)` (next() takes its value) says whether it knows it.
using DriverOption = std::function<bool(const std::string&, const std::function<std::string()>&)>;

// Reads the command line: --engine, --vault and --work (made absolute) into the paths, any other
// option handed to `other`. Nothing, said on the standard error, at an option neither knows, or
// with "usage: {usage}" when a path is missing or `complete()` (the driver's own required
// options) is false.
std::optional<DriverPaths> read_driver_command_line(int argc, char** argv, std::string_view usage,
                                                    const DriverOption& other,
                                                    const std::function<bool()>& complete = {});

class World {
 public:
  // Copies `source` to `work`/vault and starts the servers (and the keyring unless
  // `with_service` is false, which leaves out sync and coursework).
  World(std::string engine, const fs::path& source, const fs::path& work, bool with_service);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  const fs::path& vault() const { return vault_; }
  const fs::path& work() const { return work_; }
  // Whether sync and coursework can run (the keyring came up).
  bool has_service() const;
  const std::string& today() const { return today_; }

  // Runs the engine with `args` (and `env` set besides the world's own); with a delay, kills its
  // process group after it.
  EngineRun run(const std::vector<std::string>& args,
                std::optional<std::chrono::microseconds> kill_after,
                const std::map<std::string, std::string>& env = {}) const;

  // What the outside world does between runs: the LMS feed gains an assignment or moves a due
  // date, the coursework service gains a row and a course proposal, the grade capture gains a
  // score, and the other desktop creates, changes and moves notes in the sync account.
  void advance(std::mt19937_64& rng);
  // The capture bundle `grades` reads.
  fs::path grades_bundle() const { return work_ / "bundle.json"; }
  // The answers file `commitments --confirm` reads, with a random choice of the series.
  fs::path confirm_answers(std::mt19937_64& rng) const;

  // What the other desktop made that a complete sync must bring: note path -> id, for notes the
  // account holds as texts (their latest item).
  std::map<std::string, std::string> peer_notes() const { return peer_notes_; }
  // The account's synced items and its forwarded mail (with the judgment service that `judge`
  // asks first), on the loopback service; null without the service.
  testing::FakeSyncAccount* sync_account() const { return account_.get(); }
  testing::FakeMailAccount* mail_account() const { return mail_account_.get(); }
  // The source uids of the calendar's weekly series ("ics-series:{uid}").
  static std::vector<std::string> series_uids();
  // A message of forwarded mail the service holds from now on (kept in the outside's state).
  void add_mail(JsonValue message);
  // What `judge` is given besides the mail, kept in the outside's state: the Gmail items the
  // service reads (each gone once a read acknowledges it) and the learned rules it offers. Its
  // task and event judgments always answer, and its event proxy serves campus_feed_url().
  void set_judge_work(std::vector<JsonValue> gmail, JsonValue rule_offers);
  static std::string campus_feed_url() { return "https://campus.example/crash.ics"; }

  // The outside world's state: the feeds, rows, proposals and scores, the other desktop's notes,
  // the sync account's items and the mail the service holds. Kept after a scenario's setup and put
  // back before each of its runs, so that no run meets what an earlier run or scenario left there.
  struct Outside;
  std::shared_ptr<const Outside> outside() const;
  // Puts `state` back (the mail with no acknowledgement); null: the world as it started.
  void put_back(const std::shared_ptr<const Outside>& state);

 private:
  void write_config() const;
  void serve() const;
  void serve_judge() const;
  void write_bundle() const;
  std::string ingest_feed() const;
  JsonValue coursework_reply() const;
  void peer_step(std::mt19937_64& rng);

  std::string engine_;
  fs::path work_;
  fs::path vault_;
  std::string today_;
  std::unique_ptr<testing::FakeService> service_;
  std::shared_ptr<testing::FakeSyncAccount> account_;
  std::shared_ptr<testing::FakeMailAccount> mail_account_;
  std::unique_ptr<testing::FakeVhlSite> vhl_;
  std::unique_ptr<testing::KeyringDaemon> keyring_;
  std::map<std::string, std::string> env_;

  // The outside world's state, advanced between runs.
  struct LmsEvent {
    std::string uid, title, due;  // due: YYYYMMDD
  };
  std::vector<LmsEvent> lms_;
  struct CourseRow {
    std::string uid, slug, title, due;  // due: YYYY-MM-DD
  };
  std::vector<CourseRow> course_rows_;
  std::vector<std::string> proposals_;                  // map keys
  std::vector<std::pair<std::string, double>> scores_;  // column name, score
  std::map<std::string, std::string> peer_notes_;       // path -> id
  int peer_seq_ = 0;
  int counter_ = 0;
  std::vector<JsonValue> mail_;  // what add_mail gave
  // Not yet acknowledged: a read's acknowledgements take items off it (on the server's threads,
  // under the feeds' lock).
  mutable std::vector<JsonValue> gmail_;
  JsonValue rule_offers_ = JsonValue::array();
};

// Files the next card of `cards`: an amend card's target is made first, whole (by a complete
// `write create`); gives the arguments of the `write create` that files the card itself.
std::vector<std::string> next_card_create(const World& world, Cards& cards, std::mt19937_64& rng);

}  // namespace brisol::crash
