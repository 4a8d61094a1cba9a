// Whole-process runs of `coursework` under a pinned clock and zone: the run records, the runner
// log, dry runs, configuration problems, and a site credential missing from a real (private)
// gnome-keyring. The command always exits 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/keyring_session.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

using Lines = std::vector<std::string>;

// The date here is also in the file name that run_records opens, so the two must change together.
// Eight in the morning is the same date in Chicago and in UTC.
const RunOptions kCourseworkPinned{.faketime = "2024-02-20 08:00:00", .tz = "America/Chicago"};

ProcessResult coursework(const fs::path& vault, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"coursework", "--vault", vault.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_engine(args, kCourseworkPinned);
}

// Blank lines are skipped, so the size of the result is the number of records and tests can index
// them by position.
std::vector<JsonValue> run_records(const fs::path& vault) {
  std::vector<JsonValue> records;
  for (const auto& line : lines_of(read_file(vault / "state/runs/2024-02-20.jsonl"))) {
    if (!line.empty()) records.push_back(*parse_json(line));
  }
  return records;
}

TEST(CourseworkCli, DisabledSourcesStillRecordTheRun) {
  TempDir dir;
  // One source is switched off with a boolean and the other with the number 0; both spellings must
  // count as off.
  write_file(dir / "config/ingest.yaml",
             "coursework:\n  zybooks: {enabled: false}\n  vhl: {enabled: 0}\n");
  const auto r = coursework(dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(read_file(dir / "state/runner-log.md")
                .find("local ok coursework (0 assignments; 0 created, 0 updated)"),
            std::string::npos)
      << read_file(dir / "state/runner-log.md");
  const auto records = run_records(dir.path());
  // One start, three steps and one end make five. This is an ASSERT because the indexing below
  // would run past the end of a shorter list.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0]["phase"], "start");
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(records[i]["phase"], "step");
  EXPECT_EQ(records[4]["phase"], "end");
  EXPECT_EQ(records[4]["result"], "ok");
  EXPECT_EQ(records[4]["steps"].size(), 3u);
  EXPECT_EQ(records[4]["steps"][2]["name"], "sync");

  // A given run id writes no start record.
  TempDir given;
  // This vault is an empty directory, so the run also has to succeed with no config/ingest.yaml at
  // all.
  const auto g = coursework(given.path(), {"--run-id", "coursework-manual-1"});
  EXPECT_EQ(g.exit_code, 0) << g.err;
  const auto given_records = run_records(given.path());
  // Without the start record the five become four, which moves the end record from index 4 to
  // index 3.
  ASSERT_EQ(given_records.size(), 4u);
  EXPECT_EQ(given_records[3]["run_id"], "coursework-manual-1");
}

TEST(CourseworkCli, DryRunWritesNoRecord) {
  TempDir dir;
  // The unknown zone gives the dry run something to report, so the exact match on its output also
  // shows that nothing else is printed.
  write_file(dir / "config/ingest.yaml", "timezone: Mars/Base\n");
  const auto r = coursework(dir.path(), {"--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "WARN bad timezone 'Mars/Base' (no time zone found with key Mars/Base); using "
            "America/Chicago\n");
  // The test created only config/, so either directory could exist only if the dry run had written
  // it.
  EXPECT_FALSE(fs::exists(dir / "state"));
  EXPECT_FALSE(fs::exists(dir / "tasks"));
}

TEST(CourseworkCli, ConfigurationThatIsNotUtf8) {
  TempDir dir;
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and not a continuation
  // byte, so the text cannot be decoded.
  write_file(dir / "config/ingest.yaml", "timezone: \"\xc3\x28\"\n");
  const auto r = coursework(dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Only the start of the warning is compared, which leaves the reason in the parentheses free to
  // change.
  EXPECT_TRUE(r.out.starts_with("WARN coursework pass failed (")) << r.out;
  EXPECT_NE(read_file(dir / "state/runner-log.md").find("local WARN coursework (0 assignments"),
            std::string::npos);
}

TEST(CourseworkCli, ApprovedMapCardFirstThenAMissingKeyringCredential) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  // Only OLD1 is mapped at first, so finding NEW2 in this file at the end proves that the approved
  // card was applied.
  write_file(vault / "config/ingest.yaml",
             "coursework:\n  zybooks:\n    enabled: true\n    credential_target: zy\n"
             "    courses:\n      OLD1: {course: cs-1, label: CS 1}\n");
  write_file(vault / "approvals/map-new.md",
             "---\nid: appr_00000000a1\ntype: approval\nkind: coursework-map\nstatus: approved\n"
             "source: zybooks\nmap_key: NEW2\ncourse: cs-2\n---\nPick the course.\n");
  // The engine is started by a shell here, so kCourseworkPinned does not reach it and the zone and
  // clock are set in the script. The closing echo turns the engine's exit code into the last line
  // of output.
  const std::string script = "TZ=America/Chicago " + pinned_clock_shell("@2024-02-20 08:00:00") +
                             engine_binary().string() + " coursework --vault " + vault.string() +
                             "; echo \"exit $?\"\n";
  const auto r = run_in_keyring_session(dir.path(), script);
  const Lines out = lines_of(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out << r.err;
  // The mapping is printed ahead of the fetch warning, which fixes the order: cards first, then
  // sources.
  EXPECT_EQ(out[0], "coursework: mapped NEW2 to cs-2");
  EXPECT_EQ(out[1], windows_engine() ? "WARN zybooks: fetch failed (no credential 'zy' in "
                                       "Credential Manager (error 1168)); nothing changed"
                                     : "WARN zybooks: fetch failed (no credential 'zy' in the "
                                       "Secret Service); nothing changed");
  EXPECT_EQ(out[2], "exit 0");
  // The mapping stays in the file even though the fetch after it failed.
  EXPECT_NE(read_file(vault / "config/ingest.yaml").find("NEW2"), std::string::npos);
}

}  // namespace
}  // namespace brisol::testing
