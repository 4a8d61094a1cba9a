/*
 * Routes credential reads to the store in force and turns blobs and errors into text. One
 * process-wide pointer selects the store: while it is null, calls go to the platform's own store,
 * and a scoped guard swaps another in and later puts the former back. The pointer is consulted on
 * every call, so a swap takes effect at the next read. Both UTF-16 decoders share one loop and
 * differ in how it treats an unpaired surrogate.
 */
#include "platform/credentials.hpp"

#include <fmt/format.h>

#include "platform/utf8_encode.hpp"

namespace brisol::platform {

namespace {

CredentialStore* installed_store = nullptr;

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes UTF-16 units; an unpaired surrogate is replaced (lenient) or stops the decoding.
bool decode_utf16(std::span<const char16_t> units, bool lenient, std::string& out) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // The bound check makes a high surrogate in the last place count as unpaired. Each half of a
    // pair gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
      append_utf8(out,
                  0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      if (!lenient) return false;
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return true;
}

}  // namespace

CredentialStore& system_credential_store();  // credentials_linux.cpp / credentials_windows.cpp

std::string fmt_credential_error(const CredentialError& error) {
  switch (error.kind) {
    case CredentialError::Kind::kNotFound:
      if (error.code == 0)
        return fmt::format("no credential '{}' in {}", error.target, error.store);
      return fmt::format("no credential '{}' in {} (error {})", error.target, error.store,
                         error.code);
    case CredentialError::Kind::kUnreachable:
      return fmt::format("{} could not be reached ({})", error.store, error.detail);
    case CredentialError::Kind::kBadBlob:
      // Matched by its exact text: a store that words this detail differently gets the UTF-16LE
      // message instead.
      if (error.detail == "not UTF-8") return "credential blob is not valid UTF-8 text";
      return fmt::format("credential blob is not valid UTF-16LE ({})", error.detail);
  }
  return {};
}

CredentialStore& current_credential_store() {
  return installed_store != nullptr ? *installed_store : system_credential_store();
}

std::string_view credential_store_name() { return current_credential_store().name(); }

// Guards nest: each remembers the store before it, so they must end in reverse order, and the
// store must outlive its guard.
ScopedCredentialStore::ScopedCredentialStore(CredentialStore& store) : previous_(installed_store) {
  installed_store = &store;
}

ScopedCredentialStore::~ScopedCredentialStore() { installed_store = previous_; }

std::expected<StoredCredential, CredentialError> read_session_credential(std::string_view target) {
  return current_credential_store().read(target);
}

void prepare_credential_read() { current_credential_store().prepare(); }

std::expected<StoredCredential, CredentialError> FakeCredentialStore::read(
    std::string_view target) {
  const auto found = entries.find(target);
  if (found == entries.end()) {
    return std::unexpected(CredentialError{CredentialError::Kind::kNotFound,
                                           std::string(target),
                                           kCredentialNotFoundCode,
                                           {},
                                           store_name});
  }
  // A set error wins over the entry's user name and secret.
  if (found->second.error) return std::unexpected(*found->second.error);
  return StoredCredential{found->second.user_name, SecretText(found->second.secret)};
}

std::expected<std::string, CredentialError> decode_utf16le_blob(
    std::span<const std::uint8_t> blob) {
  CredentialError bad{CredentialError::Kind::kBadBlob, {}, 0, {}};
  // Halving the size would otherwise drop the last byte unnoticed: 5 bytes would give 2 units.
  if (blob.size() % 2 != 0) {
    bad.detail = "odd byte count";
    return std::unexpected(bad);
  }
  std::u16string units(blob.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
  }
  std::string text;
  const bool ok = decode_utf16(units, /*lenient=*/false, text);
  std::fill(units.begin(), units.end(), u'\0');  // the blob is a secret
  if (!ok) {
    // Holds what was decoded before the bad unit, which is still part of the secret.
    SecretText discard(std::move(text));
    bad.detail = "unpaired surrogate";
    return std::unexpected(bad);
  }
  return text;
}

std::string decode_utf16_lenient(std::span<const char16_t> units) {
  std::string text;
  // The result needs no check, as the lenient form has no failing path.
  decode_utf16(units, /*lenient=*/true, text);
  return text;
}

}  // namespace brisol::platform
