#include "sync/sync_reconcile.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "journal/journal_reader.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "support/sync_records.hpp"
#include "text/canonical_json.hpp"

namespace brisol::sync {
namespace {

using testing::read_file;
using testing::write_file;

JsonValue pulled_set(std::string path = "tasks/a.md") {
  return testing::status_set_record("2026-03-04T08:00:00.000Z", std::move(path), 4, "laptop");
}

PulledRecord pulled(JsonValue record) {
  const std::size_t size = canonical_json(record).size();
  return {"laptop", std::move(record), size};
}

TEST(CloudSyncReconcile, RecordChecksInOrder) {
  auto with = [](std::string_view key, JsonValue value) {
    JsonValue r = pulled_set();
    if (value.is_discarded()) {
      r.erase(std::string(key));
    } else {
      r[std::string(key)] = std::move(value);
    }
    return r;
  };
  const JsonValue gone = JsonValue(JsonValue::value_t::discarded);
  const std::vector<std::pair<JsonValue, std::optional<std::string>>> cases = {
      {pulled_set(), std::nullopt},
      {with("op", "rename"), "unknown op"},
      {with("op", gone), "unknown op"},
      {with("via", "phone"), "unknown via"},
      {with("ts", "2026-03-04T08:00:00Z"), "ts not canonical"},
      {with("ts", "2026-03-04T08:00:00.000+00:00"), "ts not canonical"},
      {with("ts", "2026-02-30T08:00:00.000Z"), "ts not canonical"},
      {with("ts", "2026-03-04T08:00:00.0001Z"), "ts not canonical"},
      {with("actor", ""), "no actor"},
      {with("device", gone), "no device"},
      {with("id", "task_012"), "not an id"},
      {with("id", ""), std::nullopt},
      {with("id", 5), std::nullopt},
      {with("field", "id"), "bad field"},
      {with("field", ""), "bad field"},
      {with("field", "due-date"), "bad field"},
      {with("field", "_a1"), std::nullopt},
      {with("field", nullptr), std::nullopt},
      // The first failing check names the reason.
      {[&] {
         JsonValue r = with("via", "phone");
         r["op"] = "x";
         return r;
       }(),
       "unknown op"},
  };
  for (const auto& [record, want] : cases) {
    const auto fault = pulled_record_fault(pulled(record));
    EXPECT_EQ(fault ? std::optional<std::string>(*fault) : std::nullopt, want) << record.dump();
  }
  PulledRecord big = pulled(pulled_set());
  big.body_bytes = kMaxRecordBytes + 1;
  EXPECT_EQ(pulled_record_fault(big), "too large");
  big.body_bytes = kMaxRecordBytes;
  EXPECT_EQ(pulled_record_fault(big), std::nullopt);
}

ReconcileInput input_of(const testing::TempDir& vault, std::vector<PulledRecord> records,
                        std::vector<PulledNote> notes = {}) {
  ReconcileInput input;
  input.vault = vault.path();
  input.records = std::move(records);
  input.notes = std::move(notes);
  input.lines = {"pull line"};
  input.ctx = vault::WriteCtx{"agent:brisol.sync", "local-runner", "run-1"};
  return input;
}

TEST(CloudSyncReconcile, PulledRecordsAreJournalledOnceAsTheyCame) {
  testing::TempDir vault;
  journal::Journal journal = journal::journal_open(vault.path());
  JsonValue own = pulled_set();
  own["device"] = "desk";
  ASSERT_TRUE(journal::append_jsonl_record(journal.folder, own));

  JsonValue from_sync = pulled_set();
  from_sync["actor"] = "agent:brisol.sync";
  JsonValue escaping = pulled_set("tasks/../../etc/x.md");
  JsonValue bad_move = pulled_set();
  bad_move["op"] = "move";
  bad_move["new"] = "state/today.md";
  JsonValue no_id = pulled_set("tasks/b.md");
  no_id.erase("id");
  JsonValue fine = pulled_set();
  fine["ts"] = "2026-03-02T23:59:59.999Z";
  JsonValue bad_ts = pulled_set();
  bad_ts["ts"] = "yesterday";

  ReconcileOutcome out =
      apply_pulled_changes(
          input_of(vault, {pulled(own), pulled(from_sync), pulled(escaping), pulled(bad_move),
                           pulled(no_id), pulled(fine), pulled(fine), pulled(bad_ts)}),
          journal)
          .value();
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{
                "pull line",
                "sync: a pulled record under this app's own sync actor was refused (sync's own "
                "records never leave their device)",
                "sync: a pulled record named a path outside the vault's notes",
                "sync: a pulled move named a destination outside the vault's notes",
                "sync: tasks/b.md — a pulled `set` with no id can never be applied",
                "sync: a pulled record was refused (ts not canonical)",
            }));
  EXPECT_EQ(out.records_journalled, 2u);
  EXPECT_EQ(out.refused, 4u);
  EXPECT_FALSE(out.journal_failed);
  // Appended byte for byte, in the day file of its own ts, its seq kept.
  EXPECT_EQ(read_file(vault / "state/journal/2026-03-02.jsonl"), canonical_json(fine) + "\r\n");
  const auto records = journal::load_journal_records(journal).records;
  EXPECT_EQ(records->size(), 3u);
}

// A record dated more than an hour ahead of this desktop's clock waits, by device, with the
// records kept by earlier pulls (offered first, each once); a record kept earlier and pulled again
// is kept once; once the clock gets there, the kept records are journaled in their order and wait
// no longer.
TEST(CloudSyncReconcile, RecordsFromBeyondAnHourAheadWaitForTheClock) {
  testing::TempDir vault;
  platform::FakePlatform fake;
  fake.clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours(8);
  platform::ScopedPlatform scoped(fake);
  journal::Journal journal = journal::journal_open(vault.path());
  auto at = [](std::string ts, std::string device, std::int64_t seq) {
    return testing::status_set_record(std::move(ts), "tasks/a.md", seq, std::move(device));
  };
  const JsonValue known = at("2099-12-31T00:00:00.000Z", "desk-c", 1);
  ASSERT_TRUE(journal::append_jsonl_record(journal.folder, known));
  const JsonValue kept = at("2026-03-04T09:30:00.000Z", "desk-b", 5);
  const JsonValue far = at("2027-03-04T08:00:00.000Z", "desk-b", 3);

  ReconcileInput input =
      input_of(vault, {pulled(at("2026-03-04T09:00:00.000Z", "desk-a", 1)),  // an hour: journaled
                       pulled(at("2026-03-04T09:00:00.001Z", "desk-b", 2)),  // waits
                       pulled(far),                                          // waits
                       pulled(at("2099-12-31T00:00:00.000Z", "desk-a", 4)),  // waits
                       pulled(kept),                                         // kept already
                       pulled(known)});                                      // already here
  input.waiting_records = {pulled(kept), pulled(known)};
  ReconcileOutcome out = apply_pulled_changes(std::move(input), journal).value();
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "pull line",
                           "sync: 3 pulled record(s) from desk-b wait: dated more than an hour "
                           "ahead of this desktop's clock",
                           "sync: 1 pulled record(s) from desk-a wait: dated more than an hour "
                           "ahead of this desktop's clock",
                       }));
  EXPECT_EQ(out.refused, 0u);
  EXPECT_EQ(out.records_journalled, 1u);
  std::vector<std::string> waiting;
  for (const PulledRecord& r : out.waiting_records) waiting.push_back(canonical_json(r.record));
  EXPECT_EQ(waiting, (std::vector<std::string>{
                         canonical_json(kept),
                         canonical_json(at("2026-03-04T09:00:00.001Z", "desk-b", 2)),
                         canonical_json(far),
                         canonical_json(at("2099-12-31T00:00:00.000Z", "desk-a", 4)),
                     }));
  EXPECT_EQ(journal::load_journal_records(journal).records->size(), 2u);
  EXPECT_FALSE(out.journal_failed);

  // Two hours on: the kept records within the hour are journaled, before anything pulled.
  fake.clock += std::chrono::hours(2);
  ReconcileInput later = input_of(vault, {});
  later.waiting_records = out.waiting_records;
  ReconcileOutcome then = apply_pulled_changes(std::move(later), journal).value();
  EXPECT_EQ(then.records_journalled, 2u);
  ASSERT_EQ(then.waiting_records.size(), 2u);
  EXPECT_EQ(canonical_json(then.waiting_records[0].record), canonical_json(far));
  const auto records = journal::load_journal_records(journal).records;
  ASSERT_EQ(records->size(), 4u);
  EXPECT_TRUE(std::ranges::any_of(
      *records, [](const auto& r) { return r.ts() == "2026-03-04T09:30:00.000Z"; }));
}

// A record that cannot be journaled holds back everything pulled with it: the records after it
// and the pulled texts (a note they describe would stand with no record), until the pull is
// asked for again.
TEST(CloudSyncReconcile, JournalFailureKeepsThePullForNextTime) {
  testing::TempDir vault;
  write_file(vault / "state/journal", "not a folder");
  journal::Journal journal = journal::journal_open(vault.path());
  const std::string text = "---\nid: task_0be0000001\ntitle: Peer\n---\n\nBody\n";
  ReconcileOutcome out =
      apply_pulled_changes(
          input_of(vault, {pulled(pulled_set("tasks/a.md")), pulled(pulled_set("tasks/b.md"))},
                   {{"laptop", "tasks/peer.md", text}}),
          journal)
          .value();
  EXPECT_TRUE(out.journal_failed);
  EXPECT_FALSE(out.text_failed);
  EXPECT_EQ(out.records_journalled, 0u);
  EXPECT_EQ(out.notes_written, 0u);
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_TRUE(out.lines[1].starts_with("sync: a pulled record could not be journalled (io: "))
      << out.lines[1];
  EXPECT_FALSE(std::filesystem::exists(vault / "tasks/peer.md"));
}

// A pulled text that could not be written for a reason that may pass asks for the pull again:
// its create record is journaled already, and only a text pulled again can make the note.
TEST(CloudSyncReconcile, UnwrittenTextAsksForThePullAgain) {
  testing::TempDir vault;
  journal::Journal journal = journal::journal_open(vault.path());
  write_file(vault / "tasks", "not a folder");
  const std::string text = "---\nid: task_0be0000001\ntitle: Peer\n---\n\nBody\n";
  ReconcileOutcome out =
      apply_pulled_changes(input_of(vault, {}, {{"laptop", "tasks/peer.md", text}}), journal)
          .value();
  EXPECT_FALSE(out.journal_failed);
  EXPECT_TRUE(out.text_failed);
  EXPECT_EQ(out.notes_written, 0u);
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_TRUE(out.lines[1].starts_with("sync: tasks/peer.md could not be written ("))
      << out.lines[1];
}

// An earlier run's write the roll-forward could not finish (its copy is still in state/) holds
// its notes back: a pulled record on one of them waits with the records after it, and so do a
// text and a marker for one; what the pull brought for other notes is applied.
TEST(CloudSyncReconcile, NotesAnUnfinishedWriteHoldsBackWaitForIt) {
  testing::TempDir vault;
  write_file(vault / "tasks/a.md", "---\nid: task_0123456789\nstatus: active\n---\n");
  write_file(vault / "tasks/held.md", "---\nid: task_00000000ee\nstatus: active\n---\n");
  write_file(vault / "tasks/gone.md", "---\nid: task_00000000ff\nstatus: active\n---\n");
  // A dead process's copy: a set on tasks/held.md and a create of tasks/new.md it staged.
  JsonValue held_set =
      testing::status_set_record("2026-03-04T07:00:00.000Z", "tasks/held.md", 1, "desk");
  held_set["id"] = "task_00000000ee";
  write_file(vault / "state/.unfinished-999999-0",
             "\"tasks/new.md\"\r\n\"tasks/gone.md\"\r\n" + canonical_json(held_set) + "\r\n");
  journal::Journal journal = journal::journal_open(vault.path());
  JsonValue on_held = pulled_set("tasks/held.md");
  on_held["id"] = "task_00000000ee";
  on_held["ts"] = "2026-03-04T08:00:00.001Z";
  JsonValue after = pulled_set("tasks/a.md");
  after["ts"] = "2026-03-04T08:00:00.002Z";
  const std::string text = "---\nid: task_0be0000001\ntitle: Peer\n---\n\nBody\n";

  ReconcileOutcome records_wait =
      apply_pulled_changes(
          input_of(vault, {pulled(pulled_set("tasks/a.md")), pulled(on_held), pulled(after)}),
          journal)
          .value();
  EXPECT_EQ(records_wait.lines,
            (std::vector<std::string>{
                "pull line",
                "sync: tasks/held.md and what the pull brought for it wait for the next sync"}));
  EXPECT_EQ(records_wait.records_journalled, 1u);
  EXPECT_TRUE(records_wait.held_back());
  EXPECT_EQ(read_file(vault / "tasks/held.md"), "---\nid: task_00000000ee\nstatus: active\n---\n");

  // A marker moves nothing by itself: it holds nothing back either.
  ReconcileOutcome notes_wait =
      apply_pulled_changes(
          input_of(vault, {},
                   {{"laptop", "tasks/new.md", text},
                    {"laptop", "tasks/gone.md", std::nullopt},
                    {"laptop", "tasks/peer.md", "---\nid: task_0be0000002\ntitle: Peer\n---\n"}}),
          journal)
          .value();
  EXPECT_EQ(notes_wait.lines,
            (std::vector<std::string>{
                "pull line",
                "sync: tasks/new.md and what the pull brought for it wait for the next sync"}));
  EXPECT_EQ(notes_wait.waiting, (std::set<std::string>{"tasks/new.md"}));
  EXPECT_FALSE(std::filesystem::exists(vault / "tasks/new.md"));
  EXPECT_TRUE(std::filesystem::exists(vault / "tasks/gone.md"));
  EXPECT_TRUE(std::filesystem::exists(vault / "tasks/peer.md"));
}

// Every pulled move and archive is journaled, and each note goes where the latest of its records
// puts it: a note on its way elsewhere makes room first, two notes taking each other's names go
// through a name of their own, and a note whose place an entry no record moves holds stays, with a
// line. The moves are the note writer's, under sync's actor, and leave no recovery copy.
TEST(CloudSyncReconcile, NotesGoWhereTheirRecordsPutThem) {
  testing::TempDir vault;
  write_file(vault / "tasks/a.md", "---\nid: task_00000000aa\n---\n");
  write_file(vault / "tasks/c.md", "---\nid: task_00000000cc\n---\n");
  write_file(vault / "tasks/taken.md", "---\nid: task_00000000dd\n---\n");
  write_file(vault / "tasks/e.md", "---\nid: task_00000000ee\n---\n");
  write_file(vault / "tasks/kept.md", "---\nid: task_0000000eee\n---\n");
  write_file(vault / "tasks/r1.md", "---\nid: task_00000000f1\n---\n");
  write_file(vault / "tasks/r2.md", "---\nid: task_00000000f2\n---\n");
  journal::Journal journal = journal::journal_open(vault.path());
  int ms = 0;
  auto change = [&](std::string op, std::string id, std::string from, std::string to) {
    JsonValue r = pulled_set(from);
    r["op"] = std::move(op);
    r["id"] = std::move(id);
    r["field"] = nullptr;
    r["old"] = std::move(from);
    r["new"] = std::move(to);
    r["ts"] = fmt::format("2026-03-04T08:00:00.{:03}Z", ++ms);
    r["seq"] = ms;
    return pulled(r);
  };
  ReconcileOutcome out =
      apply_pulled_changes(
          input_of(vault, {change("move", "task_00000000aa", "tasks/a.md", "tasks/b.md"),
                           change("move", "task_00000000a9", "tasks/gone.md", "tasks/x.md"),
                           change("move", "task_00000000cc", "tasks/c.md", "tasks/taken.md"),
                           change("move", "task_00000000dd", "tasks/taken.md", "tasks/a.md"),
                           change("delete", "task_00000000ee", "tasks/e.md", "archive/e.md"),
                           change("move", "task_00000000ee", "archive/e.md", "tasks/kept.md"),
                           change("move", "task_00000000f1", "tasks/r1.md", "tasks/r2.md"),
                           change("move", "task_00000000f2", "tasks/r2.md", "tasks/r1.md")}),
          journal)
          .value();
  // Every rename is told, by the name the note had here (a ring's step aside included).
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "pull line", "sync: tasks/a.md moved to tasks/b.md",
                           "sync: tasks/taken.md moved to tasks/a.md",
                           "sync: tasks/e.md stays where it is: tasks/kept.md holds another entry "
                           "that no record moves away",
                           "sync: tasks/c.md moved to tasks/taken.md",
                           "sync: tasks/r2.md moved to tasks/r1.md",
                           "sync: tasks/r1.md moved to tasks/r2.md"}));
  EXPECT_EQ(out.records_journalled, 8u);
  EXPECT_EQ(out.refused, 0u);
  EXPECT_EQ(out.other_changes, 6u);
  EXPECT_FALSE(out.held_back());
  EXPECT_EQ(read_file(vault / "tasks/b.md"), "---\nid: task_00000000aa\n---\n");
  EXPECT_EQ(read_file(vault / "tasks/a.md"), "---\nid: task_00000000dd\n---\n");
  EXPECT_EQ(read_file(vault / "tasks/taken.md"), "---\nid: task_00000000cc\n---\n");
  EXPECT_EQ(read_file(vault / "tasks/e.md"), "---\nid: task_00000000ee\n---\n");
  EXPECT_EQ(read_file(vault / "tasks/kept.md"), "---\nid: task_0000000eee\n---\n");
  EXPECT_EQ(read_file(vault / "tasks/r1.md"), "---\nid: task_00000000f2\n---\n");
  EXPECT_EQ(read_file(vault / "tasks/r2.md"), "---\nid: task_00000000f1\n---\n");
  EXPECT_FALSE(std::filesystem::exists(vault / "tasks/c.md"));
  EXPECT_FALSE(std::filesystem::exists(vault / "tasks/x.md"));
  // The pulled records, then the local moves under the sync actor.
  const auto records = journal::load_journal_records(journal).records;
  ASSERT_EQ(records->size(), 14u);
  EXPECT_TRUE(records->back().text_is(journal::JournalRecord::Text::Actor, "agent:brisol.sync"));
  for (const auto& entry : std::filesystem::directory_iterator(vault / "state")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".unfinished-"))
        << entry.path().filename();
  }
}

TEST(CloudSyncReconcile, SeededNotesTakeTheAccountsTextOnlyWhenUntouched) {
  testing::TempDir vault;
  const std::string seeded = "---\ntitle: seeded\n---\nstart\n";
  write_file(vault / "tasks/untouched.md", seeded);
  write_file(vault / "tasks/edited.md", seeded + "my own line\n");
  write_file(vault / "tasks/big.md", seeded);
  write_file(vault / "tasks/zero.md", seeded);
  const std::string h = sha256_hex(seeded);
  write_file(vault / "state/seed-hashes.json",
             "{\"tasks/untouched.md\": \"" + h + "\", \"tasks/edited.md\": \"" + h +
                 "\", \"tasks/big.md\": \"" + h + "\", \"tasks/zero.md\": \"" + h + "\"}");
  journal::Journal journal = journal::journal_open(vault.path());
  const std::string account = "---\ntitle: from the account\n---\nline\n";
  ReconcileOutcome out =
      apply_pulled_changes(
          input_of(vault, {},
                   {{"laptop", "tasks/untouched.md", account},
                    {"laptop", "tasks/edited.md", account},
                    {"laptop", "tasks/big.md", std::string(kMaxNoteBytes + 1, 'x')},
                    {"laptop", "tasks/zero.md", std::string("a\0b", 3)},
                    {"laptop", "tasks/other.md", account}}),
          journal)
          .value();
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "pull line", "sync: tasks/big.md could not be written (too large)",
                           "sync: tasks/zero.md could not be written (holds NUL)"}));
  // The seeded note, and tasks/other.md, which this desktop did not have.
  EXPECT_EQ(out.notes_written, 2u);
  EXPECT_EQ(out.refused, 2u);
  EXPECT_EQ(read_file(vault / "tasks/other.md"),
            "---\r\ntitle: from the account\r\n---\r\nline\r\n");
  EXPECT_EQ(read_file(vault / "tasks/untouched.md"),
            "---\r\ntitle: from the account\r\n---\r\nline\r\n");
  EXPECT_EQ(read_file(vault / "tasks/edited.md"), seeded + "my own line\n");
  EXPECT_EQ(read_file(vault / "state/seed-hashes.json"),
            "{\"tasks/big.md\": \"" + h + "\", \"tasks/edited.md\": \"" + h +
                "\", \"tasks/zero.md\": \"" + h + "\"}");
  // Not journalled.
  EXPECT_TRUE(journal::load_journal_records(journal).records->empty());
}

TEST(CloudSyncReconcile, SeedReplaceChecksTheNoteInsideTheLock) {
  testing::TempDir vault;
  write_file(vault / "tasks/a.md", "mine\n");
  EXPECT_EQ(replace_note_if_unchanged(vault.path(), vault / "tasks/a.md", sha256_hex("other\n"),
                                      "theirs\n"),
            SeedReplace::kChanged);
  EXPECT_EQ(read_file(vault / "tasks/a.md"), "mine\n");
  EXPECT_EQ(replace_note_if_unchanged(vault.path(), vault / "tasks/a.md", sha256_hex("mine\n"),
                                      "theirs\n"),
            SeedReplace::kReplaced);
  EXPECT_EQ(read_file(vault / "tasks/a.md"), "theirs\r\n");
  // A text the reader would refuse once written is not written.
  const auto big = replace_note_if_unchanged(vault.path(), vault / "tasks/a.md",
                                             sha256_hex("theirs\r\n"), std::string(9 << 20, '\n'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(),
            "tasks/a.md: would be larger than 16 MB once written, which no command reads; nothing "
            "was written");
  EXPECT_EQ(read_file(vault / "tasks/a.md"), "theirs\r\n");
  for (const auto& entry : std::filesystem::directory_iterator(vault / "tasks")) {
    EXPECT_EQ(entry.path().filename(), "a.md");
  }
}

}  // namespace
}  // namespace brisol::sync
