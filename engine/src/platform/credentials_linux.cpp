// The Secret Service (through libsecret) as the credential store on Linux. An item is found by
// its attribute `target` under any schema, so one stored with
// `secret-tool store --label L target T user U` is read; its secret is the text, its `user`
// attribute the user name. A Secret Service that cannot be reached is told apart from a missing
// item. libsecret and GLib are loaded on the first read, not at every start of the engine: most
// commands never ask.

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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

struct SecretLibrary {
  decltype(&g_bus_get_sync) bus_get_sync;
  decltype(&secret_service_get_sync) service_get_sync;
  decltype(&secret_service_search_sync) service_search_sync;
  decltype(&secret_item_get_locked) item_get_locked;
  decltype(&secret_item_get_secret) item_get_secret;
  decltype(&secret_item_get_modified) item_get_modified;
  decltype(&secret_item_get_attributes) item_get_attributes;
  decltype(&secret_value_get) value_get;
  decltype(&secret_value_unref) value_unref;
  decltype(&g_hash_table_new) hash_table_new;
  decltype(&g_hash_table_insert) hash_table_insert;
  decltype(&g_hash_table_lookup) hash_table_lookup;
  decltype(&g_hash_table_unref) hash_table_unref;
  decltype(&g_str_hash) str_hash;
  decltype(&g_str_equal) str_equal;
  decltype(&g_error_free) error_free;
  decltype(&g_utf8_validate) utf8_validate;
  decltype(&g_list_free_full) list_free_full;
  decltype(&g_object_unref) object_unref;
};

template <class Fn>
bool bind(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(::dlsym(handle, name));  // GLib's come with libsecret
  return out != nullptr;
}

// Loaded once; nullptr when libsecret cannot be loaded (then nothing is ever found).
const SecretLibrary* secret_library() {
  static const SecretLibrary* const loaded = []() -> const SecretLibrary* {
    void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static SecretLibrary lib;
    const bool bound = bind(handle, "g_bus_get_sync", lib.bus_get_sync) &&
                       bind(handle, "secret_service_get_sync", lib.service_get_sync) &&
                       bind(handle, "secret_service_search_sync", lib.service_search_sync) &&
                       bind(handle, "secret_item_get_locked", lib.item_get_locked) &&
                       bind(handle, "secret_item_get_secret", lib.item_get_secret) &&
                       bind(handle, "secret_item_get_modified", lib.item_get_modified) &&
                       bind(handle, "secret_item_get_attributes", lib.item_get_attributes) &&
                       bind(handle, "secret_value_get", lib.value_get) &&
                       bind(handle, "secret_value_unref", lib.value_unref) &&
                       bind(handle, "g_hash_table_new", lib.hash_table_new) &&
                       bind(handle, "g_hash_table_insert", lib.hash_table_insert) &&
                       bind(handle, "g_hash_table_lookup", lib.hash_table_lookup) &&
                       bind(handle, "g_hash_table_unref", lib.hash_table_unref) &&
                       bind(handle, "g_str_hash", lib.str_hash) &&
                       bind(handle, "g_str_equal", lib.str_equal) &&
                       bind(handle, "g_error_free", lib.error_free) &&
                       bind(handle, "g_utf8_validate", lib.utf8_validate) &&
                       bind(handle, "g_list_free_full", lib.list_free_full) &&
                       bind(handle, "g_object_unref", lib.object_unref);
    return bound ? &lib : nullptr;
  }();
  return loaded;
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

// The bus connection and the service's encrypted session that every read needs first (the
// library is loaded). GLib and libsecret keep the connection and the service object they make as
// the process's shared ones, which the read's search then uses as they are. `connected` is set
// once the connection is made: GLib starts its threads while making it, and no thread can start
// while another thread loads a library.
void open_service(const SecretLibrary& lib, std::promise<void>& connected) {
  GError* error = nullptr;
  // Both held for the process, as the libraries hold them: nothing is gained by letting go.
  GDBusConnection* bus = lib.bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  connected.set_value();
  // The read makes its own attempt and reports what it finds.
  if (error != nullptr) {
    lib.error_free(error);
    return;
  }
  (void)bus;
  SecretService* service = lib.service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  (void)service;
  if (error != nullptr) lib.error_free(error);
}

class SecretServiceStore : public CredentialStore {
 public:
  static constexpr std::string_view kName = "the Secret Service";

  ~SecretServiceStore() override { wait_for_opening(); }

  void prepare() override {
    std::lock_guard guard(mutex_);
    if (prepared_ || !session_bus_configured()) return;
    prepared_ = true;
    // Loaded here: a library loading on another thread would wait for the caller's next load
    // (the system's loader takes one at a time), and only the bus's round trips overlap it.
    const SecretLibrary* lib = secret_library();
    if (lib == nullptr) return;
    std::promise<void> connected;
    std::future<void> made = connected.get_future();
    try {
      opening_ = std::thread([lib, &connected] { open_service(*lib, connected); });
    } catch (const std::system_error&) {
      return;  // no thread to be had: the read opens it all itself
    }
    made.wait();
  }

  std::string_view name() const override { return kName; }

  std::expected<StoredCredential, CredentialError> read(std::string_view target) override {
    const CredentialError not_found{
        CredentialError::Kind::kNotFound, std::string(target), 0, {}, std::string(kName)};
    const auto unreachable = [](std::string why) {
      return std::unexpected(CredentialError{
          CredentialError::Kind::kUnreachable, {}, 0, std::move(why), std::string(kName)});
    };
    if (!session_bus_configured()) return unreachable("no D-Bus session bus");
    wait_for_opening();
    const SecretLibrary* lib = secret_library();
    if (lib == nullptr) return unreachable("libsecret could not be loaded");

    const std::string key(target);
    GHashTable* attributes = lib->hash_table_new(lib->str_hash, lib->str_equal);
    lib->hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>(key.c_str()));
    GError* error = nullptr;
    // Locked items are not unlocked: that would ask the user, and the engine runs unattended.
    GList* items = lib->service_search_sync(
        nullptr, target_schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    lib->hash_table_unref(attributes);
    if (error != nullptr) {
      std::string why = error->message != nullptr ? error->message : "the search failed";
      lib->error_free(error);
      return unreachable(std::move(why));
    }

    // Several items under one target: the most recently changed one is the live session.
    SecretItem* chosen = nullptr;
    SecretValue* chosen_value = nullptr;
    for (GList* at = items; at != nullptr; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (lib->item_get_locked(item)) continue;
      SecretValue* value = lib->item_get_secret(item);
      if (value == nullptr) continue;
      if (chosen == nullptr || lib->item_get_modified(item) > lib->item_get_modified(chosen)) {
        if (chosen_value != nullptr) lib->value_unref(chosen_value);
        chosen = item;
        chosen_value = value;
      } else {
        lib->value_unref(value);
      }
    }

    std::expected<StoredCredential, CredentialError> result = std::unexpected(not_found);
    if (chosen != nullptr) {
      gsize length = 0;
      const gchar* bytes = lib->value_get(chosen_value, &length);
      if (!lib->utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        result =
            std::unexpected(CredentialError{CredentialError::Kind::kBadBlob, {}, 0, "not UTF-8"});
      } else {
        StoredCredential credential;
        credential.secret = SecretText(std::string(bytes, length));
        GHashTable* item_attributes = lib->item_get_attributes(chosen);
        if (item_attributes != nullptr) {
          const auto* user =
              static_cast<const char*>(lib->hash_table_lookup(item_attributes, "user"));
          if (user != nullptr) credential.user_name = user;
          lib->hash_table_unref(item_attributes);
        }
        result = std::move(credential);
      }
      lib->value_unref(chosen_value);
    }
    lib->list_free_full(items, lib->object_unref);
    return result;
  }

 private:
  void wait_for_opening() {
    std::lock_guard guard(mutex_);
    if (opening_.joinable()) opening_.join();
  }

  std::mutex mutex_;
  bool prepared_ = false;
  std::thread opening_;
};

}  // namespace

CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace brisol::platform
