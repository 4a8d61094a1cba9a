/*
 * Checks the decoding of UTF-16 credential blobs and user names, session credential reads, error
 * wording, and moves and copies of SecretText. The blob decoder is strict and reports malformed
 * input, while the user name decoder substitutes and carries on. The store tests fill a
 * FakeCredentialStore and install it with a ScopedCredentialStore, so the free functions answer
 * from the fake.
 */
#include "platform/credentials.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brisol::platform {
namespace {

// Splits each unit low byte first, so 0xD83D becomes 3D D8. Surrogates pass through unchecked,
// which lets the tests build malformed blobs.
std::vector<std::uint8_t> le_bytes(std::u16string_view units) {
  std::vector<std::uint8_t> out;
  for (const char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

TEST(PlatformCredentialBlob, Utf16leRules) {
  EXPECT_EQ(decode_utf16le_blob(le_bytes(u"{\"access_token\": \"tök😀\"}")).value(),
            "{\"access_token\": \"tök😀\"}");
  // An empty blob is a success with empty text, not an error.
  EXPECT_EQ(decode_utf16le_blob({}).value(), "");

  // One whole unit, 7B 00, and a single byte left over that cannot form a second.
  const std::vector<std::uint8_t> three = {'{', 0, '}'};
  EXPECT_EQ(fmt_credential_error(decode_utf16le_blob(three).error()),
            "credential blob is not valid UTF-16LE (odd byte count)");
  // A high surrogate at the end, a low one with no high before it, and a high one followed by an
  // ordinary letter.
  for (const std::u16string& units :
       {std::u16string(1, 0xD83D), std::u16string(u"a") + char16_t(0xDE00),
        std::u16string(1, 0xD83D) + u"x"}) {
    EXPECT_EQ(fmt_credential_error(decode_utf16le_blob(le_bytes(units)).error()),
              "credential blob is not valid UTF-16LE (unpaired surrogate)");
  }
}

TEST(PlatformCredentialBlob, UserNamesDecodeLeniently) {
  // Each lone surrogate becomes one U+FFFD, and the letter after 0xD800 is kept rather than
  // consumed as its missing half.
  const std::u16string name = std::u16string(u"al") + char16_t(0xD800) + u"ice" + char16_t(0xDC00);
  EXPECT_EQ(decode_utf16_lenient(name), "al\uFFFDice\uFFFD");
  EXPECT_EQ(decode_utf16_lenient(std::u16string_view(u"😀é")), "😀é");
}

TEST(PlatformCredentialStore, FakeStoreAndTexts) {
  FakeCredentialStore store;
  store.entries["t1"] = {"alice", "{\"access_token\": \"x\"}", std::nullopt};
  store.entries["t2"] = {"", "",
                         CredentialError{CredentialError::Kind::kBadBlob, {}, 0, "not UTF-8"}};
  // Declared after the store, so it is destroyed first and the fake outlives it.
  ScopedCredentialStore scoped(store);
  const auto found = read_session_credential("t1");
  // ASSERT ends the test on a failed read, since the found-> accesses below need a value.
  ASSERT_TRUE(found);
  EXPECT_EQ(found->user_name, "alice");
  EXPECT_EQ(found->secret.view(), "{\"access_token\": \"x\"}");
  EXPECT_EQ(fmt_credential_error(read_session_credential("t2").error()),
            "credential blob is not valid UTF-8 text");
  // The not-found code is one stable value on every path that has no system code of its own.
  EXPECT_EQ(kCredentialNotFoundCode, 1168u);
  EXPECT_EQ(fmt_credential_error(read_session_credential("nope").error()),
            "no credential 'nope' in Credential Manager (error 1168)");
  EXPECT_EQ(credential_store_name(), "Credential Manager");
}

// Each store is named as its system names it; a store without error codes shows none, and one
// that cannot be reached says so instead of calling the credential missing.
TEST(PlatformCredentialStore, TextsNameTheStore) {
  using K = CredentialError::Kind;
  struct Case {
    CredentialError error;
    std::string text;
  } cases[] = {
      {{K::kNotFound, "brisol-session", 0, {}, "the Secret Service"},
       "no credential 'brisol-session' in the Secret Service"},
      {{K::kNotFound, "brisol-session", 1168, {}, "Credential Manager"},
       "no credential 'brisol-session' in Credential Manager (error 1168)"},
      {{K::kUnreachable, {}, 0, "no D-Bus session bus", "the Secret Service"},
       "the Secret Service could not be reached (no D-Bus session bus)"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt_credential_error(c.error), c.text);

  FakeCredentialStore store;
  store.store_name = "the Secret Service";
  ScopedCredentialStore scoped(store);
  EXPECT_EQ(credential_store_name(), "the Secret Service");
}

TEST(PlatformSecretText, WipedWhenMovedFrom) {
  SecretText a(std::string(64, 's'));
  SecretText b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(b.view(), std::string(64, 's'));
  SecretText c;
  // b is an lvalue here, so this copies, unlike the move above.
  c = b;
  EXPECT_EQ(c.view(), b.view());
}

}  // namespace
}  // namespace brisol::platform
