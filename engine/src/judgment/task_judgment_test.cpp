/*
 * Checks how a judgment is read from a verdict and how a whole exchange with the service runs. The
 * first test feeds parsed JSON straight to read_task_judgment, through a table of accepted and
 * refused verdicts. The second goes through judge_task_via_service and a fake service, comparing
 * the exact request body and then checking that running out of credit stops further requests.
 */
#include "judgment/task_judgment.hpp"

#include <gtest/gtest.h>

#include "support/fake_service.hpp"
#include "text/canonical_json.hpp"

// A namespace of its own: the unity build may put this file beside the enrichment tests.
namespace brisol::judgment::task_judgment_tests {
namespace {

using testing::FakeReply;
using testing::FakeService;

// Parsing from text keeps the number types apart, so 4 arrives as an integer and 4.0 as a
// floating-point value, a difference the cases rely on.
JsonValue json(std::string_view text) { return JsonValue::parse(text); }

TEST(TaskJudgmentReply, FindsTheJudgmentObjectAndHoldsItsNumbers) {
  struct Case {
    const char* verdict;
    const char* reply;  // the rest of the reply (tier, judgment_id)
    // When unset, the case must fail with the text in error.
    std::optional<TaskJudgment> judgment;
    const char* error = "";
  };
  const std::string reason300(300, 'r');
  // The accepted cases take the judgment from the root, a nested object, an array element and a
  // second sibling; in the last, "a" lacks importance, so "b" is used. They also push numbers past
  // both ends: effort 0.1 to 0.25 and 100 to 40, importance 7 to 5 and 0 to 1, tier 7 to 3. An
  // upper-case judgment id is expected to be left out. The refused cases include JSON held inside
  // a string, which must not be opened.
  const Case cases[] = {
      {R"({"effort_hours": 2, "importance": 4, "importance_reason": "exam prep",
           "confidence": 0.8})",
       "{}", TaskJudgment{2.0, 4, std::nullopt, "exam prep", std::nullopt, 0.8, 3}},
      {R"({"answer": {"effort_hours": 0.1, "importance": 7, "course": "  ", "confidence": 1.4}})",
       R"({"tier": 0, "judgment_id": "0123abcd-4567-89ab-cdef-0123456789ab"})",
       TaskJudgment{0.25, 5, std::nullopt, std::nullopt, "0123abcd-4567-89ab-cdef-0123456789ab",
                    1.0, 0}},
      {R"([{"effort_hours": 100, "importance": 0, "course": " cs101 "}])",
       R"({"tier": 7, "judgment_id": "0123ABCD-4567-89AB-CDEF-0123456789AB"})",
       TaskJudgment{40.0, 1, "cs101", std::nullopt, std::nullopt, 0.0, 3}},
      {R"({"a": {"effort_hours": 1}, "b": {"effort_hours": 1.5, "importance": -3,
           "confidence": "high"}})",
       R"({"tier": -1})", TaskJudgment{1.5, 1, std::nullopt, std::nullopt, std::nullopt, 0.0, 3}},
      {R"({"effort_hours": 1, "importance": 2})", R"({"tier": 2.0})",
       TaskJudgment{1.0, 2, std::nullopt, std::nullopt, std::nullopt, 0.0, 3}},
      {R"({"effort_hours": 1, "importance": 2})", R"({"tier": 2})",
       TaskJudgment{1.0, 2, std::nullopt, std::nullopt, std::nullopt, 0.0, 2}},
      {R"("{\"effort_hours\": 2, \"importance\": 4}")", "{}", std::nullopt,
       "the model's reply carried no JSON object with the expected fields"},
      {R"({"effort_hours": 2, "importance": 4.0})", "{}", std::nullopt,
       "the model's reply has no importance"},
      {R"({"effort_hours": 2, "importance": "3"})", "{}", std::nullopt,
       "the model's reply has no importance"},
      {R"({"effort_hours": "2", "importance": 3})", "{}", std::nullopt,
       "the model's reply has no effort_hours"},
      {"[]", "{}", std::nullopt,
       "the model's reply carried no JSON object with the expected fields"},
  };
  for (const Case& c : cases) {
    auto got = read_task_judgment(json(c.verdict), json(c.reply));
    if (c.judgment) {
      ASSERT_TRUE(got) << c.verdict << " " << got.error().text;
      EXPECT_EQ(*got, *c.judgment) << c.verdict;
    } else {
      ASSERT_FALSE(got) << c.verdict;
      // Compares the whole error, so its kind must match as well as its text.
      EXPECT_EQ(got.error(), JudgeCallError::failed(c.error)) << c.verdict;
    }
  }
  // A reason of 300 characters is cut to exactly 140, with no mark added at the cut.
  auto cut = read_task_judgment(
      JsonValue{{"effort_hours", 1}, {"importance", 3}, {"importance_reason", reason300}},
      JsonValue::object());
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->importance_reason, std::string(140, 'r'));
}

TEST(TaskJudgmentExchange, SendsTheTaskWithItsSeedAndReadsTheAnswer) {
  FakeService service;
  // The replies are used in order: a full verdict for the first call, then an "unavailable" answer
  // for the second.
  service.script("/judge-task",
                 {FakeReply::json(json(R"({"verdict": {"effort_hours": 3, "importance": 4,
                      "importance_reason": "counts", "confidence": 0.9}, "tier": 1})")),
                  FakeReply::json(json(R"({"unavailable": "out of credit"})"))});
  cloud::CloudClient client;
  client.api_base = service.base_url();
  JudgmentClient judge(client);
  EnrichContext context;
  // The request is expected to list cs101 before chem-101, although CHEM comes first here.
  context.course_map = {{"CHEM", "chem-101"}, {"CS", "cs101"}};
  // Longer than the context text limit, so the expected body holds only 600 of the 700 characters.
  context.course_weights = {{"cs101", std::string(700, 'w')}};
  context.preferences = "mornings";
  context.slice_hours = 1.5;
  // Filled by position, so the values must follow the field order of EnrichTask. The path, the
  // effort source "vendor" and the task's own effort are not part of the request; the 2.5 in the
  // body comes from the seed.
  EnrichTask task{"task_00000000aa",
                  "tasks/a.md",
                  "  Problem\n set 3 ",
                  "Chapters 4 and 5.",
                  "lms:1",
                  "",
                  "vendor",
                  "cs101",
                  std::nullopt,
                  2.5};
  TaskJudgment seed{2.5, std::nullopt, "cs101", std::nullopt, std::nullopt, 1.0, 1};
  auto got = judge_task_via_service(judge, task, context, seed);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->effort_hours, 3.0);
  EXPECT_EQ(got->tier, 1u);
  // The flag is expected to stay false after this tier 1 answer.
  EXPECT_FALSE(judge.model_answered);
  const auto request = service.last_request();
  EXPECT_EQ(request.path, "/judge-task");
  // The body is compared as one string with sorted keys, so an added, renamed or reformatted field
  // fails here. The title shows its whitespace collapsed, and the missing due date is sent as
  // null.
  EXPECT_EQ(request.body,
            "{\"heuristics_seed\": {\"course\": \"cs101\", \"effort_hours\": 2.5, "
            "\"known_courses\": [\"cs101\", \"chem-101\"], \"preferences\": \"mornings\", "
            "\"slice_hours\": 1.5, \"weights\": \"" +
                std::string(600, 'w') +
                "\"}, \"item\": {\"body\": \"Chapters 4 and 5.\", \"course\": \"cs101\", "
                "\"created_by\": \"\", \"due\": null, \"id\": \"task_00000000aa\", "
                "\"source_uid\": \"lms:1\", \"title\": \"Problem set 3\"}, \"kind\": \"task\"}");

  // A seed course without weights sends empty weights; running out of credit stops the run.
  seed.course = "bio";
  EXPECT_EQ(judge_task_via_service(judge, task, context, seed).error(),
            JudgeCallError::out_of_credit());
  // The second request did go out, so its weights can be checked even though the call ended in an
  // error.
  EXPECT_EQ(json(service.last_request().body)["heuristics_seed"]["weights"], "");
  EXPECT_EQ(judge.stop_text, "out of credit on Brisol's side");
  // The stop is remembered in the JudgmentClient: a third call gives the same error without
  // reaching the service, so the request count below stays at 2.
  EXPECT_EQ(judge_task_via_service(judge, task, context, seed).error(),
            JudgeCallError::out_of_credit());
  EXPECT_EQ(service.requests().size(), 2u);
}

}  // namespace
}  // namespace brisol::judgment::task_judgment_tests
