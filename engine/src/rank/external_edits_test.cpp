#include "rank/external_edits.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "journal/journal_index.hpp"
#include "journal/journal_reader.hpp"
#include "platform/file_identity.hpp"
#include "platform/host_system.hpp"
#include "rank/fold_check.hpp"
#include "support/passes_test_vault.hpp"
#include "support/posix_setup.hpp"
#include "support/windows_skips.hpp"
#include "text/canonical_json.hpp"
#include "vault/note_cache.hpp"
#include "vault/note_table.hpp"

namespace brisol::rank {
namespace {

using passes_test::PassesVault;
using passes_test::utc;
namespace fs = std::filesystem;

constexpr std::string_view kTask = "---\nid: task_0123456789\ntitle: T\ndue: 2026-03-04\n---\n";

class External : public PassesVault {
 protected:
  std::vector<std::string> run() {
    journal::Journal journal = journal::journal_open(vault());
    return detect_external(vault(), journal, "run-1");
  }
  JsonValue index() const { return JsonValue::parse(get("state/.journal-index.json")); }
  // The engine's own journaled set of `due`, matching what tasks/t.md says after it.
  void engine_due(std::string ts, JsonValue old_value, JsonValue new_value) {
    journal_line(set_record(std::move(ts), "task_0123456789", "tasks/t.md", "due",
                            std::move(old_value), std::move(new_value)));
  }
  // A migrated vault whose journal created tasks/t.md and set its due to 2026-03-04, while the
  // note on disk says 2026-03-07 (a hand edit).
  void hand_edited_due() {
    migrated();
    engine_due("2026-03-02T10:00:00.000Z", nullptr, "2026-03-04");
    journal_line({{"ts", "2026-03-02T09:00:00.000Z"},
                  {"actor", "agent:approvals"},
                  {"op", "create"},
                  {"id", "task_0123456789"},
                  {"path", "tasks/t.md"},
                  {"new", {{"id", "task_0123456789"}, {"title", "T"}}}});
    put("tasks/t.md", "---\nid: task_0123456789\ntitle: T\ndue: 2026-03-07\n---\n");
  }
};

// A `write` made by another process after the run listed the vault, and journaled before the
// run folded the journal: the note as the listing read it differs from the journal, but the note
// as it stands does not, so no hand edit is recorded (its invented record would have been put
// back over the write by the next re-apply).
TEST_F(External, AWriteMadeWhileTheRunLooksIsNoHandEdit) {
  migrated();
  journal_line({{"ts", "2026-03-02T09:00:00.000Z"},
                {"actor", "agent:approvals"},
                {"op", "create"},
                {"id", "task_0123456789"},
                {"path", "tasks/t.md"},
                {"new", {{"id", "task_0123456789"}, {"title", "T"}, {"due", "2026-03-04"}}}});
  put("tasks/t.md", kTask);
  EXPECT_TRUE(run().empty());
  const std::size_t settled = records().size();

  const vault::NoteReadScope reads;
  ASSERT_EQ(vault::list_vault_note_facts(vault())->size(), 1u);  // the listing, before the write
  engine_due("2026-03-05T10:00:00.000Z", "2026-03-04", "2026-03-11");
  put("tasks/t.md", "---\nid: task_0123456789\ntitle: T\ndue: 2026-03-11\n---\n");
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(records().size(), settled + 1);  // the write's own record only
  EXPECT_EQ(index()["values"]["task_0123456789"]["due"], "2026-03-11");
}

// The pass reads each candidate again under the writer lock. A note that still reads as the
// listing read it leaves the run's listing to the passes after this one (else each of them
// looks at every note of the vault again); one changed since gives it up, so that they see the
// note as it stands.
TEST_F(External, TheListingOutlivesTheLookUnderTheLockOnlyWhileTheNotesReadTheSame) {
  struct Case {
    const char* name;
    std::optional<std::string> after_listing;  // the note's text put after the listing
    bool listing_kept;
  };
  const Case cases[] = {
      {"unchanged", std::nullopt, true},
      {"changed", "---\nid: task_0123456789\ntitle: T\ndue: 2026-03-09\n---\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("state"));
    hand_edited_due();
    const vault::NoteReadScope reads;
    const auto listed = vault::list_vault_note_facts(vault());
    ASSERT_EQ(listed->size(), 1u);
    if (c.after_listing) put("tasks/t.md", *c.after_listing);
    EXPECT_EQ(run(), (std::vector<std::string>{"external edit due on tasks/t.md"}));
    EXPECT_EQ(vault::cached_vault_note_facts(vault()) == listed, c.listing_kept);
    // Decided on the note as it stands.
    EXPECT_EQ(index()["values"]["task_0123456789"]["due"],
              c.after_listing ? "2026-03-09" : "2026-03-07");
  }
}

TEST_F(External, WithoutAMigrationRecordItOnlySaysSo) {
  put("tasks/t.md", kTask);
  const std::vector<std::string> expected{
      "journal has no migration records \u2014 run scripts/migrate_s1 before relying on "
      "detect_external"};
  EXPECT_EQ(run(), expected);
  EXPECT_EQ(run(), expected);
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(fs::exists(at("state/.journal-index.json")));
}

TEST_F(External, EmptyVaultNeedsNoMigrationRecord) {
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(get("state/.journal-index.json"), R"({"through": null, "values": {}})");
}

TEST_F(External, UnreadableActorFileSkipsThePass) {
  migrated();
  put("tasks/t.md", kTask);
  put("config/actor.yaml", "student\n");
  const auto lines = run();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("detect_external skipped: config/actor.yaml: it is not a YAML "
                           "mapping"))
      << lines[0];
}

TEST_F(External, HandEditBecomesAStudentRecordStampedWithTheFileTime) {
  hand_edited_due();
  // The file's time to the millisecond, on every system.
  touch("tasks/t.md", utc(2026, 3, 3, 21, 15, 30) + std::chrono::milliseconds(250));

  EXPECT_EQ(run(), (std::vector<std::string>{"external edit due on tasks/t.md"}));
  const auto written = records();
  ASSERT_EQ(written.size(), 4u);
  const JsonValue& r = written.back();
  EXPECT_EQ(r.at("ts"), "2026-03-03T21:15:30.250Z");
  EXPECT_EQ(r.at("actor"), "student");
  EXPECT_EQ(r.at("via"), "external");
  EXPECT_EQ(r.at("run_id"), "run-1");
  EXPECT_EQ(r.at("op"), "set");
  EXPECT_EQ(r.at("id"), "task_0123456789");
  EXPECT_EQ(r.at("path"), "tasks/t.md");
  EXPECT_EQ(r.at("field"), "due");
  EXPECT_EQ(r.at("old"), "2026-03-04");
  EXPECT_EQ(r.at("new"), "2026-03-07");
  EXPECT_EQ(index().at("through"), "2026-03-03T21:15:30.250Z");
  EXPECT_EQ(index().at("values").at("task_0123456789").at("due"), "2026-03-07");

  EXPECT_TRUE(run().empty());
  EXPECT_EQ(records().size(), 4u);
}

// A value another desk set, pulled by the sync, may be dated after the file's time (the other
// desk's clock is ahead) while the note keeps the hand edit: the edit, found after this desk held
// the pulled value, is journaled just after it, once. A later edit is journaled again, in order.
TEST_F(External, AHandEditOlderThanAPulledSetIsJournaledOnce) {
  hand_edited_due();
  journal_line({{"ts", "2026-03-03T21:15:35.000Z"},
                {"device", "desk-b"},
                {"actor", "student"},
                {"op", "set"},
                {"id", "task_0123456789"},
                {"path", "tasks/t.md"},
                {"field", "due"},
                {"old", "2026-03-04"},
                {"new", "2026-03-05"}});
  touch("tasks/t.md", utc(2026, 3, 3, 21, 15, 30) + std::chrono::milliseconds(250));

  const std::vector<std::string> edited{"external edit due on tasks/t.md"};
  EXPECT_EQ(run(), edited);
  EXPECT_TRUE(run().empty());
  EXPECT_TRUE(run().empty());
  auto written = records();
  ASSERT_EQ(written.size(), 5u);
  EXPECT_EQ(written.back().at("ts"), "2026-03-03T21:15:35.001Z");
  EXPECT_EQ(written.back().at("old"), "2026-03-05");
  EXPECT_EQ(written.back().at("new"), "2026-03-07");

  put("tasks/t.md", "---\nid: task_0123456789\ntitle: T\ndue: 2026-03-09\n---\n");
  touch("tasks/t.md", utc(2026, 3, 3, 21, 15, 32));
  EXPECT_EQ(run(), edited);
  EXPECT_TRUE(run().empty());
  written = records();
  ASSERT_EQ(written.size(), 6u);
  EXPECT_EQ(written.back().at("ts"), "2026-03-03T21:15:35.001Z");
  EXPECT_GT(written.back().at("seq"), written[4].at("seq"));
  EXPECT_EQ(written.back().at("new"), "2026-03-09");
}

// Two desks set `due` at one stamp: this desk's student and another desk's planning run. The sync
// here let the student's write win (a writer of a higher class) and journaled the supersede; the
// other desk's write still comes later in record order (its device name sorts after this one's).
// The note holding the winner's value is no hand edit; without the supersede, or with a value of
// its own, it is.
TEST_F(External, AWriteThatLostItsConflictIsNoValueOfTheNotes) {
  struct Case {
    const char* name;
    bool superseded;
    const char* due;  // in the note
    bool edit;
  };
  const Case cases[] = {
      {"the winner's value", true, "2026-03-07", false},
      {"no supersede", false, "2026-03-07", true},
      {"a hand edit since", true, "2026-03-09", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("state"));
    migrated();
    journal_line({{"ts", "2026-03-02T09:00:00.000Z"},
                  {"device", "DESK-7"},
                  {"actor", "student"},
                  {"op", "create"},
                  {"id", "task_0123456789"},
                  {"path", "tasks/t.md"},
                  {"seq", 2},
                  {"new", {{"id", "task_0123456789"}, {"title", "T"}, {"due", "2026-03-04"}}}});
    const std::string stamp = "2026-03-03T10:00:00.000Z";
    JsonValue won = set_record(stamp, "task_0123456789", "tasks/t.md", "due", "2026-03-04",
                               "2026-03-07", "student");
    won["seq"] = 3;
    JsonValue lost =
        set_record(stamp, "task_0123456789", "tasks/t.md", "due", "2026-03-04", "2026-03-05");
    lost["device"] = "desk-z";
    lost["seq"] = 40;
    journal_line(won);
    journal_line(lost);
    if (c.superseded) {
      const auto identity = [](const JsonValue& r) {
        return JsonValue{
            {"ts", r["ts"]}, {"device", r["device"]}, {"seq", r["seq"]}, {"field", r["field"]}};
      };
      journal_line({{"ts", stamp},
                    {"device", "DESK-7"},
                    {"actor", "system:reconcile"},
                    {"via", "local-runner"},
                    {"op", "supersede"},
                    {"id", "task_0123456789"},
                    {"path", "tasks/t.md"},
                    {"field", "due"},
                    {"seq", 4},
                    {"old", identity(lost)},
                    {"new", identity(won)}});
    }
    put("tasks/t.md", fmt::format("---\nid: task_0123456789\ntitle: T\ndue: {}\n---\n", c.due));
    touch("tasks/t.md", utc(2026, 3, 3, 11, 0));
    const std::vector<std::string> edited{"external edit due on tasks/t.md"};
    EXPECT_EQ(run(), c.edit ? edited : std::vector<std::string>{});
    EXPECT_TRUE(run().empty());
    if (c.edit) EXPECT_EQ(records().back().at("new"), c.due);
  }
}

TEST_F(External, NoteTheJournalNeverSawIsAnExternalCreateOnce) {
  migrated();
  put("tasks/new.md", "---\nid: task_abcdefabcd\ntitle: New\neffort_hours: 2\n---\n");
  touch("tasks/new.md", utc(2026, 3, 4, 7, 0));
  EXPECT_EQ(run(), (std::vector<std::string>{"external create tasks/new.md"}));
  const JsonValue r = records().back();
  EXPECT_EQ(r.at("op"), "create");
  EXPECT_EQ(r.at("field"), nullptr);
  EXPECT_EQ(r.at("old"), nullptr);
  EXPECT_EQ(r.at("new"),
            JsonValue::parse(R"({"effort_hours": 2, "id": "task_abcdefabcd", "title": "New"})"));
  EXPECT_EQ(r.at("ts"), "2026-03-04T07:00:00.000Z");
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(records().size(), 2u);
}

TEST_F(External, WhatCountsAsAnEdit) {
  migrated();
  journal_line({{"ts", "2026-03-02T09:00:00.000Z"},
                {"actor", "agent:approvals"},
                {"op", "create"},
                {"id", "task_0123456789"},
                {"path", "tasks/t.md"},
                {"new",
                 {{"id", "task_0123456789"},
                  {"hours", 3},
                  {"gone", "x"},
                  {"judgment", nullptr},
                  {"2", "two"}}}});
  // 3.0 is not 3; a changed judgment alone is never reported; a dropped key is set to null; a
  // number key is the same text key the create record holds.
  put("tasks/t.md",
      "---\nid: task_0123456789\nhours: 3.0\njudgment: {actor: 'agent:x'}\n2: two\n---\n");
  EXPECT_EQ(run(), (std::vector<std::string>{"external edit gone on tasks/t.md",
                                             "external edit hours on tasks/t.md"}));
  const auto written = records();
  EXPECT_EQ(written[2].at("old"), "x");
  EXPECT_EQ(written[2].at("new"), nullptr);
  EXPECT_TRUE(written[3].at("new").is_number_float());
}

TEST_F(External, FutureFileTimeAndFutureRecordsAreCappedAtNow) {
  migrated();
  // A device with a clock a day ahead wrote this record.
  journal_line({{"ts", "2026-03-05T08:00:00.000Z"},
                {"actor", "agent:approvals"},
                {"op", "create"},
                {"id", "task_0123456789"},
                {"path", "tasks/t.md"},
                {"new", {{"id", "task_0123456789"}, {"title", "T"}, {"due", "2026-03-04"}}}});
  put("tasks/t.md", "---\nid: task_0123456789\ntitle: T2\ndue: 2026-03-04\n---\n");
  touch("tasks/t.md", utc(2026, 3, 9, 0, 0));
  EXPECT_EQ(run(), (std::vector<std::string>{"external edit title on tasks/t.md"}));
  const auto written = records();
  const auto by_student = std::find_if(written.begin(), written.end(), [](const JsonValue& r) {
    return r.at("actor") == "student";
  });
  ASSERT_NE(by_student, written.end());
  EXPECT_EQ(by_student->at("ts"), "2026-03-04T08:00:00.000Z");
  EXPECT_EQ(index().at("through"), "2026-03-04T08:00:00.000Z");
}

// A run that learns nothing new leaves the index file as it is (not even replaced by the same
// bytes), also when the only change would be `through` capped at a later now.
TEST_F(External, AnIndexThatLearntNothingIsNotRewritten) {
  hand_edited_due();
  journal_line({{"ts", "2026-03-06T08:00:00.000Z"},  // from a device a few days ahead
                {"actor", "agent:approvals"},
                {"op", "set"},
                {"id", "task_0123456789"},
                {"path", "tasks/t.md"},
                {"field", "title"},
                {"old", "T"},
                {"new", "T"}});
  EXPECT_EQ(run().size(), 1u);
  EXPECT_EQ(index().at("through"), "2026-03-04T08:00:00.000Z");
  // The note table too: the note did not change.
  auto identity = [&] {
    const auto file = at("state/.journal-index.json");
    const auto table = at("state/.note-table");
    return std::tuple(platform::file_identity(file).value(), fs::last_write_time(file),
                      platform::file_identity(table).value(), fs::last_write_time(table));
  };
  const auto first = identity();
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(identity(), first);
  fake_.clock = utc(2026, 3, 5, 9, 0);  // now moved; the record ahead of it still caps `through`
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(identity(), first);
  EXPECT_EQ(index().at("through"), "2026-03-04T08:00:00.000Z");
  // Past the record, `through` is the record's own time again.
  fake_.clock = utc(2026, 3, 7, 9, 0);
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(index().at("through"), "2026-03-06T08:00:00.000Z");
}

// A run after a few changes takes the index through the map the run before wrote beside it: it
// finds what a run reading the whole file finds, and leaves the file as a whole read writes it.
TEST_F(External, AWorkedRunReadsTheIndexThroughItsMapAsAWholeRead) {
  migrated();
  const std::vector<std::string> names = {"a", "b", "c"};
  auto id_of = [](const std::string& name) { return "task_000000000" + name; };
  auto note = [&](const std::string& name, std::string_view title, std::string_view due) {
    put("tasks/" + name + ".md", "---\nid: " + id_of(name) + "\ntitle: " + std::string(title) +
                                     "\ndue: " + std::string(due) + "\n---\n");
    touch("tasks/" + name + ".md", utc(2026, 3, 3, 12, 0));
  };
  for (const std::string& name : names) note(name, "T", "2026-03-04");
  EXPECT_EQ(run().size(), 3u);  // three external creates
  const fs::path path = at("state/.journal-index.json");
  ASSERT_TRUE(fs::exists(journal::journal_index_map_path(path)));

  // The engine set b's due; c's title was edited by hand.
  journal_line(set_record("2026-03-04T07:00:00.000Z", id_of("b"), "tasks/b.md", "due", "2026-03-04",
                          "2026-03-09"));
  note("b", "T", "2026-03-09");
  note("c", "Hand", "2026-03-04");
  EXPECT_EQ(run(), (std::vector<std::string>{"external edit title on tasks/c.md"}));
  EXPECT_EQ(index()["values"][id_of("b")]["due"], "2026-03-09");
  EXPECT_EQ(index()["values"][id_of("c")]["title"], "Hand");

  auto mapped = journal::read_journal_index(path);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_TRUE(mapped->read_with_map());
  fs::remove(journal::journal_index_map_path(path));
  auto whole = journal::read_journal_index(path);
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->read_with_map());
  EXPECT_EQ(whole->text(), get("state/.journal-index.json"));
  EXPECT_EQ(mapped->text(), whole->text());
  for (const std::string& name : names) {
    EXPECT_EQ(mapped->fields_digest(id_of(name), journal::known_form_digest),
              whole->fields_digest(id_of(name), journal::known_form_digest))
        << name;
  }
  // The kept index gets its map back, and the run after finds nothing.
  EXPECT_TRUE(run().empty());
  EXPECT_TRUE(fs::exists(journal::journal_index_map_path(path)));
  EXPECT_TRUE(run().empty());
}

TEST_F(External, AnUnusableIndexIsRebuiltFromTheWholeJournal) {
  migrated();
  engine_due("2026-01-02T10:00:00.000Z", nullptr, "2026-03-04");
  journal_line({{"ts", "2026-01-02T09:00:00.000Z"},
                {"actor", "agent:approvals"},
                {"op", "create"},
                {"id", "task_0123456789"},
                {"path", "tasks/t.md"},
                {"new", {{"id", "task_0123456789"}, {"title", "T"}}}});
  put("tasks/t.md", kTask);
  // Its through would skip January; one id maps to a text, so the whole index is ignored.
  put("state/.journal-index.json",
      R"({"through": "2026-03-04T00:00:00.000Z", "values": {"task_0123456789": "x"}})");
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(index().at("values").at("task_0123456789").at("due"), "2026-03-04");
}

// A first fold (no index) takes each field's newest value, whether the day files read in record
// order (folded as they are read) or not (a newer set filed before an older one: folded from a
// whole read), and never folds a set of `id`.
TEST_F(External, AFirstFoldTakesTheNewestValueInEitherReadOrder) {
  for (const bool filed_in_order : {true, false}) {
    SCOPED_TRACE(filed_in_order);
    fs::remove_all(at("state"));
    migrated();
    journal_line({{"ts", "2026-01-02T09:00:00.000Z"},
                  {"actor", "agent:approvals"},
                  {"op", "create"},
                  {"id", "task_0123456789"},
                  {"path", "tasks/t.md"},
                  {"new", {{"id", "task_0123456789"}, {"title", "T"}, {"due", "2026-01-09"}}}});
    if (filed_in_order) {
      engine_due("2026-01-03T08:00:00.000Z", "2026-01-09", "2026-02-01");
      engine_due("2026-01-03T10:00:00.000Z", "2026-02-01", "2026-03-04");
    } else {
      engine_due("2026-01-03T10:00:00.000Z", "2026-02-01", "2026-03-04");
      engine_due("2026-01-03T08:00:00.000Z", "2026-01-09", "2026-02-01");
    }
    journal_line(set_record("2026-01-04T10:00:00.000Z", "task_0123456789", "tasks/t.md", "id",
                            "task_0123456789", "task_9999999999"));
    put("tasks/t.md", kTask);
    EXPECT_TRUE(run().empty());
    const JsonValue values = index().at("values");
    EXPECT_EQ(values.at("task_0123456789"),
              JsonValue::parse(R"({"due": "2026-03-04", "id": "task_0123456789", "title": "T"})"));
    EXPECT_FALSE(values.contains("task_9999999999"));
  }
}

TEST_F(External, AUsableIndexSuppliesWhatItsWindowDoesNotRead) {
  migrated();
  put("tasks/t.md", kTask);
  // The January record is older than through minus 3 days, so it is not folded again: the
  // index, which knows the later title, speaks for that time.
  journal_line({{"ts", "2026-01-02T09:00:00.000Z"},
                {"actor", "agent:approvals"},
                {"op", "create"},
                {"id", "task_0123456789"},
                {"path", "tasks/t.md"},
                {"new", {{"id", "task_0123456789"}, {"title", "OLD"}}}});
  put("state/.journal-index.json",
      R"({"through": "2026-03-04T00:00:00.000Z", "values": {"task_0123456789": )"
      R"({"id": "task_0123456789", "title": "T", "due": "2026-03-01"}}})");
  engine_due("2026-03-02T10:00:00.000Z", "2026-03-01", "2026-03-04");
  EXPECT_TRUE(run().empty());
}

TEST_F(External, UnjournaledEditIsReportedUnwritableAndRetried) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  hand_edited_due();
  touch("tasks/t.md", utc(2026, 3, 3, 12, 0));
  // The day file of the record reads as empty but takes no line: a link, which the writer refuses
  // (a folder in its place would be a day file the fold cannot read, and no pass would run).
  put("empty.jsonl", "");
  fs::create_symlink(at("empty.jsonl"), at("state/journal/2026-03-03.jsonl"));
  EXPECT_EQ(run(), (std::vector<std::string>{"unwritable: tasks/t.md"}));
  EXPECT_EQ(records().size(), 3u);
  EXPECT_EQ(index().at("values").at("task_0123456789").at("due"), "2026-03-04");

  fs::remove(at("state/journal/2026-03-03.jsonl"));
  EXPECT_EQ(run(), (std::vector<std::string>{"external edit due on tasks/t.md"}));
}

TEST_F(External, RecordsThatCannotBeMadeDurableAreReportedAndNoIndexClaimsThem) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoFifosOnWindows);
  hand_edited_due();
  touch("tasks/t.md", utc(2026, 3, 3, 12, 0));
  put("tasks/new.md", "---\nid: task_abcdefabcd\ntitle: New\n---\n");
  touch("tasks/new.md", utc(2026, 3, 1, 8, 0));
  // A day file that is no file to read (a FIFO would take a line but never make it durable) is
  // a gap in the journal: the pass records nothing and no index claims anything.
  ASSERT_TRUE(testing::make_fifo(at("state/journal/2026-03-03.jsonl")));
  EXPECT_EQ(run(), (std::vector<std::string>{
                       "detect_external skipped: state/journal/2026-03-03.jsonl unreadable "
                       "(Invalid argument)"}));
  EXPECT_FALSE(fs::exists(at("state/.journal-index.json")));

  // Once the journal reads whole, the create and the edit are both found.
  fs::remove(at("state/journal/2026-03-03.jsonl"));
  EXPECT_EQ(run(), (std::vector<std::string>{"external create tasks/new.md",
                                             "external edit due on tasks/t.md"}));
  EXPECT_EQ(index().at("values").at("task_0123456789").at("due"), "2026-03-07");
  EXPECT_EQ(index().at("values").at("task_abcdefabcd").at("title"), "New");
  EXPECT_TRUE(run().empty());
}

// An engine write cut short after its record, whose copy in state/ the roll-forward could not
// finish: the gap between the journal and the note is that write's, still to land. The pass
// journals nothing for it and keeps the journal's value as the note's baseline, run after run,
// so that once the copy is gone the landed change shows nothing, while an edit the student made
// meanwhile is theirs, against the held change's value.
TEST_F(External, ANoteHeldBackByAnUnfinishedWriteIsNoOnesEditUntilItIsDone) {
  const JsonValue held = set_record("2026-03-04T07:00:00.000Z", "task_0123456789", "tasks/t.md",
                                    "due", "2026-03-04", "2026-03-11");
  struct Case {
    const char* what;
    std::string meanwhile;  // the note while the copy is held
    std::string after;      // the note once the copy is gone
    std::vector<std::string> lines;
  };
  const std::string edited = "---\nid: task_0123456789\ntitle: T\ndue: 2026-03-09\n---\n";
  const Case cases[] = {
      {"the change lands",
       std::string(kTask),
       "---\nid: task_0123456789\ntitle: T\ndue: 2026-03-11\n---\n",
       {}},
      {"the student edits it meanwhile", edited, edited, {"external edit due on tasks/t.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("state"));
    migrated();
    journal_line({{"ts", "2026-03-02T09:00:00.000Z"},
                  {"actor", "agent:approvals"},
                  {"op", "create"},
                  {"id", "task_0123456789"},
                  {"path", "tasks/t.md"},
                  {"new", {{"id", "task_0123456789"}, {"title", "T"}, {"due", "2026-03-04"}}}});
    put("tasks/t.md", kTask);
    ASSERT_TRUE(run().empty());
    journal_line(held);
    put("state/.unfinished-999999-0", canonical_json(held) + "\r\n");
    put("tasks/t.md", c.meanwhile);
    touch("tasks/t.md", utc(2026, 3, 4, 7, 30));
    const std::size_t before = records().size();

    // Twice: the second run folds nothing new, and must still not tell the next one that
    // nothing is left to look at.
    for (int held_run = 0; held_run < 2; ++held_run) {
      EXPECT_TRUE(run().empty());
      EXPECT_EQ(records().size(), before);
      EXPECT_EQ(index()["values"]["task_0123456789"]["due"], "2026-03-11");
    }
    // The next run comes a while later, when a check left now would be trusted.
    if (fs::exists(fold_check_path(vault()))) {
      touch("state/.fold-check", std::chrono::system_clock::now() + std::chrono::minutes(1));
    }

    fs::remove(at("state/.unfinished-999999-0"));
    if (c.after != c.meanwhile) {
      put("tasks/t.md", c.after);
      touch("tasks/t.md", utc(2026, 3, 4, 7, 40));
    }
    EXPECT_EQ(run(), c.lines);
    const auto written = records();
    ASSERT_EQ(written.size(), before + c.lines.size());
    if (!c.lines.empty()) {
      EXPECT_EQ(written.back().at("actor"), "student");
      EXPECT_EQ(written.back().at("old"), "2026-03-11");
      EXPECT_EQ(written.back().at("new"), "2026-03-09");
    }
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(records().size(), written.size());
  }
}

// Which notes a copy holds back: those its records name, also when spelled in other letter
// cases where the system holds them as one file, and only those.
TEST_F(External, ACopyHoldsBackOnlyTheNotesItNames) {
  struct Case {
    const char* names;
    bool held;
  };
  for (const Case c : {Case{"tasks/t.md", true}, Case{"Tasks/T.md", platform::names_ignore_case()},
                       Case{"tasks/other.md", false}}) {
    SCOPED_TRACE(c.names);
    fs::remove_all(at("state"));
    hand_edited_due();
    const JsonValue record = set_record("2026-03-04T07:00:00.000Z", "task_abcdefabcd", c.names,
                                        "status", "active", "done");
    put("state/.unfinished-999999-0", canonical_json(record) + "\r\n");
    const std::size_t before = records().size();
    EXPECT_EQ(run(), c.held ? std::vector<std::string>{}
                            : std::vector<std::string>{"external edit due on tasks/t.md"});
    EXPECT_EQ(records().size(), before + (c.held ? 0 : 1));
  }
}

TEST_F(External, JournalWarningsAreThoseOfAFullRead) {
  migrated();
  put("state/journal/2026-01-05.jsonl", "nonsense\r\n");
  put("state/.journal-index.json", R"({"through": "2026-03-04T00:00:00.000Z", "values": {}})");
  journal::Journal journal = journal::journal_open(vault());
  EXPECT_TRUE(detect_external(vault(), journal, "run-1").empty());
  // The fold read only the days since 2026-03-01; the damaged January line still shows.
  EXPECT_EQ(journal.warnings.size(), 1u);
}

// A digest that missed a day file (here an old one, outside the days the pass folds) cannot tell
// the journal's newest record: the pass takes no quiet-run shortcut from it, leaves no check for
// the next run, and keeps the index's `through` as read. Once the file reads, a quiet run leaves
// its check again.
TEST_F(External, ADigestThatMissedADayFileTakesNoShortcutAndLeavesNoCheck) {
  hand_edited_due();
  EXPECT_EQ(run().size(), 1u);
  EXPECT_TRUE(run().empty());
  ASSERT_TRUE(fs::exists(fold_check_path(vault())));
  const JsonValue through = index().at("through");
  // Listed, opened, and unreadable, as a failing disk is.
  fs::create_directories(at("state/journal/2026-02-01.jsonl"));
  journal::Journal journal = journal::journal_open(vault());
  EXPECT_TRUE(detect_external(vault(), journal, "run-1").empty());
  EXPECT_FALSE(fs::exists(fold_check_path(vault())));
  EXPECT_EQ(index().at("through"), through);
  ASSERT_EQ(journal.unread.size(), 1u);
  EXPECT_EQ(journal.unread[0].file, "state/journal/2026-02-01.jsonl");
  fs::remove(at("state/journal/2026-02-01.jsonl"));
  EXPECT_TRUE(run().empty());
  EXPECT_TRUE(fs::exists(fold_check_path(vault())));
}

}  // namespace
}  // namespace brisol::rank
