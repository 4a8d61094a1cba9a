/*
 * Tests the candidate order and cut on plain structs, and the questions themselves against a fake
 * service. The WhichItem fixture builds messages and a note index, calls ask_which_item through
 * ask(), and reads the posted bodies back through bodies(). Its state member lives for a whole
 * test, so several ask() calls in one test act as one run. Held counts come from a file in the
 * temporary vault.
 */
#include "mail/mail_which_item.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/fake_service.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"

namespace brisol::mail {
namespace {

using testing::FakeReply;
using testing::FakeService;
using testing::TempDir;
using namespace std::chrono_literals;

// Due distances in the tests are measured from this fixed day, not from the real date.
const Date kWhichToday{std::chrono::year{2026} / 3 / 4};

// The id also goes into the path and title, so it is copied here and not moved.
MailNoteIndexEntry index_task(std::string id, std::string folder, JsonValue due) {
  MailNoteIndexEntry e;
  e.id = id;
  e.path = folder + "/" + id + ".md";
  e.folder = folder;
  e.title = "Title " + id;
  e.course = "CS 101";
  e.due = std::move(due);
  return e;
}

// An unmatched due change naming the course.
Claim change(std::string course = "CS 101") {
  Claim c;
  c.kind = ClaimKind::Change;
  c.course = std::move(course);
  c.target = "the report";
  c.field = ChangeField::Due;
  c.value = "2026-03-12";
  c.evidence = "ev";
  c.why = "why";
  c.confidence = 0.9;
  c.source = ClaimSource::Template;
  return c;
}

// Claims are identified by this uid plus their position in `claims`, so the order passed in fixes
// the indexes the tests expect.
MailMessage message(std::string uid, std::vector<Claim> claims) {
  MailMessage m;
  m.uid = std::move(uid);
  m.aligned = true;
  m.phase = MailPhase::Backfill;
  m.sender_addr = "prof@uni.edu";
  m.claims = std::move(claims);
  return m;
}

// `scope` is declared after `fake`, so it is destroyed first and the fake platform outlives its
// installation.
struct WhichItem : ::testing::Test {
  TempDir vault;
  FakeService service;
  cloud::CloudClient client;
  platform::FakePlatform fake;
  std::optional<platform::ScopedPlatform> scope;
  WhichItemState state;
  void SetUp() override {
    scope.emplace(fake);
    client.api_base = service.base_url();
  }
  // Reads the held counts from the vault on every call, so a test must write that file before
  // asking. The pass starts at the fake clock's current reading.
  std::set<ClaimId> ask(std::vector<MailMessage>& messages,
                        const std::vector<MailNoteIndexEntry>& index,
                        std::chrono::nanoseconds budget = 900s) {
    HeldClaims held = read_held_claims(vault.path());
    return ask_which_item(messages, index, kWhichToday, 1, held, state, client, fake.monotonic,
                          budget);
  }
  // Requests add up over the ask() calls of a test, so the counts expected after a second call
  // include the first.
  std::vector<JsonValue> bodies() const {
    std::vector<JsonValue> out;
    for (const auto& r : service.requests()) {
      if (r.path == "/mail-resolve") out.push_back(*parse_json(r.body));
    }
    return out;
  }
};

TEST(MailCandidates, ManyCandidatesAreCutByArchiveDueDistanceAndId) {
  using std::chrono::year_month_day;
  const year_month_day today = *parse_iso_date("2026-03-04");
  struct Entry {
    std::string id;
    std::string title;
    bool archived;
    JsonValue due;
  };
  // 250 filler entries, archived and undated, then the ones the order must put first.
  std::vector<Entry> entries;
  // All fillers rank 3 and stand first in the input, so the later entries can only lead the result
  // through sorting.
  for (int i = 0; i < 250; ++i) {
    entries.push_back({fmt::format("task_f{:09}", i), "A filler", true, nullptr});
  }
  entries.push_back({"task_z", "A", false, "2026-03-05T09:00"});  // one day off
  entries.push_back({"task_b", "Z", false, "2026-03-03"});        // one day off, smaller id
  entries.push_back({"task_c", "B", false, "2026-03-04"});        // due today
  entries.push_back({"task_d", "C", false, "next friday"});       // a due in words: undated
  entries.push_back({"task_e", "D", false, 20260304});            // not a text: undated
  entries.push_back({"task_a", "E", true, "2026-03-04"});         // archived
  entries.push_back({"task_g", "F", false, "2026-13-01"});        // no valid date
  const auto facts = [](const Entry& e) { return MailCandidateFacts{e.archived, &e.due, e.id}; };
  std::vector<Entry> kept = entries;
  keep_mail_candidates(kept, today, facts);
  ASSERT_EQ(kept.size(), kMailCandidateLimit);
  std::vector<std::string> first;
  for (std::size_t i = 0; i < 7; ++i) first.push_back(kept[i].id);
  // Keys in order: task_c (0, 0), then task_b and task_z (0, 1) by id, then task_d, task_e and
  // task_g (1, 0) by id, then task_a (2, 0).
  EXPECT_EQ(first, (std::vector<std::string>{"task_c", "task_b", "task_z", "task_d", "task_e",
                                             "task_g", "task_a"}));
  // The seven special entries leave room for 193 fillers, which tie on rank and so follow by id.
  EXPECT_EQ(kept[7].id, "task_f000000000");

  // The last seven entries in input order. task_z stays in front although task_c is nearer,
  // because no sort takes place.
  std::vector<Entry> few(entries.end() - 7, entries.end());
  keep_mail_candidates(few, today, facts);
  EXPECT_EQ(few.front().id, "task_z");  // 200 or fewer: the given order stands
}

TEST(MailCandidates, KeepTheirOrderWhenEqual) {
  struct Candidate {
    std::int64_t r1;
    std::int32_t r2;
    std::string text;
    std::string tag;
  };
  // Rank 0 puts "low" first despite its text "z"; then rank2 -1 puts "neg" ahead of the two equal
  // entries, which only their positions 0 and 2 separate.
  std::vector<Candidate> list = {
      {1, 0, "a", "first"}, {0, 5, "z", "low"}, {1, 0, "a", "second"}, {1, -1, "b", "neg"}};
  std::vector<std::pair<Candidate, std::size_t>> keyed;
  for (std::size_t i = 0; i < list.size(); ++i) keyed.emplace_back(list[i], i);
  const auto key = [](const auto& c) {
    return MailCandidateKey{c.first.r1, c.first.r2, c.first.text, c.second};
  };
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    return mail_candidate_order(key(a), key(b));
  });
  EXPECT_EQ(keyed[0].first.tag, "low");
  EXPECT_EQ(keyed[1].first.tag, "neg");
  EXPECT_EQ(keyed[2].first.tag, "first");
  EXPECT_EQ(keyed[3].first.tag, "second");
}

TEST_F(WhichItem, ClaimsGoInChunksOfFifteenWithTheSameCandidatesAndAnswersResolveThem) {
  // 31 claims with a course fill chunks of 15, 15 and 1. The 32nd, at index 31, loses its course
  // below.
  std::vector<Claim> claims(31, change());
  claims.push_back(change("") /* no course is never asked */);
  claims.back().course.reset();
  std::vector<MailMessage> messages = {message("mail:abc", claims)};
  const std::vector<MailNoteIndexEntry> index = {index_task("t1", "tasks", "2026-03-10"),
                                                 index_task("t2", "tasks", nullptr)};
  // Index 0 is answered twice and index 2 names a note that was not sent. Both belong to the first
  // chunk, so a later chunk that gets this reply takes nothing from it.
  service.reply("/mail-resolve",
                FakeReply::json({{"answers",
                                  {{{"uid", "mail:abc"}, {"index", 0}, {"target_id", "t1"}},
                                   {{"uid", "mail:abc"}, {"index", 0}, {"target_id", "t2"}},
                                   {{"uid", "mail:abc"}, {"index", 2}, {"target_id", "t9"}}}}}));
  const std::set<ClaimId> waiting = ask(messages, index);
  const auto sent = bodies();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["claims"].size(), 15u);
  EXPECT_EQ(sent[1]["claims"].size(), 15u);
  EXPECT_EQ(sent[2]["claims"].size(), 1u);
  EXPECT_EQ(canonical_json(sent[0]["candidates"]),
            R"([{"due": "2026-03-10", "id": "t1", "title": "Title t1"}, )"
            R"({"due": null, "id": "t2", "title": "Title t2"}])");
  EXPECT_EQ(sent[2]["candidates"], sent[0]["candidates"]);
  // The first answer wins; a target that was not sent resolves to no target.
  EXPECT_EQ(messages[0].claims[0].resolution, Resolution{"t1"});
  EXPECT_EQ(messages[0].claims[2].resolution, Resolution{});
  // Index 1 was sent but not answered, so it has no resolution and stays among the waiting claims
  // below.
  EXPECT_FALSE(messages[0].claims[1].resolution);
  EXPECT_FALSE(waiting.contains(ClaimId{"mail:abc", 0}));
  EXPECT_TRUE(waiting.contains(ClaimId{"mail:abc", 1}));
  // Without a course a claim is not in question, so it is missing from the waiting set although
  // nothing resolved it.
  EXPECT_FALSE(waiting.contains(ClaimId{"mail:abc", 31}));
}

TEST_F(WhichItem, BeyondTwoHundredCandidatesOpenDatedAndNearestComeFirst) {
  std::vector<MailNoteIndexEntry> index;
  for (int i = 0; i < 250; ++i) {
    const bool archived = i % 5 == 0;
    JsonValue due =
        i % 7 == 0 ? JsonValue(nullptr) : JsonValue(fmt::format("2026-03-{:02}T09:00", 1 + i % 28));
    // Ids run against the index order, from t249 down to t000, so sorting by id can be told apart
    // from keeping the given order.
    index.push_back(
        index_task(fmt::format("t{:03}", 249 - i), archived ? "archive" : "tasks", due));
  }
  const auto kept = which_item_candidates(index, "CS 101", kWhichToday);
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front()->folder, "tasks");
  // Open notes due today have i % 28 == 3. The highest such i are 227 and 199, so t022 and t050
  // lead the result.
  EXPECT_EQ(kept.front()->due, "2026-03-04T09:00");
  // 50 archived notes: all 200 kept are open ones.
  EXPECT_TRUE(
      std::all_of(kept.begin(), kept.end(), [](const auto* e) { return e->folder == "tasks"; }));
  // Ties keep the id order.
  EXPECT_LT(kept[0]->id, kept[1]->id);
  const std::vector<MailNoteIndexEntry> few(index.begin(), index.begin() + 150);
  const auto same = which_item_candidates(few, "CS 101", kWhichToday);
  EXPECT_EQ(same.size(), 150u);
  // At i = 0 the note is archived and undated and would sort near the end, but 150 entries are
  // under the limit and keep their order.
  EXPECT_EQ(same.front()->id, "t249");
}

TEST_F(WhichItem, RateLimitsStopTheQuestionsAndOtherRefusalsDoNot) {
  // 16 claims make two chunks, of 15 and 1, so a stop after the first shows in the number of
  // requests.
  std::vector<MailMessage> messages = {message("mail:a", std::vector<Claim>(16, change()))};
  const std::vector<MailNoteIndexEntry> index = {index_task("t1", "tasks", nullptr)};
  service.reply("/mail-resolve", FakeReply::json({{"error", "nope"}}, 404));
  // A refused chunk writes no resolution, so all 16 claims are still in question.
  EXPECT_EQ(ask(messages, index).size(), 16u);
  EXPECT_EQ(bodies().size(), 2u);  // the second chunk still goes
  EXPECT_EQ(could_not_ask_line(state),
            "mail: could not ask which item (the service refused); left for the next slot");

  service.reply("/mail-resolve", FakeReply::json({{"error", "slow down"}}, 429));
  std::vector<MailMessage> more = {message("mail:b", std::vector<Claim>(16, change()))};
  ask(more, index);
  // Two requests from the first call plus one now: the 429 stops the run before the second chunk.
  EXPECT_EQ(bodies().size(), 3u);
  ASSERT_TRUE(state.stop_reason);
  // The refusal from the 404 is still in `state`, but the stop reason is the one reported.
  EXPECT_NE(could_not_ask_line(state)->find("rate limited"), std::string::npos);
  std::vector<MailMessage> later = {message("mail:c", {change()})};
  ask(later, index);
  EXPECT_EQ(bodies().size(), 3u);  // nothing more in this run
}

TEST_F(WhichItem, AClaimHeldPastTheLimitIsNotAskedAgain) {
  // Keys are the uid and the claim's position. Counts 3 and 7 are past the limit, 2 is not, and
  // mail:c has no count yet.
  testing::write_file(vault.path() / "state" / std::string(kHeldClaimsFile),
                      R"({"mail:a:0": 3, "mail:a:1": 2, "mail:b:0": 7})");
  std::vector<MailMessage> messages = {message("mail:a", {change(), change()}),
                                       message("mail:b", {change()}),
                                       message("mail:c", {change()})};
  service.reply("/mail-resolve", FakeReply::json({{"answers", JsonValue::array()}}));
  ask(messages, {index_task("t1", "tasks", nullptr), index_task("t2", "tasks", nullptr)});
  const auto sent = bodies();
  ASSERT_EQ(sent.size(), 1u);
  // The two claims come from different messages but name the same course, so they share one
  // request.
  EXPECT_EQ(canonical_json(sent[0]["claims"]),
            R"([{"index": 1, "uid": "mail:a"}, {"index": 0, "uid": "mail:c"}])");
}

TEST_F(WhichItem, NoQuestionWhenTheTimeIsUp) {
  std::vector<MailMessage> messages = {message("mail:a", {change()})};
  // With 119 s the time check fails before the first chunk, while the default of 900 s lets the
  // other tests ask. The claim stays in question.
  EXPECT_EQ(ask(messages, {index_task("t1", "tasks", nullptr)}, 119s).size(), 1u);
  EXPECT_TRUE(bodies().empty());
  EXPECT_EQ(could_not_ask_line(state),
            "mail: could not ask which item (out of time); left for the next slot");
}

}  // namespace
}  // namespace brisol::mail
