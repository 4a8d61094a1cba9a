/*
 * Runs the discover report from end to end against fakes: a temporary vault, local fake sites and
 * an in-memory credential store reached through options.read_credential. The first test fixes how
 * the books and sections seen are matched to config/ingest.yaml, comparing the whole canonical
 * JSON. The second fixes that failures are collected in order and that one does not stop the steps
 * after it.
 */
#include "shell/discover_command.hpp"

#include <gtest/gtest.h>

#include "platform/credentials.hpp"
#include "support/fake_vhl_site.hpp"
#include "support/fake_zybooks.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"

namespace brisol::shell {
namespace {

using testing::write_file;

TEST(CourseworkDiscover, PlacesEachBookAgainstTheConfiguration) {
  testing::TempDir vault;
  testing::FakeZybooks zybooks;
  // OTHER202 has no entry under courses, while EMPTY and NOTMAP have entries that name no course;
  // the report must call all three unmapped, without an error.
  zybooks.serve_account("TOK", 7, {"DEMO101", "OTHER202", "EMPTY", "NOTMAP"});
  testing::FakeVhlSite vhl;
  // Three of the four links lead to section 12345 of course 77 with different endings, so they
  // must collapse into one entry.
  vhl.set_dashboard(
      "<a href=\"/courses/77/sections/12345/a\"></a><a href=\"/courses/77/sections/12345/b\">"
      "</a><a href=\"/courses/78/sections/5/\"></a><a href=\"/courses/77/sections/12345/\">");
  // DEMO101 is both mapped and ignored, and the report must show it with ignored false: the
  // mapping wins. The VHL section is keyed by its number alone, without course 78.
  write_file(vault / "config/ingest.yaml",
             "coursework:\n  zybooks:\n    credential_target: zy\n    courses:\n"
             "      DEMO101: {course: cs-1010}\n      EMPTY: {}\n      NOTMAP: 3\n"
             "    ignore: [DEMO101, OTHER202]\n  vhl:\n    credential_target: other\n"
             "    base_url: " +
                 vhl.base_url() + "\n    sections: {\"5\": {course: x}}\n");
  platform::FakeCredentialStore store;
  store.entries["zy"] = {"me@x.edu", "pw", std::nullopt};
  store.entries["v"] = {"me@x.edu", "pw", std::nullopt};
  coursework::CourseworkOptions options;
  options.zybooks.api_base = zybooks.api_base();
  options.read_credential = [&](std::string_view target) { return store.read(target); };

  command::CourseworkDiscover command;
  command.vault = vault.path();
  command.vhl_target = "v";  // in place of the configured "other"
  EXPECT_EQ(canonical_json(coursework_discover_report(command, options)),
            "{\"errors\": [], \"vhl\": [{\"course_id\": \"77\", \"mapped\": false, \"section\": "
            "\"12345\"}, {\"course_id\": \"78\", \"mapped\": true, \"section\": \"5\"}], "
            "\"zybooks\": [{\"code\": \"DEMO101\", \"ignored\": false, \"mapped\": true}, "
            "{\"code\": \"OTHER202\", \"ignored\": true, \"mapped\": false}, {\"code\": "
            "\"EMPTY\", \"ignored\": false, \"mapped\": false}, {\"code\": \"NOTMAP\", "
            "\"ignored\": false, \"mapped\": false}]}");
}

TEST(CourseworkDiscover, EachFailureIsOneError) {
  testing::TempDir vault;
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the file is not valid
  // UTF-8.
  write_file(vault / "config/ingest.yaml", "timezone: \"\xc3\x28\"\n");
  write_file(vault / "config/cloud.yaml",
             "api_base: http://127.0.0.1:1\nanon_key: a\nsession_credential_target: "
             "brisol:session\naccount_id: acct\n");
  platform::FakeCredentialStore store;
  store.entries["brisol:session"] = {"me", "{}", std::nullopt};
  coursework::CourseworkOptions options;
  options.read_credential = [&](std::string_view target) { return store.read(target); };
  command::CourseworkDiscover command;
  command.vault = vault.path();
  // Differs from the configured session target only in case and must still be refused, so the
  // names have to be compared without regard to case.
  command.zybooks_target = "Brisol:Session";
  command.vhl_target = "missing";
  const JsonValue report = coursework_discover_report(command, options);
  ASSERT_EQ(report["errors"].size(), 3u) << canonical_json(report);
  EXPECT_TRUE(report["errors"][0].get<std::string>().starts_with("config: "));
  EXPECT_EQ(report["errors"][1],
            "zybooks: credential_target names the account's session credential; refused");
  // 1168 is the Windows error code ERROR_NOT_FOUND.
  EXPECT_EQ(report["errors"][2], "vhl: no credential 'missing' in Credential Manager (error 1168)");
}

}  // namespace
}  // namespace brisol::shell
