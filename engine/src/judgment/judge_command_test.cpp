/*
 * Drives run_judge_command against a temporary vault and a fake HTTP service, then checks the
 * lines it returns, the requests that arrived and the files left behind. Both runs are handed
 * stand-alone later passes that record a name in a shared vector, so whether and in what order
 * they ran can be seen. The remaining tests pin the built-in list of later passes and check, under
 * a fake clock and time zone, what mark_card_executed writes and where the card ends up.
 */
#include "judgment/judge_command.hpp"

#include <gtest/gtest.h>

#include "journal/journal.hpp"
#include "judgment/later_passes.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_service.hpp"
#include "support/support.hpp"

namespace brisol::judgment {
namespace {

using testing::FakeReply;
using testing::FakeService;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Lines = std::vector<std::string>;

// The needs_enrichment flag is what makes this note an item to judge; both runs below report it by
// its path and count it as "1 item(s)".
void flagged_task(const TempDir& dir) {
  write_file(dir / "tasks/a.md",
             "---\nid: task_00000000aa\ntitle: Essay\nneeds_enrichment: true\n---\n");
}

TEST(JudgeDriver, ASessionCheckRefusalSendsNothingElse) {
  TempDir dir;
  flagged_task(dir);
  FakeService service;
  // The first reply belongs to the session check. A 403 there ends the run before a judgment is
  // asked for, so the list of judgment replies can stay empty.
  service.serve_judgment(FakeReply::json(JsonValue{{"error", "forbidden"}}, 403), {});
  cloud::CloudClient client;
  client.api_base = service.base_url();
  std::vector<std::string> entered;
  const std::vector<JudgePass> passes = {{"events", [&](JudgeRun&) {
                                            entered.push_back("events");
                                            return Lines{};
                                          }}};
  const PassResult result = run_judge_command(dir.path(), {}, client, passes);
  EXPECT_EQ(result.lines, (Lines{"judge: the service answered not allowed; nothing was sent",
                                 "tasks/a.md nothing to write (service unavailable)",
                                 "judge: 1 item(s), 0 enriched, 0 proposed"}));
  // The one request is the session check itself.
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_TRUE(entered.empty());
  // The info folder is where a heads-up would go; a refusal at the session check leaves none.
  EXPECT_FALSE(std::filesystem::exists(dir / "info"));
}

TEST(JudgeDriver, LaterPassesRunInOrderAfterAStopAndTheHeadsUpFailureIsALine) {
  TempDir dir;
  flagged_task(dir);
  write_file(dir / "info", "not a folder");  // the heads-up cannot be written
  FakeService service;
  // The session check succeeds and the first judgment reply reports the lack of credit, which sets
  // the stop text that each later pass then reads from run.judge.
  service.serve_judgment(FakeReply::json(JsonValue::object()),
                         {FakeReply::json(JsonValue{{"unavailable", "out of credit"}})});
  cloud::CloudClient client;
  client.api_base = service.base_url();
  std::vector<std::string> entered;
  const auto pass = [&](std::string name) {
    // The string is captured by value because the callable is used after this lambda has returned;
    // entered outlives the run, so a reference is enough.
    return JudgePass{"", [&entered, name](JudgeRun& run) {
                       entered.push_back(name);
                       EXPECT_EQ(run.judge.stop_text, "out of credit on Brisol's side");
                       // Stopping the judging does not use up the budget: a later pass is still
                       // given time.
                       EXPECT_GT(run.left, std::chrono::seconds{0});
                       // The embedded break shows that a pass line is flattened, so "a line\nwith
                       // a break" comes out as "a line with a break".
                       return Lines{name + ": a line\nwith a break"};
                     }};
  };
  const std::vector<JudgePass> passes = {pass("events"), pass("gmail"), pass("mail"), pass("rules"),
                                         pass("labels")};
  const PassResult result = run_judge_command(dir.path(), {}, client, passes);
  EXPECT_EQ(entered, (Lines{"events", "gmail", "mail", "rules", "labels"}));
  EXPECT_EQ(result.exit_code, 0);
  // Enrichment lines come first, then the block of each pass, then the stop reason, and last the
  // heads-up failure.
  EXPECT_EQ(result.lines,
            (Lines{"tasks/a.md nothing to write (service unavailable)",
                   "judge: 1 item(s), 0 enriched, 0 proposed", "events: a line with a break",
                   "gmail: a line with a break", "mail: a line with a break",
                   "rules: a line with a break", "labels: a line with a break",
                   "judge: the service answered out of credit on Brisol's side, so the rest of "
                   "the batch was not sent",
                   "judge: a heads-up could not be written"}));
}

TEST(JudgeDriver, TheLaterPassesRunInTheirOrder) {
  const std::vector<JudgePass> passes = later_judge_passes();
  std::vector<std::string_view> names;
  for (const JudgePass& p : passes) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"events", "gmail", "mail", "rules", "labels"}));
}

TEST(JudgeDriver, AnExecutedCardIsStampedInLocalTimeAndArchived) {
  TempDir dir;
  write_file(dir / "approvals/rule-x.md",
             "---\nid: appr_00000000aa\ntype: approval\nstatus: approved\n---\nBody\n");
  platform::FakePlatform fake;
  // 15:00 UTC is 09:00 in Chicago, which is still on standard time (UTC-6) on 4 March, so a stamp
  // made in UTC would not match.
  fake.clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{15};
  fake.zone = "America/Chicago";
  platform::ScopedPlatform scope(fake);
  journal::Journal journal = journal::journal_open(dir.path());
  mark_card_executed(dir.path(), "approvals/rule-x.md",
                     vault::WriteCtx{"agent:brisol.rules", "cli", std::nullopt}, journal);
  EXPECT_FALSE(std::filesystem::exists(dir / "approvals/rule-x.md"));
  const std::string card = read_file(dir / "archive/rule-x.md");
  // The card was written with bare LF endings, while the lines set by the stamp are expected to
  // end in CR LF.
  EXPECT_NE(card.find("status: executed\r\n"), std::string::npos) << card;
  EXPECT_NE(card.find("executed_at: \"2026-03-04 09:00\"\r\n"), std::string::npos) << card;
}

}  // namespace
}  // namespace brisol::judgment
