// Sync under faults: two desks sync through one account on the loopback fake service. Desk A
// creates four notes, sets fields, deletes tasks/lab.md, moves tasks/read.md to tasks/reading.md
// and tasks/Plan.md to tasks/plan.md, archives tasks/reuse.md and makes a new note under its name,
// moves tasks/back.md away and back, restores archive/old.md, renames tasks/hand.md by hand,
// moves tasks/both.md and sets a field of tasks/gone-b.md, and syncs; desk B meanwhile moves
// tasks/both.md elsewhere and archives tasks/gone-b.md. Then desk B's `sync` pulls it all, each
// time on a
// fresh copy of B with the account as A left it, with the preloaded library fail_call failing one
// call of the run on B's vault (every kind it counts, every thread), every call in turn, with EIO,
// and with ENOSPC where the call creates or writes; or (--kills) with the run killed at each call
// that opens, writes, flushes, renames, links, removes or makes a file. After each: `sync`,
// `rank`, `sync`, `sync` on both desks without faults, and the checks: both desks hold the same
// notes with the same ids and bytes as the run without a fault left them; every record is
// journaled once on each desk, and the desks and the account hold the same ones as without the
// fault; the account got no text the run without the fault never sent; no recovery copy, staged
// text or temporary file is left; every line the faulted run printed is true of what it left; the
// last sync of each desk says what it says without the fault.
// A record dated ahead: desk A's clock is two hours ahead of B's when it moves tasks/ahead.md to
// tasks/ahead-moved.md, so B's pull meets a record dated more than an hour ahead of its clock,
// which waits; the follow-up's first round of syncs runs at B's clock (it still waits), the rest
// three hours on (it lands), so the reads and writes of what waits are faulted and killed too.
// --no-ahead leaves it out.
// Before the sweep, B's pull without a fault runs under `strace -f` (every thread): the kinds of
// system call it makes on the vault are printed beside the calls the library counts, so that a
// kind the sweep cannot fail shows.
//   sync_fault_driver --engine PATH --shim PATH --work DIR [--every K | --sample K]
//                     [--errno EIO|ENOSPC|both] [--kills | --only-kills] [--no-strace] [--list]
//                     [--shard K/N] [--at N] [--no-ahead]
// --every K fails (or kills at) every K-th call only (1, the default: every call); --sample K
// about K calls spread over the pull's calls, the errors by turns. --list prints the pull's calls
// and exits.
// --at N makes only the runs at call N, and prints the lines of each run that follows.
// --shard K/N makes only the runs whose turn (from 0) leaves K over when divided by N, for
// drivers run side by side. Prints the count of faulted runs and each violation with the call
// (number, kind, path, errno) and its symptom; exits 1 on any violation.
#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash/checks.hpp"
#include "crash/vault_notes.hpp"
#include "fault/sample.hpp"
#include "support/fake_service.hpp"
#include "support/keyring_daemon.hpp"
#include "support/sync_records.hpp"
#include "sync/sync_rules.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/value_conversions.hpp"
#include "vault/note.hpp"

extern char** environ;

namespace fs = std::filesystem;
using brisol::canonical_json;
using brisol::JsonValue;
using brisol::parse_json;
using brisol::crash::read_bytes;
using brisol::crash::Tally;

namespace {

constexpr const char* kSessionTarget = "brisol:session:sync-faults";
constexpr const char* kDeskA = "a-desk";
constexpr const char* kDeskB = "b-desk";

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Options {
  std::string engine;
  std::string shim;
  fs::path work;
  int every = 1;
  int sample = 0;
  std::vector<std::string> errnos = {"EIO", "ENOSPC"};
  bool faults = true;
  bool kills = false;
  bool strace = true;
  bool list = false;
  // Only the runs at this call (0: every call), with each follow-up run's lines printed.
  long at = 0;
  // This driver's share of the runs when several run side by side: the runs whose turn, counted
  // from 0, leaves `shard` over when divided by `shards`.
  int shard = 0;
  int shards = 1;
  // What --sample picks by (fault/sample.hpp).
  std::uint64_t seed = 0;
  // A record dated more than an hour ahead of B's clock among A's changes.
  bool ahead = true;
};

// A desk's clock this far ahead of the machine's (libfaketime), for the engine's runs.
std::map<std::string, std::string> clock_ahead(const std::string& offset) {
  return {{"LD_PRELOAD", "/usr/$LIB/faketime/libfaketime.so.1"},
          {"FAKETIME", offset},
          {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
          {"NO_FAKE_STAT", "1"}};
}

struct Run {
  int exit_code = -1;  // -1: ended by a signal
  int signal = 0;
  std::string out, err;
  std::vector<std::string> lines() const {
    auto all = lines_of(out);
    for (auto& l : lines_of(err)) all.push_back(std::move(l));
    return all;
  }
};

// One call the library counted: its number, kind and path.
struct Call {
  long n = 0;
  std::string kind, path;
};

std::vector<Call> read_calls(const fs::path& log) {
  std::vector<Call> out;
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);  // "calls N"
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Call c;
    if (!(words >> c.n >> c.kind) || !std::getline(words >> std::ws, c.path)) continue;
    out.push_back(std::move(c));
  }
  return out;
}

// A record as the checks compare it across runs: without its time, sequence number and run.
std::string record_shape(JsonValue record) {
  for (const char* key : {"ts", "seq", "run_id"}) record.erase(key);
  return canonical_json(record);
}

std::string text_of(const JsonValue& r, const char* key) {
  auto it = r.find(key);
  return it != r.end() && it->is_string() ? it->get<std::string>() : "";
}

// What a desk holds at the end: its notes (path -> bytes), its records, the ids of its notes.
struct DeskState {
  std::map<std::string, std::string> notes;
  std::vector<JsonValue> records;
  std::vector<std::string> last_sync;  // the lines of its last sync
};

// Records a push sends: neither sync's own nor a supersede, nor any on a card sync made.
std::map<std::string, int> pushable_shapes(const std::vector<JsonValue>& records) {
  std::set<std::string> sync_made;
  for (const JsonValue& r : records) {
    if (brisol::testing::creates_sync_card(r)) sync_made.insert(text_of(r, "id"));
  }
  std::map<std::string, int> out;
  for (const JsonValue& r : records) {
    if (text_of(r, "actor") == brisol::sync::kSyncActor || text_of(r, "op") == "supersede")
      continue;
    if (sync_made.contains(text_of(r, "id"))) continue;
    ++out[record_shape(r)];
  }
  return out;
}

std::string note_id(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  int fences = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "---" && ++fences == 2) break;
    if (line.starts_with("id: ")) return line.substr(4);
  }
  return "";
}

// The account as the checks compare it: the latest item of each path (a text or "deleted") and
// the shapes of its records.
struct AccountState {
  std::map<std::string, std::string> notes;
  std::map<std::string, int> records;
  std::set<std::pair<std::string, std::string>> sent;  // every item pushed after A's sync
};

class Driver {
 public:
  explicit Driver(const Options& opt)
      : opt_(opt), fault_sample_(opt.seed), kill_sample_(opt.seed + 1) {}

  int run() {
    fs::remove_all(opt_.work);
    fs::create_directories(opt_.work);
    keyring_ = std::make_unique<brisol::testing::KeyringDaemon>(
        opt_.work / "keyring", std::vector<brisol::testing::KeyringDaemon::Credential>{
                                   {kSessionTarget, "sam", "{\"access_token\": \"tok-1\"}"}});
    if (!keyring_->ready()) {
      std::fprintf(stderr, "the private keyring did not come up\n");
      return 2;
    }
    env_ = keyring_->env();
    account_ = service_.serve_sync();
    today_ = fmt::format("{:%Y-%m-%d}",
                         std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    if (!set_up()) return 2;
    // The pull without a fault: its calls, and the state every faulted run must end in.
    restore();
    const fs::path log = opt_.work / "calls.txt";
    const Run clean = engine(kDeskB, sync_args(b()), shim_env(0, "EIO", log));
    calls_ = read_calls(log);
    if (opt_.list) {
      for (const Call& c : calls_) std::printf("%ld %s %s\n", c.n, c.kind.c_str(), c.path.c_str());
      return 0;
    }
    Tally clean_tally;
    clean_tally.context = "the run without a fault";
    if (!follow_up(clean_tally)) return 2;
    reference_a_ = desk_state(a(), clean_tally);
    reference_b_ = desk_state(b(), clean_tally);
    reference_account_ = account_state();
    compare(reference_a_, reference_b_, "", clean_tally);
    if (clean_tally.total() > 0) {
      std::printf("the run without a fault already fails the checks:\n");
      for (const auto& d : clean_tally.first_details) std::printf("  %s\n", d.c_str());
      for (const auto& l : clean.lines()) std::printf("  | %s\n", l.c_str());
      return 1;
    }
    std::printf("B's pull: %zu calls the library counts\n", calls_.size());
    if (opt_.strace) compare_kinds();
    if (opt_.faults) fault_sweep();
    if (opt_.kills) kill_sweep();
    return report();
  }

 private:
  fs::path a() const { return opt_.work / "a"; }
  fs::path b() const { return opt_.work / "b"; }
  std::vector<std::string> sync_args(const fs::path& vault) const {
    return {"sync", "--vault", vault.string()};
  }
  std::vector<std::string> rank_args(const fs::path& vault) const {
    return {"rank", "--vault", vault.string(), "--today", today_};
  }

  Run engine(const std::string& device, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& extra = {},
             const std::vector<std::string>& prefix = {}) const {
    std::map<std::string, std::string> all = env_;
    all["BRISOL_DEVICE"] = device;
    for (const auto& [k, v] : extra) all[k] = v;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv = *e;
      const auto eq = kv.find('=');
      if (eq != std::string::npos && all.contains(kv.substr(0, eq))) continue;
      env.push_back(kv);
    }
    for (const auto& [k, v] : all) env.push_back(k + "=" + v);
    std::vector<std::string> argv_strings = prefix;
    argv_strings.push_back(opt_.engine);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    const fs::path out_file = opt_.work / "out.txt";
    const fs::path err_file = opt_.work / "err.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) dup2(out, 1);
      if (err >= 0) dup2(err, 2);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Run r;
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = read_bytes(out_file);
    r.err = read_bytes(err_file);
    return r;
  }

  // The library on B's vault, counting every kind of call it knows; a kill counts only the calls
  // that change files (and the opens, which may).
  std::map<std::string, std::string> shim_env(long at, const std::string& err, const fs::path& log,
                                              bool kill = false) const {
    return {{"LD_PRELOAD", opt_.shim},
            {"BRISOL_FAULT_ROOT", b().string()},
            {"BRISOL_FAULT_AT", std::to_string(at)},
            {"BRISOL_FAULT_ERRNO", err},
            {"BRISOL_FAULT_LOG", log.string()},
            {"BRISOL_FAULT_KINDS", kill ? "open,write,flush,rename,link,remove,mkdir" : "all"},
            {"BRISOL_FAULT_KILL", kill ? "1" : "0"}};
  }

  // A full disk answers the calls that create or write: ENOSPC is tried there only.
  static bool may_fill(const std::string& call) {
    static const std::set<std::string> kFilling = {
        "open",      "open64",          "openat",    "openat64",        "creat",     "fopen",
        "fopen64",   "write",           "pwrite",    "pwrite64",        "writev",    "pwritev",
        "ftruncate", "truncate",        "fallocate", "posix_fallocate", "fsync",     "fdatasync",
        "syncfs",    "sync_file_range", "rename",    "renameat",        "renameat2", "link",
        "linkat",    "symlink",         "symlinkat", "mkdir",           "mkdirat",   "close"};
    return kFilling.contains(call);
  }

  bool must(const Run& r, const std::string& what) {
    if (r.exit_code == 0) return true;
    std::fprintf(stderr, "%s failed (exit %d):\n%s%s", what.c_str(), r.exit_code, r.out.c_str(),
                 r.err.c_str());
    return false;
  }

  bool write(const std::string& device, const fs::path& vault, std::vector<std::string> rest,
             const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> args = {"write", "--vault", vault.string()};
    args.insert(args.end(), rest.begin(), rest.end());
    return must(engine(device, args, extra), "write " + rest.front() + " " + rest[1]);
  }

  bool create(const fs::path& vault, const std::string& rel, const std::string& title,
              const std::string& fields) {
    const fs::path file = opt_.work / "new-note.md";
    write_bytes(file, "---\ntitle: " + title + "\nstatus: active\n" + fields + "---\n\n" + title +
                          ", the body.\n");
    return write(kDeskA, vault, {"create", rel, "--from-file", file.string()});
  }

  void write_config(const fs::path& vault) const {
    write_bytes(vault / "config/actor.yaml", "human_actor: student\n");
    write_bytes(vault / "config/cloud.yaml",
                fmt::format("api_base: {}\nanon_key: anon-1\nsession_credential_target: {}\n"
                            "account_id: acct-1\n",
                            service_.base_url(), kSessionTarget));
  }

  // Both desks hold lab, read and Plan; then A makes its changes and syncs. The desks and the
  // account so left are kept as the start of every faulted run.
  bool set_up() {
    write_config(a());
    write_config(b());
    if (!create(a(), "tasks/lab.md", "Lab report", "effort_hours: 2\n") ||
        !create(a(), "tasks/read.md", "Read chapter 4", "importance: 2\n") ||
        !create(a(), "tasks/Plan.md", "Plan the week", "") ||
        !create(a(), "tasks/reuse.md", "Reused name", "") ||
        !create(a(), "tasks/back.md", "Moved back", "") ||
        !create(a(), "tasks/old.md", "Restored", "") ||
        !create(a(), "tasks/hand.md", "Renamed by hand", "") ||
        !create(a(), "tasks/both.md", "Moved on both", "") ||
        !create(a(), "tasks/gone-b.md", "Archived on B", "") ||
        (opt_.ahead && !create(a(), "tasks/ahead.md", "Moved by a clock ahead", "")) ||
        !write(kDeskA, a(), {"delete", "tasks/old.md"}) ||
        !must(engine(kDeskA, sync_args(a())), "A's first sync") ||
        !must(engine(kDeskB, sync_args(b())), "B's first sync") ||
        !must(engine(kDeskA, sync_args(a())), "A's second sync")) {
      return false;
    }
    // B's changes of notes A changes too, not yet synced.
    if (!write(kDeskB, b(), {"move", "tasks/both.md", "tasks/b-side.md"}) ||
        !write(kDeskB, b(), {"delete", "tasks/gone-b.md"})) {
      return false;
    }
    if (!create(a(), "tasks/essay.md", "Essay draft", "effort_hours: 3\n") ||
        !create(a(), "tasks/quiz.md", "Quiz prep", "importance: 4\n") ||
        !create(a(), "tasks/Slides.md", "Slides", "") ||
        !create(a(), "tasks/week-3.md", "Week 3 notes", "") ||
        !write(kDeskA, a(), {"set", "tasks/read.md", "importance=5", "effort_hours=1"}) ||
        !write(kDeskA, a(), {"set", "tasks/essay.md", "status=done"}) ||
        !write(kDeskA, a(), {"set", "tasks/Plan.md", "title=Plan the month"}) ||
        !write(kDeskA, a(), {"delete", "tasks/lab.md"}) ||
        !write(kDeskA, a(), {"move", "tasks/read.md", "tasks/reading.md"}) ||
        !write(kDeskA, a(), {"move", "tasks/Plan.md", "tasks/plan.md"}) ||
        !write(kDeskA, a(), {"delete", "tasks/reuse.md"}) ||
        !create(a(), "tasks/reuse.md", "A new note under an old name", "") ||
        !write(kDeskA, a(), {"move", "tasks/back.md", "tasks/away.md"}) ||
        !write(kDeskA, a(), {"move", "tasks/away.md", "tasks/back.md"}) ||
        !write(kDeskA, a(), {"move", "archive/old.md", "tasks/old.md"}) ||
        !write(kDeskA, a(), {"move", "tasks/both.md", "tasks/a-side.md"}) ||
        !write(kDeskA, a(), {"set", "tasks/gone-b.md", "status=done"})) {
      return false;
    }
    if (opt_.ahead &&
        !write(kDeskA, a(), {"move", "tasks/ahead.md", "tasks/ahead-moved.md"}, clock_ahead("+2h"))) {
      return false;
    }
    std::error_code renamed;
    fs::rename(a() / "tasks/hand.md", a() / "tasks/handled.md", renamed);
    if (renamed || !must(engine(kDeskA, sync_args(a())), "A's sync of its changes")) {
      return false;
    }
    add_record_dated_ahead();
    copy_tree(a(), opt_.work / "start-a");
    copy_tree(b(), opt_.work / "start-b");
    for (const auto& [rel, text] : brisol::crash::snapshot_notes(b())) {
      std::string lf;
      for (char c : text) {
        if (c != '\r') lf.push_back(c);
      }
      start_b_.emplace(rel, std::move(lf));
    }
    saved_records_ = account_->records();
    saved_notes_ = account_->notes();
    return true;
  }

  // A third desk's set dated a day ahead of this machine's clock: every desk keeps it waiting
  // (state/sync-waiting-records.json), so the sweep fails and kills that file's reads and writes
  // too. Its note is one both desks hold: the text of a note not yet here waits with such records.
  void add_record_dated_ahead() {
    const std::string id = note_id(read_bytes(a() / "tasks/back.md"));
    const auto ahead = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() +
                                                                std::chrono::hours(24));
    const JsonValue record = {{"ts", fmt::format("{:%Y-%m-%dT%H:%M:%S}.000Z", ahead)},
                              {"device", "z-desk"},
                              {"actor", "student"},
                              {"via", "cli"},
                              {"run_id", nullptr},
                              {"op", "set"},
                              {"id", id},
                              {"path", "tasks/back.md"},
                              {"field", "importance"},
                              {"old", nullptr},
                              {"new", 1},
                              {"evidence", nullptr},
                              {"seq", 1}};
    const std::string body = canonical_json(record);
    account_->add_record({"z000000000000000", body, brisol::sha256_hex(body)});
  }

  // Both desks and the account as set_up left them.
  void restore() {
    copy_tree(opt_.work / "start-a", a());
    copy_tree(opt_.work / "start-b", b());
    account_ = service_.serve_sync();
    for (const JsonValue& r : saved_records_) account_->add_raw_record(r);
    for (const auto& n : saved_notes_) account_->add_note(n);
  }

  // `sync`, `rank`, `sync`, `sync` on both desks, B first; false when one ends by a signal or
  // with an error.
  bool follow_up(Tally& tally) {
    const std::vector<std::pair<const char*, bool>> steps = {
        {"sync", true}, {"rank", false}, {"sync", true}, {"sync", true}};
    bool ok = true;
    bool first = true;
    for (const auto& [name, is_sync] : steps) {
      // After the first round the desks' clocks reach the record dated ahead.
      const auto clock = opt_.ahead && !first ? clock_ahead("+3h")
                                              : std::map<std::string, std::string>{};
      first = false;
      for (const char* device : {kDeskB, kDeskA}) {
        const fs::path vault = device == std::string(kDeskA) ? a() : b();
        const Run r = engine(device, is_sync ? sync_args(vault) : rank_args(vault), clock);
        if (r.exit_code != 0) {
          ok = false;
          tally.violation(std::string("clean_") + name + "_failed",
                          fmt::format("{}: exit {} signal {}: {}", device, r.exit_code, r.signal,
                                      r.out + r.err));
        }
        (device == std::string(kDeskA) ? last_sync_a_ : last_sync_b_) = r.lines();
        if (opt_.at != 0) {
          for (const auto& l : r.lines()) std::printf("  %s %s | %s\n", device, name, l.c_str());
        }
      }
    }
    return ok;
  }

  DeskState desk_state(const fs::path& vault, Tally& tally) const {
    DeskState s;
    s.notes = brisol::crash::snapshot_notes(vault);
    s.records = brisol::crash::check_journal(vault, tally);
    brisol::crash::check_settled(vault, s.records, tally);
    brisol::crash::check_state_files(vault, tally);
    brisol::crash::check_lock_free(vault, tally);
    s.last_sync = vault == a() ? last_sync_a_ : last_sync_b_;
    return s;
  }

  AccountState account_state() const {
    AccountState s;
    const auto notes = account_->notes();
    for (const auto& n : notes) s.notes[n.path] = n.body.value_or("(deleted)");
    for (std::size_t i = saved_notes_.size(); i < notes.size(); ++i) {
      s.sent.emplace(notes[i].path, notes[i].body.value_or("(deleted)"));
    }
    for (const JsonValue& r : account_->records()) {
      auto body = parse_json(r.value("body", ""));
      ++s.records[body ? record_shape(*body) : r.value("body", "")];
    }
    return s;
  }

  // The two desks against each other and, when `faulted` is set, against the run without a fault.
  void compare(const DeskState& da, const DeskState& db, const std::string& faulted,
               Tally& tally) const {
    if (!alike(da.notes, db.notes)) {
      tally.violation("desks_differ", difference(da.notes, db.notes, "A", "B"));
    }
    for (const auto& [name, desk] : {std::pair{"A", &da}, std::pair{"B", &db}}) {
      std::map<std::string, std::vector<std::string>> holders;
      for (const auto& [rel, text] : desk->notes) {
        if (auto id = note_id(text); !id.empty()) holders[id].push_back(rel);
      }
      for (const auto& [id, rels] : holders) {
        if (rels.size() > 1) {
          tally.violation("note_doubled",
                          fmt::format("{}: {} held by {} and {}", name, id, rels[0], rels[1]));
        }
      }
      // Every line of the journal once, sync's own included (a pulled record is journaled as
      // given, so a second append of it is the same line).
      std::map<std::string, int> lines;
      for (const JsonValue& r : desk->records) ++lines[canonical_json(r)];
      for (const auto& [line, k] : lines) {
        if (k > 1) {
          tally.violation("journal_line_twice",
                          fmt::format("{}: {} times {}", name, k, line.substr(0, 240)));
        }
      }
      for (const auto& [shape, k] : pushable_shapes(desk->records)) {
        if (k > 1) {
          tally.violation("record_twice",
                          fmt::format("{}: {} times {}", name, k, shape.substr(0, 240)));
        }
      }
    }
    if (pushable_shapes(da.records) != pushable_shapes(db.records)) {
      tally.violation(
          "desks_records_differ",
          shape_difference(pushable_shapes(da.records), pushable_shapes(db.records), "A", "B"));
    }
    if (faulted.empty()) return;
    for (const auto& [name, desk, ref] :
         {std::tuple{"A", &da, &reference_a_}, std::tuple{"B", &db, &reference_b_}}) {
      if (desk->notes != ref->notes) {
        tally.violation("notes_not_as_without_fault",
                        std::string(name) + ": " +
                            difference(desk->notes, ref->notes, "here", "without the fault"));
      }
      const auto mine = pushable_shapes(desk->records);
      const auto theirs = pushable_shapes(ref->records);
      if (mine != theirs) {
        tally.violation(
            "records_not_as_without_fault",
            std::string(name) + ": " + shape_difference(mine, theirs, "here", "without the fault"));
      }
      if (desk->last_sync != ref->last_sync) {
        tally.violation("last_sync_not_quiet", fmt::format("{}: \"{}\", without the fault \"{}\"",
                                                           name, fmt::join(desk->last_sync, " / "),
                                                           fmt::join(ref->last_sync, " / ")));
      }
    }
    const AccountState account = account_state();
    // The account's last word on each path is as without the fault, but for a path no note holds
    // either way: B pushed what it held before it learnt of A's later change, and its marker once
    // it had.
    std::map<std::string, std::string> differing;
    for (const auto* side : {&account.notes, &reference_account_.notes}) {
      for (const auto& [path, text] : *side) {
        auto mine = account.notes.find(path);
        auto theirs = reference_account_.notes.find(path);
        const std::string here = mine == account.notes.end() ? "(none)" : mine->second;
        const std::string clean =
            theirs == reference_account_.notes.end() ? "(none)" : theirs->second;
        const auto gone = [](const std::string& last) {
          return last == "(none)" || last == "(deleted)";
        };
        if (here != clean && !(gone(here) && gone(clean))) differing[path] = here;
      }
    }
    if (!differing.empty()) {
      tally.violation(
          "account_notes_not_as_without_fault",
          difference(account.notes, reference_account_.notes, "account", "without the fault"));
    }
    // A text pushed only because of the fault (a half-applied note, a note that should be gone),
    // other than B's own note as it held it before its sync (sent before the pull that moves it
    // on has landed).
    for (const auto& item : account.sent) {
      const auto before = start_b_.find(item.first);
      if (before != start_b_.end() && before->second == item.second) continue;
      // A marker of a path where, without the fault too, the account ends with no text.
      if (item.second == "(deleted)" && !differing.contains(item.first)) continue;
      if (!reference_account_.sent.contains(item)) {
        tally.violation("pushed_what_no_clean_run_pushes",
                        fmt::format("{} (id {}): {}", item.first, note_id(item.second),
                                    item.second.substr(0, 160)));
      }
    }
    if (account.records != reference_account_.records) {
      tally.violation("account_records_not_as_without_fault",
                      shape_difference(account.records, reference_account_.records, "account",
                                       "without the fault"));
    }
  }

  // Sync carries values, not their spelling: a note the desks spell differently is alike when its
  // fields and body are.
  static bool alike(const std::map<std::string, std::string>& x,
                    const std::map<std::string, std::string>& y) {
    if (x.size() != y.size()) return false;
    for (const auto& [rel, text] : x) {
      auto it = y.find(rel);
      if (it == y.end()) return false;
      if (it->second == text) continue;
      auto mine = brisol::vault::parse_note(brisol::vault::normalize_newlines(text));
      auto theirs = brisol::vault::parse_note(brisol::vault::normalize_newlines(it->second));
      if (!mine || !theirs || mine->body != theirs->body ||
          brisol::yaml_to_json_value(mine->frontmatter) !=
              brisol::yaml_to_json_value(theirs->frontmatter)) {
        return false;
      }
    }
    return true;
  }

  static std::string difference(const std::map<std::string, std::string>& x,
                                const std::map<std::string, std::string>& y, const char* xn,
                                const char* yn) {
    std::vector<std::string> parts;
    for (const auto& [rel, text] : x) {
      auto it = y.find(rel);
      if (it == y.end()) {
        parts.push_back(fmt::format("{} only in {}", rel, xn));
      } else if (it->second != text) {
        parts.push_back(fmt::format("{} differs (id {} in {}, {} in {})", rel, note_id(text), xn,
                                    note_id(it->second), yn));
      }
    }
    for (const auto& [rel, _] : y) {
      if (!x.contains(rel)) parts.push_back(fmt::format("{} only in {}", rel, yn));
    }
    return fmt::format("{}", fmt::join(parts, "; "));
  }

  static std::string shape_difference(const std::map<std::string, int>& x,
                                      const std::map<std::string, int>& y, const char* xn,
                                      const char* yn) {
    std::vector<std::string> parts;
    for (const auto& [shape, k] : x) {
      auto it = y.find(shape);
      if (it == y.end() || it->second != k) {
        parts.push_back(fmt::format("{}x in {}, {}x in {}: {}", k, xn,
                                    it == y.end() ? 0 : it->second, yn, shape.substr(0, 240)));
      }
    }
    for (const auto& [shape, k] : y) {
      if (!x.contains(shape)) {
        parts.push_back(fmt::format("0x in {}, {}x in {}: {}", xn, k, yn, shape.substr(0, 240)));
      }
    }
    return fmt::format("{}", fmt::join(parts, "; "));
  }

  // --- the lines of the faulted run, each checked against what the run left on B --------------
  void check_lines(const Run& faulted, Tally& tally) const {
    std::set<std::string> journaled;
    for (const JsonValue& r : brisol::crash::check_journal(b(), tally)) {
      journaled.insert(canonical_json(r));
    }
    std::map<std::string, std::optional<std::string>> latest;  // path -> text, none: deleted
    for (const auto& n : account_->notes()) latest[n.path] = n.body;
    const auto on_b = [&](const std::string& rel) { return fs::exists(b() / rel); };
    const auto path_before = [](const std::string& line, std::string_view marker) {
      const auto at = line.find(marker);
      return at == std::string::npos ? std::string() : line.substr(6, at - 6);
    };
    for (const std::string& line : faulted.lines()) {
      if (!line.starts_with("sync: ")) continue;
      if (line.starts_with("sync: a pulled record could not be journalled")) {
        // True only when a record pulled from the account is missing from B's day files.
        const bool missing =
            std::any_of(saved_records_.begin(), saved_records_.end(), [&](const JsonValue& r) {
              auto body = parse_json(r.value("body", ""));
              return body && !journaled.contains(canonical_json(*body));
            });
        if (!missing) tally.violation("line_false", line + " (every pulled record is journaled)");
        continue;
      }
      // A move or a deletion marker that failed holds the note where it was (and all that
      // depends on it waits): a note gone from its place was moved, archived or replaced anyway.
      if (auto from = path_before(line, " could not be renamed"); !from.empty()) {
        if (!on_b(from)) tally.violation("failed_move_not_held", line + where_now(from));
        continue;
      }
      if (auto path = path_before(line, " could not be settled"); !path.empty()) {
        if (!on_b(path)) tally.violation("failed_marker_not_held", line + where_now(path));
        continue;
      }
      if (auto path = path_before(line, " could not be written"); !path.empty()) {
        auto it = latest.find(path);
        if (it != latest.end() && it->second && on_b(path) &&
            read_bytes(b() / path) == *it->second) {
          tally.violation("line_false", line + " (" + path + " holds the pulled text)");
        }
        continue;
      }
    }
  }

  // Where the note B held at `rel` before the pull is now: " (now at ...)".
  std::string where_now(const std::string& rel) const {
    const std::string id = note_id(read_bytes(opt_.work / "start-b" / rel));
    std::vector<std::string> places;
    for (const auto& [path, text] : brisol::crash::snapshot_notes(b())) {
      if (!id.empty() && note_id(text) == id) places.push_back(path);
    }
    return fmt::format(" (its id {} now at: {})", id,
                       places.empty() ? "nowhere" : fmt::format("{}", fmt::join(places, ", ")));
  }

  // What the faulted run printed and left on B (--at).
  void show_b(const Run& r) const {
    for (const auto& l : r.lines()) std::printf("  faulted | %s\n", l.c_str());
    for (const auto& entry : fs::recursive_directory_iterator(b())) {
      const std::string rel = relative(entry.path().string());
      if (!entry.is_regular_file() || rel.starts_with("config/") ||
          rel.starts_with("state/cache")) {
        continue;
      }
      std::printf("  left | %s (id %s)\n", rel.c_str(), note_id(read_bytes(entry.path())).c_str());
    }
  }

  // --- the sweeps -------------------------------------------------------------------------------
  struct Count {
    long runs = 0;
    int violations = 0;
  };

  // One faulted (or killed) run of B's pull, its follow-up and the checks.
  void checked_run(const std::string& context, const std::function<Run()>& faulted, Count& count) {
    if (turn_++ % opt_.shards != opt_.shard) return;
    restore();
    Tally tally;
    tally.context = context;
    ++count.runs;
    const Run r = faulted();
    if (r.signal != 0 && r.signal != SIGKILL) {
      tally.violation("faulted_run_crashed", fmt::format("signal {}", r.signal));
    } else if (r.signal == 0 && (r.exit_code < 0 || r.exit_code > 2)) {
      tally.violation("faulted_run_crashed", fmt::format("exit {}", r.exit_code));
    }
    if (opt_.at != 0) show_b(r);
    check_lines(r, tally);
    brisol::crash::check_state_files(b(), tally);
    follow_up(tally);
    const DeskState da = desk_state(a(), tally);
    const DeskState db = desk_state(b(), tally);
    compare(da, db, context, tally);
    if (count.runs % 25 == 0) {
      std::fprintf(stderr, "%ld runs, %d violations\n", count.runs, count.violations);
    }
    if (tally.total() == 0) return;
    std::fprintf(stderr, "violated: %s: %s\n", context.c_str(),
                 tally.first_details.front().c_str());
    count.violations += tally.total();
    for (const auto& [kind, k] : tally.violations) by_kind_[kind] += k;
    std::vector<std::string> printed;
    for (const auto& l : r.lines()) printed.push_back("    | " + l);
    failures_.push_back(
        fmt::format("{}\n  {}\n{}", context,
                    fmt::join(tally.first_details.begin(), tally.first_details.end(), "\n  "),
                    fmt::join(printed, "\n")));
  }

  // The calls a sweep fails (or kills at), by number: every `every`-th, or with --sample the
  // sample's pick of about that many, every kind of call among them.
  std::vector<long> calls_to_fail(brisol::fault::CallSample& sample, const std::vector<Call>& calls,
                                  long every) const {
    std::vector<long> out;
    if (opt_.sample == 0) {
      for (long n = 1; n <= static_cast<long>(calls.size()); n += every) out.push_back(n);
      return out;
    }
    std::vector<brisol::fault::LoggedCall> logged;
    for (const Call& c : calls) logged.push_back({c.n, c.kind});
    return sample.pick(logged, opt_.sample);
  }

  void fault_sweep() {
    const long total = static_cast<long>(calls_.size());
    const long every =
        opt_.sample > 0 ? std::max(1L, total / opt_.sample) : static_cast<long>(opt_.every);
    const bool sampled = every > 1;
    std::size_t turn = 0;
    for (const long n : calls_to_fail(fault_sample_, calls_, every)) {
      const Call& call = calls_[static_cast<std::size_t>(n - 1)];
      if (opt_.at != 0 && n != opt_.at) continue;
      std::vector<std::string> errs;
      for (const std::string& e : opt_.errnos) {
        if (e == "EIO" || may_fill(call.kind)) errs.push_back(e);
      }
      if (sampled && errs.size() > 1) errs = {errs[turn++ % errs.size()]};
      for (const std::string& err : errs) {
        const std::string context =
            fmt::format("call {} ({} {}) failing with {}", n, call.kind, relative(call.path), err);
        checked_run(
            context,
            [&] {
              return engine(kDeskB, sync_args(b()),
                            shim_env(n, err, opt_.work / "calls-faulted.txt"));
            },
            faults_);
      }
    }
  }

  std::string relative(const std::string& path) const {
    const std::string root = b().string() + "/";
    return path.starts_with(root) ? path.substr(root.size()) : path;
  }

  // B's pull without a fault under `strace -f`: the system calls that name a path in the vault
  // or work on a file open there, with their thread.
  struct Traced {
    std::string kind;
    int tid = 0;
  };

  std::vector<Traced> strace_pull() {
    restore();
    const fs::path log = opt_.work / "strace.txt";
    (void)engine(kDeskB, sync_args(b()), {},
                 {"strace", "-f", "-qq", "-y", "-s", "0", "-o", log.string()});
    std::vector<Traced> out;
    std::ifstream in(log);
    const std::string root = b().string();
    for (std::string line; std::getline(in, line);) {
      // "{tid} {call}({args}) = {result}"; a call another thread interrupted ends in a
      // "<... {call} resumed>" line, counted once at its start.
      std::istringstream words(line);
      Traced t;
      if (!(words >> t.tid)) continue;
      std::string rest;
      std::getline(words >> std::ws, rest);
      if (rest.starts_with("<...")) continue;
      const auto paren = rest.find('(');
      if (paren == std::string::npos || rest.find(root) == std::string::npos) continue;
      t.kind = rest.substr(0, paren);
      out.push_back(std::move(t));
    }
    return out;
  }

  // The kinds of call the pull makes on the vault (every thread) beside those the library counts.
  void compare_kinds() {
    const auto traced = strace_pull();
    std::map<std::string, int> kinds;
    std::set<int> threads;
    for (const Traced& t : traced) {
      ++kinds[t.kind];
      threads.insert(t.tid);
    }
    std::map<std::string, int> counted;
    for (const Call& c : calls_) ++counted[c.kind];
    std::printf("B's pull under strace -f: %zu calls on the vault by %zu thread(s)\n",
                traced.size(), threads.size());
    std::vector<std::string> missing;
    for (const auto& [kind, k] : kinds) {
      std::printf("  %s: %d traced\n", kind.c_str(), k);
      // The C library's calls that make this system call.
      static const std::map<std::string, std::set<std::string>> kMadeBy = {
          {"openat",
           {"open", "open64", "openat", "openat64", "creat", "fopen", "fopen64", "opendir"}},
          {"newfstatat",
           {"stat", "stat64", "lstat", "lstat64", "fstat", "fstat64", "fstatat", "fstatat64"}},
          {"getdents64", {"readdir", "readdir64"}},
          {"read", {"read", "fread", "readv"}},
          {"pread64", {"pread", "pread64"}},
          {"unlink", {"unlink", "remove"}},
          {"unlinkat", {"unlinkat", "remove", "rmdir"}},
          {"close", {"close", "closedir", "fclose"}},
          {"lseek", {"lseek", "lseek64"}},
          {"readlink", {"readlink", "realpath"}},
          {"access", {"access", "euidaccess"}},
          {"faccessat", {"faccessat", "access"}},
          {"faccessat2", {"faccessat", "access"}},
      };
      const auto made_by = kMadeBy.find(kind);
      const bool covered = std::any_of(counted.begin(), counted.end(), [&](const auto& c) {
        return c.first == kind || (made_by != kMadeBy.end() && made_by->second.contains(c.first));
      });
      if (!covered) missing.push_back(kind);
    }
    std::printf("the library counts:");
    for (const auto& [kind, k] : counted) std::printf(" %s %d", kind.c_str(), k);
    std::printf("\nkinds the pull makes that the library cannot fail: %s\n",
                missing.empty() ? "none" : fmt::format("{}", fmt::join(missing, ", ")).c_str());
    uncovered_kinds_ = missing;
  }

  // Kills: B's pull killed at each call that opens, writes, flushes, renames, links, removes or
  // makes a file on the vault, before the call is made.
  void kill_sweep() {
    restore();
    const fs::path log = opt_.work / "calls-kill.txt";
    (void)engine(kDeskB, sync_args(b()), shim_env(0, "EIO", log, true));
    const std::vector<Call> calls = read_calls(log);
    std::printf("kills: %zu file calls of B's pull\n", calls.size());
    const std::size_t every =
        opt_.sample > 0
            ? std::max<std::size_t>(1, calls.size() / static_cast<std::size_t>(opt_.sample))
            : static_cast<std::size_t>(opt_.every);
    for (const long n : calls_to_fail(kill_sample_, calls, static_cast<long>(every))) {
      const Call& c = calls[static_cast<std::size_t>(n - 1)];
      if (opt_.at != 0 && c.n != opt_.at) continue;
      const std::string context =
          fmt::format("killed at call {} ({} {})", c.n, c.kind, relative(c.path));
      checked_run(
          context,
          [&] {
            return engine(kDeskB, sync_args(b()),
                          shim_env(c.n, "EIO", opt_.work / "calls-killed.txt", true));
          },
          kills_);
    }
  }

  int report() const {
    std::printf("faulted runs: %ld, violations: %d\n", faults_.runs, faults_.violations);
    if (opt_.kills)
      std::printf("killed runs: %ld, violations: %d\n", kills_.runs, kills_.violations);
    for (const auto& [kind, k] : by_kind_) std::printf("  %s: %d\n", kind.c_str(), k);
    for (const std::string& f : failures_) std::printf("%s\n", f.c_str());
    return faults_.violations + kills_.violations == 0 ? 0 : 1;
  }

  const Options& opt_;
  std::unique_ptr<brisol::testing::KeyringDaemon> keyring_;
  brisol::testing::FakeService service_;
  std::shared_ptr<brisol::testing::FakeSyncAccount> account_;
  std::map<std::string, std::string> env_;
  std::string today_;
  std::vector<JsonValue> saved_records_;
  std::vector<brisol::testing::FakeSyncAccount::Note> saved_notes_;
  std::vector<Call> calls_;
  std::vector<std::string> last_sync_a_, last_sync_b_;
  DeskState reference_a_, reference_b_;
  AccountState reference_account_;
  // B's notes as it held them before the faulted run (path -> text with LF line ends).
  std::map<std::string, std::string> start_b_;
  std::vector<std::string> uncovered_kinds_;
  Count faults_, kills_;
  long turn_ = 0;
  std::map<std::string, int> by_kind_;
  std::vector<std::string> failures_;
  brisol::fault::CallSample fault_sample_, kill_sample_;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--engine") {
      opt.engine = fs::absolute(next()).string();
    } else if (a == "--shim") {
      opt.shim = fs::absolute(next()).string();
    } else if (a == "--work") {
      opt.work = fs::absolute(next());
    } else if (a == "--every") {
      opt.every = std::max(1, std::stoi(next()));
    } else if (a == "--sample") {
      opt.sample = std::max(0, std::stoi(next()));
    } else if (a == "--errno") {
      const std::string e = next();
      opt.errnos =
          e == "both" ? std::vector<std::string>{"EIO", "ENOSPC"} : std::vector<std::string>{e};
    } else if (a == "--kills") {
      opt.kills = true;
    } else if (a == "--no-kills") {
      opt.kills = false;
    } else if (a == "--only-kills") {
      opt.kills = true;
      opt.faults = false;
    } else if (a == "--no-strace") {
      opt.strace = false;
    } else if (a == "--shard") {
      // K/N
      const std::string v = next();
      const auto slash = v.find('/');
      opt.shard = std::stoi(v.substr(0, slash));
      opt.shards = slash == std::string::npos ? 1 : std::max(1, std::stoi(v.substr(slash + 1)));
    } else if (a == "--at") {
      opt.at = std::stol(next());
    } else if (a == "--list") {
      opt.list = true;
    } else if (a == "--no-ahead") {
      opt.ahead = false;
    } else if (a == "--seed") {
      const auto seed = brisol::fault::read_seed(next());
      if (!seed) {
        std::fprintf(stderr, "--seed takes a number or random\n");
        return 2;
      }
      opt.seed = *seed;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", a.c_str());
      return 2;
    }
  }
  if (opt.engine.empty() || opt.shim.empty() || opt.work.empty()) {
    std::fprintf(stderr,
                 "usage: sync_fault_driver --engine PATH --shim PATH --work DIR [--every K | "
                 "--sample K] [--errno EIO|ENOSPC|both] [--kills | --no-kills | --only-kills] "
                 "[--no-strace] [--seed N|random] [--list] [--no-ahead]\n");
    return 2;
  }
  // Printed first, so that a failing short sweep can be made again call for call.
  if (opt.sample > 0) {
    std::printf("sample seed %llu (--seed %llu picks the same calls)\n",
                static_cast<unsigned long long>(opt.seed),
                static_cast<unsigned long long>(opt.seed));
    // At once, so that a sweep that hangs or dies still shows it.
    std::fflush(stdout);
  }
  Driver driver(opt);
  return driver.run();
}
