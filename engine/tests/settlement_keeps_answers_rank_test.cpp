// Whole-process runs of `rank` in which one file call fails (a library preloaded into the engine
// fails it with EIO, as a failing disk would): every call the run makes on a file an answered
// card needs (config/actor.yaml, the card, its target, a commitment note), each in turn. A failed
// read or write never answers for the student: the card keeps its status (or was carried out
// whole), and the run after it settles the card as the student answered it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/lecture_feed.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
// Named, not anonymous: its helpers share their names with those of tests compiled beside it.
namespace settlement_keeps_answers {

using Strings = std::vector<std::string>;

struct Clock {
  std::string today;
  RunOptions at;
};
const Clock kMarch2026{"2026-03-04", {.faketime = "2026-03-04 08:00:00", .tz = "America/New_York"}};
const Clock kMarch2025{"2025-03-04",
                       {.env = {{"BRISOL_DEVICE", "DESK-1"}},
                        .faketime = "2025-03-04 08:00:00",
                        .tz = "America/Chicago"}};

bool has_line(const std::string& text, std::string_view line) {
  const auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string status_of(const std::string& card) {
  for (const std::string& line : lines_of(card)) {
    if (line.starts_with("status: ")) return line.substr(8);
  }
  return "";
}

ProcessResult rank(const fs::path& root, const Clock& clock, RunOptions at) {
  return run_engine({"rank", "--vault", root.string(), "--today", clock.today}, at);
}

// The clock's options with the fault library preloaded: call `fail_at` (0: none) under the vault
// fails with EIO, and every call is logged to `log`. `kinds` names the kinds of call counted (the
// library's own list when empty: opens and the calls that change files).
RunOptions failing(const Clock& clock, const fs::path& root, long fail_at, const fs::path& log,
                   const std::string& kinds = "") {
  RunOptions at = clock.at;
  at.env["LD_PRELOAD"] = (tools_dir() / "libfail_call.so").string();
  at.env["BRISOL_FAULT_ROOT"] = fs::canonical(root).string();
  at.env["BRISOL_FAULT_AT"] = std::to_string(fail_at);
  at.env["BRISOL_FAULT_LOG"] = log.string();
  if (!kinds.empty()) at.env["BRISOL_FAULT_KINDS"] = kinds;
  return at;
}

struct LoggedCall {
  long number = 0;
  std::string call;
  std::string rel;  // vault-relative
};

std::vector<LoggedCall> logged_calls(const fs::path& root, const fs::path& log) {
  const std::string prefix = fs::canonical(root).string() + "/";
  std::vector<LoggedCall> out;
  for (const std::string& line : lines_of(read_file(log))) {
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.starts_with("calls ")) continue;
    const std::string path = line.substr(second + 1);
    if (!path.starts_with(prefix)) continue;
    out.push_back({std::stol(line.substr(0, first)), line.substr(first + 1, second - first - 1),
                   path.substr(prefix.size())});
  }
  return out;
}

// For every call a `rank` makes on one of `rels` (found on a vault made by `make`): a fresh vault,
// a rank with that call failing, `after_fault`, a rank with nothing failing, `after_next`. The
// calls counted are those of `kinds` (as failing() takes it).
void for_each_failed_call(
    const Clock& clock, const std::function<void(const fs::path&)>& make, const Strings& rels,
    const std::function<void(const fs::path&, const std::string&)>& after_fault,
    const std::function<void(const fs::path&)>& after_next, const std::string& kinds = "") {
  std::vector<LoggedCall> targets;
  {
    TempDir probe;
    const fs::path root = probe / "vault";
    make(root);
    const auto counted = rank(root, clock, failing(clock, root, 0, probe / "calls.log", kinds));
    ASSERT_EQ(counted.exit_code, 0) << counted.err;
    for (const LoggedCall& call : logged_calls(root, probe / "calls.log")) {
      if (std::find(rels.begin(), rels.end(), call.rel) != rels.end()) targets.push_back(call);
    }
  }
  ASSERT_FALSE(targets.empty());
  for (const LoggedCall& target : targets) {
    const std::string label =
        fmt::format("call {} ({} {})", target.number, target.call, target.rel);
    TempDir dir;
    const fs::path root = dir / "vault";
    make(root);
    rank(root, clock, failing(clock, root, target.number, dir / "calls.log", kinds));
    // The same vault makes the same calls: the call failed is the one meant.
    bool meant = false;
    for (const LoggedCall& call : logged_calls(root, dir / "calls.log")) {
      if (call.number == target.number) meant = call.rel == target.rel && call.call == target.call;
    }
    EXPECT_TRUE(meant) << label;
    after_fault(root, label);
    const auto next = rank(root, clock, clock.at);
    ASSERT_EQ(next.exit_code, 0) << label << next.err;
    after_next(root);
  }
}

// The card where it is now: in approvals/ as the student left it (same bytes) or carried out;
// never set back to pending, refused or archived for a read that failed.
void expect_answer_kept(const fs::path& root, const std::string& card, const std::string& answered,
                        const std::string& label) {
  if (fs::exists(root / "approvals" / card)) {
    const std::string now = read_file(root / "approvals" / card);
    const std::string status = status_of(now);
    EXPECT_TRUE(status == "approved" || status == "executed") << label << "\n" << now;
    if (status == "approved") {
      EXPECT_EQ(now, answered) << label;
    }
  } else {
    ASSERT_TRUE(fs::exists(root / "archive" / card)) << label;
    EXPECT_EQ(status_of(read_file(root / "archive" / card)), "executed") << label;
  }
}

std::string approve(const fs::path& root, const Clock& clock, const std::string& card) {
  const auto r = run_engine(
      {"write", "--vault", root.string(), "set", "approvals/" + card, "status=approved"}, clock.at);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_file(root / "approvals" / card);
}

TEST(SettlementKeepsAnswers, AMailAmendCardOutlivesAFailedReadOfTheActorFileTheCardOrItsTarget) {
  SKIP_ON_WINDOWS_ENGINE("the fault library is preloaded into a Linux engine");
  const std::string card = "amend-essay-due.md";
  std::string answered;
  for_each_failed_call(
      kMarch2026,
      [&](const fs::path& root) {
        copy_tree(source_dir() / "engine/tests/fixtures/cards/approvals-vault", root);
        answered = approve(root, kMarch2026, card);
      },
      {"config/actor.yaml", "approvals/" + card, "tasks/essay.md"},
      [&](const fs::path& root, const std::string& label) {
        expect_answer_kept(root, card, answered, label);
      },
      [&](const fs::path& root) {
        EXPECT_TRUE(has_line(read_file(root / "tasks/essay.md"), "due: 2026-03-05"));
        EXPECT_FALSE(fs::exists(root / "approvals" / card));
        EXPECT_EQ(status_of(read_file(root / "archive" / card)), "executed");
      });
}

TEST(SettlementKeepsAnswers, ATaskCardOutlivesAFailedCallOnItselfOrItsTask) {
  SKIP_ON_WINDOWS_ENGINE("the fault library is preloaded into a Linux engine");
  const std::string card = "task-buy-milk.md";
  std::string answered;
  const auto tasks_titled_milk = [](const fs::path& root) {
    int n = 0;
    for (const std::string& name : files_in(root / "tasks")) {
      n += has_line(read_file(root / "tasks" / name), "title: Buy milk") ? 1 : 0;
    }
    return n;
  };
  for_each_failed_call(
      kMarch2026,
      [&](const fs::path& root) {
        copy_tree(source_dir() / "engine/tests/fixtures/cards/approvals-vault", root);
        write_file(root / "approvals" / card,
                   "---\ntype: approval\nkind: task\ntitle: Buy milk?\nstatus: pending\n"
                   "proposed_at: 2026-03-03\nfirst_proposed_at: 2026-03-03\nexpires: null\n"
                   "snooze_until: null\ncreated_by: mail\nid: appr_00000000f1\n---\n"
                   "A task from a mail.\n\n```task\n---\ntitle: Buy milk\nstatus: active\n"
                   "due: 2026-03-06\n---\nTwo litres.\n```\n");
        answered = approve(root, kMarch2026, card);
      },
      {"approvals/" + card, "tasks/buy-milk.md"},
      [&](const fs::path& root, const std::string& label) {
        expect_answer_kept(root, card, answered, label);
        EXPECT_LE(tasks_titled_milk(root), 1) << label;
      },
      [&](const fs::path& root) {
        EXPECT_EQ(status_of(read_file(root / "archive" / card)), "executed");
        EXPECT_EQ(tasks_titled_milk(root), 1);
      });
}

constexpr std::string_view kLectureCard =
    "---\nid: appr_00000000c1\ntype: approval\nkind: commitment-check\n"
    "title: \"CS 101 Lecture · Mon/Wed 9:30–10:45am · a class?\"\nstatus: pending\n"
    "source_uid: \"google:cs101\"\ncommitment: {kind: class, level: hard, title: CS 101 "
    "Lecture, course: cs-101, meets: [{days: [mon, wed], end: '10:45', start: '09:30'}]}\n"
    "proposed_at: 2025-03-03\nfirst_proposed_at: 2025-03-03\nexpires: null\n"
    "snooze_until: null\ncreated_by: agent:commitments\n---\n\n"
    "**Is this part of your week?** Brisol found it repeating on your calendar.\n";

TEST(SettlementKeepsAnswers, ACommitmentCardWaitsForACommitmentNoteThatDidNotRead) {
  SKIP_ON_WINDOWS_ENGINE("the fault library is preloaded into a Linux engine");
  const std::string card = "commitment-check-cs-101-lecture.md";
  std::string answered;
  const auto lecture_notes = [](const fs::path& root) {
    int n = 0;
    for (const std::string& name : files_in(root / "commitments")) {
      n += has_line(read_file(root / "commitments" / name), "source_uid: google:cs101") ? 1 : 0;
    }
    return n;
  };
  for_each_failed_call(
      kMarch2025,
      [&](const fs::path& root) {
        write_file(root / "config/actor.yaml", "human_actor: student\n");
        write_file(root / "config/ingest.yaml", "timezone: America/Chicago\n");
        write_file(root / "courses/cs-101.md",
                   "---\ntype: course\ntitle: CS 101\nstatus: active\n---\n");
        // The lecture the card asks about, confirmed already: unread, it looks unasked.
        write_file(root / "commitments/lecture.md",
                   "---\nid: cmt_00000000a1\ntype: commitment\nkind: class\nlevel: hard\n"
                   "title: CS 101 Lecture\ncourse: cs-101\nmeets: [{days: [mon, wed], end: "
                   "'10:45', start: '09:30'}]\nsource_uid: google:cs101\nstatus: confirmed\n"
                   "confirmed_at: 2025-03-01\n---\n\nOn the calendar.\n");
        write_file(root / "approvals" / card, kLectureCard);
        answered = approve(root, kMarch2025, card);
      },
      {"commitments/lecture.md", "approvals/" + card},
      [&](const fs::path& root, const std::string& label) {
        // Refused only once the lecture read (its archive may have been the call that failed).
        if (fs::exists(root / "approvals" / card)) {
          const std::string now = read_file(root / "approvals" / card);
          if (status_of(now) != "refused") {
            EXPECT_EQ(now, answered) << label;
          }
        }
        EXPECT_EQ(lecture_notes(root), 1) << label;
      },
      [&](const fs::path& root) {
        // Read again, the lecture is there: the answer is settled by what the note holds.
        EXPECT_EQ(lecture_notes(root), 1);
        EXPECT_EQ(status_of(read_file(root / "archive" / card)), "refused");
      });
}

// A vault whose calendar has a weekly lecture, its journal begun the day before `clock`, and the
// commitment-check card the run of `clock` files about the lecture: its file name.
std::string vault_asked_about_the_lecture(const fs::path& root, const FakeService& server) {
  copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", root);
  write_file(root / "courses/cs-101.md", "---\ntitle: Intro to CS\nstatus: active\n---\n");
  write_file(root / "config/ingest.yaml",
             "timezone: America/Chicago\ncalendars:\n  - name: school\n    ics_url: " +
                 server.base_url() + "/school.ics\n");
  RunOptions day_before = kMarch2025.at;
  day_before.faketime = "2025-03-03 07:00:00";
  const auto wrote = run_engine(
      {"write", "--vault", root.string(), "set", "tasks/history-essay.md", "note=x"}, day_before);
  EXPECT_EQ(wrote.exit_code, 0) << wrote.err;
  const auto ranked = rank(root, kMarch2025, kMarch2025.at);
  EXPECT_EQ(ranked.exit_code, 0) << ranked.err;
  const Strings cards = files_in(root / "approvals");
  EXPECT_EQ(cards.size(), 1u);
  return cards.empty() ? "" : cards.front();
}

// Every text the vault's run records hold, one after the other.
std::string run_records(const fs::path& root) {
  std::string all;
  for (const std::string& name : files_in(root / "state/runs"))
    all += read_file(root / "state/runs" / name);
  return all;
}

TEST(SettlementKeepsAnswers, AQuestionWhoseCardDoesNotReadIsNotAskedAgain) {
  SKIP_ON_WINDOWS_ENGINE("the fault library is preloaded into a Linux engine");
  FakeService server;
  server.reply("/school.ics", FakeReply::text(kLecture));

  // Saved with a byte-order mark (as some editors do): named, and still the question asked.
  std::string asked;
  {
    TempDir dir;
    const fs::path root = dir / "vault";
    const std::string card = vault_asked_about_the_lecture(root, server);
    asked = card;
    ASSERT_FALSE(card.empty());
    write_file(root / "approvals" / card, "\xEF\xBB\xBF" + read_file(root / "approvals" / card));
    RunOptions later = kMarch2025.at;
    later.faketime = "2025-03-04 09:00:00";
    const auto r = rank(root, kMarch2025, later);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_in(root / "approvals"), Strings{card});
    const std::string records = run_records(root) + r.out + r.err;
    EXPECT_NE(records.find("approvals/" + card + ": it begins with a byte-order mark"),
              std::string::npos)
        << records;
  }

  // Unreadable for a moment: each call on the card failing in turn files no second card.
  std::string card;
  for_each_failed_call(
      kMarch2025, [&](const fs::path& root) { card = vault_asked_about_the_lecture(root, server); },
      {"approvals/" + asked},
      [&](const fs::path& root, const std::string& label) {
        EXPECT_EQ(files_in(root / "approvals"), Strings{card}) << label;
      },
      [&](const fs::path& root) { EXPECT_EQ(files_in(root / "approvals"), Strings{card}); });
}

// An approved event-accept card for Robotics Night, which needs registering.
constexpr std::string_view kRoboticsCard =
    "---\nid: appr_00000000e1\ntype: approval\nkind: event-accept\ntitle: Robotics Night\n"
    "status: pending\nverdict: obligation\nsource_uid: localist:7\nseries_uid: localist:7\n"
    "events: [localist:7]\ninstances:\n  - {uid: localist:7, title: Robotics Night, start: "
    "'2025-03-05T18:00:00', end: '2025-03-05T19:30:00', location: Hall, url: 'https://x.edu/r', "
    "registration: true, registration_deadline: 2025-03-05}\nproposed_at: 2025-03-03\n"
    "first_proposed_at: 2025-03-03\nexpires: null\nsnooze_until: null\ncreated_by: events\n---\n"
    "\nBody.\n";

TEST(SettlementKeepsAnswers, AnEventCardWaitsForANoteItWouldBookThatDidNotRead) {
  SKIP_ON_WINDOWS_ENGINE("the fault library is preloaded into a Linux engine");
  const std::string card = "event-robotics.md";
  std::string answered;
  // Notes of `folder` that carry the event (its commitment, or its registration task).
  const auto carrying = [](const fs::path& root, const std::string& folder, std::string_view uid) {
    int n = 0;
    for (const std::string& name : files_in(root / folder)) {
      n += has_line(read_file(root / folder / name), fmt::format("source_uid: {}", uid)) ? 1 : 0;
    }
    return n;
  };
  for_each_failed_call(
      kMarch2025,
      [&](const fs::path& root) {
        write_file(root / "config/actor.yaml", "human_actor: student\n");
        // Booked already (by hand, or by a run whose journal is gone): unread, it looks unbooked.
        write_file(root / "commitments/robotics-night.md",
                   "---\nid: cmt_00000000e1\ntype: commitment\nkind: event\nlevel: hard\n"
                   "title: Robotics Night\nsource_uid: localist:7\nstatus: confirmed\n"
                   "confirmed_at: 2025-03-03\n---\n\nBooked.\n");
        write_file(root / "tasks/register-robotics-night-2025-03-05.md",
                   "---\ntitle: 'Register: Robotics Night'\nstatus: active\n"
                   "source_uid: register:localist:7\n---\n");
        write_file(root / "approvals" / card, kRoboticsCard);
        answered = approve(root, kMarch2025, card);
      },
      {"commitments/robotics-night.md", "tasks/register-robotics-night-2025-03-05.md",
       "approvals/" + card},
      [&](const fs::path& root, const std::string& label) {
        expect_answer_kept(root, card, answered, label);
        EXPECT_EQ(carrying(root, "commitments", "localist:7"), 1) << label;
        EXPECT_EQ(carrying(root, "tasks", "register:localist:7"), 1) << label;
      },
      [&](const fs::path& root) {
        EXPECT_EQ(status_of(read_file(root / "archive" / card)), "executed");
        EXPECT_EQ(carrying(root, "commitments", "localist:7"), 1);
        EXPECT_EQ(carrying(root, "tasks", "register:localist:7"), 1);
      });
}

TEST(SettlementKeepsAnswers, AnEventsDigestWaitsForACardThatDidNotRead) {
  SKIP_ON_WINDOWS_ENGINE("the fault library is preloaded into a Linux engine");
  const std::string digest = "events-digest-2025-03-03.md";
  const std::string carded = "calendar-event-robotics-night.md";
  std::string answered;
  const auto calendar_cards = [](const fs::path& root) {
    int n = 0;
    for (const std::string& name : files_in(root / "approvals")) {
      n += name.starts_with("calendar-event-") ? 1 : 0;
    }
    return n;
  };
  for_each_failed_call(
      kMarch2025,
      [&](const fs::path& root) {
        write_file(root / "config/actor.yaml", "human_actor: student\n");
        // The ticked event's card, filed already: unread, the event looks uncarded.
        write_file(root / "approvals" / carded,
                   "---\ntype: approval\nkind: calendar-event\ntitle: \"Robotics Night\"\n"
                   "status: approved\nsource_uid: \"localist:1\"\ncreated_by: events\nevent:\n"
                   "  summary: \"Robotics Night\"\n  start: 2025-03-05T18:00\n"
                   "  end: 2025-03-05T19:30\n  location: \"Hall\"\n---\n\nApproved.\n");
        write_file(root / "approvals" / digest,
                   "---\nid: appr_00000000d1\ntype: approval\nkind: events-digest\n"
                   "title: Events\nstatus: pending\nevents:\n  - {uid: 'localist:1', summary: "
                   "Robotics Night, start: '2025-03-05T18:00', end: '2025-03-05T19:30'}\n"
                   "proposed_at: 2025-03-03\nfirst_proposed_at: 2025-03-03\nexpires: null\n"
                   "snooze_until: null\ncreated_by: events\n---\n\n"
                   "- [x] Robotics Night `localist:1`\n");
        answered = approve(root, kMarch2025, digest);
      },
      {"approvals/" + carded, "approvals/" + digest},
      [&](const fs::path& root, const std::string& label) {
        expect_answer_kept(root, digest, answered, label);
        EXPECT_EQ(calendar_cards(root), 1) << label;
      },
      [&](const fs::path& root) {
        EXPECT_EQ(status_of(read_file(root / "archive" / digest)), "executed");
        EXPECT_EQ(calendar_cards(root), 1);
      });
}

// An obligation (Advising Session) and an unsure event (Town Hall) on a Localist feed, judged in
// the ledger and due a card on 2025-03-04.
JsonValue localist_event(int id, std::string title, std::string start, std::string end) {
  JsonValue instance = {{"start", start}, {"end", end}};
  return {{"event",
           {{"id", id},
            {"title", title},
            {"location_name", "Room 4"},
            {"departments", {{{"name", "Engineering"}}}},
            {"event_instances", {{{"event_instance", instance}}}}}}};
}

constexpr std::string_view kEventLedger =
    "# Event verdict ledger \xE2\x80\x94 append-only. One verdict per uid, forever; delete a line "
    "to force a deliberate re-judge.\n"
    "- localist:3 · Advising Session · verdict:obligation · why:\"Required each term\" · first "
    "seen 2025-03-03\n"
    "- localist:4 · Town Hall · verdict:unsure · first seen 2025-03-03\n";

// The event and event-check cards in approvals/.
Strings event_cards_in(const fs::path& root) {
  Strings cards;
  for (const std::string& name : files_in(root / "approvals")) {
    if (name.starts_with("event-")) cards.push_back(name);
  }
  return cards;
}

// The event cards the first run files; the ledger is then put back as it was, as when the run
// could not append its proposed lines (which it passes over), so only the cards stand for them.
Strings vault_asked_about_events(const fs::path& root, const FakeService& server) {
  copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", root);
  write_file(root / "config/events.yaml",
             "timezone: America/Chicago\nsources:\n  - {name: Campus, type: localist, url: '" +
                 server.base_url() + "/api/2/events', enabled: true}\n");
  write_file(root / "state/events-seen.md", kEventLedger);
  const auto ranked = rank(root, kMarch2025, kMarch2025.at);
  EXPECT_EQ(ranked.exit_code, 0) << ranked.err;
  write_file(root / "state/events-seen.md", kEventLedger);
  const Strings cards = event_cards_in(root);
  EXPECT_EQ(cards, (Strings{"event-advising-session-2025-03-06.md",
                            "event-check-town-hall-2025-03-07.md"}));
  return cards;
}

TEST(SettlementKeepsAnswers, AnEventWhoseCardDoesNotReadIsNotAskedAgain) {
  SKIP_ON_WINDOWS_ENGINE("the fault library is preloaded into a Linux engine");
  FakeService server;
  const JsonValue feed = {
      {"events",
       {localist_event(3, "Advising Session", "2025-03-06T10:00:00-06:00",
                       "2025-03-06T11:00:00-06:00"),
        localist_event(4, "Town Hall", "2025-03-07T12:00:00-06:00", "2025-03-07T13:00:00-06:00")}},
      {"page", {{"current", 1}, {"total", 1}}}};
  server.handle("/api/2/events", [feed](const RecordedRequest&) { return FakeReply::json(feed); });
  RunOptions later = kMarch2025.at;
  later.faketime = "2025-03-04 09:00:00";

  // Saved with a byte-order mark: named, and still the question asked, for either kind of card.
  {
    TempDir dir;
    const fs::path root = dir / "vault";
    const Strings cards = vault_asked_about_events(root, server);
    for (const std::string& card : cards) {
      write_file(root / "approvals" / card, "\xEF\xBB\xBF" + read_file(root / "approvals" / card));
    }
    const auto r = rank(root, kMarch2025, later);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(event_cards_in(root), cards);
    const std::string records = run_records(root) + r.out + r.err;
    for (const std::string& card : cards) {
      EXPECT_NE(records.find("approvals/" + card + ": it begins with a byte-order mark"),
                std::string::npos)
          << records;
    }
  }

  // Unreadable for a moment: each call on a card failing in turn files no second card.
  Strings cards;
  for_each_failed_call(
      kMarch2025, [&](const fs::path& root) { cards = vault_asked_about_events(root, server); },
      {"approvals/event-advising-session-2025-03-06.md",
       "approvals/event-check-town-hall-2025-03-07.md"},
      [&](const fs::path& root, const std::string& label) {
        EXPECT_EQ(event_cards_in(root), cards) << label;
      },
      [&](const fs::path& root) { EXPECT_EQ(event_cards_in(root), cards); });
}

// ---- A settlement repeated after a kill: the run that settles the card again, with a call on
// the journal failing, may not take the earlier run's creates for never made.

// An answered card of the 2025 vault: its file, its text as filed and the student's answer.
struct AnsweredCard {
  std::string card;
  std::string text;
  Strings answer;  // `write set` pairs
};

void make_answered(const fs::path& root, const AnsweredCard& c) {
  write_file(root / "config/actor.yaml", "human_actor: student\n");
  write_file(root / "config/ingest.yaml", "timezone: America/Chicago\n");
  write_file(root / "courses/cs-101.md", "---\ntype: course\ntitle: CS 101\nstatus: active\n---\n");
  write_file(root / "approvals" / c.card, c.text);
  Strings args{"write", "--vault", root.string(), "set", "approvals/" + c.card};
  args.insert(args.end(), c.answer.begin(), c.answer.end());
  RunOptions early = kMarch2025.at;
  early.faketime = "2025-03-04 07:50:00";
  const auto answered = run_engine(args, early);
  EXPECT_EQ(answered.exit_code, 0) << answered.err;
}

std::vector<AnsweredCard> answered_cards() {
  constexpr std::string_view kKeys =
      "proposed_at: 2025-03-03\nfirst_proposed_at: 2025-03-03\nexpires: null\n"
      "snooze_until: null\n";
  return {
      {"task-club-fair-shift.md",
       fmt::format("---\nid: appr_00000000f2\ntype: approval\nkind: task\ntitle: Club fair?\n"
                   "status: pending\n{}created_by: mail\n---\nFrom a mail.\n\n```task\n---\n"
                   "title: Club fair shift\nstatus: active\ndue: 2025-03-06\n---\nTwo hours.\n"
                   "```\n",
                   kKeys),
       {"status=approved"}},
      {"event-robotics.md", std::string(kRoboticsCard), {"status=approved"}},
      {"commitment-ask-cs-101.md",
       fmt::format("---\nid: appr_00000000c3\ntype: approval\nkind: commitment-ask\n"
                   "title: When does CS 101 meet?\nstatus: pending\nsource_uid: \"card:cs-101\"\n"
                   "course: cs-101\n{}created_by: agent:commitments\n---\n\nBody.\n",
                   kKeys),
       {"answer_meets=[{days: [tue, thu], start: '13:00', end: '14:15'}]", "status=approved"}},
  };
}

// What settling the card makes, from a run that settles it whole: its create records and the
// texts of the notes they made, by path.
struct Settled {
  Strings creates;
  std::map<std::string, std::string> notes;
};

Settled settle_whole(const AnsweredCard& c) {
  TempDir dir;
  const fs::path root = dir / "vault";
  make_answered(root, c);
  const auto ranked = rank(root, kMarch2025, kMarch2025.at);
  EXPECT_EQ(ranked.exit_code, 0) << ranked.err;
  Settled out;
  for (const std::string& line : journal_lines_of(root)) {
    const JsonValue r = JsonValue::parse(line);
    if (r.at("op") != "create" || r.at("run_id").is_null()) continue;
    const std::string path = r.at("path").get<std::string>();
    out.creates.push_back(line);
    out.notes[path] = read_file(root / path);
  }
  return out;
}

// The creates of `rel` in the journal by the engine (an external-edit record is the student's).
int engine_creates_of(const fs::path& root, const std::string& rel) {
  int n = 0;
  for (const std::string& line : journal_lines_of(root)) {
    const JsonValue r = JsonValue::parse(line);
    n += r.at("op") == "create" && r.at("path") == rel && r.at("via") != "external" ? 1 : 0;
  }
  return n;
}

TEST(SettlementKeepsAnswers, ASettlementRepeatedAfterAKillMakesNothingTwiceWhenTheJournalFails) {
  SKIP_ON_WINDOWS_ENGINE("the fault library is preloaded into a Linux engine");
  for (const AnsweredCard& c : answered_cards()) {
    SCOPED_TRACE(c.card);
    const Settled settled = settle_whole(c);
    ASSERT_FALSE(settled.notes.empty());
    // The notes of each folder the settlement made notes in, as the killed run left them.
    std::map<std::string, Strings> folders;
    std::string answered;
    // Every look at the journal and at the notes made, and at their folders.
    Strings looked_at{"state/journal", "state/journal/2025-03-04.jsonl"};
    for (const auto& [rel, text] : settled.notes) {
      looked_at.push_back(rel);
      looked_at.push_back(rel.substr(0, rel.find('/')));
    }
    const auto notes_stay = [&](const fs::path& root, const std::string& label) {
      for (const auto& [folder, names] : folders) {
        EXPECT_EQ(files_in(root / folder), names) << label << " " << folder;
      }
      for (const auto& [rel, text] : settled.notes) {
        EXPECT_EQ(engine_creates_of(root, rel), 1) << label << " " << rel;
        EXPECT_EQ(read_file(root / rel), text) << label;
      }
    };
    for_each_failed_call(
        kMarch2025,
        [&](const fs::path& root) {
          // Killed once the notes had landed, before the card was marked executed.
          make_answered(root, c);
          const fs::path day = root / "state/journal/2025-03-04.jsonl";
          std::string journal = read_file(day);
          for (const std::string& line : settled.creates) journal += line + "\r\n";
          write_file(day, journal);
          for (const auto& [rel, text] : settled.notes) {
            write_file(root / rel, text);
            const std::string folder = rel.substr(0, rel.find('/'));
            folders[folder] = files_in(root / folder);
          }
          answered = read_file(root / "approvals" / c.card);
        },
        looked_at,
        [&](const fs::path& root, const std::string& label) {
          expect_answer_kept(root, c.card, answered, label);
          notes_stay(root, label);
        },
        [&](const fs::path& root) {
          EXPECT_EQ(status_of(read_file(root / "archive" / c.card)), "executed");
          notes_stay(root, "the run after");
        },
        "open,stat,list,read");
  }
}

TEST(SettlementKeepsAnswers, AClassIsNamedFromItsCourseNoteOrWaitsForIt) {
  SKIP_ON_WINDOWS_ENGINE("the fault library is preloaded into a Linux engine");
  const AnsweredCard c{
      "commitment-ask-hist-110.md",
      "---\nid: appr_00000000c4\ntype: approval\nkind: commitment-ask\n"
      "title: When does HIST 110 meet?\nstatus: pending\nsource_uid: \"card:hist-110\"\n"
      "course: hist-110\nproposed_at: 2025-03-03\nfirst_proposed_at: 2025-03-03\n"
      "expires: null\nsnooze_until: null\ncreated_by: agent:commitments\n---\n\nBody.\n",
      {"answer_meets=[{days: [mon], start: '09:00', end: '10:00'}]", "status=approved"}};
  std::string answered;
  for_each_failed_call(
      kMarch2025,
      [&](const fs::path& root) {
        write_file(root / "courses/hist-110.md",
                   "---\ntype: course\ntitle: World history\nstatus: active\n---\n");
        make_answered(root, c);
        answered = read_file(root / "approvals" / c.card);
      },
      {"courses", "courses/hist-110.md"},
      [&](const fs::path& root, const std::string& label) {
        expect_answer_kept(root, c.card, answered, label);
        // Named by the course's title, or not made yet; never by its slug.
        const Strings made = files_in(root / "commitments");
        EXPECT_TRUE(made.empty() || made == Strings{"world-history.md"}) << label;
      },
      [&](const fs::path& root) {
        EXPECT_EQ(status_of(read_file(root / "archive" / c.card)), "executed");
        EXPECT_EQ(files_in(root / "commitments"), Strings{"world-history.md"});
        EXPECT_TRUE(has_line(read_file(root / "commitments/world-history.md"),
                             "title: World history"));
      },
      "open,stat,list,read");
}

// ---- A write left unfinished holds back only the cards whose notes it names.

// The number of the first call of `run` on a copy of `root` that `pick` picks (0: none).
long first_call(const fs::path& root, const std::function<void(const fs::path&, const RunOptions&)>& run,
                const RunOptions& base, const std::function<bool(const LoggedCall&)>& pick) {
  TempDir probe;
  const fs::path copy = probe / "vault";
  copy_tree(root, copy);
  RunOptions at = failing({"", base}, copy, 0, probe / "calls.log");
  run(copy, at);
  for (const LoggedCall& call : logged_calls(copy, probe / "calls.log")) {
    if (pick(call)) return call.number;
  }
  return 0;
}

TEST(SettlementKeepsAnswers, AHeldWriteHoldsBackOnlyTheCardsOfItsNotes) {
  SKIP_ON_WINDOWS_ENGINE("the fault library is preloaded into a Linux engine");
  TempDir dir;
  const fs::path root = dir / "vault";
  write_file(root / "config/actor.yaml", "human_actor: student\n");
  write_file(root / "config/ingest.yaml", "timezone: America/New_York\n");
  const auto task = [&](std::string_view name, std::string_view id, std::string_view due) {
    write_file(root / "tasks" / fmt::format("{}.md", name),
               fmt::format("---\ntitle: {}\nstatus: active\ndue: {}\nimportance: 2\nid: {}\n---\n",
                           name, due, id));
  };
  task("essay", "task_00000000a1", "2026-03-08");
  task("lab", "task_00000000a2", "2026-03-09");
  const auto amend = [&](std::string_view name, std::string_view id, std::string_view from,
                         std::string_view to) {
    const std::string card = fmt::format("amend-{}-due.md", name);
    write_file(root / "approvals" / card,
               fmt::format("---\nid: {}\ntype: approval\nkind: amend\ntitle: Due moved\n"
                           "status: pending\nproposed_at: 2026-03-03\nexpires: null\n"
                           "snooze_until: null\ncreated_by: agent:lms\ntarget: tasks/{}.md\n"
                           "changes: {{due: {{from: {}, to: {}}}}}\nurgency: neutral\n---\n",
                           id, name, from, to));
    approve(root, kMarch2026, card);
  };
  amend("essay", "appr_00000000b1", "2026-03-08", "2026-03-05");
  amend("lab", "appr_00000000b2", "2026-03-09", "2026-03-06");

  // The student's write of the essay, its note's rename failing: journaled, left to a later run.
  const auto write_essay = [](const fs::path& vault, const RunOptions& at) {
    return run_engine({"write", "--vault", vault.string(), "set", "tasks/essay.md", "importance=4"},
                      at);
  };
  const long rename = first_call(
      root, [&](const fs::path& v, const RunOptions& at) { write_essay(v, at); }, kMarch2026.at,
      [](const LoggedCall& call) {
        return call.call.starts_with("rename") && call.rel == "tasks/essay.md";
      });
  ASSERT_GT(rename, 0);
  write_essay(root, failing(kMarch2026, root, rename, dir / "write.log"));
  std::string copy;
  for (const std::string& name : files_in(root / "state")) {
    if (name.starts_with(".unfinished-")) copy = "state/" + name;
  }
  ASSERT_FALSE(copy.empty()) << "the write left no copy";

  // A rank that cannot open the copy keeps it: the essay's card waits for it, the lab's is settled.
  const long open = first_call(
      root, [&](const fs::path& v, const RunOptions& at) { rank(v, kMarch2026, at); },
      kMarch2026.at,
      [&](const LoggedCall& call) { return call.call.starts_with("open") && call.rel == copy; });
  ASSERT_GT(open, 0);
  const auto held = rank(root, kMarch2026, failing(kMarch2026, root, open, dir / "rank.log"));
  ASSERT_EQ(held.exit_code, 0) << held.err;
  EXPECT_NE(held.out.find("; approvals/amend-essay-due.md waits for " + copy + ";"),
            std::string::npos)
      << held.out;
  EXPECT_EQ(held.out.find("amend-lab-due.md waits"), std::string::npos) << held.out;
  EXPECT_EQ(status_of(read_file(root / "archive/amend-lab-due.md")), "executed");
  EXPECT_TRUE(has_line(read_file(root / "tasks/lab.md"), "due: 2026-03-06"));
  EXPECT_EQ(status_of(read_file(root / "approvals/amend-essay-due.md")), "approved");
  EXPECT_TRUE(has_line(read_file(root / "tasks/essay.md"), "due: 2026-03-08"));
  EXPECT_TRUE(fs::exists(root / copy));

  // Once the copy is finished, the card is settled as the student answered it.
  const auto next = rank(root, kMarch2026, kMarch2026.at);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(next.out.find("waits for"), std::string::npos) << next.out;
  EXPECT_FALSE(fs::exists(root / copy));
  const std::string essay = read_file(root / "tasks/essay.md");
  EXPECT_TRUE(has_line(essay, "importance: 4")) << essay;
  EXPECT_TRUE(has_line(essay, "due: 2026-03-05")) << essay;
  EXPECT_EQ(status_of(read_file(root / "archive/amend-essay-due.md")), "executed");
}

TEST(SettlementKeepsAnswers, CommitmentsJsonOnAMissingVaultIsTheEmptyReport) {
  TempDir dir;
  write_file(dir / "file", "x");
  for (const fs::path& vault : {dir / "no-such", dir / "file"}) {
    const auto json = run_engine({"commitments", "--vault", vault.string(), "--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    const JsonValue report = JsonValue::parse(json.out);
    EXPECT_EQ(report.at("proposals"), JsonValue::array()) << json.out;
    EXPECT_EQ(report.at("uncovered_courses"), JsonValue::array()) << json.out;
    ASSERT_EQ(report.at("warnings").size(), 1u) << json.out;
    EXPECT_FALSE(fs::exists(dir / "no-such"));
    const auto plain = run_engine({"commitments", "--vault", vault.string()});
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_TRUE(plain.out.starts_with("commitments: skipped (")) << plain.out;
  }
}

TEST(SettlementKeepsAnswers, AHalfFilledAccountIsNamedAndAnEmptyOneIsNot) {
  const std::string half =
      "config/cloud.yaml: anon_key and session_credential_target are empty or missing while "
      "api_base and account_id are set, so the vault has no account";
  struct Case {
    std::string cloud;
    bool named;
  };
  const std::vector<Case> cases = {
      {"api_base: https://example.org\nanon_key:\nsession_credential_target: \"\"\n"
       "account_id: acct-1\n",
       true},
      {"api_base:\nanon_key: \"\"\nsession_credential_target:\naccount_id:\n", false},
      {"{}\n", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path root = dir / "vault";
    copy_tree(source_dir() / "engine/tests/fixtures/cards/approvals-vault", root);
    write_file(root / "config/cloud.yaml", c.cloud);
    const auto ranked = rank(root, kMarch2026, kMarch2026.at);
    ASSERT_EQ(ranked.exit_code, 0) << ranked.err;
    const std::string shown = ranked.out + ranked.err + run_records(root);
    EXPECT_EQ(shown.find(half) != std::string::npos, c.named) << c.cloud << shown;
    EXPECT_EQ(shown.find("cloud.yaml") != std::string::npos, c.named) << c.cloud << shown;
    const auto synced = run_engine({"sync", "--vault", root.string()}, kMarch2026.at);
    EXPECT_EQ(synced.exit_code, 0) << synced.err;
    EXPECT_EQ(synced.out, c.named ? "sync (skipped: no account; " + half + ")\n"
                                  : std::string("sync (skipped: no account)\n"))
        << c.cloud;
  }
}

}  // namespace settlement_keeps_answers
}  // namespace brisol::testing
