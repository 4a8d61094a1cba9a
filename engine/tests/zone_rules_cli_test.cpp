// The time-zone rules as a student's copy of the engine may have them: missing, missing one region
// file, or asked for a zone no release knows. Against the Linux engine (the system's rules hidden
// or thinned in a mount namespace of its own) and the Windows one under Wine (a copy of the exe
// with a tzdata folder of its own, in a profile folder with an accent and a space).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_engine.hpp"

namespace brisol::testing {
namespace {

const RunOptions kPinned{
    .faketime = "2026-03-04 08:00:00", .clock_stands_still = true, .tz = "America/New_York"};

// A vault planned in New York, with one task.
void make_vault(const fs::path& vault) {
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  write_file(vault / "config/ingest.yaml", "timezone: America/New_York\n");
  write_file(vault / "tasks/essay.md",
             "---\nid: task_0a0b0c0d0e\ntitle: Essay\nstatus: active\ndue: 2026-03-06\n---\n");
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file())
      out[fs::relative(e.path(), folder).generic_string()] = read_file(e.path());
  }
  return out;
}

// Runs the engine with the rules as `rules` leaves them: on Windows a copy of the exe beside
// `rules` named tzdata (none when `rules` is empty); on Linux `rules` mounted over the system's
// folder (an empty folder when `rules` is empty). `folder` is set to the rules' folder as the
// engine names it.
class RulesAt {
 public:
  RulesAt(const fs::path& dir, const fs::path& rules) {
    if (windows_engine()) {
      const fs::path exe = std::getenv("BRISOL_TEST_WINDOWS_ENGINE");
      const fs::path download = dir / "Zo\u00eb M\u00fcller" / "brisol-engine";
      fs::create_directories(download);
      fs::copy_file(exe, download / "brisol-engine.exe");
      if (!rules.empty()) copy_tree(rules, download / "tzdata");
      opts_.env["BRISOL_TEST_WINDOWS_ENGINE"] = (download / "brisol-engine.exe").string();
      prefix_ = {engine_binary().string()};
      folder_ = shown_path(download / "tzdata");
      return;
    }
    if (run_program({"unshare", "-rm", "true"}).exit_code != 0) {
      skip_ = "no mount namespace can be made here (unshare -rm is refused)";
      return;
    }
    fs::path mounted = rules;
    if (mounted.empty()) {
      mounted = dir / "empty";
      fs::create_directories(mounted);
    }
    prefix_ = {"unshare",
               "-rm",
               "sh",
               "-c",
               "mount --bind \"$0\" /usr/share/zoneinfo && exec \"$@\"",
               mounted.string(),
               engine_binary().string()};
    folder_ = "/usr/share/zoneinfo";
  }
  const std::string& skip() const { return skip_; }
  const std::string& folder() const { return folder_; }
  ProcessResult run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = prefix_;
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, opts_);
  }

 private:
  RunOptions opts_ = kPinned;
  std::vector<std::string> prefix_;
  std::string folder_;
  std::string skip_;
};

// The engine's own rules, copied: the exe's tzdata folder, or the system's folder without the
// copies of every zone the date library never reads (posix/, right/).
fs::path copy_of_rules(const fs::path& to) {
  if (windows_engine()) {
    copy_tree(fs::path(std::getenv("BRISOL_TEST_WINDOWS_ENGINE")).parent_path() / "tzdata", to);
    return to;
  }
  const fs::path system = "/usr/share/zoneinfo";
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(system)) {
    const std::string name = e.path().filename().string();
    if (name == "posix" || name == "right") continue;
    fs::copy(e.path(), to / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  return to;
}

// The folder renamed away (as a student who copied the exe alone has it) or thinned by one
// region: every command stops at its start with exit 1, names the folder by its long path, says
// what to do, and writes nothing, instead of planning in another zone.
TEST(ZoneRulesCli, MissingOrDamagedRulesStopEveryCommandSayingWhatToDo) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  make_vault(vault);
  write_file(dir / "note.md", "---\ntitle: A\n---\n");
  const fs::path rules = copy_of_rules(dir / "rules");
  const fs::path thinned = copy_of_rules(dir / "thinned");
  // One region's rules gone: on Windows its text file, on Linux the compiled zones of it.
  if (windows_engine()) {
    fs::remove(thinned / "northamerica");
  } else {
    fs::remove(thinned / "America/New_York");
    fs::remove(thinned / "America/Chicago");
  }
  const auto before = tree_of(vault);
  const std::vector<std::vector<std::string>> commands = {
      {"rank", "--vault", vault.string()},
      {"surface", "--vault", vault.string()},
      {"write", "--vault", vault.string(), "create", "tasks/a.md", "--from-file",
       (dir / "note.md").string()}};

  {
    // A folder whose rules serve: the same commands run.
    const RulesAt whole(dir / "whole", rules);
    if (!whole.skip().empty()) GTEST_SKIP() << whole.skip();
    const auto r = whole.run({"surface", "--vault", vault.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  const RulesAt missing(dir / "missing", {});
  const RulesAt damaged(dir / "damaged", thinned);
  const std::string missing_line =
      windows_engine()
          ? "brisol-engine: the time-zone database cannot be read from " + missing.folder() +
                ": the tzdata folder must sit beside brisol-engine.exe: copy the whole download "
                "folder, not the exe alone\n"
          : "brisol-engine: the time-zone database cannot be read from /usr/share/zoneinfo: "
            "install the system's time-zone data (apt-get install tzdata)\n";
  // The vault's own zone is the one named, among all the region's zones.
  const std::string damaged_start =
      "brisol-engine: " + damaged.folder() + " lacks the time-zone rules of America/New_York and ";
  const std::string damaged_end =
      windows_engine()
          ? " other zones, which its release lists: the folder is damaged; copy the whole "
            "download folder again\n"
          : " other zone, which its release lists: the system's time-zone data is damaged; "
            "install it again (apt-get install --reinstall tzdata)\n";
  for (const auto& args : commands) {
    const auto gone = missing.run(args);
    EXPECT_EQ(gone.exit_code, 1) << args.front() << ": " << gone.err;
    EXPECT_EQ(gone.out, "") << args.front();
    EXPECT_EQ(gone.err, missing_line) << args.front();

    const auto broken = damaged.run(args);
    EXPECT_EQ(broken.exit_code, 1) << args.front() << ": " << broken.err;
    EXPECT_EQ(broken.out, "") << args.front();
    EXPECT_TRUE(broken.err.starts_with(damaged_start)) << broken.err;
    EXPECT_TRUE(broken.err.ends_with(damaged_end)) << broken.err;
    EXPECT_EQ(count_of(broken.err, "\n"), 1u) << broken.err;
    // The long path, never the 8.3 short form Windows keeps beside it.
    EXPECT_EQ(broken.err.find('~'), std::string::npos) << broken.err;
  }
  EXPECT_EQ(tree_of(vault), before);
  // What needs no date still answers.
  const auto version = damaged.run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "brisol-engine 0.1.5\n");
}

// A zone name no release knows is a mistake in the settings, not a damaged copy: the vault's
// settings are read as if it named none, the computer's zone plans the day, and the warning
// names the unknown name once, beside an example that is a real zone.
TEST(ZoneRulesCli, AZoneNoReleaseKnowsWarnsOnceAndTheComputersZoneApplies) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  make_vault(vault);
  write_file(vault / "config/ingest.yaml", "timezone: Mars/Olympus\n");
  RunOptions opts = kPinned;
  opts.tz = "America/Chicago";
  const auto r = run_engine({"rank", "--vault", vault.string()}, opts);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(count_of(r.out, "Mars/Olympus"), 1u) << r.out;
  EXPECT_NE(r.out.find("config/ingest.yaml: timezone: expected a zone name such as "
                       "America/New_York, found Mars/Olympus, so this computer's zone applies"),
            std::string::npos)
      << r.out;
  // The pinned clock is 08:00 in Chicago, the computer's zone (14:00 in UTC).
  EXPECT_NE(read_file(vault / "state/today.md").find("*Generated 2026-03-04 08:00 by manual*"),
            std::string::npos)
      << read_file(vault / "state/today.md");
}

}  // namespace
}  // namespace brisol::testing
