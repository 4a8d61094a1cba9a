// The client side of the judge run's exchanges with the product's service: Gmail items
// (/gmail-read), one judgment request under the run's stop and cap rules (/judge-task,
// /judge-event), the time margin a pass keeps before a new request, the reading of a judgment
// reply and its judgment id.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloud_session.hpp"
#include "cloud/service_error.hpp"
#include "text/json_fwd.hpp"

namespace brisol::cloud {

// The stop text a reply saying the service ran out of credit leaves on the run.
inline constexpr std::string_view kOutOfCreditText = "out of credit on Brisol's side";
// The stop reason when the service capped task judgments for today.
inline constexpr std::string_view kDailyCapText = "the daily judgment cap";

// The judge run's service state, shared by every pass of one run. `stop_text` only goes from none
// to a text, `capped_paths` only grows, `model_answered` only goes from false to true.
struct JudgmentClient {
  explicit JudgmentClient(const CloudClient& signed_in) : client(&signed_in) {}
  const CloudClient* client;  // borrowed for the run
  std::optional<std::string> stop_text;
  std::vector<std::string> capped_paths;
  // Set when an answer came from the degraded tier (tier 3 or none named).
  bool model_answered = false;
};

struct JudgeCallError {
  enum class Kind { kCapped, kOutOfCredit, kFailed };
  Kind kind = Kind::kFailed;
  std::string text;  // kFailed
  static JudgeCallError capped() { return {Kind::kCapped, {}}; }
  static JudgeCallError out_of_credit() { return {Kind::kOutOfCredit, {}}; }
  static JudgeCallError failed(std::string text) { return {Kind::kFailed, std::move(text)}; }
  friend bool operator==(const JudgeCallError&, const JudgeCallError&) = default;
};

// "the judgment service: the daily judgment cap", "the judgment service: out of credit on
// Brisol's side", or the failure's own text.
std::string fmt_judge_call_error(const JudgeCallError& error);

// With a stop text set: OutOfCredit when it is the out-of-credit text, else Failed, unsent.
// A capped path: Capped, unsent. Otherwise the POST's reply; a service error is Failed with its
// display text, and a 401 or 403 first leaves its short label as the run's stop text.
std::expected<JsonValue, JudgeCallError> call_judgment_service(JudgmentClient& judge,
                                                               std::string_view path,
                                                               const JsonValue& body);

// The reply's verdict, else OutOfCredit (`unavailable` "out of credit"; stops the run), else
// Capped (`outcome` "capped"; caps the path), else Failed("the judgment service answered {}").
// A degraded answer (tier absent or 3) sets `model_answered`.
std::expected<JsonValue, JudgeCallError> read_judgment_reply(JudgmentClient& judge,
                                                             std::string_view path,
                                                             const JsonValue& reply);

// The passes of a judge run start no new request when less than this would remain.
inline constexpr std::chrono::seconds JUDGE_TIME_MARGIN{120};

// Whether a pass that began at `pass_start` with `left` to spend should start no new request:
// the time since it began plus the margin exceeds what was left.
bool judge_out_of_time(std::chrono::steady_clock::time_point pass_start,
                       std::chrono::nanoseconds left);

// Why judging stopped this run: the stop text, else the daily cap when "/judge-task" is capped.
std::optional<std::string> get_judgment_stop_reason(const JudgmentClient& judge);

// Whether a text is a judgment id: lower-case hexadecimal in groups of 8-4-4-4-12.
inline constexpr std::string_view JUDGMENT_ID_PATTERN =
    "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
bool is_judgment_id(std::string_view text);
// The `judgment_id` text of a JSON object when it is a judgment id, else none.
std::optional<std::string> read_judgment_id(const JsonValue& value);

// JSON getters shared with the judge passes: a string field as text (empty, or none, when absent
// or not a string); a non-negative integer field (0 when absent or of another kind).
std::string get_json_text_or_empty(const JsonValue& object, std::string_view key);
std::optional<std::string> get_json_text(const JsonValue& object, std::string_view key);
std::uint64_t get_json_u64_or_zero(const JsonValue& object, std::string_view key);

struct GmailItem {
  std::string uid;
  std::string tier = "information";
  std::string title;  // at most 200 characters, whitespace collapsed
  std::string why;    // at most 140 characters, whitespace collapsed
  std::optional<std::string> course;
  std::optional<std::string> due;          // as sent
  std::optional<double> effort_hours;      // 0.25..40
  std::optional<std::int64_t> importance;  // 1..5
  double confidence = 0;                   // 0..1
  std::optional<std::string> judgment_id;  // lower-case UUIDs only
  friend bool operator==(const GmailItem&, const GmailItem&) = default;
};

struct GmailReadReply {
  std::vector<GmailItem> items;
  std::uint64_t deferred = 0;
  bool more = false;
  std::optional<bool> went_quiet;
};

// One entry of a /gmail-read reply's `items`, or none when it has no string `uid`.
std::optional<GmailItem> read_gmail_item(const JsonValue& entry);

// POST /gmail-read {ack, accepts: ["completion"], timezone (only when non-empty)}. A quiet reply
// and the deployment without Google sign-in (503 with its exact text) are Gmail errors.
std::expected<GmailReadReply, ServiceError> read_gmail_items(
    const CloudClient& client, std::span<const std::string> ack,
    std::optional<std::string_view> time_zone);

}  // namespace brisol::cloud
