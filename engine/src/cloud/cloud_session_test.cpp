/*
 * Checks the loading of a session from config/cloud.yaml to a client or an error text, with a fake
 * credential store in place of the system's. The fixture writes one usable config and puts the
 * fake store in force, so its tests vary only the credential; the test without the fixture varies
 * the file instead. Messages are compared in full, so a change of wording in the session or
 * credential errors shows up here.
 */
#include "cloud/cloud_session.hpp"

#include <gtest/gtest.h>

#include "platform/credentials.hpp"
#include "support/support.hpp"

namespace brisol::cloud {
namespace {

using platform::CredentialError;
using platform::FakeCredentialStore;
using testing::TempDir;
using testing::write_file;

class CloudSessionLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base URL ends in a slash on purpose of BuildsTheClient, which expects it gone.
    testing::write_file(vault_ / "config/cloud.yaml",
                        "api_base: https://svc.example/\nanon_key: anon\n"
                        "session_credential_target: brisol:session\naccount_id: acct\n");
  }
  std::expected<CloudClient, SessionError> load_with_secret(std::string secret) {
    // The key must be the session_credential_target written by SetUp, or the load finds nothing.
    // Assigning replaces an earlier entry, so one test can try many secrets in turn.
    store_.entries["brisol:session"] = {"student@example.edu", std::move(secret), std::nullopt};
    return load_cloud_session(vault_.path());
  }
  TempDir vault_;
  FakeCredentialStore store_;
  // Declared after store_, which it refers to: members are built in this order and destroyed in
  // reverse, so the store outlives it.
  platform::ScopedCredentialStore scoped_{store_};
};

TEST_F(CloudSessionLoad, BuildsTheClient) {
  // The additional field `refresh` must be ignored, and the blanks around and inside the token
  // must survive.
  const auto client = load_with_secret(R"({"access_token": "  tok en  ", "refresh": "x"})");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->api_base, "https://svc.example");
  EXPECT_EQ(client->anon_key, "anon");
  EXPECT_EQ(client->access_token.view(), "  tok en  ");  // kept exactly as stored
  EXPECT_EQ(client->timeout, std::chrono::milliseconds(120000));
}

TEST_F(CloudSessionLoad, CredentialTexts) {
  const std::string not_json = "the credential is not the JSON the app writes";
  const std::string no_token = "the credential carries no access_token";
  // The line between the two reasons is whether the text parses: an empty text and an object
  // without its closing brace do not, while a list or a bare string does but holds no token, even
  // if it contains the word access_token.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", not_json},
      {"", not_json},
      {R"({"access_token": "t")", not_json},
      {R"(["access_token"])", no_token},
      {R"("access_token")", no_token},
      {R"({})", no_token},
      {R"({"access_token": ""})", no_token},
      {R"({"access_token": 42})", no_token},
      {R"({"access_token": null})", no_token},
      {R"({"token": "t"})", no_token},
  };
  for (const auto& [secret, reason] : cases) {
    const auto client = load_with_secret(secret);
    ASSERT_FALSE(client) << secret;
    EXPECT_EQ(fmt_session_error(client.error()),
              "no session in Credential Manager (" + reason + "); sign in again")
        << secret;
    EXPECT_EQ(session_error_word(client.error()), "no session");
  }
}

TEST_F(CloudSessionLoad, StoreFailuresAreNoSession) {
  // Nothing has been put in the store yet, so the credential named by the file is not found.
  auto client = load_cloud_session(vault_.path());
  ASSERT_FALSE(client);
  EXPECT_EQ(fmt_session_error(client.error()),
            "no session in Credential Manager (no credential 'brisol:session' in Credential "
            "Manager (error 1168)); sign in again");

  // Held as std::string so that the + in the expected message joins texts.
  for (const std::string detail : {"odd byte count", "unpaired surrogate"}) {
    // The entry carries an error, which the read is to return; its detail must reappear inside the
    // session's message.
    store_.entries["brisol:session"] = {
        "", "", CredentialError{CredentialError::Kind::kBadBlob, {}, 0, detail}};
    client = load_cloud_session(vault_.path());
    ASSERT_FALSE(client);
    EXPECT_EQ(fmt_session_error(client.error()),
              "no session in Credential Manager (credential blob is not valid UTF-16LE (" + detail +
                  ")); sign in again");
  }

  // A store that cannot be reached is no reason to sign in again.
  store_.entries["brisol:session"] = {"", "",
                                      CredentialError{CredentialError::Kind::kUnreachable,
                                                      {},
                                                      0,
                                                      "no D-Bus session bus",
                                                      "the Secret Service"}};
  client = load_cloud_session(vault_.path());
  ASSERT_FALSE(client);
  // The kind is checked as well, because the short word below is the same as for a missing
  // session.
  EXPECT_EQ(client.error().kind, SessionError::Kind::kStoreUnreachable);
  // The store's name comes from the error here, while the "no session in" messages above name the
  // store in force.
  EXPECT_EQ(fmt_session_error(client.error()),
            "no session: the Secret Service could not be reached (no D-Bus session bus)");
  EXPECT_EQ(session_error_word(client.error()), "no session");
}

TEST(CloudSessionNoAccount, WithoutConfigNoCredentialIsRead) {
  TempDir vault;
  FakeCredentialStore store;
  platform::ScopedCredentialStore scoped(store);
  const auto client = load_cloud_session(vault.path());
  ASSERT_FALSE(client);
  // The store is empty, so asking it would have ended in kNoSession; kNoAccount shows that the
  // missing file settled the matter first.
  EXPECT_EQ(client.error().kind, SessionError::Kind::kNoAccount);
  EXPECT_EQ(fmt_session_error(client.error()), "no account on this vault (no config/cloud.yaml)");
  EXPECT_EQ(session_error_word(client.error()), "no account");

  // A file that cannot be used names its reason; the short word stays "no account".
  write_file(vault / "config/cloud.yaml",
             "api_base: http://svc.example\nanon_key: k\n"
             "session_credential_target: t\naccount_id: a\n");
  // The same vault is loaded again, now with a file whose four values are present but whose base
  // URL is plain http to another host. The store is still empty, so this kind again shows that the
  // load stopped before the credential.
  const auto plain = load_cloud_session(vault.path());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), (SessionError{SessionError::Kind::kNoAccount, "api_base is not https"}));
  EXPECT_EQ(fmt_session_error(plain.error()),
            "no account on this vault (config/cloud.yaml: api_base is not https)");
  EXPECT_EQ(session_error_word(plain.error()), "no account");
}

}  // namespace
}  // namespace brisol::cloud
