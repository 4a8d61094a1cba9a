/*
 * Turns the JSON reply of a mail pull into typed messages, claims, mailboxes and judgment ids.
 * `pull_mail` sends the acknowledged uids and passes the reply to `read_mail_pull_reply`, which
 * reads the messages first, then walks the same array again to pair judgment ids with them, and
 * reads the mailboxes last. Damage is handled by level: a broken claim becomes an empty one in its
 * place, a broken message is dropped and counted, and a mailbox without a usable id is skipped.
 * Only a reply without a `messages` array fails as a whole.
 */
#include "mail/mail_records.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <limits>

#include "cloud/judgment_calls.hpp"
#include "cloud/service_calls.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/enum_texts.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "text/unicode_text.hpp"

namespace brisol::mail {

namespace {

// These are the words of the service's JSON. A claim whose kind is not in this table is replaced
// by a default claim, so a new kind needs a row here to get through.
constexpr auto kClaimKinds =
    std::to_array<EnumText<ClaimKind>>({{ClaimKind::NewItem, "new_item"},
                                        {ClaimKind::Change, "change"},
                                        {ClaimKind::CourseInfo, "course_info"},
                                        {ClaimKind::Noise, "noise"},
                                        {ClaimKind::Receipt, "receipt"}});
constexpr auto kChangeFields = std::to_array<EnumText<ChangeField>>(
    {{ChangeField::Due, "due"}, {ChangeField::Cancelled, "cancelled"}});
// Read in both directions: from word to value while reading claims, and from value to word in
// `course_info_topic_word`.
constexpr auto kTopics =
    std::to_array<EnumText<CourseInfoTopic>>({{CourseInfoTopic::Schedule, "schedule"},
                                              {CourseInfoTopic::Room, "room"},
                                              {CourseInfoTopic::Instructor, "instructor"},
                                              {CourseInfoTopic::OfficeHours, "office_hours"},
                                              {CourseInfoTopic::Policy, "policy"},
                                              {CourseInfoTopic::Other, "other"}});
constexpr auto kSources = std::to_array<EnumText<ClaimSource>>(
    {{ClaimSource::Template, "template"}, {ClaimSource::Model, "model"}});
constexpr auto kItemKinds = std::to_array<EnumText<ItemKind>>(
    {{ItemKind::Task, "task"}, {ItemKind::Exam, "exam"}, {ItemKind::Event, "event"}});
// A phase word outside this table drops the whole message.
constexpr auto kPhases = std::to_array<EnumText<MailPhase>>({{MailPhase::Backfill, "backfill"},
                                                             {MailPhase::Live, "live"},
                                                             {MailPhase::Recover, "recover"}});
// Unlike the other tables, an unknown word here is tolerated: the mailbox is kept with the status
// `Unrecognised`.
constexpr auto kMailboxStatuses =
    std::to_array<EnumText<MailboxStatus>>({{MailboxStatus::Pending, "pending"},
                                            {MailboxStatus::Confirmed, "confirmed"},
                                            {MailboxStatus::Active, "active"},
                                            {MailboxStatus::Quiet, "quiet"},
                                            {MailboxStatus::Blocked, "blocked"},
                                            {MailboxStatus::Off, "off"},
                                            {MailboxStatus::PausedSend, "paused_send"},
                                            {MailboxStatus::Lapsed, "lapsed"},
                                            {MailboxStatus::Revoked, "revoked"}});

// A strictly read record: an object looked up by key, or an array holding exactly the record's
// fields in order. Any field that breaks its rule clears `ok`; the caller drops the record then.
class StrictRecord {
 public:
  // The length check is what allows `at` to index an array without a check of its own, so
  // `field_count` must equal the number of fields the caller reads. An object may lack keys or
  // have extra ones; missing keys are judged by the single reads.
  static std::optional<StrictRecord> open(const JsonValue& value, std::size_t field_count) {
    if (value.is_object()) return StrictRecord(value, false);
    if (value.is_array() && value.size() == field_count) return StrictRecord(value, true);
    return std::nullopt;
  }

  // Ask after the last read. A failed read returns a default value and lets the caller go on, so
  // the values mean nothing until this has been checked.
  bool ok() const { return ok_; }

  std::string text(std::size_t index, std::string_view key) {
    const JsonValue* v = at(index, key);
    if (v == nullptr || !v->is_string()) return fail<std::string>();
    return v->get<std::string>();
  }

  // A missing key and a null both mean no value and leave the record intact; a value of another
  // type breaks it.
  std::optional<std::string> optional_text(std::size_t index, std::string_view key) {
    const JsonValue* v = at(index, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) return fail<std::optional<std::string>>();
    return v->get<std::string>();
  }

  // Takes whole numbers as well, so an effort of 2 and one of 2.5 both read.
  double number(std::size_t index, std::string_view key) {
    const JsonValue* v = at(index, key);
    if (v == nullptr || !v->is_number()) return fail<double>();
    return v->get<double>();
  }

  // A JSON integer within the signed 64-bit range; a number with a fraction or exponent is
  // refused (the reader keeps those as floats).
  std::int64_t integer(std::size_t index, std::string_view key) {
    const JsonValue* v = at(index, key);
    if (v == nullptr || !v->is_number_integer()) return fail<std::int64_t>();
    // Unsigned values also count as integers. Without this check 9223372036854775808, one above
    // the signed maximum, would turn negative in the conversion below.
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail<std::int64_t>();
    }
    return v->get<std::int64_t>();
  }

  template <typename E, std::size_t N>
  E word(std::size_t index, std::string_view key, const EnumTexts<E, N>& table) {
    const JsonValue* v = at(index, key);
    // A missing key and an unknown word end the same way, as a failed field.
    std::optional<E> found = v == nullptr ? std::nullopt : read_word(*v, table);
    if (!found) return fail<E>();
    return *found;
  }

  template <typename E, std::size_t N>
  std::optional<E> optional_word(std::size_t index, std::string_view key,
                                 const EnumTexts<E, N>& table) {
    const JsonValue* v = at(index, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    std::optional<E> found = read_word(*v, table);
    // The word is there but not known, so the whole record is given up; leaving the field empty
    // would pass it off as absent.
    if (!found) ok_ = false;
    return found;
  }

  // An optional nested record read by `read` (none when it does not read).
  template <typename T, typename Read>
  std::optional<T> optional_record(std::size_t index, std::string_view key, Read read) {
    const JsonValue* v = at(index, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    std::optional<T> found = read(*v);
    // A nested record that is present but unreadable takes the outer record with it: a claim with
    // a broken `item` is lost, not read as a claim without an item.
    if (!found) ok_ = false;
    return found;
  }

 private:
  // Keeps only a pointer, so the JSON value must outlive the record.
  StrictRecord(const JsonValue& value, bool positional) : value_(&value), positional_(positional) {}

  // The array form uses only the index and the object form only the key, so a caller has to get
  // both right. Null is returned for a missing key alone; an empty slot of an array arrives as a
  // JSON null.
  const JsonValue* at(std::size_t index, std::string_view key) const {
    if (positional_) return &(*value_)[index];
    auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
  }

  template <typename T>
  T fail() {
    ok_ = false;
    return T{};
  }

  // The word as a string, or as an object whose one key is the word and whose value is null.
  template <typename E, std::size_t N>
  static std::optional<E> read_word(const JsonValue& v, const EnumTexts<E, N>& table) {
    if (v.is_string()) return parse_with(table, v.get_ref<const std::string&>());
    // The size is checked first because the only member is looked at next. `{"due": null}` reads
    // like "due", while `{"due": 1}` is refused.
    if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
      return parse_with(table, std::string_view(v.begin().key()));
    }
    return std::nullopt;
  }

  const JsonValue* value_;
  bool positional_;
  bool ok_ = true;
};

// Checks types but not ranges or formats: an importance of 99 or a due text of "March 10" passes
// here and is left to the planner.
std::optional<NewItem> read_new_item(const JsonValue& value) {
  auto record = StrictRecord::open(value, 5);
  if (!record) return std::nullopt;
  NewItem item;
  item.title = record->text(0, "title");
  item.due = record->optional_text(1, "due");
  item.item_kind = record->word(2, "item_kind", kItemKinds);
  item.effort_hours = record->number(3, "effort_hours");
  item.importance = record->integer(4, "importance");
  if (!record->ok()) return std::nullopt;
  return item;
}

// A resolution without a target id is still a resolution: an empty object gives a record with no
// target, while a null in the claim gives no resolution.
std::optional<Resolution> read_resolution(const JsonValue& value) {
  auto record = StrictRecord::open(value, 1);
  if (!record) return std::nullopt;
  Resolution resolution;
  resolution.target_id = record->optional_text(0, "target_id");
  if (!record->ok()) return std::nullopt;
  return resolution;
}

std::optional<std::string> lenient_text(const JsonValue& entry, std::string_view key) {
  return json_get_string(entry, key);
}

// Treats an empty text as missing, which makes an empty uid or sender address drop the message,
// and an empty sender name simply absent.
std::optional<std::string> lenient_nonempty_text(const JsonValue& entry, std::string_view key) {
  auto text = json_get_string(entry, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Only a real JSON true counts; a missing key, the number 1 or the text "true" gives false.
bool lenient_bool(const JsonValue& entry, std::string_view key) {
  if (!entry.is_object()) return false;
  auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

// The whole text must match, and no colon may follow the prefix. That keeps uids apart from claim
// keys: "mail:a:0" is a claim of "mail:a" and cannot be a uid.
bool is_mail_uid(std::string_view uid) {
  static const RE2 pattern("mail:[A-Za-z0-9_-]+");
  return RE2::FullMatch(uid, pattern);
}

// The address is printed on an output line, put into close keys and written into a ledger whose
// fields are joined by " · ": control characters, line breaks and the separator would forge or
// break those lines, and an overlong id would swamp them.
bool is_usable_address_id(std::string_view id) {
  // Counted in code points, not bytes, so an id in a script with longer encodings gets the same
  // room.
  constexpr std::size_t kMaxChars = 200;
  if (id.empty() || id.find(" \xC2\xB7 ") != std::string_view::npos) return false;
  std::size_t chars = 0;
  bool usable = true;
  for_each_code_point(id, [&](char32_t c, std::size_t, std::size_t) {
    ++chars;
    // The second range takes in DEL and the control characters above it, which a test for values
    // below 0x20 would let through.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_line_break(c)) usable = false;
  });
  return usable && chars <= kMaxChars;
}

}  // namespace

std::string_view course_info_topic_word(CourseInfoTopic topic) { return text_of(kTopics, topic); }

// A missing text and one that does not parse look the same to the caller, who decides what it
// costs: the message for `ordering_date`, just the field for `message_date` and `reenabled_at`.
std::optional<Instant> read_json_timestamp(const JsonValue& object, std::string_view key) {
  auto text = json_get_string(object, key);
  if (!text) return std::nullopt;
  return parse_rfc3339_instant(*text);
}

// Returns a default claim for anything unreadable instead of reporting failure, so that the
// element keeps its place in the message. The numbers below are the positions in the array form
// and must stay in step with the service.
Claim read_claim(const JsonValue& element) {
  auto record = StrictRecord::open(element, 12);
  if (!record) return Claim{};
  Claim claim;
  claim.kind = record->word(0, "kind", kClaimKinds);
  claim.course = record->optional_text(1, "course");
  claim.target = record->optional_text(2, "target");
  claim.field = record->optional_word(3, "field", kChangeFields);
  claim.value = record->optional_text(4, "value");
  claim.item = record->optional_record<NewItem>(5, "item", read_new_item);
  claim.topic = record->optional_word(6, "topic", kTopics);
  claim.evidence = record->text(7, "evidence");
  claim.why = record->text(8, "why");
  claim.confidence = record->number(9, "confidence");
  claim.source = record->word(10, "source", kSources);
  claim.resolution = record->optional_record<Resolution>(11, "resolution", read_resolution);
  // Discards what was read so far; a claim with one bad field must not go on half filled.
  if (!record->ok()) return Claim{};
  return claim;
}

// Uid, phase, ordering date and sender address are required, and without one of them there is no
// message. The rest is optional: a missing `claims` array gives a message without claims.
std::optional<MailMessage> parse_mail_message(const JsonValue& entry) {
  MailMessage message;
  auto uid = lenient_nonempty_text(entry, "uid");
  if (!uid || !is_mail_uid(*uid)) return std::nullopt;
  message.uid = std::move(*uid);
  // Anything but this exact word, including a missing field, leaves the message unaligned.
  message.aligned = lenient_text(entry, "authenticity") == "aligned";
  auto phase_text = lenient_text(entry, "phase");
  auto phase = phase_text ? parse_with(kPhases, *phase_text) : std::nullopt;
  if (!phase) return std::nullopt;
  message.phase = *phase;
  auto ordering_date = read_json_timestamp(entry, "ordering_date");
  if (!ordering_date) return std::nullopt;
  message.ordering_date = *ordering_date;
  message.message_date = read_json_timestamp(entry, "message_date");
  message.sender_name = lenient_nonempty_text(entry, "sender_name");
  auto sender_addr = lenient_nonempty_text(entry, "sender_addr");
  if (!sender_addr) return std::nullopt;
  message.sender_addr = std::move(*sender_addr);
  auto claims = entry.find("claims");
  if (claims != entry.end() && claims->is_array()) {
    message.claims.reserve(claims->size());
    // Adds one claim per element, readable or not, because a claim's key contains its position. If
    // the element at 1 were left out, the one at 2 would take over the key ending in ":1".
    for (const JsonValue& element : *claims) message.claims.push_back(read_claim(element));
  }
  return message;
}

// Returns one mailbox per call and leaves `pos` after it. Start at 0 and call until it returns
// nothing, which means the end of the array or a value that is no array.
std::optional<Mailbox> parse_mailbox(const JsonValue& mailboxes, std::size_t& pos) {
  if (!mailboxes.is_array()) return std::nullopt;
  while (pos < mailboxes.size()) {
    // Moves on before the checks, so an entry skipped by `continue` is not looked at again.
    const JsonValue& entry = mailboxes[pos++];
    auto address = lenient_text(entry, "address_id");
    if (!address || !is_usable_address_id(*address)) continue;
    Mailbox mailbox;
    mailbox.address_id = std::move(*address);
    auto status = lenient_text(entry, "status");
    mailbox.status =
        status ? parse_with(kMailboxStatuses, *status).value_or(MailboxStatus::Unrecognised)
               : MailboxStatus::Unrecognised;
    mailbox.reenabled_at = read_json_timestamp(entry, "reenabled_at");
    mailbox.unbound = lenient_bool(entry, "unbound");
    mailbox.unauthenticated = lenient_bool(entry, "unauthenticated");
    mailbox.expired = lenient_bool(entry, "expired");
    return mailbox;
  }
  return std::nullopt;
}

// Walks the parsed messages and the raw array in step. `messages` must come from this same array
// in the same order, and both positions must be carried from call to call. With raw entries A, a
// broken one and B, the messages are A and B: the second message passes over the broken entry and
// pairs with the third.
std::optional<std::pair<std::string, std::string>> next_message_judgment_id(
    const std::vector<MailMessage>& messages, std::size_t& message_pos, const JsonValue& raw,
    std::size_t& raw_pos) {
  const std::size_t raw_count = raw.is_array() ? raw.size() : 0;
  while (message_pos < messages.size()) {
    const MailMessage& message = messages[message_pos++];
    const JsonValue* entry = nullptr;
    while (entry == nullptr && raw_pos < raw_count) {
      const JsonValue& candidate = raw[raw_pos++];
      // Repeats the test that decided which entries became messages; a different test here would
      // shift ids onto the wrong messages.
      if (parse_mail_message(candidate)) entry = &candidate;
    }
    if (entry == nullptr) return std::nullopt;
    // A message without an id is passed over and the loop goes on to the next, so an empty result
    // means the end and not just a gap.
    if (auto id = cloud::read_judgment_id(*entry)) return std::pair{message.uid, std::move(*id)};
  }
  return std::nullopt;
}

std::expected<MailPullReply, std::string> read_mail_pull_reply(const JsonValue& reply) {
  // Looks the key up only in an object; the condition below tests for that first, so the stand-by
  // `end()` is not dereferenced.
  const auto raw = reply.is_object() ? reply.find("messages") : reply.end();
  if (!reply.is_object() || raw == reply.end() || !raw->is_array()) {
    return std::unexpected(std::string("the reply has no `messages` array"));
  }
  MailPullReply out;
  for (const JsonValue& entry : *raw) {
    if (auto message = parse_mail_message(entry)) out.messages.push_back(std::move(*message));
  }
  // Five entries of which three could be read give 2.
  out.unreadable = raw->size() - out.messages.size();
  std::size_t message_pos = 0, raw_pos = 0;
  while (auto pair = next_message_judgment_id(out.messages, message_pos, *raw, raw_pos)) {
    // If a uid occurs twice in the reply, the later id replaces the earlier.
    out.judgment_ids[pair->first] = std::move(pair->second);
  }
  if (auto boxes = reply.find("mailboxes"); boxes != reply.end()) {
    std::size_t pos = 0;
    while (auto mailbox = parse_mailbox(*boxes, pos)) out.mailboxes.push_back(std::move(*mailbox));
  }
  out.more = lenient_bool(reply, "more");
  return out;
}

std::expected<MailPullReply, cloud::ServiceError> pull_mail(const cloud::CloudClient& client,
                                                            std::span<const std::string> ack) {
  // Made an array explicitly, so that an empty `ack` is sent as `[]` and not as null.
  JsonValue acks = JsonValue::array();
  for (const std::string& uid : ack) acks.push_back(uid);
  auto reply = cloud::post_to_service(client, "/mail-pull", JsonValue{{"ack", std::move(acks)}});
  if (!reply) return std::unexpected(reply.error());
  auto pulled = read_mail_pull_reply(*reply);
  // Gives a reply that arrived but could not be read the same error type as a failed call, so the
  // caller has one kind of failure to handle.
  if (!pulled) return std::unexpected(cloud::ServiceError::unreadable(pulled.error()));
  return std::move(*pulled);
}

// Position counts from 0 within the message: "mail:a" and 1 give "mail:a:1".
std::string claim_key(std::string_view uid, std::size_t position) {
  return fmt::format("{}:{}", uid, position);
}

// A key that has no count is not past the limit; a count equal to the limit already is.
bool held_past_limit(const HeldCounts& held, std::string_view key) {
  auto it = held.find(key);
  return it != held.end() && it->second >= kHoldLimit;
}

}  // namespace brisol::mail
