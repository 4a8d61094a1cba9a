// The records of a forwarded-mail pull reply (messages with their claims, mailbox states, the
// judgment ids the service attached) and their readers over the reply's JSON tree. The readers
// never fail: a message that breaks a rule is dropped, a claim that does not read becomes the
// unreadable claim at its position, a mailbox without a usable address is skipped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloud_session.hpp"
#include "cloud/service_error.hpp"
#include "text/json_fwd.hpp"

namespace brisol::mail {

// An instant held in UTC, to the nanosecond.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class MailPhase { Backfill, Live, Recover };
enum class ClaimKind { NewItem, Change, CourseInfo, Noise, Receipt };
enum class ChangeField { Due, Cancelled };
enum class CourseInfoTopic { Schedule, Room, Instructor, OfficeHours, Policy, Other };
enum class ClaimSource { Template, Model };
enum class ItemKind { Task, Exam, Event };

// The topic's word as the service writes it.
std::string_view course_info_topic_word(CourseInfoTopic topic);

struct NewItem {
  std::string title;
  std::optional<std::string> due;
  ItemKind item_kind = ItemKind::Task;
  double effort_hours = 0;
  std::int64_t importance = 0;
  friend bool operator==(const NewItem&, const NewItem&) = default;
};

struct Resolution {
  std::optional<std::string> target_id;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};

// One claim of a message. The default value is the unreadable claim: noise from the model with
// confidence 0, empty texts and no optional parts.
struct Claim {
  ClaimKind kind = ClaimKind::Noise;
  std::optional<std::string> course;
  std::optional<std::string> target;
  std::optional<ChangeField> field;
  std::optional<std::string> value;
  std::optional<NewItem> item;
  std::optional<CourseInfoTopic> topic;
  std::string evidence;
  std::string why;
  double confidence = 0;
  ClaimSource source = ClaimSource::Model;
  std::optional<Resolution> resolution;
  friend bool operator==(const Claim&, const Claim&) = default;
};

struct MailMessage {
  std::string uid;  // "mail:" and the service's id
  bool aligned = false;
  MailPhase phase = MailPhase::Live;
  Instant ordering_date{};
  std::optional<Instant> message_date;
  std::optional<std::string> sender_name;
  std::string sender_addr;
  std::vector<Claim> claims;
};

enum class MailboxStatus {
  Pending,
  Confirmed,
  Active,
  Quiet,
  Blocked,
  Off,
  PausedSend,
  Lapsed,
  Revoked,
  Unrecognised
};

struct Mailbox {
  std::string address_id;
  MailboxStatus status = MailboxStatus::Unrecognised;
  std::optional<Instant> reenabled_at;
  bool unbound = false;
  bool unauthenticated = false;
  bool expired = false;
};

// The instant under `key` of a JSON object: a string in RFC 3339 form with a zone designator.
// Anything else (no object, no key, another kind, a text that does not parse) gives none.
std::optional<Instant> read_json_timestamp(const JsonValue& object, std::string_view key);

// One element of the reply's `messages`, or none when the entry is rejected.
std::optional<MailMessage> parse_mail_message(const JsonValue& entry);
// One element of a `claims` array; the unreadable claim when it does not read.
Claim read_claim(const JsonValue& element);

// The next entry of a `mailboxes` array from `pos` that has a usable address; `pos` moves past
// it. None at the end (or when `mailboxes` is not an array).
std::optional<Mailbox> parse_mailbox(const JsonValue& mailboxes, std::size_t& pos);

// One step of pairing accepted messages with their raw entries: from `message_pos` and
// `raw_pos`, the next (uid, judgment id) pair, or none at the end. Raw entries are re-read with
// parse_mail_message, so the n-th accepted message always meets the n-th accepted raw entry.
std::optional<std::pair<std::string, std::string>> next_message_judgment_id(
    const std::vector<MailMessage>& messages, std::size_t& message_pos, const JsonValue& raw,
    std::size_t& raw_pos);

// A whole `/mail-pull` reply as read from its JSON value.
struct MailPullReply {
  std::vector<MailMessage> messages;
  std::map<std::string, std::string> judgment_ids;  // by message uid; a later pair wins
  std::vector<Mailbox> mailboxes;
  bool more = false;
  std::size_t unreadable = 0;  // entries of `messages` that were rejected
};
// The reply, or the text "the reply has no `messages` array".
std::expected<MailPullReply, std::string> read_mail_pull_reply(const JsonValue& reply);

// POST /mail-pull {ack}; the reply read by the readers above. A reply without a `messages` array
// is Unreadable.
std::expected<MailPullReply, cloud::ServiceError> pull_mail(const cloud::CloudClient& client,
                                                            std::span<const std::string> ack);

// "{uid}:{position}": the third claim of mail:abc is mail:abc:2.
std::string claim_key(std::string_view uid, std::size_t position);

// Held claims: claim key to the number of times the claim was held back.
using HeldCounts = std::map<std::string, std::uint32_t, std::less<>>;
inline constexpr std::uint32_t kHoldLimit = 3;
// Whether the key's count has reached the limit.
bool held_past_limit(const HeldCounts& held, std::string_view key);

}  // namespace brisol::mail
