// The vault's link to the student's account, config/cloud.yaml: the service's base URL, the
// deployment's public key, the name of the credential holding the session, and the account id.
// Any fault in the file means "no account"; the reason says whether the file is absent or why
// it cannot be used.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/yaml_value.hpp"

namespace brisol::cloud {

struct CloudConfig {
  std::string api_base;  // without any trailing "/"
  std::string anon_key;
  std::string session_credential_target;
  std::string account_id;
  friend bool operator==(const CloudConfig&, const CloudConfig&) = default;
};

// The key's value when it is a string, trimmed; nothing when absent, not a string or blank.
std::optional<std::string> read_yaml_text_field(const YamlValue& mapping, std::string_view key);

// Whether the session token may be sent to this base URL: https, or plain http to this
// machine's loopback (127.0.0.0/8, ::1, localhost).
bool is_trusted_api_base(std::string_view api_base);

// Why a vault has no account: config/cloud.yaml is absent (empty reason), or it is there but
// cannot be used: "unreadable" (not a readable YAML mapping), "{key} is missing" (absent, not
// a string or blank) or "api_base is not https" (a base URL the token may not be sent to).
struct NoAccount {
  std::string reason;
  // Set when config/cloud.yaml could not be looked at or read: whether there is an account is not
  // known, and `reason` is the system's error.
  bool unreadable = false;
  friend bool operator==(const NoAccount&, const NoAccount&) = default;
};

// config/cloud.yaml of the vault, or why it gives no account, in two steps: the file's four
// values (every check but the base URL's), then whether the token may go to its api_base
// (is_trusted_api_base).
std::expected<CloudConfig, NoAccount> read_cloud_fields(const std::filesystem::path& vault);
std::expected<void, NoAccount> check_cloud_base(const CloudConfig& config);

// The mistakes of config/cloud.yaml, one line each (vault/config_check.hpp): a file that does
// not read as a mapping, one of the four keys missing or not a text, or an api_base the token
// may not be sent to. Each leaves the vault without an account.
std::vector<std::string> check_cloud_config(const std::filesystem::path& vault);

// An account started and left half done: some of the four keys set and others empty or absent
// (every key empty or absent is no account, and quiet). The line naming the missing keys and the
// file, or nothing. `mapping` is the file's mapping.
std::optional<std::string> half_filled_account(const YamlValue& mapping);
// The same for the vault's config/cloud.yaml; nothing when it is absent or does not read.
std::optional<std::string> half_filled_account(const std::filesystem::path& vault);

// The `session_credential_target` text of config/cloud.yaml whenever the file holds one, whether
// or not the account is usable (a key missing, a base URL the token may not go to): a file that
// is no YAML mapping is searched line by line for the key. Trimmed; nothing when the file or the
// text is missing. A coursework site is refused this credential on its strength alone.
std::optional<std::string> read_session_target_text(const std::filesystem::path& vault);

}  // namespace brisol::cloud
