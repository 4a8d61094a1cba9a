// The Windows Credential Manager as the credential store: a generic credential read with
// CredReadW; its blob is UTF-16LE text (decoded by the portable rules in credentials.cpp).
#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <wincred.h>

#include <span>
#include <string>

#include "platform/credentials.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform {

namespace {

class CredentialManagerStore : public CredentialStore {
 public:
  std::string_view name() const override { return "Credential Manager"; }

  std::expected<StoredCredential, CredentialError> read(std::string_view target) override {
    const std::wstring name = widen_utf8(target);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      return std::unexpected(CredentialError{CredentialError::Kind::kNotFound,
                                             std::string(target),
                                             static_cast<std::uint32_t>(GetLastError()),
                                             {},
                                             std::string(this->name())});
    }
    StoredCredential out;
    if (credential->UserName != nullptr) {
      const auto* units = reinterpret_cast<const char16_t*>(credential->UserName);
      out.user_name =
          decode_utf16_lenient(std::span(units, std::char_traits<char16_t>::length(units)));
    }
    const std::size_t size =
        credential->CredentialBlob != nullptr ? credential->CredentialBlobSize : 0;
    auto secret = decode_utf16le_blob(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(credential->CredentialBlob), size));
    // The secret leaves no copy behind in memory the system hands back to the heap.
    if (size != 0) SecureZeroMemory(credential->CredentialBlob, size);
    CredFree(credential);
    if (!secret) return std::unexpected(secret.error());
    out.secret = SecretText(std::move(*secret));
    return out;
  }
};

}  // namespace

CredentialStore& system_credential_store() {
  static CredentialManagerStore store;
  return store;
}

}  // namespace brisol::platform
