// A /judge-task reply -> the task judgment the enrich pass writes: effort between a quarter hour
// and 40 hours, importance 1 to 5, confidence 0 to 1, tier at most 3, a one-line reason of at
// most 140 characters, a trimmed course, a judgment id only in its own form.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cloud/judgment_calls.hpp"
#include "judgment/task_judgment.hpp"
#include "service_reply.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"

using namespace brisol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::CpuBound bound(size);
  auto reply = fuzz::read_fuzz_reply(data, size);
  if (!reply) return 0;
  cloud::CloudClient client;
  cloud::JudgmentClient judge(client);
  auto verdict = cloud::read_judgment_reply(judge, "/judge-task", *reply);
  if (!verdict) {
    fuzz::check(!cloud::fmt_judge_call_error(verdict.error()).empty(), "an empty error text");
    return 0;
  }
  auto judgment = judgment::read_task_judgment(*verdict, *reply);
  bound.check("the task judgment reader");
  if (!judgment) return 0;
  const auto& j = *judgment;
  fuzz::check(j.effort_hours && std::isfinite(*j.effort_hours) && *j.effort_hours >= 0.25 &&
                  *j.effort_hours <= 40.0,
              "effort outside its range");
  fuzz::check(j.importance && *j.importance >= 1 && *j.importance <= 5, "importance outside 1-5");
  fuzz::check(j.confidence >= 0.0 && j.confidence <= 1.0, "confidence outside 0-1");
  fuzz::check(j.tier <= 3, "tier above 3");
  if (j.importance_reason) {
    fuzz::check(!j.importance_reason->empty() && is_valid_utf8(*j.importance_reason),
                "an empty or ill-formed reason");
    fuzz::check_one_line(*j.importance_reason, "a reason with a line break");
    std::size_t chars = 0;
    for (char c : *j.importance_reason) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    fuzz::check(chars <= 140, "a reason beyond 140 characters");
  }
  if (j.course) fuzz::check(*j.course == trim_text(*j.course) && !j.course->empty(), "course");
  if (j.judgment_id) fuzz::check(cloud::is_judgment_id(*j.judgment_id), "judgment id form");
  return 0;
}
