// Whole-process runs in which one call on a card, a ledger or a note fails (EIO through the fault
// library, engine/tests/tools/fault/fail_call.cpp): what cannot be read counts as what it would
// say, never as its absence. A commitment card that cannot be read is a question asked, an info
// item that cannot be read may be the one to close, and the run says so instead of asking again or
// reporting a close that did not happen.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/keyring_daemon.hpp"
#include "support/lecture_feed.hpp"
#include "support/mail_messages.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"

namespace brisol::testing {
namespace unread_counts_as_said {
namespace {

// The names in `folder` that begin with `prefix`, sorted.
std::vector<std::string> names_with(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const std::string& name : files_in(folder)) {
    if (name.starts_with(prefix)) out.push_back(name);
  }
  std::ranges::sort(out);
  return out;
}

// The calls of a logged run on the file `name` (its path ends so) of the kinds in `kinds`, from
// the first open of it on: the open itself and what follows it.
std::vector<LoggedCall> calls_on(const std::vector<LoggedCall>& calls, std::string_view name,
                                 const std::vector<std::string_view>& kinds) {
  std::vector<LoggedCall> out;
  for (const LoggedCall& call : calls) {
    if (!call.path.ends_with(name)) continue;
    if (std::ranges::any_of(kinds, [&](std::string_view k) { return call.name.starts_with(k); })) {
      out.push_back(call);
    }
  }
  return out;
}

class UnreadCountsAsSaid : public ::testing::Test {
 public:
  void SetUp() override {
    if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  }

  // The run's options on `date`, with the n-th call of any kind failing (0: none), logged.
  RunOptions failing(const std::string& date, long n) const {
    RunOptions at{.faketime = date + " 07:00:00", .tz = "America/Chicago"};
    at.env["BRISOL_DEVICE"] = "DESK-7";
    at = with_failing_call(at, vault_, n, dir_ / "calls.txt");
    at.env["BRISOL_FAULT_KINDS"] = "all";
    return at;
  }
  ProcessResult engine(std::vector<std::string> args, const RunOptions& at) const {
    args.insert(args.begin() + 1, {"--vault", vault_.string()});
    return run_engine(args, at);
  }
  ProcessResult rank(const std::string& date, long n = 0) const {
    return engine({"rank", "--today", date}, failing(date, n));
  }
  std::vector<LoggedCall> logged() const { return read_logged_calls(dir_ / "calls.txt"); }
  // Whether the last logged run's call `n` was on a file whose path ends with `name`: a run with
  // threads numbers its calls in its own order.
  bool failed_on(long n, std::string_view name) const {
    const auto calls = logged();
    return std::ranges::any_of(
        calls, [&](const LoggedCall& c) { return c.n == n && c.path.ends_with(name); });
  }

  // The vault put back as it was at `start`.
  void restore(const fs::path& start) const {
    fs::remove_all(vault_);
    copy_tree(start, vault_);
  }

  TempDir dir_;
  fs::path vault_ = dir_ / "vault";
  FakeService server_;
};

// A calendar vault whose weekly lecture was asked about on 2025-03-04 ("commitment-check"), and a
// course with no class on its calendar asked about on 2025-03-06 ("commitment-ask"); the journal
// starts on 2025-03-03.
class CommitmentCards : public UnreadCountsAsSaid {
 public:
  void SetUp() override {
    UnreadCountsAsSaid::SetUp();
    if (IsSkipped()) return;
    copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault_);
    write_file(vault_ / "courses/cs-101.md", "---\ntitle: Intro to CS\nstatus: active\n---\n");
    write_file(vault_ / "courses/math-200.md", "---\ntitle: Calculus\nstatus: active\n---\n");
    write_file(vault_ / "config/ingest.yaml",
               "timezone: America/Chicago\ncalendars:\n  - name: school\n    ics_url: " +
                   server_.base_url() + "/school.ics\n");
    server_.reply("/school.ics", FakeReply::text(kLecture));
    ASSERT_EQ(engine({"write", "set", "tasks/history-essay.md", "note=x"}, failing("2025-03-03", 0))
                  .exit_code,
              0);
    ASSERT_EQ(rank("2025-03-04").exit_code, 0);
    ASSERT_EQ(rank("2025-03-06").exit_code, 0);
    // A card that expires on the day of the faulted runs: settling it moves a note out of
    // approvals/, as most runs do.
    write_file(vault_ / "approvals/task-old-reading.md",
               "---\ntype: approval\nkind: task\ntitle: Old reading\nstatus: pending\n"
               "proposed_at: 2025-03-01\nfirst_proposed_at: 2025-03-01\nexpires: 2025-03-06\n"
               "snooze_until: null\ncreated_by: gmail\n---\n\nOld.\n");
  }

  // Every open, stat and read of the card `name` by the next day's rank fails in turn, the
  // vault at `start` each time; then a rank the day after. No second card of its question.
  void each_read_of_the_card_fails(const std::string& name, const std::string& prefix) {
    const fs::path start = dir_ / "start";
    fs::remove_all(start);
    copy_tree(vault_, start);
    ASSERT_EQ(names_with(vault_ / "approvals", prefix), std::vector<std::string>{name});
    ASSERT_EQ(rank("2025-03-07").exit_code, 0);
    const auto calls = calls_on(logged(), "approvals/" + name, {"open", "fstat", "stat", "read"});
    ASSERT_FALSE(calls.empty());
    int faulted = 0;
    for (const LoggedCall& call : calls) {
      SCOPED_TRACE(fmt::format("call {} ({} {})", call.n, call.name, name));
      restore(start);
      const ProcessResult r = rank("2025-03-07", call.n);
      if (!failed_on(call.n, name)) continue;
      ++faulted;
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(names_with(vault_ / "approvals", prefix), std::vector<std::string>{name}) << r.out;
      ASSERT_EQ(rank("2025-03-08").exit_code, 0);
      EXPECT_EQ(names_with(vault_ / "approvals", prefix), std::vector<std::string>{name});
    }
    EXPECT_GT(faulted, 0);
  }
};

TEST_F(CommitmentCards, ACheckCardThatCannotBeReadIsAQuestionAsked) {
  const auto cards = names_with(vault_ / "approvals", "commitment-check-");
  ASSERT_EQ(cards.size(), 1u);
  each_read_of_the_card_fails(cards[0], "commitment-check-cs-101-lecture");
}

TEST_F(CommitmentCards, AnAskCardThatCannotBeReadIsAQuestionAsked) {
  const auto cards = names_with(vault_ / "approvals", "commitment-ask-");
  ASSERT_EQ(cards, std::vector<std::string>{"commitment-ask-when-does-calculus-meet.md"});
  each_read_of_the_card_fails(cards[0], "commitment-ask-");
}

// An info item whose open, look or read fails once while it is being closed: the close fails
// naming it (exit 1), never "nothing matched" (exit 0, nothing printed); the item stays in info/
// and the close after it closes it.
TEST_F(UnreadCountsAsSaid, AnInfoCloseThatCannotReadItsItemFailsNamingIt) {
  copy_tree(source_dir() / "examples/vault", vault_);
  const std::string day = "2026-03-04";
  const ProcessResult opened = engine(
      {"info", "open", "--title", "Goggles at desk", "--kind", "heads-up", "--close-key", "gog"},
      failing(day, 0));
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  const std::string name = opened.out.substr(opened.out.find("info_"), 18);
  const std::string id = name.substr(0, name.size() - 3);
  const fs::path start = dir_ / "start";
  copy_tree(vault_, start);
  for (const std::vector<std::string>& close :
       {std::vector<std::string>{"info", "close", "--key", "gog"},
        std::vector<std::string>{"info", "close", "--id", id}}) {
    restore(start);
    ASSERT_EQ(engine(close, failing(day, 0)).exit_code, 0);
    const auto calls = calls_on(logged(), "info/" + name, {"open", "fstat", "read"});
    ASSERT_FALSE(calls.empty());
    for (const LoggedCall& call : calls) {
      SCOPED_TRACE(fmt::format("{} {}: call {} ({})", close[2], close[3], call.n, call.name));
      restore(start);
      const ProcessResult r = engine(close, failing(day, call.n));
      if (!failed_on(call.n, "info/" + name)) continue;
      if (r.exit_code == 0) {
        // A read the close could do again (its check before the write) closed it after all.
        EXPECT_FALSE(fs::exists(vault_ / "info" / name)) << r.out;
        continue;
      }
      EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("info/" + name), std::string::npos) << r.err;
      EXPECT_TRUE(fs::exists(vault_ / "info" / name));
      const ProcessResult again = engine(close, failing(day, 0));
      EXPECT_EQ(again.exit_code, 0) << again.err;
      EXPECT_EQ(again.out, "closed -> archive\\" + name + "\n");
    }
  }
}

// A vault signed in to a loopback service whose judgment, Gmail, mail and rules endpoints the
// tests set, and a private keyring holding the session.
class JudgeRuns : public UnreadCountsAsSaid {
 public:
  static constexpr const char* kTarget = "brisol:session:unread";
  static constexpr const char* kToken = "tok-unread-1";

  void SetUp() override {
    UnreadCountsAsSaid::SetUp();
    if (IsSkipped()) return;
    if (!keyring_.ready()) GTEST_SKIP() << "no keyring session";
    server_.require_auth(kToken, "anon-1");
    write_file(vault_ / "config/cloud.yaml",
               fmt::format("api_base: {}\nanon_key: anon-1\nsession_credential_target: {}\n"
                           "account_id: acct-1\n",
                           server_.base_url(), kTarget));
    write_file(vault_ / "config/actor.yaml", "human_actor: student\n");
    write_file(vault_ / "tasks/history-essay.md",
               "---\nid: task_00000000e1\ntitle: History essay\nstatus: active\n---\n");
    server_.serve_judgment(FakeReply::json(JsonValue{{"rules", JsonValue::array()}}), {});
    server_.reply("/mail-pull", FakeReply::json({{"messages", JsonValue::array()},
                                                 {"mailboxes", JsonValue::array()},
                                                 {"more", false}}));
    server_.serve_gmail({});
  }

  // The options of a run, with the n-th call of `kinds` failing (0: none), logged; `kill`: the
  // process dies at that call instead.
  RunOptions judging(long n, const std::string& kinds = "all", bool kill = false) const {
    RunOptions at{.faketime = "2026-03-04 08:00:00", .tz = "UTC"};
    at.env = {
        {"NO_FAKE_STAT", "1"}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}, {"BRISOL_DEVICE", "desk-1"}};
    for (const auto& [k, v] : keyring_.env()) at.env[k] = v;
    at = with_failing_call(at, vault_, n, dir_ / "calls.txt");
    at.env["BRISOL_FAULT_KINDS"] = kinds;
    if (kill) at.env["BRISOL_FAULT_KILL"] = "1";
    return at;
  }
  ProcessResult judge(long n = 0, const std::string& kinds = "all", bool kill = false) const {
    return engine({"judge"}, judging(n, kinds, kill));
  }

  // Two flagged tasks, the student's own importance on essay B, and a verdict for each: essay A
  // is enriched, and essay B's importance proposed on an amend card.
  void flag_two_essays() {
    write_file(vault_ / "tasks/essay-a.md",
               "---\nid: task_00000000a1\ntitle: Essay A\nstatus: active\n"
               "needs_enrichment: true\n---\n");
    write_file(vault_ / "tasks/essay-b.md",
               "---\nid: task_00000000b1\ntitle: Essay B\nstatus: active\n"
               "needs_enrichment: true\n---\n");
    ASSERT_EQ(engine({"write", "set", "tasks/essay-b.md", "importance=5"}, judging(0)).exit_code,
              0);
    server_.serve_judgment(FakeReply::json(JsonValue{{"rules", JsonValue::array()}}),
                           {FakeReply::json(JsonValue::parse(
                               R"({"verdict": {"effort_hours": 3, "importance": 4,
                                   "importance_reason": "Counts toward the grade",
                                   "confidence": 0.8}})"))});
  }

 private:
  KeyringDaemon keyring_{dir_ / "keyring",
                         {{kTarget, "sam", std::string("{\"access_token\": \"") + kToken + "\"}"}}};
};

JsonValue essay_item() {
  return {{"uid", "g1"},
          {"tier", "task"},
          {"payload",
           {{"title", "Essay 1"},
            {"why", "Prof set the first essay"},
            {"due", "2026-03-10T17:00"},
            {"effort_hours", 3},
            {"importance", 4}}}};
}

// The cards in approvals/ and archive/ whose `source_uid` line is `uid`.
std::vector<std::string> cards_of(const fs::path& vault, std::string_view uid) {
  std::vector<std::string> out;
  for (const char* folder : {"approvals", "archive"}) {
    if (!fs::exists(vault / folder)) continue;
    for (const std::string& name : files_in(vault / folder)) {
      std::string text = read_file(vault / folder / name);
      std::erase(text, '\r');
      if (text.find(fmt::format("\nsource_uid: {}\n", uid)) != std::string::npos ||
          text.find(fmt::format("\nsource_uid: \"{}\"\n", uid)) != std::string::npos) {
        out.push_back(fmt::format("{}/{}", folder, name));
      }
    }
  }
  return out;
}

// A Gmail item whose first judge fails at any call that touches its card, the seen ledger or the
// journal (or dies at any file-changing call): the judge runs after it file no second card of it,
// and the item ends recorded and acknowledged.
TEST_F(JudgeRuns, AMailItemIsCardedOnceWhateverItsFirstRunMet) {
  const fs::path start = dir_ / "start";
  copy_tree(vault_, start);
  server_.serve_gmail({essay_item()});
  const ProcessResult clean = judge();
  ASSERT_EQ(clean.exit_code, 0);
  ASSERT_EQ(cards_of(vault_, "g1"), std::vector<std::string>{"approvals/task-essay-1.md"})
      << clean.out << clean.err;
  std::vector<std::pair<long, bool>> runs;  // (call, kill)
  for (const LoggedCall& call : logged()) {
    const bool ours = call.path.ends_with("approvals/task-essay-1.md") ||
                      call.path.find("/state/ingest-seen.md") != std::string::npos ||
                      call.path.find("/state/journal/") != std::string::npos;
    if (ours) runs.emplace_back(call.n, false);
  }
  restore(start);
  ASSERT_EQ(judge(0, "open,write,flush,rename,link,remove,mkdir").exit_code, 0);
  for (const LoggedCall& call : logged()) runs.emplace_back(call.n, true);
  ASSERT_FALSE(runs.empty());
  for (const auto& [n, kill] : runs) {
    SCOPED_TRACE(fmt::format("call {}{}", n, kill ? ", killed" : " failing"));
    restore(start);
    server_.serve_gmail({essay_item()});
    const ProcessResult first =
        kill ? judge(n, "open,write,flush,rename,link,remove,mkdir", true) : judge(n);
    for (int again = 0; again < 2; ++again) {
      const ProcessResult r = judge();
      ASSERT_EQ(r.exit_code, 0) << r.err;
      ASSERT_EQ(engine({"rank", "--today", "2026-03-04"}, judging(0)).exit_code, 0);
    }
    const auto cards = cards_of(vault_, "g1");
    EXPECT_EQ(cards.size(), 1u) << first.out << fmt::format("{}", fmt::join(cards, ", "));
    EXPECT_EQ(count_of(read_file(vault_ / "state/ingest-seen.md"), "- g1 "), 1u);
  }
}

// The frontmatter line of `field` in a note (CR removed), or "".
std::string field_line(const fs::path& note, std::string_view field) {
  for (std::string line : lines_of(read_file(note))) {
    if (line.starts_with(std::string(field) + ":")) return line;
  }
  return "";
}

// Two flagged tasks, the student's own importance on one; a judge with one call on the journal
// (or on a task note) failing, then a judge without one: each task ends with its effort and its
// reason written and its flag down. A flag is never put down while a field was held back, and a
// task whose note cannot be read is named.
TEST_F(JudgeRuns, EnrichmentIsNeverLostToAReadThatFailed) {
  flag_two_essays();
  const fs::path start = dir_ / "start";
  copy_tree(vault_, start);
  ASSERT_EQ(judge().exit_code, 0);
  std::vector<LoggedCall> calls;
  for (const LoggedCall& call : logged()) {
    const bool journal = call.path.find("/state/journal") != std::string::npos;
    const bool task =
        call.path.ends_with("/tasks/essay-a.md") || call.path.ends_with("/tasks/essay-b.md");
    if ((journal || task) && !call.name.starts_with("close")) calls.push_back(call);
  }
  ASSERT_FALSE(calls.empty());
  for (const LoggedCall& call : calls) {
    SCOPED_TRACE(fmt::format("call {} ({} {})", call.n, call.name, call.path));
    restore(start);
    const ProcessResult first = judge(call.n);
    if (!failed_on(call.n, call.path)) continue;
    // A folder that cannot be listed stops the run (exit 1), naming it.
    if (call.name.starts_with("opendir") || call.name.starts_with("readdir")) {
      EXPECT_NE(first.err.find("cannot be listed"), std::string::npos) << first.err;
    } else {
      ASSERT_EQ(first.exit_code, 0) << first.err;
    }
    for (const char* name : {"essay-a.md", "essay-b.md"}) {
      const fs::path note = vault_ / "tasks" / name;
      // A note the selection could not read is named, never passed over without a word.
      if (first.exit_code == 0 &&
          field_line(note, "needs_enrichment") == "needs_enrichment: true" &&
          first.out.find(name) == std::string::npos) {
        ADD_FAILURE() << name << " left flagged without a line:\n" << first.out;
      }
      if (field_line(note, "needs_enrichment") == "needs_enrichment: false") {
        EXPECT_NE(field_line(note, "importance_reason"), "") << name << "\n" << first.out;
      }
    }
    const ProcessResult second = judge();
    ASSERT_EQ(second.exit_code, 0) << second.err;
    for (const char* name : {"essay-a.md", "essay-b.md"}) {
      const fs::path note = vault_ / "tasks" / name;
      EXPECT_EQ(field_line(note, "needs_enrichment"), "needs_enrichment: false")
          << name << "\n"
          << first.out << second.out;
      EXPECT_EQ(field_line(note, "effort_hours"), "effort_hours: 3.0") << name;
      EXPECT_NE(field_line(note, "importance_reason"), "") << name;
    }
    EXPECT_EQ(field_line(vault_ / "tasks/essay-b.md", "importance"), "importance: 5");
  }
}

// Essay B's judged fields written, and a call of the amend card that proposes its importance
// failing: the line never says the note was not written, the task stays flagged while no card
// is there, and the judge after it leaves one card and the student's importance.
TEST_F(JudgeRuns, AProposalThatCannotBeWrittenIsProposedAgain) {
  flag_two_essays();
  const fs::path start = dir_ / "start";
  copy_tree(vault_, start);
  ASSERT_EQ(judge().exit_code, 0);
  // The card's calls: those after essay B's note is written, on approvals/ or on a writer's copy
  // (whose name holds the process id: the faulted run's own log says what its call was).
  const auto on_card = [](const LoggedCall& call) {
    return (call.path.find("/approvals/") != std::string::npos ||
            call.path.find("/state/.unfinished-") != std::string::npos) &&
           !call.name.starts_with("close");
  };
  std::vector<LoggedCall> calls;
  bool written = false;
  for (const LoggedCall& call : logged()) {
    if (call.name.starts_with("rename") && call.path.ends_with("/tasks/essay-b.md")) written = true;
    if (written && on_card(call)) calls.push_back(call);
  }
  ASSERT_FALSE(calls.empty());
  for (const LoggedCall& call : calls) {
    SCOPED_TRACE(fmt::format("call {} ({} {})", call.n, call.name, call.path));
    restore(start);
    const ProcessResult first = judge(call.n);
    if (std::ranges::none_of(logged(),
                             [&](const LoggedCall& c) { return c.n == call.n && on_card(c); })) {
      continue;
    }
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const fs::path note = vault_ / "tasks/essay-b.md";
    if (field_line(note, "effort_hours") == "effort_hours: 3.0") {
      EXPECT_EQ(first.out.find("tasks/essay-b.md not written"), std::string::npos) << first.out;
    }
    if (names_with(vault_ / "approvals", "amend-essay-b").empty() &&
        names_with(vault_ / "state", ".unfinished-").empty()) {
      EXPECT_EQ(field_line(note, "needs_enrichment"), "needs_enrichment: true") << first.out;
    }
    const ProcessResult second = judge();
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(names_with(vault_ / "approvals", "amend-essay-b").size(), 1u)
        << first.out << second.out;
    EXPECT_EQ(field_line(note, "needs_enrichment"), "needs_enrichment: false")
        << first.out << second.out;
    EXPECT_EQ(field_line(note, "importance"), "importance: 5");
  }
}

// The student rejected rule 9's card and it went to archive/: an offer of rule 9 again, in a
// judge whose open, look or read of that card fails, is not carded again.
TEST_F(JudgeRuns, ARuleCardThatCannotBeReadIsAnswered) {
  write_file(vault_ / "archive/rule-9.md",
             "---\ntype: approval\nkind: rule\ntitle: Always judge CS 101 lab the same way\n"
             "status: rejected\nproposed_at: 2026-03-01\nfirst_proposed_at: 2026-03-01\n"
             "created_by: rules\nrule_id: 9\nfeature: course+kind\nvalue: CS 101|lab\n---\n");
  server_.serve_rules(JsonValue::parse(R"([{"id": 9, "feature": "course+kind",
                                            "value": "CS 101|lab"}])"));
  const fs::path start = dir_ / "start";
  copy_tree(vault_, start);
  const ProcessResult clean = judge();
  ASSERT_EQ(clean.exit_code, 0);
  ASSERT_NE(clean.out.find("rules: 0 proposed of 1 offered"), std::string::npos) << clean.out;
  const auto calls = calls_on(logged(), "archive/rule-9.md", {"open", "fstat", "stat", "read"});
  ASSERT_FALSE(calls.empty());
  for (const LoggedCall& call : calls) {
    SCOPED_TRACE(fmt::format("call {} ({})", call.n, call.name));
    restore(start);
    const ProcessResult r = judge(call.n);
    if (!failed_on(call.n, "archive/rule-9.md")) continue;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(names_with(vault_ / "approvals", "rule-"), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(r.out.find("rules 9: proposed"), std::string::npos) << r.out;
    ASSERT_EQ(judge().exit_code, 0);
    EXPECT_EQ(names_with(vault_ / "approvals", "rule-"), std::vector<std::string>{});
  }
}

// A decided rule card whose marking as executed fails: the run does not say the decision went
// through as if the card were settled; a card the line calls settled is archived as executed.
TEST_F(JudgeRuns, ARuleDecisionSaysWhenItsCardWasNotMarked) {
  write_file(vault_ / "approvals/rule-7.md",
             "---\ntype: approval\nkind: rule\ntitle: Old rule\nstatus: approved\n"
             "created_by: rules\nrule_id: 7\n---\n");
  server_.serve_rules(JsonValue::array());
  const fs::path start = dir_ / "start";
  copy_tree(vault_, start);
  ASSERT_EQ(judge(0, "open,write,flush,rename,link,remove,mkdir").exit_code, 0);
  std::vector<LoggedCall> calls;
  for (const LoggedCall& call : logged()) {
    if (call.path.find("rule-7") != std::string::npos ||
        call.path.find("/state/journal/") != std::string::npos) {
      calls.push_back(call);
    }
  }
  ASSERT_FALSE(calls.empty());
  std::size_t unmarked = 0;
  for (const LoggedCall& call : calls) {
    SCOPED_TRACE(fmt::format("call {} ({} {})", call.n, call.name, call.path));
    restore(start);
    const ProcessResult r = judge(call.n, "open,write,flush,rename,link,remove,mkdir");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> said = lines_of(r.out);
    const bool said_done = std::ranges::find(said, "rules 7: approved") != said.end();
    if (said_done) {
      EXPECT_EQ(field_line(vault_ / "archive/rule-7.md", "status"), "status: executed") << r.out;
    }
    if (r.out.find("rules 7: approved, but the card was not marked") != std::string::npos) {
      ++unmarked;
      EXPECT_EQ(field_line(vault_ / "approvals/rule-7.md", "status"), "status: approved");
    }
  }
  EXPECT_GT(unmarked, 0u);
}

// A claim asked about in two slots already, whose held-claims ledger cannot be read in the third
// (its open, look or read failing): it is not asked again counting from nothing, and the ledger
// is not written back from nothing; the slot after it gives the claim up as the third.
TEST_F(JudgeRuns, AHeldClaimsLedgerThatCannotBeReadIsNotCountedFromNothing) {
  write_file(vault_ / "config/ingest.yaml", "timezone: America/Chicago\n");
  const std::string ledger = R"({"mail:abc:0": 2})"
                             "\n";
  write_file(vault_ / "state/mail-resolve-held.json", ledger);
  const auto mail = server_.serve_mail();
  mail->add_message(
      mail_message("mail:abc", "backfill", JsonValue::array({unplaced_change_claim()})));
  const fs::path start = dir_ / "start";
  copy_tree(vault_, start);
  ASSERT_EQ(judge().exit_code, 0);
  const auto calls =
      calls_on(logged(), "state/mail-resolve-held.json", {"open", "fstat", "stat", "read"});
  ASSERT_FALSE(calls.empty());
  for (const LoggedCall& call : calls) {
    SCOPED_TRACE(fmt::format("call {} ({})", call.n, call.name));
    restore(start);
    mail->forget_acks();
    const std::size_t asked = mail->resolve_bodies().size();
    const ProcessResult r = judge(call.n);
    if (!failed_on(call.n, "state/mail-resolve-held.json")) continue;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mail->resolve_bodies().size(), asked) << r.out;
    EXPECT_EQ(read_file(vault_ / "state/mail-resolve-held.json"), ledger);
    EXPECT_NE(r.out.find("state/mail-resolve-held.json could not be read ("), std::string::npos)
        << r.out;
    const ProcessResult next = judge();
    EXPECT_NE(next.out.find("mail: gave up asking which item for 1 claim after 3 slots"),
              std::string::npos)
        << next.out;
  }
  // A ledger that does not read as held counts is not written over either.
  restore(start);
  mail->forget_acks();
  write_file(vault_ / "state/mail-resolve-held.json", R"({"mail:abc:0": "two"})");
  const ProcessResult garbled = judge();
  EXPECT_EQ(read_file(vault_ / "state/mail-resolve-held.json"), R"({"mail:abc:0": "two"})");
  EXPECT_NE(garbled.out.find("state/mail-resolve-held.json does not read as held counts"),
            std::string::npos)
      << garbled.out;
}

// A task the student made (a create by a human in the journal) beside a message of forwarded mail:
// the mail pass reads which fields the student wrote from that create without reading freed
// memory, and files the new item. The C library fills what is freed with a pattern, so that such
// a read sees garbage in any build, not only under the sanitizers.
TEST_F(JudgeRuns, TheMailPassReadsAStudentsCreateWhole) {
  write_file(dir_ / "essay.md",
             "---\ntitle: Essay on the reading\nstatus: active\ncourse: cs-101\ndue: "
             "2026-03-20\neffort_hours: 3\n---\n\nMine.\n");
  ASSERT_EQ(engine({"write", "create", "tasks/essay-on-the-reading.md", "--from-file",
                    (dir_ / "essay.md").string()},
                   judging(0))
                .exit_code,
            0);
  write_file(vault_ / "config/ingest.yaml", "timezone: America/Chicago\n");
  const auto mail = server_.serve_mail();
  mail->add_message(mail_message("mail:lab", "backfill", JsonValue::array({lab3_claim()})));
  RunOptions scribbled = judging(0);
  scribbled.env["MALLOC_PERTURB_"] = "165";
  const ProcessResult r = engine({"judge"}, scribbled);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("mail: 1 new, "), std::string::npos) << r.out;
  EXPECT_EQ(names_with(vault_ / "tasks", "cs-101-lab-3"),
            std::vector<std::string>{"cs-101-lab-3.md"});
}

}  // namespace
}  // namespace unread_counts_as_said
}  // namespace brisol::testing
