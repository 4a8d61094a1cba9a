// Reading a stored sign-in credential by its target name: the operating system's credential
// store (the Windows Credential Manager; on Linux the Secret Service), or an in-memory store that
// tests install. The engine never writes credentials and keeps none in files.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/secret_text.hpp"

namespace brisol::platform {

struct StoredCredential {
  std::string user_name;  // empty when the credential has none
  SecretText secret;      // the credential's secret as text
};

// Windows' "element not found", the code the in-memory store gives for a missing target.
inline constexpr std::uint32_t kCredentialNotFoundCode = 1168;

struct CredentialError {
  // kUnreachable: the store itself could not be asked (no session bus, no keyring service).
  enum class Kind { kNotFound, kBadBlob, kUnreachable };
  Kind kind = Kind::kNotFound;
  std::string target;      // kNotFound
  std::uint32_t code = 0;  // kNotFound: the system's error code; 0 where the store has none
  std::string detail;      // kBadBlob: "odd byte count", "unpaired surrogate", "not UTF-8";
                           // kUnreachable: why
  std::string store;       // kNotFound, kUnreachable: the store's name as its system has it
};

// "no credential '{}' in {store}", with " (error {})" when the store gave a code; "{store} could
// not be reached ({})"; "credential blob is not valid UTF-16LE ({})", or for a secret that is not
// UTF-8 "credential blob is not valid UTF-8 text".
std::string fmt_credential_error(const CredentialError& error);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The store as its system names it: "the Secret Service", "Credential Manager".
  virtual std::string_view name() const = 0;
  virtual std::expected<StoredCredential, CredentialError> read(std::string_view target) = 0;
  // Starts on a thread of its own what every read does first and that depends on no target
  // (loading the store's library, connecting to it), so that it overlaps with the caller's other
  // start-up work; the next read waits for it. Reads nothing. A store with nothing to start
  // does nothing.
  virtual void prepare() {}
};

// The store in force: the system's unless a test installed another.
CredentialStore& current_credential_store();
// Its name, for help and error texts.
std::string_view credential_store_name();

// Installs `store` for the lifetime of the guard (tests).
class ScopedCredentialStore {
 public:
  explicit ScopedCredentialStore(CredentialStore& store);
  ~ScopedCredentialStore();
  ScopedCredentialStore(const ScopedCredentialStore&) = delete;
  ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

 private:
  CredentialStore* previous_;
};

// The session credential stored under `target`, from the store in force.
std::expected<StoredCredential, CredentialError> read_session_credential(std::string_view target);

// prepare() of the store in force: a read of a session credential is about to follow.
void prepare_credential_read();

// An in-memory store: each target maps to a user name and a secret text, or to the error its
// read gives (a bad blob); a missing target is kNotFound with kCredentialNotFoundCode. It goes by
// the Windows store's name unless a test names it otherwise.
class FakeCredentialStore : public CredentialStore {
 public:
  struct Entry {
    std::string user_name;
    std::string secret;
    std::optional<CredentialError> error;
  };
  std::map<std::string, Entry, std::less<>> entries;
  std::string store_name = "Credential Manager";
  std::string_view name() const override { return store_name; }
  std::expected<StoredCredential, CredentialError> read(std::string_view target) override;
};

// The Windows blob rules, portable so they are tested everywhere: a UTF-16LE blob decoded
// strictly (an odd size is "odd byte count", an unpaired surrogate "unpaired surrogate").
std::expected<std::string, CredentialError> decode_utf16le_blob(std::span<const std::uint8_t> blob);
// UTF-16 units decoded leniently (an unpaired surrogate becomes U+FFFD): credential user names.
std::string decode_utf16_lenient(std::span<const char16_t> units);

}  // namespace brisol::platform
