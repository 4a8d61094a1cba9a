// The time-zone rules as a student's copy of the engine may have them: missing, damaged (a region
// file, the zone tables or another file every copy holds gone), or asked for a zone no release
// knows. Against the Linux engine (the system's rules hidden
// or thinned in a mount namespace of its own) and the Windows one under Wine (a copy of the exe
// with a tzdata folder of its own, in a profile folder with an accent and a space).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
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
// `rules` named tzdata (no tzdata at all without `rules`); on Linux `rules` mounted over the
// system's folder (without `rules`, an empty file system over /usr/share, so that there is no
// folder at all). `folder` is set to the rules' folder as the engine names it.
class RulesAt {
 public:
  RulesAt(const fs::path& dir, const std::optional<fs::path>& rules) {
    if (windows_engine()) {
      const fs::path exe = std::getenv("BRISOL_TEST_WINDOWS_ENGINE");
      const fs::path download = dir / "Zo\u00eb M\u00fcller" / "brisol-engine";
      fs::create_directories(download);
      fs::copy_file(exe, download / "brisol-engine.exe");
      if (rules) copy_tree(*rules, download / "tzdata");
      opts_.env["BRISOL_TEST_WINDOWS_ENGINE"] = (download / "brisol-engine.exe").string();
      prefix_ = {engine_binary().string()};
      folder_ = shown_path(download / "tzdata");
      return;
    }
    if (run_program({"unshare", "-rm", "true"}).exit_code != 0) {
      skip_ = "no mount namespace can be made here (unshare -rm is refused)";
      return;
    }
    if (rules) {
      prefix_ = {"unshare", "-rm", "sh", "-c",
                 "mount --bind \"$0\" /usr/share/zoneinfo && exec \"$@\"", rules->string()};
    } else {
      prefix_ = {"unshare", "-rm", "sh", "-c", "mount -t tmpfs none /usr/share && exec \"$@\"",
                 "sh"};
    }
    prefix_.push_back(engine_binary().string());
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

// One region's rules gone: on Windows its text file, on Linux the compiled zones of it.
void remove_a_region(const fs::path& rules) {
  if (windows_engine()) {
    fs::remove(rules / "northamerica");
  } else {
    fs::remove(rules / "America/New_York");
    fs::remove(rules / "America/Chicago");
  }
}

// Only the files every whole copy holds, without a single rule.
fs::path required_files_alone(const fs::path& rules, const fs::path& to) {
  fs::create_directories(to);
  const std::vector<std::string> names =
      windows_engine()
          ? std::vector<std::string>{"zone1970.tab", "zone.tab", "version", "windowsZones.xml"}
          : std::vector<std::string>{"zone1970.tab", "zone.tab"};
  for (const std::string& name : names) fs::copy_file(rules / name, to / name);
  return to;
}

// The folder renamed away (as a student who copied the exe alone has it), or there but damaged:
// without a region file, without its zone tables (and a region file, so that the vault's zone is
// one the copy lacks), without the release's version or the map of Windows' zone names, or with
// no rules at all. Every command stops at its start with exit 1, names the folder by its long path
// and what it lacks, says what to do, and writes nothing, instead of planning in another zone.
// Only the folder that is not there is told to sit beside the exe.
TEST(ZoneRulesCli, MissingOrDamagedRulesStopEveryCommandSayingWhatToDo) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  make_vault(vault);
  write_file(dir / "note.md", "---\ntitle: A\n---\n");
  const fs::path rules = copy_of_rules(dir / "rules");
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

  const std::string damaged =
      windows_engine() ? "the folder is damaged; copy the whole download folder again"
                       : "the system's time-zone data is damaged; install it again (apt-get "
                         "install --reinstall tzdata)";
  // Each case: its name, the rules' folder as it is left, and the line's start and end around
  // the folder (the count of a region's zones differs between releases).
  struct Case {
    std::string name;
    std::optional<fs::path> rules;
    std::string before_folder, after_folder_start, end;
  };
  auto copy_without = [&](const std::string& name, const std::vector<std::string>& files) {
    const fs::path copy = copy_of_rules(dir / name);
    for (const std::string& file : files) ASSERT_TRUE(fs::remove(copy / file)) << file;
  };
  std::vector<Case> cases = {
      {"no folder", std::nullopt, "brisol-engine: the time-zone database cannot be read from ",
       windows_engine() ? ": the tzdata folder must sit beside brisol-engine.exe: copy the whole "
                          "download folder, not the exe alone\n"
                        : ": install the system's time-zone data (apt-get install tzdata)\n",
       ""},
      {"no region", copy_of_rules(dir / "no-region"), "brisol-engine: ",
       " lacks the time-zone rules of America/New_York and ",
       (windows_engine() ? " other zones, which its release lists: "
                         : " other zone, which its release lists: ") +
           damaged + "\n"},
      {"no tables", dir / "no-tables", "brisol-engine: ",
       " lacks zone1970.tab and zone.tab, which every copy of the folder holds: " + damaged + "\n",
       ""},
      {"no rules", required_files_alone(rules, dir / "no-rules"),
       "brisol-engine: the time-zone database cannot be read from ", ": " + damaged + "\n", ""},
  };
  remove_a_region(dir / "no-region");
  copy_without("no-tables", {"zone1970.tab", "zone.tab"});
  remove_a_region(dir / "no-tables");
  if (windows_engine()) {
    copy_without("no-version", {"version"});
    copy_without("no-map", {"windowsZones.xml"});
    cases.push_back({"no version", dir / "no-version", "brisol-engine: ",
                     " lacks version, which every copy of the folder holds: " + damaged + "\n",
                     ""});
    cases.push_back(
        {"no map", dir / "no-map", "brisol-engine: ",
         " lacks windowsZones.xml, which every copy of the folder holds: " + damaged + "\n", ""});
  }

  for (const Case& c : cases) {
    const RulesAt at(dir / ("at " + c.name), c.rules);
    const std::string start = c.before_folder + at.folder() + c.after_folder_start;
    for (const auto& args : commands) {
      const auto r = at.run(args);
      EXPECT_EQ(r.exit_code, 1) << c.name << ", " << args.front() << ": " << r.err;
      EXPECT_EQ(r.out, "") << c.name << ", " << args.front();
      if (c.end.empty()) {
        EXPECT_EQ(r.err, start) << c.name << ", " << args.front();
      } else {
        EXPECT_TRUE(r.err.starts_with(start) && r.err.ends_with(c.end) &&
                    count_of(r.err, "\n") == 1u)
            << c.name << ", " << args.front() << ": " << r.err;
      }
      // The long path, never the 8.3 short form Windows keeps beside it.
      EXPECT_EQ(r.err.find('~'), std::string::npos) << r.err;
    }
    if (c.name == "no region") {
      // What needs no date still answers.
      const auto version = at.run({"--version"});
      EXPECT_EQ(version.exit_code, 0);
      EXPECT_EQ(version.out, "brisol-engine 0.1.5\n");
    }
  }
  EXPECT_EQ(tree_of(vault), before);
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
