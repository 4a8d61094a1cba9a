// Whole-process runs of `coursework` and `coursework-discover` against a loopback VHL Central
// site, with the site credential in a real (private) gnome-keyring, under a pinned clock and zone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_vhl_site.hpp"
#include "support/keyring_session.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"

namespace brisol::testing {
namespace {

// Each test starts loopback sites first, because vhl_site_config needs their base_url, then writes
// a vault configuration and hands shell lines to in_vhl_keyring. The script's printed lines are
// compared with exact text, and the vault files and recorded requests show what was written or
// sent. Several engine runs can share one script and one keyring session, so tests separate the
// runs by marker lines or by line position. kSummary's detail_url names section 12345, which the
// default configuration maps to span-1001; that mapping is what gives the slug
// span-1001-hausaufgaben-2024-03-05.
constexpr std::string_view kSummary =
    "[{\"due_date\": \"2024-03-05\", \"detail_url\": \"/courses/77/sections/12345/assignments\", "
    "\"percentage_complete\": 25, \"assignment_count\": 4, \"activities_remaining\": 3, "
    "\"estimated_time\": \"1h 30m\"}]";

// The vhl block; `extra` replaces the sections setting when it names one.
std::string vhl_site_config(const std::string& base, std::string_view extra = "") {
  // The default mapping is left out when extra brings its own sections, since the key would
  // otherwise stand twice in one YAML mapping. With ", importance: high" both settings appear;
  // with ", sections: [1]" only the list does.
  const std::string sections = extra.find("sections") != std::string_view::npos
                                   ? std::string()
                                   : ", sections: {\"12345\": {course: span-1001, label: Tarea}}";
  // The text of extra goes straight in before the closing brace, so a non-empty one must begin
  // with its own comma.
  return "coursework:\n  vhl: {enabled: true, credential_target: v, base_url: \"" + base + "\"" +
         sections + std::string(extra) + "}\n";
}

// Runs the script lines in a keyring session holding credential v (me@x.edu, "s3cret pw"),
// with $ENGINE and $DIR set; each engine run is pinned to 2024-03-01 08:00 America/Chicago.
ProcessResult in_vhl_keyring(const TempDir& dir, const std::string& lines) {
  // printf '%s' stores the password without a trailing newline, which would otherwise become part
  // of the secret and of the posted form. The exit status 91 tells a failed keyring setup from an
  // engine failure. The caller's lines come after the definition of run, so they can call it, and
  // "$@" keeps each argument whole.
  return run_in_keyring_session(
      dir.path(),
      "printf '%s' 's3cret pw' | secret-tool store --label V target v user me@x.edu || exit 91\n"
      "run() { TZ=America/Chicago " +
          pinned_clock_shell("@2024-03-01 08:00:00") + "\"$ENGINE\" \"$@\"; }\n" + lines,
      {{"ENGINE", engine_binary().string()}, {"DIR", dir.path().string()}});
}

// One full import is followed from the sign-in to the task file, the run log and the requests the
// site recorded.
TEST(CourseworkVhlCli, ImportsTheDashboardSummaries) {
  TempDir dir;
  FakeVhlSite site;
  site.set_dashboard(vhl_dashboard_page(kSummary));
  write_file(dir / "vault/config/ingest.yaml", vhl_site_config(site.base_url()));
  const auto r = in_vhl_keyring(dir, "run coursework --vault \"$DIR/vault\"\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "created span-1001-hausaufgaben-2024-03-05\n");
  // The golden task, less the id the writer stamps (it differs per vault).
  std::string task = read_file(dir / "vault/tasks/span-1001-hausaufgaben-2024-03-05.md");
  // The search includes the preceding line break, so only an id field at the start of a line
  // matches, not the same text within a line.
  const auto id_at = task.find("\r\nid: task_");
  ASSERT_NE(id_at, std::string::npos) << task;
  // The erase starts at the line break before the id and stops at the one after it; searching from
  // id_at + 2 steps over the break just matched. In "a\r\nid: task_9\r\nb" id_at is 1 and the next
  // '\r' is at 13, so 12 characters go and "a\r\nb" is left.
  task.erase(id_at, task.find('\r', id_at + 2) - id_at);
  EXPECT_EQ(task, read_file(source_dir() / "engine/tests/fixtures/coursework/vhl_task.md"));
  EXPECT_NE(read_file(dir / "vault/state/runner-log.md")
                .find("local ok coursework (1 assignments; 1 created, 0 updated)"),
            std::string::npos)
      << read_file(dir / "vault/state/runner-log.md");
  const auto requests = site.requests();
  // The assertion stops the test before requests[1] is read from a list that may be too short.
  ASSERT_EQ(requests.size(), 4u);
  // The second request is the posted sign-in form, and its encoding matters. The token's "&" must
  // arrive as %26 or it would split the field in two; the "@" becomes %40, the space in the
  // password becomes "+", and the brackets in the field names become %5B and %5D.
  EXPECT_EQ(requests[1].body,
            "authenticity_token=tok%261&utf8=%E2%9C%93&user_session%5Busername%5D=me%40x.edu&"
            "user_session%5Bpassword%5D=s3cret+pw&commit=Log+in");
}

// Each case gets its own site and its own vault, but the runs share one script, whose output is
// cut back into one block per case at the end.
TEST(CourseworkVhlCli, EachFailureIsOneWarningAndChangesNothing) {
  TempDir dir;
  // An empty home or dashboard leaves the site's default page in place, so a case sets only the
  // page that breaks its step. The login page is set for each case, and extra_config is passed on
  // to vhl_site_config.
  struct Case {
    std::string expected;  // the run's output
    std::string login, home, dashboard, extra_config;
  };
  const std::string form = vhl_login_form();
  // The attribute is in single quotes so that the JSON's double quotes need no escaping; the JSON
  // passed in must therefore hold no single quote.
  const auto payload = [](std::string json) { return "<p data-schools-payload='" + json + "'>"; };
  // The link is inserted as raw JSON, which lets a case pass null as well as a string; a string
  // has to bring its own quotes.
  const auto open = [&](std::string link) {
    return payload("[{\"programs\": [{\"enrollments\": {\"open\": [{\"dashboard_link\": " + link +
                   "}]}}]}]");
  };
  const auto dash = [](std::string list) { return vhl_dashboard_page(list); };
  // This is the well-formed summary that the last case places among three bad ones, to show that
  // they do not stop its import.
  const std::string entry =
      "{\"due_date\": \"2024-03-05\", \"detail_url\": \"/courses/77/sections/12345/\", "
      "\"percentage_complete\": 25, \"assignment_count\": 4, \"estimated_time\": \"1h\"}";
  // The cases follow the order of the sign-in: login form, post-login payload, dashboard link,
  // dashboard page, then configuration and single entries. Up to the summaries list the expected
  // warning is "session invalid"; after that it is "fetch failed". Parser positions count from 1,
  // so the x in "[x" is at column 2, and a lone "[" ends at column 2, one past its only character.
  const std::vector<Case> cases = {
      {"WARN vhl: session invalid (no user_session login form on the login page); nothing "
       "changed",
       "<p>down for maintenance</p>", "", "", ""},
      {"WARN vhl: session invalid (no authenticity_token in the user_session login form); nothing "
       "changed",
       "<form id=\"user_session\"><input name=\"utf8\" value=\"x\"></form>", "", "", ""},
      {"WARN vhl: session invalid (no data-schools-payload on the post-login page (login "
       "rejected, or the form/page shape changed)); nothing changed",
       form, "<p>Welcome</p>", "", ""},
      {"WARN vhl: session invalid (data-schools-payload not valid JSON (invalid literal at line 1, "
       "column 2)); nothing changed",
       form, payload("[x"), "", ""},
      {"WARN vhl: session invalid (data-schools-payload has no open enrollment); nothing changed",
       form, payload("[]"), "", ""},
      {"WARN vhl: session invalid (open enrollment present but no dashboard_link); nothing "
       "changed",
       form, open("null"), "", ""},
      {"WARN vhl: session invalid (dashboard_link points outside the site); nothing changed", form,
       open("\"https://other.example/dash\""), "", ""},
      {"WARN vhl: session invalid (dashboard mount element absent (login page or redirect?)); "
       "nothing changed",
       form, "", "<p>dash</p>", ""},
      {"WARN vhl: session invalid (data-assignment-summaries attribute absent); nothing changed",
       form, "", "<div class=\"js-student-dashboard-app\"></div>", ""},
      {"WARN vhl: session invalid (data-assignment-summaries not valid JSON (unexpected end of "
       "input at line 1, column 2)); nothing changed",
       form, "", dash("["), ""},
      {"WARN vhl: session invalid (data-assignment-summaries is dict, not a list); nothing changed",
       form, "", dash("{}"), ""},
      {"WARN vhl: session invalid (data-assignment-summaries is NoneType, not a list); nothing "
       "changed",
       form, "", dash("null"), ""},
      {"WARN vhl: fetch failed (config key sections is not a mapping); nothing changed", form, "",
       dash("[]"), ", sections: [1]"},
      {"WARN vhl: fetch failed (importance is not an int); nothing changed", form, "", dash("[]"),
       ", importance: high"},
      {"WARN vhl: fetch failed (a data-assignment-summaries entry is not an object); nothing "
       "changed",
       form, "", dash("[1]"), ""},
      {"WARN vhl: fetch failed (2024-03-05: invalid literal for int() with base 10: 'x'); nothing "
       "changed",
       form, "",
       dash("[{\"due_date\": \"2024-03-05\", \"detail_url\": \"/courses/77/sections/12345/\", "
            "\"percentage_complete\": \"x\", \"estimated_time\": \"1h\"}]"),
       ""},
      // Notes skip one summary each; the good one is imported.
      {"would create span-1001-hausaufgaben-2024-03-05 (due 2024-03-05T23:59)\nWARN vhl: "
       "2024-03-06: unparseable duration: 'soon'; skipped\nWARN vhl: section 4 not in config; "
       "skipped\nWARN vhl: unreadable due_date '2024-02-30'; skipped",
       form, "",
       dash("[" + entry +
            ", {\"due_date\": \"2024-03-06\", \"detail_url\": \"/courses/77/sections/12345/\", "
            "\"estimated_time\": \"soon\"}, {\"due_date\": \"2024-03-06\", \"detail_url\": "
            "\"/courses/1/sections/4/\"}, {\"due_date\": \"2024-02-30\", \"detail_url\": "
            "\"/courses/77/sections/12345/\"}]"),
       ""},
  };
  // The sites are kept here until the end of the test because their servers must still answer when
  // the script runs, well after this loop.
  std::vector<std::unique_ptr<FakeVhlSite>> sites;
  std::string script;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto site = std::make_unique<FakeVhlSite>();
    site->set_login_page(cases[i].login);
    // An empty page means that the case does not concern this step, so the site's default stays
    // and the run gets through to the step under test.
    if (!cases[i].home.empty()) site->set_home_page(cases[i].home);
    if (!cases[i].dashboard.empty()) site->set_dashboard(cases[i].dashboard);
    const std::string vault = "vault" + std::to_string(i);
    write_file(dir / (vault + "/config/ingest.yaml"),
               vhl_site_config(site->base_url(), cases[i].extra_config));
    // The '#' line is printed before the run, so a run that prints nothing still has its own block
    // and the later blocks stay matched to their cases. With --dry-run the good entry reads "would
    // create" instead of "created".
    script += "echo '#'\nrun coursework --vault \"$DIR/" + vault + "\" --dry-run\n";
    sites.push_back(std::move(site));
  }
  // A plain http address elsewhere is refused before any request.
  write_file(dir / "plain/config/ingest.yaml", vhl_site_config("http://vhl.example"));
  // This run comes after the case runs, so its block is outputs.back() and the number of blocks is
  // cases.size() + 1.
  script += "echo '#'\nrun coursework --vault \"$DIR/plain\" --dry-run\n";

  const auto r = in_vhl_keyring(dir, script);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> outputs;
  for (const auto& line : lines_of(r.out)) {
    // A marker opens a new block, and other lines join the current one with "\n" between them and
    // none at the end. The lines "#", "a", "b", "#", "c" give "a\nb" and "c". Lines before the
    // first marker belong to no run and are dropped.
    if (line == "#") {
      outputs.emplace_back();
    } else if (!outputs.empty()) {
      outputs.back() += (outputs.back().empty() ? "" : "\n") + line;
    }
  }
  // The count has to be right before the next loop indexes outputs by case number.
  ASSERT_EQ(outputs.size(), cases.size() + 1) << r.out;
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(outputs[i], cases[i].expected);
  EXPECT_EQ(outputs.back(),
            "WARN vhl: fetch failed (base_url must be an https address); nothing changed");
  // Nothing reached the password: it appears in no output.
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
}

// With an account file in the vault, the engine still fetches the dashboard from the site, but
// posts its HTML to the service and makes the tasks from the rows in the reply.
TEST(CourseworkVhlCli, WithASessionTheServiceReadsThePage) {
  TempDir dir;
  FakeVhlSite site;
  site.set_dashboard(vhl_dashboard_page(kSummary));
  FakeService service;
  // These two values must match the access_token stored in the keyring and the anon_key in
  // cloud.yaml below.
  service.require_auth("svc-tok", "anon-1");
  const JsonValue row = {{"due", "2024-03-05T23:59"},
                         {"uid", "vhl:12345:2024-03-05"},
                         {"slug", "span-1001-hausaufgaben-2024-03-05"},
                         {"title", "Tarea"},
                         {"effort_hours", 2},
                         {"importance", 3},
                         {"created_by", "vhl"}};
  // The second row has nothing but a slug. It must cost one warning and leave the good row's
  // import alone.
  service.reply("/ingest-coursework",
                FakeReply::json(JsonValue{{"assignments", {row, JsonValue{{"slug", "x"}}}}}));
  write_file(dir / "vault/config/ingest.yaml", vhl_site_config(site.base_url()));
  write_file(dir / "vault/config/cloud.yaml",
             "api_base: " + service.base_url() +
                 "\nanon_key: anon-1\nsession_credential_target: brisol:session\naccount_id: a\n");
  // The session goes into the same keyring as the site password, under the name that
  // session_credential_target gives. Status 92 keeps this setup failure apart from the 91 of
  // in_vhl_keyring.
  const auto r = in_vhl_keyring(dir,
                                "printf '%s' '{\"access_token\": \"svc-tok\"}' | secret-tool store "
                                "--label S target brisol:session user me || exit 92\n"
                                "run coursework --vault \"$DIR/vault\"\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "created span-1001-hausaufgaben-2024-03-05\n"
            "WARN coursework: a reply row could not be read; skipped\n");
  ASSERT_EQ(service.requests().size(), 1u);
  const auto body = parse_json(service.last_request().body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["sources"][0]["html"], vhl_dashboard_page(kSummary));
  // The whole object is compared, so the test also shows that the credential_target and base_url
  // of the vhl block are not sent in this config.
  EXPECT_EQ((*body)["sources"][0]["config"],
            *parse_json("{\"sections\": {\"12345\": {\"course\": \"span-1001\", \"label\": "
                        "\"Tarea\"}}}"));
  EXPECT_EQ((*body)["timezone"], "America/Chicago");
}

TEST(CourseworkDiscoverCli, ReportsTheSectionsTheSignInSees) {
  TempDir dir;
  FakeVhlSite site;
  // The extra link names section 12345 a second time, and the report must still list that section
  // once.
  site.set_dashboard(vhl_dashboard_page(kSummary) +
                     "<a href=\"/courses/77/sections/12345/other\">again</a>");
  write_file(dir / "vault/config/ingest.yaml", vhl_site_config(site.base_url()));
  // The list is never closed and the byte \xff cannot occur in UTF-8, so this configuration cannot
  // be read.
  write_file(dir / "broken/config/ingest.yaml", "coursework: [\xff\n");
  const auto r =
      in_vhl_keyring(dir,
                     "run coursework-discover; echo \"exit $?\"\n"
                     "run coursework-discover --vault \"$DIR/vault\" --vhl-target v\n"
                     "run coursework-discover --vault \"$DIR/broken\" --vhl-target nope\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto lines = lines_of(r.out);
  // The first run gives two lines, its report and the echoed exit status; the other two runs give
  // one report each.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "{\"errors\": [], \"vhl\": [], \"zybooks\": []}");
  EXPECT_EQ(lines[1], "exit 0");
  // The course id 77 and the section come from the /courses/77/sections/12345 links, and mapped is
  // true because the vault's configuration has that section.
  EXPECT_EQ(lines[2],
            "{\"errors\": [], \"vhl\": [{\"course_id\": \"77\", \"mapped\": true, \"section\": "
            "\"12345\"}], \"zybooks\": []}");
  const auto broken = parse_json(lines[3]);
  ASSERT_TRUE(broken.has_value());
  // Two errors are expected because the unreadable configuration does not end the run: the
  // credential is still looked up and reported as not found.
  ASSERT_EQ((*broken)["errors"].size(), 2u) << lines[3];
  EXPECT_TRUE((*broken)["errors"][0].get<std::string>().starts_with("config: "));
  // The wording depends on the credential store that the engine under test uses.
  EXPECT_EQ((*broken)["errors"][1].get<std::string>(),
            windows_engine() ? "vhl: no credential 'nope' in Credential Manager (error 1168)"
                             : "vhl: no credential 'nope' in the Secret Service");
}

// A seen ledger that cannot be read stops the writer with one warning: the task the student
// deleted is not made again, and the next run, reading the whole ledger, keeps it deleted.
TEST(CourseworkVhlCli, ALedgerThatCannotBeReadBringsBackNoDeletedTask) {
  TempDir dir;
  FakeVhlSite site;
  site.set_dashboard(vhl_dashboard_page(kSummary));
  write_file(dir / "vault/config/ingest.yaml", vhl_site_config(site.base_url()));
  // The first run makes the task and the ledger, and rm plays the student's deletion. A directory
  // put in the ledger's place makes reading it fail even for a user whom file permissions would
  // not stop. The real ledger is moved aside for that run and put back before the last one, while
  // the copy stays as the reference for the final comparison.
  const auto r = in_vhl_keyring(dir,
                                "run coursework --vault \"$DIR/vault\"\n"
                                "rm \"$DIR/vault/tasks/span-1001-hausaufgaben-2024-03-05.md\"\n"
                                "cp \"$DIR/vault/state/ingest-seen.md\" \"$DIR/ledger\"\n"
                                "mv \"$DIR/vault/state/ingest-seen.md\" \"$DIR/aside\"\n"
                                "mkdir \"$DIR/vault/state/ingest-seen.md\"\n"
                                "echo '== unreadable'; run coursework --vault \"$DIR/vault\"\n"
                                "rmdir \"$DIR/vault/state/ingest-seen.md\"\n"
                                "mv \"$DIR/aside\" \"$DIR/vault/state/ingest-seen.md\"\n"
                                "echo '== readable'; run coursework --vault \"$DIR/vault\"\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "created span-1001-hausaufgaben-2024-03-05\n"
            "== unreadable\n"
            "WARN coursework pass failed (state/ingest-seen.md unreadable (Is a directory))\n"
            "== readable\n"
            "skipped (deleted earlier): Tarea \u2014 due Tue 03-05 (4 activities)\n");
  EXPECT_EQ(files_in(dir / "vault/tasks"), std::vector<std::string>{});
  // The ledger equals the copy taken before the failed run, so neither that run nor the one that
  // skipped the task changed it.
  EXPECT_EQ(read_file(dir / "vault/state/ingest-seen.md"), read_file(dir / "ledger"));
}

}  // namespace
}  // namespace brisol::testing
