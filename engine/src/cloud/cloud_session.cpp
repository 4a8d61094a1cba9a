/*
 * Joins the vault's account file and the stored credential into a client for the service, or an
 * error saying which part failed. load_cloud_account goes in a fixed order: the file's fields, the
 * base URL's check, the credential the file names, then client_from_secret. The first failure ends
 * it, so the credential is read only for a config that passed. load_cloud_session does the same
 * and keeps only the client, and two functions word the error, one in full and one in brief.
 */
#include "cloud/cloud_session.hpp"

#include <fmt/format.h>

#include "platform/credentials.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::cloud {

std::string fmt_session_error(const SessionError& error) {
  if (error.kind == SessionError::Kind::kNoAccount) {
    if (error.reason.empty()) return "no account on this vault (no config/cloud.yaml)";
    return fmt::format("no account on this vault (config/cloud.yaml: {})", error.reason);
  }
  if (error.kind == SessionError::Kind::kConfigUnreadable) {
    return fmt::format("config/cloud.yaml unreadable ({})", error.reason);
  }
  if (error.kind == SessionError::Kind::kStoreUnreachable) {
    return fmt::format("no session: {}", error.reason);
  }
  // What remains is kNoSession. A kind added to the enum would also end here and tell the user to
  // sign in again, unless it gets its own branch above.
  return fmt::format("no session in {} ({}); sign in again", platform::credential_store_name(),
                     error.reason);
}

std::string session_error_word(const SessionError& error) {
  if (error.kind == SessionError::Kind::kConfigUnreadable) return "config unreadable";
  // kStoreUnreachable is worded "no session" too; only the full text tells the two apart.
  return error.kind == SessionError::Kind::kNoAccount ? "no account" : "no session";
}

// Takes the base URL as given: the caller must have run check_cloud_base on the config, as
// load_cloud_account does.
std::expected<CloudClient, SessionError> client_from_secret(const CloudConfig& config,
                                                            std::string_view secret) {
  auto parsed = parse_json(secret);
  if (!parsed) {
    return std::unexpected(SessionError{SessionError::Kind::kNoSession,
                                        "the credential is not the JSON the app writes"});
  }
  CloudClient client;
  // JSON of another shape, such as a list, leaves the token empty and is refused below, as is a
  // token that is missing, empty or a number. A text is taken untrimmed, blanks included.
  if (parsed->is_object()) {
    const auto found = parsed->find("access_token");
    if (found != parsed->end() && found->is_string()) {
      client.access_token = platform::SecretText(std::move(found->get_ref<std::string&>()));
    }
  }
  // The parsed document may still hold copies of the secret's other fields; they go with it.
  if (client.access_token.empty()) {
    return std::unexpected(
        SessionError{SessionError::Kind::kNoSession, "the credential carries no access_token"});
  }
  client.api_base = config.api_base;
  while (!client.api_base.empty() && client.api_base.back() == '/') client.api_base.pop_back();
  client.anon_key = config.anon_key;
  return client;
}

std::expected<CloudAccount, SessionError> load_cloud_account(const std::filesystem::path& vault) {
  auto config = read_cloud_fields(vault);
  // The credential store opens (its library, its bus, its session) while the base URL's check
  // loads the HTTP library: the two are the larger part of a service command's start.
  if (config) {
    platform::prepare_credential_read();
    // A refused URL is put in place of the config, so that the block below turns both kinds of
    // failure into a SessionError. Its flag is false, which makes it kNoAccount.
    if (auto checked = check_cloud_base(*config); !checked)
      config = std::unexpected(checked.error());
  }
  if (!config) {
    return std::unexpected(SessionError{config.error().unreadable
                                            ? SessionError::Kind::kConfigUnreadable
                                            : SessionError::Kind::kNoAccount,
                                        std::move(config.error().reason)});
  }
  auto credential = platform::read_session_credential(config->session_credential_target);
  if (!credential) {
    // Only an unreachable store gets its own kind; a credential that is missing or malformed
    // counts as no session.
    const bool unreachable =
        credential.error().kind == platform::CredentialError::Kind::kUnreachable;
    return std::unexpected(SessionError{
        unreachable ? SessionError::Kind::kStoreUnreachable : SessionError::Kind::kNoSession,
        platform::fmt_credential_error(credential.error())});
  }
  auto client = client_from_secret(*config, credential->secret.view());
  if (!client) return std::unexpected(std::move(client.error()));
  return CloudAccount{std::move(*config), std::move(*client)};
}

std::expected<CloudClient, SessionError> load_cloud_session(const std::filesystem::path& vault) {
  auto account = load_cloud_account(vault);
  if (!account) return std::unexpected(std::move(account.error()));
  return std::move(account->client);
}

}  // namespace brisol::cloud
