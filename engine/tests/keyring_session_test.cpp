// The session read from a real Secret Service: each test starts its own private keyring session
// (support/keyring_session.hpp), stores the credential with secret-tool and runs the session
// probe against a loopback service.
#include "support/keyring_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/keyring.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"

namespace brisol::testing {
namespace {

constexpr const char* kTarget = "brisol:session:test";

void write_cloud_yaml(const fs::path& vault, const std::string& base) {
  write_file(vault / "config" / "cloud.yaml",
             "api_base: " + base + "/\nanon_key: anon-1\nsession_credential_target: " + kTarget +
                 "\naccount_id: acct-1\n");
}

// Runs `inner` in a private keyring session with `$PROBE`, `$VAULT` and `$TARGET` set.
ProcessResult run_probe_session(const TempDir& dir, const std::string& inner) {
  return run_in_keyring_session(dir.path(), inner,
                                {{"PROBE", (tools_dir() / "session_probe").string()},
                                 {"VAULT", (dir / "vault").string()},
                                 {"TARGET", kTarget}});
}

// These read the Secret Service itself through a Linux probe; on Windows the Credential Manager
// stands in (scripts/test-windows-platform, and every signed-in test run on Windows).
#define SKIP_THE_SECRET_SERVICE_ON_WINDOWS()                                  \
  SKIP_ON_WINDOWS_ENGINE(                                                     \
      "the Secret Service session is Linux's; the Credential Manager stands " \
      "in")

TEST(CloudKeyringSession, ReadsTheCredentialStoredBySecretTool) {
  SKIP_THE_SECRET_SERVICE_ON_WINDOWS();
  TempDir dir;
  FakeService service;
  service.require_auth(" tok\"é/1", "anon-1");
  service.reply("/whoami", FakeReply::json(JsonValue{{"ok", true}}));
  write_cloud_yaml(dir / "vault", service.base_url());
  const auto result = run_probe_session(
      dir,
      "printf '%s' '{\"access_token\": \" tok\\\"é/1\", \"other\": 1}' | "
      "secret-tool store --label 'Brisol session' target \"$TARGET\" user alice || exit 91\n"
      "\"$PROBE\" \"$VAULT\" /whoami\n");
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "user: alice\n{\"ok\": true}\n");
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.last_request().header("authorization"), "Bearer  tok\"é/1");
}

TEST(CloudKeyringSession, MissingOrUnreadableCredentials) {
  SKIP_THE_SECRET_SERVICE_ON_WINDOWS();
  TempDir dir;
  FakeService service;
  write_cloud_yaml(dir / "vault", service.base_url());
  const auto result = run_probe_session(
      dir,
      "\"$PROBE\" \"$VAULT\" /whoami; echo \"exit $?\"\n"
      "printf 'a\\377b' | secret-tool store --label L target \"$TARGET\" || exit 91\n"
      "\"$PROBE\" \"$VAULT\" /whoami; echo \"exit $?\"\n");
  EXPECT_EQ(lines_of(result.out),
            (std::vector<std::string>{
                "no session in the Secret Service (no credential 'brisol:session:test' in the "
                "Secret Service); sign in again",
                "exit 3",
                "no session in the Secret Service (credential blob is not valid UTF-8 text); "
                "sign in again",
                "exit 3"}))
      << result.err;
  EXPECT_TRUE(service.requests().empty());
}

// No bus, or a bus address that leads nowhere (the store's early opening then fails before the
// read): the keyring cannot be reached, which is told apart from a missing credential, at once.
TEST(CloudKeyringSession, NoSessionBusIsToldApartFromAMissingCredential) {
  SKIP_THE_SECRET_SERVICE_ON_WINDOWS();
  TempDir dir;
  FakeService service;
  write_cloud_yaml(dir / "vault", service.base_url());
  fs::create_directories(dir / "run");
  RunOptions opts;
  opts.env["HOME"] = (dir / "home").string();
  opts.env["XDG_RUNTIME_DIR"] = (dir / "run").string();
  const std::string unreachable = "no session: the Secret Service could not be reached (";
  struct Case {
    std::vector<std::string> bus;
    std::string out;  // the whole line, or its start when it ends in "("
  } cases[] = {
      {{"-u", "DBUS_SESSION_BUS_ADDRESS"}, unreachable + "no D-Bus session bus)\n"},
      {{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "run" / "no-bus").string()}, unreachable},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"env", "-u", "DISPLAY"};
    argv.insert(argv.end(), c.bus.begin(), c.bus.end());
    argv.push_back((tools_dir() / "session_probe").string());
    argv.push_back((dir / "vault").string());
    argv.push_back("/whoami");
    const auto result = run_program(argv, opts);
    EXPECT_EQ(result.exit_code, 3) << c.bus.back() << result.err;
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    if (c.out.ends_with("\n")) {
      EXPECT_EQ(result.out, c.out);
    }
    EXPECT_EQ(lines_of(result.out).size(), 1u) << result.out;
    EXPECT_EQ(result.out.find("Credential Manager"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("sign in again"), std::string::npos) << result.out;
  }
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace brisol::testing
