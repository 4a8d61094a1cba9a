/*
 * Turns a judgment record into a JSON object and hands it to the journal's JSONL appender. Enum
 * values go out as fixed words through the two name functions. An absent cause or run id goes out
 * as null instead of being dropped, so each record has the same ten keys.
 */
#include "judgment/judgment_log.hpp"

#include <cmath>

#include "text/json_value.hpp"

namespace brisol::judgment {

std::string_view judgment_outcome_name(JudgmentOutcome outcome) {
  switch (outcome) {
    case JudgmentOutcome::kAnswered:
      return "answered";
    case JudgmentOutcome::kLowConfidence:
      return "low confidence";
    case JudgmentOutcome::kServiceUnavailable:
      return "service unavailable";
  }
  // Reached only by a value outside the enumerators handled above.
  return {};
}

std::string_view low_confidence_cause_name(LowConfidenceCause cause) {
  switch (cause) {
    case LowConfidenceCause::kBelowFloor:
      return "below floor";
    case LowConfidenceCause::kIncomplete:
      return "incomplete";
    case LowConfidenceCause::kModelFailed:
      return "model failed";
    case LowConfidenceCause::kCapped:
      return "capped";
  }
  return {};
}

JsonValue judgment_log_json(const JudgmentLogRecord& record) {
  JsonValue fields = JsonValue::object();
  // Literals stay strings, so an importance of 4 is logged as "4" and not as a number.
  for (const auto& [name, literal] : record.fields) fields[name] = literal;
  // JSON has no NaN or infinity, so a confidence that is not finite is written as null.
  return JsonValue{
      {"cause", record.cause ? JsonValue(std::string(low_confidence_cause_name(*record.cause)))
                             : JsonValue(nullptr)},
      {"confidence",
       std::isfinite(record.confidence) ? JsonValue(record.confidence) : JsonValue(nullptr)},
      {"device", record.device},
      {"fields", std::move(fields)},
      {"id", record.id},
      {"ms", record.ms},
      {"outcome", std::string(judgment_outcome_name(record.outcome))},
      {"run_id", record.run_id ? JsonValue(*record.run_id) : JsonValue(nullptr)},
      {"tier", record.tier},
      {"ts", record.ts},
  };
}

std::expected<void, journal::JournalError> append_judgment_log(const std::filesystem::path& log_dir,
                                                      const JudgmentLogRecord& record) {
  return journal::append_jsonl_record(log_dir, judgment_log_json(record));
}

}  // namespace brisol::judgment
