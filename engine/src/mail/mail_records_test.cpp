/*
 * Feeds hand-written JSON to the mail record readers and checks both what they accept and how they
 * degrade on bad input. The message and claim tests start from one well-formed message or claim
 * and change a single part per row, so a failing row points at one rule. Later tests move up a
 * level: mailbox arrays, the pairing of messages with judgment ids, a whole reply, and finally
 * `pull_mail` against scripted service replies. The table loops stream the key, name or text of
 * the row into the failure message, since the assertion line is shared by all rows.
 */
#include "mail/mail_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/service_pass_fixture.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::mail {
namespace {

using namespace std::chrono;

// A text that does not parse records a non-fatal failure, and the caller goes on with a default
// value. `EXPECT` is used because gtest's `ASSERT` macros return void and cannot stand in a
// function that returns something.
JsonValue json(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : JsonValue();
}

// Takes the fields as already being UTC, so an expected value for a text with an offset must be
// converted by hand: 10:05 at -04:00 is written as 14, 5. The date is not validated; by the
// calendar arithmetic of `sys_days`, 30 February 2025 would come out as 2 March.
Instant utc(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
  return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi) +
         seconds(s) + nanoseconds(ns);
}

// Each call parses a new value, so a test may edit its copy freely. The two dates are the same
// instant in different zones (10:05 at -04:00 is 14:05Z). There is no `judgment_id`; tests that
// need one add it.
JsonValue valid_message() {
  return json(R"({"uid": "mail:abc", "authenticity": "aligned", "phase": "backfill",
      "ordering_date": "2025-09-03T14:05:00Z", "message_date": "2025-09-03T10:05:00-04:00",
      "sender_name": "Prof X", "sender_addr": "x@uni.edu", "claims": []})");
}

// All twelve claim keys are present, with null for the parts a due-date change does not use. Kind,
// source and confidence differ from the defaults of `Claim`, so a successful read can never
// compare equal to the unreadable claim; the tests below depend on that.
const char* const kValidClaim = R"({"kind": "change", "course": "CS 101", "target": "Lab 4",
    "field": "due", "value": "2025-09-10", "item": null, "topic": null, "evidence": "due moved",
    "why": "date", "confidence": 0.75, "source": "template", "resolution": null})";

TEST(MailRecords, ReadsTimestampsStrictly) {
  struct Case {
    JsonValue value;
    std::optional<Instant> instant;
  };
  // Offsets are subtracted to reach UTC: 16:35 at +02:30 is 14:05Z. A fraction is scaled by its
  // digit count, so `.5` is 500000000 ns, not 5. The rows giving none cover a missing time, zone
  // or seconds, a day or hour that does not exist, trailing text, an empty string, and values that
  // are not strings.
  const Case cases[] = {
      {"2025-09-03T14:05:00Z", utc(2025, 9, 3, 14, 5, 0)},
      {"2025-09-03T10:05:00-04:00", utc(2025, 9, 3, 14, 5, 0)},
      {"2025-09-03T16:35:00+02:30", utc(2025, 9, 3, 14, 5, 0)},
      {"2025-09-03T14:05:00.123456789Z", utc(2025, 9, 3, 14, 5, 0, 123456789)},
      {"2025-09-03T14:05:00.5Z", utc(2025, 9, 3, 14, 5, 0, 500000000)},
      {"2025-09-03", std::nullopt},
      {"2025-09-03T14:05:00", std::nullopt},
      {"2025-09-03T14:05Z", std::nullopt},
      {"2025-02-30T14:05:00Z", std::nullopt},
      {"2025-09-03T24:00:00Z", std::nullopt},
      {"2025-09-03T14:05:00Z trailing", std::nullopt},
      {"", std::nullopt},
      {1725372300, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // The null row stores a null under the key; a key that is absent altogether is checked
    // separately after the loop.
    JsonValue object = {{"at", c.value}};
    EXPECT_EQ(read_json_timestamp(object, "at"), c.instant) << c.value.dump();
  }
  EXPECT_EQ(read_json_timestamp(JsonValue::object(), "at"), std::nullopt);
  // The array holds a valid timestamp, so none can only come from the container not being an
  // object.
  EXPECT_EQ(read_json_timestamp(json(R"(["2025-09-03T14:05:00Z"])"), "at"), std::nullopt);
}

TEST(MailRecords, AcceptsOrRejectsMessages) {
  struct Case {
    std::string key;
    JsonValue value;  // discarded when `erase`
    bool erase;
    bool accepted;
  };
  // The uid needs the exact lower-case prefix and at least one character after it; letters,
  // digits, `-` and `_` pass, while a dot or a space does not. The phase word is case-sensitive.
  // `ordering_date` and `sender_addr` are required, whereas a malformed `message_date` or an
  // absent `authenticity` leaves the message accepted.
  const Case cases[] = {
      {"uid", "mail:A-b_9", false, true},
      {"uid", "mail:", false, false},
      {"uid", "mail:abc.def", false, false},
      {"uid", "mail:abc def", false, false},
      {"uid", "MAIL:abc", false, false},
      {"uid", 12, false, false},
      {"uid", "", false, false},
      {"uid", nullptr, true, false},
      {"phase", "Live", false, false},
      {"phase", "live", false, true},
      {"phase", "recover", false, true},
      {"phase", nullptr, true, false},
      {"ordering_date", "2025-09-03", false, false},
      {"ordering_date", "2025-09-03T14:05:00", false, false},
      {"ordering_date", nullptr, true, false},
      {"message_date", "2025-09-03", false, true},
      {"sender_addr", "", false, false},
      {"sender_addr", nullptr, true, false},
      {"sender_addr", 5, false, false},
      {"authenticity", nullptr, true, true},
  };
  for (const auto& c : cases) {
    JsonValue entry = valid_message();
    // In the erase rows the null is only a placeholder: the key is removed, not set to null. These
    // rows therefore test absence, and an explicit null is not covered here.
    if (c.erase) {
      entry.erase(c.key);
    } else {
      entry[c.key] = c.value;
    }
    EXPECT_EQ(parse_mail_message(entry).has_value(), c.accepted) << c.key << " " << c.value.dump();
  }
  EXPECT_FALSE(parse_mail_message(json("[]")));
  EXPECT_FALSE(parse_mail_message(json(R"("mail:abc")")));
}

TEST(MailRecords, ReadsMessageFieldsLeniently) {
  auto message = parse_mail_message(valid_message());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->uid, "mail:abc");
  EXPECT_TRUE(message->aligned);
  EXPECT_EQ(message->phase, MailPhase::Backfill);
  EXPECT_EQ(message->ordering_date, utc(2025, 9, 3, 14, 5, 0));
  // The source text reads 10:05 at -04:00, so this also shows that the offset is applied and not
  // merely accepted.
  EXPECT_EQ(message->message_date, utc(2025, 9, 3, 14, 5, 0));
  EXPECT_EQ(message->sender_name, "Prof X");
  EXPECT_EQ(message->sender_addr, "x@uni.edu");

  struct Case {
    std::string key;
    JsonValue value;
    std::function<void(const MailMessage&)> check;
  };
  // A bad optional field falls back on its own and the message survives. `aligned` is true only
  // for the exact word, so `Aligned` and a JSON `true` both read as false. An empty sender name
  // becomes none rather than an empty string. A `claims` value that is not an array gives no
  // claims; a lone claim object is not wrapped into a list of one.
  const Case cases[] = {
      {"uid", "mail:A-b_9", [](const MailMessage& m) { EXPECT_EQ(m.uid, "mail:A-b_9"); }},
      {"authenticity", "Aligned", [](const MailMessage& m) { EXPECT_FALSE(m.aligned); }},
      {"authenticity", true, [](const MailMessage& m) { EXPECT_FALSE(m.aligned); }},
      {"message_date", "2025-09-03", [](const MailMessage& m) { EXPECT_FALSE(m.message_date); }},
      {"message_date", "2025-09-03T14:05:00",
       [](const MailMessage& m) { EXPECT_FALSE(m.message_date); }},
      {"sender_name", "", [](const MailMessage& m) { EXPECT_FALSE(m.sender_name); }},
      {"sender_name", 3, [](const MailMessage& m) { EXPECT_FALSE(m.sender_name); }},
      {"claims", nullptr, [](const MailMessage& m) { EXPECT_TRUE(m.claims.empty()); }},
      {"claims", "x", [](const MailMessage& m) { EXPECT_TRUE(m.claims.empty()); }},
      {"claims", JsonValue::object({{"kind", "noise"}}),
       [](const MailMessage& m) { EXPECT_TRUE(m.claims.empty()); }},
  };
  for (const auto& c : cases) {
    JsonValue entry = valid_message();
    entry[c.key] = c.value;
    auto read = parse_mail_message(entry);
    ASSERT_TRUE(read) << c.key;
    c.check(*read);
  }
}

// Claims are strict where messages are lenient: one bad part makes the whole claim unreadable, yet
// the claim keeps its place. Positions matter because `claim_key` is built from them; dropping a
// bad claim would shift the keys of those after it.
TEST(MailRecords, ReadsClaimsStrictlyKeepingPositions) {
  const Claim unreadable{};
  struct Case {
    std::string name;
    std::function<void(JsonValue&)> edit;
    bool readable;
  };
  // Unknown extra keys are ignored. A whole number is accepted for `confidence`, which is a
  // double, but `importance` must be an integer in the JSON itself, so 2.0 fails.
  const Case cases[] = {
      {"as given", [](JsonValue&) {}, true},
      {"extra key", [](JsonValue& c) { c["extra"] = 1; }, true},
      {"no evidence", [](JsonValue& c) { c.erase("evidence"); }, false},
      {"confidence text", [](JsonValue& c) { c["confidence"] = "0.9"; }, false},
      {"confidence integer", [](JsonValue& c) { c["confidence"] = 1; }, true},
      {"unknown kind", [](JsonValue& c) { c["kind"] = "rumour"; }, false},
      {"kind upper case", [](JsonValue& c) { c["kind"] = "Change"; }, false},
      {"source null", [](JsonValue& c) { c["source"] = nullptr; }, false},
      {"no why", [](JsonValue& c) { c.erase("why"); }, false},
      {"course number", [](JsonValue& c) { c["course"] = 101; }, false},
      {"field unknown", [](JsonValue& c) { c["field"] = "title"; }, false},
      {"topic unknown", [](JsonValue& c) { c["topic"] = "gossip"; }, false},
      {"resolution text", [](JsonValue& c) { c["resolution"] = "x"; }, false},
      {"item text", [](JsonValue& c) { c["item"] = "x"; }, false},
      {"importance 2.0",
       [](JsonValue& c) {
         c["item"] = json(R"({"title": "T", "item_kind": "task", "effort_hours": 1,
                              "importance": 2.0})");
       },
       false},
      {"importance beyond 64 bits",
       [](JsonValue& c) {
         // This is 2^63, one more than the largest `std::int64_t`. It must make the claim
         // unreadable rather than wrap to a negative importance.
         c["item"] = json(R"({"title": "T", "item_kind": "task", "effort_hours": 1,
                              "importance": 9223372036854775808})");
       },
       false},
      {"item without effort",
       [](JsonValue& c) {
         c["item"] = json(R"({"title": "T", "item_kind": "task", "importance": 2})");
       },
       false},
      {"item kind word object",
       [](JsonValue& c) {
         // A word may also be written as an object with that word as its single key and null as
         // the value. The two rows after this one show the limits: a non-null value or a second
         // key is refused.
         c["item"] = json(R"({"title": "T", "item_kind": {"exam": null}, "effort_hours": 1,
                              "importance": 2})");
       },
       true},
      {"word object with a value", [](JsonValue& c) { c["kind"] = json(R"({"noise": 1})"); },
       false},
      {"word object with two keys",
       [](JsonValue& c) { c["kind"] = json(R"({"noise": null, "change": null})"); }, false},
  };
  for (const auto& c : cases) {
    JsonValue claim = json(kValidClaim);
    c.edit(claim);
    JsonValue entry = valid_message();
    // The edited claim sits between two good ones, so a dropped element shows up as a size of 2
    // and a shifted one as a mismatch at index 0 or 2.
    entry["claims"] = JsonValue::array({json(kValidClaim), claim, json(kValidClaim)});
    auto message = parse_mail_message(entry);
    ASSERT_TRUE(message) << c.name;
    // Must stop the test on a mismatch, because the checks below index up to 2.
    ASSERT_EQ(message->claims.size(), 3u) << c.name;
    EXPECT_EQ(message->claims[1] == unreadable, !c.readable) << c.name;
    EXPECT_EQ(message->claims[0], read_claim(json(kValidClaim))) << c.name;
    EXPECT_EQ(message->claims[2].kind, ClaimKind::Change) << c.name;
  }
  // Elements that are no record at all.
  for (const char* element : {"null", "3", "\"change\"", "true"}) {
    EXPECT_EQ(read_claim(json(element)), unreadable) << element;
  }
  // Pins the defaults themselves. The comparisons above use a default `Claim`, so they would still
  // pass if its default values changed.
  EXPECT_EQ(unreadable.kind, ClaimKind::Noise);
  EXPECT_EQ(unreadable.source, ClaimSource::Model);
  EXPECT_EQ(unreadable.confidence, 0);
}

TEST(MailRecords, ReadsClaimValues) {
  Claim claim = read_claim(json(kValidClaim));
  EXPECT_EQ(claim.kind, ClaimKind::Change);
  EXPECT_EQ(claim.course, "CS 101");
  EXPECT_EQ(claim.target, "Lab 4");
  EXPECT_EQ(claim.field, ChangeField::Due);
  EXPECT_EQ(claim.value, "2025-09-10");
  EXPECT_EQ(claim.evidence, "due moved");
  EXPECT_EQ(claim.confidence, 0.75);
  EXPECT_EQ(claim.source, ClaimSource::Template);

  JsonValue edited = json(kValidClaim);
  // Unlike a message's `sender_name`, an empty course is kept as an empty string. Null and a
  // missing key both give none.
  edited["course"] = "";
  EXPECT_EQ(read_claim(edited).course, std::optional<std::string>(""));
  edited["course"] = nullptr;
  EXPECT_EQ(read_claim(edited).course, std::nullopt);
  edited.erase("course");
  EXPECT_EQ(read_claim(edited).course, std::nullopt);

  edited = json(kValidClaim);
  edited["kind"] = json(R"({"noise": null})");
  edited["topic"] = json(R"({"office_hours": null})");
  Claim words = read_claim(edited);
  EXPECT_EQ(words.kind, ClaimKind::Noise);
  EXPECT_EQ(words.topic, CourseInfoTopic::OfficeHours);
  EXPECT_EQ(words.source, ClaimSource::Template);  // a real claim, not the unreadable one

  edited = json(kValidClaim);
  // An empty object is a resolution that is present but has no target, which is distinct from the
  // null in the base claim, where there is no resolution at all. The array form below reads the
  // same record by position.
  edited["resolution"] = JsonValue::object();
  EXPECT_EQ(read_claim(edited).resolution, Resolution{});
  edited["resolution"] = json(R"({"target_id": "task_0123456789"})");
  EXPECT_EQ(read_claim(edited).resolution, Resolution{"task_0123456789"});
  edited["resolution"] = json(R"(["task_0123456789"])");
  EXPECT_EQ(read_claim(edited).resolution, Resolution{"task_0123456789"});
  edited["resolution"] = json(R"([null])");
  EXPECT_EQ(read_claim(edited).resolution, Resolution{});

  edited = json(kValidClaim);
  edited["item"] = json(R"({"title": "Essay", "due": null, "item_kind": "exam",
                            "effort_hours": 2.5, "importance": -3})");
  // The extra parentheses keep the preprocessor from splitting the braced initializer into several
  // macro arguments at its commas. A negative importance is accepted as it stands.
  EXPECT_EQ(read_claim(edited).item, (NewItem{"Essay", std::nullopt, ItemKind::Exam, 2.5, -3}));
  // By position the item is title, due, item kind, effort hours, importance, the same order as the
  // members of `NewItem`.
  edited["item"] = json(R"(["Essay", "2025-10-01", "event", 1, 4])");
  EXPECT_EQ(read_claim(edited).item, (NewItem{"Essay", "2025-10-01", ItemKind::Event, 1, 4}));
}

// A record given as an array has no key names to show what is missing, so its length must match
// exactly, for the claim as well as for the item and resolution nested in it.
TEST(MailRecords, ReadsRecordsFromArraysOfExactLength) {
  // Twelve elements in the member order of `Claim`: index 5 is the item, 7 the evidence, 9 the
  // confidence and 11 the resolution.
  const char* const claim12 =
      R"(["new_item", "CS 101", null, null, null, ["Essay", null, "task", 1.5, 2], null, "ev",
          "why", 0.5, "model", null])";
  Claim claim = read_claim(json(claim12));
  EXPECT_EQ(claim.kind, ClaimKind::NewItem);
  EXPECT_EQ(claim.course, "CS 101");
  ASSERT_TRUE(claim.item);
  EXPECT_EQ(claim.item->title, "Essay");
  EXPECT_EQ(claim.evidence, "ev");

  const Claim unreadable{};
  struct Case {
    const char* text;
  };
  // In order: 11 and 13 claim elements instead of 12, an item of 4 and then 6 instead of 5, and a
  // resolution of 0 and then 2 instead of 1. An empty array is thus refused as a resolution
  // although an empty object is accepted.
  for (const char* text : {
           R"(["new_item", "CS 101", null, null, null, null, null, "ev", "why", 0.5, "model"])",
           R"(["new_item", "CS 101", null, null, null, null, null, "ev", "why", 0.5, "model",
               null, null])",
           R"(["new_item", "CS 101", null, null, null, ["Essay", null, "task", 1.5], null, "ev",
               "why", 0.5, "model", null])",
           R"(["new_item", "CS 101", null, null, null, ["Essay", null, "task", 1.5, 2, 0], null,
               "ev", "why", 0.5, "model", null])",
           R"(["change", null, null, null, null, null, null, "ev", "why", 0.5, "model", []])",
           R"(["change", null, null, null, null, null, null, "ev", "why", 0.5, "model",
               ["a", "b"]])",
       }) {
    EXPECT_EQ(read_claim(json(text)), unreadable) << text;
  }
}

TEST(MailRecords, ReadsMailboxes) {
  // Only the address decides whether a mailbox is kept. `a1` stays despite a status in the wrong
  // case, which reads as Unrecognised, and a text `"true"` does not set a flag. Addresses with
  // control characters or the line separator U+2028 are skipped, as is a middle dot with spaces
  // around it, while `x·y` passes.
  JsonValue boxes = json(R"([
      {"address_id": "", "status": "active"},
      {"status": "active"},
      {"address_id": "a1", "status": "Active", "unbound": "true"},
      {"address_id": "a2", "status": "paused_send", "unbound": true, "unauthenticated": true,
       "expired": false, "reenabled_at": "2025-09-03T14:05:00Z"},
      {"address_id": "a3", "reenabled_at": "2025-09-03"},
      {"address_id": "line\nbreak", "status": "active"},
      {"address_id": "tab\there", "status": "active"},
      {"address_id": "del\u007f", "status": "active"},
      {"address_id": "c1\u0085", "status": "active"},
      {"address_id": "sep\u2028", "status": "active"},
      {"address_id": "x · y", "status": "active"},
      {"address_id": "x·y", "status": "active"},
      "not an object",
      {"address_id": 7}
  ])");
  // The limit is 200 characters: 200 pass and 201 do not. The third address is 198 letters plus
  // two two-byte characters, so 200 characters in 202 bytes, and would be refused if bytes were
  // counted.
  boxes.push_back({{"address_id", std::string(200, 'a')}});
  boxes.push_back({{"address_id", std::string(201, 'a')}});
  boxes.push_back({{"address_id", std::string(198, 'a') + "\xC3\xA9\xC3\xA9"}});  // by characters
  std::vector<Mailbox> read;
  // The position is carried from call to call, and the loop ends only because `parse_mailbox`
  // advances it past skipped entries as well as the returned one.
  std::size_t pos = 0;
  while (auto box = parse_mailbox(boxes, pos)) read.push_back(*box);
  ASSERT_EQ(read.size(), 6u);
  EXPECT_EQ(read[0].address_id, "a1");
  EXPECT_EQ(read[0].status, MailboxStatus::Unrecognised);
  EXPECT_FALSE(read[0].unbound);
  EXPECT_EQ(read[1].address_id, "a2");
  EXPECT_EQ(read[1].status, MailboxStatus::PausedSend);
  EXPECT_TRUE(read[1].unbound);
  EXPECT_TRUE(read[1].unauthenticated);
  EXPECT_FALSE(read[1].expired);
  EXPECT_EQ(read[1].reenabled_at, utc(2025, 9, 3, 14, 5, 0));
  EXPECT_EQ(read[2].address_id, "a3");
  EXPECT_FALSE(read[2].reenabled_at);
  EXPECT_EQ(read[3].address_id, "x·y");
  EXPECT_EQ(read[4].address_id, std::string(200, 'a'));
  EXPECT_EQ(read[5].address_id.size(), 202u);

  std::size_t none = 0;
  EXPECT_FALSE(parse_mailbox(JsonValue::object(), none));
}

// The accepted list is b, c, d while the raw array is a, b, c, d, so equal indexes do not match.
// The pairing has to skip the rejected entry again; otherwise each message would meet the entry
// before its own and b would receive the id of a.
TEST(MailRecords, PairsAcceptedMessagesWithJudgmentIds) {
  const std::string id_c = "0123abcd-4567-89ab-cdef-0123456789ab";
  JsonValue a = valid_message();
  a["uid"] = "mail:a";
  a["phase"] = "Live";  // rejected
  // Well formed, so only the rejection of its message can keep this id out of the result.
  a["judgment_id"] = "ffffffff-ffff-ffff-ffff-ffffffffffff";
  JsonValue b = valid_message();
  b["uid"] = "mail:b";
  JsonValue c = valid_message();
  c["uid"] = "mail:c";
  c["judgment_id"] = id_c;
  JsonValue d = valid_message();
  d["uid"] = "mail:d";
  // The same id as `id_c` but in upper case, which is not accepted as a judgment id. The message d
  // stays accepted and simply yields no pair, as b does with no id at all.
  d["judgment_id"] = "0123ABCD-4567-89AB-CDEF-0123456789AB";
  JsonValue raw = JsonValue::array({a, b, c, d});

  std::vector<MailMessage> messages;
  for (const auto& entry : raw) {
    if (auto m = parse_mail_message(entry)) messages.push_back(*m);
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t message_pos = 0, raw_pos = 0;
  // One call may pass over several messages without an id before it returns: the first yields c,
  // the second finds nothing usable in d and ends the loop.
  while (auto pair = next_message_judgment_id(messages, message_pos, raw, raw_pos)) {
    pairs.push_back(*pair);
  }
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"mail:c", id_c}}));
}

// The pull over a loopback fake service.
struct MailPull : testing::ServicePassFixture {};

TEST_F(MailPull, PullMailAcknowledgesAndReadsTheMessages) {
  const JsonValue message = json(R"({"uid": "mail:abc", "authenticity": "aligned",
      "phase": "live", "ordering_date": "2025-09-03T14:05:00Z", "sender_addr": "x@uni.edu",
      "claims": [], "judgment_id": "1123abcd-4567-89ab-cdef-0123456789ab"})");
  // One scripted reply for each of the three pulls below, in order: a good one with one rejected
  // entry, one without `messages`, and an HTTP failure.
  service.script("/mail-pull",
                 {testing::FakeReply::json(
                      JsonValue{{"messages", {message, json(R"({"uid": 3})")}}, {"more", true}}),
                  testing::FakeReply::json(json(R"({"mailboxes": []})")),
                  testing::FakeReply::json(JsonValue{{"error", "down"}}, 502)});
  const std::vector<std::string> ack = {"mail:old", "mail:older"};
  auto first = pull_mail(client, ack);
  ASSERT_TRUE(first) << cloud::fmt_service_error(first.error());
  // Compared as text, so the space after each colon and comma is part of the expectation, along
  // with the order of the ids.
  EXPECT_EQ(service.last_request().body, R"({"ack": ["mail:old", "mail:older"]})");
  ASSERT_EQ(first->messages.size(), 1u);
  EXPECT_EQ(first->unreadable, 1u);
  EXPECT_EQ(first->judgment_ids.at("mail:abc"), "1123abcd-4567-89ab-cdef-0123456789ab");
  EXPECT_TRUE(first->more);

  auto second = pull_mail(client, {});
  ASSERT_FALSE(second);
  // The reply parsed as JSON and even has a `mailboxes` array; the missing `messages` alone turns
  // the whole pull into an error.
  EXPECT_EQ(second.error(), cloud::ServiceError::unreadable("the reply has no `messages` array"));
  // With nothing to acknowledge the key is still sent, with an empty array.
  EXPECT_EQ(service.last_request().body, R"({"ack": []})");
  auto third = pull_mail(client, {});
  ASSERT_FALSE(third);
  // The status and the text under `error` in the body both reach the caller.
  EXPECT_EQ(third.error(), cloud::ServiceError::http(502, "down"));
}

TEST(MailRecords, ReadsAWholePullReply) {
  JsonValue rejected = valid_message();
  rejected["sender_addr"] = "";
  JsonValue first = valid_message();
  first["judgment_id"] = "0123abcd-4567-89ab-cdef-0123456789ab";
  JsonValue second = valid_message();  // same uid: its pair comes later and wins
  second["judgment_id"] = "1123abcd-4567-89ab-cdef-0123456789ab";
  JsonValue reply = {{"messages", JsonValue::array({first, rejected, second})},
                     {"mailboxes", json(R"([{"address_id": "a1", "status": "active"}])")},
                     {"more", true}};
  auto read = read_mail_pull_reply(reply);
  ASSERT_TRUE(read);
  // Both messages with the same uid are kept, since only the id map is keyed by uid. The two pairs
  // collapse into one entry holding the later id.
  EXPECT_EQ(read->messages.size(), 2u);
  EXPECT_EQ(read->unreadable, 1u);
  EXPECT_EQ(
      read->judgment_ids,
      (std::map<std::string, std::string>{{"mail:abc", "1123abcd-4567-89ab-cdef-0123456789ab"}}));
  ASSERT_EQ(read->mailboxes.size(), 1u);
  EXPECT_EQ(read->mailboxes[0].status, MailboxStatus::Active);
  EXPECT_TRUE(read->more);

  // Only `messages` is required. A `mailboxes` that is not an array reads as empty, and `more`
  // must be a JSON boolean, so `"yes"` counts as false.
  auto bare = read_mail_pull_reply(json(R"({"messages": [], "mailboxes": {}, "more": "yes"})"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->mailboxes.empty());
  EXPECT_FALSE(bare->more);
  for (const char* text : {R"({})", R"({"messages": {}})", R"([])", "null"}) {
    auto error = read_mail_pull_reply(json(text));
    ASSERT_FALSE(error) << text;
    EXPECT_EQ(error.error(), "the reply has no `messages` array");
  }
}

TEST(MailRecords, KeysClaimsAndHoldsThemPastTheLimit) {
  EXPECT_EQ(claim_key("mail:abc", 2), "mail:abc:2");
  // Counts on both sides of `kHoldLimit`, which is 3: 2 is still below it, 3 has reached it, and 7
  // shows that larger counts qualify too. A key that is not in the map counts as never held.
  const HeldCounts held = {{"mail:a:0", 2}, {"mail:a:1", 3}, {"mail:b:0", 7}};
  EXPECT_FALSE(held_past_limit(held, "mail:a:0"));
  EXPECT_TRUE(held_past_limit(held, "mail:a:1"));
  EXPECT_TRUE(held_past_limit(held, "mail:b:0"));
  EXPECT_FALSE(held_past_limit(held, "mail:c:0"));
  EXPECT_FALSE(held_past_limit({}, "mail:a:1"));
}

}  // namespace
}  // namespace brisol::mail
