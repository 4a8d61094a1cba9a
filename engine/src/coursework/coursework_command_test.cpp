/*
 * Drives run_coursework end to end against a fake zyBooks site, a fake service, a fixed clock and
 * a temporary vault, then compares the printed lines with the files left behind. The fixture
 * starts from a working account with one finished lab, and each test changes what it needs before
 * calling run(). Expected dates, run ids and record file names all depend on the fixture's clock
 * and zone. The CourseworkText tests at the end call the text and configuration helpers directly,
 * without a vault.
 */
#include "coursework/coursework_command.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/fake_service.hpp"
#include "support/fake_zybooks.hpp"
#include "support/support.hpp"
#include "support/test_dates.hpp"
#include "text/canonical_json.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::coursework {
namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using testing::FakeReply;
using testing::FakeZybooks;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Lines = std::vector<std::string>;

// Ends inside the `zybooks` block, so a test can append a key to that block by indenting it four
// spaces. There is no `vhl` block, which leaves that source off. The credential target has to
// equal the key under which the fixture stores the sign-in.
constexpr std::string_view kConfig =
    "coursework:\n"
    "  zybooks:\n"
    "    enabled: true\n"
    "    credential_target: zy\n"
    "    courses: {DEMO101Spring2025: {course: cs-1010, label: \"CS 1010\"}}\n"
    "    categories: {Lab: lab}\n";

// One lab with two traps. The earlier due date stands second, so taking the first would be
// noticed; 05:00 UTC on 28 February is 23:00 on the 27th in Chicago, six hours behind. The scores
// add up to 7 + 6 = 13 for a section worth 10, and the expected card says 10 of 10, so the cap is
// covered as well.
JsonValue lab_payload() {
  return *parse_json(R"({"assignments": [{
      "assignment_id": 555, "title": "Lab 1 basics",
      "due_dates": [{"date": "2024-03-01T05:00:00Z"}, {"date": "2024-02-28T05:00:00Z"}],
      "sections": [{"chapter_number": 1, "section_number": 1, "title": "Intro",
                    "total_points": 10}],
      "section_scores": [{"chapter_number": 1, "section_number": 1,
                          "participation_earned": 7, "challenge_earned": 6}]}]})");
}

// Every file under the folder, by path, with its bytes.
std::string tree_of(const fs::path& root) {
  std::vector<fs::path> files;
  if (fs::exists(root)) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  // Directory iteration has no fixed order; sorting makes the text comparable between runs and
  // machines.
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& file : files) {
    all += fs::relative(file, root).generic_string() + "\n" + read_file(file) + "\n";
  }
  return all;
}

// The file name is the day of the fixture's clock, so a test that moves the clock to another day
// can't use this helper as it is.
std::vector<JsonValue> run_records(const fs::path& vault) {
  std::vector<JsonValue> records;
  for (const auto& line : testing::lines_of(read_file(vault / "state/runs/2024-02-20.jsonl"))) {
    if (!line.empty()) records.push_back(*parse_json(line));
  }
  return records;
}

// The computer's zone is Chicago and its clock reads 2024-02-20 08:00 there.
class CourseworkRun : public ::testing::Test {
 protected:
  CourseworkRun() {
    // This is 14:00 UTC, the hour that appears in the run id. Chicago and UTC are on the same date
    // then, so the day is the same whichever zone is asked.
    fake_.clock = chr::sys_days{ymd(2024, 2, 20)} + chr::hours{14};
    fake_.zone = "America/Chicago";
    write_file(vault_ / "config/ingest.yaml", kConfig);
    credentials_.entries["zy"] = {"me@x.edu", "pw", std::nullopt};
    // The fake site answers at once: the bound only has to outlast a loaded machine (a sanitized
    // run at full load took over a second); the tests of a slow site set their own.
    options_.zybooks = ZybooksSite{zy_.api_base(), "https://web.example", chr::milliseconds{30000}};
    // Both callbacks hold `this`, so sign-ins come from the fixture's store and printed lines land
    // in `out_` instead of the console.
    options_.read_credential = [this](std::string_view target) {
      return credentials_.read(target);
    };
    options_.print_line = [this](std::string_view line) { out_.emplace_back(line); };
    // The failure tests rely on this token and account number: they look for TOK in the written
    // files and replace the item list of account 77.
    zy_.serve_account("TOK", 77, {"DEMO101Spring2025"});
    zy_.serve_assignments("DEMO101Spring2025", lab_payload());
  }

  // Clears the earlier lines first, so each call returns only its own. Without a given run id, a
  // real run starts its own record.
  Lines run(bool dry_run = false) {
    out_.clear();
    run_coursework(vault_.path(), dry_run, "cli", std::nullopt, options_);
    return out_;
  }
  std::string file(std::string_view rel) { return read_file(vault_ / rel); }

  platform::FakePlatform fake_;
  // Has to come after `fake_`, which it refers to. Members are built in this order and destroyed
  // in reverse, so the fake platform is in place before the vault and the site exist and outlasts
  // them both.
  platform::ScopedPlatform scoped_{fake_};
  TempDir vault_;
  FakeZybooks zy_;
  platform::FakeCredentialStore credentials_;
  CourseworkOptions options_;
  Lines out_;
};

// Follows one lab through the local path into each thing a run leaves: the task note, the approval
// card, the runner log and the run records.
TEST_F(CourseworkRun, ZybooksAssignmentBecomesATaskWithACompletionProposal) {
  EXPECT_EQ(run(), (Lines{
                       "created cs-1010-lab-1-basics",
                       "proposed done: cs-1010-lab-1-basics (zybooks 100%)",
                       "WARN zybooks: Lab 1 basics: 2 due dates; using the earliest "
                       "(2024-02-27T23:00)",
                   }));
  const auto requests = zy_.server.requests();
  // Three requests: the sign-in, the account's item list and the assignments of its one book. The
  // last carries the token twice, as a header and as a query value.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, R"({"email": "me@x.edu", "password": "pw"})");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer TOK");
  EXPECT_EQ(requests[2].query.at("auth_token"), "TOK");

  std::string golden =
      "---\n"
      "title: \"CS 1010 Lab 1 basics\"\n"
      "course: \"cs-1010\"\n"
      "domain: school\n"
      "due: 2024-02-27T23:00\n"
      "effort_hours: 0.25\n"
      "effort_confidence: low\n"
      "effort_source: inferred\n"
      "importance: 3\n"
      "importance_reason: \"zyBooks lab worth 10 points across 1 sections; per-category "
      "importance from config\"\n"
      "status: active\n"
      "progress: 0\n"
      "created_by: zybooks\n"
      "source_uid: \"zybooks:555\"\n"
      "id: task_0001020304\n"
      "---\n"
      "\n"
      "1 zyBooks section(s), 10 points.\n"
      "\n"
      "- 1.1 Intro\n";
  // The note on disk has CRLF line ends, so the expected text is converted before the comparison;
  // a stray bare newline in the file would fail the test.
  std::string crlf;
  for (char c : golden) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(file("tasks/cs-1010-lab-1-basics.md"), crlf);
  const std::string card = file("approvals/amend-cs-1010-lab-1-basics-done.md");
  EXPECT_NE(card.find("zyBooks reports 10 of 10 points earned (100%)"), std::string::npos) << card;

  const std::string summary =
      "coursework (1 assignments; 1 created, 0 updated; zybooks: Lab 1 basics: 2 due dates; "
      "using the earliest (2024-02-27T23:00))";
  EXPECT_NE(file("state/runner-log.md").find("local WARN " + summary), std::string::npos)
      << file("state/runner-log.md");
  const auto records = run_records(vault_.path());
  // One start record, three steps (zybooks, vhl, sync) and one end record.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0]["phase"], "start");
  const JsonValue& end = records[4];
  EXPECT_EQ(end["phase"], "end");
  EXPECT_EQ(end["result"], "WARN");
  EXPECT_EQ(end["summary"], summary);
  EXPECT_EQ(end["runner"], "coursework");
  EXPECT_EQ(end["run_id"], "coursework-2024-02-20T14:00:00Z");
  // Only a lower bound, because the exact number depends on how many records the writers journal
  // for a task and its proposal.
  EXPECT_GE(end["journal_records"].get<std::int64_t>(), 2);
  // The due-date warning marks only the zybooks step. The vhl step is recorded with no items
  // although that source isn't configured, and sync has its own counts.
  EXPECT_EQ(canonical_json(end["steps"]), canonical_json(*parse_json(R"j([
      {"name": "zybooks", "result": "WARN", "counts": {"items": 1},
       "message": "zybooks: Lab 1 basics: 2 due dates; using the earliest (2024-02-27T23:00)"},
      {"name": "vhl", "result": "ok", "counts": {"items": 0}, "message": ""},
      {"name": "sync", "result": "ok",
       "counts": {"created": 1, "updated": 0, "skipped": 0, "archived": 0}, "message": ""}])j")));

  // A second run updates nothing and proposes nothing again.
  const Lines again = run();
  // Warnings are printed after the report, so the last line is the repeated due-date warning. The
  // lines before it aren't fixed here, except that none may announce a proposal.
  EXPECT_EQ(again.back(),
            "WARN zybooks: Lab 1 basics: 2 due dates; using the earliest (2024-02-27T23:00)");
  EXPECT_EQ(std::count_if(again.begin(), again.end(),
                          [](const std::string& l) { return l.starts_with("proposed"); }),
            0);
}

TEST_F(CourseworkRun, DryRunReportsAndWritesNothing) {
  // No proposal is announced yet: the lab's task would only be created, so the vault holds no note
  // with its uid.
  EXPECT_EQ(run(true), (Lines{
                           "would create cs-1010-lab-1-basics (due 2024-02-27T23:00)",
                           "WARN zybooks: Lab 1 basics: 2 due dates; using the earliest "
                           "(2024-02-27T23:00)",
                       }));
  // A task already carrying the assignment's uid: the proposal is only announced.
  const std::string task =
      "---\nid: task_00000000a1\ntitle: Lab\nstatus: active\nsource_uid: zybooks:555\n"
      "due: 2024-02-27T23:00\n---\nbody\n";
  // The uid stands without quotes here, while the importer writes it quoted; both have to lead to
  // the same task.
  write_file(vault_ / "tasks/lab.md", task);
  const Lines lines = run(true);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "would propose done: lab (zybooks 100%)"),
            lines.end());
  // Comparing the whole tree shows that two dry runs left no task, card, journal, runner log or
  // run record. The extra newline after each file's text comes from tree_of.
  EXPECT_EQ(tree_of(vault_.path()),
            "config/ingest.yaml\n" + std::string(kConfig) + "\ntasks/lab.md\n" + task + "\n");
}

// Each case breaks one reply of the site, runs the command for real and expects a single line.
// Signing in, listing the books and fetching the assignments are each covered, as are bad JSON, an
// HTTP error, an oversized reply and a timeout.
TEST_F(CourseworkRun, EachSiteFailureIsOneWarningAndChangesNothing) {
  const std::string items = FakeZybooks::items_path(77);
  FakeReply slow = FakeReply::json({{"success", true}});
  // The reply takes 2.5 seconds and its case allows one, so the timeout strikes well before the
  // answer.
  slow.delay = chr::milliseconds{2500};
  FakeReply huge = FakeReply::text("");
  // A chunked reply announces no length in advance, so the limit has to be noticed while the body
  // arrives. The filler goes ten bytes past 33554432, which is 32 x 1024 x 1024.
  huge.chunked = true;
  huge.filler_bytes = kCourseworkReplyLimit + 10;
  const struct {
    std::string path;
    FakeReply reply;
    std::string warning;  // the whole line, or its start when it ends in "..."
    chr::milliseconds timeout{30000};
  } cases[] = {
      {"/v1/signin", FakeReply::json({{"session", {{"auth_token", "TOK"}}}}),
       "WARN zybooks: fetch failed (zybooks signin rejected (bad credentials or SSO-only "
       "account)); nothing changed"},
      {items, FakeReply::json({{"success", false}}),
       "WARN zybooks: session invalid (zybooks item list reported success=false (no detail)); "
       "nothing changed"},
      {items, FakeReply::text("TOK pw", 500),
       "WARN zybooks: fetch failed (HTTP status 500); nothing changed"},
      {items, FakeReply::text("oops TOK"),
       "WARN zybooks: fetch failed (JSONDecodeError: invalid literal at line 1, column 1); "
       "nothing changed"},
      // The limit is reached however slow the machine: 32 MB through a loaded Wine took over 30 s.
      {items, huge, "WARN zybooks: fetch failed (feed larger than 33554432 bytes); nothing changed",
       chr::minutes{20}},
      {items, slow, "WARN zybooks: fetch failed (Operation timed out...", chr::milliseconds{1000}},
      {items, FakeReply::json({{"success", false}, {"error", "bad token TOK for me@x.edu"}}),
       "WARN zybooks: session invalid (zybooks item list reported success=false (bad token "
       "<redacted> for me@x.edu)); nothing changed"},
      {"/v1/zybook/DEMO101Spring2025/assignments",
       FakeReply::json({{"success", false}, {"message", "TOK"}}),
       "WARN zybooks: session invalid (zybooks assignment fetch for DEMO101Spring2025 reported "
       "success=false (<redacted>)); nothing changed"},
  };
  for (const auto& c : cases) {
    // The case before may have replaced any of these replies, so the good ones are restored before
    // one is broken again.
    zy_.serve_account("TOK", 77, {"DEMO101Spring2025"});
    zy_.serve_assignments("DEMO101Spring2025", lab_payload());
    zy_.server.reply(c.path, c.reply);
    options_.zybooks.timeout = c.timeout;
    const Lines lines = run();
    // Exactly one line also means that a failed source doesn't add "0 assignments parsed" on top
    // of its own warning.
    ASSERT_EQ(lines.size(), 1u) << c.warning;
    // The transport's timeout message goes on with details that vary, so only the start, without
    // the three dots, and the fixed end are compared.
    if (c.warning.ends_with("...")) {
      EXPECT_TRUE(lines[0].starts_with(c.warning.substr(0, c.warning.size() - 3))) << lines[0];
      EXPECT_TRUE(lines[0].ends_with("; nothing changed")) << lines[0];
    } else {
      EXPECT_EQ(lines[0], c.warning);
    }
    // The vault is shared by all the cases, so a task or card written by any of them would show
    // from then on.
    EXPECT_FALSE(fs::exists(vault_ / "tasks")) << c.warning;
    EXPECT_FALSE(fs::exists(vault_ / "approvals")) << c.warning;
  }
  // No secret reached any file.
  const std::string files = tree_of(vault_.path());
  // Several replies above contain the token. Finding "<redacted>" as well proves that such a
  // message did reach the files, so the missing token isn't just the result of nothing having been
  // written.
  EXPECT_EQ(files.find("TOK"), std::string::npos);
  EXPECT_NE(files.find("<redacted>"), std::string::npos);

  // Nothing listens any more.
  options_.zybooks.timeout = chr::milliseconds{1000};
  options_.zybooks.api_base = "http://127.0.0.1:1/v1";
  // A refused connection normally fails at once; the short timeout bounds the wait where it
  // doesn't. Only the start of the line is compared, since the rest is the transport's own text.
  const Lines refused = run();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].starts_with("WARN zybooks: fetch failed (")) << refused[0];
}

TEST_F(CourseworkRun, IgnoredAndUnmappedBooks) {
  // The four spaces put `ignore` into the `zybooks` block that ends kConfig.
  write_file(vault_ / "config/ingest.yaml", std::string(kConfig) + "    ignore: [OLD]\n");
  zy_.serve_account("TOK", 77, {"OLD", "NEW\nX"});
  // An ignored book is an ordinary report line, an unmapped one a warning. The line break in the
  // second book's code is printed as a space, so it can't split the output. No "0 assignments
  // parsed" follows, because the unmapped book explains the empty result.
  EXPECT_EQ(run(), (Lines{"zybook OLD ignored per config",
                          "WARN zybooks: zybook NEW X not in config; skipped"}));
  // No books at all: the source counts as failed.
  zy_.serve_account("TOK", 77, {});
  EXPECT_EQ(run(), (Lines{"WARN zybooks: 0 assignments parsed; treating as failure"}));
}

TEST_F(CourseworkRun, ConfigurationProblems) {
  // The zone is checked even though no source is enabled, so this warning stands alone.
  write_file(vault_ / "config/ingest.yaml", "timezone: Mars/Base\n");
  EXPECT_EQ(run(), (Lines{"WARN bad timezone 'Mars/Base' (no time zone found with key "
                          "Mars/Base); using America/Chicago"}));
  // Both blocks exist but have falsy flags: nothing is gathered, nothing is printed and the run
  // still ends "ok" in the runner log.
  write_file(vault_ / "config/ingest.yaml",
             "coursework: {zybooks: {enabled: 0}, vhl: {enabled: ''}}\n");
  EXPECT_EQ(run(), Lines{});
  EXPECT_NE(
      file("state/runner-log.md").find("local ok coursework (0 assignments; 0 created, 0 updated)"),
      std::string::npos)
      << file("state/runner-log.md");
  // Broken YAML and invalid UTF-8 take different ways. The first comes back as a warning beside a
  // usable configuration, and the pass goes on; the second makes the read itself fail, which gives
  // "coursework pass failed".
  write_file(vault_ / "config/ingest.yaml", "coursework: [\n");
  const Lines unreadable = run();
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_TRUE(unreadable[0].starts_with("WARN config unreadable: ")) << unreadable[0];
  write_file(vault_ / "config/ingest.yaml", "timezone: \"\xff\"\n");
  const Lines not_utf8 = run();
  ASSERT_EQ(not_utf8.size(), 1u);
  EXPECT_TRUE(not_utf8[0].starts_with("WARN coursework pass failed (")) << not_utf8[0];
}

// With a session the site is still read locally, but its payload goes to the service, whose rows
// become the tasks.
TEST_F(CourseworkRun, WithASessionTheServiceBuildsTheItems) {
  testing::FakeService service;
  write_file(vault_ / "config/cloud.yaml",
             "api_base: " + service.base_url() +
                 "\nanon_key: k\nsession_credential_target: s\naccount_id: a\n");
  credentials_.entries["s"] = {"", R"({"access_token": "A"})", std::nullopt};
  // The session is loaded without CourseworkOptions, so the fixture's read_credential callback
  // doesn't serve it; the store has to be installed for the platform as well.
  platform::ScopedCredentialStore store(credentials_);
  const JsonValue row = {{"due", "2024-02-27T23:00"},
                         {"uid", "zybooks:555"},
                         {"slug", "cs-1010-lab-1-basics"},
                         {"title", "CS 1010 Lab 1 basics"},
                         {"course", "cs-1010"},
                         {"effort_hours", 0.25},
                         {"importance", 3},
                         {"created_by", "zybooks"}};
  // The reply says nothing about completion, so the 100% in the expected proposal comes from the
  // zyBooks payload, by way of the run's completion reports.
  service.reply(
      "/ingest-coursework",
      FakeReply::json(JsonValue{
          {"assignments", {row}},
          {"proposals",
           {JsonValue{{"key", "OTHER202"}, {"source", "zybooks"}, {"label", "OTHER 202"}}}}}));
  EXPECT_EQ(run(), (Lines{"created cs-1010-lab-1-basics",
                          "proposed done: cs-1010-lab-1-basics (zybooks 100%)",
                          "WARN zybooks: not mapped; proposed (map-zybooks-other202.md)"}));
  ASSERT_EQ(service.requests().size(), 1u);
  const auto body = parse_json(service.last_request().body);
  ASSERT_TRUE(body.has_value());
  // The service receives the site's answer as it was, along with the zone's name; the
  // configuration has no `timezone`, so the default is sent.
  EXPECT_EQ((*body)["sources"][0]["books"][0]["payload"], lab_payload());
  EXPECT_EQ((*body)["timezone"], "America/Chicago");
  EXPECT_NE(file("tasks/cs-1010-lab-1-basics.md").find("source_uid: \"zybooks:555\""),
            std::string::npos);
  // The result is "ok" although a WARN line was printed: the only warning is a proposal notice,
  // and those don't count against a run.
  EXPECT_NE(file("state/runner-log.md").find("local ok coursework (1 assignments; 1 created"),
            std::string::npos)
      << file("state/runner-log.md");
}

// The rejected notices each break one rule: a space in the head, an empty head, an empty tail, a
// parenthesis inside the tail, a missing closing one, and text after it.
TEST(CourseworkText, ProposalNoticesFailurePhrasesAndSummary) {
  const struct {
    const char* text;
    bool notice;
  } notices[] = {
      {"zybooks: not mapped; proposed (approvals/map-x.md)", true},
      {"BOOK1: not mapped; proposed (x)", true},
      {"BOOK 1: not mapped; proposed (x)", false},
      {": not mapped; proposed (x)", false},
      {"B: not mapped; proposed ()", false},
      {"B: not mapped; proposed (a(b)", false},
      {"B: not mapped; proposed (ab", false},
      {"B: not mapped; proposed (ab) ", false},
  };
  for (const auto& c : notices) EXPECT_EQ(is_proposal_notice(c.text), c.notice) << c.text;

  EXPECT_TRUE(has_failure_phrase("x: 0 assignments parsed; treating as failure"));
  EXPECT_FALSE(has_failure_phrase("zybooks: Lab: no due date; skipped"));

  // The failure is second in the list but leads the summary, and the note that stood before it is
  // only counted, as "+1 more".
  EXPECT_EQ(coursework_summary(12, 3, 1,
                               {"vhl: note",
                                "zybooks: fetch failed (x); nothing "
                                "changed"}),
            "coursework (12 assignments; 3 created, 1 updated; zybooks: fetch failed (x); nothing "
            "changed (+1 more))");
  EXPECT_EQ(coursework_summary(0, 0, 0, {}), "coursework (0 assignments; 0 created, 0 updated)");
}

TEST(CourseworkText, TimeZoneAndEnabledFlags) {
  std::vector<std::string> warnings;
  // All calls share one list of warnings, so the check for an empty list covers both the missing
  // key and the valid zone before it.
  const auto zone = [&](std::string_view text) {
    return coursework_time_zone(*parse_yaml_document(text), warnings)->name();
  };
  EXPECT_EQ(zone("{}"), "America/Chicago");
  EXPECT_EQ(zone("timezone: Europe/Paris"), "Europe/Paris");
  EXPECT_TRUE(warnings.empty());
  // A list has no text form, so the warning names the zone None, without quotes.
  EXPECT_EQ(zone("timezone: [a]"), "America/Chicago");
  EXPECT_EQ(warnings.back(),
            "bad timezone None (no time zone found with key None); using America/Chicago");

  // Any non-empty text is truthy, even "yes please". In the last row `enabled` is an element of a
  // list, not a key, so nothing is found.
  for (const auto& [text, enabled] :
       std::vector<std::pair<std::string, bool>>{{"enabled: yes please", true},
                                                 {"enabled: true", true},
                                                 {"enabled: 0", false},
                                                 {"enabled: false", false},
                                                 {"other: 1", false},
                                                 {"[enabled]", false}}) {
    EXPECT_EQ(section_enabled(*parse_yaml_document(text)), enabled) << text;
  }
  // A null block is what gather_local passes for a source that the configuration doesn't mention.
  EXPECT_FALSE(section_enabled(YamlValue()));
}

}  // namespace
}  // namespace brisol::coursework
