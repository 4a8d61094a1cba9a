// The judgment log: one JSON line per task the enrichment pass judged (what was decided, how
// confident the service was, which fields were to be written, how long it took), in a folder
// outside the vault that the app names, one file per UTC day. Append-only; never read back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "journal/journal.hpp"
#include "text/json_fwd.hpp"

namespace brisol::judgment {

enum class JudgmentOutcome { kAnswered, kLowConfidence, kServiceUnavailable };
enum class LowConfidenceCause { kBelowFloor, kIncomplete, kModelFailed, kCapped };

// "answered", "low confidence", "service unavailable".
std::string_view judgment_outcome_name(JudgmentOutcome outcome);
// "below floor", "incomplete", "model failed", "capped".
std::string_view low_confidence_cause_name(LowConfidenceCause cause);

struct JudgmentLogRecord {
  std::optional<LowConfidenceCause> cause;  // low confidence only
  double confidence = 1.0;
  std::string device;
  std::map<std::string, std::string> fields;  // field -> frontmatter literal to be written
  std::string id;
  std::int64_t ms = 0;
  JudgmentOutcome outcome = JudgmentOutcome::kServiceUnavailable;
  std::optional<std::string> run_id;
  std::uint64_t tier = 1;
  std::string ts;  // UTC timestamp text
};

// The record as the JSON object the log holds.
JsonValue judgment_log_json(const JudgmentLogRecord& record);

// Appends the record's canonical line (CR LF) to "{date of ts}.jsonl" in the folder, creating it.
std::expected<void, journal::JournalError> append_judgment_log(const std::filesystem::path& log_dir,
                                                      const JudgmentLogRecord& record);

}  // namespace brisol::judgment
