// Whole-process runs of amend cards whose note moved after the card was filed: the student's own
// move, another desktop's (pulled by a real sync from the fake account), and a name handed from
// one note to another. The card is settled on its note wherever it stands, names where it stands
// once rewritten, and never lands on a note that only took its name.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/sync_desks.hpp"

namespace brisol::testing {
namespace {

class CardFollowsNote : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(vault_ / "config/actor.yaml", "human_actor: student\n");
    put_task("tasks/n.md", "task_00000000a1", "N");
  }

  void put_task(const std::string& rel, const std::string& id, const std::string& title) {
    write_file(vault_ / rel,
               "---\nid: " + id + "\ntitle: " + title + "\nstatus: active\nimportance: 2\n---\n");
  }

  // Each command a minute after the one before, as a student types them: the records' order is
  // their times'.
  ProcessResult engine(std::vector<std::string> args, const std::string& device = "desk") {
    args.insert(args.begin() + 1, {"--vault", vault_.path().string()});
    const std::string at = fmt::format("2026-03-04 08:{:02}:00", minute_++);
    return run_engine(
        args, {.env = {{"BRISOL_DEVICE", device}}, .faketime = at, .tz = "America/New_York"});
  }

  ProcessResult write(std::vector<std::string> args, const std::string& device = "desk") {
    args.insert(args.begin(), "write");
    return engine(std::move(args), device);
  }

  // The student sets the importance by hand, then a judging agent proposes another: the card.
  std::string propose(const std::string& rel, int by_hand, int judged) {
    EXPECT_EQ(write({"set", rel, "importance=" + std::to_string(by_hand)}).exit_code, 0);
    auto r = write({"--actor", "agent:brisol.judge", "set", rel,
                    "importance=" + std::to_string(judged), "--judged", "--propose"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string card;
    EXPECT_TRUE(RE2::FullMatch(r.out, R"(proposed (amend-[a-z0-9-]+\.md)\n)", &card)) << r.out;
    return card;
  }

  // The student's answer, written into the card by hand as the buttons do.
  void answer(const std::string& card, std::string_view status) {
    std::string text = read_file(vault_ / "approvals" / card);
    const auto at = text.find("status: pending");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 15, "status: " + std::string(status));
    write_file(vault_ / "approvals" / card, text);
  }

  void drop_target_id(const std::string& card) {
    std::string text = read_file(vault_ / "approvals" / card);
    ASSERT_TRUE(RE2::Replace(&text, R"(target_id: [a-z_0-9]+\r\n)", ""));
    write_file(vault_ / "approvals" / card, text);
  }

  ProcessResult rank() { return engine({"rank", "--today", "2026-03-04"}); }

  std::string note(const std::string& rel) const { return read_file(vault_ / rel); }

  TempDir vault_;
  int minute_ = 0;
};

// The student's own move, and another desktop's move of a card that names its note by path only
// (a card filed before cards carried the id): the journal says which note stood at the path.
TEST_F(CardFollowsNote, AnApprovedCardLandsOnItsNoteAfterAMove) {
  struct Case {
    bool card_has_id;
    std::string mover;
  };
  for (const Case& c : {Case{true, "desk"}, Case{false, "laptop-2"}}) {
    SCOPED_TRACE(c.mover);
    SetUp();
    const std::string card = propose("tasks/n.md", 3, 4);
    if (!c.card_has_id) drop_target_id(card);
    ASSERT_EQ(write({"move", "tasks/n.md", "tasks/m.md"}, c.mover).exit_code, 0);
    answer(card, "approved");

    const ProcessResult r = rank();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("target does not exist"), std::string::npos) << r.out;
    EXPECT_NE(note("tasks/m.md").find("importance: 4\r\n"), std::string::npos)
        << note("tasks/m.md");
    EXPECT_FALSE(fs::exists(vault_ / "approvals" / card));
    const std::string settled = note("archive/" + card);
    EXPECT_NE(settled.find("status: executed\r\n"), std::string::npos) << settled;
    EXPECT_NE(settled.find("target: \"tasks/m.md\"\r\n"), std::string::npos) << settled;
    fs::remove_all(vault_.path());
    fs::create_directories(vault_.path());
  }
}

// A note leaves its name and another takes it: each card stays with its own note. The card of
// the note that moved into the name lands there; the card of the note archived is refused, and the
// note now at its old name keeps its value.
TEST_F(CardFollowsNote, ACardNeverLandsOnTheNoteThatTookItsName) {
  put_task("tasks/n-2.md", "task_00000000b2", "N two");
  const std::string gone_card = propose("tasks/n.md", 3, 4);
  const std::string moved_card = propose("tasks/n-2.md", 5, 6);
  ASSERT_EQ(write({"delete", "tasks/n.md"}).exit_code, 0);
  ASSERT_EQ(write({"move", "tasks/n-2.md", "tasks/n.md"}).exit_code, 0);
  answer(gone_card, "approved");
  answer(moved_card, "approved");

  const ProcessResult r = rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string now_there = note("tasks/n.md");
  EXPECT_NE(now_there.find("id: task_00000000b2"), std::string::npos) << now_there;
  EXPECT_NE(now_there.find("importance: 6\r\n"), std::string::npos) << now_there;
  EXPECT_NE(note("archive/" + moved_card).find("status: executed\r\n"), std::string::npos);
  EXPECT_NE(note("archive/" + moved_card).find("target: \"tasks/n.md\"\r\n"), std::string::npos);
  // The archived note was not changed, and its card was refused, not applied elsewhere.
  EXPECT_NE(note("archive/n.md").find("importance: 3\r\n"), std::string::npos)
      << note("archive/n.md");
  EXPECT_NE(note("archive/" + gone_card).find("status: refused\r\n"), std::string::npos)
      << note("archive/" + gone_card);
}

// Two desktops set `due` differently; the sync files an amend card on the first. The second moves
// the note (or archives it) and syncs; the first pulls that, the student approves the card and a
// planning run settles it: the approved value lands on the note where it stands, and after syncs
// both desktops are alike. A note archived meanwhile is no card's to change: the card is refused,
// the note keeps the first desktop's value, and so does the second desktop once it pulls.
TEST(CardFollowsNoteThroughAPull, AnApprovedSyncCardLandsOnTheNoteAnotherDesktopMoved) {
  for (const std::string where : {"tasks/m.md", "archive/n.md"}) {
    SCOPED_TRACE(where);
    SyncDesks desks(2, {.target = "brisol:session:card-follows-note", .token = "tok-card-1"});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    const std::string id = desks.create(0, "tasks/n.md", "N");
    desks.sync(0);
    desks.sync(1);
    desks.set(0, "tasks/n.md", "due=2026-04-06");
    desks.set(1, "tasks/n.md", "due=2026-04-08");
    desks.sync(1);
    desks.sync(0);
    const fs::path approvals = desks.vaults[0] / "approvals";
    std::vector<std::string> cards;
    if (fs::is_directory(approvals)) {
      for (const auto& entry : fs::directory_iterator(approvals)) {
        cards.push_back(entry.path().filename().string());
      }
    }
    ASSERT_EQ(cards.size(), 1u) << desks.history();
    const fs::path card = approvals / cards[0];
    std::string text = read_file(card);
    EXPECT_NE(text.find("target: tasks/n.md\r\n"), std::string::npos) << text;

    if (where.starts_with("archive/")) {
      desks.archive(1, "tasks/n.md");
    } else {
      desks.move(1, "tasks/n.md", where);
    }
    desks.sync(1);
    desks.sync(0);
    ASSERT_EQ(desks.id_at(0, where), id) << desks.history();
    const auto at = text.find("status: pending");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 15, "status: approved");
    write_file(card, text);

    const bool archived = where.starts_with("archive/");
    const std::string due = archived ? "2026-04-06" : "2026-04-08";
    const ProcessResult r = desks.run(0, {"rank", "--today", "2026-03-04"});
    if (!archived) EXPECT_EQ(r.out.find(cards[0] + ":"), std::string::npos) << r.out;
    EXPECT_EQ(desks.notes(0).at(where).value("due", ""), due) << desks.history();
    const std::string settled = read_file(desks.vaults[0] / "archive" / cards[0]);
    EXPECT_NE(settled.find(archived ? "status: refused" : "status: executed"), std::string::npos)
        << settled;
    EXPECT_NE(settled.find("target: \"" + where + "\""), std::string::npos) << settled;

    desks.settle();
    desks.expect_alike();
    for (int d = 0; d < desks.count(); ++d) {
      EXPECT_EQ(desks.notes(d).at(where).value("due", ""), due) << desks.history();
      // The student's answer in the card is the one hand change.
      for (const std::string& change : desks.external(d)) {
        EXPECT_TRUE(change.starts_with("set approvals/")) << change << desks.history();
      }
    }
  }
}

}  // namespace
}  // namespace brisol::testing
