// Whole-process runs of `rank` over a vault that needs every pass before planning: a note
// without an id, two notes sharing one, a due date changed in a text editor, a note restored
// from an older copy, an expired info item; and a journal record from a clock that runs ahead.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_read.hpp"
#include "support/rank_process.hpp"
#include "support/restamped_row.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

// 08:00 in New York is 13:00 UTC.
// NO_FAKE_STAT: the engine must see the files' real modification times, not shifted ones.
const RunOptions kPassesPinned{
    .env = {{"NO_FAKE_STAT", "1"}}, .faketime = "2026-03-04 08:00:00", .tz = "America/New_York"};

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

struct PassesVault {
  TempDir dir;
  fs::path vault = dir / "vault";
  PassesVault() {
    copy_tree(source_dir() / "engine/tests/fixtures/passes/vault", vault);
    // The editor saved the hand edit the evening before.
    fs::last_write_time(vault / "tasks/edited.md",
                        std::chrono::file_clock::from_sys(utc(2026, 3, 3, 21, 15, 30)));
  }

  // `at` is where the run's clock starts; it runs on from there, so a later run that starts at
  // the same instant could see records an earlier, slower run stamped as lying ahead of it.
  ProcessResult rank(const std::string& at = kPassesPinned.faketime) const {
    RunOptions options = kPassesPinned;
    options.faketime = at;
    return run_rank(vault, "2026-03-04", options);
  }

  std::vector<JsonValue> journal() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(vault / "state/journal")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<JsonValue> out;
    for (const fs::path& f : files) {
      for (const std::string& line : lines_of(read_file(f))) {
        if (!line.empty()) out.push_back(JsonValue::parse(line));
      }
    }
    return out;
  }

  std::string journal_bytes() const {
    std::string all;
    for (const auto& e : fs::directory_iterator(vault / "state/journal")) {
      all += e.path().filename().string() + "\n" + read_file(e.path());
    }
    return all;
  }

  JsonValue run_end() const {
    JsonValue end;
    for (const auto& e : fs::directory_iterator(vault / "state/runs")) {
      for (const std::string& line : lines_of(read_file(e.path()))) {
        if (line.empty()) continue;
        JsonValue r = JsonValue::parse(line);
        if (r.at("phase") == "end") end = r;
      }
    }
    return end;
  }

  std::string wrote() const { return "wrote " + shown_path(vault / "state" / "today.md") + "\n"; }
};

std::vector<JsonValue> by_actor(const std::vector<JsonValue>& records, std::string_view actor) {
  std::vector<JsonValue> out;
  for (const JsonValue& r : records) {
    if (r.at("actor") == actor) out.push_back(r);
  }
  return out;
}

TEST(PassesRank, RepairsTheVaultThenASecondRunIsQuiet) {
  PassesVault v;
  auto first = v.rank();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, v.wrote() +
                           "WARN today.md refreshed (5 active; passes: 0 unreadable, 0 unwritable, "
                           "1 re-applied, 1 duplicate)\n");

  const auto records = v.journal();
  const auto idfix = by_actor(records, "system:idfix");
  ASSERT_EQ(idfix.size(), 2u);
  for (const auto& r : idfix) {
    EXPECT_EQ(r.at("op"), "set");
    EXPECT_EQ(r.at("field"), "id");
  }
  const std::string copy_id = idfix[0].at("new").get<std::string>();
  EXPECT_EQ(idfix[0].at("path"), "tasks/dup-b.md");
  EXPECT_EQ(idfix[1].at("path"), "tasks/noid.md");

  // The hand edit, as the student at the file's time; the two hand-made notes as creates.
  const auto student = by_actor(records, "student");
  ASSERT_EQ(student.size(), 3u);
  const JsonValue& edit = student[0];
  EXPECT_EQ(edit.at("ts"), "2026-03-03T21:15:30.000Z");
  EXPECT_EQ(edit.at("op"), "set");
  EXPECT_EQ(edit.at("via"), "external");
  EXPECT_EQ(edit.at("field"), "due");
  EXPECT_EQ(edit.at("old"), "2026-03-06");
  EXPECT_EQ(edit.at("new"), "2026-03-09");
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(student[i].at("op"), "create");
    // Written by the engine in this run (the real file time is later), so stamped with the
    // pinned clock.
    EXPECT_TRUE(student[i].at("ts").get<std::string>().starts_with("2026-03-04T13:00:"))
        << student[i].dump();
  }

  const auto expiry = by_actor(records, "system:expiry");
  ASSERT_FALSE(expiry.empty());
  EXPECT_EQ(expiry.back().at("op"), "delete");
  EXPECT_FALSE(fs::exists(v.vault / "info/pkg.md"));
  EXPECT_NE(
      read_file(v.vault / expiry.back().at("new").get<std::string>()).find("status: \"closed\""),
      std::string::npos);

  // The restored note has the engine's value back, without a new record.
  EXPECT_NE(read_file(v.vault / "tasks/restored.md").find("due: 2026-03-05"), std::string::npos);
  EXPECT_NE(read_file(v.vault / "tasks/dup-b.md").find("id: " + copy_id), std::string::npos);
  EXPECT_TRUE(fs::exists(v.vault / "state/.journal-index.json"));

  const JsonValue passes = v.run_end().at("steps").at(0);
  EXPECT_EQ(passes.at("name"), "passes");
  EXPECT_EQ(passes.at("result"), "WARN");
  EXPECT_EQ(passes.at("counts"), JsonValue::parse(R"({"assigned": 1, "duplicate": 1,
      "external": 3, "future": 0, "re_applied": 1, "unmigrated": 0, "unreadable": 0,
      "unwritable": 0})"));
  EXPECT_EQ(passes.at("message"),
            "duplicate task_3333333333 (tasks/dup-a.md) \u2014 tasks/dup-b.md re-idd " + copy_id +
                "\nassigned task_5d83d4f4fc to tasks/noid.md"
                "\nre-applied due on tasks/restored.md from journal 2026-03-02T15:00:00.000Z"
                "\nexternal create tasks/dup-b.md"
                "\nexternal edit due on tasks/edited.md"
                "\nexternal create tasks/noid.md"
                "\nexpired info info_4444444444 (Package at the front desk)");

  const std::string before = v.journal_bytes();
  auto second = v.rank();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, v.wrote() + "ok today.md refreshed (5 active)\n");
  EXPECT_EQ(v.journal_bytes(), before);
}

// The journal index, the note table and the journal day table are derived: a run after they
// were damaged or deleted gives what a run with them gives, and a steady run over an unchanged
// vault leaves all three untouched.
TEST(PassesRank, ADamagedOrDeletedIndexGivesTheSameOutputs) {
  PassesVault kept, lost;
  // An older day file, which the journal day table can answer for: an early set of a note's
  // field and a record whose time has no date.
  write_file(kept.vault / "state/journal/2026-02-10.jsonl",
             "{\"actor\": \"student\", \"device\": \"desk\", \"field\": \"due\", "
             "\"id\": \"task_1111111111\", \"new\": \"2026-02-20\", \"op\": \"set\", "
             "\"path\": \"tasks/edited.md\", \"seq\": 1, \"ts\": \"2026-02-10T09:00:00.000Z\"}\r\n"
             "{\"actor\": \"student\", \"op\": \"set\", \"seq\": 2, \"ts\": \"1999\"}\r\n");
  // The first run repairs; the second folds the first run's later records into the index.
  // Every run starts a minute after the one before, past every record written so far.
  int minute = 0;
  const auto next_start = [&] { return fmt::format("2026-03-04 08:{:02}:00", minute++); };
  for (int i = 0; i < 2; ++i) ASSERT_EQ(kept.rank(next_start()).exit_code, 0);
  const fs::path index = kept.vault / "state/.journal-index.json";
  const fs::path table = kept.vault / "state/.note-table";
  const fs::path days = kept.vault / "state/.journal-days";
  const fs::path tasks = kept.vault / "state/.task-table";
  ASSERT_TRUE(fs::exists(table));
  ASSERT_TRUE(fs::exists(tasks));
  ASSERT_NE(read_file(days).find("2026-02-10.jsonl"), std::string::npos);
  // As if written a while after the day files: their rows are trusted from now on.
  fs::last_write_time(days, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  fs::last_write_time(tasks, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  const auto identity = [&] {
    return std::tuple(fs::last_write_time(index), read_file(index), fs::last_write_time(table),
                      read_file(table), fs::last_write_time(days), read_file(days),
                      fs::last_write_time(tasks), read_file(tasks));
  };
  fs::remove_all(lost.vault);
  copy_tree(kept.vault, lost.vault);
  using Spoil = std::function<void(const fs::path&)>;
  const Spoil cut = [](const fs::path& p) {
    const std::string text = read_file(p);
    write_file(p, text.substr(0, text.size() / 2));
  };
  const Spoil remove = [](const fs::path& p) { fs::remove(p); };
  const Spoil flip = [](const fs::path& p) {
    std::string text = read_file(p);
    text[text.find("2026-02-10")] = '3';
    write_file(p, text);
  };
  const Spoil flip_middle = [](const fs::path& p) {
    std::string text = read_file(p);
    text[text.size() / 2] ^= 1;
    write_file(p, text);
  };
  // Swollen past any vault's size with zeros (sparse, nothing written): not read at all.
  const Spoil swell = [](const fs::path& p) {
    fs::resize_file(p, (std::uintmax_t{128} << 20) + 1);
  };
  struct Case {
    Spoil index, table, days, tasks;
  };
  for (const Case& spoil :
       {Case{[](const fs::path& p) { write_file(p, "{\"through\": \"2026-03-0"); }, cut, cut, cut},
        Case{swell, swell, swell, swell},
        Case{[](const fs::path& p) { write_file(p, R"({"through": null, "values": {"x": 1}})"); },
             [](const fs::path& p) { write_file(p, "brisol note table 1\ntasks/x.md\n"); }, flip,
             flip_middle},
        Case{remove, remove, remove, remove}}) {
    const auto before = identity();
    spoil.index(lost.vault / "state/.journal-index.json");
    spoil.table(lost.vault / "state/.note-table");
    spoil.days(lost.vault / "state/.journal-days");
    spoil.tasks(lost.vault / "state/.task-table");
    const std::string at = next_start();
    const ProcessResult a = kept.rank(at), b = lost.rank(at);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(a.out.substr(kept.wrote().size()), b.out.substr(lost.wrote().size()));
    EXPECT_EQ(kept.journal(), lost.journal());
    EXPECT_EQ(read_file(kept.vault / "state/today.md"), read_file(lost.vault / "state/today.md"));
    // The values agree; `through` may not: the fixture's record from the future caps it at
    // now, and the kept index keeps the earlier cap.
    EXPECT_EQ(JsonValue::parse(read_file(index)).at("values"),
              JsonValue::parse(read_file(lost.vault / "state/.journal-index.json")).at("values"));
    EXPECT_EQ(identity(), before);  // not rewritten by a run that learnt nothing
    EXPECT_TRUE(fs::exists(lost.vault / "state/.note-table"));
    EXPECT_EQ(read_file(lost.vault / "state/.task-table").substr(0, 20), "brisol task table 3\n");
    EXPECT_EQ(read_file(lost.vault / "state/.journal-days").substr(0, 22),
              "brisol journal days 2\n");
  }
}

// A fact cell of the note table changed in place, its stamps and the closing line as they were
// (bit rot, a sync tool merging lines, a hand edit): the table's digest no longer holds, so the
// run reads every note as a run without the table does, and gives the same outputs.
TEST(PassesRank, AChangedFactCellOfTheNoteTableGivesTheOutputsOfNoTable) {
  PassesVault base;
  write_file(base.vault / "approvals/ask.md",
             "---\ntype: approval\nkind: planning-day\ntitle: Plan the day?\nstatus: pending\n"
             "proposed_at: 2026-03-04\nfirst_proposed_at: 2026-03-04\nexpires: 2026-03-11\n"
             "snooze_until: null\ncreated_by: rules\nid: appr_39b812273c\n---\nA question.\n");
  ASSERT_EQ(base.rank("2026-03-04 08:00:00").exit_code, 0);
  ASSERT_EQ(base.rank("2026-03-04 08:01:00").exit_code, 0);
  fs::remove(base.vault / "state/.note-table-changes");
  // path, five stamps, loads, id, form, proposed on, source uid, change uid, card, card kind,
  // executed card, content digest
  struct Case {
    std::string row;
    std::size_t cell;
    std::string value;
  };
  for (const Case& c : {Case{"approvals/ask.md", 13, "rule"}, Case{"approvals/ask.md", 9, ""},
                        Case{"approvals/ask.md", 12, "0"}, Case{"tasks/edited.md", 6, "0"},
                        Case{"tasks/edited.md", 7, "task_2222222222"},
                        Case{"tasks/edited.md", 8, std::string(64, 'a')}}) {
    SCOPED_TRACE(c.row + " cell " + std::to_string(c.cell) + " = " + c.value);
    PassesVault kept, lost;
    for (PassesVault* v : {&kept, &lost}) {
      fs::remove_all(v->vault);
      copy_tree(base.vault, v->vault);
    }
    const fs::path table = kept.vault / "state/.note-table";
    std::string text;
    bool found = false;
    for (const std::string& line : lines_of(read_file(table))) {
      if (line.empty()) continue;
      if (!line.starts_with(c.row + "\t")) {
        text += line + "\n";
        continue;
      }
      std::vector<std::string> cells = tab_cells(line);
      ASSERT_EQ(cells.size(), 16u) << line;
      ASSERT_NE(cells[c.cell], c.value) << line;
      cells[c.cell] = c.value;
      text += fmt::format("{}\n", fmt::join(cells, "\t"));
      found = true;
    }
    ASSERT_TRUE(found);
    write_file(table, text);
    // As if written a while after the notes: every row's stamps are trusted.
    fs::last_write_time(table, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    fs::remove(lost.vault / "state/.note-table");
    // Every case starts from the same copy, after its records.
    const ProcessResult a = kept.rank("2026-03-04 08:02:00"), b = lost.rank("2026-03-04 08:02:00");
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(a.out.substr(kept.wrote().size()), b.out.substr(lost.wrote().size()));
    EXPECT_EQ(kept.journal(), lost.journal());
    EXPECT_EQ(read_file(kept.vault / "state/today.md"), read_file(lost.vault / "state/today.md"));
    EXPECT_EQ(files_in(kept.vault / "approvals"), files_in(lost.vault / "approvals"));
    // Rebuilt, not believed: the table holds the notes' facts again (the copies' stamps differ).
    const auto facts_of = [](const fs::path& file) {
      std::vector<std::string> rows;
      for (const std::string& line : lines_of(read_file(file))) {
        std::vector<std::string> cells = tab_cells(line);
        if (cells.size() == 16) cells.erase(cells.begin() + 1, cells.begin() + 6);
        if (cells.front() != "end") rows.push_back(fmt::format("{}", fmt::join(cells, "\t")));
      }
      return rows;
    };
    EXPECT_EQ(facts_of(table), facts_of(lost.vault / "state/.note-table"));
  }
}

// A run that folds nothing new and finds no edit leaves state/.fold-check, and the next run with
// the same index, records and notes leaves the index unread. Whatever moves after that (a hand
// edit, a record synced from another device) is found exactly as by a vault whose check is
// deleted before every run.
TEST(PassesRank, TheFoldCheckNeverHidesAnEditOrANewRecord) {
  PassesVault kept, fresh;
  const fs::path check = kept.vault / "state/.fold-check";
  int minute = 0;
  const auto next_start = [&] { return fmt::format("2026-03-04 08:{:02}:00", minute++); };
  // The repair gives new ids: it runs once, and the other vault starts as its copy.
  ASSERT_EQ(kept.rank(next_start()).exit_code, 0);
  fs::remove_all(fresh.vault);
  copy_tree(kept.vault, fresh.vault);
  // Records written now carry each run's own clock and file times (and a run id made from the
  // clock): compared without them.
  const auto records = [](const PassesVault& v) {
    std::vector<JsonValue> out = v.journal();
    for (JsonValue& r : out) {
      r.erase("ts");
      r.erase("run_id");
    }
    return out;
  };
  const auto values = [](const PassesVault& v) {
    return JsonValue::parse(read_file(v.vault / "state/.journal-index.json")).at("values");
  };
  const auto both = [&](const std::string& step) {
    std::error_code ec;
    fs::remove(fresh.vault / "state/.fold-check", ec);
    const std::string at = next_start();
    const ProcessResult a = kept.rank(at), b = fresh.rank(at);
    ASSERT_EQ(a.exit_code, 0) << step << a.err;
    EXPECT_EQ(a.out.substr(kept.wrote().size()), b.out.substr(fresh.wrote().size())) << step;
    EXPECT_EQ(records(kept), records(fresh)) << step;
    EXPECT_EQ(values(kept), values(fresh)) << step;
    for (const char* note : {"tasks/edited.md", "tasks/restored.md"}) {
      EXPECT_EQ(read_file(kept.vault / note), read_file(fresh.vault / note)) << step << note;
    }
  };
  // The check trusts the index and the table only once they are older than its own write by the
  // file system's time granularity. Rather than wait that long, the check's write time is moved
  // on past it, as a run that came that much later would have left it (a status change time
  // cannot be set back, a modification time can be set forward); its text and the stamps of the
  // files it names stay as the run left them.
  const auto settle = [&] {
    ASSERT_TRUE(fs::exists(check));
    fs::last_write_time(check, fs::last_write_time(check) + std::chrono::seconds(2));
  };
  both("fold");
  both("quiet");
  settle();
  // The check names the day files the fold read: the steady run below trusts their stamps.
  EXPECT_NE(read_file(check).find("\nday\t2026-03-04.jsonl\t"), std::string::npos);
  const auto index_time = fs::last_write_time(kept.vault / "state/.journal-index.json");
  both("steady");
  EXPECT_EQ(fs::last_write_time(kept.vault / "state/.journal-index.json"), index_time);

  // A hand edit.
  for (const PassesVault* v : {&kept, &fresh}) {
    std::string text = read_file(v->vault / "tasks/edited.md");
    text.replace(text.find("title: "), 7, "title: Revised ");
    write_file(v->vault / "tasks/edited.md", text);
  }
  both("hand edit");
  EXPECT_EQ(values(kept).at("task_1111111111").at("title"), "Revised Essay draft");
  EXPECT_FALSE(fs::exists(check));
  both("after the edit");
  both("quiet again");
  settle();

  // A record another device wrote, arriving by sync: the restored note's title changed there.
  const std::string synced =
      R"({"actor": "student", "device": "laptop", "evidence": null, "field": "title", )"
      R"j("id": "task_2222222222", "new": "Lab report (final)", "old": "Lab report", "op": "set", )j"
      R"("path": "tasks/restored.md", "run_id": null, "seq": 1, )"
      R"("ts": "2026-03-04T12:30:00.000Z", "via": "cli"})"
      "\n";
  for (const PassesVault* v : {&kept, &fresh}) {
    const fs::path day = v->vault / "state/journal/2026-03-04.jsonl";
    write_file(day, read_file(day) + synced);
  }
  both("synced record");
  EXPECT_EQ(values(kept).at("task_2222222222").at("title"), "Lab report (final)");
}

// A note changed so soon after the note table was written that its stamps may not tell the two
// versions apart is read again, so the edit is still seen. Here the table is made to hold the
// changed file's own stamps with the old facts, as a change within one tick of the file
// system's clock would leave it, and the table's write time is the change's.
TEST(PassesRank, AnEditInTheSameSecondAsTheNoteTableWriteIsSeen) {
  PassesVault v;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(v.rank().exit_code, 0);
  const fs::path note = v.vault / "tasks/edited.md";
  const fs::path table = v.vault / "state/.note-table";
  std::string text = read_file(note);
  text.replace(text.find("due: 2026-03-09"), 15, "due: 2026-03-08");  // the same size
  write_file(note, text);
  const auto looked = platform::regular_file_stamps(note);
  ASSERT_TRUE(looked.is_there());
  const auto now = &looked.value();
  std::string rows;
  bool found = false;
  for (const std::string& line : lines_of(read_file(table))) {
    if (line.empty()) continue;
    if (!line.starts_with("tasks/edited.md\t")) {
      rows += line + "\n";
      continue;
    }
    // path, device, inode, size, modified, changed, then the facts kept as they were (with the
    // digest of the bytes they were taken from)
    ASSERT_EQ(tab_cells(line).size(), 16u) << line;
    rows += restamped_row(line, *now) + "\n";
    found = true;
  }
  ASSERT_TRUE(found);
  write_file(table, rows);
  fs::last_write_time(table, std::chrono::file_clock::from_sys(
                                 std::chrono::sys_time(std::chrono::nanoseconds(now->changed_ns))));

  ASSERT_EQ(v.rank().exit_code, 0);
  const auto student = by_actor(v.journal(), "student");
  ASSERT_FALSE(student.empty());
  EXPECT_EQ(student.back().at("field"), "due");
  EXPECT_EQ(student.back().at("old"), "2026-03-09");
  EXPECT_EQ(student.back().at("new"), "2026-03-08");
}

TEST(PassesRank, WithoutAMigrationRecordTheSummaryCountsItUnmigrated) {
  PassesVault v;
  const fs::path day = v.vault / "state/journal/2026-03-01.jsonl";
  std::string kept;
  for (const std::string& line : lines_of(read_file(day))) {
    if (!line.empty() && line.find("system:migration") == std::string::npos) kept += line + "\r\n";
  }
  write_file(day, kept);
  auto r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, v.wrote() +
                       "WARN today.md refreshed (5 active; passes: 0 unreadable, 0 unwritable, 1 "
                       "re-applied, 1 duplicate, 1 unmigrated)\n");
  EXPECT_TRUE(by_actor(v.journal(), "student").empty());
}

TEST(PassesRank, AnInfoItemThatCannotBeClosedFailsTheRun) {
  PassesVault v;
  // The note writer refuses a note whose judgment is written as a block.
  const fs::path item = v.vault / "info/pkg.md";
  std::string text = read_file(item);
  text.replace(text.find("closed_by: null\n"), 16, "closed_by: null\njudgment:\n  actor: x\n");
  write_file(item, text);
  const std::string message =
      "judgment block is not a single-line flow mapping; engine.write only writes single-line "
      "flow mappings";

  auto r = v.rank();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brisol-engine: " + message + "\n");
  EXPECT_FALSE(fs::exists(v.vault / "state/today.md"));
  EXPECT_TRUE(fs::exists(item));
  const JsonValue end = v.run_end();
  EXPECT_EQ(end.at("result"), "FAIL");
  EXPECT_EQ(end.at("summary"), "engine crashed: Io: " + message);
  EXPECT_EQ(read_file(v.vault / "state/runner-log.md"),
            "- 2026-03-04 08:00 manual FAIL engine crashed: Io: " + message + "\r\n");
}

TEST(PassesRank, ARecordFromTheFutureIsReported) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  write_file(vault / "state/journal/2026-03-04.jsonl",
             R"({"actor": "agent:approvals", "device": "LAPTOP", "op": "set", "ts": )"
             R"("2026-03-04T13:10:00.000Z"})"
             "\r\n"
             R"({"actor": "agent:approvals", "device": "DESK", "op": "set", "ts": )"
             R"("2026-03-04T13:05:00.000Z"})"
             "\r\n");
  auto r = run_engine({"rank", "--vault", vault.string(), "--today", "2026-03-04"}, kPassesPinned);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + shown_path(vault / "state" / "today.md") +
                       "\nWARN today.md refreshed (0 active; journal: 1 record(s) from the future "
                       "(LAPTOP))\n");
}

}  // namespace
}  // namespace brisol::testing
