/*
 * Tests the title key by itself, then the proposal against real files in a temporary vault. The
 * fixture fixes the clock and the date and passes the Gmail actor, so the card shows whether the
 * actor was switched.
 */
#include "judgment/gmail_completions.hpp"

#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/support.hpp"

namespace brisol::judgment {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using namespace std::chrono_literals;

TEST(CompletionTitleKey, MatchesTitlesAsMailAndNotesWriteThem) {
  struct Case {
    std::string_view mail, note;
  };
  // Each pair must give equal keys, whatever those keys are. The first literal of the essay pair
  // is split because the "E" would be read as part of the hex escape before it.
  const Case same[] = {
      {"Lab 2 &amp; Report", "lab 2 & report"},
      {"\xE2\x80\x9C"
       "Essay\xE2\x80\x9D &quot;one&quot;",
       "'essay' 'ONE'"},
      {"Bob&#39;s &apos;quiz&apos; `x\xC2\xB4", "bob's 'quiz' 'x'"},
      {"&lt;b&gt;", "<B>"},
      {"  Essay \t 1\n", "essay 1"},
      {"Lab \xC2\xB7 Section 2", "lab - section 2"},
      {"\xC3\x89TUDE", "\xC3\xA9tude"},  // beyond ASCII
  };
  for (const Case& c : same) {
    EXPECT_EQ(completion_title_key(c.mail), completion_title_key(c.note)) << c.mail;
  }
  // Entities are decoded once, in order: "&amp;lt;" is "&lt;" afterwards, not "<".
  EXPECT_EQ(completion_title_key("a &amp;lt; b"), "a &lt; b");
  // U+201B is not among the quote marks.
  EXPECT_NE(completion_title_key("\xE2\x80\x9B"
                                 "a"),
            completion_title_key("'a"));
  // White space alone gives the empty key, for which nothing is proposed.
  EXPECT_EQ(completion_title_key(" \t "), "");
}

struct CompletionFixture : ::testing::Test {
  TempDir vault;
  platform::FakePlatform fake;
  std::optional<platform::ScopedPlatform> scope;
  // Opened from the vault's path, so vault has to be declared first.
  journal::Journal journal{journal::journal_open(vault.path())};
  const vault::WriteCtx ctx{"agent:brisol.gmail", "cli", std::nullopt};

  void SetUp() override {
    fake.clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 8h;
    scope.emplace(fake);
  }
  CompletionOutcome propose(std::string title) {
    cloud::GmailItem item;
    item.uid = "g4";
    item.tier = "completion";
    item.title = std::move(title);
    return propose_completion_from_mail(item, vault.path(), std::chrono::year{2026} / 3 / 4, ctx,
                                        journal);
  }
};

TEST_F(CompletionFixture, OnlyASingleActiveMatchIsProposed) {
  // No tasks folder at all.
  EXPECT_TRUE(std::holds_alternative<CompletionNothing>(propose("Lab 2")));
  // Of the two notes titled "Lab 2" only this one is active. The one marked done shares its key
  // but must not make the match ambiguous, and the broken note must not stop the search.
  write_file(vault / "tasks/lab-2.md", "---\ntitle: Lab 2\nstatus: active\n---\n");
  write_file(vault / "tasks/lab-2-old.md", "---\ntitle: LAB  2\nstatus: done\n---\n");
  write_file(vault / "tasks/broken.md", "---\ntitle: [\n---\n");
  write_file(vault / "tasks/essay.md", "---\ntitle: Essay\nstatus: active\n---\n");
  write_file(vault / "tasks/essay-copy.md", "---\ntitle: essay\nstatus: active\n---\n");

  // Two active tasks share the key: nothing.
  EXPECT_TRUE(std::holds_alternative<CompletionNothing>(propose("Essay")));
  // The different case in the mail's title does not matter.
  const CompletionOutcome filed = propose("lab 2");
  ASSERT_TRUE(std::holds_alternative<CompletionProposed>(filed));
  EXPECT_EQ(std::get<CompletionProposed>(filed).message, "proposed done amend-lab-2-done.md");
  // The card carries the completion actor in place of the Gmail one from ctx, together with the
  // reason and the uid of the mail.
  const std::string card = testing::read_file(vault / "approvals/amend-lab-2-done.md");
  EXPECT_NE(card.find("agent:brisol.completion"), std::string::npos) << card;
  EXPECT_NE(card.find("An email confirms this was submitted"), std::string::npos) << card;
  EXPECT_NE(card.find(R"({"source": "email", "uid": "g4"})"), std::string::npos) << card;
  // The same proposal pending: nothing more.
  EXPECT_TRUE(std::holds_alternative<CompletionNothing>(propose("Lab 2")));
}

}  // namespace
}  // namespace brisol::judgment
