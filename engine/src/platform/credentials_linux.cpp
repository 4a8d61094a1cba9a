// The Secret Service (through libsecret) as the credential store on Linux. An item is found by
// its attribute `target` under any schema, so one stored with
// `secret-tool store --label L target T user U` is read; its secret is the text, its `user`
// attribute the user name. No reachable Secret Service counts as "not found".
#ifndef _WIN32

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/credentials.hpp"

namespace brisol::platform {

namespace {

const SecretSchema* target_schema() {
  static const SecretSchema schema = {
      "org.brisol.SessionCredential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &schema;
}

// Whether a session bus can be reached without starting one: GLib would otherwise try to
// autolaunch a bus daemon, which must never happen from the engine.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return false;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class SecretServiceStore : public CredentialStore {
 public:
  std::expected<StoredCredential, CredentialError> read(std::string_view target) override {
    const CredentialError not_found{
        CredentialError::Kind::kNotFound, std::string(target), kCredentialNotFoundCode, {}};
    if (!session_bus_configured()) return std::unexpected(not_found);

    const std::string key(target);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>(key.c_str()));
    GError* error = nullptr;
    // Locked items are not unlocked: that would ask the user, and the engine runs unattended.
    GList* items = secret_service_search_sync(
        nullptr, target_schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
      g_error_free(error);
      return std::unexpected(not_found);
    }

    // Several items under one target: the most recently changed one is the live session.
    SecretItem* chosen = nullptr;
    SecretValue* chosen_value = nullptr;
    for (GList* at = items; at != nullptr; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) continue;
      SecretValue* value = secret_item_get_secret(item);
      if (value == nullptr) continue;
      if (chosen == nullptr || secret_item_get_modified(item) > secret_item_get_modified(chosen)) {
        if (chosen_value != nullptr) secret_value_unref(chosen_value);
        chosen = item;
        chosen_value = value;
      } else {
        secret_value_unref(value);
      }
    }

    std::expected<StoredCredential, CredentialError> result = std::unexpected(not_found);
    if (chosen != nullptr) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(chosen_value, &length);
      if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        result =
            std::unexpected(CredentialError{CredentialError::Kind::kBadBlob, {}, 0, "not UTF-8"});
      } else {
        StoredCredential credential;
        credential.secret = SecretText(std::string(bytes, length));
        GHashTable* item_attributes = secret_item_get_attributes(chosen);
        if (item_attributes != nullptr) {
          const auto* user = static_cast<const char*>(g_hash_table_lookup(item_attributes, "user"));
          if (user != nullptr) credential.user_name = user;
          g_hash_table_unref(item_attributes);
        }
        result = std::move(credential);
      }
      secret_value_unref(chosen_value);
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }
};

}  // namespace

CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace brisol::platform

#endif  // _WIN32
