#include "approvals/cards.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "vault/note.hpp"

namespace brisol::approvals {
namespace {

using testing::read_file;
using testing::write_file;

YamlValue cards_fm(std::string_view yaml) {
  return vault::parse_note(std::string("---\n") + std::string(yaml) + "---\n").value().frontmatter;
}

TEST(CardWords, StatusesAndKindsReadExactly) {
  for (std::string_view s : {"pending", "approved", "rejected", "snoozed", "expired", "refused",
                             "superseded", "executed"}) {
    auto status = card_status_from_text(s);
    ASSERT_TRUE(status) << s;
    EXPECT_EQ(card_status_text(*status), s);
  }
  for (std::string_view k :
       {"commitment-ask", "commitment-check", "coursework-map", "events-digest", "calendar-event",
        "event-accept", "event-check", "task", "amend", "rule"}) {
    auto kind = card_kind_from_text(k);
    ASSERT_TRUE(kind) << k;
    EXPECT_EQ(card_kind_text(*kind), k);
  }
  EXPECT_FALSE(card_status_from_text("Approved"));
  EXPECT_FALSE(card_kind_from_text("planning-day"));
  EXPECT_TRUE(is_final_status(CardStatus::Refused));
  EXPECT_FALSE(is_final_status(CardStatus::Executed));
  EXPECT_FALSE(is_final_status(CardStatus::Rejected));
}

TEST(CardWords, FieldTextAndWeight) {
  EXPECT_EQ(card_field_text(cards_fm("status: ' approved '\n"), "status"), "approved");
  EXPECT_EQ(card_field_text(cards_fm("status: true\n"), "status"), "True");
  EXPECT_EQ(card_field_text(cards_fm("status: null\n"), "status"), "None");
  EXPECT_EQ(card_field_text(cards_fm("kind: x\n"), "status"), "");
  EXPECT_EQ(card_weight(cards_fm("kind: events-digest\nevents: [a, b, c]\n")), 3);
  EXPECT_EQ(card_weight(cards_fm("kind: events-digest\nevents: a\n")), 0);
  EXPECT_EQ(card_weight(cards_fm("kind: events-digest\n")), 0);
  EXPECT_EQ(card_weight(cards_fm("kind: task\nevents: [a, b]\n")), 1);
}

TEST(FileCard, TakesTheFirstFreeNameAndJournalsTheCreate) {
  platform::FakePlatform fake;
  platform::ScopedPlatform guard(fake);
  testing::TempDir dir;
  journal::Journal journal = journal::journal_open(dir.path());
  const vault::WriteCtx ctx{"agent:commitments", "cli", "run-1"};
  write_file(dir / "approvals/lab.md", "---\ntitle: taken\n---\n");
  write_file(dir / "approvals/lab-2.md", "---\ntitle: taken\n---\n");
  EXPECT_EQ(free_card_rel_path(dir.path(), "lab"), "approvals/lab-3.md");
  auto filed = file_card(dir.path(), "lab", "---\ntype: approval\nkind: commitment-ask\n---\nQ?\n",
                         ctx, journal);
  ASSERT_TRUE(filed.has_value()) << filed.error().text();
  EXPECT_EQ(*filed, "approvals/lab-3.md");
  const auto card = vault::load_note(dir / "approvals/lab-3.md");
  ASSERT_TRUE(card);
  EXPECT_TRUE(card_field_text(card->frontmatter, "id").starts_with("appr_"));
  std::string journal_text;
  for (const auto& e : std::filesystem::directory_iterator(dir / "state/journal")) {
    journal_text += read_file(e.path());
  }
  EXPECT_NE(journal_text.find(R"("op": "create")"), std::string::npos);
  EXPECT_NE(journal_text.find(R"("path": "approvals/lab-3.md")"), std::string::npos);
}

}  // namespace
}  // namespace brisol::approvals
