// Whole-process runs of `rank` over a vault full of approval cards: deferral beyond the daily
// budget, wake-up, expiry, rejection, cards left alone, the pending-amendment block of the day
// file, and runs repeated the same day or after an interrupted archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

const RunOptions kCardsAt8{.faketime = "2026-03-04 08:00:00", .tz = "America/New_York"};
const RunOptions kCardsAt9{.faketime = "2026-03-04 09:00:00", .tz = "America/New_York"};

fs::path fixture(std::string_view name) {
  return source_dir() / "engine/tests/fixtures/cards" / name;
}

struct CardsVault {
  TempDir dir;
  fs::path vault = dir / "vault";
  CardsVault() { copy_tree(fixture("approvals-vault"), vault); }
  ProcessResult rank(const RunOptions& at) const { return run_rank(vault, "2026-03-04", at); }
  std::string card(std::string_view rel) const { return read_file(vault / rel); }
  std::vector<std::string> names(std::string_view folder) const {
    std::vector<std::string> out;
    if (!fs::is_directory(vault / folder)) return out;
    for (const auto& e : fs::directory_iterator(vault / folder)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string wrote() const { return "wrote " + shown_path(vault / "state" / "today.md") + "\n"; }
};

bool cards_has_line(const std::string& text, std::string_view line) {
  const auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

JsonValue last_end_record(const fs::path& vault) {
  JsonValue end;
  for (const auto& entry : fs::directory_iterator(vault / "state/runs")) {
    for (const auto& line : lines_of(read_file(entry.path()))) {
      if (line.empty()) continue;
      JsonValue record = JsonValue::parse(line);
      if (record.at("phase") == "end") end = record;
    }
  }
  return end;
}

TEST(CardsRank, FirstRunDefersExpiresArchivesAndShowsTheAmendment) {
  CardsVault v;
  const auto r = v.rank(kCardsAt8);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, v.wrote() +
                       "WARN today.md refreshed (1 active; approvals: 1 expired, 1 woken, "
                       "1 rejected, 3 deferred; approvals: unknown status: odd.md)\n");

  // The three cards without an expiry date go to tomorrow; the fifteen others stay pending.
  for (std::string_view stem : {"ask-04", "ask-09", "ask-14"}) {
    const std::string text = v.card("approvals/" + std::string(stem) + ".md");
    EXPECT_TRUE(cards_has_line(text, "status: snoozed")) << stem;
    EXPECT_TRUE(cards_has_line(text, "snooze_until: 2026-03-05")) << stem;
    EXPECT_TRUE(cards_has_line(text, "proposed_at: 2026-03-05")) << stem;
  }
  EXPECT_TRUE(cards_has_line(v.card("approvals/ask-01.md"), "status: pending"));
  EXPECT_TRUE(cards_has_line(v.card("approvals/woken.md"), "status: pending"));

  // Expired and rejected cards are archived with their final status; the approved calendar
  // event and the card with an unknown status stay exactly as they were.
  EXPECT_EQ(v.names("archive"),
            (std::vector<std::string>{"stale-question.md", "task-groceries.md"}));
  EXPECT_TRUE(cards_has_line(v.card("archive/stale-question.md"), "status: expired"));
  EXPECT_TRUE(cards_has_line(v.card("archive/task-groceries.md"), "status: rejected"));
  EXPECT_EQ(v.card("approvals/odd.md"), read_file(fixture("approvals-vault/approvals/odd.md")));
  EXPECT_EQ(v.card("approvals/calendar-event-career-fair.md"),
            read_file(fixture("approvals-vault/approvals/calendar-event-career-fair.md")));

  EXPECT_EQ(v.card("state/today.md"), read_file(fixture("approvals-today.md")));

  const JsonValue end = last_end_record(v.vault);
  const JsonValue& approvals = end.at("steps").at(4);
  EXPECT_EQ(approvals.at("name"), "approvals");
  EXPECT_EQ(approvals.at("result"), "WARN");
  EXPECT_EQ(approvals.at("message"), "unknown status: odd.md");
  EXPECT_EQ(approvals.at("counts"), JsonValue::parse(R"({"deferred": 3, "executed": 0,
      "expired": 1, "pending": 17, "rejected": 1, "woken": 1})"));
}

TEST(CardsRank, SecondRunTheSameDayDefersAndArchivesNothingAgain) {
  CardsVault v;
  ASSERT_EQ(v.rank(kCardsAt8).exit_code, 0);
  const std::string deferred = v.card("approvals/ask-04.md");
  const auto r = v.rank(kCardsAt9);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            v.wrote() + "WARN today.md refreshed (1 active; approvals: unknown status: odd.md)\n");
  EXPECT_EQ(v.names("archive"),
            (std::vector<std::string>{"stale-question.md", "task-groceries.md"}));
  EXPECT_EQ(v.card("approvals/ask-04.md"), deferred);
  EXPECT_TRUE(
      cards_has_line(v.card("state/today.md"),
                     "**Approvals: 17 pending** (oldest 3d) · 1 approved awaiting calendar pass"));
}

TEST(CardsRank, ARunInterruptedBeforeTheArchiveIsFinishedByTheNextRun) {
  CardsVault v;
  // A file where archive/ should be: every archive of this run fails after the status write.
  write_file(v.vault / "archive", "not a folder");
  // A card whose application was written by an earlier run that never archived it.
  write_file(v.vault / "approvals/task-laundry.md",
             "---\ntype: approval\nkind: task\ntitle: Laundry\nstatus: executed\n"
             "proposed_at: 2026-03-02\nexecuted_at: \"2026-03-03 18:00\"\ncreated_by: gmail\n"
             "id: appr_00000000aa\n---\n");
  const auto first = v.rank(kCardsAt8);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, v.wrote() +
                           "WARN today.md refreshed (1 active; approvals: 1 woken, 3 deferred; "
                           "approvals: unknown status: odd.md (+3 more))\n");
  EXPECT_EQ(last_end_record(v.vault).at("steps").at(4).at("message"),
            "unknown status: odd.md\ntransition failed: stale-question.md\n"
            "transition failed: task-groceries.md\ntransition failed: task-laundry.md");
  EXPECT_TRUE(cards_has_line(v.card("approvals/stale-question.md"), "status: expired"));
  EXPECT_TRUE(cards_has_line(v.card("approvals/task-groceries.md"), "status: rejected"));

  fs::remove(v.vault / "archive");
  const auto second = v.rank(kCardsAt9);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The expired card is only moved (its expiry was reported by the run that decided it); the
  // rejected and executed cards are reported now, once.
  EXPECT_EQ(second.out, v.wrote() +
                            "WARN today.md refreshed (1 active; approvals: 1 executed, 1 rejected; "
                            "approvals: unknown status: odd.md)\n");
  EXPECT_EQ(v.names("archive"), (std::vector<std::string>{"stale-question.md", "task-groceries.md",
                                                          "task-laundry.md"}));
  EXPECT_TRUE(cards_has_line(v.card("archive/stale-question.md"), "status: expired"));
  EXPECT_TRUE(cards_has_line(v.card("archive/task-laundry.md"), "status: executed"));
  EXPECT_FALSE(fs::exists(v.vault / "approvals/stale-question.md"));
}

}  // namespace
}  // namespace brisol::testing
