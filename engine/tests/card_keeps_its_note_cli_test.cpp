// Whole-process runs of approved amend cards whose note moved, was copied or was archived since
// the card was filed, and of the console after this desktop journaled a change while another
// desktop's records ran ahead of its clock. A card lands on its own note (the one the id repair
// keeps, the one the migration recorded beside it) or is refused; the console's times are the
// wall clock's.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/unwritable_note.hpp"

// A namespace of its own: the unity build puts this file beside the other card tests.
namespace brisol::testing::card_keeps_its_note {
namespace {

// Whether `text` holds `line` as a whole line, with either line ending.
bool holds_line(const std::string& text, const std::string& line) {
  for (const std::string& held : lines_of(text)) {
    if (held == line) return true;
  }
  return false;
}

class Desk {
 public:
  explicit Desk(const fs::path& vault) : vault_(vault) {}

  // Each command a minute after the one before, as a student types them.
  ProcessResult engine(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--vault", vault_.string()});
    const std::string at = fmt::format("2026-03-04 08:{:02}:00", minute_++);
    return run_engine(
        args, {.env = {{"BRISOL_DEVICE", "desk"}}, .faketime = at, .tz = "America/New_York"});
  }

  ProcessResult write(std::vector<std::string> args) {
    args.insert(args.begin(), "write");
    return engine(std::move(args));
  }

  void put_task(const std::string& rel, const std::string& lines) {
    write_file(vault_ / rel,
               "---\nid: task_00000000a1\ntitle: N\nstatus: active\n" + lines + "---\n");
  }

  // The student sets the importance by hand, then a judging agent proposes another: the card.
  std::string propose(const std::string& rel) {
    EXPECT_EQ(write({"set", rel, "importance=3"}).exit_code, 0);
    auto r = write(
        {"--actor", "agent:brisol.judge", "set", rel, "importance=4", "--judged", "--propose"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string card;
    EXPECT_TRUE(RE2::FullMatch(r.out, R"(proposed (amend-[a-z0-9-]+\.md)\n)", &card)) << r.out;
    return card;
  }

  void approve(const std::string& card) {
    const ProcessResult r = write({"set", "approvals/" + card, "status=approved"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }

  ProcessResult rank() { return engine({"rank", "--today", "2026-03-04"}); }

  std::string note(const std::string& rel) const { return read_file(vault_ / rel); }
  const fs::path& vault() const { return vault_; }

 private:
  fs::path vault_;
  int minute_ = 0;
};

// The card settled, where its change must land, and a note that must keep what it holds.
struct CardCase {
  const char* what;
  // Makes the vault and answers the card; returns the card's file name ("" to skip the case).
  std::function<std::string(Desk&)> arrange;
  const char* status;     // the settled card's
  const char* landed_in;  // the note holding `landed`
  const char* landed;     // a line it holds
  const char* kept_in;    // a note that must hold `kept`, or nullptr
  const char* kept;
};

TEST(CardKeepsItsNote, AnApprovedCardLandsOnItsOwnNoteOrIsRefused) {
  // The card the student approves after moving the task: the migration recorded the card a moment
  // before the task it names.
  const auto migrated_card = [](Desk& desk) -> std::string {
    copy_tree(source_dir() / "examples/vault", desk.vault());
    EXPECT_EQ(desk.rank().exit_code, 0);
    EXPECT_EQ(desk.write({"move", "tasks/math-problem-set-6.md", "tasks/ps6.md"}).exit_code, 0);
    desk.approve("amend-math-problem-set-6-due.md");
    return "amend-math-problem-set-6-due.md";
  };
  // The note moved, and a copy of it made by hand sorts before it; the repair cannot give the copy
  // an id of its own, so both carry the note's until it can.
  std::optional<UnwritableNote> copy;
  const auto copied_note = [&](Desk& desk) -> std::string {
    desk.put_task("tasks/n.md", "");
    const std::string card = desk.propose("tasks/n.md");
    EXPECT_EQ(desk.write({"move", "tasks/n.md", "tasks/m.md"}).exit_code, 0);
    write_file(desk.vault() / "tasks/a.md", desk.note("tasks/m.md"));
    copy.emplace(desk.vault() / "tasks/a.md");
    if (!copy->made()) return "";
    desk.approve(card);
    return card;
  };
  const auto archived_judged = [](Desk& desk) -> std::string {
    desk.put_task("tasks/n.md", "");
    const std::string card = desk.propose("tasks/n.md");
    EXPECT_EQ(desk.write({"delete", "tasks/n.md"}).exit_code, 0);
    desk.approve(card);
    return card;
  };
  const auto archived_mail = [](Desk& desk) -> std::string {
    desk.put_task("tasks/n.md", "due: 2026-03-10\n");
    EXPECT_EQ(desk.rank().exit_code, 0);
    write_file(desk.vault() / "approvals/amend-n-due.md",
               "---\ntype: approval\nkind: amend\ntitle: N is due later\nstatus: pending\n"
               "proposed_at: 2026-03-04\nfirst_proposed_at: 2026-03-04\nexpires: null\n"
               "snooze_until: null\ncreated_by: mail\ntarget: tasks/n.md\n"
               "target_id: task_00000000a1\nchanges:\n  due:\n    from: 2026-03-10\n"
               "    to: 2026-03-12\n---\n");
    EXPECT_EQ(desk.rank().exit_code, 0);
    EXPECT_EQ(desk.write({"delete", "tasks/n.md"}).exit_code, 0);
    desk.approve("amend-n-due.md");
    return "amend-n-due.md";
  };
  const std::vector<CardCase> cases = {
      {"a card the migration filed follows its task", migrated_card, "executed", "tasks/ps6.md",
       "due: 2026-03-05", nullptr, nullptr},
      {"a card follows the note the repair keeps, not a copy sorting first", copied_note,
       "executed", "tasks/m.md", "importance: 4", "tasks/a.md", "importance: 3"},
      {"a judged card whose note was archived is refused", archived_judged, "refused",
       "archive/n.md", "importance: 3", nullptr, nullptr},
      {"a mail card whose note was archived is refused", archived_mail, "refused", "archive/n.md",
       "due: 2026-03-10", nullptr, nullptr},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir vault;
    write_file(vault.path() / "config/actor.yaml", "human_actor: student\n");
    Desk desk(vault.path());
    const std::string card = c.arrange(desk);
    if (card.empty()) {
      copy.reset();
      continue;  // the copy cannot be made unwritable here
    }
    const ProcessResult r = desk.rank();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string settled = desk.note("archive/" + card);
    EXPECT_NE(settled.find(fmt::format("status: {}\r\n", c.status)), std::string::npos)
        << r.out << settled;
    const std::string landed = desk.note(c.landed_in);
    EXPECT_TRUE(holds_line(landed, c.landed)) << landed;
    if (c.kept_in != nullptr) {
      const std::string kept = desk.note(c.kept_in);
      EXPECT_TRUE(holds_line(kept, c.kept)) << kept;
    }
    copy.reset();
  }
}

// Another desktop's record stands in the journal, ahead of this desktop's clock or behind it. At
// 08:00 the student closes a task here; the console looks at 08:00:10 and is asked at 08:00:30:
// the close happened before the look, at 08:00, whatever its record's stamp.
TEST(ConsoleTimes, AChangeMadeHereIsShownByTheWallClock) {
  struct Case {
    const char* what;
    const char* other_ts;            // the other desktop's record
    std::vector<std::string> delta;  // the delta's sentences
  };
  const std::vector<Case> cases = {
      {"another desktop's record 50 minutes ahead",
       "2026-03-04T13:50:00.000Z",
       {"tasks/b.md: title \"B\" → \"B2\" (student via cli)"}},
      {"another desktop's record behind", "2026-03-04T12:30:00.000Z", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir vault;
    const fs::path root = vault.path();
    write_file(root / "config/actor.yaml", "human_actor: student\n");
    for (const char* name : {"a", "b"}) {
      write_file(root / fmt::format("tasks/{}.md", name),
                 fmt::format("---\nid: task_00000000{}{}\ntitle: {}\nstatus: active\n---\n", name,
                             name, name[0] == 'a' ? "A" : "B"));
    }
    const RunOptions at = {.env = {{"BRISOL_DEVICE", "desk"}},
                           .faketime = "2026-03-04 07:50:00",
                           .tz = "America/New_York"};
    ASSERT_EQ(run_engine({"rank", "--vault", root.string(), "--today", "2026-03-04"}, at).exit_code,
              0);
    std::string day = read_file(root / "state/journal/2026-03-04.jsonl");
    day += fmt::format(
        "{{\"actor\": \"student\", \"device\": \"laptop-2\", \"evidence\": null, \"field\": "
        "\"title\", \"id\": \"task_00000000bb\", \"new\": \"B2\", \"old\": \"B\", \"op\": \"set\", "
        "\"path\": \"tasks/b.md\", \"run_id\": null, \"seq\": 1, \"ts\": \"{}\", \"via\": "
        "\"cli\"}}\n",
        c.other_ts);
    write_file(root / "state/journal/2026-03-04.jsonl", day);
    RunOptions write_at = at;
    write_at.faketime = "2026-03-04 08:00:00";
    ASSERT_EQ(run_engine({"write", "--vault", root.string(), "set", "tasks/a.md", "status=done"},
                         write_at)
                  .exit_code,
              0);
    RunOptions surface_at = at;
    surface_at.faketime = "2026-03-04 08:00:30";
    const ProcessResult r = run_engine(
        {"surface", "--vault", root.string(), "--seen-at", "2026-03-04T13:00:10.000Z"}, surface_at);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    std::vector<std::string> delta;
    for (const auto& row : doc["delta"]["records"]) delta.push_back(row["text"]);
    EXPECT_EQ(delta, c.delta);
    ASSERT_EQ(doc["closed_this_week"].size(), 1u) << r.out;
    EXPECT_EQ(doc["closed_this_week"][0]["path"], "tasks/a.md");
    EXPECT_EQ(doc["closed_this_week"][0]["when"], "2026-03-04 08:00");
  }
}

}  // namespace
}  // namespace brisol::testing::card_keeps_its_note
