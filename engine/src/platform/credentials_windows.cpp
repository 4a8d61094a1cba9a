// The Windows Credential Manager as the credential store: a generic credential read with
// CredReadW; its blob is UTF-16LE text (decoded by the portable rules in credentials.cpp).
#ifdef _WIN32

#include <wincred.h>
#include <windows.h>

#include <span>
#include <string>

#include "platform/credentials.hpp"

namespace brisol::platform {

namespace {

std::wstring widen_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

class CredentialManagerStore : public CredentialStore {
 public:
  std::expected<StoredCredential, CredentialError> read(std::string_view target) override {
    const std::wstring name = widen_utf8(target);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      return std::unexpected(CredentialError{CredentialError::Kind::kNotFound,
                                             std::string(target),
                                             static_cast<std::uint32_t>(GetLastError()),
                                             {}});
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

#endif  // _WIN32
