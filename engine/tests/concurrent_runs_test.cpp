// Whole processes working on one vault at the same time: a `rank` loop against `write`s, two
// `rank`s started together, two `ingest`s of one feed. Whatever the interleaving, no write is
// lost, invented or done twice.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/judge_script.hpp"
#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"

namespace brisol::testing {
namespace {

RunOptions on_desk() { return {.env = {{"BRISOL_DEVICE", "desk"}}}; }

ProcessResult rank(const fs::path& vault) { return run_rank(vault, "", on_desk()); }

// A vault of `count` active tasks tasks/t{n}.md (the first `to_judge` of them asking for
// enrichment), recorded by the migration script and settled by one rank, as a new user's vault is.
void migrated_vault(const fs::path& vault, int count, int to_judge = 0) {
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  for (int n = 0; n < count; ++n) {
    write_file(
        vault / fmt::format("tasks/t{}.md", n),
        fmt::format("---\nid: task_{:010x}\ntitle: Task {}\nstatus: active\n{}---\nBody {}\n",
                    0xa00000 + n, n,
                    n < to_judge ? "needs_enrichment: true\n" : "effort_hours: 1\n", n));
  }
  auto migrated = run_program({migration_program().string(), vault.string()}, on_desk());
  ASSERT_EQ(migrated.exit_code, 0) << migrated.err;
  auto first = rank(vault);
  ASSERT_EQ(first.exit_code, 0) << first.err;
}

// The journal records written as hand edits ("via": "external").
std::vector<std::string> external_records(const fs::path& vault) {
  std::vector<std::string> out;
  for (const std::string& line : journal_lines_of(vault)) {
    if (line.find(R"("via": "external")") != std::string::npos) out.push_back(line);
  }
  return out;
}

// A shell loop of `runs` ranks of the vault in the background, the note table deleted before
// every other run. Bounded by runs, not time, so a loaded machine only makes it slower. "wait
// $loop" waits for it (a bare "wait" would wait for the keyring daemons of the session too).
std::string rank_loop(const fs::path& vault, int runs) {
  const std::string v = vault.string();
  return fmt::format(
      "( for n in $(seq 1 {}); do\n"
      "    [ $((n % 2)) = 1 ] && rm -f {}/state/.note-table\n"
      "    {} rank --vault {} >/dev/null || echo 'rank failed'\n"
      "  done ) &\n"
      "loop=$!\n",
      runs, v, engine_binary().string(), v);
}

// `rank` runs over and over (the note table deleted before every other run, as after a copy or
// a restore) while `write set` changes notes: every write that said "set status" is in its note
// at the end, and no run took a write for a hand edit.
TEST(ConcurrentRuns, WritesDuringRankLoopsAreNeverLostOrTakenForHandEdits) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  constexpr int kNotes = 300, kWritten = 40, kWrites = 60;
  migrated_vault(vault, kNotes);

  std::atomic<bool> writing = true;
  auto ranks = std::async(std::launch::async, [&] {
    std::vector<ProcessResult> failed;
    for (int run = 0; writing || run < 4; ++run) {
      if (run % 2 == 0) fs::remove(vault / "state/.note-table");
      auto r = rank(vault);
      if (r.exit_code != 0) failed.push_back(std::move(r));
    }
    return failed;
  });
  std::map<int, std::string> expected;  // note -> the last status a write said it set
  for (int w = 0; w < kWrites; ++w) {
    const int note = (w * 7) % kWritten;
    const std::string value = fmt::format("s{}", w);
    auto r = run_engine({"write", "--vault", vault.string(), "set",
                         fmt::format("tasks/t{}.md", note), "status=" + value},
                        on_desk());
    if (r.out == "set status\n") expected[note] = value;
  }
  writing = false;
  for (const ProcessResult& r : ranks.get()) ADD_FAILURE() << r.out << r.err;
  // One more run after the last write: what it re-applies or records must not undo anything.
  ASSERT_EQ(rank(vault).exit_code, 0);

  ASSERT_FALSE(expected.empty());
  for (const auto& [note, value] : expected) {
    const std::string text = read_file(vault / fmt::format("tasks/t{}.md", note));
    EXPECT_NE(text.find("\r\nstatus: " + value + "\r\n"), std::string::npos)
        << "tasks/t" << note << ".md lost " << value << ":\n"
        << text;
  }
  EXPECT_EQ(external_records(vault), std::vector<std::string>{});
}

// The same with `judge` runs against a loopback service: every judged value is in its note at
// the end, and no run took a judgment for a hand edit. (`judge` and `rank` share the run lock, so
// here the runs take turns; the note table still goes missing between them.)
TEST(ConcurrentRuns, JudgmentsDuringRankLoopsAreNeverLostOrTakenForHandEdits) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  constexpr int kNotes = 200, kJudged = 30;
  migrated_vault(vault, kNotes, kJudged);
  FakeService service;
  JudgeScript session(dir / "session");
  session.sign_in(vault, service);
  service.reply("/mail-pull", FakeReply::json({{"messages", JsonValue::array()},
                                               {"mailboxes", JsonValue::array()},
                                               {"more", false}}));
  service.serve_gmail({});
  service.serve_judgment(
      FakeReply::json(JsonValue{{"rules", JsonValue::array()}}),
      {FakeReply::json(JsonValue::parse(
          R"({"verdict": {"effort_hours": 3, "importance": 4, "importance_reason": "Counts",
              "confidence": 0.8}, "tier": 1})"))});

  const std::string engine = engine_binary().string();
  const std::string v = vault.string();
  const std::string script = rank_loop(vault, 4) + "for k in 1 2 3; do " + engine +
                             " judge --vault " + v + " | tail -n 1; done\nwait $loop\n" + engine +
                             " rank --vault " + v + " >/dev/null; echo \"rank exit $?\"\n";
  const ProcessResult r = run_judge_session(dir / "session", JudgeScript::kToken, script);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                fmt::format("judge: {} item(s), {} enriched, 0 proposed", kJudged, kJudged),
                "judge: nothing to enrich", "judge: nothing to enrich", "rank exit 0"}));
  for (int n = 0; n < kJudged; ++n) {
    const std::string text = read_file(vault / fmt::format("tasks/t{}.md", n));
    EXPECT_NE(text.find("\r\neffort_hours: 3.0\r\nimportance: 4\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nneeds_enrichment: false\r\n"), std::string::npos) << text;
  }
  EXPECT_EQ(external_records(vault), std::vector<std::string>{});
}

// The same with `sync` pulls of another desktop's writes (`sync` takes no run lock: its
// reconcile and the ranks interleave): every pulled change is in its note at the end, and no
// run took one for a hand edit. Each pull releases the next few writes to the account.
TEST(ConcurrentRuns, PulledWritesDuringRankLoopsAreNeverLostOrTakenForHandEdits) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  constexpr int kNotes = 200, kWritten = 20, kPerPull = 5, kPulls = 8;
  migrated_vault(vault, kNotes);
  FakeService service;
  JudgeScript session(dir / "session");
  session.sign_in(vault, service);
  auto account = service.serve_sync();
  std::mutex mutex;
  std::map<int, std::string> expected;  // note -> the last status the other desktop set
  int made = 0;
  service.handle("/sync-pull", [&](const RecordedRequest& req) {
    {
      std::lock_guard lock(mutex);
      for (int k = 0; k < kPerPull && made < kPerPull * kPulls; ++k, ++made) {
        const int note = (made * 3) % kWritten;
        const std::string old_value = expected.contains(note) ? expected[note] : "active";
        expected[note] = fmt::format("s{}", made);
        const std::string body =
            canonical_json(JsonValue{{"ts", fmt::format("2026-03-04T07:{:02}:00.000Z", made)},
                                     {"device", "laptop"},
                                     {"actor", "student"},
                                     {"via", "cli"},
                                     {"run_id", nullptr},
                                     {"op", "set"},
                                     {"id", fmt::format("task_{:010x}", 0xa00000 + note)},
                                     {"path", fmt::format("tasks/t{}.md", note)},
                                     {"field", "status"},
                                     {"old", old_value},
                                     {"new", expected[note]},
                                     {"evidence", nullptr},
                                     {"seq", made + 1}});
        account->add_record({"1a1a1a1a1a1a1a1a", body, sha256_hex(body)});
      }
    }
    auto number = [&](const char* key) { return std::stoll(req.query.at(key)); };
    return FakeReply::json(
        account->pull(number("records_after"), number("notes_after"), number("limit")));
  });

  const std::string engine = engine_binary().string();
  const std::string v = vault.string();
  const std::string script =
      rank_loop(vault, 6) + fmt::format("for k in $(seq 1 {}); do ", kPulls) + engine +
      " sync --vault " + v + " --direction pull | tail -n 1; done\nwait $loop\n" + engine +
      " rank --vault " + v + " >/dev/null; echo \"rank exit $?\"\n";
  const ProcessResult r = run_judge_session(dir / "session", JudgeScript::kToken, script);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> want(kPulls, fmt::format("sync: {} record(s) and 0 note(s) down; {} "
                                                    "applied, 0 card(s), 0 refused",
                                                    kPerPull, kPerPull));
  want.push_back("rank exit 0");
  EXPECT_EQ(lines_of(r.out), want) << r.err;
  std::lock_guard lock(mutex);
  ASSERT_EQ(made, kPerPull * kPulls);
  for (const auto& [note, value] : expected) {
    const std::string text = read_file(vault / fmt::format("tasks/t{}.md", note));
    EXPECT_NE(text.find("\r\nstatus: \"" + value + "\"\r\n"), std::string::npos)
        << "tasks/t" << note << ".md lost " << value << ":\n"
        << text;
  }
  EXPECT_EQ(external_records(vault), std::vector<std::string>{});
}

// Two runs started together on the example vault with its task card approved: the task is
// created once, both runs succeed, and state/today.md is a whole day file. A few rounds, since
// the runs need not overlap in each.
TEST(ConcurrentRuns, TwoRanksAtOnceCreateAnApprovedTaskOnce) {
  for (int round = 0; round < 4; ++round) {
    TempDir dir;
    const fs::path vault = dir / "vault";
    copy_tree(source_dir() / "examples/vault", vault);
    std::string card = read_file(vault / "approvals/task-club-fair-shift.md");
    card.replace(card.find("status: pending"), 15, "status: approved");
    write_file(vault / "approvals/task-club-fair-shift.md", card);

    auto first = std::async(std::launch::async, [&] { return rank(vault); });
    auto second = std::async(std::launch::async, [&] { return rank(vault); });
    for (ProcessResult r : {first.get(), second.get()}) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
    }
    std::vector<std::string> made;
    for (const std::string& name : files_in(vault / "tasks")) {
      if (name.starts_with("club-fair-shift")) made.push_back(name);
    }
    EXPECT_EQ(made, std::vector<std::string>{"club-fair-shift.md"}) << "round " << round;
    const std::string today = read_file(vault / "state/today.md");
    EXPECT_TRUE(today.starts_with("# ")) << today;
    EXPECT_TRUE(today.ends_with("\r\n")) << today;
    EXPECT_NE(today.find("Club fair table shift"), std::string::npos) << today;
    // No temporary file of either run is left behind.
    for (const std::string& name : files_in(vault / "state")) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
  }
}

// Two ingests of one feed at once: each event becomes one task.
TEST(ConcurrentRuns, TwoIngestsOfOneFeedMakeOneTaskPerEvent) {
  constexpr int kEvents = 60;
  std::string feed = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (int n = 0; n < kEvents; ++n) {
    feed += fmt::format(
        "BEGIN:VEVENT\r\nUID:_{}_1-gradable@lms.example\r\nSUMMARY:Exercise {} [CS-101-001]\r\n"
        "DUE;VALUE=DATE:202704{:02}\r\nEND:VEVENT\r\n",
        n, n, n % 28 + 1);
  }
  feed += "END:VCALENDAR\r\n";
  FakeService feeds;
  feeds.reply("/lms.ics", FakeReply::text(feed, 200));

  TempDir dir;
  const fs::path vault = dir / "vault";
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  write_file(vault / "config/ingest.yaml",
             "timezone: America/Chicago\nics_url: " + feeds.base_url() + "/lms.ics\n");
  write_file(vault / "state/today.md", "# Today\n");  // not a first run: nothing is archived
  auto ingest = [&] { return run_engine({"ingest", "--vault", vault.string()}, on_desk()); };
  auto first = std::async(std::launch::async, ingest);
  auto second = std::async(std::launch::async, ingest);
  for (ProcessResult r : {first.get(), second.get()}) {
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  std::map<std::string, int> tasks_of_uid;
  for (const std::string& name : files_in(vault / "tasks")) {
    for (const std::string& line : lines_of(read_file(vault / "tasks" / name))) {
      if (line.starts_with("source_uid: ")) ++tasks_of_uid[line];
    }
  }
  EXPECT_EQ(tasks_of_uid.size(), std::size_t{kEvents});
  for (const auto& [uid, count] : tasks_of_uid) EXPECT_EQ(count, 1) << uid;
}

}  // namespace
}  // namespace brisol::testing
