// The signed-in client of the product's service: the account configuration of the vault plus the
// session token read from the credential store. Loaded by each command that needs the service at
// its start and dropped when the command ends; the token is wiped with it.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "cloud/cloud_config.hpp"
#include "platform/secret_text.hpp"

namespace brisol::cloud {

// Every service request's overall time limit.
inline constexpr std::chrono::milliseconds kServiceTimeout{120000};

struct CloudClient {
  std::string api_base;  // without trailing "/"; https or loopback only
  std::string anon_key;
  platform::SecretText access_token;  // never printed; redacted from every error text
  // The overall limit of each request; only tests shorten it.
  std::chrono::milliseconds timeout = kServiceTimeout;
};

struct SessionError {
  // kStoreUnreachable: the credential store could not be asked, so signing in again is no cure.
  // kConfigUnreadable: config/cloud.yaml could not be read, so whether there is an account is not
  // known.
  enum class Kind { kNoAccount, kNoSession, kStoreUnreachable, kConfigUnreadable };
  Kind kind = Kind::kNoAccount;
  // kNoSession, kStoreUnreachable: why; kNoAccount: why config/cloud.yaml cannot be used (empty
  // when absent).
  std::string reason;
  friend bool operator==(const SessionError&, const SessionError&) = default;
};

// "no account on this vault (no config/cloud.yaml)",
// "no account on this vault (config/cloud.yaml: {reason})",
// "no session in {store} ({reason}); sign in again" with the credential store's name, or
// "no session: {reason}" when the store could not be reached, or
// "config/cloud.yaml unreadable ({reason})".
std::string fmt_session_error(const SessionError& error);
// The short words callers put in their summaries: "no account" or "no session".
std::string session_error_word(const SessionError& error);

// The session of a credential's secret: the client, or the NoSession reason ("the credential is
// not the JSON the app writes", "the credential carries no access_token").
std::expected<CloudClient, SessionError> client_from_secret(const CloudConfig& config,
                                                            std::string_view secret);

// config/cloud.yaml, then the credential it names (from the credential store in force).
std::expected<CloudClient, SessionError> load_cloud_session(const std::filesystem::path& vault);

// The account configuration and the client of load_cloud_session, from one reading.
struct CloudAccount {
  CloudConfig config;
  CloudClient client;
};
std::expected<CloudAccount, SessionError> load_cloud_account(const std::filesystem::path& vault);

}  // namespace brisol::cloud
