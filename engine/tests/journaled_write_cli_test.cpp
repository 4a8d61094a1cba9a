// Whole-process runs of writes that fail or stop between their journal records and their notes: a
// flush that fails for real (a preloaded library makes the journal's flush return EIO), a copy
// torn inside a group, a crafted copy naming a place outside the vault, a move whose destination
// is taken by the time it is finished. Each ends with the journal and the notes agreeing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/write_test_vault.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

constexpr std::string_view kJournaled = "; the change is journaled and the next run finishes it";
constexpr std::string_view kNothingWritten = "; nothing was written";

// The vault's run with the journal's day files failing their first flush to the device.
RunOptions failing_journal_flush() {
  RunOptions at = kWriteVaultRun;
  at.env["LD_PRELOAD"] = (tools_dir() / "flush_fault_shim.so").string();
  at.env["BRISOL_TEST_FAIL_FLUSH"] = "/state/journal/";
  return at;
}

bool has_line(const std::string& text, std::string_view line) {
  for (const std::string& l : lines_of(text)) {
    if (l == line) return true;
  }
  return false;
}

// A write whose journal flush fails: reported as journaled, left for the next run, finished by
// it once, in the writer's own form.
TEST(JournaledWriteCli, AFailedFlushIsFinishedByTheNextRun) {
  struct Case {
    std::vector<std::string> args;
    std::string op;
    std::size_t records;
    std::function<void(const fs::path&)> check;
  };
  const std::vector<Case> cases = {
      {{"move", "tasks/a.md", "tasks/c.md"},
       "move",
       1,
       [](const fs::path& v) {
         EXPECT_FALSE(fs::exists(v / "tasks/a.md"));
         EXPECT_EQ(read_file(v / "tasks/c.md"), kWriteVaultTask);
       }},
      {{"delete", "tasks/a.md"},
       "delete",
       1,
       [](const fs::path& v) {
         EXPECT_FALSE(fs::exists(v / "tasks/a.md"));
         EXPECT_TRUE(fs::exists(v / "archive/a.md"));
       }},
      {{"append-body", "tasks/a.md", "--line", "checked"},
       "append_body",
       1,
       [](const fs::path& v) {
         EXPECT_EQ(count_of(read_file(v / "tasks/a.md"), "> checked"), 1u);
       }},
      {{"set", "tasks/a.md", "title=Renamed books", "status=done"},
       "set",
       2,
       [](const fs::path& v) {
         const std::string text = read_file(v / "tasks/a.md");
         EXPECT_TRUE(has_line(text, "title: Renamed books")) << text;
         EXPECT_TRUE(has_line(text, "status: done")) << text;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    WriteTestVault v;
    const ProcessResult failed = v.write(c.args, failing_journal_flush());
    EXPECT_EQ(failed.exit_code, 1) << failed.out;
    EXPECT_NE(failed.err.find("Input/output error"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find(kJournaled), std::string::npos) << failed.err;
    EXPECT_EQ(v.records_where("op", c.op), c.records);
    EXPECT_FALSE(v.leftovers().empty());

    const ProcessResult next = v.rank();
    ASSERT_EQ(next.exit_code, 0) << next.err;
    c.check(v.root);
    EXPECT_EQ(v.records_where("op", c.op), c.records);  // finished, never journaled again
    EXPECT_EQ(v.leftovers(), std::vector<std::string>{});
    // A run after that finds nothing more to do.
    const ProcessResult again = v.rank();
    EXPECT_NE(again.out.find("0 unwritable, 0 re-applied"), std::string::npos) << again.out;
    c.check(v.root);
  }
}

// A record whose day file cannot be opened cannot be in the journal: the command says nothing
// was written, and leaves neither a copy nor a changed note.
TEST(JournaledWriteCli, ARecordThatCannotReachTheJournalLeavesNothing) {
  WriteTestVault v;
  write_file(v.root / "state/journal", "not a folder");
  const ProcessResult r = v.write({"set", "tasks/a.md", "status=done"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with(std::string(kNothingWritten) + "\n")) << r.err;
  EXPECT_EQ(read_file(v.root / "tasks/a.md"), kWriteVaultTask);
  EXPECT_EQ(v.leftovers(), std::vector<std::string>{});
}

// One change's records that a torn write left partly journaled (the copy holds them all, the
// journal the first): the next run journals the rest and finishes all of them, each field in the
// form its writer wrote it.
TEST(JournaledWriteCli, AGroupTornAfterItsFirstRecordLandsWhole) {
  struct Case {
    std::string name;
    std::string rel;
    std::string text;
    std::string id;
    // field, old, new, literal
    std::vector<std::tuple<std::string, JsonValue, JsonValue, std::string>> fields;
    std::string settled_rel;  // where the note is after the next rank
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a card's executed and executed_at",
       "approvals/task-laundry.md",
       "---\ntype: approval\nkind: task\ntitle: Laundry\nstatus: approved\n"
       "proposed_at: 2026-03-02\ncreated_by: gmail\nid: appr_00000000aa\n---\n",
       "appr_00000000aa",
       {{"status", "approved", "executed", "executed"},
        {"executed_at", nullptr, "2026-03-04 08:00", "\"2026-03-04 08:00\""}},
       "archive/task-laundry.md",
       {"status: executed", "executed_at: \"2026-03-04 08:00\""}},
      {"a set of two fields",
       "tasks/a.md",
       std::string(kWriteVaultTask),
       "task_000000000a",
       {{"title", "Books", "Renamed books", "Renamed books"}, {"status", "active", "done", "done"}},
       "tasks/a.md",
       {"title: Renamed books", "status: done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTestVault v;
    write_file(v.root / c.rel, c.text);
    std::string copy = canonical_json(JsonValue::array({"group", c.fields.size()})) + "\r\n";
    std::vector<std::string> lines;
    std::int64_t seq = 1;
    for (const auto& [field, old_value, new_value, literal] : c.fields) {
      const JsonValue record = {{"actor", "system:settle"},
                                {"device", "desk"},
                                {"evidence", nullptr},
                                {"field", field},
                                {"id", c.id},
                                {"new", new_value},
                                {"old", old_value},
                                {"op", "set"},
                                {"path", c.rel},
                                {"run_id", nullptr},
                                {"seq", seq},
                                {"ts", "2026-03-04T13:00:00.000Z"},
                                {"via", "cli"}};
      copy =
          canonical_json(JsonValue::array({"literal", seq, c.rel, field, literal})) + "\r\n" + copy;
      lines.push_back(canonical_json(record));
      ++seq;
    }
    for (const std::string& line : lines) copy += line + "\r\n";
    write_file(v.root / "state/.unfinished-424242-0", copy);
    write_file(v.root / "state/journal/2026-03-04.jsonl", lines.front() + "\r\n");

    const ProcessResult r = v.rank();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string text = read_file(v.root / c.settled_rel);
    for (const std::string& line : c.lines) EXPECT_TRUE(has_line(text, line)) << text;
    // Every record of the group is journaled, once.
    for (const std::string& line : lines) {
      EXPECT_EQ(count_of(read_file(v.root / "state/journal/2026-03-04.jsonl"), line), 1u) << line;
    }
    EXPECT_EQ(v.leftovers(), std::vector<std::string>{});
  }
}

// A copy naming a staged text outside the vault's notes removes and writes nothing there: it is
// reported and set aside inside state/.
TEST(JournaledWriteCli, ACopyNamingAPlaceOutsideTheVaultIsSetAside) {
  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute" : "relative");
    WriteTestVault v;
    const fs::path elsewhere = v.dir / "elsewhere";
    write_file(elsewhere / "victim.md", "keep me\n");
    write_file(elsewhere / ".victim.md.staged424242", "keep me too\n");
    const std::string named =
        absolute ? (elsewhere / "victim.md").string() : "tasks/../../elsewhere/victim.md";
    write_file(v.root / "state/.unfinished-424242-0", canonical_json(JsonValue(named)) + "\r\n");

    const ProcessResult r = v.rank();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("1 unwritable"), std::string::npos) << r.out;
    EXPECT_NE(v.passes_message().find(named), std::string::npos) << v.passes_message();
    EXPECT_EQ(read_file(elsewhere / "victim.md"), "keep me\n");
    EXPECT_EQ(read_file(elsewhere / ".victim.md.staged424242"), "keep me too\n");
    EXPECT_FALSE(fs::exists(v.root / "state/.unfinished-424242-0"));
    EXPECT_TRUE(fs::exists(v.root / "state/.set-aside.unfinished-424242-0"));
    // Set aside once: the next command reads it no more.
    const ProcessResult again = v.write({"set", "tasks/a.md", "status=done"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(fs::exists(v.root / "state/.set-aside.unfinished-424242-0"));
  }
}

// A journaled move whose destination is taken by hand before the next run: the note stays, the
// journal puts it back at its old path, and the run names both paths.
TEST(JournaledWriteCli, AMoveOntoATakenDestinationIsPutBackAndReported) {
  WriteTestVault v;
  const ProcessResult failed =
      v.write({"move", "tasks/a.md", "tasks/c.md"}, failing_journal_flush());
  ASSERT_EQ(failed.exit_code, 1) << failed.out;
  ASSERT_TRUE(fs::exists(v.root / "tasks/a.md"));
  const std::string hand = "---\ntitle: Mine\nstatus: active\n---\n";
  write_file(v.root / "tasks/c.md", hand);

  const ProcessResult r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("1 unwritable"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(v.root / "tasks/a.md"), kWriteVaultTask);
  EXPECT_TRUE(has_line(read_file(v.root / "tasks/c.md"), "title: Mine"));
  const std::vector<JsonValue> records = v.records();
  std::vector<std::pair<std::string, std::string>> moves;
  for (const JsonValue& record : records) {
    if (record.at("op") != "move") continue;
    moves.emplace_back(record.at("path").get<std::string>(), record.at("new").get<std::string>());
    if (moves.size() == 2) {
      EXPECT_EQ(record.at("actor"), "system:recovery");
      EXPECT_EQ(record.at("id"), "task_000000000a");
    }
  }
  EXPECT_EQ(moves, (std::vector<std::pair<std::string, std::string>>{
                       {"tasks/a.md", "tasks/c.md"}, {"tasks/c.md", "tasks/a.md"}}));
  const std::string message = v.passes_message();
  EXPECT_NE(message.find("move tasks/a.md to tasks/c.md"), std::string::npos) << message;
  EXPECT_NE(message.find("stays at tasks/a.md"), std::string::npos) << message;
  EXPECT_EQ(v.leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace brisol::testing
