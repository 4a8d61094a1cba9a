/*
 * Builds the /judge-task request from a task, its context and the local seed, and turns the answer
 * into a TaskJudgment. The exchange sends the request, takes the verdict out of the reply and
 * reads the judgment from both; the first failure ends it and is returned. Effort and importance
 * must be present with the right type, while the other fields fall back to a default or stay
 * unset. Numbers outside their range are clamped, not refused.
 */
#include "judgment/task_judgment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "text/column_text.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"

namespace brisol::judgment {

namespace {

JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue(nullptr);
}

// Tests only that the keys exist. An object with "effort_hours": "2" is still the one chosen, and
// read_task_judgment then fails on it instead of searching further.
bool holds_judgment(const JsonValue& value) {
  return value.is_object() && value.contains("effort_hours") && value.contains("importance");
}

// The first object, in the order its opening brace stands in the verdict's canonical text, that
// holds both judgment keys. Inside canonical strings every quote is escaped, so no object can
// start inside a string: the text scan meets exactly the tree's objects, parents before children
// and siblings in key order, which is this depth-first walk.
const JsonValue* find_judgment_object(const JsonValue& verdict) {
  // For {"a": {"effort_hours": 1}, "b": {both keys}} the walk visits the root, then a, then b, and
  // returns b. The result points into the verdict, so it is valid only as long as the verdict is.
  std::vector<const JsonValue*> stack = {&verdict};
  while (!stack.empty()) {
    const JsonValue* value = stack.back();
    stack.pop_back();
    if (holds_judgment(*value)) return value;
    // Text is not opened: a string that itself contains JSON with both keys is no match.
    if (!value->is_structured()) continue;
    // Children pushed last-first, so the first child is walked next.
    std::vector<const JsonValue*> children;
    for (const JsonValue& child : *value) children.push_back(&child);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

// Caps an unsigned value above the int64 maximum, so a huge importance clamps to 5; a plain
// conversion could turn it negative and clamp it to 1. The caller must have checked that the value
// is an integer.
std::int64_t held_integer(const JsonValue& value) {
  if (value.is_number_unsigned()) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(
        value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  }
  return value.get<std::int64_t>();
}

}  // namespace

JsonValue judge_task_request(const EnrichTask& task, const EnrichContext& context,
                             const TaskJudgment& seed) {
  std::string weights;
  // Weights are looked up by the seed's course, not the task's. Without a seed course or an entry
  // for it, an empty string is sent.
  if (seed.course) {
    if (auto it = context.course_weights.find(*seed.course); it != context.course_weights.end()) {
      weights = first_chars(it->second, kContextTextLimit);
    }
  }
  JsonValue known = JsonValue::array();
  for (std::string& course : known_courses(context)) known.push_back(std::move(course));
  // The text is bounded before sending: 200 characters of title with its whitespace collapsed, and
  // 1200 of the trimmed body.
  JsonValue item = {
      {"id", task.id},
      {"title", collapse_and_truncate(task.title, 200)},
      {"body", first_chars(trim_view(task.body), 1200)},
      {"source_uid", task.source_uid},
      {"created_by", task.created_by},
      {"course", text_or_null(task.course)},
      {"due", text_or_null(task.due)},
  };
  // The seed's course is sent apart from the item's, since the two come from different records and
  // may differ. Missing values go as null, so the keys are present in each request.
  JsonValue seed_part = {
      {"course", text_or_null(seed.course)},
      {"effort_hours", seed.effort_hours ? JsonValue(*seed.effort_hours) : JsonValue(nullptr)},
      {"slice_hours", context.slice_hours},
      {"weights", weights},
      {"preferences", first_chars(context.preferences, kContextTextLimit)},
      {"known_courses", std::move(known)},
  };
  return JsonValue{{"kind", "task"}, {"item", std::move(item)}, {"heuristics_seed", seed_part}};
}

JudgeCallError model_reply_error(std::string_view text) {
  return JudgeCallError::failed(fmt::format("the model's reply {}", text));
}

std::expected<TaskJudgment, JudgeCallError> read_task_judgment(const JsonValue& verdict,
                                                               const JsonValue& reply) {
  const JsonValue* found = find_judgment_object(verdict);
  if (found == nullptr) {
    return std::unexpected(model_reply_error("carried no JSON object with the expected fields"));
  }
  const JsonValue& object = *found;
  const JsonValue& effort = object.at("effort_hours");
  // Effort may be any JSON number, but importance must be an integer: 4 passes and 4.0 is refused.
  if (!effort.is_number()) return std::unexpected(model_reply_error("has no effort_hours"));
  const JsonValue& importance = object.at("importance");
  if (!importance.is_number_integer()) {
    return std::unexpected(model_reply_error("has no importance"));
  }
  TaskJudgment judgment;
  if (auto course = cloud::get_json_text(object, "course")) {
    std::string trimmed = trim_text(*course);
    // A course of blanks leaves the field unset, so callers do not meet an empty course name.
    if (!trimmed.empty()) judgment.course = std::move(trimmed);
  }
  std::string reason =
      collapse_and_truncate(cloud::get_json_text_or_empty(object, "importance_reason"), 140);
  if (!reason.empty()) judgment.importance_reason = std::move(reason);
  const auto confidence = object.find("confidence");
  // A missing or non-numeric confidence, such as "high", counts as 0.0, and 1.4 is held to 1.0.
  judgment.confidence = confidence != object.end() && confidence->is_number()
                            ? std::clamp(confidence->get<double>(), 0.0, 1.0)
                            : 0.0;
  // Examples: an effort of 0.1 becomes 0.25 and 100 becomes 40; below, an importance of 7 becomes
  // 5 and -3 becomes 1.
  judgment.effort_hours = std::clamp(effort.get<double>(), 0.25, 40.0);
  judgment.importance = std::clamp<std::int64_t>(held_integer(importance), 1, 5);
  // Starts as degraded, and only a non-negative integer tier in the reply replaces it. 2 gives 2
  // and 7 is capped at 3, while -1, 2.0 or no tier leaves 3.
  judgment.tier = 3;
  if (reply.is_object()) {
    const auto tier = reply.find("tier");
    if (tier != reply.end() && tier->is_number_integer() &&
        (tier->is_number_unsigned() || tier->get<std::int64_t>() >= 0)) {
      judgment.tier = std::min<std::uint64_t>(tier->get<std::uint64_t>(), 3);
    }
  }
  judgment.judgment_id = cloud::read_judgment_id(reply);
  return judgment;
}

std::expected<TaskJudgment, JudgeCallError> judge_task_via_service(JudgmentClient& judge,
                                                                   const EnrichTask& task,
                                                                   const EnrichContext& context,
                                                                   const TaskJudgment& seed) {
  static constexpr std::string_view kPath = "/judge-task";
  auto reply = cloud::call_judgment_service(judge, kPath, judge_task_request(task, context, seed));
  if (!reply) return std::unexpected(reply.error());
  auto verdict = cloud::read_judgment_reply(judge, kPath, *reply);
  if (!verdict) return std::unexpected(verdict.error());
  // Both parts are needed: the verdict holds the judgment, the outer reply its tier and judgment
  // id.
  return read_task_judgment(*verdict, *reply);
}

std::expected<TaskJudgment, JudgeCallError> JudgeTaskViaService::judge(const EnrichTask& task,
                                                                       const EnrichContext& context,
                                                                       const TaskJudgment& seed) {
  return judge_task_via_service(judge_, task, context, seed);
}

}  // namespace brisol::judgment
