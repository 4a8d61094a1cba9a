// Whole-process runs of `commitments`: the proposals read from a loopback calendar feed, as
// lines and as the console's JSON document, and the confirm input turned into commitment notes,
// decline markers and the planning-day note.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/fake_service.hpp"
#include "support/lecture_feed.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

struct CommitmentsVault {
  TempDir dir;
  fs::path vault = dir / "vault";
  FakeService server;
  // extra_calendars is pasted after the school entry as raw YAML, so it needs the same two-space
  // indent and a final newline. The server member already exists when this body runs, which is why
  // its address can go into the config.
  explicit CommitmentsVault(std::string extra_calendars = "") {
    copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault);
    write_file(vault / "courses/cs-101.md", "---\ntitle: Intro to CS\nstatus: active\n---\n");
    write_file(vault / "config/ingest.yaml",
               "timezone: America/Chicago\ncalendars:\n  - name: school\n    ics_url: " +
                   server.base_url() + "/school.ics\n" + extra_calendars);
    server.reply("/school.ics", FakeReply::text(kLecture));
  }
  ProcessResult run(std::vector<std::string> args) const {
    std::vector<std::string> argv{"commitments", "--vault", vault.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_engine(argv, RunOptions{.faketime = "2025-03-04 07:00:00", .tz = "America/Chicago"});
  }
  // The answers file lies beside the vault, not in it, and each call overwrites it, so one test
  // can confirm several times in a row.
  ProcessResult confirm(const std::string& answers) const {
    write_file(dir / "answers.json", answers);
    return run({"--today", "2025-03-04", "--confirm", (dir / "answers.json").string()});
  }
};

TEST(CommitmentsCli, ProposalsAsLinesAndAsJson) {
  // The second calendar cannot be fetched here. It checks that one failing calendar gives a
  // warning while the school calendar's proposals still come through with exit code 0.
  CommitmentsVault v("  - name: phone\n    ics_url: 'cloud:google'\n");
  auto r = v.run({"--today", "2025-03-04"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "CS 101 Lecture (class) mon/wed 09:30-10:45\n");
  EXPECT_EQ(r.err, "warning: phone: fetch failed (no account on this vault)\n");
  EXPECT_TRUE(fs::exists(v.vault / "state/calendar-series.json"));

  r = v.run({"--today", "2025-03-04", "--json"});
  EXPECT_EQ(r.exit_code, 0);
  // The whole document is compared, so key order and spacing count too. With --json the fetch
  // warning also appears inside the document, where the console can read it.
  EXPECT_EQ(r.out,
            "{\"proposals\": [{\"course\": \"cs-101\", \"from\": \"2025-03-03\", \"kind\": "
            "\"class\", \"level\": \"hard\", \"meets\": [{\"days\": [\"mon\", \"wed\"], \"end\": "
            "\"10:45\", \"start\": \"09:30\"}], \"source_uid\": \"ics-series:cs101\", \"title\": "
            "\"CS 101 Lecture\", \"until\": null, \"when\": \"Mon/Wed 9:30\u201310:45am\", "
            "\"where\": null, \"window\": false}], \"uncovered_courses\": [], \"warnings\": "
            "[\"phone: fetch failed (no account on this vault)\"]}\n");

  // A bad date is a warning, never a failure.
  r = v.run({"--today", "someday"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("warning: bad --today \"someday\"; using today\n"), std::string::npos);
}

TEST(CommitmentsCli, ConfirmWritesTheCommitmentOnce) {
  CommitmentsVault v;
  ASSERT_EQ(v.run({"--today", "2025-03-04"}).exit_code, 0);
  auto r = v.confirm(R"({"mine": [{"source_uid": "ics-series:cs101", "level": "hard"}]})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"created\": 1, \"declined\": 0, \"warnings\": [], \"window\": null}\n");
  std::string note = read_file(v.vault / "commitments/cs-101-lecture.md");
  std::erase(note, '\r');  // notes are written with CR LF line ends
  const auto id_at = note.find("id: cmt_");
  ASSERT_NE(id_at, std::string::npos);
  // "id: cmt_" is 8 characters long, so the 10 characters after it are the part of the id that
  // differs between runs. Replacing them with fixed digits lets the whole note be compared.
  note.replace(id_at + 8, 10, "0123456789");
  EXPECT_EQ(note,
            "---\nid: cmt_0123456789\ntype: commitment\nkind: class\nlevel: hard\n"
            "title: CS 101 Lecture\ncourse: cs-101\n"
            "meets: [{days: [mon, wed], end: '10:45', start: '09:30'}]\nfrom: 2025-03-03\n"
            "source_uid: ics-series:cs101\nstatus: confirmed\nconfirmed_at: 2025-03-04\n---\n\n"
            "Found as a weekly series on your calendar.\n");
  const auto journal = journal_lines_of(v.vault);
  ASSERT_FALSE(journal.empty());
  EXPECT_NE(journal.back().find("\"op\": \"create\""), std::string::npos);
  EXPECT_NE(journal.back().find("commitments/cs-101-lecture.md"), std::string::npos);

  // Confirming the same series again is not an error: nothing is created and no warning is given.
  // A key that matches no proposal, as in the next call, is skipped with a warning.
  r = v.confirm(R"({"mine": [{"source_uid": "ics-series:cs101", "level": "hard"}]})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"created\": 0, \"declined\": 0, \"warnings\": [], \"window\": null}\n");

  r = v.confirm(R"({"mine": [{"source_uid": "ics-series:nope", "level": "hard"}]})");
  EXPECT_EQ(r.out,
            "{\"created\": 0, \"declined\": 0, \"warnings\": [\"ics-series:nope: not a current "
            "proposal; skipped\"], \"window\": null}\n");
}

TEST(CommitmentsCli, ConfirmLevelsDeclinesAndTheWindow) {
  CommitmentsVault v;
  ASSERT_EQ(v.run({"--today", "2025-03-04"}).exit_code, 0);
  // An unknown level skips the row without recording a decision, so the same series can still be
  // declined in the next call.
  auto r = v.confirm(R"({"mine": [{"source_uid": "ics-series:cs101", "level": "firm"}]})");
  EXPECT_EQ(r.out,
            "{\"created\": 0, \"declined\": 0, \"warnings\": [\"ics-series:cs101: level firm is "
            "not hard, soft or optional; skipped\"], \"window\": null}\n");

  r = v.confirm(R"({"not_mine": ["ics-series:cs101"]})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"created\": 0, \"declined\": 1, \"warnings\": [], \"window\": null}\n");
  // The marker's name is "declined-" plus the first 10 hex digits of the SHA-256 of the
  // source_uid, so the test can work out the path from the key alone.
  const auto marker =
      v.vault / ("commitments/declined-" + sha256_hex("ics-series:cs101").substr(0, 10) + ".md");
  std::string text = read_file(marker);
  std::erase(text, '\r');
  EXPECT_NE(text.find("status: declined\nsource_uid: ics-series:cs101\n---\n"), std::string::npos);
  // The decline marker takes the series out of the proposals, so the listing is now empty.
  EXPECT_EQ(v.run({"--today", "2025-03-04"}).out, "");

  // The window is a JSON string that itself holds a YAML list. Sending it twice gives "created"
  // and then "unchanged"; the different window after that gives "updated".
  const std::string window = R"({"window": "[{days: [mon, tue], start: '08:00', end: '18:00'}]"})";
  EXPECT_NE(v.confirm(window).out.find("\"window\": \"created\""), std::string::npos);
  EXPECT_NE(read_file(v.vault / "commitments/planning-day.md").find("kind: planning-day"),
            std::string::npos);
  EXPECT_NE(v.confirm(window).out.find("\"window\": \"unchanged\""), std::string::npos);
  EXPECT_NE(v.confirm(R"({"window": "[{days: [mon], start: '07:00', end: '18:00'}]"})")
                .out.find("\"window\": \"updated\""),
            std::string::npos);
}

TEST(CommitmentsCli, BadConfirmInputStopsBeforeWriting) {
  CommitmentsVault v;
  const struct {
    std::string answers;
    std::string message;
  } cases[] = {
      {"nope", "--confirm is not JSON ("},
      {"[]", "--confirm is not a JSON object"},
      {R"({"mine": 1})", "mine is not a list"},
      {R"({"mine": [{"level": "hard"}]})", "a mine row has no source_uid"},
      {R"({"not_mine": "x"})", "not_mine is not a list"},
      {R"({"not_mine": [1]})", "a not_mine key is not a string"},
      {R"({"window": 3})", "window is not a string"},
      {R"({"window": "[]"})", "window [] names no day"},
      {R"({"window": "nope"})", "nope is not a sequence"},
  };
  for (const auto& c : cases) {
    const auto r = v.confirm(c.answers);
    EXPECT_EQ(r.exit_code, 2) << c.answers;
    // rfind with position 0 tests for a prefix. The rest of the message, such as the parser's own
    // words after "(", is left open.
    EXPECT_EQ(r.err.rfind("brisol-engine: " + c.message, 0), 0u) << r.err;
    // The folder must not even exist, which shows that the input was rejected before the first
    // write.
    EXPECT_FALSE(fs::exists(v.vault / "commitments")) << c.answers;
  }
  write_file(v.dir / "answers.json", "{}");
  // With --confirm a bad date is an error, unlike the plain listing, which warns and uses today:
  // here the date would end up in notes.
  auto r = v.run({"--today", "someday", "--confirm", (v.dir / "answers.json").string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "brisol-engine: bad --today \"someday\"\n");
  r = v.run({"--confirm", (v.dir / "missing.json").string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err.rfind("brisol-engine: --confirm ", 0), 0u);
}

TEST(CommitmentsCli, AConfirmStoppedMidwaySaysWhichNotesWereWrittenAndJournaled) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  CommitmentsVault v;
  ASSERT_EQ(v.run({"--today", "2025-03-04"}).exit_code, 0);
  // The commitment is written; the listing of commitments/ that the planning day's window needs
  // then fails.
  write_file(v.dir / "answers.json",
             R"({"mine": [{"source_uid": "ics-series:cs101", "level": "hard"}],
                 "window": "[{days: [mon], start: '07:00', end: '18:00'}]"})");
  // Runs the confirm with the fault library loaded. n is the number of the call to fail; with 0
  // the run goes through and just leaves its log of calls.
  auto confirm = [&](long n) {
    RunOptions at{.faketime = "2025-03-04 07:00:00", .tz = "America/Chicago"};
    at.env["LD_PRELOAD"] = (tools_dir() / "libfail_call.so").string();
    at.env["BRISOL_FAULT_ROOT"] = fs::canonical(v.vault).string();
    at.env["BRISOL_FAULT_AT"] = std::to_string(n);
    at.env["BRISOL_FAULT_LISTINGS"] = "1";
    at.env["BRISOL_FAULT_LOG"] = (v.dir / "calls.txt").string();
    // AddressSanitizer refuses to start when another library is loaded ahead of its runtime, which
    // LD_PRELOAD causes, so its order check is turned off.
    at.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    return run_engine({"commitments", "--vault", v.vault.string(), "--today", "2025-03-04",
                       "--confirm", (v.dir / "answers.json").string()},
                      at);
  };
  // The call to fail, counted on a copy of the vault.
  const fs::path kept = v.dir / "kept";
  copy_tree(v.vault, kept);
  ASSERT_EQ(confirm(0).exit_code, 0);
  // The counting run wrote the notes, so the vault is put back as it was. Otherwise the second run
  // would find the commitment in place and the counted number could point at a different call.
  fs::remove_all(v.vault);
  copy_tree(kept, v.vault);
  long listing = 0;
  // The folder may also be listed before the note exists. Only a listing after the rename that
  // puts the note in place gives a confirm that stops halfway.
  bool created = false;
  for (const std::string& line : lines_of(read_file(v.dir / "calls.txt"))) {
    if (line.find(" rename") != std::string::npos &&
        line.ends_with("commitments/cs-101-lecture.md")) {
      created = true;
    } else if (created && line.find(" opendir ") != std::string::npos &&
               line.ends_with("/commitments")) {
      // stol reads the number at the start of the log line and stops at the first character that
      // is not a digit. That number is what the next confirm is told to fail.
      listing = std::stol(line);
      break;
    }
  }
  ASSERT_NE(listing, 0) << read_file(v.dir / "calls.txt");

  // Counted after the restore and before the failing run, so the loop below looks at just the
  // records that run added.
  const std::size_t before = journal_lines_of(v.vault).size();
  const ProcessResult r = confirm(listing);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(
      r.err.ends_with("commitments: cannot be listed (Input/output error); written and journaled: "
                      "commitments/cs-101-lecture.md; the rest was not written\n"))
      << r.err;
  // What it says was written is in the notes and in the journal, and nothing else is.
  EXPECT_TRUE(fs::exists(v.vault / "commitments/cs-101-lecture.md"));
  const auto journal = journal_lines_of(v.vault);
  std::set<std::string> paths;
  for (std::size_t i = before; i < journal.size(); ++i) {
    auto record = parse_json(journal[i]);
    ASSERT_TRUE(record) << journal[i];
    // A record without a path adds an empty string, which makes the comparison below fail instead
    // of passing unnoticed.
    paths.insert(record->value("path", ""));
  }
  EXPECT_EQ(paths, (std::set<std::string>{"commitments/cs-101-lecture.md"}));
  for (const std::string& name : files_in(v.vault / "state")) {
    EXPECT_FALSE(name.starts_with(".unfinished-")) << name;
  }
}

}  // namespace
}  // namespace brisol::testing
