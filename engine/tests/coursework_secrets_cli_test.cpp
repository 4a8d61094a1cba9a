// Whole-process runs of `coursework` and `coursework-discover` that try to hand a coursework site
// what is not its own: the service's session credential (named by the account file in any state,
// or stored under another name), and a password re-posted by a redirect to another origin. A
// private gnome-keyring holds the credentials; loopback sites record what reached them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_vhl_site.hpp"
#include "support/keyring_session.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"

namespace brisol::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view kSessionRefused =
    "credential_target names the account's session credential; refused";
constexpr std::string_view kHoldsSession = "credential_target holds a session credential; refused";

std::string vhl_config(const std::string& base, const std::string& target) {
  return "coursework:\n  vhl: {enabled: true, credential_target: \"" + target + "\", base_url: \"" +
         base + "\", sections: {\"12345\": {course: span-1001}}}\n";
}

// Runs the script lines in a keyring session holding the session under brisol:session and a copy
// of it under "copy" (both {"access_token": "svc-tok"}) and the site password under v, with
// $ENGINE and $DIR set; each engine run is pinned and its section starts with "== name".
ProcessResult in_keyring(const TempDir& dir, const std::string& lines) {
  return run_in_keyring_session(
      dir.path(),
      "for t in brisol:session copy; do printf '%s' '{\"access_token\": \"svc-tok\"}' | "
      "secret-tool store --label S target \"$t\" user me || exit 91; done\n"
      "printf '%s' 's3cret pw' | secret-tool store --label V target v user me@x.edu || exit 92\n"
      "run() { echo \"== $1\"; shift; TZ=America/Chicago " +
          pinned_clock_shell("@2024-03-01 08:00:00") + "\"$ENGINE\" \"$@\"; echo \"exit $?\"; }\n" +
          lines,
      {{"ENGINE", engine_binary().string()}, {"DIR", dir.path().string()}});
}

// The lines of one section of the script's output.
Lines section(const std::string& out, const std::string& name) {
  Lines found;
  bool in = false;
  for (const std::string& line : lines_of(out)) {
    if (line.starts_with("== ")) {
      in = line == "== " + name;
      continue;
    }
    if (in) found.push_back(line);
  }
  return found;
}

bool mentions(const Lines& lines, std::string_view text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(CourseworkSecretsCli, TheSessionCredentialNeverReachesASite) {
  TempDir dir;
  FakeVhlSite site;
  struct Case {
    std::string name;
    std::string cloud_yaml;  // empty: no account file
    std::string target;
    std::string_view refusal;
  };
  const std::vector<Case> cases = {
      {"no-account", "", "brisol:session", kHoldsSession},
      {"copy", "", "copy", kHoldsSession},
      {"incomplete", "session_credential_target: brisol:session\n", "BRISOL:SESSION",
       kSessionRefused},
      {"plain-http",
       "api_base: http://svc.example\nanon_key: a\nsession_credential_target: brisol:session\n"
       "account_id: a\n",
       "Brisol:Session", kSessionRefused},
      {"unreadable", "api_base: [\nsession_credential_target: 'brisol:session'\n", "brisol:session",
       kSessionRefused},
  };
  std::string script;
  for (const Case& c : cases) {
    write_file(dir / c.name / "config/ingest.yaml", vhl_config(site.base_url(), c.target));
    if (!c.cloud_yaml.empty()) write_file(dir / c.name / "config/cloud.yaml", c.cloud_yaml);
    script += "run " + c.name + " coursework --vault \"$DIR/" + c.name + "\"\n";
  }
  script +=
      "run discover-copy coursework-discover --vhl-target copy --zybooks-target copy\n"
      "run discover-incomplete coursework-discover --vault \"$DIR/incomplete\" --vhl-target "
      "Brisol:Session --zybooks-target brisol:session\n";
  const auto r = in_keyring(dir, script);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("svc-tok"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("svc-tok"), std::string::npos) << r.err;
  for (const Case& c : cases) {
    const Lines lines = section(r.out, c.name);
    EXPECT_TRUE(mentions(lines, c.refusal)) << c.name << ": " << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "exit 0") << c.name;
  }
  EXPECT_EQ(section(r.out, "discover-copy"),
            (Lines{"{\"errors\": [\"zybooks: " + std::string(kHoldsSession) + "\", \"vhl: " +
                       std::string(kHoldsSession) + "\"], \"vhl\": [], \"zybooks\": []}",
                   "exit 0"}));
  EXPECT_EQ(section(r.out, "discover-incomplete"),
            (Lines{"{\"errors\": [\"zybooks: " + std::string(kSessionRefused) + "\", \"vhl: " +
                       std::string(kSessionRefused) + "\"], \"vhl\": [], \"zybooks\": []}",
                   "exit 0"}));
  EXPECT_TRUE(site.requests().empty());
}

TEST(CourseworkSecretsCli, ASignInRedirectedToAnotherOriginReachesNothingThere) {
  TempDir dir;
  std::vector<std::unique_ptr<FakeVhlSite>> sites;
  FakeService other;
  std::string script;
  for (const int status : {307, 308}) {
    sites.push_back(std::make_unique<FakeVhlSite>());
    sites.back()->service().reply("/user_session",
                                  FakeReply::redirect(other.base_url() + "/grab", status));
    const std::string name = "to-" + std::to_string(status);
    write_file(dir / name / "config/ingest.yaml", vhl_config(sites.back()->base_url(), "v"));
    script += "run " + name + " coursework --vault \"$DIR/" + name + "\"\n";
  }
  const auto r = in_keyring(dir, script);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
  for (const int status : {307, 308}) {
    const Lines lines = section(r.out, "to-" + std::to_string(status));
    EXPECT_TRUE(mentions(lines, "HTTP status " + std::to_string(status)))
        << ::testing::PrintToString(lines);
  }
}

}  // namespace
}  // namespace brisol::testing
