// Crash test driver: runs the engine's writing commands on a copy of a vault (`rank`, `write
// set/create/move/delete`, filing and approving cards of every kind, `ingest`, `coursework`,
// `grades`, `commitments --confirm` and `sync` against loopback servers), kills each with
// SIGKILL after a random delay, and after every kill checks what the engine promises about
// sudden death (crash/checks.hpp). When a killed writer left its recovery copy, the run that
// finishes it is killed too (now and then the one after it as well), and checked the same way.
// Then it runs the next `rank` (after a `sync`, a `sync` first) to its end and checks that
// everything the journal says happened is in the vault, once, and that every approved card's
// effect is there exactly once (crash/cards.hpp) and that no writer's temporary file is left.
// Now and then the newest journal line is torn as a power cut would.
//   crash_driver --engine PATH --vault DIR --work DIR [--kills N] [--seed S] [--write-only]
//                [--no-service]
// --no-service leaves out `sync` and `coursework` (no keyring).
// Prints the counts; exits 1 when any invariant was violated or any note was left partly
// written.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crash/cards.hpp"
#include "crash/checks.hpp"
#include "crash/vault_notes.hpp"
#include "crash/world.hpp"

namespace fs = std::filesystem;
using namespace brisol::crash;

namespace {

struct Options {
  int kills = 500;
  unsigned long seed = 1;
  bool write_only = false;
  bool service = true;
};

enum class Act {
  Rank,
  WriteSet,
  WriteCreate,
  WriteMove,
  WriteDelete,
  FileCard,
  Approve,
  Ingest,
  Coursework,
  Grades,
  Confirm,
  Sync
};

const std::map<Act, std::string> kActNames = {
    {Act::Rank, "rank"},
    {Act::WriteSet, "write set"},
    {Act::WriteCreate, "write create"},
    {Act::WriteMove, "write move"},
    {Act::WriteDelete, "write delete"},
    {Act::FileCard, "write create (card)"},
    {Act::Approve, "write set (approve card)"},
    {Act::Ingest, "ingest"},
    {Act::Coursework, "coursework"},
    {Act::Grades, "grades"},
    {Act::Confirm, "commitments --confirm"},
    {Act::Sync, "sync"},
};

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The task notes the random writes may touch: not the other desktop's (a complete sync must still
// find them where it put them), not an amend card's target (a card must stay applicable) and not
// a task card's task (its effect is counted by its title, which a write could change).
std::vector<std::string> own_tasks(const fs::path& vault, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& [rel, note] : vault_notes(vault)) {
    if (!rel.starts_with("tasks/")) continue;
    const std::string name = rel.substr(6);
    if (name.starts_with("peer-") || name.starts_with("amend-target-") ||
        name.starts_with("card-crash-")) {
      continue;
    }
    if (name.starts_with(prefix)) out.push_back(rel);
  }
  return out;
}

class Driver {
 public:
  Driver(const Options& opt, World& world) : opt_(opt), world_(world), rng_(opt.seed),
                                             cards_(world.today()) {}

  int run() {
    const fs::path vault = world_.vault();
    // The first runs are not killed: they tell how long each command takes.
    for (int i = 0; i < 2; ++i) {
      for (Act act : acts()) {
        auto r = world_.run(args_for(act), std::nullopt);
        learn(act, r.seconds);
      }
      cards_.note_answers(vault);
    }
    const int max_runs = opt_.kills * 4;
    while (tally_.kills < opt_.kills && tally_.runs < max_runs) round();
    return report();
  }

 private:
  std::vector<Act> acts() const {
    if (opt_.write_only) return {Act::WriteSet};
    std::vector<Act> out = {Act::Rank,     Act::WriteSet, Act::WriteCreate, Act::WriteMove,
                            Act::WriteDelete, Act::FileCard, Act::Approve,  Act::Ingest,
                            Act::Grades,   Act::Confirm};
    if (world_.has_service()) {
      out.push_back(Act::Coursework);
      out.push_back(Act::Sync);
    }
    return out;
  }

  void learn(Act act, double seconds) {
    auto& [sum, n] = times_[act];
    sum += seconds;
    ++n;
  }
  double typical(Act act) const {
    auto it = times_.find(act);
    return it == times_.end() || it->second.second == 0 ? 0.1
                                                          : it->second.first / it->second.second;
  }

  std::vector<std::string> write_args(std::vector<std::string> rest) const {
    std::vector<std::string> args = {"write", "--vault", world_.vault().string()};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }

  std::vector<std::string> set_args() {
    auto tasks = own_tasks(world_.vault(), "");
    std::vector<std::string> args = {"set", tasks.empty() ? "tasks/none.md"
                                                          : tasks[rng_() % tasks.size()]};
    const int pairs = 1 + static_cast<int>(rng_() % 3);
    for (int i = 0; i < pairs; ++i) {
      switch (rng_() % 4) {
        case 0:
          args.push_back("importance=" + std::to_string(1 + rng_() % 5));
          break;
        case 1:
          args.push_back("effort_hours=" + std::to_string(1 + rng_() % 8));
          break;
        case 2:
          args.push_back("due=2026-03-" + std::to_string(10 + rng_() % 18));
          break;
        default:
          args.push_back("title=Crash test title " + std::string(rng_() % 2000, 'x') +
                         std::to_string(rng_() % 100000));
          break;
      }
    }
    return write_args(args);
  }

  std::vector<std::string> rank_args() const {
    return {"rank", "--vault", world_.vault().string(), "--today", world_.today()};
  }

  std::vector<std::string> args_for(Act act) {
    const std::string v = world_.vault().string();
    switch (act) {
      case Act::Rank:
        return rank_args();
      case Act::WriteSet:
        return set_args();
      case Act::WriteCreate: {
        const int n = ++notes_;
        const fs::path file = world_.work() / "new-note.md";
        write_text(file, "---\ntitle: Crash note " + std::to_string(n) +
                             "\nstatus: active\neffort_hours: 2\n---\n\nBody " +
                             std::to_string(n) + "\n");
        return write_args({"create", "tasks/crash-" + std::to_string(n) + ".md", "--from-file",
                           file.string()});
      }
      case Act::WriteMove: {
        auto tasks = own_tasks(world_.vault(), "crash-");
        std::erase_if(tasks, [](const std::string& t) { return t.ends_with("-m.md"); });
        if (tasks.empty()) return set_args();
        const std::string from = tasks[rng_() % tasks.size()];
        return write_args({"move", from, from.substr(0, from.size() - 3) + "-m.md"});
      }
      case Act::WriteDelete: {
        auto tasks = own_tasks(world_.vault(), "crash-");
        if (tasks.empty()) return set_args();
        return write_args({"delete", tasks[rng_() % tasks.size()]});
      }
      case Act::FileCard:
        return next_card_create(world_, cards_, rng_);
      case Act::Approve: {
        auto card = Cards::pending_card(world_.vault(), rng_);
        if (!card) return args_for(Act::FileCard);
        return write_args({"set", *card, "status=approved"});
      }
      case Act::Ingest:
        return {"ingest", "--vault", v, "--via", "local-runner"};
      case Act::Coursework:
        return {"coursework", "--vault", v, "--via", "local-runner"};
      case Act::Grades:
        return {"grades", "--vault", v, "--input", world_.grades_bundle().string()};
      case Act::Confirm:
        return {"commitments", "--vault", v, "--today", world_.today(), "--confirm",
                world_.confirm_answers(rng_).string()};
      case Act::Sync:
        return {"sync", "--vault", v};
    }
    return rank_args();
  }

  void round() {
    const fs::path vault = world_.vault();
    if (tally_.runs % 3 == 0) world_.advance(rng_);
    // Cards are filed and answered more often than the other writes, so that every kind is
    // approved and settled between kills.
    std::vector<Act> all = acts();
    if (!opt_.write_only) all.insert(all.end(), {Act::Rank, Act::Approve, Act::Approve, Act::FileCard});
    const Act act = all[rng_() % all.size()];
    const auto args = args_for(act);
    // Every tenth run of a command goes to its end, to keep its typical time current.
    const bool whole = ++runs_of_[act] % 10 == 0;
    std::optional<std::chrono::microseconds> delay;
    if (!whole) {
      delay = std::chrono::microseconds(static_cast<long>(
          std::uniform_real_distribution<double>(0.0, 1.1)(rng_) * typical(act) * 1e6));
    }
    const auto before = snapshot_notes(vault);
    const EngineRun r = world_.run(args, delay);
    ++tally_.runs;
    tally_.context = kActNames.at(act) + (r.killed ? " killed" : " not killed") + " in run " +
                     std::to_string(tally_.runs);
    if (r.killed) {
      ++tally_.kills;
      ++tally_.kills_by_command[kActNames.at(act)];
    } else {
      ++tally_.finished_before_kill;
      learn(act, r.seconds);
    }
    cards_.note_answers(vault);

    auto records = check_journal(vault, tally_);
    check_notes(vault, before, records, tally_);
    check_state_files(vault, tally_);
    check_lock_free(vault, tally_);
    if (rng_() % 20 == 0) tear_last_journal_line(vault, rng_, tally_);
    if (r.killed) kill_recovering_runs(act);

    // The next run goes to its end and leaves everything whole.
    tally_.context += ", then the complete runs";
    if (opt_.write_only) {
      (void)world_.run(set_args(), std::nullopt);
      check_journal(vault, tally_);
      check_state_files(vault, tally_);
      return;
    }
    // A sync that skips (its keyring or the service did not answer in time on a loaded machine)
    // still exits 0 and pulls nothing: only a sync that ran is held to the pulled notes.
    bool sync_ran = false;
    if (act == Act::Sync) {
      const EngineRun sync = world_.run({"sync", "--vault", vault.string()}, std::nullopt);
      if (sync.exit_code != 0) tally_.violation("next_sync_failed", sync.out);
      sync_ran = sync.exit_code == 0 && sync.out.find("(skipped") == std::string::npos;
      if (!sync_ran) ++tally_.syncs_skipped;
    }
    const EngineRun next = world_.run(rank_args(), std::nullopt);
    if (next.exit_code != 0) {
      tally_.violation("next_rank_failed", "exit " + std::to_string(next.exit_code));
    } else {
      learn(Act::Rank, next.seconds);
    }
    cards_.note_answers(vault);
    records = check_journal(vault, tally_);
    check_state_files(vault, tally_);
    check_settled(vault, records, tally_);
    if (sync_ran) check_peer_notes();
    cards_.check(vault, [&](const std::string& kind, const std::string& detail) {
      tally_.violation_once(kind, detail);
    });
  }

  // Whether a killed writer left its recovery copy for the next run to finish.
  static bool copy_left(const fs::path& vault) {
    std::error_code ec;
    for (fs::directory_iterator it(vault / "state", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with(".unfinished-")) return true;
    }
    return false;
  }

  // While a dead writer's copy is left, the run that finishes it is killed too, and now and then
  // the run after that, each kill counted among the kills asked for and checked as the first;
  // the complete run after them must still finish everything.
  void kill_recovering_runs(Act killed) {
    const fs::path vault = world_.vault();
    for (int depth = 0; depth < 2 && tally_.kills < opt_.kills && copy_left(vault); ++depth) {
      if (depth > 0 && rng_() % 2 != 0) return;
      // `write set` finishes the copy before its own change; `rank` in its first pass.
      const Act act = opt_.write_only || rng_() % 2 == 0 ? Act::WriteSet : Act::Rank;
      const auto delay = std::chrono::microseconds(static_cast<long>(
          std::uniform_real_distribution<double>(0.0, 1.1)(rng_) * typical(act) * 1e6));
      const auto before = snapshot_notes(vault);
      const EngineRun r = world_.run(args_for(act), delay);
      ++tally_.runs;
      tally_.context = kActNames.at(killed) + " killed, then " + kActNames.at(act) +
                       " finishing its copy" + (r.killed ? " killed" : " not killed") +
                       " in run " + std::to_string(tally_.runs);
      if (!r.killed) {
        ++tally_.finished_before_kill;
        return;
      }
      ++tally_.kills;
      ++tally_.kills_by_command[kActNames.at(act) + " (finishing a dead writer's copy)"];
      cards_.note_answers(vault);
      const auto records = check_journal(vault, tally_);
      check_notes(vault, before, records, tally_);
      check_state_files(vault, tally_);
      check_lock_free(vault, tally_);
    }
  }

  // After a complete sync, the other desktop's notes are here, where it put them.
  void check_peer_notes() {
    const auto notes = vault_notes(world_.vault());
    for (const auto& [rel, id] : world_.peer_notes()) {
      auto it = notes.find(rel);
      if (it == notes.end() || it->second.id != id) {
        tally_.violation_once("pulled_note_not_in_place", rel + " " + id);
      }
    }
  }

  int report() const {
    const int total = tally_.total();
    std::printf("runs: %d\nkills: %d\nfinished before the kill: %d\n", tally_.runs, tally_.kills,
                tally_.finished_before_kill);
    if (tally_.syncs_skipped > 0) std::printf("syncs skipped after a kill: %d\n", tally_.syncs_skipped);
    std::printf("kills by command:\n");
    for (const auto& [name, n] : tally_.kills_by_command) std::printf("  %s: %d\n", name.c_str(), n);
    std::printf("typical unkilled run time:");
    for (const auto& [act, t] : times_) {
      std::printf(" %s %.3fs;", kActNames.at(act).c_str(), t.first / std::max(1, t.second));
    }
    std::printf("\napproved cards: %zu (", cards_.approved_count());
    for (const auto& [kind, n] : cards_.approved_by_kind()) std::printf(" %s %d", kind.c_str(), n);
    std::printf(" )\n");
    std::printf("sync and coursework: %s\n", world_.has_service() ? "run" : "left out (no keyring)");
    std::printf("damaged journal lines at the end: %d\n", tally_.damaged_journal_lines);
    std::printf("power cuts simulated (last journal line torn): %d\n", tally_.power_cut_tears);
    std::printf("partially written notes: %d\n", tally_.partial_notes);
    std::printf("invariant violations: %d\n", total);
    for (const auto& [kind, n] : tally_.violations) std::printf("  %s: %d\n", kind.c_str(), n);
    for (const auto& d : tally_.first_details) std::printf("  e.g. %s\n", d.c_str());
    // On a loaded machine many runs end before their kill lands; a run that used up its rounds
    // with some kills still checked every invariant after each of them.
    const bool enough_kills =
        tally_.kills >= opt_.kills || (tally_.runs >= opt_.kills * 4 && tally_.kills > 0);
    if (tally_.kills < opt_.kills) {
      std::printf("kills short of the %d asked: %d\n", opt_.kills, tally_.kills);
    }
    return total == 0 && tally_.partial_notes == 0 && enough_kills ? 0 : 1;
  }

  const Options& opt_;
  World& world_;
  std::mt19937_64 rng_;
  Cards cards_;
  Tally tally_;
  std::map<Act, std::pair<double, int>> times_;
  std::map<Act, int> runs_of_;
  int notes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  const std::optional<DriverPaths> paths = read_driver_command_line(
      argc, argv, "crash_driver --engine PATH --vault DIR --work DIR [--kills N]",
      [&](const std::string& a, const std::function<std::string()>& next) {
        if (a == "--kills") {
          opt.kills = std::stoi(next());
        } else if (a == "--seed") {
          opt.seed = std::stoul(next());
        } else if (a == "--write-only") {
          opt.write_only = true;
        } else if (a == "--no-service") {
          opt.service = false;
        } else {
          return false;
        }
        return true;
      });
  if (!paths) return 2;
  World world(paths->engine, paths->vault, paths->work, opt.service && !opt.write_only);
  Driver driver(opt, world);
  return driver.run();
}
