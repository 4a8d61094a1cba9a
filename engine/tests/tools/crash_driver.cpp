// Crash test driver: runs `write set` and `rank` on a copy of a vault, kills each run with SIGKILL
// after a random delay, and after every kill checks what the store promises about sudden death:
// journal day files read (a torn line only where a power cut was simulated, never a crash), every
// change found in a note has its journal record, state files are whole, the vault lock is free and
// the next rank succeeds. Now and then the newest journal line is torn as a power cut would.
//   crash_driver --engine PATH --vault DIR --work DIR [--kills N] [--seed S] [--write-only]
//                [--today YYYY-MM-DD]
// Prints the counts; exits 1 when any invariant was violated or any note was left partly written.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store/canonical_json.hpp"
#include "store/journal_reader.hpp"
#include "store/json_value.hpp"
#include "store/note.hpp"
#include "store/vault.hpp"

namespace fs = std::filesystem;
using namespace brisol;

namespace {

struct Options {
  std::string engine;
  fs::path vault_src;
  fs::path work;
  int kills = 500;
  unsigned long seed = 1;
  bool write_only = false;
  std::string today = "2026-03-04";
};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every note of the vault (markdown outside state/) by vault-relative path.
std::map<std::string, std::string> snapshot_notes(const fs::path& vault) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(vault)) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    std::string rel = fs::relative(e.path(), vault).generic_string();
    if (rel.starts_with("state/")) continue;
    out[rel] = read_bytes(e.path());
  }
  return out;
}

struct RunResult {
  bool killed = false;  // SIGKILL reached a live process
  int exit_code = -1;
  double seconds = 0;
};

// Runs the engine in its own process group; with a delay, kills the whole group after it.
RunResult run_engine(const Options& opt, const std::vector<std::string>& args,
                     std::optional<std::chrono::microseconds> kill_after) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(opt.engine.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("BRISOL_DEVICE", "crash-test", 1);
    execv(opt.engine.c_str(), argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  RunResult r;
  int status = 0;
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
  } else {
    waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

struct Tally {
  int runs = 0;
  int kills = 0;
  int finished_before_kill = 0;
  int damaged_journal_lines = 0;  // at the last check
  int power_cut_tears = 0;        // last journal lines torn on purpose, as a power cut would
  int partial_notes = 0;
  std::map<std::string, int> violations;
  std::vector<std::string> first_details;

  std::set<std::string> seen;  // lasting damage (a journal line) is counted once

  void violation_once(const std::string& kind, const std::string& key) {
    if (seen.insert(kind + " " + key).second) violation(kind, key);
  }

  void violation(const std::string& kind, const std::string& detail) {
    ++violations[kind];
    if (first_details.size() < 20) first_details.push_back(kind + ": " + detail);
  }
};

// Journal records as JSON. Damaged lines may only come from the simulated power cuts (one each),
// and none may hold a whole record glued behind a fragment.
std::vector<JsonValue> check_journal(const fs::path& vault, Tally& tally) {
  std::vector<JsonValue> records;
  const fs::path folder = vault / "state" / "journal";
  int damaged = 0;
  for (const auto& path : list_journal_day_files(folder)) {
    std::string bytes = read_bytes(path);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      std::size_t end = bytes.find('\n', pos);
      bool complete = end != std::string::npos;
      std::string line = bytes.substr(pos, complete ? end - pos : std::string::npos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos = complete ? end + 1 : bytes.size();
      if (line.empty()) continue;
      auto value = parse_json(line);
      if (value && value->is_object()) {
        records.push_back(std::move(*value));
        continue;
      }
      ++damaged;
      // A record glued to a torn fragment would be lost with it.
      if (line.find("{\"actor\": ", 1) != std::string::npos) {
        tally.violation_once("journal_record_glued_to_torn_line",
                             path.filename().string() + " at byte " + std::to_string(pos));
      }
    }
  }
  tally.damaged_journal_lines = damaged;
  // Kills never tear a line (one write per line); only the simulated power cuts may.
  if (damaged > tally.power_cut_tears) {
    tally.violation_once("journal_damaged_line", std::to_string(damaged) + " damaged lines");
  }
  std::vector<std::string> warnings;
  (void)read_journal_files(folder, warnings);
  if (static_cast<int>(warnings.size()) > damaged) {
    tally.violation("journal_reader_warnings", warnings.front());
  }
  return records;
}

bool record_is_for(const JsonValue& r, const std::string& rel, const std::string& id) {
  auto path = json_str_field(r, "path");
  auto rid = json_str_field(r, "id");
  return (path && *path == rel) || (!id.empty() && rid && *rid == id);
}

bool body_record_for(const std::vector<JsonValue>& records, const std::string& rel) {
  for (const auto& r : records) {
    auto op = json_str_field(r, "op");
    if (json_str_field(r, "path") == std::optional<std::string>(rel) && op &&
        (*op == "append_body" || *op == "set_body" || *op == "create")) {
      return true;
    }
  }
  return false;
}

// Every note that changed since `before` has a journal record for it; every changed field has a
// record giving it its new value (or a create of the note). Partial notes are counted and put
// back so that later rounds start from a readable vault.
void check_notes(const fs::path& vault, const std::map<std::string, std::string>& before,
                 const std::vector<JsonValue>& records, Tally& tally) {
  auto after = snapshot_notes(vault);
  std::set<std::string> paths;
  for (const auto& [rel, _] : before) paths.insert(rel);
  for (const auto& [rel, _] : after) paths.insert(rel);
  for (const auto& rel : paths) {
    auto b = before.find(rel);
    auto a = after.find(rel);
    if (b != before.end() && a != after.end() && b->second == a->second) continue;
    std::optional<Note> old_note, new_note;
    if (b != before.end()) {
      if (auto n = parse_note(normalize_newlines(b->second))) old_note = std::move(*n);
    }
    if (a != after.end()) {
      auto text = normalize_newlines(a->second);
      auto n = parse_note(text);
      bool whole = n && text.starts_with("---") &&
                   (!old_note || !n->frontmatter.as_mapping().empty()) &&
                   (!old_note || n->body == old_note->body || body_record_for(records, rel));
      if (whole) {
        new_note = std::move(*n);
      } else if (b != before.end()) {
        ++tally.partial_notes;
        std::ofstream(vault / rel, std::ios::binary | std::ios::trunc) << b->second;
      }
    }
    std::string id = get_text_or_empty(new_note   ? new_note->frontmatter
                                       : old_note ? old_note->frontmatter
                                                  : YamlValue(),
                                       "id");
    bool any = false, create = false;
    for (const auto& r : records) {
      if (!record_is_for(r, rel, id)) continue;
      any = true;
      if (json_str_field(r, "op") == std::optional<std::string>("create")) create = true;
    }
    if (!any) {
      tally.violation("note_change_without_record", rel);
      continue;
    }
    if (!new_note || !old_note || create) continue;
    for (const auto& [k, v] : new_note->frontmatter.as_mapping()) {
      if (!k.is_string()) continue;
      const YamlValue* was = get_field(old_note->frontmatter, k.as_string());
      JsonValue now = yaml_to_json_value(v);
      if (was && json_equal(yaml_to_json_value(*was), now)) continue;
      bool found = false;
      for (const auto& r : records) {
        if (!record_is_for(r, rel, id)) continue;
        if (json_str_field(r, "field") == std::optional<std::string>(k.as_string()) &&
            r.contains("new") && json_equal(r["new"], now)) {
          found = true;
        }
      }
      if (!found) tally.violation("field_change_without_record", rel + " " + k.as_string());
    }
  }
}

void check_state_files(const fs::path& vault, Tally& tally) {
  for (const char* rel : {"state/plan.json", "state/.journal-index.json"}) {
    fs::path p = vault / rel;
    if (!fs::exists(p)) continue;
    if (!parse_json(read_bytes(p))) tally.violation("state_file_not_whole", rel);
  }
}

void check_lock_free(const fs::path& vault, Tally& tally) {
  VaultLock lock = lock_vault(vault);
  if (!lock.is_locked()) tally.violation("vault_lock_held", lock.error());
}

// What a power cut during an append can leave: the newest day file cut inside its last line.
void tear_last_journal_line(const fs::path& vault, std::mt19937_64& rng, Tally& tally) {
  auto files = list_journal_day_files(vault / "state" / "journal");
  if (files.empty()) return;
  const fs::path& file = files.back();
  std::string bytes = read_bytes(file);
  if (bytes.size() < 4 || bytes.back() != '\n') return;
  std::size_t start = bytes.rfind('\n', bytes.size() - 2);
  start = start == std::string::npos ? 0 : start + 1;
  std::size_t line_len = bytes.size() - 2 - start;  // without CR LF
  if (line_len < 2) return;
  fs::resize_file(file, start + 1 + rng() % (line_len - 1));
  ++tally.power_cut_tears;
}

std::vector<std::string> task_notes(const fs::path& vault) {
  std::vector<std::string> out;
  if (!fs::exists(vault / "tasks")) return out;
  for (const auto& e : fs::directory_iterator(vault / "tasks")) {
    if (e.path().extension() == ".md") out.push_back("tasks/" + e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> random_set_args(const Options& opt, std::mt19937_64& rng) {
  auto tasks = task_notes(opt.work / "vault");
  std::vector<std::string> args = {"write", "--vault", (opt.work / "vault").string(), "set",
                                   tasks.empty() ? "tasks/none.md" : tasks[rng() % tasks.size()]};
  int pairs = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < pairs; ++i) {
    switch (rng() % 4) {
      case 0:
        args.push_back("importance=" + std::to_string(1 + rng() % 5));
        break;
      case 1:
        args.push_back("effort_hours=" + std::to_string(1 + rng() % 8));
        break;
      case 2:
        args.push_back("due=2026-03-" + std::to_string(10 + rng() % 18));
        break;
      default:
        args.push_back("title=Crash test title " + std::string(rng() % 2000, 'x') +
                       std::to_string(rng() % 100000));
        break;
    }
  }
  return args;
}

std::vector<std::string> rank_args(const Options& opt) {
  return {"rank", "--vault", (opt.work / "vault").string(), "--today", opt.today};
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--engine")
      opt.engine = next();
    else if (a == "--vault")
      opt.vault_src = next();
    else if (a == "--work")
      opt.work = next();
    else if (a == "--kills")
      opt.kills = std::stoi(next());
    else if (a == "--seed")
      opt.seed = std::stoul(next());
    else if (a == "--write-only")
      opt.write_only = true;
    else if (a == "--today")
      opt.today = next();
    else {
      std::fprintf(stderr, "unknown argument: %s\n", a.c_str());
      return 2;
    }
  }
  if (opt.engine.empty() || opt.vault_src.empty() || opt.work.empty()) {
    std::fprintf(stderr, "usage: crash_driver --engine PATH --vault DIR --work DIR [--kills N]\n");
    return 2;
  }
  const fs::path vault = opt.work / "vault";
  fs::remove_all(vault);
  fs::create_directories(opt.work);
  fs::copy(opt.vault_src, vault, fs::copy_options::recursive);
  std::mt19937_64 rng(opt.seed);
  Tally tally;

  // How long an unkilled run takes (the median of five), so that kill delays land inside runs.
  auto median_seconds = [&](bool rank) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      auto r = run_engine(opt, rank ? rank_args(opt) : random_set_args(opt, rng), {});
      if (rank && r.exit_code != 0) tally.violation("rank_failed", "before any kill");
      times.push_back(r.seconds);
    }
    std::sort(times.begin(), times.end());
    return times[2];
  };
  const double write_s = median_seconds(false);
  const double rank_s = opt.write_only ? 0.0 : median_seconds(true);

  const int max_runs = opt.kills * 4;
  while (tally.kills < opt.kills && tally.runs < max_runs) {
    bool rank = !opt.write_only && rng() % 2 == 0;
    auto args = rank ? rank_args(opt) : random_set_args(opt, rng);
    double span = rank ? rank_s : write_s;
    auto delay = std::chrono::microseconds(
        static_cast<long>(std::uniform_real_distribution<double>(0.0, 1.0)(rng) * span * 1e6));
    auto before = snapshot_notes(vault);
    RunResult r = run_engine(opt, args, delay);
    ++tally.runs;
    if (r.killed)
      ++tally.kills;
    else
      ++tally.finished_before_kill;

    auto records = check_journal(vault, tally);
    check_notes(vault, before, records, tally);
    check_state_files(vault, tally);
    check_lock_free(vault, tally);
    if (rng() % 20 == 0) tear_last_journal_line(vault, rng, tally);
    // The next rank runs to its end and leaves everything whole.
    auto next = opt.write_only ? run_engine(opt, random_set_args(opt, rng), {})
                               : run_engine(opt, rank_args(opt), {});
    if (!opt.write_only && next.exit_code != 0) {
      tally.violation("next_rank_failed", "exit " + std::to_string(next.exit_code));
    }
    check_journal(vault, tally);
    check_state_files(vault, tally);
  }

  int total = 0;
  for (const auto& [_, n] : tally.violations) total += n;
  std::printf("runs: %d\nkills: %d\nfinished before the kill: %d\n", tally.runs, tally.kills,
              tally.finished_before_kill);
  std::printf("unkilled run time: write set %.3fs, rank %.3fs\n", write_s, rank_s);
  std::printf("damaged journal lines at the end: %d\n", tally.damaged_journal_lines);
  std::printf("power cuts simulated (last journal line torn): %d\n", tally.power_cut_tears);
  std::printf("partially written notes: %d\n", tally.partial_notes);
  std::printf("invariant violations: %d\n", total);
  for (const auto& [kind, n] : tally.violations) std::printf("  %s: %d\n", kind.c_str(), n);
  for (const auto& d : tally.first_details) std::printf("  e.g. %s\n", d.c_str());
  return total == 0 && tally.partial_notes == 0 && tally.kills >= opt.kills ? 0 : 1;
}
