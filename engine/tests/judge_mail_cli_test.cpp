// Whole-process `judge` runs against a fake service that keeps the forwarded mail across runs:
// what the mail pass prints, writes, records in the seen ledger and acknowledges from one slot
// to the next, with the clock pinned and the vault's zone set.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/judge_script.hpp"
#include "support/keyring_session.hpp"
#include "support/mail_messages.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"

namespace brisol::testing {
namespace {

using Lines = std::vector<std::string>;

// Quote, slash and plus, so that its percent-encoded and JSON-escaped forms differ from it.
constexpr const char* kMailToken = "tok\"mail/1+x";
// The body of a JSON string for kMailToken: the quote is escaped, the slash and the plus stay as
// they are. go() hands this form to the keyring session, so a change to one constant needs the
// same change in the other.
constexpr const char* kTokenJson = R"(tok\"mail/1+x)";
constexpr const char* kEnrich = "judge: nothing to enrich";

// "mail: {} new, ..." with the seven counts.
std::string summary(int created, int changed, int proposed, int notices, int past, int superseded,
                    int unmatched) {
  // The arguments stand in the order of the printed counts, so summary(0, 1, 0, 1, 0, 0, 0) means
  // one changed and one notice.
  return "mail: " + std::to_string(created) + " new, " + std::to_string(changed) + " changed, " +
         std::to_string(proposed) + " proposed, " + std::to_string(notices) + " notices, " +
         std::to_string(past) + " past, " + std::to_string(superseded) + " superseded, " +
         std::to_string(unmatched) + " unmatched";
}

// The bytes of every note in a folder, joined (for "a note in there says ...").
std::string folder_text(const fs::path& folder) {
  std::string text;
  for (const std::string& name : files_in(folder)) text += read_file(folder / name);
  return text;
}

// Puts each body in canonical form, so the comparisons do not depend on how the engine spaces or
// orders its JSON.
Lines canonical(const std::vector<JsonValue>& values) {
  Lines out;
  for (const JsonValue& v : values) out.push_back(canonical_json(v));
  return out;
}

// engine(), judge() and show() only add shell text; nothing runs before go(). A change to a fake
// service therefore applies to every queued run at once, and a test that needs a different service
// state between two runs must call go() between them. Files read with file() show the state after
// the last go().
class JudgeMailCli : public ::testing::Test {
 protected:
  // What the engine runs wrote on stderr, shown when a section came out otherwise.
  void TearDown() override {
    // Adds the collected stderr only to a test that has already failed, so noise from the session
    // alone never fails one.
    if (HasFailure() && !err_.empty()) ADD_FAILURE() << "stderr of the runs:\n" << err_;
  }
  // A vault `name` in the Chicago zone, with no flagged task, signed in to a new fake service
  // that holds its mail.
  FakeMailAccount& vault(const std::string& name) {
    // Pointers here and in mail_ keep the returned references valid while a test adds further
    // vaults.
    services_.push_back(std::make_unique<FakeService>());
    FakeService& service = *services_.back();
    // The key must match the anon_key written to cloud.yaml below, and the token must match the
    // credential that go() puts in the keyring.
    service.require_auth(kMailToken, "anon-1");
    service.serve_judgment(FakeReply::json({{"rules", JsonValue::array()}}), {});
    // No Gmail item waits, so the Gmail pass prints nothing.
    service.serve_gmail({});
    mail_.push_back(service.serve_mail());
    const fs::path v = dir_ / name;
    // The vaults share one credential target, so a single keyring session serves the runs of
    // several vaults.
    write_file(v / "config/cloud.yaml",
               "api_base: " + service.base_url() +
                   "\nanon_key: anon-1\nsession_credential_target: brisol:session:judge\n"
                   "account_id: acct-1\n");
    // The pinned 15:00 UTC is 09:00 in Chicago on the same day, so dates such as "first seen
    // 2026-03-04" come out alike in both zones.
    write_file(v / "config/ingest.yaml", "timezone: America/Chicago\n");
    write_file(v / "config/actor.yaml", "human_actor: student\n");
    return *mail_.back();
  }
  // Belongs to the vault made last, so call it before the next call to vault().
  FakeService& service() { return *services_.back(); }

  // Adds one engine run to the script, under the section's name.
  void engine(const std::string& section, const std::string& args) {
    // The clock is set anew for each run, so all slots happen at the same instant. Echoing the
    // status turns an engine failure into an "exit N" line of its section and lets the rest of the
    // script go on.
    script_ += "echo '== " + section + "'\n" + pinned_clock_shell("2026-03-04 15:00:00") +
               engine_binary().string() + " " + args + "; echo \"exit $?\"\n";
  }
  void judge(const std::string& section, const std::string& name) {
    // The path enters the shell line without quotes, so vault names must not hold spaces.
    engine(section, "judge --vault " + (dir_ / name).string());
  }
  // A file's bytes under the section's name, then "<end>" (on a line of its own when the file
  // ends with a line feed).
  void show(const std::string& section, const std::string& rel) {
    // The error of cat is thrown away, so a section with nothing but "<end>" means that the file
    // is missing or empty.
    script_ += "echo '== " + section + "'\ncat '" + (dir_ / rel).string() +
               "' 2>/dev/null; echo '<end>'\n";
  }
  // Runs the script so far in one keyring session holding the session credential; its lines
  // are added to the output.
  void go() {
    const auto r = run_judge_session(dir_.path(), kTokenJson, script_);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Output from several go() calls is kept together, so the sections of one test need different
    // names, even across calls.
    for (std::string& line : lines_of(r.out)) out_.push_back(std::move(line));
    err_ += r.err;
    // Without this the next go() would repeat the earlier runs as well.
    script_.clear();
  }
  Lines section(const std::string& name) const { return script_section(out_, name); }
  std::string file(const std::string& rel) const { return read_file(dir_ / rel); }

  TempDir dir_;
  std::vector<std::unique_ptr<FakeService>> services_;
  std::vector<std::shared_ptr<FakeMailAccount>> mail_;
  std::string script_;
  Lines out_;
  std::string err_;
};

// The same claim takes two routes: a backfill message is written straight to tasks, a live one
// becomes a card under approvals.
TEST_F(JudgeMailCli, ABackfillItemIsWrittenRecordedAndAcknowledgedOnceAndALiveOneIsProposed) {
  FakeMailAccount& mail = vault("backfill");
  mail.add_message(mail_message("mail:abc", "backfill", JsonValue::array({lab3_claim()})));
  judge("first", "backfill");
  // The message id is reused on purpose. The seen ledger belongs to a vault, so the two vaults do
  // not affect each other.
  vault("live").add_message(mail_message("mail:abc", "live", JsonValue::array({lab3_claim()})));
  judge("live", "live");
  go();

  EXPECT_EQ(section("first"), (Lines{kEnrich, summary(1, 0, 0, 0, 0, 0, 0), "exit 0"}));
  EXPECT_EQ(files_in(dir_ / "backfill/tasks"), Lines{"cs-101-lab-3.md"});
  const std::string task = file("backfill/tasks/cs-101-lab-3.md");
  EXPECT_NE(task.find("title: \"Lab 3\"\r\n"), std::string::npos) << task;
  EXPECT_NE(task.find("due: 2026-03-11\r\n"), std::string::npos) << task;
  // An entry is the message id, its kind and the day first seen, parted by middle dots.
  const std::string ledger_line = "- mail:abc \xC2\xB7 (email) \xC2\xB7 first seen 2026-03-04";
  EXPECT_EQ(count_of(file("backfill/state/ingest-seen.md"), ledger_line), 1u)
      << file("backfill/state/ingest-seen.md");
  // Acknowledgements travel in the pull request itself: the first pull has nothing to confirm, and
  // one more pull after the work names the message.
  EXPECT_EQ(canonical(mail.pull_bodies()), (Lines{R"({"ack": []})", R"({"ack": ["mail:abc"]})"}));

  // The service sends it again (its acknowledgement lost on its side): acknowledged at once,
  // nothing made twice.
  mail.forget_acks();
  // Here the service offers the message again while the ledger already lists it, so the run
  // acknowledges it without making a second note.
  judge("again", "backfill");
  go();
  EXPECT_EQ(section("again"), (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0), "exit 0"}));
  // The fake keeps bodies from both go() calls, so this is two pulls for each of the two runs.
  EXPECT_EQ(canonical(mail.pull_bodies()), (Lines{R"({"ack": []})", R"({"ack": ["mail:abc"]})",
                                                  R"({"ack": []})", R"({"ack": ["mail:abc"]})"}));
  EXPECT_EQ(mail.acked(), (std::set<std::string>{"mail:abc"}));
  EXPECT_EQ(files_in(dir_ / "backfill/tasks"), Lines{"cs-101-lab-3.md"});
  EXPECT_EQ(count_of(file("backfill/state/ingest-seen.md"), ledger_line), 1u);

  EXPECT_EQ(section("live"), (Lines{kEnrich, summary(0, 0, 1, 0, 0, 0, 0), "exit 0"}));
  EXPECT_TRUE(fs::exists(dir_ / "live/approvals/task-lab-3.md"));
  // Not even an empty tasks folder may appear, since a live claim waits for the student's answer.
  EXPECT_FALSE(fs::exists(dir_ / "live/tasks"));
}

TEST_F(JudgeMailCli, ACancelledClaimOnAnArchivedNoteStillActiveChangesNothing) {
  FakeMailAccount& mail = vault("cancel");
  // The folder and the status disagree: the note lies in archive but says active. The claim below
  // finds it by its source_uid, so only the rule about archived notes can stop the change.
  const std::string note =
      "---\nid: task_00000000c1\ntitle: Lab 9\ncourse: cs-101\nstatus: active\n"
      "created_by: mail\nsource_uid: mail-lab-9\ndue: 2026-02-20\n---\n";
  write_file(dir_ / "cancel/archive/lab-9.md", note);
  mail.add_message(mail_message(
      "mail:cancel", "backfill",
      JsonValue::array({mail_claim(
          "change", {{"target", "mail-lab-9"}, {"field", "cancelled"}, {"value", "true"}})})));
  judge("cancel", "cancel");
  go();
  // Neither written nor proposed: an archived note takes no status change from mail.
  EXPECT_EQ(section("cancel"), (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 1), "exit 0"}));
  // Comparing all the bytes also rules out a change to another field or a rewrite of the line
  // ends.
  EXPECT_EQ(file("cancel/archive/lab-9.md"), note);
  EXPECT_EQ(files_in(dir_ / "cancel/approvals"), Lines{});
}

// One unsettled claim keeps its whole message open, even though the other claim is written at
// once. The message is offered again each slot until the third, when the engine gives up and
// acknowledges it.
TEST_F(JudgeMailCli, AClaimTheServiceNeverPlacesHoldsItsMessageForThreeSlots) {
  // Claim 0 names only its course and is never answered; claim 1 is written in the first slot.
  FakeMailAccount& mail = vault("v");
  // The unplaced claim comes first, so its key in the held file is "mail:abc:0": message id, then
  // position in the message.
  mail.add_message(mail_message("mail:abc", "backfill",
                                JsonValue::array({unplaced_change_claim(), lab3_claim()})));
  // The files are printed straight after each run because the next slot in the same script changes
  // them; reading them after go() would show only the last state.
  for (const char* slot : {"1", "2", "3"}) {
    judge(std::string("run ") + slot, "v");
    show(std::string("held ") + slot, "v/state/mail-resolve-held.json");
    show(std::string("ledger ") + slot, "v/state/ingest-seen.md");
  }
  go();

  EXPECT_EQ(section("run 1"), (Lines{kEnrich, summary(1, 0, 0, 0, 0, 0, 0), "exit 0"}));
  // The value counts the slots in which the question stayed open: 1 here, 2 after the second run.
  EXPECT_EQ(section("held 1"), (Lines{R"({"mail:abc:0": 1})", "<end>"}));
  // The task from claim 1 already exists, but a ledger entry now would make the next slot treat
  // the message as done and drop claim 0.
  EXPECT_EQ(section("ledger 1"), Lines{"<end>"});
  // The written claim's note is found by its source uid and not made again.
  EXPECT_EQ(section("run 2"), (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0), "exit 0"}));
  EXPECT_EQ(section("held 2"), (Lines{R"({"mail:abc:0": 2})", "<end>"}));
  EXPECT_EQ(section("ledger 2"), Lines{"<end>"});
  // The third unanswered slot turns the claim into one unmatched notice instead of holding it for
  // a fourth.
  EXPECT_EQ(section("run 3"),
            (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 1),
                   "mail: gave up asking which item for 1 claim after 3 slots; each is an "
                   "unmatched notice",
                   "exit 0"}));
  // Giving up also clears the claim's count, so nothing is carried into later slots.
  EXPECT_EQ(section("held 3"), Lines{"<end>"});
  const Lines ledger = section("ledger 3");
  ASSERT_GE(ledger.size(), 2u);
  // The file ends with a line feed, so "<end>" has a line of its own and the newest entry is the
  // one before it.
  EXPECT_EQ(ledger[ledger.size() - 2], "- mail:abc \xC2\xB7 (email) \xC2\xB7 first seen 2026-03-04")
      << ::testing::PrintToString(ledger);

  EXPECT_EQ(files_in(dir_ / "v/tasks"), Lines{"cs-101-lab-3.md"});
  EXPECT_NE(folder_text(dir_ / "v/info").find("Brisol could not match this to an item"),
            std::string::npos);
  EXPECT_EQ(mail.acked(), (std::set<std::string>{"mail:abc"}));
  const auto pulls = canonical(mail.pull_bodies());
  // One pull in each of the three runs plus the acknowledgement at the end of the third: 3 + 1 =
  // 4.
  ASSERT_EQ(pulls.size(), 4u) << ::testing::PrintToString(pulls);
  EXPECT_EQ(pulls.back(), R"({"ack": ["mail:abc"]})");
  // One question per slot: a held claim is asked about again each time, including the slot in
  // which the engine gives up.
  EXPECT_EQ(mail.resolve_bodies().size(), 3u);
}

// Five vaults, each with its own service, go through one script. They differ in how the batches
// arrive and in how a pull or an acknowledgement fails.
TEST_F(JudgeMailCli, ThePullLoop) {
  // A first pull that fails: one line, nothing else.
  vault("down").fail_next_pulls({FakeReply::text("<html>down</html>", 500)});
  judge("down", "down");

  // Three batches with more and no backfill: three pulls, then the final acknowledgement.
  FakeMailAccount& paged = vault("paged");
  // A fourth batch is queued only to show that it is never fetched: live mail stops after three
  // pulls even though more is still true.
  paged.queue_batches({{{mail_message("mail:m1", "live", JsonValue::array())}, true},
                       {{mail_message("mail:m2", "live", JsonValue::array())}, true},
                       {{mail_message("mail:m3", "live", JsonValue::array())}, true},
                       {{mail_message("mail:m4", "live", JsonValue::array())}, true}});
  judge("paged", "paged");

  // Backfill in every batch: the pulls go on until more is false.
  FakeMailAccount& backfill = vault("backfill");
  std::vector<FakeMailAccount::Batch> batches;
  for (int i = 1; i <= 5; ++i) {
    // more is true for i = 1 to 4 and false for the fifth batch, which ends the loop.
    batches.push_back(
        {{mail_message("mail:b" + std::to_string(i), "backfill", JsonValue::array())}, i < 5});
  }
  backfill.queue_batches(batches);
  judge("backfill", "backfill");

  // One message the pass cannot read (no sender) next to one it can.
  FakeMailAccount& rejected = vault("rejected");
  rejected.add_message(mail_message("mail:ok", "backfill", JsonValue::array({lab3_claim()})));
  JsonValue bad = mail_message("mail:bad", "backfill", JsonValue::array());
  // Without its sender the message cannot be read. It is counted apart and must not keep its
  // neighbour from being written.
  bad.erase("sender_addr");
  rejected.add_message(bad);
  judge("rejected", "rejected");

  // The final acknowledgement's connection drops.
  FakeMailAccount& lost = vault("lost");
  lost.add_message(mail_message("mail:abc", "backfill", JsonValue::array({lab3_claim()})));
  FakeReply drop;
  drop.drop_connection = true;
  // Only acknowledgements fail. The first pull still delivers the message, so the work is done
  // before the connection drops.
  lost.fail_acks(drop);
  judge("lost", "lost");
  go();

  // An HTML body adds nothing to the line but the status code; compare the 503 in the mailbox
  // test, whose JSON error text is printed.
  EXPECT_EQ(section("down"),
            (Lines{kEnrich, "mail: skipped (the service refused (HTTP 500))", "exit 0"}));

  EXPECT_EQ(section("paged"), (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0),
                                     "mail: more is waiting, left for the next slot", "exit 0"}));
  // Each pull confirms the batch before it, and the fourth body only confirms m3. No body names
  // mail:m4.
  EXPECT_EQ(canonical(paged.pull_bodies()),
            (Lines{R"({"ack": []})", R"({"ack": ["mail:m1"]})", R"({"ack": ["mail:m2"]})",
                   R"({"ack": ["mail:m3"]})"}));

  EXPECT_EQ(section("backfill"), (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0), "exit 0"}));
  // Five batches take five pulls, and the last one is confirmed by a sixth.
  EXPECT_EQ(backfill.pull_bodies().size(), 6u);
  EXPECT_EQ(backfill.acked().size(), 5u);

  EXPECT_EQ(section("rejected"),
            (Lines{kEnrich, summary(1, 0, 0, 0, 0, 0, 0) + ", 1 unreadable", "exit 0"}));

  const Lines lines = section("lost");
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[1], summary(1, 0, 0, 0, 0, 0, 0));
  // The text between the two checked ends comes from the failed connection and may vary, so only
  // the fixed parts are compared.
  EXPECT_TRUE(lines[2].starts_with("mail: 1 written but not acknowledged (no network ("))
      << lines[2];
  EXPECT_TRUE(lines[2].ends_with("); they will come back next slot")) << lines[2];
  EXPECT_TRUE(lost.acked().empty());

  // The next slot acknowledges it without processing it again.
  lost.fail_acks(std::nullopt);
  judge("lost again", "lost");
  go();
  // The lost run had already put the message in the ledger, so this slot counts nothing as new and
  // the service still gets its acknowledgement.
  EXPECT_EQ(section("lost again"), (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0), "exit 0"}));
  EXPECT_EQ(lost.acked(), (std::set<std::string>{"mail:abc"}));
  EXPECT_EQ(files_in(dir_ / "lost/tasks"), Lines{"cs-101-lab-3.md"});
  EXPECT_EQ(count_of(file("lost/state/ingest-seen.md"), "mail:abc"), 1u);
}

// Covers how questions are cut into chunks, which notes are offered as candidates and in what
// order, and how different HTTP failures affect the chunks that remain.
TEST_F(JudgeMailCli, WhichItemQuestionsInChunksWithAtMostTwoHundredCandidates) {
  // 250 CS 101 notes: 100 open with a due spread around today, 100 open without one, and 50
  // archived that fall due today (archived ones go last, so none of them is sent).
  FakeMailAccount& mail = vault("many");
  const fs::path v = dir_ / "many";
  std::vector<std::pair<int, std::string>> dated;  // (days from today, id)
  for (int i = 0; i < 100; ++i) {
    const std::string id = fmt::format("t{:03}", i);
    // The offset i - 50 spreads the dues from 2026-01-13 (i = 0) through today (i = 50) to
    // 2026-04-22 (i = 99), so overdue and coming notes mix when sorted by distance.
    const auto due =
        std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::days{i - 50};
    // File names run against the ids (t000 is in d099.md), so listing the folder by name cannot
    // give the expected order by chance.
    write_file(v / fmt::format("tasks/d{:03}.md", 99 - i),
               fmt::format("---\ntype: task\nid: {}\ntitle: Item {}\ncourse: CS 101\ndue: {:%F}\n"
                           "status: open\n---\n",
                           id, i, due));
    dated.emplace_back(std::abs(i - 50), id);
  }
  for (int i = 0; i < 100; ++i) {
    write_file(v / fmt::format("tasks/u{:03}.md", i),
               fmt::format("---\ntype: task\nid: u{:03}\ntitle: Undated {}\ncourse: CS 101\n"
                           "status: open\n---\n",
                           i, i));
  }
  for (int i = 0; i < 50; ++i) {
    write_file(v / fmt::format("archive/a{:03}.md", i),
               fmt::format("---\ntype: task\nid: a{:03}\ntitle: Old {}\ncourse: CS 101\n"
                           "due: 2026-03-04\nstatus: archived\n---\n",
                           i, i));
  }
  // Sorts by distance from today, then by id. The list starts t050, t049, t051, t048, t052: t049
  // and t051 are both one day away, and the lower id goes first.
  std::sort(dated.begin(), dated.end());
  Lines expected;
  for (const auto& [distance, id] : dated) expected.push_back(id);
  // Undated notes follow the dated ones by id. The 100 + 100 open notes fill the limit of 200
  // exactly, which leaves no room for an archived one.
  for (int i = 0; i < 100; ++i) expected.push_back(fmt::format("u{:03}", i));

  // 31 claims; the answer to the last names a note that was not sent, so it has no target.
  mail.add_message(mail_message("mail:many", "backfill",
                                JsonValue(std::vector<JsonValue>(31, unplaced_change_claim()))));
  const JsonValue none = {{"answers", JsonValue::array()}};
  // One reply for each chunk of 15, 15 and 1 claims. Index 30 is the last claim, and a000 is an
  // archived note outside the candidates, so that answer settles the claim without a target.
  mail.script_resolve(
      {FakeReply::json(none), FakeReply::json(none),
       FakeReply::json(
           {{"answers", {{{"uid", "mail:many"}, {"index", 30}, {"target_id", "a000"}}}}})});
  judge("many", "many");

  // HTTP 429 stops every further question of the run; HTTP 404 lets the next chunk go.
  FakeMailAccount& limited = vault("limited");
  // Sixteen claims are the fewest that need a second chunk, which shows whether the engine goes on
  // after the first one fails.
  limited.add_message(mail_message("mail:l", "backfill",
                                   JsonValue(std::vector<JsonValue>(16, unplaced_change_claim()))));
  limited.script_resolve({FakeReply::json({{"error", "slow down"}}, 429)});
  judge("limited", "limited");
  FakeMailAccount& refused = vault("refused");
  refused.add_message(mail_message("mail:r", "backfill",
                                   JsonValue(std::vector<JsonValue>(16, unplaced_change_claim()))));
  refused.script_resolve(
      {FakeReply::json({{"error", "no such course"}}, 404), FakeReply::json(none)});
  judge("refused", "refused");
  go();

  // Only the claim that was answered without a usable target counts as unmatched; the thirty open
  // ones wait and are not in the summary.
  EXPECT_EQ(section("many"), (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 1), "exit 0"}));
  const std::vector<JsonValue> asked = mail.resolve_bodies();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0]["claims"].size(), 15u);
  EXPECT_EQ(asked[1]["claims"].size(), 15u);
  // The index is the claim's place in its message, not in the chunk, so an answer can be matched
  // whichever chunk carried the question.
  EXPECT_EQ(canonical_json(asked[2]["claims"]), R"([{"index": 30, "uid": "mail:many"}])");
  EXPECT_EQ(canonical_json(asked[0]["claims"][0]), R"({"index": 0, "uid": "mail:many"})");
  Lines sent;
  for (const JsonValue& c : asked[0]["candidates"]) sent.push_back(c["id"].get<std::string>());
  EXPECT_EQ(sent, expected);
  // The nearest note is the one due today. A candidate carries just its id, title and due.
  EXPECT_EQ(canonical_json(asked[0]["candidates"][0]),
            R"({"due": "2026-03-04", "id": "t050", "title": "Item 50"})");
  // The last of the 200 places. An undated note sends an explicit null for its due instead of
  // leaving the key out.
  EXPECT_EQ(canonical_json(asked[0]["candidates"][199]),
            R"({"due": null, "id": "u099", "title": "Undated 99"})");
  for (const JsonValue& body : asked) {
    EXPECT_EQ(body["course"], "CS 101");
    // Every chunk repeats the full candidate list, so each question can be answered without the
    // others.
    EXPECT_EQ(body["candidates"], asked[0]["candidates"]);
  }
  // The thirty unanswered claims hold the message; the answered one is no longer held.
  const auto held = parse_json(file("many/state/mail-resolve-held.json"));
  ASSERT_TRUE(held) << file("many/state/mail-resolve-held.json");
  EXPECT_EQ(held->size(), 30u);
  EXPECT_FALSE(held->contains("mail:many:30"));
  EXPECT_TRUE(mail.acked().empty());

  // A failed question is not an unmatched claim: the counts stay at 0 and the claims wait for the
  // next slot.
  EXPECT_EQ(
      section("limited"),
      (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0),
             "mail: could not ask which item (rate limited); left for the next slot", "exit 0"}));
  // The second chunk was never sent after the 429.
  EXPECT_EQ(limited.resolve_bodies().size(), 1u);
  EXPECT_EQ(section("refused"),
            (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0),
                   "mail: could not ask which item (the service refused); left for the next slot",
                   "exit 0"}));
  // After the 404 the remaining chunk was still sent, and the failure line is printed once for the
  // run.
  EXPECT_EQ(refused.resolve_bodies().size(), 2u);
}

TEST_F(JudgeMailCli, MailboxHeadsUpsAcrossRuns) {
  FakeMailAccount& mail = vault("boxes");
  // Box a1 varies in status, while a2 varies only in the instant it was turned back on, so the two
  // kinds of notice can be followed apart. The change is made in the fake at once, which is why
  // each state gets its own go().
  const auto boxes = [&](const std::string& a1, const std::string& reenabled) {
    mail.set_mailboxes(
        {{{"address_id", "a1"}, {"status", a1}},
         {{"address_id", "a2"}, {"status", "pending"}, {"reenabled_at", reenabled}}});
  };
  const auto open_items = [&](const std::string& section) {
    engine(section, "info --vault " + (dir_ / "boxes").string() + " list");
  };
  const std::string first_on = "2026-03-01T10:00:00Z";
  // A heads-up about a mailbox the service no longer reports, in a vault whose first pull fails.
  vault("stale").fail_next_pulls({FakeReply::json({{"error", "busy"}}, 503)});
  // Opened by hand under a mailbox key the service never reports, so the engine has to close it
  // because the mailbox is absent.
  engine("stale open", "info --vault " + (dir_ / "stale").string() +
                           " open --title 'Email forwarding is off' --close-key mail-source:gone");
  judge("stale 1", "stale");
  engine("stale list 1", "info --vault " + (dir_ / "stale").string() + " list");
  judge("stale 2", "stale");
  engine("stale list 2", "info --vault " + (dir_ / "stale").string() + " list");

  boxes("quiet", first_on);
  for (const char* run : {"1", "2", "3"}) judge(std::string("quiet ") + run, "boxes");
  open_items("after quiet");
  go();
  boxes("blocked", first_on);
  // The student closes the re-enable notice; the same instant announces nothing again.
  engine("close", "info --vault " + (dir_ / "boxes").string() + " close --key mail-reenabled:a2");
  judge("blocked", "boxes");
  open_items("after blocked");
  go();
  // A later instant, with a fraction of a second, for a2: it has to count as a new event and keep
  // its text as sent.
  boxes("active", "2026-03-03T08:30:00.5Z");
  judge("active", "boxes");
  open_items("after active");
  go();
  boxes("Active", "2026-03-03T08:30:00.5Z");
  judge("unknown", "boxes");
  open_items("after unknown");
  go();

  const std::string quiet = "mail: mailbox a1 is quiet";
  EXPECT_EQ(section("quiet 1"), (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0), quiet, "exit 0"}));
  // The status line is printed in every slot while the mailbox is quiet, but the heads-up behind
  // it is opened only once.
  EXPECT_EQ(section("quiet 2"), section("quiet 1"));
  EXPECT_EQ(section("quiet 3"), section("quiet 1"));
  const Lines after_quiet = section("after quiet");
  // Two open items and the exit line. Their order is not fixed here, so each title may be in
  // either place.
  ASSERT_EQ(after_quiet.size(), 3u) << ::testing::PrintToString(after_quiet);
  EXPECT_TRUE(after_quiet[0].ends_with("Email forwarding has gone quiet") ||
              after_quiet[1].ends_with("Email forwarding has gone quiet"))
      << ::testing::PrintToString(after_quiet);
  EXPECT_TRUE(after_quiet[0].ends_with("Email forwarding was turned back on") ||
              after_quiet[1].ends_with("Email forwarding was turned back on"))
      << ::testing::PrintToString(after_quiet);
  const std::string seen = file("boxes/state/ingest-seen.md");
  // Three runs saw this instant and left one entry. The key joins the address id and the instant.
  EXPECT_EQ(count_of(seen, "mail-reenabled:a2:2026-03-01T10:00:00Z"), 1u) << seen;

  // Blocked now: the line says so, the quiet heads-up stays as it was.
  EXPECT_EQ(section("blocked"), (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0),
                                       "mail: mailbox a1 is blocked", "exit 0"}));
  const Lines after_blocked = section("after blocked");
  // One item fewer than before: the student's closed notice has not come back, and the change from
  // quiet to blocked opened nothing new.
  ASSERT_EQ(after_blocked.size(), 2u) << ::testing::PrintToString(after_blocked);
  EXPECT_TRUE(after_blocked[0].ends_with("Email forwarding has gone quiet")) << after_blocked[0];

  // Active closes it; a new re-enable instant gives a new notice.
  EXPECT_EQ(section("active"), (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0), "exit 0"}));
  const Lines after_active = section("after active");
  ASSERT_EQ(after_active.size(), 2u) << ::testing::PrintToString(after_active);
  EXPECT_TRUE(after_active[0].ends_with("Email forwarding was turned back on")) << after_active[0];
  // The fraction stays in the key as the service wrote it.
  EXPECT_EQ(
      count_of(file("boxes/state/ingest-seen.md"), "mail-reenabled:a2:2026-03-03T08:30:00.5Z"), 1u);

  // A status the engine does not know (the words are lower case).
  EXPECT_EQ(section("unknown"), (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0),
                                       "mail: mailbox a1 is unknown", "exit 0"}));
  const Lines after_unknown = section("after unknown");
  // The notice about a2 is still open from the run before, and the unknown status adds its own, so
  // two items and the exit line are expected.
  ASSERT_EQ(after_unknown.size(), 3u) << ::testing::PrintToString(after_unknown);
  EXPECT_TRUE(after_unknown[0].ends_with("Email forwarding needs a look") ||
              after_unknown[1].ends_with("Email forwarding needs a look"))
      << ::testing::PrintToString(after_unknown);

  // The stale heads-up stays through a failed pull and closes in the first run that pulls.
  EXPECT_EQ(section("stale 1"),
            (Lines{kEnrich, "mail: skipped (the service refused (HTTP 503: busy))", "exit 0"}));
  ASSERT_EQ(section("stale list 1").size(), 2u)
      << ::testing::PrintToString(section("stale list 1"));
  // This pull succeeds and reports no mailbox, so the heads-up closes without a printed line.
  EXPECT_EQ(section("stale 2"), (Lines{kEnrich, "exit 0"}));
  EXPECT_EQ(section("stale list 2"), Lines{"exit 0"});
}

TEST_F(JudgeMailCli, MailAppliedReportsWhatTheMailPassWrote) {
  FakeMailAccount& mail = vault("v");
  const std::string v = (dir_ / "v").string();
  mail.add_message(mail_message("mail:m1", "backfill", JsonValue::array({lab3_claim()})));
  judge("create", "v");
  // The first message has to be worked through before the second is added; otherwise one run would
  // take both and there would be no earlier note to change.
  go();
  // A later mail moves the due and announces a room change.
  mail.add_message(mail_message(
      "mail:m2", "backfill",
      JsonValue::array({mail_claim("change", {{"target", "Lab 3"},
                                              {"field", "due"},
                                              {"value", "2026-03-13"},
                                              {"evidence", "Lab 3 now due Friday"}}),
                        mail_claim("course_info", {{"course", nullptr},
                                                   {"topic", "room"},
                                                   {"evidence", "We meet in room 210"}})})));
  judge("change", "v");
  // The three commands run in this order so that the same report is taken before and after the
  // student's own edit.
  engine("report", "mail-applied --vault " + v);
  engine("retitle",
         "write --vault " + v + " --actor student set tasks/cs-101-lab-3.md 'title=Lab three'");
  engine("report again", "mail-applied --vault " + v);
  go();

  EXPECT_EQ(section("create"), (Lines{kEnrich, summary(1, 0, 0, 0, 0, 0, 0), "exit 0"}));
  EXPECT_EQ(section("change"), (Lines{kEnrich, summary(0, 1, 0, 1, 0, 0, 0), "exit 0"}));
  const Lines report = section("report");
  ASSERT_EQ(report.size(), 2u) << ::testing::PrintToString(report);
  // Note ids are fresh from entropy: the golden line names them by placeholder.
  std::string line = report[0];
  // Replaces every occurrence, since an id can stand both in its own field and inside a path. The
  // search goes on from the replaced text, which ends because neither placeholder contains an id.
  const auto replace = [&line](const std::string& from, const std::string& to) {
    for (std::size_t at = line.find(from); at != std::string::npos; at = line.find(from, at)) {
      line.replace(at, from.size(), to);
    }
  };
  const std::string task = file("v/tasks/cs-101-lab-3.md");
  const std::size_t id_at = task.find("\nid: ");
  ASSERT_NE(id_at, std::string::npos) << task;
  // The marker is 5 characters long, so the id starts at offset 5. It has 15 characters: "task_"
  // and ten more.
  replace(task.substr(id_at + 5, 15), "{task}");
  const Lines notices = files_in(dir_ / "v/info");
  ASSERT_EQ(notices.size(), 1u);
  // A notice's file is named after its id, so the first 15 characters of the name give it.
  replace(notices[0].substr(0, 15), "{info}");
  // The created entry keeps the due it was made with, 2026-03-11, next to the current 2026-03-13.
  // changed_since stays false because mail itself made that change. Notices without a course come
  // in a group of their own, with a null course.
  EXPECT_EQ(
      line,
      R"({"courses": [{"archived": {"count": 0, "items": []}, "changed": [{"changed_since": false, )"
      R"("current": "2026-03-13", "date": "2026-03-03", "field": "due", "id": "{task}", "new": )"
      R"("2026-03-13", "old": "2026-03-11", "path": "tasks/cs-101-lab-3.md", "sender": "Prof X )"
      R"(<x@uni.edu>", "title": "Lab 3", "ts": "2026-03-04T15:00:00.000Z"}], "course": "CS 101", )"
      R"("created": [{"changed_since": false, "current": {"due": "2026-03-13", "status": )"
      R"("active", "title": "Lab 3"}, "due": "2026-03-11", "id": "{task}", "path": )"
      R"("tasks/cs-101-lab-3.md", "title": "Lab 3", "ts": "2026-03-04T15:00:00.000Z", "uid": )"
      R"("mail:m1:0"}], "notices": []}, {"archived": {"count": 0, "items": []}, "changed": [], )"
      R"("course": null, "created": [], "notices": [{"changed_since": false, "id": "{info}", )"
      R"("kind": "notice", "opened_at": "2026-03-04T15:00:00.000Z", "path": )"
      R"("info/{info}.md", "title": "Room", "ts": "2026-03-04T15:00:00.000Z"}]}], "since": )"
      R"("2026-03-04T15:00:00.000Z"})");
  EXPECT_EQ(report[1], "exit 0");

  ASSERT_EQ(section("retitle").back(), "exit 0");
  const Lines again = section("report again");
  ASSERT_EQ(again.size(), 2u) << ::testing::PrintToString(again);
  const auto parsed = parse_json(again[0]);
  ASSERT_TRUE(parsed) << again[0];
  // The report keeps the title that mail gave and shows the student's as current; only an edit
  // made outside the mail pass sets changed_since.
  const JsonValue item = (*parsed)["courses"][0]["created"][0];
  EXPECT_EQ(item["title"], "Lab 3");
  EXPECT_EQ(item["current"]["title"], "Lab three");
  EXPECT_EQ(item["changed_since"], true);
}

// Every file under a folder with its bytes.
std::vector<std::pair<fs::path, std::string>> files_under(const fs::path& root) {
  // A missing folder gives an empty list instead of an error. The order is whatever the directory
  // walk yields, so callers must not rely on it.
  std::vector<std::pair<fs::path, std::string>> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.emplace_back(e.path(), read_file(e.path()));
  }
  return out;
}

TEST_F(JudgeMailCli, AHostileServiceNeverGetsTheTokenOrAControlCharacterIntoOutput) {
  // The session token as sent, percent-encoded and JSON-escaped, echoed on every path.
  const std::string token = kMailToken;
  // In the encoded form the quote is %22, the slash %2F and the plus %2B. Searching for the plain
  // token alone would miss both other spellings.
  const Lines forms = {token, "tok%22mail%2F1%2Bx", R"(tok\"mail/1+x)"};
  const std::string echoed = forms[0] + " " + forms[1] + " " + forms[2];
  // A carriage return, a line feed, a bell and an escape sequence: each could split a printed line
  // or drive a terminal.
  const std::string controls = " line one\r\nline two\x07\x1b[31m end";
  FakeMailAccount& mail = vault("hostile");
  // The local variable hides the member function of the same name, so the call needs this->.
  FakeService& service = this->service();
  const fs::path v = dir_ / "hostile";
  write_file(v / "tasks/a.md",
             "---\nid: task_00000000aa\ntitle: Problem set 3\nneeds_enrichment: true\n---\n");
  // The first run uses up two of these. The 502 shows in the line of the rules pass; the 500
  // before it gets no line of its own.
  service.script("/judge-rules",
                 {FakeReply::json({{"error", "bad session " + echoed + controls}}, 500),
                  FakeReply::text("<html>" + echoed + controls + "</html>", 502),
                  FakeReply::json({{"rules", JsonValue::array()}})});
  // One reply per run: an HTML error page, a JSON error and a successful status whose body is not
  // JSON.
  service.script("/judge-task", {FakeReply::text("<html>" + echoed + controls + "</html>", 500),
                                 FakeReply::json({{"error", "refused " + echoed + controls}}, 400),
                                 FakeReply::text("not json " + echoed, 200)});
  // Runs 1 and 2 fail at the pull, so the messages added below are first read in run 3.
  mail.fail_next_pulls({FakeReply::json({{"error", "pull " + echoed + controls}}, 502),
                        FakeReply::text("<html>" + echoed + controls + "</html>", 500)});
  JsonValue evidence_claim = lab3_claim();
  // The zero byte needs an explicit length, because a plain literal would end there and lose the
  // rest of the text.
  evidence_claim["evidence"] =
      std::string("Lab 3 is", 8) + std::string("\0", 1) + " due\x1b[0m Friday";
  mail.add_message(mail_message("mail:m1", "backfill", JsonValue::array({evidence_claim})));
  mail.add_message(
      mail_message("mail:m2", "backfill", JsonValue::array({unplaced_change_claim()})));
  mail.script_resolve({FakeReply::text("resolve " + echoed + controls, 500)});
  mail.fail_acks(FakeReply::json({{"error", "ack " + echoed + controls}}, 500));
  const std::string log = (dir_ / "log").string();
  for (const char* run : {"1", "2", "3"}) {
    // The log folder is set so that its files can be searched for the token as well.
    engine(std::string("hostile ") + run, "judge --vault " + v.string() + " --log-dir " + log);
  }

  // A redirect to another loopback origin is not followed.
  FakeService elsewhere;
  // The redirect uses a vault of its own, so the replies scripted for the hostile one stay in step
  // with its three runs.
  vault("redirect");
  this->service().reply("/mail-pull",
                        FakeReply::redirect(elsewhere.base_url() + "/mail-pull", 307));
  judge("redirect", "redirect");
  go();

  // Each control character becomes one space: two for the CR and LF, two for the bell and the
  // escape. The harmless "[31m" stays as text.
  const std::string refused = " line one  line two  [31m end";
  // Text from a JSON error field is printed with each form of the token replaced, while an HTML
  // body is left out and only its status remains.
  EXPECT_EQ(section("hostile 1"),
            (Lines{"tasks/a.md nothing to write (low confidence) \u2014 the judgment service: the "
                   "service refused (HTTP 500)",
                   "judge: 1 item(s), 0 enriched, 0 proposed",
                   "mail: skipped (the service refused (HTTP 502: pull <redacted> <redacted> "
                   "<redacted>" +
                       refused + "))",
                   "rules: skipped (the service refused (HTTP 502))", "exit 0"}));
  EXPECT_EQ(section("hostile 2"),
            (Lines{"tasks/a.md nothing to write (low confidence) \u2014 the judgment service: the "
                   "service refused (HTTP 400: refused <redacted> <redacted> <redacted>" +
                       refused + ")",
                   "judge: 1 item(s), 0 enriched, 0 proposed",
                   "mail: skipped (the service refused (HTTP 500))", "exit 0"}));
  // The parser gives up at the second character, since "no" cannot begin "null". The message names
  // the place and does not quote the body, which holds the token.
  EXPECT_EQ(section("hostile 3"),
            (Lines{"tasks/a.md nothing to write (low confidence) \u2014 the judgment service: an "
                   "unreadable reply (invalid literal at line 1, column 2)",
                   "judge: 1 item(s), 0 enriched, 0 proposed", summary(1, 0, 0, 0, 0, 0, 0),
                   "mail: could not ask which item (the service refused); left for the next slot",
                   "mail: 1 written but not acknowledged (the service refused (HTTP 500: ack "
                   "<redacted> <redacted> <redacted>" +
                       refused + ")); they will come back next slot",
                   "exit 0"}));
  EXPECT_EQ(section("redirect"),
            (Lines{kEnrich, "mail: skipped (the service refused (HTTP 307))", "exit 0"}));
  // A 307 would resend the same request, credentials included, so the other origin must not have
  // been contacted at all.
  EXPECT_TRUE(elsewhere.requests().empty());

  // The judgment log holds the three failed judgments.
  ASSERT_EQ(files_under(dir_ / "log").size(), 1u);
  EXPECT_EQ(lines_of(files_under(dir_ / "log")[0].second).size(), 3u);
  // Looks for each spelling in all the places a run leaves text: stdout, stderr, the vault's files
  // and the log.
  for (const std::string& form : forms) {
    for (const std::string& line : out_) EXPECT_EQ(line.find(form), std::string::npos) << line;
    EXPECT_EQ(err_.find(form), std::string::npos) << err_;
    for (const auto& [path, bytes] : files_under(v)) {
      EXPECT_EQ(bytes.find(form), std::string::npos) << path;
    }
    for (const auto& [path, bytes] : files_under(dir_ / "log")) {
      EXPECT_EQ(bytes.find(form), std::string::npos) << path;
    }
  }
  for (const std::string& line : out_) {
    // Lines are already split, so no control character may remain, not even a tab. The cast keeps
    // the bytes of the UTF-8 dash, which can be negative as char, from counting as below 0x20.
    EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    })) << line;
  }
  const std::string task = file("hostile/tasks/cs-101-lab-3.md");
  // In a note the control characters are removed, not turned into spaces as in printed lines:
  // "is", zero byte, " due" becomes "is due".
  EXPECT_NE(task.find("Lab 3 is due[0m Friday"), std::string::npos) << task;
  // Checks only the zero byte and the escape, because the notes rightly contain carriage returns
  // and line feeds.
  for (const auto& [path, bytes] : files_under(v)) {
    EXPECT_EQ(bytes.find('\0'), std::string::npos) << path;
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << path;
  }
}

// A seen ledger that cannot be read is not an empty one: the message whose task the student
// deleted is neither taken up again nor acknowledged, and the slot after reads it whole.
TEST_F(JudgeMailCli, ALedgerThatCannotBeReadTakesUpAndAcknowledgesNothing) {
  FakeMailAccount& mail = vault("v");
  mail.add_message(mail_message("mail:abc", "backfill", JsonValue::array({lab3_claim()})));
  judge("first", "v");
  go();
  ASSERT_EQ(section("first"), (Lines{kEnrich, summary(1, 0, 0, 0, 0, 0, 0), "exit 0"}));
  const std::string ledger = file("v/state/ingest-seen.md");
  // With the note gone, its source uid can no longer be found in the vault, so the ledger is all
  // that keeps the task from being made again.
  fs::remove(dir_ / "v/tasks/cs-101-lab-3.md");
  mail.forget_acks();
  const fs::path seen = dir_ / "v/state/ingest-seen.md";
  fs::rename(seen, dir_ / "ledger-aside");
  // A folder in the ledger's place makes reading fail with an error, which differs from a missing
  // file, the normal state of a new vault.
  fs::create_directory(seen);
  judge("unreadable", "v");
  go();
  EXPECT_EQ(section("unreadable"),
            (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0),
                   "mail: state/ingest-seen.md unreadable (Is a directory); left for the next slot",
                   "exit 0"}));
  EXPECT_EQ(files_in(dir_ / "v/tasks"), Lines{});
  // The run adds a single pull with an empty list. Acknowledging now would lose the message, since
  // the engine cannot tell whether it was handled.
  EXPECT_EQ(canonical(mail.pull_bodies()),
            (Lines{R"({"ack": []})", R"({"ack": ["mail:abc"]})", R"({"ack": []})"}));

  // Removes the folder only while it is empty and throws otherwise, so this also shows that the
  // run put nothing inside it.
  fs::remove(seen);
  fs::rename(dir_ / "ledger-aside", seen);
  judge("readable", "v");
  go();
  EXPECT_EQ(section("readable"), (Lines{kEnrich, summary(0, 0, 0, 0, 0, 0, 0), "exit 0"}));
  EXPECT_EQ(files_in(dir_ / "v/tasks"), Lines{});
  // The entry from the first run is enough to acknowledge the message, and no second one is added.
  EXPECT_EQ(file("v/state/ingest-seen.md"), ledger);
  EXPECT_EQ(mail.acked(), (std::set<std::string>{"mail:abc"}));
}

}  // namespace
}  // namespace brisol::testing
