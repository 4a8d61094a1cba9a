// Whole-process runs of the finishing of dead writes when it cannot read or finish what they left:
// the copy, a day file, a staged text or a note failing (EIO through the fault library the
// fault-injection test preloads, engine/tests/tools/fault/fail_call.cpp), the day file's write
// failing with nothing written, and copies and staged texts that are links. Each case ends with the
// journal and the notes agreeing, and with its line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/journal_lines.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

const RunOptions kRfAt{.env = {{"BRISOL_DEVICE", "desk"}},
                       .faketime = "2026-03-04 08:00:00",
                       .tz = "America/New_York"};

constexpr std::string_view kRfTask = "---\nid: task_000000000a\ntitle: A\nstatus: active\n---\n";
constexpr std::string_view kRfBooks =
    "---\nid: task_000000000b\ntitle: Books\nstatus: active\n---\n";
constexpr std::string_view kRfNew = "---\ntitle: New\nstatus: active\n---\n\nits body\n";

// One call the fault library saw: its number, name and absolute path.

// A vault, and runs of the engine on it with one file call in it failing.
class RecoveryFailsClosed : public ::testing::Test {
 public:
  void SetUp() override {
    if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
    write_file(vault_ / "config/actor.yaml", "human_actor: student\n");
    write_file(vault_ / "tasks/a.md", kRfTask);
    write_file(vault_ / "tasks/books.md", kRfBooks);
    write_file(dir_ / "new.md", kRfNew);
  }

  // `at` with the n-th file call under the vault failing with EIO (0: none), and the `also`-th
  // too when given, the calls logged.
  RunOptions failing(long n, long also = 0) const {
    RunOptions at = kRfAt;
    at.env["LD_PRELOAD"] = (tools_dir() / "libfail_call.so").string();
    at.env["BRISOL_FAULT_ROOT"] = fs::canonical(vault_).string();
    at.env["BRISOL_FAULT_AT"] = also != 0 ? fmt::format("{},{}", n, also) : std::to_string(n);
    at.env["BRISOL_FAULT_LOG"] = (dir_ / "calls.txt").string();
    at.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    if (!kinds_.empty()) at.env["BRISOL_FAULT_KINDS"] = kinds_;
    return at;
  }

  ProcessResult engine(std::vector<std::string> args, const RunOptions& at = kRfAt) const {
    args.insert(args.begin() + 1, {"--vault", vault_.string()});
    return run_engine(args, at);
  }
  ProcessResult rank(const RunOptions& at = kRfAt) const {
    return engine({"rank", "--today", "2026-03-04"}, at);
  }

  // The calls `args` makes on the vault as it stands (with the `fault`-th failing, when given),
  // counted on a copy of it; the vault is left as it was.
  std::vector<LoggedCall> calls_of(const std::vector<std::string>& args, long fault = 0) const {
    const fs::path kept = dir_ / "kept";
    fs::remove_all(kept);
    copy_tree(vault_, kept);
    (void)engine(args, failing(fault));
    fs::remove_all(vault_);
    copy_tree(kept, vault_);
    return read_logged_calls(dir_ / "calls.txt");
  }

  // The number of the first call of `args` that `pick` takes, after the first one `after` takes
  // (when given); fails the test when there is none.
  long call_number(const std::vector<std::string>& args,
                   const std::function<bool(const LoggedCall&)>& pick,
                   const std::function<bool(const LoggedCall&)>& after = nullptr) const {
    const std::vector<LoggedCall> calls = calls_of(args);
    bool past = after == nullptr;
    for (const LoggedCall& call : calls) {
      if (past && pick(call)) return call.n;
      if (!past && after(call)) past = true;
    }
    ADD_FAILURE() << "no such call of " << args.front();
    return 0;
  }

  // Runs `args` with the chosen call failing.
  ProcessResult failed(const std::vector<std::string>& args,
                       const std::function<bool(const LoggedCall&)>& pick,
                       const std::function<bool(const LoggedCall&)>& after = nullptr) const {
    const long n = call_number(args, pick, after);
    return engine(args, failing(n));
  }

  static std::function<bool(const LoggedCall&)> removes(std::string_view part) {
    return [part = std::string(part)](const LoggedCall& c) {
      return (c.name.starts_with("unlink") || c.name == "remove") &&
             c.path.find(part) != std::string::npos;
    };
  }
  static std::function<bool(const LoggedCall&)> opens(std::string_view part) {
    return [part = std::string(part)](const LoggedCall& c) {
      return c.name.starts_with("open") && c.path.find(part) != std::string::npos;
    };
  }
  static std::function<bool(const LoggedCall&)> writes(std::string_view part) {
    return [part = std::string(part)](const LoggedCall& c) {
      return c.name.starts_with("write") && c.path.find(part) != std::string::npos;
    };
  }
  // A rename or link that makes `name` (the fault library fails those on the name made).
  static std::function<bool(const LoggedCall&)> makes(std::string_view name) {
    return [name = std::string(name)](const LoggedCall& c) {
      return (c.name.starts_with("rename") || c.name.starts_with("link")) && c.path.ends_with(name);
    };
  }

  // The names in state/ and tasks/ a write leaves while it is unfinished.
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (const char* folder : {"state", "tasks"}) {
      if (!fs::exists(vault_ / folder)) continue;
      for (const std::string& name : files_in(vault_ / folder)) {
        if (name.starts_with(".unfinished-") || name.find(".staged") != std::string::npos ||
            name.starts_with(".set-aside")) {
          out.push_back(fmt::format("{}/{}", folder, name));
        }
      }
    }
    std::ranges::sort(out);
    return out;
  }

  // The message of the last rank run's passes step: its lines, one per line.
  std::string passes_message() const {
    std::string message;
    for (const auto& entry : fs::directory_iterator(vault_ / "state/runs")) {
      for (const auto& line : lines_of(read_file(entry.path()))) {
        auto record = parse_json(line);
        if (!record || record->value("phase", "") != "end") continue;
        for (const JsonValue& step : (*record)["steps"]) {
          if (step.value("name", "") == "passes") message = step.value("message", "");
        }
      }
    }
    return message;
  }

  // The journal's records, as JSON.
  std::vector<JsonValue> records() const {
    std::vector<JsonValue> out;
    for (const std::string& line : journal_lines_of(vault_)) {
      if (auto json = parse_json(line)) out.push_back(std::move(*json));
    }
    return out;
  }
  // The records of the recovery's own actor.
  std::vector<JsonValue> recovery_records() const {
    std::vector<JsonValue> out;
    for (JsonValue& r : records()) {
      if (r.value("actor", "") == "system:recovery") out.push_back(std::move(r));
    }
    return out;
  }
  // How many records of `op` name `path` (and `field`, when given).
  std::size_t count(std::string_view op, std::string_view path,
                    std::optional<std::string_view> field = std::nullopt) const {
    return static_cast<std::size_t>(std::ranges::count_if(records(), [&](const JsonValue& r) {
      return r.value("op", "") == op && r.value("path", "") == path &&
             (!field || r.value("field", "") == *field);
    }));
  }

  // A write of `write` killed after its records reached the journal: its note change fails
  // (`pick`), so its copy and staged text stay, as a kill leaves them.
  void leave_dead(const std::vector<std::string>& write,
                  const std::function<bool(const LoggedCall&)>& pick) {
    const ProcessResult r = failed(write, pick);
    ASSERT_NE(r.exit_code, 0) << r.out;
    ASSERT_TRUE(r.err.find("; the change is journaled and the next run finishes it") !=
                std::string::npos)
        << r.err;
    ASSERT_FALSE(left().empty());
  }

  TempDir dir_;
  fs::path vault_ = dir_ / "vault";
  std::string kinds_;  // the kinds of call the fault library counts (empty: its default)
};

std::vector<std::string> rf_create_args(const fs::path& from) {
  return {"write", "create", "tasks/new.md", "--from-file", from.string()};
}

TEST_F(RecoveryFailsClosed, WhatTheFinishingCannotReadStopsTheWholeChangeUntilTheNextRun) {
  // A create journaled and killed before its note was placed; the run that finishes it cannot
  // open the copy, the day file or the staged text. Rank and `write` alike keep everything,
  // say which file and why, and leave the note to the next run.
  struct Case {
    const char* what;
    std::string part;  // of the path whose open fails (the first after the copy's own)
    std::string said;  // in the unwritable line
    bool after_copy;
  };
  const Case cases[] = {
      {"the copy", "/state/.unfinished-", "state/.unfinished-", false},
      {"the day file", "/state/journal/2026-03-04.jsonl", "state/journal/2026-03-04.jsonl", true},
      {"the staged text", "/tasks/.new.md.staged", "tasks/.new.md.staged", true},
  };
  for (const bool by_rank : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} by {}", c.what, by_rank ? "rank" : "write"));
      fs::remove_all(vault_);
      SetUp();
      leave_dead(rf_create_args(dir_ / "new.md"), makes("/tasks/new.md"));
      const std::vector<std::string> dead = left();
      const std::vector<std::string> args =
          by_rank ? std::vector<std::string>{"rank", "--today", "2026-03-04"}
                  : std::vector<std::string>{"write", "set", "tasks/a.md", "status=done"};
      const ProcessResult r =
          failed(args, opens(c.part), c.after_copy ? opens("/state/.unfinished-") : nullptr);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      if (by_rank) {
        EXPECT_NE(r.out.find("passes: 0 unreadable, 1 unwritable, 0 re-applied"), std::string::npos)
            << r.out;
      } else {
        EXPECT_NE(r.err.find("unwritable: " + c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" (Input/output error)"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("is kept for the next run"), std::string::npos) << r.err;
      }
      EXPECT_EQ(left(), dead);
      EXPECT_FALSE(fs::exists(vault_ / "tasks/new.md"));

      // The next run finishes it: the note from its staged text, nothing left, one record.
      const ProcessResult next = rank();
      ASSERT_EQ(next.exit_code, 0) << next.err;
      EXPECT_EQ(read_file(vault_ / "tasks/new.md").find("its body") != std::string::npos, true);
      EXPECT_EQ(left(), std::vector<std::string>{});
      EXPECT_EQ(count("create", "tasks/new.md"), 1u);
    }
  }
}

TEST_F(RecoveryFailsClosed, AWriteWhoseDayFileWroteNothingIsFinishedAsItSaid) {
  // The day file opened, its write() failed with nothing written: every form says the change is
  // journaled, and the next run makes that true, journaling the records once from the copy.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(RecoveryFailsClosed&)> check;
  };
  const Case cases[] = {
      {"set",
       {"write", "set", "tasks/a.md", "status=done"},
       [](RecoveryFailsClosed& t) {
         EXPECT_NE(read_file(t.vault_ / "tasks/a.md").find("status: done"), std::string::npos);
         EXPECT_EQ(t.count("set", "tasks/a.md", "status"), 1u);
       }},
      {"create", rf_create_args(dir_ / "new.md"),
       [](RecoveryFailsClosed& t) {
         EXPECT_NE(read_file(t.vault_ / "tasks/new.md").find("its body"), std::string::npos);
         EXPECT_EQ(t.count("create", "tasks/new.md"), 1u);
       }},
      {"move",
       {"write", "move", "tasks/a.md", "tasks/a2.md"},
       [](RecoveryFailsClosed& t) {
         EXPECT_FALSE(fs::exists(t.vault_ / "tasks/a.md"));
         EXPECT_TRUE(fs::exists(t.vault_ / "tasks/a2.md"));
         EXPECT_EQ(t.count("move", "tasks/a.md"), 1u);
       }},
      {"delete",
       {"write", "delete", "tasks/a.md"},
       [](RecoveryFailsClosed& t) {
         EXPECT_FALSE(fs::exists(t.vault_ / "tasks/a.md"));
         EXPECT_EQ(t.count("delete", "tasks/a.md"), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(vault_);
    SetUp();
    ASSERT_EQ(rank().exit_code, 0);  // today's day file exists before the write
    const ProcessResult r = failed(c.args, writes("/state/journal/2026-03-04.jsonl"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with("; the change is journaled and the next run finishes it\n"))
        << r.err;
    const ProcessResult next = rank();
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_NE(next.out.find("re-applied"), std::string::npos) << next.out;
    c.check(*this);
    EXPECT_EQ(left(), std::vector<std::string>{});
    ASSERT_EQ(rank().exit_code, 0);
    c.check(*this);
  }
}

TEST_F(RecoveryFailsClosed, AGroupWithAFailingMemberIsFinishedWholeByTheNextRunInTheWritersForm) {
  const std::vector<std::string> set = {"write",          "set",
                                        "tasks/books.md", "importance=2",
                                        "effort_hours=4", "title=Renamed books",
                                        "status=paused"};
  leave_dead(set, makes("/tasks/books.md"));
  // The finishing's rewrite of the note fails: none of the four fields is written, and no other
  // pass writes them in its own form meanwhile.
  const ProcessResult r = failed({"rank", "--today", "2026-03-04"}, makes("/tasks/books.md"),
                                 opens("/state/.unfinished-"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("passes: 0 unreadable, 1 unwritable, 0 re-applied"), std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(vault_ / "tasks/books.md"), kRfBooks);
  EXPECT_EQ(left().size(), 1u);

  const ProcessResult next = rank();
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(next.out.find("4 re-applied"), std::string::npos) << next.out;
  const std::string note = read_file(vault_ / "tasks/books.md");
  EXPECT_NE(note.find("\ntitle: Renamed books\r\n"), std::string::npos) << note;
  EXPECT_NE(note.find("\nimportance: 2\r\n"), std::string::npos) << note;
  EXPECT_NE(note.find("\neffort_hours: 4\r\n"), std::string::npos) << note;
  EXPECT_NE(note.find("\nstatus: paused\r\n"), std::string::npos) << note;
  for (const char* field : {"importance", "effort_hours", "title", "status"}) {
    EXPECT_EQ(count("set", "tasks/books.md", field), 1u) << field;
  }
  EXPECT_EQ(left(), std::vector<std::string>{});
}

TEST_F(RecoveryFailsClosed, LinksAndOutsideNamesInRecoveryFilesAreSetAsideNeverFollowed) {
  const fs::path outside = dir_ / "outside";
  write_file(outside / "note.md", "---\ntitle: Outside\nstatus: active\n---\n");
  const std::string create = record_line({{"op", "create"},
                                          {"path", "tasks/x.md"},
                                          {"field", nullptr},
                                          {"id", nullptr},
                                          {"new", JsonValue::object({{"title", "Outside"}})},
                                          {"ts", "2026-03-04T12:00:00.000Z"}});
  const std::string escape = record_line({{"op", "set"},
                                          {"path", "../x.md"},
                                          {"field", "status"},
                                          {"ts", "2026-03-04T12:00:01.000Z"},
                                          {"seq", 2}});
  // A note below a note folder's top level, where no listing finds notes.
  const std::string nested = record_line({{"op", "set"},
                                          {"path", "tasks/sub/x.md"},
                                          {"field", "status"},
                                          {"old", "active"},
                                          {"new", "done"},
                                          {"ts", "2026-03-04T12:00:02.000Z"},
                                          {"seq", 3}});
  write_file(vault_ / "state/journal/2026-03-04.jsonl",
             create + "\r\n" + escape + "\r\n" + nested + "\r\n");
  // A staged text that is a link to a note outside the vault; a copy whose record names a path
  // outside it; a copy that is a link to a folder outside it.
  write_file(vault_ / "state/.unfinished-999999-0", "\"tasks/x.md\"\r\n" + create + "\r\n");
  fs::create_symlink(outside / "note.md", vault_ / "tasks/.x.md.staged999999");
  write_file(vault_ / "state/.unfinished-999999-1", escape + "\r\n");
  fs::create_symlink(outside, vault_ / "state/.unfinished-999999-2");
  write_file(vault_ / "state/.unfinished-999999-3", nested + "\r\n");

  for (const bool by_rank : {false, true}) {
    SCOPED_TRACE(by_rank ? "rank" : "write");
    const ProcessResult r =
        by_rank ? rank() : engine({"write", "set", "tasks/a.md", "status=done"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    if (!by_rank) {
      EXPECT_NE(
          r.err.find("unwritable: state/.unfinished-999999-0 stages tasks/.x.md.staged999999, "
                     "which is not a regular file; set aside as "
                     "state/.set-aside.unfinished-999999-0"),
          std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("unwritable: state/.unfinished-999999-1 names ../x.md, not a note of "
                           "the vault; set aside as state/.set-aside.unfinished-999999-1"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("unwritable: state/.unfinished-999999-2 is not a regular file; set "
                           "aside as state/.set-aside.unfinished-999999-2"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("unwritable: state/.unfinished-999999-3 names tasks/sub/x.md, not a "
                           "note of the vault; set aside as state/.set-aside.unfinished-999999-3"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.out.find("set status"), std::string::npos) << r.out;
    } else {
      // Said once, by the write that set them aside.
      EXPECT_NE(r.out.find("passes: 0 unreadable, 0 unwritable"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(vault_ / "tasks/x.md"));
    EXPECT_FALSE(fs::exists(dir_ / "x.md"));
    EXPECT_EQ(read_file(outside / "note.md"), "---\ntitle: Outside\nstatus: active\n---\n");
    EXPECT_TRUE(fs::is_symlink(vault_ / "state/.set-aside.unfinished-999999-2"));
  }
}

TEST_F(RecoveryFailsClosed, EveryWritingCommandSaysWhatItFinishedAndReadOnlyFormsLeaveIt) {
  leave_dead(rf_create_args(dir_ / "new.md"), makes("/tasks/new.md"));
  // Commitments without --confirm writes nothing: the dead write waits.
  const ProcessResult look = engine({"commitments", "--today", "2026-03-04"}, kRfAt);
  EXPECT_EQ(look.err.find("re-applied"), std::string::npos) << look.err;
  EXPECT_FALSE(fs::exists(vault_ / "tasks/new.md"));
  EXPECT_FALSE(left().empty());

  const ProcessResult r = engine({"write", "set", "tasks/a.md", "status=done"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "set status\n");
  const auto ts = records().front().value("ts", "");
  EXPECT_EQ(r.err, "brisol-engine: re-applied create tasks/new.md from journal " + ts + "\n");
  EXPECT_TRUE(fs::exists(vault_ / "tasks/new.md"));
  EXPECT_EQ(left(), std::vector<std::string>{});
}

// Task a.md as a note grown past what the reader takes once written with CR LF line ends (15.5 MB
// of short LF lines), still holding the values before the journaled change.
std::string rf_grown_task() {
  std::string text(kRfTask);
  text.reserve(15'500'100);
  while (text.size() < 15'500'000) text += "abcd\n";
  return text;
}

TEST_F(RecoveryFailsClosed, AChangeThatCanNeverLandIsEndedOnceAndItsCopyGoes) {
  // A journaled change killed before its note changed; by the next run the note cannot take it:
  // its destination is taken, or the note grew so that the change would make it unreadable. The
  // run ends the change with one record of the recovery that gives the note's state back, and
  // a run stopped before the copy went (its removal failing, as a kill there leaves it) does not
  // journal that record again.
  struct Case {
    const char* what;
    std::vector<std::string> write;
    std::string made;                                 // the name the killed write's rename makes
    std::function<void(RecoveryFailsClosed&)> after;  // what changes before the next run
    std::string said;                                 // in the line, after "unwritable: "
    JsonValue ending;                                 // the recovery's record (some of its keys)
  };
  const std::string unreadable =
      "the note would be larger than 16 MB once written; it stays as it is";
  const Case cases[] = {
      {"taken destination",
       {"write", "move", "tasks/a.md", "tasks/a2.md"},
       "/tasks/a2.md",
       [](RecoveryFailsClosed& t) {
         write_file(t.vault_ / "tasks/a2.md", "---\ntitle: Other\n---\n");
       },
       "move tasks/a.md to tasks/a2.md from journal ",
       JsonValue::object({{"op", "move"},
                          {"path", "tasks/a2.md"},
                          {"old", "tasks/a2.md"},
                          {"new", "tasks/a.md"}})},
      {"set past the limit",
       {"write", "set", "tasks/a.md", "status=done"},
       "/tasks/a.md",
       [](RecoveryFailsClosed& t) { write_file(t.vault_ / "tasks/a.md", rf_grown_task()); },
       "set status on tasks/a.md from journal ",
       JsonValue::object({{"op", "set"},
                          {"path", "tasks/a.md"},
                          {"field", "status"},
                          {"old", "done"},
                          {"new", "active"}})},
      {"append past the limit",
       {"write", "append-body", "tasks/a.md", "--line", "call the TA"},
       "/tasks/a.md",
       [](RecoveryFailsClosed& t) { write_file(t.vault_ / "tasks/a.md", rf_grown_task()); },
       "append_body on tasks/a.md from journal ",
       JsonValue::object({{"op", "supersede"},
                          {"path", "tasks/a.md"},
                          {"old", "call the TA"},
                          {"new", nullptr}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(vault_);
    SetUp();
    leave_dead(c.write, makes(c.made));
    c.after(*this);
    const std::string note = read_file(vault_ / "tasks/a.md");
    const std::vector<std::string> dead = left();

    const ProcessResult stopped =
        failed({"rank", "--today", "2026-03-04"}, removes("/state/.unfinished-"));
    ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
    std::string lines = passes_message();
    EXPECT_NE(lines.find("unwritable: " + c.said), std::string::npos) << lines;
    EXPECT_NE(lines.find(" (Input/output error); state/.unfinished-"), std::string::npos) << lines;
    EXPECT_EQ(left(), dead);
    ASSERT_EQ(recovery_records().size(), 1u);

    const ProcessResult next = rank();
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(left(), std::vector<std::string>{});
    const std::vector<JsonValue> ending = recovery_records();
    ASSERT_EQ(ending.size(), 1u);
    for (const auto& [key, value] : c.ending.items()) {
      EXPECT_EQ(ending.front()[key], value) << key;
    }
    EXPECT_EQ(read_file(vault_ / "tasks/a.md"), note);
    if (std::string(c.what) != "taken destination") {
      EXPECT_NE(passes_message().find(unreadable), std::string::npos) << passes_message();
    }
    // From then on the journal and the note agree: nothing more is said or journaled of it.
    const std::size_t journaled = records().size();
    ASSERT_EQ(rank().exit_code, 0);
    EXPECT_EQ(passes_message().find("tasks/a.md"), std::string::npos) << passes_message();
    EXPECT_EQ(records().size(), journaled);
    EXPECT_EQ(read_file(vault_ / "tasks/a.md"), note);
  }
}

TEST_F(RecoveryFailsClosed, TheReapplyPassLeavesANoteItWouldMakeUnreadable) {
  // The engine set status; the note was then put back by hand to an older copy that is 15.5 MB
  // of LF lines. Writing the status back in CR LF would take it past 16 MB: the pass says so on
  // every run and leaves the file as it is, never making it unreadable.
  ASSERT_EQ(engine({"write", "set", "tasks/a.md", "status=done"}).exit_code, 0);
  ASSERT_EQ(rank().exit_code, 0);
  const std::string restored = rf_grown_task();
  write_file(vault_ / "tasks/a.md", restored);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const ProcessResult r = rank();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("skipped (unreadable)"), std::string::npos) << r.out;
    EXPECT_NE(
        passes_message().find("unwritable: tasks/a.md (would be larger than 16 MB once written)"),
        std::string::npos)
        << passes_message();
    EXPECT_EQ(read_file(vault_ / "tasks/a.md"), restored);
  }
}

TEST_F(RecoveryFailsClosed, WhatTheFinishingCannotRemoveIsSaidAndRemovedByTheNextRun) {
  // A finished copy whose removal fails, and a staged text of a write that was never journaled
  // whose removal fails: each is said, nothing is done twice, and the next run removes it.
  struct Case {
    const char* what;
    std::function<void(RecoveryFailsClosed&)> arrange;
    std::string fails;  // part of the path whose removal fails
    std::string said;
  };
  const Case cases[] = {
      {"finished copy",
       [](RecoveryFailsClosed& t) {
         t.leave_dead({"write", "set", "tasks/a.md", "status=done"}, makes("/tasks/a.md"));
       },
       "/state/.unfinished-", "unwritable: state/.unfinished-"},
      {"staged text of a write never journaled",
       [](RecoveryFailsClosed& t) {
         // A create killed before its record: the copy names the staged text, nothing more.
         write_file(t.vault_ / "state/.unfinished-999999-0", "\"tasks/new.md\"\r\n");
         write_file(t.vault_ / "tasks/.new.md.staged999999", std::string(kRfNew));
       },
       "/tasks/.new.md.staged",
       "unwritable: tasks/.new.md.staged999999 (Input/output error); "
       "state/.unfinished-999999-0 is kept for the next run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(vault_);
    SetUp();
    c.arrange(*this);
    const ProcessResult r = failed({"rank", "--today", "2026-03-04"}, removes(c.fails));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(passes_message().find(c.said), std::string::npos) << passes_message();
    EXPECT_NE(r.out.find("1 unwritable"), std::string::npos) << r.out;
    EXPECT_FALSE(left().empty());
    const std::string a = read_file(vault_ / "tasks/a.md");

    ASSERT_EQ(rank().exit_code, 0);
    EXPECT_EQ(left(), std::vector<std::string>{});
    EXPECT_EQ(read_file(vault_ / "tasks/a.md"), a);
    EXPECT_FALSE(fs::exists(vault_ / "tasks/new.md"));
    EXPECT_LE(count("set", "tasks/a.md", "status"), 1u);
    EXPECT_EQ(count("create", "tasks/new.md"), 0u);
  }
}

TEST_F(RecoveryFailsClosed, AWriteWhoseAppendLeftNoTraceSaysNothingWasWritten) {
  // The day file's write() fails with nothing written, and so does the copy's mark that it was
  // tried: nothing of the change is anywhere the next run looks, so it is not journaled. It says
  // so, its copy goes, and no later run makes the change.
  ASSERT_EQ(rank().exit_code, 0);  // today's day file exists before the write
  const std::vector<std::string> set = {"write", "set", "tasks/a.md", "status=done",
                                        "importance=4"};
  const long day = call_number(set, writes("/state/journal/2026-03-04.jsonl"));
  ASSERT_NE(day, 0);
  // The mark's write: the copy's first write after the day file's failed one.
  long mark = 0;
  for (const LoggedCall& call : calls_of(set, day)) {
    if (call.n > day && call.name.starts_with("write") &&
        call.path.find("/state/.unfinished-") != std::string::npos) {
      mark = call.n;
      break;
    }
  }
  ASSERT_NE(mark, 0);
  const std::size_t before = records().size();
  const ProcessResult r = engine(set, failing(day, mark));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.ends_with("; nothing was written\n")) << r.err;
  EXPECT_EQ(left(), std::vector<std::string>{});
  EXPECT_EQ(records().size(), before);
  ASSERT_EQ(rank().exit_code, 0);
  EXPECT_EQ(read_file(vault_ / "tasks/a.md"), kRfTask);
  EXPECT_EQ(count("set", "tasks/a.md"), 0u);
}

TEST_F(RecoveryFailsClosed, ALookAtANoteThatFailsNeverEndsItsJournaledChange) {
  // A journaled change killed before its note changed; the run that finishes it has one look at
  // the note (a stat of any kind) fail, each in turn. A look that cannot tell is not "absent":
  // the change is made, or its copy kept for the next run, never dropped; the next run then
  // leaves the change made once.
  struct Case {
    const char* what;
    std::vector<std::string> write;
    std::string made;  // the name the killed write's rename makes
    std::function<void(RecoveryFailsClosed&)> landed;
  };
  const Case cases[] = {
      {"delete",
       {"write", "delete", "tasks/a.md"},
       "/archive/a.md",
       [](RecoveryFailsClosed& t) {
         EXPECT_FALSE(fs::exists(t.vault_ / "tasks/a.md"));
         EXPECT_EQ(read_file(t.vault_ / "archive/a.md"), kRfTask);
       }},
      {"move",
       {"write", "move", "tasks/a.md", "tasks/a2.md"},
       "/tasks/a2.md",
       [](RecoveryFailsClosed& t) {
         EXPECT_FALSE(fs::exists(t.vault_ / "tasks/a.md"));
         EXPECT_EQ(read_file(t.vault_ / "tasks/a2.md"), kRfTask);
       }},
      {"append-body",
       {"write", "append-body", "tasks/a.md", "--line", "call the TA"},
       "/tasks/a.md",
       [](RecoveryFailsClosed& t) {
         EXPECT_NE(read_file(t.vault_ / "tasks/a.md").find("\r\n> call the TA\r\n"),
                   std::string::npos);
       }},
      {"set",
       {"write", "set", "tasks/a.md", "status=done"},
       "/tasks/a.md",
       [](RecoveryFailsClosed& t) {
         EXPECT_NE(read_file(t.vault_ / "tasks/a.md").find("\nstatus: done\r\n"),
                   std::string::npos);
       }},
  };
  const std::vector<std::string> rank_args = {"rank", "--today", "2026-03-04"};
  for (const Case& c : cases) {
    // The looks at the note the finishing makes: those before the copy goes.
    fs::remove_all(vault_);
    SetUp();
    kinds_.clear();
    leave_dead(c.write, makes(c.made));
    kinds_ = "stat,remove";
    std::vector<long> looks;
    for (const LoggedCall& call : calls_of(rank_args)) {
      if (call.name.find("stat") == std::string::npos) {
        if (call.path.find("/state/.unfinished-") != std::string::npos) break;
        continue;
      }
      if (call.path.ends_with("/tasks/a.md")) looks.push_back(call.n);
    }
    ASSERT_FALSE(looks.empty()) << c.what;
    for (const long look : looks) {
      SCOPED_TRACE(fmt::format("{}: look {}", c.what, look));
      fs::remove_all(vault_);
      SetUp();
      kinds_.clear();
      leave_dead(c.write, makes(c.made));
      kinds_ = "stat,remove";
      const ProcessResult r = engine(rank_args, failing(look));
      ASSERT_EQ(r.exit_code, 0) << r.err;
      kinds_.clear();
      // Either finished or kept: a copy gone means the change is in the note.
      if (left().empty()) c.landed(*this);
      ASSERT_EQ(rank().exit_code, 0);
      c.landed(*this);
      EXPECT_EQ(left(), std::vector<std::string>{});
      EXPECT_EQ(recovery_records().size(), 0u);
    }
  }
}

}  // namespace
}  // namespace brisol::testing
