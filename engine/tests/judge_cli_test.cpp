// Whole-process runs of `judge`: each vault below is its own case, signed in through a private
// gnome-keyring (one D-Bus session for all of them) and linked to its own loopback fake service.
// Printed lines, requests as the fake saw them, notes, journal, judgment log and info items.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/judge_script.hpp"
#include "support/keyring_session.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"

namespace brisol::testing {
namespace {

using Lines = std::vector<std::string>;

// The session credential for the whole suite. The fake service demands it, the keyring session
// holds it, and the redaction tests search output and files for this exact text, so all three must
// keep using this one constant.
constexpr const char* kToken = "tok-judge-1";

// Already has a course and a source_uid, so a judgment adds only effort, importance and its
// reason. AnsweredTasksAreWrittenStampedJournaledAndLogged spells out the request built from this
// note, so a change here must be carried over to that expected body.
const char* const kTaskA =
    "---\nid: task_00000000aa\ntitle: Problem set 3\ncourse: cs101\nneeds_enrichment: true\n"
    "source_uid: lms:cs101:ps3\ncreated_by: agent:ingest.blackboard\ndue: 2026-03-06T23:59:00\n"
    "---\nChapters 4 and 5.\n";
// Has no course on purpose. The CHEM in the title matches course_map in config/ingest.yaml, so the
// engine can fill in chem-101 by itself, even when the service can't be used.
const char* const kTaskB =
    "---\nid: task_00000000bb\ntitle: CHEM lab report\nneeds_enrichment: true\n---\n";

// An empty base leaves config/cloud.yaml out, which makes a vault with no account. Tests that need
// other files or a broken cloud.yaml write them after this call.
void make_vault(const fs::path& v, const std::string& base) {
  write_file(v / "tasks/a.md", kTaskA);
  write_file(v / "tasks/b.md", kTaskB);
  // The grade weights come back word for word as "weights" in the request for task a. There is no
  // file for chem-101: that course reaches known_courses through the course_map below.
  write_file(v / "courses/cs101.md",
             "---\ntitle: Intro CS\n---\n## Grade weights\n- Exams 50%\n- Labs 50%\n");
  write_file(v / "config/ingest.yaml", "course_map: {CHEM: chem-101}\n");
  write_file(v / "config/planning.yaml", "slice_hours: 1.5\n");
  write_file(v / "config/actor.yaml", "human_actor: student\n");
  if (!base.empty()) {
    // anon_key must equal the value vault() hands to require_auth.
    write_file(v / "config/cloud.yaml",
               "api_base: " + base +
                   "\nanon_key: anon-1\nsession_credential_target: brisol:session:judge\n"
                   "account_id: acct-1\n");
  }
}

// Splices raw JSON text into a reply object. The comma goes in only when there is a rest:
// answer(j, "") gives {"verdict": j}, while a rest of "tier": 1 gives {"verdict": j, "tier": 1}.
FakeReply answer(std::string_view judgment, std::string_view rest) {
  return FakeReply::json(JsonValue::parse(std::string(R"({"verdict": )") + std::string(judgment) +
                                          (rest.empty() ? "" : ", ") + std::string(rest) + "}"));
}
const char* const kJudgmentA =
    R"({"effort_hours": 3, "importance": 4, "importance_reason": "Counts toward exams",
        "confidence": 0.8})";
// Names cs101 although task b resolves to chem-101 locally. The tests expect chem-101 in the note
// and the log, which shows that a course found locally wins over the one in the verdict.
const char* const kJudgmentB =
    R"({"effort_hours": 2, "importance": 3, "importance_reason": "Lab due",
        "confidence": 0.7, "course": "cs101"})";
FakeReply answer_a() { return answer(kJudgmentA, R"("tier": 1)"); }
// Leaves the tier out; the judgment log is then expected to show tier 3.
FakeReply answer_b() { return answer(kJudgmentB, ""); }
// An empty rule list serves both calls to /judge-rules in a run: the session check before the
// items, and the pass at the end, which then has nothing to offer and prints nothing.
FakeReply rules_ok() { return FakeReply::json(JsonValue{{"rules", JsonValue::array()}}); }

// Output of a run in which both notes are judged, in processing order. Tests pick lines by index:
// 0 is task a, 1 is task b, 2 is the summary. Task a lists no course because it already had one.
const Lines kAnsweredBoth = {
    "tasks/a.md answered [effort_hours importance importance_reason needs_enrichment]",
    "tasks/b.md answered [course effort_hours effort_confidence importance importance_reason "
    "needs_enrichment]",
    "judge: 2 item(s), 2 enriched, 0 proposed"};

// The line with the value of "ms" replaced by "_" (the one figure that depends on the machine).
std::string without_ms(std::string line) {
  const std::size_t at = line.find("\"ms\": ");
  if (at == std::string::npos) return line;
  // The number ends at the next comma, since "outcome" follows "ms" in the log line. The 6 is the
  // length of the key with its quotes, colon and space: "ms": 12, becomes "ms": _, with the 12 cut
  // from offset 6 to the comma.
  const std::size_t end = line.find(',', at);
  return line.replace(at + 6, end - at - 6, "_");
}

// Fixture that first collects and then runs. A test sets up vaults and replies and queues engine
// runs as shell text; go() executes the lot in one session; only then do section(), note() and the
// services' recorded requests hold results. Replies and files must therefore be in place before
// go(), and anything to be observed between two runs has to be queued as a shell command too.
class JudgeCli : public ::testing::Test {
 protected:
  // A vault named `name` linked to a new fake service.
  FakeService& vault(const std::string& name) {
    // Held by pointer so that the references handed out earlier stay valid when a later vault()
    // call makes the vector grow.
    services_.push_back(std::make_unique<FakeService>());
    FakeService& service = *services_.back();
    service.require_auth(kToken, "anon-1");
    // No forwarded mail waits, so the mail pass prints nothing.
    service.reply("/mail-pull", FakeReply::json({{"messages", JsonValue::array()},
                                                 {"mailboxes", JsonValue::array()},
                                                 {"more", false}}));
    // Nor does any Gmail item, so the Gmail pass prints nothing either.
    service.serve_gmail({});
    make_vault(dir_ / name, service.base_url());
    return service;
  }
  // Adds one engine run to the script, under the section's name.
  void run(const std::string& section, const std::string& args) {
    // Each run prints its own header and ends with an "exit N" line, which is why the expected
    // sections finish with "exit 0". The arguments are pasted into the shell unquoted, so vault
    // names and folders used here must not contain spaces, and a section name must not contain a
    // single quote.
    script_ += "echo '== " + section + "'\n" + pinned_clock_shell("2026-03-04 08:00:00") +
               engine_binary().string() + " " + args + "; echo \"exit $?\"\n";
  }
  // The extra text is appended as it stands, so it must begin with a space. Calling this again
  // with the same vault name and a new section name runs the engine a second time on the files the
  // first run left.
  void judge(const std::string& section, const std::string& name, const std::string& extra = "") {
    run(section, "judge --vault " + (dir_ / name).string() + extra);
  }
  // Runs the script in one keyring session holding the session credential.
  void go() {
    // A failed assertion here leaves only go(), not the calling test, which carries on with out_
    // still empty. The script is not cleared afterwards, so a second call would replay every
    // queued run; call it once per test.
    const auto r = run_judge_session(dir_.path(), kToken, script_);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    out_ = lines_of(r.out);
  }
  Lines section(const std::string& name) const { return script_section(out_, name); }
  std::string note(const std::string& rel) const { return read_file(dir_ / rel); }

  // Parent of all the vaults. Log folders sit beside the vaults here, because the engine refuses a
  // log folder inside one.
  TempDir dir_;
  // In order of the vault() calls, so services_[0] belongs to the first vault a test made. Vaults
  // made directly with make_vault have no entry.
  std::vector<std::unique_ptr<FakeService>> services_;
  std::string script_;
  Lines out_;
};

// With no account the run still succeeds. Task a has nothing to gain locally, hence the empty
// brackets, while task b gets its course from the title.
TEST_F(JudgeCli, WithoutAnAccountOnlyTheLocalCourseIsWritten) {
  make_vault(dir_ / "v", "");
  // Started directly and not through the script: without an account there is no session credential
  // to look up, so no keyring is needed.
  const auto r = run_engine({"judge", "--vault", (dir_ / "v").string()},
                            {.env = {{"BRISOL_DEVICE", "desk-1"}, {"NO_FAKE_STAT", "1"}},
                             .faketime = "2026-03-04 08:00:00",
                             .tz = "UTC"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(r.out),
            (Lines{"judge: skipped (no account on this vault (no config/cloud.yaml))",
                   "tasks/a.md service unavailable []", "tasks/b.md service unavailable [course]",
                   "judge: 2 item(s), 0 enriched, 0 proposed"}));
  const std::string b = note("v/tasks/b.md");
  // The fixture was written with bare LF, so the CR LF here also shows that the engine rewrote the
  // note. needs_enrichment stays true, which leaves the task waiting for a later run.
  EXPECT_NE(b.find("course: \"chem-101\"\r\n"), std::string::npos) << b;
  EXPECT_NE(b.find("needs_enrichment: true\r\n"), std::string::npos) << b;
}

// The log holds what was sent about the student's items, so it never goes inside the vault: such
// a folder is a usage error, before anything is read, sent or written.
TEST_F(JudgeCli, ALogFolderInsideTheVaultIsRefused) {
  const fs::path v = dir_ / "v";
  make_vault(v, "");
  const std::string before = note("v/tasks/b.md");
  // A child folder, the vault itself, and a path that goes through tasks/.. and ends in the
  // vault's state folder. None of these has to exist beforehand for the refusal.
  for (const fs::path& log : {v / "logs", v, v / "tasks" / ".." / "state" / "judge-log"}) {
    const auto r = run_engine({"judge", "--vault", v.string(), "--log-dir", log.string()},
                              {.faketime = "2026-03-04 08:00:00", .tz = "UTC"});
    EXPECT_EQ(r.exit_code, 2) << log;
    EXPECT_EQ(r.out, "") << log;
    EXPECT_EQ(r.err, "brisol-engine: --log-dir " + shown_path(log) +
                         " is inside the vault; give a folder outside it\n");
  }
  EXPECT_FALSE(fs::exists(v / "logs"));
  EXPECT_FALSE(fs::exists(v / "state"));
  // Even the course that could be filled in locally was not written, so the refusal comes before
  // the first note is changed.
  EXPECT_EQ(note("v/tasks/b.md"), before);
}

// A cloud.yaml that can't be used counts as having no account: exit code 0, the local course still
// written, and only the reason in the first line differs from case to case.
TEST_F(JudgeCli, AnUnusableAccountFileNamesItsReason) {
  // The three keys that are in order, so that api_base is the only thing wrong in the cases that
  // use them.
  const std::string rest = "anon_key: anon-1\nsession_credential_target: t\naccount_id: acct-1\n";
  // The unclosed bracket fails to parse and the top-level list parses but is no mapping; both
  // report the same reason. The http case uses a named host: the loopback http addresses in the
  // other tests are accepted.
  const struct {
    std::string name;
    std::string cloud_yaml;
    std::string reason;
  } cases[] = {
      {"unreadable", "api_base: [https://svc.example\n" + rest, "unreadable"},
      {"not a mapping", "- api_base\n", "unreadable"},
      {"key missing", "api_base: https://svc.example\nanon_key: anon-1\naccount_id: acct-1\n",
       "session_credential_target is missing"},
      {"plain http", "api_base: http://svc.example\n" + rest, "api_base is not https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path v = dir_ / c.name;
    make_vault(v, "");
    // Comes after make_vault, which was given an empty base and so wrote no cloud.yaml of its own.
    write_file(v / "config/cloud.yaml", c.cloud_yaml);
    const auto r = run_engine({"judge", "--vault", v.string()},
                              {.env = {{"BRISOL_DEVICE", "desk-1"}, {"NO_FAKE_STAT", "1"}},
                               .faketime = "2026-03-04 08:00:00",
                               .tz = "UTC"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        lines_of(r.out),
        (Lines{"judge: skipped (no account on this vault (config/cloud.yaml: " + c.reason + "))",
               "tasks/a.md service unavailable []", "tasks/b.md service unavailable [course]",
               "judge: 2 item(s), 0 enriched, 0 proposed"}));
  }
}

TEST_F(JudgeCli, AnsweredTasksAreWrittenStampedJournaledAndLogged) {
  // Replies are used up in order, one per posted item, so answer_a must come first to meet
  // tasks/a.md.
  vault("answered").serve_judgment(rules_ok(), {answer_a(), answer_b()});
  judge("answered", "answered", " --run-id r1 --log-dir " + (dir_ / "log").string());
  // A log folder that is a file: one line per item, and the notes are still written.
  vault("logfile").serve_judgment(rules_ok(), {answer_a(), answer_b()});
  // An ordinary file at the path given as --log-dir makes every attempt to write the log fail.
  write_file(dir_ / "not-a-folder", "x");
  judge("logfile", "logfile", " --log-dir " + (dir_ / "not-a-folder").string());
  go();

  EXPECT_EQ(section("answered"),
            (Lines{kAnsweredBoth[0], kAnsweredBoth[1], kAnsweredBoth[2], "exit 0"}));
  // Six requests in a fixed order: the session check, one POST for each of the two tasks, then the
  // three later passes. The count is asserted before the indexing below.
  const auto requests = services_[0]->requests();
  // The passes after enrichment: Gmail, forwarded mail, then the learned rules' offers.
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[3].path, "/gmail-read");
  EXPECT_EQ(requests[4].path, "/mail-pull");
  EXPECT_EQ(requests[5].method, "GET");
  EXPECT_EQ(requests[5].path, "/judge-rules");
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/judge-rules");
  EXPECT_EQ(requests[1].method, "POST");
  // The body is compared whole. Its keys are sorted, the due time loses its seconds (23:59:00
  // becomes 23:59), the note's final newline is gone, and effort_hours is null because the note
  // has none.
  EXPECT_EQ(requests[1].body,
            "{\"heuristics_seed\": {\"course\": \"cs101\", \"effort_hours\": null, "
            "\"known_courses\": [\"cs101\", \"chem-101\"], \"preferences\": \"\", "
            "\"slice_hours\": 1.5, \"weights\": \"- Exams 50%\\n- Labs 50%\"}, \"item\": "
            "{\"body\": \"Chapters 4 and 5.\", \"course\": \"cs101\", \"created_by\": "
            "\"agent:ingest.blackboard\", \"due\": \"2026-03-06T23:59\", \"id\": "
            "\"task_00000000aa\", \"source_uid\": \"lms:cs101:ps3\", \"title\": \"Problem set "
            "3\"}, \"kind\": \"task\"}");
  // The course worked out from the title is already in the request, so it was resolved before the
  // service was asked.
  EXPECT_NE(requests[2].body.find("\"course\": \"chem-101\""), std::string::npos);

  const std::string a = note("answered/tasks/a.md");
  // The verdict's whole number 3 is written as 3.0, while importance stays an integer.
  EXPECT_NE(a.find("effort_hours: 3.0\r\nimportance: 4\r\n"), std::string::npos) << a;
  EXPECT_NE(a.find("\r\njudgment: {"), std::string::npos) << a;
  EXPECT_NE(a.find("agent:brisol.enrich"), std::string::npos) << a;
  const std::string b = note("answered/tasks/b.md");
  EXPECT_NE(b.find("course: \"chem-101\"\r\n"), std::string::npos) << b;
  EXPECT_NE(b.find("effort_confidence: \"low\"\r\n"), std::string::npos) << b;
  const Lines journal = journal_lines_of(dir_ / "answered");
  // Without this the loop below would pass on an empty journal.
  ASSERT_FALSE(journal.empty());
  for (const std::string& line : journal) {
    EXPECT_NE(line.find("\"actor\": \"agent:brisol.enrich\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"run_id\": \"r1\""), std::string::npos) << line;
  }

  // The file is named after the pinned date, not the real one. Two line ends mean one record per
  // item and nothing else.
  const std::string log = read_file(dir_ / "log/2026-03-04.jsonl");
  ASSERT_EQ(count_of(log, "\r\n"), 2u) << log;
  const Lines logged = lines_of(log);
  // Field values are logged as the text written in the note, so strings carry their own quotes
  // inside the JSON string. The course shows up here although the printed line leaves it out, as
  // that line names only what was added or changed.
  EXPECT_EQ(without_ms(logged[0]),
            "{\"cause\": null, \"confidence\": 0.8, \"device\": \"desk-1\", \"fields\": "
            "{\"course\": \"\\\"cs101\\\"\", \"effort_hours\": \"3.0\", \"importance\": \"4\", "
            "\"importance_reason\": \"\\\"Counts toward exams\\\"\", \"needs_enrichment\": "
            "\"false\"}, \"id\": \"task_00000000aa\", \"ms\": _, \"outcome\": \"answered\", "
            "\"run_id\": \"r1\", \"tier\": 1, \"ts\": \"2026-03-04T08:00:00.000Z\"}");
  EXPECT_EQ(without_ms(logged[1]),
            "{\"cause\": null, \"confidence\": 0.7, \"device\": \"desk-1\", \"fields\": "
            "{\"course\": \"\\\"chem-101\\\"\", \"effort_confidence\": \"\\\"low\\\"\", "
            "\"effort_hours\": \"2.0\", \"importance\": \"3\", \"importance_reason\": "
            "\"\\\"Lab due\\\"\", \"needs_enrichment\": \"false\"}, \"id\": \"task_00000000bb\", "
            "\"ms\": _, \"outcome\": \"answered\", \"run_id\": \"r1\", \"tier\": 3, \"ts\": "
            "\"2026-03-04T08:00:00.000Z\"}");

  const Lines with_file = section("logfile");
  // Two pairs of log failure and item line, then the summary and the exit line. Each failure is
  // printed before the item it belongs to.
  ASSERT_EQ(with_file.size(), 6u) << ::testing::PrintToString(with_file);
  EXPECT_TRUE(with_file[0].starts_with("judge: judgment log: io: ")) << with_file[0];
  EXPECT_EQ(with_file[1], kAnsweredBoth[0]);
  EXPECT_TRUE(with_file[2].starts_with("judge: judgment log: io: ")) << with_file[2];
  EXPECT_EQ(with_file[3], kAnsweredBoth[1]);
  EXPECT_EQ(with_file[4], kAnsweredBoth[2]);
  EXPECT_NE(note("logfile/tasks/a.md").find("needs_enrichment: false"), std::string::npos);
}

// Six vaults share one script, so there is a single keyring session for all of them. Each has its
// own fake service, or a dead port, so one scenario's replies can't be used up by another.
TEST_F(JudgeCli, JudgeOnceLimitAndTheSessionCheck) {
  vault("once").serve_judgment(rules_ok(), {answer_a(), answer_b()});
  // The write runs before the judge and under the name that config/actor.yaml gives as
  // human_actor. The judgment's importance of 4 must then not replace the student's 2.
  run("write",
      "write --vault " + (dir_ / "once").string() + " --actor student set tasks/a.md importance=2");
  judge("once", "once");

  // One reply is enough, because the limit stops the run before the second task is sent.
  vault("limit").serve_judgment(rules_ok(), {answer_a()});
  judge("limit", "limit", " --limit 1");

  FakeService& refused = vault("refused");
  // A 401 on the first rules request means the session is not accepted. The answer queued after it
  // is there to be left unused.
  refused.serve_judgment(FakeReply::json(JsonValue{{"error", "expired"}}, 401), {answer_a()});
  judge("refused", "refused");

  // A 500 on the same request is no verdict on the session, so the items are still sent; only the
  // rules pass at the end is skipped.
  vault("flaky").serve_judgment(FakeReply::text("<html>oops</html>", 500),
                                {answer_a(), answer_b()});
  judge("flaky", "flaky");

  // A service that echoes the session token in its error texts.
  vault("echo").serve_judgment(
      rules_ok(), {FakeReply::json(JsonValue{{"error", std::string("bad token ") + kToken}}, 500)});
  judge("echo", "echo", " --log-dir " + (dir_ / "echo-log").string());

  // Port 1: below the range a free port is drawn from, so no other test's server can be there (a
  // port just closed could be handed to one running beside this test).
  make_vault(dir_ / "offline", "http://127.0.0.1:1");
  judge("offline", "offline");
  go();

  const Lines once = section("once");
  ASSERT_EQ(once.size(), 4u) << ::testing::PrintToString(once);
  // Importance is missing from the written fields and turns up as an amendment card, while effort
  // and the reason go straight into the note. Only the start and end of the card's name are
  // checked.
  EXPECT_TRUE(
      once[0].starts_with("tasks/a.md answered [effort_hours importance_reason "
                          "needs_enrichment] \u2014 proposed instead (amend-a-"))
      << once[0];
  EXPECT_TRUE(once[0].ends_with(".md)")) << once[0];
  EXPECT_EQ(once[2], "judge: 2 item(s), 2 enriched, 1 proposed");
  EXPECT_NE(note("once/tasks/a.md").find("importance: 2\r\n"), std::string::npos);

  EXPECT_EQ(section("limit"), (Lines{kAnsweredBoth[0],
                                     "judge: 1 item(s), 1 enriched, 0 proposed, 1 left for the "
                                     "next slot",
                                     "exit 0"}));

  EXPECT_EQ(section("refused"),
            (Lines{"judge: the service answered no session; nothing was sent",
                   "tasks/a.md service unavailable []", "tasks/b.md service unavailable [course]",
                   "judge: 2 item(s), 0 enriched, 0 proposed", "exit 0"}));
  // Just the session check: no item was posted, and the Gmail, mail and rules passes did not call
  // the service either.
  EXPECT_EQ(refused.requests().size(), 1u);

  EXPECT_EQ(section("flaky"), (Lines{kAnsweredBoth[0], kAnsweredBoth[1], kAnsweredBoth[2],
                                     "rules: skipped (the service refused (HTTP 500))", "exit 0"}));

  const Lines offline = section("offline");
  // The reason for skipping, the two tasks, the summary and the exit line. The text inside the
  // brackets comes from the failed connection, so only its beginning is compared.
  ASSERT_EQ(offline.size(), 5u) << ::testing::PrintToString(offline);
  EXPECT_TRUE(offline[0].starts_with("judge: skipped (no network (")) << offline[0];
  EXPECT_EQ(offline[1], "tasks/a.md service unavailable []");
  EXPECT_EQ(offline[3], "judge: 2 item(s), 0 enriched, 0 proposed");

  const Lines echo = section("echo");
  ASSERT_EQ(echo.size(), 4u) << ::testing::PrintToString(echo);
  // A 500 on an item is reported as low confidence with no fields written. The service's text is
  // passed on, with the token replaced.
  EXPECT_EQ(echo[0],
            "tasks/a.md low confidence [] \u2014 the judgment service: the service refused "
            "(HTTP 500: bad token <redacted>)");
  for (const fs::path& file :
       {dir_ / "echo/tasks/a.md", dir_ / "echo/tasks/b.md", dir_ / "echo-log/2026-03-04.jsonl"}) {
    EXPECT_EQ(read_file(file).find(kToken), std::string::npos) << file;
  }
  for (const std::string& line : journal_lines_of(dir_ / "echo")) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  }
  // Goes over the output of every section, not just "echo".
  for (const std::string& line : out_) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

// Three runs on one vault share a single queue of four replies: the first run uses answer_a and a
// credit reply, the second the other credit reply, the third the verdict for task b. Task a is
// done after the first run, so later runs count one item.
TEST_F(JudgeCli, RunningOutOfCreditPausesChecksUntilTheServiceAnswersAgain) {
  const FakeReply credit = FakeReply::json(JsonValue{{"unavailable", "out of credit"}});
  FakeService& service = vault("credit");
  service.serve_judgment(rules_ok(),
                         {answer_a(), credit, credit, answer(kJudgmentB, R"("tier": 3)")});
  judge("first", "credit");
  judge("second", "credit");
  // The folder has to be listed from inside the script, since the third run moves the item away
  // before the test can look.
  script_ += "echo '== between'\nls " + (dir_ / "credit/info").string() + "\n";
  judge("third", "credit");
  go();

  const std::string stop =
      "judge: the service answered out of credit on Brisol's side, so the rest of the batch was "
      "not sent";
  EXPECT_EQ(section("first"), (Lines{kAnsweredBoth[0], "tasks/b.md service unavailable [course]",
                                     "judge: 2 item(s), 1 enriched, 0 proposed", stop, "exit 0"}));
  // No course in the brackets this time: the first run already wrote it, and there is nothing else
  // to fill in locally.
  EXPECT_EQ(section("second"), (Lines{"tasks/b.md service unavailable []",
                                      "judge: 1 item(s), 0 enriched, 0 proposed", stop, "exit 0"}));
  EXPECT_EQ(section("third"),
            (Lines{"tasks/b.md answered [effort_hours effort_confidence importance "
                   "importance_reason needs_enrichment]",
                   "judge: 1 item(s), 1 enriched, 0 proposed", "exit 0"}));
  // The answer in the third run closes the notice and moves it to the archive. Having just one
  // there shows that the second credit reply did not open another.
  EXPECT_TRUE(files_in(dir_ / "credit/info").empty());
  const Lines archived = files_in(dir_ / "credit/archive");
  ASSERT_EQ(archived.size(), 1u) << ::testing::PrintToString(archived);
  const std::string info = note("credit/archive/" + archived[0]);
  EXPECT_NE(info.find("judge-service:out-of-credit"), std::string::npos) << info;
  EXPECT_NE(info.find("Brisol's AI checks are paused"), std::string::npos) << info;
  EXPECT_NE(info.find("status: \"closed\""), std::string::npos) << info;
  // Between the second and third runs exactly one item was open: the archived one.
  EXPECT_EQ(section("between"), archived);
}

// The lines of a section that one pass printed (those starting with the prefix).
Lines lines_from(const Lines& lines, std::string_view prefix) {
  Lines out;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

// A note's text with its CR LF line ends and the id the writer stamped taken out.
std::string judge_without_id(std::string text) {
  std::string out;
  for (const std::string& line : lines_of(text)) {
    // Matches only at the start of the line, so keys such as rule_id stay in the text and are
    // compared with the golden file.
    if (!line.starts_with("id: ")) out += line + "\n";
  }
  return out;
}

// The golden files must have bare LF line ends and no id line, to match what judge_without_id
// returns.
std::string judge_golden(std::string_view name) {
  return read_file(source_dir() / "engine/tests/fixtures/judge" / name);
}

// Keeps the order in which the service got the requests. The bodies are parsed, so a comparison
// through dump() does not depend on the spacing the engine sends.
std::vector<JsonValue> gmail_bodies(const FakeService& service) {
  std::vector<JsonValue> bodies;
  for (const auto& r : service.requests()) {
    if (r.path == "/gmail-read") bodies.push_back(JsonValue::parse(r.body));
  }
  return bodies;
}

JsonValue gmail_item(std::string uid, std::string tier, JsonValue payload) {
  return {{"uid", std::move(uid)}, {"tier", std::move(tier)}, {"payload", std::move(payload)}};
}

// Covers four vaults: a mixed batch, an unreadable due date, a mailbox gone quiet, and a service
// without Google sign-in.
TEST_F(JudgeCli, GmailItemsBecomeCardsAndACompletionRecordedAndAcknowledged) {
  FakeService& service = vault("gmail");
  service.serve_judgment(rules_ok(), {answer_a(), answer_b()});
  // Has no needs_enrichment, so the enrichment summary still says 2 items. The title is what the
  // completion "LAB 2" has to find, whatever its case.
  write_file(dir_ / "gmail/tasks/lab-2.md",
             "---\nid: task_00000000cc\ntitle: Lab 2\nstatus: active\nprogress: 50\n---\n");
  // The first two share a title on purpose, so that the second card must take another file name
  // (task-essay-1-2.md). The second is built by hand because gmail_item has no place for a
  // judgment_id.
  service.serve_gmail(
      {gmail_item("g1", "task",
                  {{"title", "Essay 1"},
                   {"why", "Prof set the first essay"},
                   {"course", "ENG 101"},
                   {"due", "2026-03-10T17:00"},
                   {"effort_hours", 3},
                   {"importance", 4}}),
       {{"uid", "g2"},
        {"tier", "task"},
        {"judgment_id", "0a1b2c3d-0000-4000-8000-00000000000a"},
        {"payload", {{"title", "Essay 1"}, {"why", "Reminder of the essay"}}}},
       gmail_item("g3", "information", {{"title", "Library hours"}, {"why", "FYI"}}),
       gmail_item("g4", "completion", {{"title", "LAB 2"}, {"why", "Submission received"}})});
  judge("gmail", "gmail");

  FakeService& due = vault("due");
  due.serve_judgment(rules_ok(), {answer_a(), answer_b()});
  due.serve_gmail({gmail_item("g5", "task", {{"title", "Quiz"}, {"due", "March 5"}})});
  judge("due", "due");

  // Quiet twice, then Gmail disconnected; another vault without Google sign-in.
  FakeService& quiet = vault("quiet");
  quiet.serve_judgment(rules_ok(), {answer_a(), answer_b()});
  const FakeReply went_quiet =
      FakeReply::json({{"items", JsonValue::array()}, {"went_quiet", true}});
  // One reply for each of the three runs. A run with no items has nothing to acknowledge, so it
  // makes a single request and the script stays in step.
  quiet.script("/gmail-read", {went_quiet, went_quiet,
                               FakeReply::json({{"quiet", true}, {"reason", "no_gmail_scope"}})});
  judge("quiet-1", "quiet");
  judge("quiet-2", "quiet");
  script_ += "echo '== quiet-info'\nls " + (dir_ / "quiet/info").string() + "\n";
  judge("quiet-3", "quiet");
  script_ += "echo '== quiet-info-after'\nls " + (dir_ / "quiet/info").string() + "\n";
  FakeService& signin = vault("signin");
  signin.serve_judgment(rules_ok(), {answer_a(), answer_b()});
  signin.script(
      "/gmail-read",
      {FakeReply::json({{"error", "Google sign-in is not configured on this deployment"}}, 503)});
  judge("signin", "signin");
  go();

  // Both task cards and the proposed completion count as proposed, which gives 3. The information
  // item gets no line of its own and appears only in the summary.
  EXPECT_EQ(section("gmail"),
            (Lines{kAnsweredBoth[0], kAnsweredBoth[1], kAnsweredBoth[2],
                   "gmail g1: task (proposed task-essay-1.md)",
                   "gmail g2: task (proposed task-essay-1-2.md)",
                   "gmail g4: completion (proposed done amend-lab-2-done.md)",
                   "gmail: 0 task(s), 3 proposed, 1 dropped as information", "exit 0"}));
  EXPECT_EQ(judge_without_id(note("gmail/approvals/task-essay-1.md")),
            judge_golden("task-essay-1.md"));
  EXPECT_EQ(judge_without_id(note("gmail/approvals/task-essay-1-2.md")),
            judge_golden("task-essay-1-2.md"));
  const std::string done = note("gmail/approvals/amend-lab-2-done.md");
  EXPECT_NE(done.find("target: tasks/lab-2.md"), std::string::npos) << done;
  EXPECT_NE(done.find("Evidence: {\"source\": \"email\", \"uid\": \"g4\"}"), std::string::npos)
      << done;
  // The completion is only a proposal, so the task itself stays active until someone decides.
  EXPECT_NE(note("gmail/tasks/lab-2.md").find("status: active"), std::string::npos);
  // All four uids are recorded, including the one dropped as information, whose title is replaced
  // by "(email)".
  const std::string ledger = note("gmail/state/ingest-seen.md");
  EXPECT_TRUE(
      ledger.ends_with("- g1 · Essay 1 · first seen 2026-03-04\r\n"
                       "- g2 · Essay 1 · first seen 2026-03-04\r\n"
                       "- g3 · (email) · first seen 2026-03-04\r\n"
                       "- g4 · LAB 2 · first seen 2026-03-04\r\n"))
      << ledger;
  const auto bodies = gmail_bodies(service);
  // The first request fetches with nothing to acknowledge; the second acknowledges all four,
  // dropped item included.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].dump(), R"({"accepts":["completion"],"ack":[]})");
  EXPECT_EQ(bodies[1]["ack"].dump(), R"(["g1","g2","g3","g4"])");
  for (const std::string& line : journal_lines_of(dir_ / "gmail")) {
    if (line.find("approvals/task-essay") != std::string::npos) {
      EXPECT_NE(line.find("\"actor\": \"agent:brisol.gmail\""), std::string::npos) << line;
    }
  }

  EXPECT_EQ(lines_from(section("due"), "gmail"),
            (Lines{"gmail g5: not written (malformed due (\"March 5\"))",
                   "gmail: 0 task(s), 0 proposed, 0 dropped as information, 1 skipped as "
                   "malformed"}));
  // The malformed item is neither acknowledged, as there is no second request, nor entered in the
  // ledger.
  EXPECT_EQ(gmail_bodies(*services_[1]).size(), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "due/state/ingest-seen.md"));

  const Lines quiet_line = {"gmail: no mail found in the connected Gmail for 7 days"};
  EXPECT_EQ(lines_from(section("quiet-1"), "gmail"), quiet_line);
  EXPECT_EQ(lines_from(section("quiet-2"), "gmail"), quiet_line);
  // Both quiet runs print their line, but only one info item is open. This section comes from ls
  // alone, so it has no exit line.
  EXPECT_EQ(section("quiet-info").size(), 1u);
  // Once Gmail is disconnected the pass prints nothing and the open notice goes away.
  EXPECT_EQ(lines_from(section("quiet-3"), "gmail"), Lines{});
  EXPECT_TRUE(section("quiet-info-after").empty());
  EXPECT_EQ(lines_from(section("signin"), "gmail"),
            (Lines{"gmail: skipped (google sign-in is not configured on this deployment)"}));
}

// Both directions of the rules pass: the student's decisions on existing cards go out, and new
// offers come in as cards.
TEST_F(JudgeCli, RuleAnswersAreSentAndNewOffersCarded) {
  FakeService& service = vault("rules");
  service.serve_judgment(rules_ok(), {answer_a(), answer_b()});
  // Two cards already decided, one each way, which is the state in which a run has something to
  // send.
  write_file(dir_ / "rules/approvals/rule-7.md",
             "---\ntype: approval\nkind: rule\ntitle: Old rule\nstatus: approved\n"
             "created_by: rules\nrule_id: 7\n---\n");
  write_file(dir_ / "rules/approvals/rule-8.md",
             "---\ntype: approval\nkind: rule\ntitle: Older rule\nstatus: rejected\n"
             "created_by: rules\nrule_id: 8\n---\n");
  // Rule 7 is offered again although its card is already approved, 9 is new, and the third has its
  // id as a string. The last argument makes the decision on rule 8 come back as a 404.
  service.serve_rules(JsonValue::parse(R"([
          {"id": 7, "feature": "course+kind", "value": "CS 101|quiz"},
          {"id": 9, "feature": "course+kind", "value": "CS 101|lab",
           "verdict": {"importance": 3, "effort_hours": 2.0, "why": "Labs weigh the same"}},
          {"id": "10", "feature": "course", "value": "CS 101"}])"),
                      {{8, FakeReply::json({{"error", "no such undecided proposal"}}, 404)}});
  judge("rules", "rules");
  go();

  EXPECT_EQ(lines_from(section("rules"), "rules"),
            (Lines{"rules 7: approved", "rules 8: already settled", "rules 9: proposed (rule-9.md)",
                   "rules: 1 proposed of 2 offered"}));
  // A rejection is sent just like an approval, one POST per card.
  Lines decisions;
  for (const auto& r : service.requests()) {
    if (r.path == "/judge-rules" && r.method == "POST") decisions.push_back(r.body);
  }
  EXPECT_EQ(decisions, (Lines{R"({"decision": "approved", "id": 7})",
                              R"({"decision": "rejected", "id": 8})"}));
  // Rule 8 is archived as executed just like rule 7: a 404 means the decision is already settled,
  // so the card must not wait to be sent again.
  for (const char* name : {"rule-7.md", "rule-8.md"}) {
    EXPECT_FALSE(fs::exists(dir_ / "rules/approvals" / name)) << name;
    const std::string archived = note(std::string("rules/archive/") + name);
    EXPECT_NE(archived.find("status: executed\r\n"), std::string::npos) << archived;
    EXPECT_NE(archived.find("executed_at: \"2026-03-04 08:00\"\r\n"), std::string::npos)
        << archived;
  }
  EXPECT_EQ(judge_without_id(note("rules/approvals/rule-9.md")), judge_golden("rule-9.md"));
  // The offer whose id is a string gets no card.
  EXPECT_FALSE(fs::exists(dir_ / "rules/approvals/rule-10.md"));
}

// A service that echoes the session token outside `error` (in a verdict's reason, in a cause)
// puts it nowhere: not on the output, in a note, the journal or the judgment log. A cause of
// 9 MB is printed cut to 200 characters.
TEST_F(JudgeCli, EchoedTokensAreRedactedAndHugeCausesCut) {
  const std::string escaped = "tok\\u002djudge\\u002d1";  // the token JSON-escaped in full
  const std::string reason = std::string("Reason ") + kToken + " and " + escaped + " end";
  FakeService& service = vault("echo");
  service.serve_judgment(
      rules_ok(),
      {answer(R"({"effort_hours": 3, "importance": 4, "confidence": 0.8, "importance_reason": ")" +
                  reason + R"("})",
              R"("tier": 1)"),
       FakeReply::json(JsonValue{{"outcome", std::string("failed ") + kToken},
                                 {"cause", kToken + std::string(9 << 20, 'c')}})});
  judge("echo", "echo", " --log-dir " + (dir_ / "log").string());
  go();

  const Lines lines = section("echo");
  ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
  std::size_t longest = 0;
  for (const std::string& line : lines) {
    // On failure only the first 300 characters are printed, so that a cause that was not cut can't
    // flood the test output.
    EXPECT_EQ(line.find(kToken), std::string::npos) << line.substr(0, 300);
    longest = std::max(longest, line.size());
  }
  // Leaves room for a 200-character cause and the words around it, while an uncut one would be far
  // over.
  EXPECT_LT(longest, 1000u);
  // Shows that the reason was kept with the token replaced, and not simply left out.
  EXPECT_NE(note("echo/tasks/a.md").find("<redacted>"), std::string::npos)
      << note("echo/tasks/a.md");
  std::string written = note("echo/tasks/a.md") + note("echo/tasks/b.md");
  for (const std::string& line : journal_lines_of(dir_ / "echo")) written += line;
  if (fs::exists(dir_ / "log")) {
    for (const auto& entry : fs::directory_iterator(dir_ / "log")) {
      written += read_file(entry.path());
    }
  }
  EXPECT_EQ(written.find(kToken), std::string::npos);
  // Stops after the first escaped hyphen, so it also catches a token in which only that hyphen is
  // escaped.
  EXPECT_EQ(written.find("tok\\u002djudge"), std::string::npos);
}

}  // namespace
}  // namespace brisol::testing
