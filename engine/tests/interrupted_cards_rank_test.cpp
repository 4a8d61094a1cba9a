// Whole-process runs of `rank` after a run that was killed between the journal record of an
// answered card's effect and the effect itself: the next run gives the effect once (a note under
// its journaled id, as an uninterrupted run writes it) and settles the card; a run after that does
// nothing more. A note the student deleted by hand after it landed is not made again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/json_value.hpp"

namespace brisol::testing::interrupted_cards {
namespace {

using Strings = std::vector<std::string>;

// Every note of the vault (markdown outside state/) by vault-relative path.
std::map<std::string, std::string> notes_of(const fs::path& vault) {
  // A sorted map, so two vaults compare equal whatever order their directories are listed in.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(vault)) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    // generic_string gives "/" on Windows too, which the "state/" prefix test and the comparison
    // of keys between vaults need. Files under state/, such as today.md, belong to a run and not
    // to the student's notes.
    const std::string rel = fs::relative(e.path(), vault).generic_string();
    if (!rel.starts_with("state/")) out[rel] = read_file(e.path());
  }
  return out;
}

// The journal records of the vault whose `op` is `op` and whose `path` is `path`.
std::size_t records_of(const fs::path& vault, std::string_view op, std::string_view path) {
  // The path must match in full, so a record about the card in approvals/ is not counted for the
  // task it asked about.
  std::size_t n = 0;
  for (const std::string& line : journal_lines_of(vault)) {
    const JsonValue r = JsonValue::parse(line);
    if (r.at("op") == op && r.at("path") == path) ++n;
  }
  return n;
}

// The `status` of a card's text, quotes removed ("" when it has none).
std::string status_of(const std::string& text) {
  // Matches a key at the start of a line, so an indented `status` inside a nested mapping is
  // passed over. The loop takes each line by value because it is cut in place: `status:
  // "executed"` loses 8 characters, then its quotes, and gives executed.
  for (std::string line : lines_of(text)) {
    if (!line.starts_with("status: ")) continue;
    line.erase(0, 8);
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
      line = line.substr(1, line.size() - 2);
    return line;
  }
  return "";
}

// ---- The fixture: an approved task card and the create record of its task, without the task.

const RunOptions kTaskAt8{.env = {{"BRISOL_DEVICE", "desk"}},
                          .faketime = "2026-03-04 08:00:00",
                          .tz = "America/New_York"};
// An hour after the first run on the same day. New York is five hours behind UTC on this date, so
// the runs are at 13:00 and 14:00 UTC, both later than the journal times of 12:45 to 12:50 used in
// the records below.
const RunOptions kTaskAt9{.env = {{"BRISOL_DEVICE", "desk"}},
                          .faketime = "2026-03-04 09:00:00",
                          .tz = "America/New_York"};

// Works on a copy of the fixture, because `rank` moves the card and writes notes, and a test may
// add to the journal.
struct HalfDoneTaskVault {
  TempDir dir;
  fs::path root = dir / "vault";
  HalfDoneTaskVault() {
    copy_tree(source_dir() / "engine/tests/fixtures/cards/half-done-task", root);
  }
  ProcessResult rank(const RunOptions& at) const { return run_rank(root, "2026-03-04", at); }
  std::string wrote() const { return "wrote " + shown_path(root / "state" / "today.md") + "\n"; }
  // Puts the record at the end of the day's file, after the create that is already there, with the
  // CRLF that closes a journal line. The journal is read in that order, so the record tells of
  // something that happened later.
  void append_record(std::string_view line) const {
    const fs::path day = root / "state/journal/2026-03-04.jsonl";
    write_file(day, read_file(day) + std::string(line) + "\r\n");
  }
};

TEST(InterruptedCardsRank, TheReplayedHalfDoneTaskCardGivesTheTaskOnTheNextRun) {
  HalfDoneTaskVault v;
  const auto r = v.rank(kTaskAt8);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The two active tasks are the fixture's essay and the recovered one; without the recovery the
  // count would be 1, as in the next test.
  EXPECT_EQ(r.out, v.wrote() + "ok today.md refreshed (2 active; approvals: 1 executed)\n");
  // The task of the journaled create, under its id, as the killed run would have written it.
  EXPECT_EQ(read_file(v.root / "tasks/read-ch-5.md"),
            "---\r\ntitle: Read chapter 5\r\nstatus: active\r\ndue: 2026-03-06\r\n"
            "effort_hours: 1.5\r\nid: task_34cdbfcbd5\r\n---\r\nAssigned in the Tuesday mail.\r\n");
  // The create was journaled before the kill, so finishing it must not journal it a second time.
  EXPECT_EQ(records_of(v.root, "create", "tasks/read-ch-5.md"), 1u);
  // Settling a card means both a new status and a move from approvals/ to archive/.
  EXPECT_EQ(status_of(read_file(v.root / "archive/task-read-ch-5.md")), "executed");
  EXPECT_FALSE(fs::exists(v.root / "approvals/task-read-ch-5.md"));

  // Taken after the recovery, so the later run is held to changing no note. Its output also drops
  // the "approvals" part, since no card is left to execute.
  const auto notes = notes_of(v.root);
  const auto again = v.rank(kTaskAt9);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, v.wrote() + "ok today.md refreshed (2 active)\n");
  EXPECT_EQ(notes_of(v.root), notes);
  EXPECT_EQ(records_of(v.root, "create", "tasks/read-ch-5.md"), 1u);
}

TEST(InterruptedCardsRank, ATaskDeletedByHandAfterItLandedIsNotMadeAgain) {
  // What the journal shows of the task after its create, the task file being gone since.
  struct Case {
    std::string_view name;
    std::string_view record;
  };
  // Each record shows in its own way that the task had landed. An edit and a move need a file to
  // act on, and both carry the id of the journaled create. The third record names the card
  // instead: it is marked executed after its effect, so the effect must have happened.
  const Case cases[] = {
      {"a later run saw the student's edit of it",
       R"({"actor": "student", "device": "desk", "evidence": null, "field": "due", )"
       R"("id": "task_34cdbfcbd5", "new": "2026-03-07", "old": "2026-03-06", "op": "set", )"
       R"("path": "tasks/read-ch-5.md", "run_id": "manual-2026-03-04T12:50:00Z", "seq": 3, )"
       R"("ts": "2026-03-04T12:49:00.000Z", "via": "external"})"},
      {"the engine archived it",
       R"({"actor": "agent:approvals", "device": "desk", "evidence": null, "field": null, )"
       R"("id": "task_34cdbfcbd5", "new": "archive/read-ch-5.md", "old": "tasks/read-ch-5.md", )"
       R"("op": "delete", "path": "tasks/read-ch-5.md", "run_id": null, "seq": 1, )"
       R"("ts": "2026-03-04T12:50:00.000Z", "via": "cli"})"},
      {"the killed run went on to mark the card executed",
       R"({"actor": "agent:approvals", "device": "desk", "evidence": null, "field": "status", )"
       R"("id": "appr_5555555555", "new": "executed", "old": "approved", "op": "set", )"
       R"("path": "approvals/task-read-ch-5.md", "run_id": "manual-2026-03-04T12:45:00Z", )"
       R"("seq": 10, "ts": "2026-03-04T12:45:00.420Z", "via": "local-runner"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new vault for each case, so the added record is the single sign that the task had landed.
    HalfDoneTaskVault v;
    v.append_record(c.record);
    const auto r = v.rank(kTaskAt8);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The card is still settled although no task is made: 1 active is the essay alone. The closing
    // bracket is left out of the search text, so further words may follow.
    EXPECT_NE(r.out.find("(1 active; approvals: 1 executed"), std::string::npos) << r.out;
    EXPECT_EQ(files_in(v.root / "tasks"), Strings{"essay.md"});
    // The second case's record names this path as the place the task was moved to. It must not be
    // filled in from the journal either.
    EXPECT_FALSE(fs::exists(v.root / "archive/read-ch-5.md"));
    EXPECT_EQ(status_of(read_file(v.root / "archive/task-read-ch-5.md")), "executed");
    EXPECT_EQ(records_of(v.root, "create", "tasks/read-ch-5.md"), 1u);
  }
}

// ---- Every card kind: a run killed right after the journal records of its effect.

const std::map<std::string, std::string> kDevice{{"BRISOL_DEVICE", "DESK-1"}};
// Turns a time of day into run options on the one day these tests use: at("08:10") pins 2025-03-04
// 08:10:00. The date has to agree with the one `CardVault::rank` passes and with the journal
// file's name further down.
RunOptions at(std::string_view clock) {
  return {
      .env = kDevice, .faketime = fmt::format("2025-03-04 {}:00", clock), .tz = "America/Chicago"};
}

struct CardVault {
  TempDir dir;
  fs::path root = dir / "vault";
  // What the cards rely on: an actor file naming the student as the human, the vault's zone, and
  // the course note that `course: cs-101` refers to.
  CardVault() {
    write_file(root / "config/actor.yaml", "human_actor: student\n");
    write_file(root / "config/ingest.yaml", "timezone: America/Chicago\n");
    write_file(root / "courses/cs-101.md",
               "---\r\ntype: course\r\ntitle: CS 101\r\nstatus: active\r\n---\r\n");
  }
  ProcessResult rank(std::string_view clock) const {
    return run_rank(root, "2025-03-04", at(clock));
  }
};

// Ends the front matter of the cards that `card` builds: proposed the day before the run, with no
// expiry or snooze date set.
constexpr std::string_view kCardKeys =
    "proposed_at: 2025-03-03\r\nfirst_proposed_at: 2025-03-03\r\nexpires: null\r\n"
    "snooze_until: null\r\n";

// `fields` is inserted as it stands and must end in CRLF, or its last key would run into
// `proposed_at`. It is an argument and not the format text, so braces in it need no doubling. The
// card starts as pending, because the answer is given later through the engine.
std::string card(std::string_view id, std::string_view kind, std::string_view fields) {
  return fmt::format(
      "---\r\nid: {}\r\ntype: approval\r\nkind: {}\r\ntitle: A question\r\nstatus: pending\r\n"
      "{}{}---\r\n\r\nBody.\r\n",
      id, kind, fields, kCardKeys);
}

// The times are quoted because YAML 1.1 can read a plain 10:45 as the base-60 number 645.
constexpr std::string_view kLectureCheck =
    "source_uid: \"google:cs101\"\r\ncommitment: {kind: class, level: hard, title: CS 101 "
    "Lecture, course: cs-101, meets: [{days: [mon, wed], end: '10:45', start: '09:30'}]}\r\n"
    "created_by: agent:commitments\r\n";

// This text is itself a format string, so the doubled braces come out as single ones in the YAML.
// The one instance asks for registration and has a deadline, which is why approving it gives a
// registration task besides the commitment. `extra` must be whole lines with their ends.
std::string event_card(std::string_view kind, std::string_view extra) {
  return card("appr_00000000e1", kind,
              fmt::format("source_uid: localist:7\r\nseries_uid: localist:7\r\n"
                          "events: [localist:7]\r\n{}instances:\r\n"
                          "  - {{uid: localist:7, title: Robotics Night, start: "
                          "'2025-03-05T18:00:00', end: '2025-03-05T19:30:00', location: Hall, "
                          "url: 'https://x.edu/r', registration: true, "
                          "registration_deadline: 2025-03-05}}\r\ncreated_by: events\r\n",
                          extra));
}

// One way a card can be interrupted. `ops` and `paths` pick the effect out of a finished run's
// journal, and `landed` says how far the killed run got with the notes. Prefixes are used because
// the engine chooses the names of the notes it creates.
struct KindCase {
  std::string_view name;
  std::string_view card_path;  // under approvals/
  std::string card_text;
  std::function<void(const CardVault&)> more;  // further notes; nothing when empty
  std::vector<std::string> answer;             // `write set` pairs of the student's answer
  // The journal records of the effect that the killed run wrote: their ops and path prefixes.
  Strings ops;
  Strings paths;
  // Prefixes of the effect's notes that landed before the kill.
  Strings landed;
};

// The ticked box in the digest's body selects the event by its uid, `localist:1`, which is also
// listed in the front matter. That selection is what approving the digest turns into a
// calendar-event card.
std::vector<KindCase> kind_cases() {
  const std::string digest =
      "---\r\nid: appr_00000000d1\r\ntype: approval\r\nkind: events-digest\r\n"
      "title: \"Events — 2025-03-04\"\r\nstatus: pending\r\nproposed_at: 2025-03-04\r\n"
      "expires: 2025-03-05\r\nevents:\r\n  - uid: \"localist:1\"\r\n    summary: \"Chess "
      "night\"\r\n"
      "    start: 2025-03-05T18:00\r\n    end: 2025-03-05T19:00\r\n    location: \"Hall\"\r\n"
      "created_by: events\r\n---\r\n\r\n- [x] Wed 3/5 18:00 · Chess night `localist:1`\r\n";
  // The note the amend card changes. Its due date equals the card's `from` value, so the proposed
  // change still fits the note.
  const auto essay = [](const CardVault& v) {
    write_file(v.root / "tasks/essay.md",
               "---\r\ntitle: Essay\r\nstatus: active\r\ndue: 2025-03-06\r\n"
               "id: task_00000000a1\r\n---\r\n");
  };
  // The two approved event-accept cases differ in `landed` alone: killed before both notes, or
  // between the commitment and the task. The amend and rule cases create nothing; their effects
  // are a "set" and a "delete", so the comparison of whole vaults has to prove them.
  return {
      {"commitment-check card: its commitment",
       "commitment-check-cs-101-lecture.md",
       card("appr_00000000c1", "commitment-check", kLectureCheck),
       {},
       {"status=approved"},
       {"create"},
       {"commitments/"},
       {}},
      {"commitment-ask card: the answered class",
       "commitment-ask-cs-101.md",
       card("appr_00000000c3", "commitment-ask",
            "source_uid: \"card:cs-101\"\r\ncourse: cs-101\r\ncreated_by: agent:commitments\r\n"),
       {},
       {"answer_meets=[{days: [tue, thu], start: '13:00', end: '14:15'}]", "status=approved"},
       {"create"},
       {"commitments/"},
       {}},
      {"rejected commitment-check card: its decline marker",
       "commitment-check-cs-101-lecture.md",
       card("appr_00000000c1", "commitment-check", kLectureCheck),
       {},
       {"status=rejected"},
       {"create"},
       {"commitments/"},
       {}},
      {"event-accept card: its commitment and registration task",
       "event-robotics.md",
       event_card("event-accept", "verdict: obligation\r\n"),
       {},
       {"status=approved"},
       {"create"},
       {"commitments/", "tasks/"},
       {}},
      {"event-accept card whose commitment landed: its registration task",
       "event-robotics.md",
       event_card("event-accept", "verdict: obligation\r\n"),
       {},
       {"status=approved"},
       {"create"},
       {"commitments/", "tasks/"},
       {"commitments/"}},
      {"event-check card: its commitment and registration task",
       "event-check-robotics.md",
       event_card("event-check", ""),
       {},
       {"status=approved"},
       {"create"},
       {"commitments/", "tasks/"},
       {}},
      {"events digest: the calendar-event card",
       "events-digest-2025-03-04.md",
       digest,
       {},
       {"status=approved"},
       {"create"},
       {"approvals/calendar-event-"},
       {}},
      {"amend card: the changed due date",
       "amend-essay-due.md",
       card("appr_00000000a2", "amend",
            "target: tasks/essay.md\r\nchanges: {due: {from: 2025-03-06, to: 2025-03-08}}\r\n"
            "urgency: neutral\r\ncreated_by: agent:lms\r\n"),
       essay,
       {"status=approved"},
       {"set"},
       {"tasks/essay.md"},
       {}},
      {"rejected rule card: its archive",
       "rule-7.md",
       card("appr_00000000b7", "rule", "rule_id: 7\r\ncreated_by: rules\r\n"),
       {},
       {"status=rejected"},
       {"delete"},
       {"approvals/rule-7.md"},
       {}},
      {"rejected coursework-map card: its archive",
       "map-zybooks-abc.md",
       card("appr_00000000b8", "coursework-map",
            "source: zybooks\r\nmap_key: ABC\r\ncourse: cs-101\r\ncreated_by: coursework\r\n"),
       {},
       {"status=rejected"},
       {"delete"},
       {"approvals/map-zybooks-abc.md"},
       {}},
  };
}

// False for an empty list, which the cases with nothing landed depend on: none of their notes is
// copied.
bool starts_with_one(const std::string& text, const Strings& prefixes) {
  for (const std::string& p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

// The vault of a case with the student's answer given, ready for the run that settles it.
void prepare(const CardVault& v, const KindCase& c) {
  // Extra notes come before the answer, so the vault is complete when the engine first sees it.
  // The answer goes through `write set` ten minutes before the run, which leaves the student's own
  // records in the journal just as in real use.
  write_file(v.root / "approvals" / c.card_path, c.card_text);
  if (c.more) c.more(v);
  Strings args{"write", "--vault", v.root.string(), "set", "approvals/" + std::string(c.card_path)};
  args.insert(args.end(), c.answer.begin(), c.answer.end());
  const auto answered = run_engine(args, at("07:50"));
  ASSERT_EQ(answered.exit_code, 0) << answered.err;
}

TEST(InterruptedCardsRank, EveryCardKindGivesItsJournaledEffectOnceOnTheNextRun) {
  for (const KindCase& c : kind_cases()) {
    SCOPED_TRACE(c.name);
    // The run that was not interrupted, and the lines it journaled for the effect.
    CardVault whole;
    prepare(whole, c);
    const auto settled = whole.rank("08:00");
    ASSERT_EQ(settled.exit_code, 0) << settled.err;
    Strings effect;
    Strings created;
    for (const std::string& line : journal_lines_of(whole.root)) {
      const JsonValue r = JsonValue::parse(line);
      const std::string op = r.at("op").get<std::string>();
      const std::string path = r.at("path").get<std::string>();
      // A record belongs to the effect when it carries a run id, has one of the case's ops and
      // falls under one of its paths. This leaves out other things the run journaled, such as the
      // new status of an approved card.
      if (r.at("run_id").is_null() || std::find(c.ops.begin(), c.ops.end(), op) == c.ops.end() ||
          !starts_with_one(path, c.paths)) {
        continue;
      }
      effect.push_back(line);
      if (op == "create") created.push_back(path);
    }
    // With no effect lines the second vault would simply be settled in the normal way, and the
    // comparison would prove nothing.
    ASSERT_FALSE(effect.empty());

    // The killed run: its journal lines of the effect, and only the notes that landed.
    CardVault half;
    prepare(half, c);
    const fs::path day = half.root / "state/journal/2025-03-04.jsonl";
    std::string journal = read_file(day);
    // Added after the lines the student's answer left, the order in which a killed run would have
    // written them. They carry the ids of the finished run.
    for (const std::string& line : effect) journal += line + "\r\n";
    write_file(day, journal);
    for (const std::string& rel : created) {
      // A landed note is copied exactly as the finished run wrote it, so its id agrees with its
      // journal record.
      if (starts_with_one(rel, c.landed)) write_file(half.root / rel, read_file(whole.root / rel));
    }

    const auto r = half.rank("08:00");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Equal in every byte, ids included: a recovery that made a note under a fresh id instead of
    // the journaled one would fail here, as would a card left unsettled.
    EXPECT_EQ(notes_of(half.root), notes_of(whole.root));
    for (const std::string& rel : created) {
      // The one record is the line put into the journal above; the recovery must add no other.
      EXPECT_EQ(records_of(half.root, "create", rel), 1u) << rel;
    }

    // The finished vault is run again as well, so that whatever a later run normally changes is
    // changed in both and the comparison stays fair.
    ASSERT_EQ(whole.rank("08:10").exit_code, 0);
    const auto again = half.rank("08:10");
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(notes_of(half.root), notes_of(whole.root));
    for (const std::string& rel : created) {
      EXPECT_EQ(records_of(half.root, "create", rel), 1u) << rel;
    }
  }
}

}  // namespace
}  // namespace brisol::testing::interrupted_cards
