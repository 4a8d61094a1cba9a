#include "sync/sync_exchange.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "journal/journal.hpp"
#include "journal/journal_reader.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_service.hpp"
#include "support/support.hpp"
#include "support/sync_records.hpp"
#include "support/windows_skips.hpp"
#include "sync/sync_state.hpp"
#include "text/canonical_json.hpp"

namespace brisol::sync {
namespace {

using testing::FakeReply;
using testing::read_file;
using testing::write_file;

std::chrono::system_clock::time_point at(int day, int hour, int minute = 0) {
  return std::chrono::sys_days(std::chrono::year(2026) / 3 / day) + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

JsonValue record(std::string ts, std::string path, std::int64_t seq, std::string device = "desk") {
  return testing::status_set_record(std::move(ts), std::move(path), seq, std::move(device));
}

// One desktop: a vault linked to the shared fake account, its own device name, a pinned clock.
class Desktop {
 public:
  Desktop(testing::FakeService& service, std::string device) : service_(service) {
    fake_.clock = at(4, 8);
    fake_.environment["BRISOL_DEVICE"] = std::move(device);
  }
  const std::filesystem::path& vault() const { return dir_.path(); }
  std::filesystem::path operator/(std::string_view rel) const { return dir_ / rel; }
  platform::FakePlatform& platform() { return fake_; }

  void journal(const JsonValue& r) const {
    ASSERT_TRUE(journal::append_jsonl_record(dir_ / "state/journal", r));
  }

  SyncOutcome sync(SyncDirection direction = SyncDirection::kBoth,
                   std::optional<std::string> base = std::nullopt) {
    platform::ScopedPlatform scoped(fake_);
    cloud::CloudClient client;
    client.api_base = base.value_or(service_.base_url());
    client.anon_key = "anon-1";
    client.access_token = platform::SecretText("tok-1");
    SyncOutcome outcome;
    run_sync({dir_.path(), direction, "acct-1", "local-runner", std::nullopt}, client, outcome);
    return outcome;
  }

 private:
  testing::TempDir dir_;
  testing::FakeService& service_;
  platform::FakePlatform fake_;
};

// The body of the last /sync-push.
JsonValue last_push(const testing::FakeService& service) {
  const auto requests = service.requests();
  for (auto r = requests.rbegin(); r != requests.rend(); ++r) {
    if (r->path == "/sync-push") return parse_json(r->body).value();
  }
  return nullptr;
}

std::size_t count_paths(const testing::FakeService& service, std::string_view path) {
  std::size_t n = 0;
  for (const auto& r : service.requests()) n += r.path == path ? 1 : 0;
  return n;
}

TEST(CloudSyncExchange, FirstRunPullsThenPushesWithTheDeviceId) {
  testing::FakeService service;
  service.require_auth("tok-1", "anon-1");
  auto account = service.serve_sync();
  Desktop desk(service, "desk");
  desk.journal(record("2026-03-04T07:00:00.000Z", "tasks/a.md", 1));
  write_file(desk / "tasks/a.md", "---\nid: task_0123456789\n---\nbody\r\n");
  const SyncOutcome out = desk.sync();
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "sync: 0 record(s) and 0 note(s) down; 0 applied, 0 card(s), 0 refused",
                           "sync: 1 record(s) and 1 note(s) up"}));
  EXPECT_TRUE(out.failures.empty());
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/sync-pull?records_after=0&notes_after=0&limit=500");
  const JsonValue push = parse_json(requests[1].body).value();
  EXPECT_EQ(push["device"], sha256_hex("acct-1\ndesk").substr(0, 16));
  const std::string body = canonical_json(record("2026-03-04T07:00:00.000Z", "tasks/a.md", 1));
  EXPECT_EQ(push["records"], JsonValue::array({{{"body", body}, {"hash", sha256_hex(body)}}}));
  // Note texts go with LF line ends.
  EXPECT_EQ(push["notes"], JsonValue::array({{{"body", "---\nid: task_0123456789\n---\nbody\n"},
                                              {"path", "tasks/a.md"}}}));
  const SyncCursor cursor = read_sync_cursor(desk.vault()).value();
  EXPECT_EQ(cursor.pushed_through, "2026-03-04T07:00:00.000Z");
  EXPECT_EQ(cursor.boundary, std::vector<std::string>{sha256_hex(body)});
  EXPECT_TRUE(cursor.pulled_to_end);
  EXPECT_EQ(cursor.record_cursor, 0);
}

TEST(CloudSyncExchange, BatchesOf500AndThreeMebibytes) {
  testing::FakeService service;
  auto account = service.serve_sync();
  Desktop desk(service, "desk");
  for (int i = 0; i < 600; ++i) {
    desk.journal(
        record(fmt::format("2026-03-04T07:{:02}:{:02}.000Z", i / 60, i % 60), "tasks/a.md", i + 1));
  }
  for (int i = 0; i < 520; ++i) {
    write_file(desk / fmt::format("tasks/n{:03}.md", i),
               fmt::format("---\nid: task_{:010}\n---\n", i));
  }
  desk.sync(SyncDirection::kPush);
  JsonValue push = last_push(service);
  EXPECT_EQ(push["records"].size(), 500u);
  EXPECT_EQ(push["notes"].size(), 500u);
  desk.sync(SyncDirection::kPush);
  push = last_push(service);
  EXPECT_EQ(push["records"].size(), 100u);
  EXPECT_EQ(push["notes"].size(), 20u);
  desk.sync(SyncDirection::kPush);
  push = last_push(service);
  EXPECT_EQ(push["records"].size(), 0u);
  EXPECT_EQ(push["notes"].size(), 0u);
  EXPECT_EQ(account->records().size(), 600u);

  // Large notes share the byte budget with the records taken before them.
  Desktop big(service, "big");
  for (int i = 0; i < 30; ++i) {
    const std::string head = fmt::format("---\nid: task_{:010}\n---\n", i);
    write_file(big / fmt::format("tasks/b{:02}.md", i),
               head + std::string(120000 - head.size(), 'a' + i % 26));
  }
  big.sync(SyncDirection::kPush);
  push = last_push(service);
  std::size_t sum = 0;
  for (const auto& item : push["notes"]) sum += canonical_json(item).size();
  EXPECT_EQ(push["notes"].size(), 26u);
  EXPECT_LE(sum, kPushByteLimit);
  big.sync(SyncDirection::kPush);
  EXPECT_EQ(last_push(service)["notes"].size(), 4u);
}

// A record whose canonical text is exactly `size` bytes.
JsonValue record_of_size(std::size_t size, std::string ts) {
  JsonValue r = record(std::move(ts), "tasks/a.md", 1);
  r["evidence"] = "";
  const std::size_t base = canonical_json(r).size();
  r["evidence"] = std::string(size - base, 'e');
  return r;
}

TEST(CloudSyncExchange, SizeLimitsOfRecordsAndNotes) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kLinuxOnlyNamesOnWindows);
  testing::FakeService service;
  service.serve_sync();
  Desktop desk(service, "desk");
  desk.journal(record_of_size(16384, "2026-03-04T07:00:00.000Z"));
  desk.journal(record_of_size(16385, "2026-03-04T07:00:01.000Z"));
  const std::string head = "---\nid: task_0123456789\n---\n";
  write_file(desk / "tasks/fits.md", head + std::string(131072 - head.size(), 'b'));
  write_file(desk / "tasks/over.md", head + std::string(131073 - head.size(), 'b'));
  write_file(desk / "tasks/empty.md", "");
  write_file(desk / "tasks/withnul.md", std::string("---\na: 1\n---\n\0", 14));
  write_file(desk / "tasks/caf\xc3\xa9.md", head);
  write_file(desk / "tasks/CON.md", head);
  const std::vector<std::string> reported = {
      "sync: tasks/CON.md has a name the account cannot store (letters, digits, spaces and . _ - "
      "only); it stays on this machine until it is renamed",
      "sync: tasks/caf\xc3\xa9.md has a name the account cannot store (letters, digits, spaces "
      "and . _ - only); it stays on this machine until it is renamed",
      "sync: tasks/empty.md is empty or contains a character the account cannot store; it stays "
      "on this machine until it has real content",
      "sync: tasks/over.md is too large to send (131073 bytes); it stays on this machine",
      "sync: tasks/withnul.md is empty or contains a character the account cannot store; it stays "
      "on this machine until it has real content"};
  std::vector<std::string> first = {
      "sync: one journal record is too large to send (16385 bytes); it stays in the journal"};
  first.insert(first.end(), reported.begin(), reported.end());
  first.push_back("sync: 1 record(s) and 1 note(s) up");
  EXPECT_EQ(desk.sync(SyncDirection::kPush).lines, first);
  JsonValue push = last_push(service);
  ASSERT_EQ(push["records"].size(), 1u);
  EXPECT_EQ(push["records"][0]["body"].get<std::string>().size(), 16384u);
  ASSERT_EQ(push["notes"].size(), 1u);
  EXPECT_EQ(push["notes"][0]["path"], "tasks/fits.md");
  // Reported again on every run; the too-large record stays unsent (it sits at pushed_through
  // only when it was the last one sent, so it is loaded again and reported again).
  std::vector<std::string> second = {
      "sync: one journal record is too large to send (16385 bytes); it stays in the journal"};
  second.insert(second.end(), reported.begin(), reported.end());
  second.push_back("sync: 0 record(s) and 0 note(s) up");
  EXPECT_EQ(desk.sync(SyncDirection::kPush).lines, second);
  push = last_push(service);
  EXPECT_TRUE(push["records"].empty());
  EXPECT_TRUE(push["notes"].empty());
}

// A note without a valid id (written by hand, no planning run since) stays here, saying so at
// every sync: a desktop that pulled it would give it an id of its own and journal it as its
// student's, and two such notes written under one name would sync as one. Once it has its id it
// goes up.
TEST(CloudSyncExchange, ANoteWithoutAnIdStaysHereUntilItHasOne) {
  testing::FakeService service;
  service.serve_sync();
  Desktop desk(service, "desk");
  write_file(desk / "tasks/hand.md", "---\ntitle: Hand\n---\nby hand\n");
  write_file(desk / "tasks/odd.md", "---\nid: 42\n---\nodd\n");
  const std::vector<std::string> waits = {
      "sync: tasks/hand.md has no id yet; it stays on this machine until a planning run gives it "
      "one",
      "sync: tasks/odd.md has no id yet; it stays on this machine until a planning run gives it "
      "one"};
  for (int run = 0; run < 2; ++run) {
    std::vector<std::string> lines = waits;
    lines.push_back("sync: 0 record(s) and 0 note(s) up");
    EXPECT_EQ(desk.sync(SyncDirection::kPush).lines, lines);
    EXPECT_TRUE(last_push(service)["notes"].empty());
  }
  write_file(desk / "tasks/hand.md", "---\ntitle: Hand\nid: task_0123456789\n---\nby hand\n");
  desk.sync(SyncDirection::kPush);
  const JsonValue notes = last_push(service)["notes"];
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["path"], "tasks/hand.md");
}

TEST(CloudSyncExchange, PushedThroughBoundaryAndFutureRecords) {
  testing::FakeService service;
  service.serve_sync();
  Desktop desk(service, "desk");
  desk.journal(record("2026-03-04T07:00:00.000Z", "tasks/a.md", 1));
  desk.journal(record("2026-03-04T07:00:00.000Z", "tasks/b.md", 2));
  desk.journal(record("2026-03-05T09:00:00.000Z", "tasks/c.md", 3));  // tomorrow
  desk.sync(SyncDirection::kPush);
  EXPECT_EQ(last_push(service)["records"].size(), 3u);
  SyncCursor cursor = read_sync_cursor(desk.vault()).value();
  EXPECT_EQ(cursor.pushed_through, "2026-03-04T07:00:00.000Z");
  EXPECT_EQ(cursor.boundary.size(), 2u);
  // The two at pushed_through are not sent again; the future one is, until its time has come.
  desk.sync(SyncDirection::kPush);
  JsonValue push = last_push(service);
  ASSERT_EQ(push["records"].size(), 1u);
  EXPECT_NE(push["records"][0]["body"].get<std::string>().find("tasks/c.md"), std::string::npos);
  desk.platform().clock = at(5, 10);
  desk.sync(SyncDirection::kPush);
  EXPECT_EQ(last_push(service)["records"].size(), 1u);
  EXPECT_EQ(read_sync_cursor(desk.vault())->pushed_through, "2026-03-05T09:00:00.000Z");
  desk.sync(SyncDirection::kPush);
  EXPECT_TRUE(last_push(service)["records"].empty());
}

TEST(CloudSyncExchange, WithheldCardsAndTheirRecordsStayHere) {
  testing::FakeService service;
  service.serve_sync();
  Desktop desk(service, "desk");
  write_file(desk / "approvals/amend.md",
             "---\nid: appr_00000000aa\ntype: approval\ncreated_by: agent:brisol.sync\n---\n");
  write_file(desk / "approvals/plain.md", "---\nid: appr_00000000bb\ntype: approval\n---\n");
  JsonValue create = record("2026-03-04T07:00:00.000Z", "approvals/amend.md", 1);
  create["op"] = "create";
  create["id"] = "appr_00000000aa";
  create["actor"] = "agent:brisol.sync";
  desk.journal(create);
  JsonValue answer = record("2026-03-04T07:01:00.000Z", "approvals/amend.md", 2);
  answer["id"] = "appr_00000000aa";
  desk.journal(answer);
  JsonValue supersede = record("2026-03-04T07:02:00.000Z", "tasks/a.md", 3);
  supersede["op"] = "supersede";
  desk.journal(supersede);
  desk.sync(SyncDirection::kPush);
  const JsonValue push = last_push(service);
  EXPECT_TRUE(push["records"].empty());
  ASSERT_EQ(push["notes"].size(), 1u);
  EXPECT_EQ(push["notes"][0]["path"], "approvals/plain.md");
}

// A hand copy carries its note's id until the id repair gives it one of its own; a write made to
// the copy before then is the copy's, and no other desktop may take it for the note's. The copy
// is the carrier the id repair will re-id: the one away from the id's place, or, while the note
// itself waits away from its place (another desktop moved it, and the pull does not move a note
// whose id two notes carry), the one no record put where it stands.
TEST(CloudSyncExchange, WritesToAHandCopyBeforeItsIdRepairStayHere) {
  struct Case {
    const char* name;
    const char* note_at;  // where the note with the id stands (its place is tasks/a.md)
    std::vector<std::string> pushed;
    bool moved_away = false;  // another desktop moved the note to tasks/z.md, not followed here
  };
  const std::vector<Case> cases = {
      {"note at its place", "tasks/a.md", {"create", "tasks/a.md"}},
      {"note archived at its place", "archive/a.md", {"create", "tasks/a.md", "move"}},
      // No record put either carrier where it stands: the one a write names keeps the id.
      {"note gone from its place", "tasks/z.md", {"create", "tasks/a.md", "tasks/b.md"}},
      {"note waiting away from its place", "tasks/a.md", {"create", "tasks/a.md", "move"}, true},
  };
  for (const Case& c : cases) {
    testing::FakeService service;
    service.serve_sync();
    Desktop desk(service, "desk");
    const std::string text = "---\nid: task_0123456789\nstatus: done\n---\n";
    JsonValue create = record("2026-03-04T07:00:00.000Z", "tasks/a.md", 1);
    create["op"] = "create";
    create["field"] = nullptr;
    create["old"] = nullptr;
    desk.journal(create);
    if (std::string(c.note_at) == "archive/a.md") {
      JsonValue archive = record("2026-03-04T07:01:00.000Z", "tasks/a.md", 2);
      archive["op"] = "move";
      archive["field"] = nullptr;
      archive["old"] = "tasks/a.md";
      archive["new"] = "archive/a.md";
      desk.journal(archive);
    }
    if (c.moved_away) {
      JsonValue move = record("2026-03-04T07:00:40.000Z", "tasks/a.md", 7, "other");
      move["op"] = "move";
      move["field"] = nullptr;
      move["old"] = "tasks/a.md";
      move["new"] = "tasks/z.md";
      desk.journal(move);
    }
    write_file(desk / c.note_at, text);
    write_file(desk / "tasks/b.md", text);
    // The note's own write (before any archive), and the copy's.
    desk.journal(record("2026-03-04T07:00:30.000Z", "tasks/a.md", 3));
    desk.journal(record("2026-03-04T07:02:00.000Z", "tasks/b.md", 4));
    const SyncOutcome outcome = desk.sync(SyncDirection::kPush);
    std::vector<std::string> pushed;
    for (const auto& request : service.requests()) {
      if (request.path != "/sync-push") continue;
      const JsonValue body = parse_json(request.body).value();
      for (const JsonValue& sent : body["records"]) {
        const JsonValue r = parse_json(sent["body"].get<std::string>()).value();
        pushed.push_back(r["op"] == "set" ? r["path"].get<std::string>()
                                          : r["op"].get<std::string>());
      }
    }
    EXPECT_EQ(pushed, c.pushed) << c.name << fmt::format("\n{}", fmt::join(outcome.lines, "\n"));
  }
}

// Which of two carriers of an id the repair leaves it with can change before the repair runs: a
// write kept back as a copy's is offered again by every push until the repair tells whose it is,
// never passed over by the push's cursor. Here the note waits at tasks/a.md away from its place,
// where a hand copy stands (tasks/b.md, the name another desktop moved the note to), and no record
// of this desktop says where it put the note (a vault carried over from another computer), so the
// note's own write is taken for the copy's. Then either another desktop moves the note on (the
// copy no longer stands at its place, and the write is the note's after all: it goes up), or the
// repair gives tasks/a.md an id of its own (the write is the copy's for good, and the cursor moves
// on).
TEST(CloudSyncExchange, AWriteKeptBackForTheIdRepairGoesUpOnceItIsTheNotes) {
  struct Case {
    const char* name;
    bool moved_on;  // else the repair re-ids tasks/a.md
    bool goes_up;
  };
  const std::vector<Case> cases = {{"moved on by another desktop", true, true},
                                   {"re-idd by the repair", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeService service;
    service.serve_sync();
    Desktop desk(service, "desk");
    const auto move = [](std::string ts, std::string from, std::string to, std::int64_t seq) {
      JsonValue r = record(std::move(ts), from, seq, "other");
      r["op"] = "move";
      r["field"] = nullptr;
      r["old"] = from;
      r["new"] = std::move(to);
      return r;
    };
    JsonValue create = record("2026-03-04T07:00:00.000Z", "tasks/a.md", 1, "other");
    create["op"] = "create";
    create["field"] = nullptr;
    create["old"] = nullptr;
    desk.journal(create);
    desk.journal(move("2026-03-04T07:00:40.000Z", "tasks/a.md", "tasks/b.md", 7));
    const std::string text = "---\nid: task_0123456789\nstatus: done\n---\n";
    write_file(desk / "tasks/a.md", text);
    write_file(desk / "tasks/b.md", text);
    const JsonValue write = record("2026-03-04T07:01:00.000Z", "tasks/a.md", 2);
    desk.journal(write);
    // A later record of another note takes the push past the kept write.
    JsonValue later = record("2026-03-04T07:02:00.000Z", "tasks/other.md", 3);
    later["id"] = "task_00000000ab";
    desk.journal(later);
    desk.sync(SyncDirection::kPush);
    const std::string kept = canonical_json(write);
    const auto sent = [&] {
      const JsonValue push = last_push(service);
      for (const JsonValue& r : push["records"]) {
        if (r["body"].get<std::string>() == kept) return true;
      }
      return false;
    };
    EXPECT_FALSE(sent());

    if (c.moved_on) {
      desk.journal(move("2026-03-04T07:03:00.000Z", "tasks/b.md", "tasks/z.md", 8));
    } else {
      JsonValue repair = record("2026-03-04T07:03:00.000Z", "tasks/a.md", 4);
      repair["actor"] = "system:idfix";
      repair["field"] = "id";
      repair["old"] = "task_0123456789";
      repair["new"] = "task_00000000cd";
      desk.journal(repair);
      write_file(desk / "tasks/a.md", "---\nid: task_00000000cd\nstatus: done\n---\n");
    }
    desk.sync(SyncDirection::kPush);
    EXPECT_EQ(sent(), c.goes_up);
    // Decided either way, the cursor moves on: nothing is offered again.
    desk.sync(SyncDirection::kPush);
    EXPECT_TRUE(last_push(service)["records"].empty()) << canonical_json(last_push(service));
  }
}

// A note named by a write a process left unfinished waits, text and removal alike, until that write
// has landed: the other desktops would otherwise take its half-made state for a hand edit.
TEST(CloudSyncExchange, NotesAnUnfinishedWriteHoldsBackWaitForIt) {
  testing::FakeService service;
  service.serve_sync();
  Desktop desk(service, "desk");
  write_file(desk / "tasks/a.md", "---\nid: task_000000000a\na: 1\n---\n");
  write_file(desk / "tasks/c.md", "---\nid: task_000000000c\nc: 1\n---\n");
  desk.sync(SyncDirection::kPush);
  write_file(desk / "tasks/a.md", "---\nid: task_000000000a\na: 2\n---\n");
  write_file(desk / "tasks/b.md", "---\nid: task_000000000b\nb: 1\n---\n");
  std::filesystem::remove(desk / "tasks/c.md");
  JsonValue moved = record("2026-03-04T07:00:00.000Z", "tasks/c.md", 1);
  moved["op"] = "move";
  moved["field"] = nullptr;
  moved["old"] = "tasks/c.md";
  moved["new"] = "archive/c.md";
  write_file(desk / "state/.unfinished-999999-0",
             canonical_json(record("2026-03-04T07:00:00.000Z", "tasks/a.md", 2)) + "\r\n" +
                 canonical_json(moved) + "\r\n");
  desk.sync(SyncDirection::kPush);
  EXPECT_EQ(last_push(service)["notes"],
            JsonValue::array(
                {{{"body", "---\nid: task_000000000b\nb: 1\n---\n"}, {"path", "tasks/b.md"}}}));

  write_file(desk / "tasks/b.md", "---\nid: task_000000000b\nb: 2\n---\n");
  std::filesystem::remove(desk / "state/.unfinished-999999-0");
  desk.sync(SyncDirection::kPush);
  EXPECT_EQ(
      last_push(service)["notes"],
      JsonValue::array({{{"body", "---\nid: task_000000000a\na: 2\n---\n"}, {"path", "tasks/a.md"}},
                        {{"body", "---\nid: task_000000000b\nb: 2\n---\n"}, {"path", "tasks/b.md"}},
                        {{"deleted", true}, {"path", "tasks/c.md"}}}));
}

TEST(CloudSyncExchange, DeletionMarkersGoOnce) {
  testing::FakeService service;
  service.serve_sync();
  Desktop desk(service, "desk");
  write_file(desk / "tasks/a.md", "---\nid: task_000000000a\na: 1\n---\n");
  write_file(desk / "info/b.md", "---\nid: task_000000000b\nb: 1\n---\n");
  desk.sync(SyncDirection::kPush);
  std::filesystem::remove(desk / "tasks/a.md");
  desk.sync(SyncDirection::kPush);
  EXPECT_EQ(last_push(service)["notes"],
            JsonValue::array({{{"deleted", true}, {"path", "tasks/a.md"}}}));
  EXPECT_EQ(read_sync_cursor(desk.vault())->notes,
            (std::map<std::string, std::string>{
                {"info/b.md", sha256_hex("---\nid: task_000000000b\nb: 1\n---\n")}}));
  desk.sync(SyncDirection::kPush);
  EXPECT_TRUE(last_push(service)["notes"].empty());
}

TEST(CloudSyncExchange, PullFailuresAndWhatFollows) {
  testing::FakeService service;
  service.serve_sync();
  Desktop desk(service, "desk");
  // Offline: the push waits, nothing is posted.
  SyncOutcome out = desk.sync(SyncDirection::kBoth, "http://127.0.0.1:1");
  EXPECT_EQ(out.lines, (std::vector<std::string>{"sync (offline: the account could not be reached)",
                                                 "sync: the push waits for the network"}));
  EXPECT_EQ(out.failures, std::vector<std::string>{"offline: the account could not be reached"});
  EXPECT_FALSE(std::filesystem::exists(desk / "state/sync-cursor.json"));

  // Signed out on both halves.
  service.require_auth("another-token", "anon-1");
  out = desk.sync();
  EXPECT_EQ(out.lines, (std::vector<std::string>{"sync (signed out)", "sync (signed out)"}));
  EXPECT_EQ(out.failures, (std::vector<std::string>{"signed out", "signed out"}));
  EXPECT_EQ(count_paths(service, "/sync-push"), 1u);
}

TEST(CloudSyncExchange, RefusalsAndOddReplies) {
  testing::FakeService service;
  Desktop desk(service, "desk");
  service.reply("/sync-pull", FakeReply::json(JsonValue{{"error", "two  words\tthere"}}, 500));
  service.reply("/sync-push", FakeReply::json(JsonValue{{"records", -2}, {"notes", "x"}}));
  SyncOutcome out = desk.sync();
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"sync (the service refused (500: two words there))",
                                      "sync: 0 record(s) and 0 note(s) up"}));
  // A pull-only run ends after its failure.
  out = desk.sync(SyncDirection::kPull);
  EXPECT_EQ(out.lines.size(), 1u);

  // A reply without positions keeps the previous ones; `more` ends the output.
  SyncCursor cursor;
  cursor.record_cursor = 40;
  cursor.note_cursor = 7;
  ASSERT_TRUE(write_sync_cursor(desk.vault(), cursor));
  const std::string good = canonical_json(record("2026-03-04T06:00:00.000Z", "tasks/a.md", 9, "l"));
  service.reply(
      "/sync-pull",
      FakeReply::json(JsonValue{
          {"more", true},
          {"records",
           JsonValue::array({{{"device", "x"}, {"body", good}, {"record_hash", sha256_hex(good)}},
                             {{"body", good},
                              {"record_hash",
                               [&] {
                                 std::string h = sha256_hex(good);
                                 for (char& c : h) c = static_cast<char>(std::toupper(c));
                                 return h;
                               }()}},
                             {{"body", "[1]"}, {"record_hash", sha256_hex("[1]")}}})},
          {"notes", JsonValue::array({{{"path", "tasks/x.md"}, {"body", ""}},
                                      {{"path", "tasks/y.md"}, {"deleted", "yes"}},
                                      {{"path", "tasks/z.md"}, {"deleted", true}}})}}));
  out = desk.sync(SyncDirection::kPull);
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "sync: one pulled record did not match its own hash and was skipped",
                           "sync: one pulled record was not a record and was skipped",
                           "sync: one pulled note arrived with no body and was skipped",
                           "sync: one pulled note arrived with no body and was skipped",
                           "sync: 1 record(s) and 1 note(s) down; 0 applied, 0 card(s), 0 refused",
                           "sync: more to come — the next slot continues"}));
  EXPECT_TRUE(out.more);
  cursor = read_sync_cursor(desk.vault()).value();
  EXPECT_EQ(cursor.record_cursor, 40);
  EXPECT_EQ(cursor.note_cursor, 7);
  EXPECT_FALSE(cursor.pulled_to_end);
  EXPECT_EQ(read_file(desk / "state/journal/2026-03-04.jsonl"), good + "\r\n");
}

// A position outside 0..2^53 is malformed: the previous one is kept (a huge one read as 0 would
// pull, and apply, every old deletion marker again). Positions inside the range are taken.
// A kept file (texts or records a pull keeps for later) that cannot be read fails the run and
// holds the pull; the cursor then marks it, so that once it is gone the pull starts over from
// the account's start and fetches again what it held. A file never marked starts nothing over.
TEST(CloudSyncExchange, AKeptFileGoneAfterItWasDamagedStartsThePullOver) {
  testing::FakeService service;
  service.require_auth("tok-1", "anon-1");
  service.serve_sync();
  for (std::string_view file : {kParkedTextsFile, kWaitingRecordsFile}) {
    SCOPED_TRACE(file);
    Desktop desk(service, "desk");
    write_file(desk / "state/sync-cursor.json",
               "{\"note_cursor\": 3, \"pulled_to_end\": true, \"record_cursor\": 7}");
    auto pulled_from = [&] {
      const auto requests = service.requests();
      for (auto r = requests.rbegin(); r != requests.rend(); ++r) {
        if (r->path == "/sync-pull") return r->target;
      }
      return std::string();
    };
    const std::size_t pulls = count_paths(service, "/sync-pull");
    SyncOutcome out = desk.sync(SyncDirection::kPull);
    EXPECT_TRUE(out.failures.empty()) << fmt::format("{}", fmt::join(out.failures, "\n"));
    EXPECT_EQ(pulled_from(), "/sync-pull?records_after=7&notes_after=3&limit=500");
    write_file(desk / "state/sync-cursor.json",
               "{\"note_cursor\": 3, \"pulled_to_end\": true, \"record_cursor\": 7}");

    write_file(desk / "state" / file, "not json");
    out = desk.sync(SyncDirection::kPull);
    const std::string error =
        fmt::format("state/{} unreadable (not what the sync writes there)", file);
    EXPECT_EQ(out.failures, std::vector<std::string>{error});
    EXPECT_EQ(out.lines, std::vector<std::string>{fmt::format(
                             "sync: {}; the pull waits for it (once it is removed, the next sync "
                             "fetches again what it held)",
                             error)});
    EXPECT_EQ(count_paths(service, "/sync-pull"), pulls + 1);

    std::filesystem::remove(desk / "state" / file);
    out = desk.sync(SyncDirection::kPull);
    EXPECT_TRUE(out.failures.empty()) << fmt::format("{}", fmt::join(out.failures, "\n"));
    ASSERT_FALSE(out.lines.empty());
    EXPECT_EQ(out.lines.front(),
              fmt::format("sync: state/{} is gone or empty; the pull starts over to fetch again "
                          "what it held",
                          file));
    EXPECT_EQ(pulled_from(), "/sync-pull?records_after=0&notes_after=0&limit=500");
    EXPECT_TRUE(read_sync_cursor(desk.vault())->kept_files.empty());
  }
}

TEST(CloudSyncExchange, PositionsOutsideTheRangeKeepThePreviousOnes) {
  testing::FakeService service;
  Desktop desk(service, "desk");
  constexpr std::int64_t kTop = std::int64_t{1} << 53;
  const std::vector<std::pair<JsonValue, std::int64_t>> cases = {
      {JsonValue(std::uint64_t{18446744073709551615u}), 40},
      {JsonValue(std::uint64_t{kTop} + 1), 40},
      {JsonValue(kTop + 1), 40},
      {JsonValue(-1), 40},
      {JsonValue(std::numeric_limits<std::int64_t>::min()), 40},
      {JsonValue(1.0), 40},
      {JsonValue(kTop), kTop},
      {JsonValue(std::uint64_t{kTop}), kTop},
      {JsonValue(0), 0},
      {JsonValue(41), 41},
  };
  for (const auto& [position, want] : cases) {
    SyncCursor cursor;
    cursor.record_cursor = 40;
    cursor.note_cursor = 40;
    ASSERT_TRUE(write_sync_cursor(desk.vault(), cursor));
    service.reply("/sync-pull", FakeReply::json(JsonValue{{"record_cursor", position},
                                                          {"note_cursor", position}}));
    const SyncOutcome out = desk.sync(SyncDirection::kPull);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"sync: 0 record(s) and 0 note(s) down; 0 "
                                                   "applied, 0 card(s), 0 refused"}))
        << position.dump();
    cursor = read_sync_cursor(desk.vault()).value();
    EXPECT_EQ(cursor.record_cursor, want) << position.dump();
    EXPECT_EQ(cursor.note_cursor, want) << position.dump();
  }
}

TEST(CloudSyncExchange, TwoDesktopsShareTheirRecords) {
  testing::FakeService service;
  auto account = service.serve_sync();
  Desktop desk(service, "desk"), laptop(service, "laptop");
  desk.journal(record("2026-03-04T07:00:00.000Z", "tasks/a.md", 1));
  desk.journal(record("2026-03-04T07:30:00.000Z", "tasks/b.md", 2));
  laptop.journal(record("2026-03-04T07:15:00.000Z", "tasks/c.md", 1, "laptop"));
  desk.sync();
  laptop.sync();
  EXPECT_EQ(account->records().size(), 3u);
  const std::string laptop_day = read_file(laptop / "state/journal/2026-03-04.jsonl");
  // The laptop holds the desk's two records, exactly as written there.
  EXPECT_NE(laptop_day.find(canonical_json(record("2026-03-04T07:00:00.000Z", "tasks/a.md", 1))),
            std::string::npos);
  // Next round: the desk gets the laptop's record; every desktop re-offers what it holds, and the
  // account stores none of it twice; nothing is appended twice.
  const SyncOutcome desk2 = desk.sync();
  EXPECT_EQ(desk2.lines.back(), "sync: 0 record(s) and 0 note(s) up");
  const SyncOutcome laptop2 = laptop.sync();
  EXPECT_EQ(laptop2.lines.back(), "sync: 0 record(s) and 0 note(s) up");
  EXPECT_EQ(account->records().size(), 3u);
  EXPECT_EQ(read_file(laptop / "state/journal/2026-03-04.jsonl"), laptop_day);
  journal::Journal desk_journal = journal::journal_open(desk.vault());
  EXPECT_EQ(journal::load_journal_records(desk_journal).records->size(), 3u);
  // The round after sends nothing.
  desk.sync();
  EXPECT_TRUE(last_push(service)["records"].empty());
  laptop.sync();
  EXPECT_TRUE(last_push(service)["records"].empty());
  EXPECT_EQ(read_file(laptop / "state/journal/2026-03-04.jsonl"), laptop_day);
}

TEST(CloudSyncExchange, LateRecordsDatedBeforeThePushStillGoUp) {
  testing::FakeService service;
  auto account = service.serve_sync();
  Desktop desk(service, "desk");
  desk.journal(record("2026-03-04T07:00:00.000Z", "tasks/a.md", 1));
  desk.sync();
  ASSERT_EQ(account->records().size(), 1u);
  // A hand edit made yesterday, detected only now, journalled at the file's own time.
  JsonValue late = record("2026-03-03T21:00:00.000Z", "tasks/a.md", 2);
  late["actor"] = "human:sam";
  late["via"] = "external";
  desk.journal(late);
  desk.sync();
  ASSERT_EQ(account->records().size(), 2u);
  EXPECT_EQ(account->records()[1]["body"], canonical_json(late));
  EXPECT_EQ(read_sync_cursor(desk.vault())->pushed_through, "2026-03-04T07:00:00.000Z");
  desk.sync();
  EXPECT_TRUE(last_push(service)["records"].empty());
}

JsonValue create_record(std::string ts, std::string id, std::string path, std::string device,
                        std::int64_t seq) {
  return {{"ts", std::move(ts)},
          {"device", std::move(device)},
          {"actor", "student"},
          {"via", "cli"},
          {"run_id", nullptr},
          {"op", "create"},
          {"id", id},
          {"path", std::move(path)},
          {"field", nullptr},
          {"old", nullptr},
          {"new", {{"id", id}, {"status", "open"}, {"title", "N"}}},
          {"evidence", nullptr},
          {"seq", seq}};
}

// The ids of the notes in tasks/, by path.
std::map<std::string, std::string> task_ids(const Desktop& desk) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(desk / "tasks")) {
    const std::string text = read_file(entry.path());
    const auto at = text.find("id: ");
    out[entry.path().filename().string()] =
        at == std::string::npos ? "" : text.substr(at + 4, text.find_first_of("\r\n", at) - at - 4);
  }
  return out;
}

// A desktop whose pull stops short of the account's end ("more to come") does not know what the
// account holds at a name: a text of its own sent there (here a note the laptop made at the name
// the desk gave its note meanwhile) would put it over the desk's note, which no desktop that had
// not pulled it yet would ever get. Its records go up at once, its texts once the pull is whole;
// a desktop joining afterwards gets both notes.
TEST(CloudSyncExchange, TextsWaitUntilThePullHasReachedTheAccountsEnd) {
  testing::FakeService service;
  auto account = service.serve_sync();
  Desktop desk(service, "desk"), laptop(service, "laptop"), joiner(service, "joiner");
  // More than a page of records before the desk's create.
  for (int i = 0; i < 500; ++i) {
    desk.journal(
        record(fmt::format("2026-03-04T06:{:02}:{:02}.000Z", i / 60, i % 60), "tasks/a.md", i + 1));
  }
  const std::string desk_id = "task_00000000d1", laptop_id = "task_00000000e1";
  desk.journal(create_record("2026-03-04T07:10:00.000Z", desk_id, "tasks/n.md", "desk", 501));
  write_file(desk / "tasks/n.md",
             fmt::format("---\nid: {}\nstatus: open\ntitle: N\n---\nDesk\n", desk_id));
  desk.sync();
  desk.sync();
  ASSERT_EQ(account->records().size(), 501u);
  auto account_text = [&](std::string_view path) {
    std::optional<std::string> text;
    for (const auto& note : account->notes()) {
      if (note.path == path) text = note.body;
    }
    return text.value_or("");
  };
  ASSERT_NE(account_text("tasks/n.md").find(desk_id), std::string::npos);

  laptop.journal(create_record("2026-03-04T07:20:00.000Z", laptop_id, "tasks/n.md", "laptop", 1));
  write_file(laptop / "tasks/n.md",
             fmt::format("---\nid: {}\nstatus: open\ntitle: N\n---\nLaptop\n", laptop_id));
  const SyncOutcome first = laptop.sync();
  ASSERT_TRUE(first.more);
  EXPECT_TRUE(last_push(service)["notes"].empty());
  EXPECT_NE(account_text("tasks/n.md").find(desk_id), std::string::npos);
  for (int round = 0; round < 3; ++round) {
    laptop.sync();
    desk.sync();
  }
  for (int i = 0; i < 4 && joiner.sync().more; ++i) {
  }
  joiner.sync();
  const auto joined = task_ids(joiner);
  EXPECT_EQ(joined, task_ids(desk));
  EXPECT_EQ(joined, task_ids(laptop));
  std::set<std::string> ids;
  for (const auto& [name, id] : joined) ids.insert(id);
  EXPECT_TRUE(ids.contains(desk_id)) << fmt::format("{}", joined);
  EXPECT_TRUE(ids.contains(laptop_id)) << fmt::format("{}", joined);
}

}  // namespace
}  // namespace brisol::sync
