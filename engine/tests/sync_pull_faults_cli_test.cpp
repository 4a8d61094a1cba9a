// Whole-process runs of a pull that meets a failing call or a name it cannot use: two desktops
// (two vaults with their own device names) linked to one account on the loopback fake service.
// Whatever one pull leaves undone, the runs after it bring both desktops to the same notes under
// the same ids, with nothing doubled, brought back or left behind.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/keyring_daemon.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"
#include "text/text_forms.hpp"

// A namespace of its own: the unity build puts this file beside the other sync tests.
namespace brisol::testing::pull_faults {
namespace {

constexpr const char* kTarget = "brisol:session:pull-faults";
constexpr const char* kToken = "tok-pull-1";

class Desks {
 public:
  Desks() {
    service_.require_auth(kToken, "anon-1");
    account = service_.serve_sync();
    for (const fs::path& vault : {a, b}) {
      write_file(vault / "config/cloud.yaml",
                 fmt::format("api_base: {}\nanon_key: anon-1\nsession_credential_target: {}\n"
                             "account_id: acct-1\n",
                             service_.base_url(), kTarget));
      write_file(vault / "config/actor.yaml", "human_actor: student\n");
    }
  }

  bool ready() const { return keyring_.ready(); }

  // The options of a run on `vault` a minute after the last one (each desktop its own device).
  RunOptions at_next_minute(const fs::path& vault) {
    RunOptions opts;
    // The transport's time-outs run on the monotonic clock, which stays real.
    opts.env = {{"NO_FAKE_STAT", "1"},
                {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                {"BRISOL_DEVICE", vault == a ? "desk-a" : "desk-b"}};
    for (const auto& [k, v] : keyring_.env()) opts.env[k] = v;
    opts.faketime = fmt::format("2026-03-04 {:02}:{:02}:00", 8 + minute_ / 60, minute_ % 60);
    ++minute_;
    opts.tz = "UTC";
    return opts;
  }

  ProcessResult sync(const fs::path& vault, std::vector<std::string> extra = {}) {
    return sync_with(vault, at_next_minute(vault), std::move(extra));
  }
  static ProcessResult sync_with(const fs::path& vault, const RunOptions& opts,
                                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"sync", "--vault", vault.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_engine(args, opts);
  }
  ProcessResult write(const fs::path& vault, std::vector<std::string> args) {
    args.insert(args.begin(), {"write", "--vault", vault.string()});
    return run_engine(args, at_next_minute(vault));
  }
  ProcessResult rank(const fs::path& vault) {
    return run_engine({"rank", "--vault", vault.string(), "--today", "2026-03-04"},
                      at_next_minute(vault));
  }

  // A run of B's sync with the `at`-th counted call failing (0: none), its calls logged; with
  // `holding`, only the calls whose path holds that text count.
  RunOptions failing(long at, const fs::path& vault, const std::string& holding = "") {
    RunOptions opts = with_failing_call(at_next_minute(b), vault, at, dir / "calls.txt");
    if (!holding.empty()) opts.env["BRISOL_FAULT_PATHS"] = holding;
    return opts;
  }

  // The calls B's pull makes, counted on a pull-only run of a copy of B (with the calls `at`
  // names failing, as BRISOL_FAULT_AT lists them, when given): the pull comes first in a full sync,
  // so its calls are counted alike there.
  std::vector<LoggedCall> pull_calls(long at = 0, const std::string& also = "",
                                     const std::string& holding = "") {
    const fs::path probe = dir / "probe";
    fs::remove_all(probe);
    copy_tree(b, probe);
    RunOptions opts = failing(at, probe, holding);
    if (!also.empty()) opts.env["BRISOL_FAULT_AT"] = fmt::format("{},{}", at, also);
    const ProcessResult r = sync_with(probe, opts, {"--direction", "pull"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<LoggedCall> calls = read_logged_calls(dir / "calls.txt");
    fs::remove_all(probe);
    return calls;
  }

  TempDir dir;
  std::shared_ptr<FakeSyncAccount> account;
  fs::path a = dir / "a", b = dir / "b";

 private:
  KeyringDaemon keyring_{dir / "keyring",
                         {{kTarget, "sam", std::string("{\"access_token\": \"") + kToken + "\"}"}}};
  FakeService service_;
  int minute_ = 0;
};

// The note files of a vault's note folders by vault path, with their bytes.
std::map<std::string, std::string> notes_of(const fs::path& vault) {
  std::map<std::string, std::string> notes;
  for (const char* folder : {"tasks", "archive"}) {
    if (!fs::exists(vault / folder)) continue;
    for (const std::string& name : files_in(vault / folder)) {
      if (name.ends_with(".md"))
        notes[fmt::format("{}/{}", folder, name)] = read_file(vault / folder / name);
    }
  }
  return notes;
}

// Desk A creates `rel` (in tasks/) from `text` and both desks sync: B then holds A's notes.
void share_from_a(Desks& desks, const std::string& rel, const std::string& text) {
  const fs::path file = desks.dir / fs::path(rel).filename().string();
  write_file(file, text);
  ASSERT_EQ(desks.write(desks.a, {"create", rel, "--from-file", file.string()}).exit_code, 0);
  desks.sync(desks.a);
  desks.sync(desks.b);
  ASSERT_EQ(notes_of(desks.b), notes_of(desks.a));
}

// What a pull leaves behind when it stops: unfinished-write copies and staged texts.
std::vector<std::string> leftovers(const fs::path& vault) {
  std::vector<std::string> out;
  for (const char* folder : {"state", "tasks", "archive"}) {
    if (!fs::exists(vault / folder)) continue;
    for (const std::string& name : files_in(vault / folder)) {
      if (name.starts_with(".unfinished-") || name.find(".staged") != std::string::npos) {
        out.push_back(fmt::format("{}/{}", folder, name));
      }
    }
  }
  return out;
}

std::vector<JsonValue> journal_of(const fs::path& vault) {
  std::vector<JsonValue> out;
  for (const std::string& line : journal_lines_of(vault)) {
    out.push_back(parse_json(line).value_or(nullptr));
  }
  return out;
}

bool has_line(const std::string& out, std::string_view line) {
  const std::vector<std::string> lines = lines_of(out);
  return std::ranges::find(lines, line) != lines.end();
}

bool has_line_starting(const std::string& out, std::string_view start) {
  return std::ranges::any_of(lines_of(out),
                             [&](const std::string& line) { return line.starts_with(start); });
}

std::string pull_summary(const std::string& out) {
  for (const std::string& line : lines_of(out)) {
    if (line.find(" down; ") != std::string::npos) return line;
  }
  return "";
}

// Whether rank's passes line, when it has one, names no unwritable note, no re-applied change
// and no duplicate id.
bool passes_clean(const std::string& out) {
  for (const std::string& line : lines_of(out)) {
    if (!line.starts_with("passes: ")) continue;
    return line.find(" 0 unwritable, 0 re-applied") != std::string::npos &&
           line.find("duplicate") == std::string::npos;
  }
  return true;
}

// The note_cursor B's last saved cursor holds (-1 when there is none).
long note_cursor(const fs::path& vault) {
  if (!fs::exists(vault / "state/sync-cursor.json")) return -1;
  const JsonValue cursor =
      parse_json(read_file(vault / "state/sync-cursor.json")).value_or(nullptr);
  return cursor.value("note_cursor", -1L);
}

// The id each note of a vault's note folders carries, by vault path.
std::map<std::string, std::string> ids_of(const fs::path& vault) {
  std::map<std::string, std::string> ids;
  for (const auto& [path, text] : notes_of(vault)) {
    const auto at = text.find("\nid: ");
    ids[path] = at == std::string::npos ? "" : text.substr(at + 5, text.find('\r', at) - at - 5);
  }
  return ids;
}

// After a pull that stopped: B syncs, ranks and syncs again, A syncs, B syncs; then both hold the
// same notes under the same ids, no id twice, nothing left behind, and neither a rank line of a
// duplicate or an unwritable note nor a record of the recovery's own.
void expect_desks_converge(Desks& desks) {
  auto r = desks.sync(desks.b);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto ranked = desks.rank(desks.b);
  ASSERT_EQ(ranked.exit_code, 0) << ranked.err;
  EXPECT_TRUE(passes_clean(ranked.out)) << ranked.out;
  desks.sync(desks.b);
  desks.sync(desks.a);
  r = desks.sync(desks.b);
  EXPECT_TRUE(has_line(r.out, "sync: 0 record(s) and 0 note(s) up")) << r.out;
  EXPECT_EQ(ids_of(desks.a), ids_of(desks.b));
  EXPECT_TRUE(leftovers(desks.b).empty()) << fmt::format("{}", fmt::join(leftovers(desks.b), ", "));
  for (const fs::path& vault : {desks.a, desks.b}) {
    std::map<std::string, std::string> holders;
    for (const auto& [path, id] : ids_of(vault)) {
      EXPECT_TRUE(holders.emplace(id, path).second)
          << vault << ": " << path << " and " << holders[id] << " carry " << id;
    }
    for (const JsonValue& record : journal_of(vault)) {
      EXPECT_NE(record.value("actor", ""), "system:recovery") << canonical_json(record);
    }
  }
}

// The number of the first call opening a recovery copy other than the first one opened: the
// copy of the note writer's own write nested in the pull's.
// The copies of unfinished writes, whose calls alone a run counts to fail one of them.
constexpr const char* kCopies = "/state/.unfinished-";

long nested_copy_open(const std::vector<LoggedCall>& calls) {
  std::string first;
  for (const LoggedCall& call : calls) {
    if (!call.name.starts_with("open") ||
        call.path.find("/state/.unfinished-") == std::string::npos) {
      continue;
    }
    if (first.empty()) first = call.path;
    if (call.path != first) return call.n;
  }
  return 0;
}

// A pulled move whose own write fails (its recovery copy cannot be opened) is not applied, and
// nothing of the same pull that depends on it is: not the text at its new name (which would make
// the note twice). The push sends neither name, and the next sync, which places the note by its
// records again, finishes the move: one note, under its one id.
TEST(SyncPullFaults, AFailedMoveIsFinishedByTheNextSync) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  Desks desks;
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  ASSERT_NO_FATAL_FAILURE(
      share_from_a(desks, "tasks/read.md", "---\ntitle: Read\nstatus: active\n---\nChapter 4.\n"));
  ASSERT_EQ(desks.write(desks.a, {"move", "tasks/read.md", "tasks/reading.md"}).exit_code, 0);
  desks.sync(desks.a);

  const long at = nested_copy_open(desks.pull_calls(0, "", kCopies));
  ASSERT_GT(at, 0);
  const std::size_t notes_on_account = desks.account->notes().size();
  auto r = Desks::sync_with(desks.b, desks.failing(at, desks.b, kCopies));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line_starting(r.out,
                                "sync: tasks/read.md could not be renamed to "
                                "tasks/reading.md ("))
      << r.out;
  EXPECT_EQ(notes_of(desks.b).size(), 1u);
  EXPECT_TRUE(fs::exists(desks.b / "tasks/read.md"));
  const std::vector<FakeSyncAccount::Note> sent = desks.account->notes();
  for (std::size_t i = notes_on_account; i < sent.size(); ++i) {
    EXPECT_TRUE(sent[i].path != "tasks/read.md" && sent[i].path != "tasks/reading.md")
        << sent[i].path;
  }

  expect_desks_converge(desks);
  EXPECT_EQ(notes_of(desks.b), notes_of(desks.a));
  EXPECT_TRUE(fs::exists(desks.b / "tasks/reading.md"));
  EXPECT_FALSE(fs::exists(desks.b / "archive"));
}

// A pulled archive whose write fails (its recovery copy cannot be opened) leaves the note live, the
// archived copy pulled with it is not written beside it, the push does not send the note back up,
// and the next sync archives it.
TEST(SyncPullFaults, AFailedArchiveIsAppliedByTheNextSync) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  Desks desks;
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  ASSERT_NO_FATAL_FAILURE(
      share_from_a(desks, "tasks/lab.md", "---\ntitle: Lab\nstatus: active\n---\nWeek 3.\n"));
  ASSERT_EQ(desks.write(desks.a, {"delete", "tasks/lab.md"}).exit_code, 0);
  desks.sync(desks.a);

  const long at = nested_copy_open(desks.pull_calls(0, "", kCopies));
  ASSERT_GT(at, 0);
  const std::size_t notes_on_account = desks.account->notes().size();
  auto r = Desks::sync_with(desks.b, desks.failing(at, desks.b, kCopies));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(
      has_line_starting(r.out, "sync: tasks/lab.md could not be renamed to archive/lab.md ("))
      << r.out;
  EXPECT_TRUE(fs::exists(desks.b / "tasks/lab.md"));
  EXPECT_FALSE(fs::exists(desks.b / "archive/lab.md"));
  EXPECT_EQ(desks.account->notes().size(), notes_on_account);

  expect_desks_converge(desks);
  EXPECT_EQ(notes_of(desks.b), notes_of(desks.a));
  EXPECT_FALSE(fs::exists(desks.b / "tasks/lab.md"));
  EXPECT_TRUE(fs::exists(desks.b / "archive/lab.md"));
  // The account's last word on the note's old path is still the marker.
  std::optional<FakeSyncAccount::Note> last;
  for (const FakeSyncAccount::Note& note : desks.account->notes()) {
    if (note.path == "tasks/lab.md") last = note;
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->body.has_value()) << *last->body;
}

// A pulled text this desktop cannot hold is refused with its line and counted, and the positions
// move past it as past any refusal: a name held by a folder or a link, and a text whose
// frontmatter the note reader refuses (flow collections nested deeper than it reads). Nothing is
// written, and nothing of it goes back up.
TEST(SyncPullFaults, APulledTextThisDesktopCannotHoldIsRefusedAndSaid) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> arrange;
    std::string path, text, line;
  };
  const std::string note = "---\nid: task_00000000f1\ntitle: Sub\n---\n";
  const std::string deep =
      "---\nid: task_00000000f2\nx: " + std::string(3000, '[') + std::string(3000, ']') + "\n---\n";
  const std::vector<Case> cases = {
      {"folder", [](const fs::path& b) { fs::create_directories(b / "tasks/sub.md"); },
       "tasks/sub.md", note,
       "sync: tasks/sub.md could not be written (a folder is there, not a note)"},
      {"link",
       [](const fs::path& b) {
         fs::create_directories(b / "tasks");
         fs::create_symlink("elsewhere.md", b / "tasks/sub.md");
       },
       "tasks/sub.md", note,
       "sync: tasks/sub.md could not be written (a link is there, not a note)"},
      {"deep frontmatter", [](const fs::path&) {}, "tasks/fm.md", deep,
       "sync: tasks/fm.md could not be written (its frontmatter does not read ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (windows_engine() && c.name == "link") continue;  // links need a privilege there
    Desks desks;
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    c.arrange(desks.b);
    ASSERT_TRUE(desks.account->add_note({"desk-a", c.path, c.text}));
    auto r = desks.sync(desks.b);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_line_starting(r.out, c.line)) << r.out;
    EXPECT_EQ(pull_summary(r.out),
              "sync: 0 record(s) and 1 note(s) down; 0 applied, 0 card(s), 1 refused");
    EXPECT_GT(note_cursor(desks.b), 0);
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(desks.b / c.path)));
    EXPECT_EQ(desks.account->notes().size(), 1u);
    // Asked again, the account has nothing new: the refusal is not repeated.
    r = desks.sync(desks.b);
    EXPECT_EQ(pull_summary(r.out),
              "sync: 0 record(s) and 0 note(s) down; 0 applied, 0 card(s), 0 refused")
        << r.out;
  }
}

// A pulled move onto a name a note here holds that no record knows (made by hand, not journaled
// yet) is journaled as every pulled record is, and the note stays where it is with a line: nothing
// is left to finish or put back, and nothing of it goes up as this desktop's.
TEST(SyncPullFaults, AMoveOntoANameAnUnjournaledNoteHoldsWaits) {
  Desks desks;
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  const std::string c = "---\nid: task_00000000c1\ntitle: C\n---\n";
  const std::string d = "---\nid: task_00000000d1\ntitle: D\n---\n";
  write_file(desks.b / "tasks/c.md", c);
  write_file(desks.b / "tasks/d.md", d);
  const std::string move = canonical_json(JsonValue{{"ts", "2026-03-04T07:00:00.000Z"},
                                                    {"device", "desk-a"},
                                                    {"actor", "student"},
                                                    {"via", "cli"},
                                                    {"run_id", nullptr},
                                                    {"op", "move"},
                                                    {"id", "task_00000000c1"},
                                                    {"path", "tasks/c.md"},
                                                    {"field", nullptr},
                                                    {"old", "tasks/c.md"},
                                                    {"new", "tasks/d.md"},
                                                    {"evidence", nullptr},
                                                    {"seq", 1}});
  ASSERT_TRUE(desks.account->add_record({"desk-a", move, sha256_hex(move)}));

  auto r = desks.sync(desks.b, {"--direction", "pull"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "sync: tasks/c.md stays where it is: tasks/d.md holds another entry that no "
                "record moves away",
                "sync: 1 record(s) and 0 note(s) down; 0 applied, 0 card(s), 0 refused"}));
  EXPECT_TRUE(leftovers(desks.b).empty());
  EXPECT_EQ(read_file(desks.b / "tasks/c.md"), c);
  EXPECT_EQ(read_file(desks.b / "tasks/d.md"), d);

  auto ranked = desks.rank(desks.b);
  ASSERT_EQ(ranked.exit_code, 0) << ranked.err;
  r = desks.sync(desks.b);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const JsonValue& item : desks.account->records()) {
    const JsonValue body = parse_json(item["body"].get<std::string>()).value_or(nullptr);
    EXPECT_TRUE(body.value("op", "") != "move" || body.value("device", "") == "desk-a")
        << canonical_json(body);
  }
  for (const JsonValue& record : journal_of(desks.b)) {
    EXPECT_NE(record.value("actor", ""), "system:recovery") << canonical_json(record);
  }
}

// With the day file's flush failing under the first pulled record, its line is written: the run
// does not say it could not be journalled, keeps the positions, and pushes no note holding part
// of the pulled change (a new status with the old title); the next runs finish it.
TEST(SyncPullFaults, AFlushFailingUnderAPulledRecordIsNoJournalFailure) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  Desks desks;
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  ASSERT_NO_FATAL_FAILURE(
      share_from_a(desks, "tasks/essay.md", "---\ntitle: Essay\nstatus: active\n---\nOutline.\n"));
  ASSERT_EQ(desks.write(desks.a, {"set", "tasks/essay.md", "status=blocked", "title=\"Essay 2\""})
                .exit_code,
            0);
  desks.sync(desks.a);
  const long cursor_before = note_cursor(desks.b);

  // The first flush of a day file, its first pulled record's (nothing else is journaled before
  // it): counted among the flushes of the journal's folder alone, which the reads of the notes
  // that come before (in as many threads as the machine has cores) cannot shift.
  const auto flushes = [&](const fs::path& vault, long at) {
    RunOptions opts =
        with_failing_call(desks.at_next_minute(desks.b), vault / "state/journal", at,
                          desks.dir / "calls.txt");
    opts.env["BRISOL_FAULT_KINDS"] = "flush";
    return opts;
  };
  const fs::path probe = desks.dir / "probe";
  copy_tree(desks.b, probe);
  ASSERT_EQ(Desks::sync_with(probe, flushes(probe, 0), {"--direction", "pull"}).exit_code, 0);
  long at = 0;
  for (const LoggedCall& call : read_logged_calls(desks.dir / "calls.txt")) {
    if (call.path.ends_with(".jsonl")) {
      at = call.n;
      break;
    }
  }
  fs::remove_all(probe);
  ASSERT_GT(at, 0);
  const std::size_t notes_on_account = desks.account->notes().size();
  auto r = Desks::sync_with(desks.b, flushes(desks.b, at));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(has_line_starting(r.out, "sync: a pulled record could not be journalled")) << r.out;
  EXPECT_TRUE(has_line_starting(
      r.out, "sync: a pulled record was journalled but its write did not finish ("))
      << r.out;
  EXPECT_EQ(note_cursor(desks.b), cursor_before) << r.out;
  const std::vector<FakeSyncAccount::Note> sent = desks.account->notes();
  for (std::size_t i = notes_on_account; i < sent.size(); ++i) {
    EXPECT_NE(sent[i].path, "tasks/essay.md");
  }

  expect_desks_converge(desks);
  const std::string essay = read_file(desks.b / "tasks/essay.md");
  EXPECT_NE(essay.find("status: \"blocked\""), std::string::npos) << essay;
  EXPECT_NE(essay.find("title: \"Essay 2\""), std::string::npos) << essay;
}

// A pulled text whose id a note here may carry, while that note cannot be read, waits: the pull
// says which note it could not read, keeps its positions and writes nothing, never a second note
// under the id. A read that fails once and then passes finds the id, as a run without a fault
// does; the next sync without a fault settles the text as that run would: the note is here.
TEST(SyncPullFaults, ATextWhoseIdAnUnreadNoteMayHoldWaits) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  for (const int failing_opens : {1, 2}) {
    SCOPED_TRACE(failing_opens);
    Desks desks;
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    const std::string mine = "---\nid: task_00000000e1\ntitle: Mine\n---\n";
    write_file(desks.b / "tasks/mine.md", mine);
    ASSERT_TRUE(desks.account->add_note(
        {"desk-a", "tasks/other.md", "---\nid: task_00000000e1\ntitle: Other\n---\n"}));
    // The opens of the note by a pull with the calls `failing` lists failing.
    auto opens_of_mine = [&](const std::vector<long>& failing) {
      std::vector<long> opens;
      const std::string rest = fmt::format(
          "{}",
          fmt::join(std::vector<long>(failing.begin() + (failing.empty() ? 0 : 1), failing.end()),
                    ","));
      for (const LoggedCall& call :
           desks.pull_calls(failing.empty() ? 0 : failing[0], rest, "/tasks/mine.md")) {
        if (call.name.starts_with("open") && call.path.ends_with("/tasks/mine.md"))
          opens.push_back(call.n);
      }
      return opens;
    };
    std::vector<long> failing = opens_of_mine({});
    ASSERT_FALSE(failing.empty());
    failing.resize(1);
    if (failing_opens == 2) {
      // Every read of the note fails: each one after the last that failed, in turn.
      for (int round = 0; round < 8; ++round) {
        const std::vector<long> opens = opens_of_mine(failing);
        auto next = std::ranges::find_if(opens, [&](long n) { return n > failing.back(); });
        if (next == opens.end()) break;
        failing.push_back(*next);
      }
      ASSERT_GE(failing.size(), 2u);
    }
    RunOptions opts = desks.failing(failing[0], desks.b, "/tasks/mine.md");
    opts.env["BRISOL_FAULT_AT"] = fmt::format("{}", fmt::join(failing, ","));
    auto r = Desks::sync_with(desks.b, opts, {"--direction", "pull"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Never a second note under the id.
    EXPECT_FALSE(fs::exists(desks.b / "tasks/other.md")) << r.out;
    EXPECT_EQ(read_file(desks.b / "tasks/mine.md"), mine);
    if (failing_opens == 1) {
      EXPECT_GT(note_cursor(desks.b), 0) << r.out;
      continue;
    }
    EXPECT_TRUE(has_line(
        r.out, "sync: tasks/mine.md unreadable (Input/output error); the pull waits for it"))
        << r.out;
    EXPECT_LE(note_cursor(desks.b), 0) << r.out;
    // A pull held by a note it cannot read fails in the status the app reads, naming the note.
    JsonValue status = parse_json(read_file(desks.b / "state/sync-status.json")).value_or(nullptr);
    EXPECT_EQ(status.value("ok", true), false) << r.out;
    EXPECT_EQ(status.value("last_error", ""), "tasks/mine.md unreadable (Input/output error)");
    r = desks.sync(desks.b, {"--direction", "pull"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GT(note_cursor(desks.b), 0) << r.out;
    status = parse_json(read_file(desks.b / "state/sync-status.json")).value_or(nullptr);
    EXPECT_EQ(status.value("ok", false), true) << r.out;
    EXPECT_EQ(read_file(desks.b / "tasks/mine.md"), mine);
    EXPECT_FALSE(fs::exists(desks.b / "tasks/other.md"));
  }
}

}  // namespace
}  // namespace brisol::testing::pull_faults
