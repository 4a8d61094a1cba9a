#include "approvals/card_phase.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "journal/journal.hpp"
#include "notes/note_ops.hpp"
#include "platform/host_system.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "vault/config.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"

namespace brisol::approvals {
namespace {

using testing::read_file;
using testing::write_file;
using namespace std::chrono;
namespace fs = std::filesystem;

constexpr Date kToday{year{2026}, March, day{4}};

std::string pending_card(std::string_view proposed, std::string_view expires,
                         std::string_view kind = "rule", std::string_view status = "pending") {
  return fmt::format(
      "---\ntype: approval\nkind: {}\ntitle: Q\nstatus: {}\nproposed_at: {}\nexpires: {}\n"
      "snooze_until: null\ncreated_by: rules\n---\n",
      kind, status, proposed, expires);
}

class CardPhase : public ::testing::Test {
 protected:
  CardPhase() : guard_(fake_) {
    fake_.clock = sys_days{year{2026} / 3 / 4} + hours{13};
    fake_.environment["BRISOL_DEVICE"] = "desk";
  }
  const fs::path& vault() const { return dir_.path(); }
  void put(std::string_view rel, std::string_view text) const { write_file(vault() / rel, text); }
  std::vector<std::string> defer(std::int64_t budget, Date today = kToday) {
    return defer_over_budget(vault(), today, budget, ctx_, journal_, {});
  }
  void put_eighteen_cards() const {
    for (int i = 1; i <= 18; ++i) {
      // c-03, c-07 and c-11 never expire; c-18 expires last of the dated ones.
      const std::string expires =
          i == 3 || i == 7 || i == 11 ? "null" : fmt::format("2026-03-{:02}", 5 + i);
      put(fmt::format("approvals/c-{:02}.md", i), pending_card("2026-03-04", expires));
    }
  }
  platform::FakePlatform fake_;
  platform::ScopedPlatform guard_;
  testing::TempDir dir_;
  journal::Journal journal_ = journal::journal_open(dir_.path());
  vault::WriteCtx ctx_{"agent:approvals", "cli", "run-1"};
};

TEST_F(CardPhase, EighteenTodayAgainstFifteenDefersTheLatestExpiring) {
  put_eighteen_cards();
  EXPECT_EQ(approvals_proposed_today(vault(), kToday), 18);
  EXPECT_EQ(defer(15), (std::vector<std::string>{"c-03", "c-07", "c-11"}));
  const std::string text = read_file(vault() / "approvals/c-07.md");
  EXPECT_NE(text.find("status: snoozed\r\n"), std::string::npos);
  EXPECT_NE(text.find("snooze_until: 2026-03-05\r\n"), std::string::npos);
  EXPECT_NE(text.find("proposed_at: 2026-03-05\r\n"), std::string::npos);
  EXPECT_EQ(approvals_proposed_today(vault(), kToday), 15);
  // A second pass the same day finds room for every card still waiting.
  EXPECT_TRUE(defer(15).empty());

  // The next day the deferred cards wake, counted as woken and as pending.
  const SettlementReport r =
      settle_all_cards(vault(), Date{year{2026}, March, day{5}}, CivilDateTime::at(kToday, 9, 0),
                       ctx_, journal_, KindRules{});
  EXPECT_EQ(r.woken, (std::vector<std::string>{"c-03", "c-07", "c-11"}));
  EXPECT_EQ(r.pending_cards, 18);
  EXPECT_EQ(r.oldest_days, 1);
}

// Within a run's read scope every step sees the writes of the steps before it: the deferral's
// edits lower the total proposed today and are woken by the next day's settlement, which moves
// the expired card to the archive, where the total still finds it.
TEST_F(CardPhase, TheCardPhaseInsideAReadScopeSeesItsOwnWrites) {
  put_eighteen_cards();
  put("approvals/old.md", pending_card("2026-03-01", "2026-03-02"));
  const vault::NoteReadScope run;
  EXPECT_EQ(approvals_proposed_today(vault(), kToday), 18);
  EXPECT_EQ(defer(15), (std::vector<std::string>{"c-03", "c-07", "c-11"}));
  EXPECT_EQ(approvals_proposed_today(vault(), kToday), 15);
  EXPECT_TRUE(defer(15).empty());
  const Date next_day{year{2026}, March, day{5}};
  const SettlementReport r = settle_all_cards(vault(), next_day, CivilDateTime::at(kToday, 9, 0),
                                              ctx_, journal_, KindRules{});
  EXPECT_EQ(r.woken, (std::vector<std::string>{"c-03", "c-07", "c-11"}));
  EXPECT_EQ(r.expired, (std::vector<std::string>{"old"}));
  EXPECT_EQ(approvals_proposed_today(vault(), Date{year{2026}, March, day{1}}), 1);
  EXPECT_TRUE(fs::exists(vault() / "archive/old.md"));
}

TEST_F(CardPhase, BudgetUsedFirstBySettledCardsAndDigestEvents) {
  for (int i = 1; i <= 10; ++i) {
    put(fmt::format("approvals/p-{:02}.md", i), pending_card("2026-03-04", "2026-03-20"));
  }
  for (int i = 1; i <= 8; ++i) {
    put(fmt::format("archive/s-{:02}.md", i),
        pending_card("2026-03-04", "null", "rule", "executed"));
  }
  EXPECT_EQ(defer(15), (std::vector<std::string>{"p-08", "p-09", "p-10"}));  // 10 + 15 - 18 = 7

  // A digest proposed today weighs its events but is never deferred itself.
  put("approvals/events-digest-2026-03-04.md",
      "---\ntype: approval\nkind: events-digest\nstatus: pending\nproposed_at: 2026-03-04\n"
      "events: [{uid: a}, {uid: b}, {uid: c}, {uid: d}, {uid: e}, {uid: f}]\n---\n");
  EXPECT_EQ(approvals_proposed_today(vault(), kToday), 7 + 8 + 6);
  EXPECT_EQ(defer(15), (std::vector<std::string>{"p-02", "p-03", "p-04", "p-05", "p-06", "p-07"}));
  EXPECT_NE(read_file(vault() / "approvals/events-digest-2026-03-04.md").find("status: pending"),
            std::string::npos);
}

TEST_F(CardPhase, OnlyTodaysPendingApprovalCardsAreDeferred) {
  put("approvals/a.md", pending_card("2026-03-04", "null"));
  put("approvals/b-yesterday.md", pending_card("2026-03-03", "null"));
  put("approvals/c-approved.md", pending_card("2026-03-04", "null", "rule", "approved"));
  put("approvals/d-task-note.md",
      "---\ntype: task\nstatus: pending\nproposed_at: 2026-03-04\n---\n");
  put("approvals/e-broken.md", "---\ntype: [\n---\n");
  put("approvals/sub/f.md", pending_card("2026-03-04", "null"));
  // Budget 0: every pending card proposed today goes, whatever else was proposed.
  EXPECT_EQ(defer(0), (std::vector<std::string>{"a"}));
  EXPECT_NE(read_file(vault() / "approvals/b-yesterday.md").find("status: pending"),
            std::string::npos);
}

TEST_F(CardPhase, AFailedWriteEndsTheDeferralSilently) {
  // The first card to defer holds a block value the line editor will not replace.
  put("approvals/a.md",
      "---\ntype: approval\nkind: rule\nstatus: pending\n"
      "proposed_at: 2026-03-04\nsnooze_until:\n  - x\n---\n");
  put("approvals/b.md", pending_card("2026-03-04", "null"));
  EXPECT_TRUE(defer(0).empty());
  EXPECT_NE(read_file(vault() / "approvals/b.md").find("status: pending"), std::string::npos);
}

TEST_F(CardPhase, NothingToDoWithoutApprovalsOrAfterTheLastDate) {
  EXPECT_TRUE(defer(0).empty());
  EXPECT_EQ(approvals_proposed_today(vault(), kToday), 0);
  put("approvals/a.md", pending_card("9999-12-31", "null"));
  EXPECT_TRUE(defer(0, Date{year{9999}, December, day{31}}).empty());
}

TEST_F(CardPhase, SourceUidsAndDigestPaths) {
  put("approvals/a.md", "---\ntype: approval\nsource_uid: ' uid-2 '\n---\n");
  put("archive/b.md", "---\ntype: task\nsource_uid: uid-1\n---\n");
  put("archive/c.md", "---\nsource_uid: ''\n---\n");
  put("archive/d.md", "---\nsource_uid: false\n---\n");
  EXPECT_EQ(vault::card_source_uids(vault()), (std::set<std::string>{"uid-1", "uid-2"}));

  put("approvals/events-digest-2026-03-04.md", "---\n---\n");
  put("approvals/events-digest-2026-03-04.txt", "x");
  vault::FolderWalk listing(vault() / "approvals");
  std::vector<std::string> found;
  while (auto path = next_events_digest_path(listing)) found.push_back(path->filename().string());
  EXPECT_EQ(found, (std::vector<std::string>{"events-digest-2026-03-04.md"}));
}

// What the writes left unfinished hold back decides which cards wait, and for which copy: the
// card itself, its name in archive/, its target, or a note not there yet in a folder where its
// rule makes notes; a held change of a note that is there keeps no card from its folder.
TEST_F(CardPhase, ACardWaitsOnlyForTheCopyThatNamesItsNotes) {
  put("tasks/essay.md", "---\ntitle: Essay\nid: task_00000000a1\n---\n");
  const auto card = [](std::string_view kind, std::string_view extra = "") {
    return vault::parse_note(
               fmt::format("---\ntype: approval\nkind: {}\nstatus: approved\n{}---\n", kind, extra))
        ->frontmatter;
  };
  const auto held = [](std::initializer_list<std::pair<const char*, const char*>> notes) {
    notes::HeldWrites h;
    for (const auto& [rel, copy] : notes) h.notes.emplace(rel, copy);
    return h;
  };
  struct Case {
    std::string_view name;
    notes::HeldWrites held;
    std::string_view card_name;
    YamlValue card;
    std::optional<std::string> waits_for;
  };
  const Case cases[] = {
      {"nothing held", {}, "task-a.md", card("task"), std::nullopt},
      {"the card itself", held({{"approvals/task-a.md", "state/.unfinished-7-0"}}), "task-a.md",
       card("task"), "state/.unfinished-7-0"},
      {"its name in archive/", held({{"archive/task-a.md", "state/.unfinished-7-0"}}), "task-a.md",
       card("task"), "state/.unfinished-7-0"},
      {"its target by path", held({{"tasks/essay.md", "state/.unfinished-7-1"}}), "amend-essay.md",
       card("amend", "target: ./tasks/essay.md\n"), "state/.unfinished-7-1"},
      {"its target by id", held({{"tasks/essay.md", "state/.unfinished-7-1"}}), "amend-essay.md",
       card("amend", "target: task_00000000a1\n"), "state/.unfinished-7-1"},
      // One file where names ignore letter case (the card would settle over the held change),
      // two notes elsewhere.
      {"its target in other letters", held({{"tasks/essay.md", "state/.unfinished-7-1"}}),
       "amend-essay.md", card("amend", "target: tasks/ESSAY.md\n"),
       platform::names_ignore_case() ? std::optional<std::string>("state/.unfinished-7-1")
                                     : std::nullopt},
      {"another note's change", held({{"tasks/essay.md", "state/.unfinished-7-1"}}), "amend-lab.md",
       card("amend", "target: tasks/lab.md\n"), std::nullopt},
      {"a held change of a task that is there keeps task cards going",
       held({{"tasks/essay.md", "state/.unfinished-7-1"}}), "task-b.md", card("task"),
       std::nullopt},
      {"a task not made yet holds task cards back",
       held({{"tasks/club-fair-shift.md", "state/.unfinished-7-2"}}), "task-b.md", card("task"),
       "state/.unfinished-7-2"},
      {"and event cards, which make tasks too",
       held({{"tasks/club-fair-shift.md", "state/.unfinished-7-2"}}), "event-robotics.md",
       card("event-accept"), "state/.unfinished-7-2"},
      {"but not a commitment card", held({{"tasks/club-fair-shift.md", "state/.unfinished-7-2"}}),
       "commitment-ask-hist-110.md", card("commitment-ask"), std::nullopt},
      {"a commitment not made yet holds commitment cards back",
       held({{"commitments/world-history.md", "state/.unfinished-7-3"}}),
       "commitment-ask-hist-110.md", card("commitment-ask"), "state/.unfinished-7-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeldCards(vault(), journal_, c.held).waits_for(c.card_name, c.card), c.waits_for);
  }

  // A state/ or a copy that could not be read holds every card back.
  notes::HeldWrites unknown;
  unknown.unknown = "state/.unfinished-7-4";
  EXPECT_EQ(HeldCards(vault(), journal_, unknown).waits_for("rule-1.md", card("rule")),
            "state/.unfinished-7-4");
}

// A card naming its note by id waits for a held write of the note the id repair keeps (the one
// the journal moved to the id's place), not of a hand copy carrying the id that sorts first.
TEST_F(CardPhase, ACardNamingItsNoteByIdWaitsForTheNoteTheIdRepairKeeps) {
  put("tasks/n.md", "---\ntitle: N\nid: task_00000000b1\n---\n");
  ASSERT_TRUE(notes::move_note(vault(), "tasks/n.md", "tasks/m.md", ctx_, journal_));
  put("tasks/a.md", read_file(vault() / "tasks/m.md"));
  const YamlValue card =
      vault::parse_note(
          "---\ntype: approval\nkind: amend\nstatus: approved\ntarget: task_00000000b1\n---\n")
          ->frontmatter;
  const auto held = [](const char* rel) {
    notes::HeldWrites h;
    h.notes.emplace(rel, "state/.unfinished-7-1");
    return h;
  };
  EXPECT_EQ(HeldCards(vault(), journal_, held("tasks/m.md")).waits_for("amend-n.md", card),
            "state/.unfinished-7-1");
  EXPECT_EQ(HeldCards(vault(), journal_, held("tasks/a.md")).waits_for("amend-n.md", card),
            std::nullopt);
}

// The card phase settles what is free and leaves a held card as it is, with its line.
TEST_F(CardPhase, AHeldCardIsLeftAsItIsAndNamedWhileTheOthersAreSettled) {
  put("approvals/rule-1.md", pending_card("2026-03-01", "null", "rule", "rejected"));
  put("approvals/rule-2.md", pending_card("2026-03-01", "null", "rule", "rejected"));
  // Expired, but held: not archived, and still counted as asked.
  put("approvals/rule-3.md", pending_card("2026-03-01", "2026-03-02"));
  notes::HeldWrites held;
  held.notes.emplace("approvals/rule-2.md", "state/.unfinished-9-0");
  held.notes.emplace("archive/rule-3.md", "state/.unfinished-9-1");
  const SettlementReport report = settle_all_cards(vault(), kToday, CivilDateTime::at(kToday, 8, 0),
                                                   ctx_, journal_, KindRules{}, held);
  EXPECT_EQ(report.rejected, std::vector<std::string>{"rule-1"});
  EXPECT_EQ(report.waiting,
            (std::vector<std::string>{"approvals/rule-2.md waits for state/.unfinished-9-0",
                                      "approvals/rule-3.md waits for state/.unfinished-9-1"}));
  EXPECT_TRUE(report.expired.empty());
  EXPECT_EQ(report.pending_cards, 1);
  EXPECT_TRUE(fs::exists(vault() / "approvals/rule-2.md"));
  EXPECT_FALSE(fs::exists(vault() / "approvals/rule-1.md"));
}

// Deferral leaves a card a copy names as it is: the copy may be a write of that card.
TEST_F(CardPhase, DeferralPassesOverAHeldCard) {
  put_eighteen_cards();
  notes::HeldWrites held;
  held.notes.emplace("approvals/c-11.md", "state/.unfinished-9-0");
  EXPECT_EQ(defer_over_budget(vault(), kToday, 15, ctx_, journal_, held),
            (std::vector<std::string>{"c-03", "c-07"}));
  EXPECT_NE(read_file(vault() / "approvals/c-11.md").find("status: pending"), std::string::npos);
}

}  // namespace
}  // namespace brisol::approvals
