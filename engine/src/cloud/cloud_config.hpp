// The vault's link to the student's account, config/cloud.yaml: the service's base URL, the
// deployment's public key, the name of the credential holding the session, and the account id.
// Any fault in the file means "no account"; no finer reason is given.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/yaml_value.hpp"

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

// config/cloud.yaml of the vault; nothing for "no account" (missing or unreadable file, YAML
// error, a key missing, not a string or blank, or a base URL the token may not be sent to).
std::optional<CloudConfig> read_cloud_config(const std::filesystem::path& vault);

// The `session_credential_target` text of config/cloud.yaml whenever the file holds one, whether
// or not the account is usable (a key missing, a base URL the token may not go to): a file that
// is no YAML mapping is searched line by line for the key. Trimmed; nothing when the file or the
// text is missing. A coursework site is refused this credential on its strength alone.
std::optional<std::string> read_session_target_text(const std::filesystem::path& vault);

}  // namespace brisol::cloud
