/*
 * Checks how the text of config/cloud.yaml becomes an account or a refusal, mostly through files
 * written to a temporary vault. load_config chains the two steps of the reader, and config_of
 * wraps it where only the values or the bare failure matter. The tables go from missing keys and
 * wrong kinds to base URLs the token may not go to. The last one covers the session target alone,
 * which must be found even when the account cannot be used.
 */
#include "cloud/cloud_config.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "support/support.hpp"

namespace brisol::cloud {
namespace {

using testing::TempDir;
using testing::write_file;

// config/cloud.yaml read as a service command reads it: its four values, then the base URL's check.
std::expected<CloudConfig, NoAccount> load_config(const std::filesystem::path& vault) {
  auto config = read_cloud_fields(vault);
  if (!config) return config;
  // The check returns expected<void>, so its error has to be wrapped again to fit this return
  // type.
  if (auto checked = check_cloud_base(*config); !checked) return std::unexpected(checked.error());
  return config;
}

// No text means no file is written, while an empty text writes an empty file; the two are
// different faults with different reasons. The reason is dropped here, so tests that need it call
// load_config.
std::optional<CloudConfig> config_of(const std::optional<std::string>& text) {
  TempDir vault;
  if (text) write_file(vault / "config/cloud.yaml", *text);
  auto config = load_config(vault.path());
  if (!config) return std::nullopt;
  return std::move(*config);
}

// The three keys besides api_base, so that a case can vary the base URL alone. It ends with a line
// break, which lets a case append further lines.
constexpr const char* kRest = "anon_key: k\nsession_credential_target: t\naccount_id: a\n";

TEST(CloudConfigRead, ReadsTheFourKeys) {
  // The blanks inside the quotes must go before the slashes: in the other order the last blank
  // would shield them. The unknown key `extra`, a list, must not disturb the reading.
  const auto config = config_of(std::string("api_base: ' https://svc.example/api/// '\n") +
                                "anon_key: ' key '\nsession_credential_target: brisol:session\n"
                                "account_id: acct-1\nextra: [1, 2]\n");
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, (CloudConfig{"https://svc.example/api", "key", "brisol:session", "acct-1"}));
  // CRLF files read the same.
  EXPECT_EQ(config_of(std::string("api_base: https://s.example\r\n") +
                      "anon_key: k\r\nsession_credential_target: t\r\naccount_id: a\r\n")
                ->api_base,
            "https://s.example");
}

// Each text has a fault that ends the reading at a known step. The case that is not UTF-8 holds
// all four keys, so only its bad byte can fail it. The one with only slashes is not blank, so it
// passes as present and fails later, as a base URL.
TEST(CloudConfigRead, AnyFaultIsNoAccountAndNamesItsReason) {
  const std::string ok_base = "api_base: https://svc.example\n";
  const struct {
    std::string name;
    std::optional<std::string> text;
    std::string reason;  // empty: the file is absent
  } cases[] = {
      {"missing file", std::nullopt, ""},
      {"yaml error", ok_base + kRest + "bad: [\n", "unreadable"},
      {"not a mapping", "- api_base\n- anon_key\n", "unreadable"},
      {"empty file", "", "unreadable"},
      {"not UTF-8", ok_base + kRest + "x: \"\xff\"\n", "unreadable"},
      {"missing api_base", kRest, "api_base is missing"},
      {"blank api_base", std::string("api_base: '   '\n") + kRest, "api_base is missing"},
      {"missing anon_key", ok_base + "session_credential_target: t\naccount_id: a\n",
       "anon_key is missing"},
      {"missing target", ok_base + "anon_key: k\naccount_id: a\n",
       "session_credential_target is missing"},
      {"numeric account_id",
       ok_base + "anon_key: k\nsession_credential_target: t\naccount_id: 42\n",
       "account_id is missing"},
      {"null anon_key", ok_base + "anon_key:\nsession_credential_target: t\naccount_id: a\n",
       "anon_key is missing"},
      {"list target", ok_base + "anon_key: k\nsession_credential_target: [t]\naccount_id: a\n",
       "session_credential_target is missing"},
      // The first missing key is named, in the file's key order.
      {"two keys missing", "account_id: a\n", "api_base is missing"},
      {"only slashes", std::string("api_base: ///\n") + kRest, "api_base is not https"},
      {"plain http elsewhere", std::string("api_base: http://svc.example\n") + kRest,
       "api_base is not https"},
      {"other scheme", std::string("api_base: file:///etc\n") + kRest, "api_base is not https"},
      {"not a URL", std::string("api_base: svc.example\n") + kRest, "api_base is not https"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(config_of(c.text).has_value()) << c.name;
    TempDir vault;
    if (c.text) write_file(vault / "config/cloud.yaml", *c.text);
    const auto loaded = load_config(vault.path());
    // Stops the test on an unexpected success, since the error is read on the next line.
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error().reason, c.reason) << c.name;
  }
  // A folder in the file's place is there but cannot be read.
  TempDir vault;
  // Something exists at the path, so the file is not absent; the read then fails because it is a
  // folder, and the reason is the same as for broken content.
  std::filesystem::create_directories(vault / "config/cloud.yaml");
  EXPECT_EQ(load_config(vault.path()).error().reason, "unreadable");
}

TEST(CloudConfigRead, TheTokenGoesOnlyToHttpsOrLoopback) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://svc.example", true},
      {"HTTPS://svc.example:8443/x", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.9.8.7", true},
      {"http://localhost:3000", true},
      {"http://[::1]:9000", true},
      {"http://svc.example", false},
      {"http://128.0.0.1", false},
      {"http://localhost.evil.example", false},
      {"ftp://svc.example", false},
      {"http://10.0.0.1", false},
  };
  for (const auto& [base, trusted] : cases) {
    EXPECT_EQ(is_trusted_api_base(base), trusted) << base;
    const auto config = config_of("api_base: '" + base + "'\n" + kRest);
    EXPECT_EQ(config.has_value(), trusted) << base;
  }
}

// The session's target as the file writes it, whatever else is wrong with the account: a
// coursework site is refused it even when the account is not usable.
TEST(CloudConfigRead, TheSessionTargetWhateverTheAccountsState) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> target;
  };
  // The texts with an unclosed `[` or `{` do not parse, so the line search has to find their key.
  // The value 42 is accepted here although read_cloud_fields would call the same key missing.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"session_credential_target: ' brisol:session '\n", "brisol:session"},
      {"api_base: http://svc.example\nanon_key: k\nsession_credential_target: s\naccount_id: a\n",
       "s"},
      {"api_base: [\nsession_credential_target: \"brisol:session\"\n", "brisol:session"},
      {"{broken: yes\n  session_credential_target:   'x y'  \r\n", "x y"},
      {"session_credential_target: 42\n", "42"},
      {"session_credential_target: ''\n", std::nullopt},
      {"session_credential_target: [a]\n", std::nullopt},
      {"other: 1\n", std::nullopt},
      {"\xff\xfe not text at all\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new vault for each case, so that no file is left over from the one before and a case
    // without text really has none.
    TempDir vault;
    if (c.text) write_file(vault / "config/cloud.yaml", *c.text);
    // Two empty optionals compare equal, so this also checks the cases where nothing may be found.
    EXPECT_EQ(read_session_target_text(vault.path()), c.target) << c.text.value_or("(none)");
  }
}

}  // namespace
}  // namespace brisol::cloud
