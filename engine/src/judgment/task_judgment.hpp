// One flagged task judged by the product's service: the task as the enrichment pass read it, the
// judgment record shared by the pass's local seed and the service's answer, the one-operation
// interface the pass asks through, and its implementation over POST /judge-task.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/judgment_calls.hpp"
#include "judgment/enrich_context.hpp"
#include "text/json_fwd.hpp"

namespace brisol::judgment {

using cloud::JudgeCallError;
using cloud::JudgmentClient;

struct EnrichTask {
  std::string id;
  std::string path;  // vault-relative, "/" separators
  std::string title;
  std::string body;  // trimmed
  std::string source_uid;
  std::string created_by;
  std::string effort_source;
  std::optional<std::string> course;
  std::optional<std::string> due;  // normalized
  double effort_hours = 1.0;
};

struct TaskJudgment {
  std::optional<double> effort_hours;
  std::optional<std::int64_t> importance;
  std::optional<std::string> course;
  std::optional<std::string> importance_reason;
  std::optional<std::string> judgment_id;
  double confidence = 0;
  std::uint64_t tier = 0;  // 0..3; 3 marks a degraded answer
  friend bool operator==(const TaskJudgment&, const TaskJudgment&) = default;
};

class JudgeTask {
 public:
  virtual ~JudgeTask() = default;
  virtual std::expected<TaskJudgment, JudgeCallError> judge(const EnrichTask& task,
                                                            const EnrichContext& context,
                                                            const TaskJudgment& seed) = 0;
};

// The body of POST /judge-task for the task, its context and its seed.
JsonValue judge_task_request(const EnrichTask& task, const EnrichContext& context,
                             const TaskJudgment& seed);

// Failed("the model's reply {}").
JudgeCallError model_reply_error(std::string_view text);

// The judgment inside a verdict (the first object in its canonical text holding effort_hours and
// importance), with the reply's tier and judgment id, the numbers held to their ranges.
std::expected<TaskJudgment, JudgeCallError> read_task_judgment(const JsonValue& verdict,
                                                               const JsonValue& reply);

// Judges through the run's service state; every call goes to "/judge-task".
class JudgeTaskViaService : public JudgeTask {
 public:
  explicit JudgeTaskViaService(JudgmentClient& judge) : judge_(judge) {}
  std::expected<TaskJudgment, JudgeCallError> judge(const EnrichTask& task,
                                                    const EnrichContext& context,
                                                    const TaskJudgment& seed) override;

 private:
  JudgmentClient& judge_;
};

// The interface's one operation as a function over the run's service state.
std::expected<TaskJudgment, JudgeCallError> judge_task_via_service(JudgmentClient& judge,
                                                                   const EnrichTask& task,
                                                                   const EnrichContext& context,
                                                                   const TaskJudgment& seed);

}  // namespace brisol::judgment
