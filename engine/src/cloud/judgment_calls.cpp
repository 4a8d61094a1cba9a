/*
 * Sends judgment requests and Gmail reads to the service and turns its loosely typed JSON replies
 * into values or typed errors. A pass first calls the service and then hands the reply to the
 * reader; the two halves communicate through the run's JudgmentClient. What the reader learns
 * there, a stop or a capped path, makes later calls return an error without sending anything.
 * Fields of the wrong JSON type are treated as absent, so a malformed optional field does not fail
 * a whole reply.
 */
#include "cloud/judgment_calls.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <limits>

#include "cloud/service_calls.hpp"
#include "platform/platform.hpp"
#include "text/bounded_text.hpp"
#include "text/canonical_json.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"

namespace brisol::cloud {

namespace {

constexpr std::string_view kSignInNotConfigured =
    "Google sign-in is not configured on this deployment";

// The pointer refers into `object` and is valid only as long as that value is unchanged. A key
// that holds null gives a pointer to a null value, not nullptr, so callers still check the type.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A JSON integer of any sign as a signed count, held at the int64 bounds.
std::int64_t integer_of(const JsonValue& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // A plain cast would turn 9223372036854775808 into a negative number; this returns
    // 9223372036854775807.
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  return value.get<std::int64_t>();
}

// The tier as a non-negative integer, or none when absent or of another kind.
std::optional<std::uint64_t> reply_tier(const JsonValue& reply) {
  const JsonValue* tier = member(reply, "tier");
  if (tier == nullptr || !tier->is_number_integer()) return std::nullopt;
  if (tier->is_number_unsigned()) return tier->get<std::uint64_t>();
  const auto t = tier->get<std::int64_t>();
  // A negative tier reads as none, and so does a fractional form such as 3.0, which is not a JSON
  // integer. The judgment reader then treats the answer as degraded.
  if (t < 0) return std::nullopt;
  return static_cast<std::uint64_t>(t);
}

bool is_text(const JsonValue* value, std::string_view text) {
  // The type test must come before get_ref, which throws when the value is not a string.
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

JsonValue text_list(std::span<const std::string> texts) {
  JsonValue list = JsonValue::array();
  for (const std::string& t : texts) list.push_back(t);
  return list;
}

// Every text in the value with the session token redacted, in any letter case: a service that
// echoes the token anywhere in its reply (a cause, an outcome, a verdict's reason), as it is or
// upper-cased, must not carry it into the output, a note, the journal or the judgment log.
void redact_texts(JsonValue& value, std::string_view token) {
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    text = redact_secret_in_any_case(text, token);
    return;
  }
  if (value.is_array() || value.is_object()) {
    for (JsonValue& item : value) redact_texts(item, token);
  }
}

}  // namespace

std::string fmt_judge_call_error(const JudgeCallError& error) {
  switch (error.kind) {
    case JudgeCallError::Kind::kCapped:
      return fmt::format("the judgment service: {}", kDailyCapText);
    case JudgeCallError::Kind::kOutOfCredit:
      return fmt::format("the judgment service: {}", kOutOfCreditText);
    case JudgeCallError::Kind::kFailed:
      return error.text;
  }
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is left out.
  return error.text;
}

std::expected<JsonValue, JudgeCallError> call_judgment_service(JudgmentClient& judge,
                                                               std::string_view path,
                                                               const JsonValue& body) {
  // The stop is tested before the cap because it blocks every path, while a cap blocks just its
  // own. Comparing with the out-of-credit text recovers the typed error from the stored string.
  if (judge.stop_text) {
    if (*judge.stop_text == kOutOfCreditText) {
      return std::unexpected(JudgeCallError::out_of_credit());
    }
    return std::unexpected(
        JudgeCallError::failed(fmt::format("the judgment service: {}", *judge.stop_text)));
  }
  if (std::ranges::find(judge.capped_paths, path) != judge.capped_paths.end()) {
    return std::unexpected(JudgeCallError::capped());
  }
  auto reply = post_to_service(*judge.client, path, body);
  if (reply) {
    // Redaction comes before the reply is returned, so the reader and its error texts work on
    // redacted text. An empty token gives nothing to search for.
    if (!judge.client->access_token.empty()) {
      redact_texts(*reply, judge.client->access_token.view());
    }
    return std::move(*reply);
  }
  const ServiceError& error = reply.error();
  // A refused session would be refused again, so the run stops. Other failures, such as a 500 or a
  // transport error, leave the state alone and the next call is sent.
  if (error.kind == ServiceError::Kind::kHttp && (error.status == 401 || error.status == 403)) {
    judge.stop_text = label_service_error(error);
  }
  return std::unexpected(
      JudgeCallError::failed(fmt::format("the judgment service: {}", fmt_service_error(error))));
}

std::expected<JsonValue, JudgeCallError> read_judgment_reply(JudgmentClient& judge,
                                                             std::string_view path,
                                                             const JsonValue& reply) {
  const auto tier = reply_tier(reply);
  const bool degraded = !tier || *tier == 3;
  // A verdict wins over the rest of the reply: if `outcome` also says "capped", the verdict is
  // returned and the path is not capped. A null verdict counts as missing.
  if (const JsonValue* verdict = member(reply, "verdict"); verdict && !verdict->is_null()) {
    if (degraded) judge.model_answered = true;
    return *verdict;
  }
  // The service says so when the account's judgments are paused on its side; the rest of the
  // run's judgment requests are not sent.
  if (is_text(member(reply, "unavailable"), "out of credit")) {
    judge.stop_text = std::string(kOutOfCreditText);
    return std::unexpected(JudgeCallError::out_of_credit());
  }
  const JsonValue* outcome = member(reply, "outcome");
  if (is_text(outcome, "capped")) {
    // Keeps each path in the list once, however many capped replies are read for it.
    if (std::ranges::find(judge.capped_paths, path) == judge.capped_paths.end()) {
      judge.capped_paths.emplace_back(path);
    }
    return std::unexpected(JudgeCallError::capped());
  }
  const JsonValue* cause = member(reply, "cause");
  if (degraded && cause != nullptr && cause->is_string()) {
    const auto& c = cause->get_ref<const std::string&>();
    // With these causes the flag is set although no verdict came back. Other causes leave it as it
    // was.
    if (c == "below floor" || c == "incomplete" || c == "refused" || c == "truncated") {
      judge.model_answered = true;
    }
  }
  // The cause is preferred, then a non-empty outcome, then this default. A reply with no cause and
  // the outcome "skipped" ends in "the judgment service answered skipped".
  std::string why = "no verdict";
  if (cause != nullptr && cause->is_string()) {
    why = cause->get<std::string>();
  } else if (outcome != nullptr && outcome->is_string() &&
             !outcome->get_ref<const std::string&>().empty()) {
    why = outcome->get<std::string>();
  }
  return std::unexpected(JudgeCallError::failed(
      fmt::format("the judgment service answered {}", bounded_outside_text(why))));
}

bool judge_out_of_time(std::chrono::steady_clock::time_point pass_start,
                       std::chrono::nanoseconds left) {
  // With 600 s left, 480 s elapsed still allows a request, since 480 + 120 is not above 600; at
  // 481 s it does not.
  return platform::read_elapsed_clock(pass_start) + JUDGE_TIME_MARGIN > left;
}

std::optional<std::string> get_judgment_stop_reason(const JudgmentClient& judge) {
  // A stop outranks the cap. A cap on "/judge-event" alone gives no reason here, since only task
  // judgments are looked up.
  if (judge.stop_text) return judge.stop_text;
  if (std::ranges::find(judge.capped_paths, std::string_view("/judge-task")) !=
      judge.capped_paths.end()) {
    return std::string(kDailyCapText);
  }
  return std::nullopt;
}

bool is_judgment_id(std::string_view text) {
  // Compiled once, on the first call, and reused. FullMatch needs the whole text to match, so an
  // id with anything before or after it is rejected.
  static const RE2 pattern{std::string(JUDGMENT_ID_PATTERN)};
  return RE2::FullMatch(text, pattern);
}

std::optional<std::string> read_judgment_id(const JsonValue& value) {
  auto id = json_get_string(value, "judgment_id");
  // A malformed id is handled like a missing one, and the caller keeps the rest of the entry.
  if (!id || !is_judgment_id(*id)) return std::nullopt;
  return id;
}

std::string get_json_text_or_empty(const JsonValue& object, std::string_view key) {
  return get_json_text(object, key).value_or(std::string());
}

std::optional<std::string> get_json_text(const JsonValue& object, std::string_view key) {
  return json_get_string(object, key);
}

std::uint64_t get_json_u64_or_zero(const JsonValue& object, std::string_view key) {
  const JsonValue* v = member(object, key);
  // Fractions, texts and null give 0, as does a negative number below, so callers cannot tell
  // these from a real 0.
  if (v == nullptr || !v->is_number_integer()) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const auto i = v->get<std::int64_t>();
  return i < 0 ? 0 : static_cast<std::uint64_t>(i);
}

// Only a missing `uid` drops an entry. Other fields fall back to the struct's defaults or are
// pulled into range, so consumers can rely on the bounds stated there.
std::optional<GmailItem> read_gmail_item(const JsonValue& entry) {
  auto uid = get_json_text(entry, "uid");
  if (!uid) return std::nullopt;
  GmailItem item;
  item.uid = std::move(*uid);
  if (auto tier = get_json_text(entry, "tier")) item.tier = std::move(*tier);
  item.judgment_id = read_judgment_id(entry);
  // Static, because `payload` below is a reference and needs an object that outlives the
  // expression. Against an empty object each getter simply finds nothing.
  static const JsonValue kNoPayload = JsonValue::object();
  const JsonValue* found = member(entry, "payload");
  const JsonValue& payload = found != nullptr && found->is_object() ? *found : kNoPayload;
  item.title = collapse_and_truncate(get_json_text_or_empty(payload, "title"), 200);
  item.why = collapse_and_truncate(get_json_text_or_empty(payload, "why"), 140);
  item.course = get_json_text(payload, "course");
  item.due = get_json_text(payload, "due");
  if (const JsonValue* e = member(payload, "effort_hours"); e && e->is_number()) {
    // Out-of-range numbers are kept at the nearest bound: 0.1 becomes 0.25 and 100 becomes 40.
    item.effort_hours = std::clamp(e->get<double>(), 0.25, 40.0);
  }
  if (const JsonValue* i = member(payload, "importance"); i && i->is_number_integer()) {
    // integer_of comes first so that a huge unsigned value ends at 5; cast directly,
    // 18446744073709551615 would be -1 and end at 1.
    item.importance = std::clamp<std::int64_t>(integer_of(*i), 1, 5);
  }
  if (const JsonValue* c = member(payload, "confidence"); c && c->is_number()) {
    item.confidence = std::clamp(c->get<double>(), 0.0, 1.0);
  }
  return item;
}

std::expected<GmailReadReply, ServiceError> read_gmail_items(
    const CloudClient& client, std::span<const std::string> ack,
    std::optional<std::string_view> time_zone) {
  JsonValue body = {{"ack", text_list(ack)}, {"accepts", JsonValue::array({"completion"})}};
  if (time_zone && !time_zone->empty()) body["timezone"] = std::string(*time_zone);
  auto reply = post_to_service(client, "/gmail-read", body);
  if (!reply) {
    const ServiceError& error = reply.error();
    // Both the status and the exact message must match; any other 503 is passed on as an ordinary
    // service error.
    if (error.kind == ServiceError::Kind::kHttp && error.status == 503 &&
        error.message == kSignInNotConfigured) {
      return std::unexpected(ServiceError::gmail_problem(GmailProblem::kSignInNotConfigured));
    }
    return std::unexpected(error);
  }
  // Only a real boolean true counts as quiet, and it ends the read before any items are looked at.
  // A missing or unknown reason is reported as kReconnect.
  if (const JsonValue* quiet = member(*reply, "quiet");
      quiet && quiet->is_boolean() && quiet->get<bool>()) {
    return std::unexpected(ServiceError::gmail_problem(
        is_text(member(*reply, "reason"), "no_gmail_scope") ? GmailProblem::kNotConnected
                                                            : GmailProblem::kReconnect));
  }
  GmailReadReply out;
  if (const JsonValue* more = member(*reply, "more"); more && more->is_boolean()) {
    out.more = more->get<bool>();
  }
  out.deferred = get_json_u64_or_zero(*reply, "deferred");
  if (const JsonValue* items = member(*reply, "items"); items && items->is_array()) {
    for (const JsonValue& entry : *items) {
      // An entry without a uid is skipped and the remaining ones are still read.
      if (auto item = read_gmail_item(entry)) out.items.push_back(std::move(*item));
    }
  }
  // Left unset when absent or not a boolean, so callers can tell "not stated" from false.
  if (const JsonValue* quiet = member(*reply, "went_quiet"); quiet && quiet->is_boolean()) {
    out.went_quiet = quiet->get<bool>();
  }
  return out;
}

}  // namespace brisol::cloud
