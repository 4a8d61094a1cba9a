/*
 * Runs the enrichment pass on temporary vaults against a scripted service and compares its output
 * lines, the notes it leaves behind and the number of requests made. The flagged and verdict
 * helpers build the two inputs, task notes and service replies; ServicePass ties a client to the
 * fake service. The budget test also swaps in a fake platform and wraps the judge so that time
 * moves by a fixed step per judgment. The merge rules are checked directly, without files or a
 * service.
 */
#include "judgment/enrich_pass.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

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

JsonValue json(std::string_view text) { return JsonValue::parse(text); }

// An empty id leaves the id line out altogether, which gives a flagged note that the pass has to
// skip.
void flagged(const TempDir& dir, const std::string& name, const std::string& extra,
             const std::string& id) {
  write_file(dir / ("tasks/" + name), "---\n" + (id.empty() ? "" : "id: " + id + "\n") +
                                          "needs_enrichment: true\n" + extra + "---\nBody\n");
}

// The rest is spliced in beside the verdict, not inside it, so it must be one or more complete
// JSON members; by default it supplies tier 1.
FakeReply verdict(std::string_view judgment, std::string_view rest = R"("tier": 1)") {
  return FakeReply::json(json(fmt::format(R"({{"verdict": {}, {}}})", judgment, rest)));
}

struct ServicePass {
  FakeService service;
  cloud::CloudClient client;
  ServicePass() { client.api_base = service.base_url(); }
};

// Each note's name says which branch it takes. Names also fix the order, because tasks are judged
// in path order and the scripted replies are handed out in turn.
TEST(EnrichPass, DecidesEachItemAndWritesOnlyWhatPasses) {
  TempDir dir;
  // Without a slug this note makes cs101 the one known course, so the math-9 answered for
  // b-floor.md has to be dropped.
  write_file(dir / "courses/cs101.md", "---\ntitle: CS\n---\n");
  flagged(dir, "a-low.md", "title: Essay\n", "task_000000000a");
  flagged(dir, "b-floor.md", "title: Lab\n", "task_000000000b");
  flagged(dir, "c-vendor.md", "title: Reading\neffort_source: vendor\neffort_hours: 5\n",
          "task_000000000c");
  flagged(dir, "d-incomplete.md", "title: Quiz\n", "task_000000000d");
  flagged(dir, "e-capped.md", "title: Exam\n", "task_000000000e");
  flagged(dir, "f-after-cap.md", "title: Project\n", "task_000000000f");
  flagged(dir, "g-noid.md", "title: Lost\n", "");
  flagged(dir, "h-spaces.md", "title: '   '\n", "task_0000000001");
  // The flag is a quoted string here, not a boolean, so the note appears in no line, not even as
  // skipped.
  write_file(dir / "tasks/i-quoted.md",
             "---\nid: task_0000000002\ntitle: Q\nneeds_enrichment: 'true'\n---\n");
  ServicePass pass;
  // Five replies serve six judged items: the fifth reports the cap, after which the client answers
  // for f-after-cap.md without a request.
  pass.service.script(
      "/judge-task",
      {verdict(
           R"({"effort_hours": 2, "importance": 3, "importance_reason": "r", "confidence": 0.59})"),
       verdict(R"({"effort_hours": 2, "importance": 3, "importance_reason": "due soon",
                   "confidence": 0.6, "course": "math-9"})"),
       verdict(R"({"effort_hours": 2, "importance": 4, "importance_reason": "r", "confidence": 1})",
               R"("tier": 3)"),
       verdict(R"({"effort_hours": 2, "importance": 4, "confidence": 0.9})"),
       FakeReply::json(json(R"({"outcome": "capped"})"))});
  JudgmentClient judge(pass.client);
  JudgeTaskViaService via(judge);
  const PassResult result = enrich_flagged_tasks(dir.path(), {}, JudgeBackend::via(via));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.lines,
            (Lines{"skipped g-noid.md: no id, so judge-once cannot protect it",
                   "skipped h-spaces.md: no title, so there is nothing to judge from",
                   "tasks/a-low.md nothing to write (low confidence) \u2014 confidence 0.59 "
                   "below 0.60",
                   "tasks/b-floor.md answered [effort_hours importance importance_reason "
                   "needs_enrichment]",
                   "tasks/c-vendor.md answered [effort_hours effort_confidence importance "
                   "importance_reason needs_enrichment]",
                   "tasks/d-incomplete.md nothing to write (low confidence) \u2014 the model left "
                   "a required field empty",
                   "tasks/e-capped.md nothing to write (low confidence) \u2014 the judgment "
                   "service: the daily judgment cap",
                   "tasks/f-after-cap.md nothing to write (low confidence) \u2014 the judgment "
                   "service: the daily judgment cap",
                   "judge: 6 item(s), 2 enriched, 0 proposed"}));
  EXPECT_EQ(pass.service.requests().size(), 5u);  // the capped path is not asked again
  const std::string b = read_file(dir / "tasks/b-floor.md");
  EXPECT_EQ(b.find("math-9"), std::string::npos) << b;  // an unknown course is not written
  // The judged 2 is written as 2.0, and the \r\n in the expected text pins the line ending as
  // well.
  EXPECT_NE(b.find("effort_hours: 2.0\r\n"), std::string::npos) << b;
  EXPECT_NE(b.find("needs_enrichment: false\r\n"), std::string::npos) << b;
  const std::string c = read_file(dir / "tasks/c-vendor.md");
  // The vendor's own effort, not the service's 2 (written in the pass's float form).
  EXPECT_NE(c.find("effort_hours: 5.0\r\n"), std::string::npos) << c;
  // The seed has tier 1 and the judgment tier 3. Because the judgment filled in the importance,
  // the merged tier is 3, and that marks the effort low although the hours are the vendor's.
  EXPECT_NE(c.find("effort_confidence: \"low\"\r\n"), std::string::npos) << c;
  // A judgment below the floor leaves the flag up, so the task is asked about again in a later
  // pass.
  EXPECT_NE(read_file(dir / "tasks/a-low.md").find("needs_enrichment: true"), std::string::npos);
  EXPECT_TRUE(judge.model_answered);  // c came from tier 3
  EXPECT_EQ(cloud::get_judgment_stop_reason(judge), "the daily judgment cap");
}

TEST(EnrichPass, NothingFlaggedSaysSo) {
  TempDir dir;
  write_file(dir / "tasks/x.md", "---\nid: task_0000000003\ntitle: X\n---\n");
  const PassResult result =
      enrich_flagged_tasks(dir.path(), {}, JudgeBackend::unavailable("no account"));
  EXPECT_EQ(result.lines, (Lines{"judge: nothing to enrich"}));
}

// Advances the fake monotonic clock by `step` on each judgment, as a slow service would.
class SlowJudge : public JudgeTask {
 public:
  SlowJudge(JudgeTask& inner, platform::FakePlatform& fake, std::chrono::seconds step)
      : inner_(inner), fake_(fake), step_(step) {}
  std::expected<TaskJudgment, JudgeCallError> judge(const EnrichTask& task,
                                                    const EnrichContext& context,
                                                    const TaskJudgment& seed) override {
    auto got = inner_.judge(task, context, seed);
    // The clock moves after the inner call, so the judgment itself succeeds and the lost time is
    // first noticed at the budget check before the next item.
    fake_.monotonic += step_;
    return got;
  }

 private:
  JudgeTask& inner_;
  platform::FakePlatform& fake_;
  std::chrono::seconds step_;
};

TEST(EnrichPass, TheLimitAndTheBudgetLeaveItemsForTheNextSlot) {
  TempDir dir;
  // Doubling the letter fills the id to ten characters after the prefix, as in task_00000000aa,
  // the same length as the other ids here.
  for (const char* name : {"a", "b", "c", "d"}) {
    flagged(dir, std::string(name) + ".md", std::string("title: ") + name + "\n",
            std::string("task_00000000") + name + name);
  }
  ServicePass pass;
  // The single scripted reply answers both requests the first pass makes.
  pass.service.script("/judge-task", {verdict(R"({"effort_hours": 1, "importance": 2,
      "importance_reason": "r", "confidence": 0.9})")});
  platform::FakePlatform fake;
  fake.clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4};
  platform::ScopedPlatform scope(fake);
  JudgmentClient judge(pass.client);
  JudgeTaskViaService via(judge);
  SlowJudge slow(via, fake, std::chrono::seconds{600});

  EnrichOptions options;
  options.limit = 3;
  options.budget = std::chrono::seconds{900};
  // 600 s per item: the second item starts at 600 s, the third would start at 1200 s.
  auto spent = enrich_flagged_tasks(dir.path(), options, JudgeBackend::via(slow));
  // One task is over the limit (4 - 3) and one more was taken but not begun when the budget ran
  // out (3 - 2), which makes 2 left.
  EXPECT_EQ(spent.lines.back(),
            "judge: 2 item(s), 2 enriched, 0 proposed, 2 left for the next slot");
  EXPECT_EQ(pass.service.requests().size(), 2u);

  // The first pass lowered the flags of a and b, so only c and d are selected now. Zero elapsed
  // time already meets a zero budget, so both are left and no further request is sent.
  options.budget = std::chrono::nanoseconds{0};
  auto none = enrich_flagged_tasks(dir.path(), options, JudgeBackend::via(slow));
  EXPECT_EQ(none.lines,
            (Lines{"judge: 0 item(s), 0 enriched, 0 proposed, 2 left for the next slot"}));
  EXPECT_EQ(pass.service.requests().size(), 2u);
}

TEST(EnrichPass, MergeKeepsTheSeedAndTakesTheJudgmentsConfidenceOnlyWhenItFilledAGap) {
  struct Case {
    TaskJudgment seed, judged, merged;
  };
  // Values run in the order effort, importance, course, reason, id, confidence, tier. The first
  // case keeps the seed's course while the other gaps take the judgment's 0.7 and tier 3. In the
  // second the judged tier 0 loses to the seed's 1, but the confidence still becomes 0.8. In the
  // third the seed has no gap, so 1.0 and tier 1 stay and only the id comes from the judgment.
  const Case cases[] = {
      {{std::nullopt, std::nullopt, "cs101", std::nullopt, std::nullopt, 1.0, 1},
       {3.0, 4, "chem-101", "why", "id-1", 0.7, 3},
       {3.0, 4, "cs101", "why", "id-1", 0.7, 3}},
      {{5.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1.0, 1},
       {3.0, 4, std::nullopt, "why", std::nullopt, 0.8, 0},
       {5.0, 4, std::nullopt, "why", std::nullopt, 0.8, 1}},
      {{5.0, 2, "cs101", "mine", std::nullopt, 1.0, 1},
       {3.0, 4, "chem-101", "why", "id-2", 0.65, 3},
       {5.0, 2, "cs101", "mine", "id-2", 1.0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_judgments(c.seed, c.judged), c.merged);
}

}  // namespace
}  // namespace brisol::judgment
