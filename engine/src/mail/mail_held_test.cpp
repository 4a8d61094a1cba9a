#include "mail/mail_held.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::mail {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(HeldClaims, OnlyAnObjectOfUnsigned32BitCountsReads) {
  EXPECT_EQ(parse_held_counts(R"({"mail:a:0": 1, "mail:b:2": 4294967295, "mail:a:0": 2})"),
            (HeldCounts{{"mail:a:0", 2}, {"mail:b:2", 4294967295u}}));
  EXPECT_EQ(parse_held_counts("{}"), HeldCounts{});
  for (const char* text : {R"({"k": -1})", R"({"k": 1.5})", R"({"k": "1"})", R"({"k": 4294967296})",
                           R"({"k": 1} x)", "[1]", "", "{"}) {
    EXPECT_FALSE(parse_held_counts(text)) << text;
  }
  // A NUL after the object is not a blank: the file does not read.
  using namespace std::string_literals;
  EXPECT_FALSE(parse_held_counts("{\"mail:a:0\": 1}\0{\"x\": 2}"s));
}

// A file that does not read as held counts is not counted from nothing: it says why, and no
// write of the run replaces it.
TEST(HeldClaims, AFileThatDoesNotReadIsNeverWrittenOver) {
  TempDir vault;
  const fs::path file = vault / "state/mail-resolve-held.json";
  write_file(file, R"({"mail:a:0": 3, "mail:b:0": -1})");
  HeldClaims held = read_held_claims(vault.path());
  EXPECT_EQ(held.unread, "state/mail-resolve-held.json does not read as held counts");
  drop_held_claim(held, "mail:a:0");
  held.counts["mail:c:0"] = 1;
  held.changed = true;
  write_held_claims(held);
  EXPECT_EQ(read_file(file), R"({"mail:a:0": 3, "mail:b:0": -1})");
  EXPECT_FALSE(read_held_claims(vault.path() / "elsewhere").unread);
}

MailMessage message_with(std::string uid, std::size_t claims) {
  MailMessage message;
  message.uid = std::move(uid);
  message.claims.resize(claims);
  return message;
}

TEST(HeldClaims, ThreeSlotsWithoutAnAnswerGiveTheClaimUpAndTheAcknowledgementReleasesIt) {
  TempDir vault;
  const fs::path file = vault / "state/mail-resolve-held.json";
  const std::set<ClaimId> question = {{"mail:abc", 0}};
  for (int slot = 1; slot <= 3; ++slot) {
    HeldClaims held = read_held_claims(vault.path());
    std::vector<MailMessage> batch = {message_with("mail:abc", 1)};
    std::set<std::string> counted;
    // Asked twice in one run counts once.
    count_held_claims(held, batch, question, question, counted);
    count_held_claims(held, batch, question, question, counted);
    if (slot < 3) {
      EXPECT_EQ(read_file(file), fmt::format("{{\"mail:abc:0\": {}}}\n", slot));
      EXPECT_EQ(held.given_up, 0u);
      EXPECT_FALSE(batch[0].claims[0].resolution);
      continue;
    }
    EXPECT_EQ(held.given_up, 1u);
    EXPECT_EQ(batch[0].claims[0].resolution, Resolution{});
    const std::vector<std::string> other = {"mail:zzz"};
    release_acked_held_claims(held, other);
    EXPECT_TRUE(fs::exists(file));
    const std::vector<std::string> acked = {"mail:abc"};
    release_acked_held_claims(held, acked);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(held.pending_releases.empty());
  }
  EXPECT_EQ(
      gave_up_line(1),
      "mail: gave up asking which item for 1 claim after 3 slots; each is an unmatched notice");
  EXPECT_EQ(gave_up_line(2).substr(0, 45), "mail: gave up asking which item for 2 claims ");
}

TEST(HeldClaims, AnswersAndClaimsOutOfQuestionDropTheirKeysAndPastKeysGiveUpUnasked) {
  TempDir vault;
  write_file(vault / "state/mail-resolve-held.json",
             R"({"mail:a:0": 2, "mail:a:1": 5, "mail:a:2": 3, "mail:gone:0": 1})");
  HeldClaims held = read_held_claims(vault.path());
  std::vector<MailMessage> batch = {message_with("mail:a", 3)};
  batch[0].claims[0].resolution = Resolution{"task_1"};  // answered below the limit
  std::set<std::string> counted;
  // Claim 1 is no longer in question; claim 2 is past the limit and not asked.
  count_held_claims(held, batch, {{"mail:a", 0}, {"mail:a", 2}}, {}, counted);
  EXPECT_EQ(held.given_up, 1u);
  EXPECT_EQ(batch[0].claims[2].resolution, Resolution{});
  // The key of a message that never came back stays.
  EXPECT_EQ(read_file(vault / "state/mail-resolve-held.json"),
            "{\"mail:a:2\": 3, \"mail:gone:0\": 1}\n");
}

}  // namespace
}  // namespace brisol::mail
