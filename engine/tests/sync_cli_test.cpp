// Whole-process runs of `sync`: the shell's one-line outcomes and its status file, and two
// desktops (two vaults with their own device names) linked to one account on the loopback fake
// service, each signed in through a real Secret Service in a private D-Bus session.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_lock.hpp"
#include "support/fake_service.hpp"
#include "support/keyring_daemon.hpp"
#include "support/note_and_run_facts.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"

namespace brisol::testing {
namespace {

constexpr const char* kSyncTarget = "brisol:session:sync-test";
constexpr const char* kSyncToken = "tok-sync-1";

RunOptions pinned(std::string device, std::string when = "2026-03-04 08:00:00") {
  RunOptions opts;
  // The transport's time-outs run on the monotonic clock, which stays real.
  opts.env = {{"NO_FAKE_STAT", "1"},
              {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
              {"BRISOL_DEVICE", std::move(device)}};
  opts.faketime = std::move(when);
  opts.tz = "UTC";
  return opts;
}

void write_sync_cloud_yaml(const fs::path& vault, const std::string& base) {
  write_file(vault / "config/cloud.yaml", "api_base: " + base + "\nanon_key: anon-1\n" +
                                              "session_credential_target: " + kSyncTarget +
                                              "\naccount_id: acct-1\n");
}

// A private session bus with an unlocked gnome-keyring holding the session credential, alive
// until destroyed. Engine runs reach it through with().
class KeyringSession : public KeyringDaemon {
 public:
  explicit KeyringSession(const fs::path& dir)
      : KeyringDaemon(dir, {{kSyncTarget, "sam",
                             std::string("{\"access_token\": \"") + kSyncToken + "\"}"}}) {}
  // The session's variables added to a run's options.
  RunOptions with(RunOptions opts) const {
    for (const auto& [k, v] : env()) opts.env[k] = v;
    return opts;
  }
};

ProcessResult sync(const fs::path& vault, const RunOptions& opts,
                   std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"sync", "--vault", vault.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_engine(args, opts);
}

JsonValue status_of(const fs::path& vault) {
  return parse_json(read_file(vault / "state/sync-status.json")).value_or(nullptr);
}

// Every journal line of the vault, parsed.
std::vector<JsonValue> journal_of(const fs::path& vault) {
  std::vector<fs::path> files;
  if (fs::exists(vault / "state/journal")) {
    for (const auto& e : fs::directory_iterator(vault / "state/journal")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<JsonValue> out;
  for (const auto& f : files) {
    for (const auto& line : lines_of(read_file(f))) {
      if (!line.empty()) out.push_back(parse_json(line).value_or(nullptr));
    }
  }
  return out;
}

TEST(SyncCli, SkippedRunsExitZeroWithTheirStatus) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  fs::create_directories(vault);
  RunOptions opts = pinned("desk");
  // No session bus at all: no keyring can be reached.
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
  opts.env["XDG_RUNTIME_DIR"] = dir.path().string();

  auto r = sync(vault, opts);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "sync (skipped: no account)\n");
  JsonValue status = status_of(vault);
  // The pinned clock goes on ticking from its start.
  EXPECT_TRUE(status["at"].get<std::string>().starts_with("2026-03-04T08:00:")) << status.dump();
  status.erase("at");
  EXPECT_EQ(canonical_json(status),
            "{\"last_error\": null, \"lines\": [\"sync (skipped: no account)\"], \"ok\": true, "
            "\"skipped\": \"no account\"}");

  // An account file that cannot be used is no account too: the line keeps its short words.
  write_file(vault / "config/cloud.yaml",
             "api_base: http://svc.example\nanon_key: k\nsession_credential_target: t\n"
             "account_id: a\n");
  r = sync(vault, opts);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "sync (skipped: no account)\n");
  EXPECT_EQ(status_of(vault)["skipped"], "no account");

  FakeService service;
  write_sync_cloud_yaml(vault, service.base_url());
  r = sync(vault, opts, {"--direction", "push"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string no_session =
      windows_engine()
          ? "sync (skipped: no session in Credential Manager (no credential "
            "'brisol:session:sync-test' in Credential Manager (error 1168)); sign in again)"
          : "sync (skipped: no session: the Secret Service could not be reached (no D-Bus "
            "session bus))";
  EXPECT_EQ(r.out, no_session + "\n");
  EXPECT_EQ(status_of(vault)["skipped"], "no session");
  EXPECT_EQ(status_of(vault)["lines"], JsonValue::array({no_session}));
  EXPECT_TRUE(service.requests().empty());

  // Another process holds the lock: one line, the status untouched.
  const std::string before = read_file(vault / "state/sync-status.json");
  // For the Windows engine a Windows process holds it: Wine's locks are not seen across to Linux
  // ones.
  std::optional<WindowsVaultLock> held_on_windows;
  std::optional<decltype(platform::try_lock_file(vault / "state/sync.lock"))> held;
  if (windows_engine()) {
    held_on_windows.emplace(vault);
    ASSERT_EQ(held_on_windows->answer(), "locked");
  } else {
    held.emplace(platform::try_lock_file(vault / "state/sync.lock"));
    ASSERT_TRUE(held->has_value());
  }
  r = sync(vault, pinned("desk", "2026-03-04 09:00:00"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "sync (skipped: another sync is running)\n");
  EXPECT_EQ(read_file(vault / "state/sync-status.json"), before);
}

// Another desktop's clock runs a year ahead: its record waits, said by name, kept in state/ while
// the pull position moves past it, and a later local write of the field survives the next two rank
// runs (once journaled, such a record would stay the field's newest write and undo every later
// one).
TEST(SyncCli, ARecordDatedAYearAheadWaitsAndLaterLocalWritesStand) {
  TempDir dir;
  KeyringSession keyring(dir / "keyring");
  ASSERT_TRUE(keyring.ready()) << "no keyring session";
  FakeService service;
  service.require_auth(kSyncToken, "anon-1");
  auto account = service.serve_sync();

  const fs::path desk = dir / "desk";
  write_sync_cloud_yaml(desk, service.base_url());
  write_file(desk / "config/actor.yaml", "human_actor: student\n");
  write_file(desk / "tasks/t.md", "---\nid: task_0123456789\ntitle: T\nstatus: active\n---\n");
  auto record = [](std::string ts, std::string device, std::string op, JsonValue old_value,
                   JsonValue new_value) {
    const bool set = op == "set";
    return JsonValue{{"ts", std::move(ts)},
                     {"device", std::move(device)},
                     {"actor", set ? "student" : "system:migration"},
                     {"via", "cli"},
                     {"run_id", nullptr},
                     {"op", std::move(op)},
                     {"id", "task_0123456789"},
                     {"path", "tasks/t.md"},
                     {"field", set ? JsonValue("status") : JsonValue()},
                     {"old", std::move(old_value)},
                     {"new", std::move(new_value)},
                     {"evidence", nullptr},
                     {"seq", 1}};
  };
  write_file(
      desk / "state/journal/2026-03-01.jsonl",
      canonical_json(record("2026-03-01T00:00:00.000Z", "desk", "create", nullptr,
                            {{"id", "task_0123456789"}, {"status", "active"}, {"title", "T"}})) +
          "\r\n");
  const std::string ahead =
      canonical_json(record("2027-03-04T08:00:00.000Z", "desk-b", "set", "active", "blocked"));
  account->add_record({"b0b0b0b0b0b0b0b0", ahead, sha256_hex(ahead)});

  auto r = sync(desk, keyring.with(pinned("desk")), {"--direction", "pull"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> expected = {
      "sync: 1 pulled record(s) from desk-b wait: dated more than an hour ahead of this "
      "desktop's clock",
      "sync: 1 record(s) and 0 note(s) down; 0 applied, 0 card(s), 0 refused"};
  EXPECT_EQ(lines_of(r.out), expected);
  EXPECT_NE(read_file(desk / "state/sync-waiting-records.json").find("2027-03-04T08:00:00.000Z"),
            std::string::npos);
  EXPECT_EQ(status_of(desk)["lines"], JsonValue(expected));
  const JsonValue cursor = parse_json(read_file(desk / "state/sync-cursor.json")).value_or(nullptr);
  EXPECT_GT(cursor.value("record_cursor", 0), 0) << cursor.dump();
  EXPECT_EQ(read_file(desk / "state/journal/2026-03-01.jsonl").find("desk-b"), std::string::npos);

  auto w = run_engine({"write", "--vault", desk.string(), "set", "task_0123456789", "status=done"},
                      pinned("desk", "2026-03-04 08:05:00"));
  EXPECT_EQ(w.out, "set status\n") << w.err;
  for (const char* at : {"2026-03-04 08:10:00", "2026-03-04 08:20:00"}) {
    auto ranked = run_engine({"rank", "--vault", desk.string()}, pinned("desk", at));
    ASSERT_EQ(ranked.exit_code, 0) << ranked.out << ranked.err;
    EXPECT_NE(read_file(desk / "tasks/t.md").find("status: done"), std::string::npos) << at;
  }
  for (const JsonValue& rec : journal_of(desk)) EXPECT_NE(rec.value("via", ""), "external");
}

TEST(SyncCli, TwoDesktopsThroughOneAccount) {
  TempDir dir;
  KeyringSession keyring(dir / "keyring");
  ASSERT_TRUE(keyring.ready()) << "no keyring session";
  FakeService service;
  service.require_auth(kSyncToken, "anon-1");
  auto account = service.serve_sync();

  // The desk is the vault of the planning passes: its journal and a note edited by hand
  // yesterday evening, before anything was synced.
  const fs::path desk = dir / "desk";
  copy_tree(source_dir() / "engine/tests/fixtures/passes/vault", desk);
  const std::chrono::system_clock::time_point edited =
      std::chrono::sys_days(std::chrono::year(2026) / 3 / 3) + std::chrono::hours(21);
  fs::last_write_time(desk / "tasks/edited.md", std::chrono::file_clock::from_sys(edited));
  write_file(desk / "state/journal/2026-03-04.jsonl",
             canonical_json(JsonValue{{"ts", "2026-03-04T07:00:00.000Z"},
                                      {"device", "desk"},
                                      {"actor", "agent:brisol.rank"},
                                      {"via", "local-runner"},
                                      {"run_id", nullptr},
                                      {"op", "set"},
                                      {"id", "task_00000000a1"},
                                      {"path", "tasks/restored.md"},
                                      {"field", "progress"},
                                      {"old", nullptr},
                                      {"new", 1},
                                      {"evidence", nullptr},
                                      {"seq", 1}}) +
                 "\r\n");
  write_sync_cloud_yaml(desk, service.base_url());
  const fs::path laptop = dir / "laptop";
  write_sync_cloud_yaml(laptop, service.base_url());

  // Offline first: nothing posted, the status names it.
  const fs::path away = dir / "away";
  write_sync_cloud_yaml(away, "http://127.0.0.1:1");
  auto r = sync(away, keyring.with(pinned("desk")));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "sync (offline: the account could not be reached)\nsync: the push waits for the "
            "network\n");
  EXPECT_EQ(status_of(away)["last_error"], "offline: the account could not be reached");
  EXPECT_EQ(status_of(away)["ok"], false);

  r = sync(desk, keyring.with(pinned("desk")));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(lines_of(r.out).empty()) << r.err;
  EXPECT_EQ(status_of(desk)["ok"], true) << r.out;
  const std::size_t desk_records = account->records().size();
  EXPECT_GT(desk_records, 0u) << r.out;

  // The planning run notices the hand edit only now and journals it at the file's time, which
  // lies before what the last push went through.
  auto ranked = run_engine({"rank", "--vault", desk.string(), "--today", "2026-03-04"},
                           pinned("desk", "2026-03-04 08:10:00"));
  ASSERT_EQ(ranked.exit_code, 0) << ranked.out << ranked.err;
  r = sync(desk, keyring.with(pinned("desk", "2026-03-04 08:20:00")));
  ASSERT_EQ(r.exit_code, 0);

  r = sync(laptop, keyring.with(pinned("laptop", "2026-03-04 08:30:00")));
  ASSERT_EQ(r.exit_code, 0);
  const auto received = journal_of(laptop);
  const bool has_edit = std::ranges::any_of(received, [](const JsonValue& rec) {
    return rec.value("via", "") == "external" && rec.value("path", "") == "tasks/edited.md" &&
           rec.value("ts", "").starts_with("2026-03-03T21:00:00");
  });
  EXPECT_TRUE(has_edit) << r.out;
  const std::string laptop_journal = read_file(laptop / "state/journal/2026-03-04.jsonl");

  // The next round re-offers what each holds under the same hashes; the account keeps none
  // twice and nothing is appended twice. The round after sends empty arrays.
  const std::size_t stored = account->records().size();
  for (int round = 0; round < 2; ++round) {
    const std::string at = round == 0 ? "2026-03-04 08:40:00" : "2026-03-04 08:50:00";
    r = sync(desk, keyring.with(pinned("desk", at)));
    EXPECT_EQ(lines_of(r.out).back(), "sync: 0 record(s) and 0 note(s) up") << r.out;
    r = sync(laptop, keyring.with(pinned("laptop", at)));
    EXPECT_EQ(lines_of(r.out).back(), "sync: 0 record(s) and 0 note(s) up") << r.out;
  }
  EXPECT_EQ(account->records().size(), stored);
  EXPECT_EQ(read_file(laptop / "state/journal/2026-03-04.jsonl"), laptop_journal);
  const auto last = parse_json(service.last_request().body).value();
  EXPECT_TRUE(last["records"].empty());
  EXPECT_TRUE(last["notes"].empty());
}

ProcessResult write_on(const fs::path& vault, const std::string& device, const std::string& when,
                       std::vector<std::string> args) {
  std::vector<std::string> argv = {"write", "--vault", vault.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_engine(argv, pinned(device, when));
}

bool sync_output_has(const std::string& out, std::string_view line) {
  const auto lines = lines_of(out);
  return std::ranges::find(lines, line) != lines.end();
}

// The counts of the pull's summary line after "down; " (what reconcile applied, filed, refused).
std::string reconciled(const std::string& out) {
  for (const std::string& line : lines_of(out)) {
    if (auto at = line.find(" down; "); at != std::string::npos) return line.substr(at + 7);
  }
  return "";
}

// Two desktops of one signed-in account: each vault's cloud config names the loopback service.
struct TwoDesktops {
  TempDir dir;
  KeyringSession keyring{dir / "keyring"};
  FakeService service;
  fs::path desk = dir / "desk", laptop = dir / "laptop";
  std::shared_ptr<FakeSyncAccount> account;
  TwoDesktops() {
    service.require_auth(kSyncToken, "anon-1");
    account = service.serve_sync();
    write_sync_cloud_yaml(desk, service.base_url());
    write_sync_cloud_yaml(laptop, service.base_url());
  }
};

// The approval cards a vault holds.
std::vector<fs::path> cards_in(const fs::path& vault) {
  std::vector<fs::path> cards;
  for (const auto& e : fs::directory_iterator(vault / "approvals")) cards.push_back(e.path());
  return cards;
}

TEST(SyncCli, TwoDesktopsSettleConflictsAndArchives) {
  TwoDesktops two;
  ASSERT_TRUE(two.keyring.ready()) << "no keyring session";
  const TempDir& dir = two.dir;
  const KeyringSession& keyring = two.keyring;
  const fs::path &desk = two.desk, &laptop = two.laptop;
  write_file(dir / "essay.md", "---\ntitle: Essay\ndue: 2026-03-10\n---\nOutline first.\n");
  write_file(dir / "old.md", "---\ntitle: Old\n---\nDone long ago.\n");
  for (const char* name : {"essay", "old"}) {
    auto made = write_on(desk, "desk", "2026-03-04 08:00:00",
                         {"create", fmt::format("tasks/{}.md", name), "--from-file",
                          (dir / fmt::format("{}.md", name)).string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  auto r = sync(desk, keyring.with(pinned("desk", "2026-03-04 08:01:00")));
  r = sync(laptop, keyring.with(pinned("laptop", "2026-03-04 08:02:00")));
  // The laptop creates the pulled notes as the account has them, with CR LF line ends.
  EXPECT_EQ(read_file(laptop / "tasks/essay.md"), read_file(desk / "tasks/essay.md")) << r.out;
  EXPECT_NE(read_file(laptop / "tasks/essay.md").find("\r\n"), std::string::npos);

  // Both set the title and the due date of the essay; the desk's writes are the later ones. The
  // desk also archives the old note.
  ASSERT_EQ(write_on(laptop, "laptop", "2026-03-04 08:10:00",
                     {"set", "tasks/essay.md", "title=\"Laptop title\"", "due=2026-03-11"})
                .exit_code,
            0);
  ASSERT_EQ(write_on(desk, "desk", "2026-03-04 08:20:00",
                     {"set", "tasks/essay.md", "title=\"Desk title\"", "due=2026-03-12"})
                .exit_code,
            0);
  ASSERT_EQ(write_on(desk, "desk", "2026-03-04 08:21:00", {"delete", "tasks/old.md"}).exit_code, 0);
  r = sync(laptop, keyring.with(pinned("laptop", "2026-03-04 08:30:00")));
  // The desk's own writes are later: it keeps both values, with no line and no card.
  r = sync(desk, keyring.with(pinned("desk", "2026-03-04 08:40:00")));
  EXPECT_EQ(reconciled(r.out), "0 applied, 0 card(s), 0 refused") << r.out;
  EXPECT_NE(read_file(desk / "tasks/essay.md").find("title: \"Desk title\""), std::string::npos);

  r = sync(laptop, keyring.with(pinned("laptop", "2026-03-04 08:50:00")));
  EXPECT_TRUE(sync_output_has(
      r.out,
      "sync: tasks/essay.md — both machines set `title`; the later write won and the "
      "other is in the journal"))
      << r.out;
  EXPECT_EQ(reconciled(r.out), "1 applied, 1 card(s), 0 refused") << r.out;
  const std::string essay = read_file(laptop / "tasks/essay.md");
  EXPECT_NE(essay.find("title: \"Desk title\""), std::string::npos) << essay;
  // `due` of a task is not overwritten: the account's value waits on an amend card.
  EXPECT_NE(essay.find("due: 2026-03-11"), std::string::npos) << essay;
  const std::vector<fs::path> cards = cards_in(laptop);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_NE(read_file(cards[0]).find("created_by: agent:brisol.sync"), std::string::npos);
  // The marker archived the old note.
  EXPECT_FALSE(fs::exists(laptop / "tasks/old.md"));
  EXPECT_TRUE(fs::exists(laptop / "archive/old.md"));
  const auto journal = journal_of(laptop);
  EXPECT_EQ(
      std::ranges::count_if(journal, [](const JsonValue& rec) { return rec["op"] == "supersede"; }),
      2);
}

// The laptop's student types a due date into a note by hand and, before any planning run sees
// it, sets another with `write set`: the pulled record's `old` is a value the desk never held.
// The desk never wrote `due` and the note was created without one, so its create is what the
// desk's absent value rests on, not a hand edit dated by the file's time (which a later write of
// another field moved on): the laptop's later write wins and waits on an amend card, and the
// approved card brings both desktops to the same value.
TEST(SyncCli, AWriteOverAnUnjournalledHandEditReachesTheOtherDesktop) {
  TwoDesktops two;
  ASSERT_TRUE(two.keyring.ready()) << "no keyring session";
  const TempDir& dir = two.dir;
  const KeyringSession& keyring = two.keyring;
  const fs::path &desk = two.desk, &laptop = two.laptop;
  write_file(dir / "essay.md", "---\ntitle: Essay\n---\nOutline first.\n");
  ASSERT_EQ(write_on(desk, "desk", "2026-03-04 08:00:00",
                     {"create", "tasks/essay.md", "--from-file", (dir / "essay.md").string()})
                .exit_code,
            0);
  sync(desk, keyring.with(pinned("desk", "2026-03-04 08:01:00")));
  sync(laptop, keyring.with(pinned("laptop", "2026-03-04 08:02:00")));
  ASSERT_TRUE(fs::exists(laptop / "tasks/essay.md"));

  const std::string text = read_file(laptop / "tasks/essay.md");
  const auto close = text.find("---\r\nOutline");
  ASSERT_NE(close, std::string::npos) << text;
  write_file(laptop / "tasks/essay.md",
             text.substr(0, close) + "due: 2026-03-10\r\n" + text.substr(close));
  ASSERT_EQ(
      write_on(laptop, "laptop", "2026-03-04 08:10:00", {"set", "tasks/essay.md", "due=2026-03-12"})
          .exit_code,
      0);
  // The desk writes another field of the note afterwards.
  ASSERT_EQ(write_on(desk, "desk", "2026-03-04 08:20:00",
                     {"set", "tasks/essay.md", "title=\"Desk title\""})
                .exit_code,
            0);
  sync(laptop, keyring.with(pinned("laptop", "2026-03-04 08:30:00")));
  auto r = sync(desk, keyring.with(pinned("desk", "2026-03-04 08:40:00")));
  EXPECT_EQ(reconciled(r.out), "0 applied, 1 card(s), 0 refused") << r.out;
  const auto journal = journal_of(desk);
  const auto supersede =
      std::ranges::find_if(journal, [](const JsonValue& rec) { return rec["op"] == "supersede"; });
  ASSERT_NE(supersede, journal.end());
  EXPECT_EQ((*supersede)["new"]["device"], "laptop") << canonical_json(*supersede);
  // The desk's side is its create: the clock runs on from 08:00 within a run (for seconds where
  // the engine starts slowly, as under Wine), well before the laptop's write and the desk's own.
  const std::string old_ts = (*supersede)["old"]["ts"].get<std::string>();
  EXPECT_TRUE(old_ts >= "2026-03-04T08:00:00." && old_ts < "2026-03-04T08:01:00.")
      << canonical_json(*supersede);
  const std::vector<fs::path> cards = cards_in(desk);
  ASSERT_EQ(cards.size(), 1u);
  const std::string card = read_file(cards[0]);
  EXPECT_NE(card.find("to: '2026-03-12'"), std::string::npos) << card;

  // The student approves the card on the desk; the laptop takes the desk's write without a card.
  ASSERT_EQ(
      write_on(desk, "desk", "2026-03-04 08:50:00", {"set", "tasks/essay.md", "due=2026-03-12"})
          .exit_code,
      0);
  sync(desk, keyring.with(pinned("desk", "2026-03-04 09:00:00")));
  r = sync(laptop, keyring.with(pinned("laptop", "2026-03-04 09:10:00")));
  EXPECT_FALSE(fs::exists(laptop / "approvals")) << r.out;
  for (const fs::path& vault : {desk, laptop}) {
    EXPECT_NE(read_file(vault / "tasks/essay.md").find("due: 2026-03-12\r\n"), std::string::npos)
        << vault;
  }
}

// A pulled note text carrying the id of a note this desktop holds, with no record placing that
// id at the pulled path (a copy made by hand on the other desktop), is not written: the summary
// counts it refused, the status keeps the line naming both paths, and writes by id still reach
// the note that held the id.
TEST(SyncCli, APulledNoteWithAnIdHeldHereIsNotWritten) {
  TempDir dir;
  KeyringSession keyring(dir / "keyring");
  ASSERT_TRUE(keyring.ready()) << "no keyring session";
  FakeService service;
  service.require_auth(kSyncToken, "anon-1");
  auto account = service.serve_sync();
  const fs::path desk = dir / "desk";
  write_sync_cloud_yaml(desk, service.base_url());
  write_file(desk / "config/actor.yaml", "human_actor: student\n");
  const std::string original = "---\nid: task_0123456789\ntitle: Original\nstatus: active\n---\n";
  write_file(desk / "tasks/original.md", original);
  account->add_note({"laptop", "tasks/a-copy.md",
                     "---\nid: task_0123456789\ntitle: Copy\nstatus: active\n---\n"});

  auto r = sync(desk, keyring.with(pinned("desk")), {"--direction", "pull"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The note is here already, under another name: the account's text of it makes no second one.
  const std::vector<std::string> expected = {
      "sync: 0 record(s) and 1 note(s) down; 0 applied, 0 card(s), 0 refused"};
  EXPECT_EQ(lines_of(r.out), expected);
  EXPECT_EQ(status_of(desk)["lines"], JsonValue(expected));
  EXPECT_FALSE(fs::exists(desk / "tasks/a-copy.md"));
  EXPECT_EQ(read_file(desk / "tasks/original.md"), original);

  auto ranked =
      run_engine({"rank", "--vault", desk.string()}, pinned("desk", "2026-03-04 08:01:00"));
  ASSERT_EQ(ranked.exit_code, 0) << ranked.out << ranked.err;
  auto w = run_engine({"write", "--vault", desk.string(), "set", "task_0123456789", "status=done"},
                      pinned("desk", "2026-03-04 08:02:00"));
  EXPECT_EQ(w.out, "set status\n") << w.err;
  EXPECT_NE(read_file(desk / "tasks/original.md").find("status: done"), std::string::npos);
}

ProcessResult rank_on(const fs::path& vault, const std::string& device, const std::string& when) {
  return run_engine({"rank", "--vault", vault.string(), "--today", "2026-03-04"},
                    pinned(device, when));
}

// The laptop's student copies a note the pull brought, to make a similar one, under a name that
// sorts before the original's. The pulled note keeps its id, the copy gets a new one, and the
// laptop's next sync sends no change of the pulled note's id: the desk's note keeps it too.
TEST(SyncCli, AHandCopyOfAPulledNoteIsReIddAndThePulledNoteKeepsItsId) {
  TwoDesktops two;
  ASSERT_TRUE(two.keyring.ready()) << "no keyring session";
  const KeyringSession& keyring = two.keyring;
  const fs::path &desk = two.desk, &laptop = two.laptop;
  write_file(two.dir / "reading.md", "---\ntitle: Reading\n---\nChapter 4.\n");
  ASSERT_EQ(
      write_on(desk, "desk", "2026-03-04 08:00:00",
               {"create", "tasks/reading.md", "--from-file", (two.dir / "reading.md").string()})
          .exit_code,
      0);
  sync(desk, keyring.with(pinned("desk", "2026-03-04 08:01:00")));
  sync(laptop, keyring.with(pinned("laptop", "2026-03-04 08:02:00")));
  const std::string id = id_in(laptop / "tasks/reading.md");
  ASSERT_EQ(id, id_in(desk / "tasks/reading.md"));

  fs::copy_file(laptop / "tasks/reading.md", laptop / "tasks/a-reading.md");
  auto ranked = rank_on(laptop, "laptop", "2026-03-04 08:10:00");
  ASSERT_EQ(ranked.exit_code, 0) << ranked.out << ranked.err;
  EXPECT_EQ(id_in(laptop / "tasks/reading.md"), id);
  const std::string copy_id = id_in(laptop / "tasks/a-reading.md");
  EXPECT_NE(copy_id, id);
  EXPECT_NE(
      passes_message(laptop).find(fmt::format(
          "duplicate {} (tasks/reading.md) \u2014 tasks/a-reading.md re-idd {}", id, copy_id)),
      std::string::npos)
      << passes_message(laptop);

  const std::size_t before = two.account->records().size();
  auto r = sync(laptop, keyring.with(pinned("laptop", "2026-03-04 08:20:00")));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The copy goes up as its text; the id repair's record of its new id stays here (every other
  // desktop would refuse it).
  EXPECT_NE(r.out.find("1 note(s) up"), std::string::npos) << r.out;
  const std::vector<JsonValue> stored = two.account->records();
  for (std::size_t i = before; i < stored.size(); ++i) {
    const JsonValue record = parse_json(stored[i]["body"].get<std::string>()).value_or(nullptr);
    EXPECT_FALSE(record["path"] == "tasks/reading.md" && record["field"] == "id")
        << canonical_json(record);
  }
  sync(desk, keyring.with(pinned("desk", "2026-03-04 08:30:00")));
  EXPECT_EQ(id_in(desk / "tasks/reading.md"), id);
  EXPECT_EQ(id_in(desk / "tasks/a-reading.md"), copy_id);
  ranked = rank_on(laptop, "laptop", "2026-03-04 08:40:00");
  EXPECT_EQ(ranked.out.find("duplicate"), std::string::npos) << ranked.out;
}

// Two notes another desktop made under one id, each with the records that place it at its path:
// the pull makes one note of the id, at the path the latest of those records gives it (where the
// desktop that made both keeps the id too), and the planning run finds no duplicate.
TEST(SyncCli, TwoPulledNotesSharingAnIdMakeOneNote) {
  TwoDesktops two;
  ASSERT_TRUE(two.keyring.ready()) << "no keyring session";
  const fs::path& desk = two.desk;
  const std::string id = "task_0123456789";
  std::int64_t seq = 0;
  for (const std::string path : {"tasks/b-notes.md", "tasks/a-notes.md"}) {
    const JsonValue create = {{"ts", "2026-03-04T07:00:00.000Z"},
                              {"device", "laptop"},
                              {"actor", "student"},
                              {"via", "cli"},
                              {"run_id", nullptr},
                              {"op", "create"},
                              {"id", id},
                              {"path", path},
                              {"field", nullptr},
                              {"old", nullptr},
                              {"new", {{"id", id}, {"title", "Notes"}}},
                              {"evidence", nullptr},
                              {"seq", ++seq}};
    const std::string body = canonical_json(create);
    ASSERT_TRUE(two.account->add_record({"laptop", body, sha256_hex(body)}));
    ASSERT_TRUE(
        two.account->add_note({"laptop", path, "---\nid: " + id + "\ntitle: Notes\n---\n"}));
  }
  auto r = sync(desk, two.keyring.with(pinned("desk")), {"--direction", "pull"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(reconciled(r.out), "0 applied, 0 card(s), 0 refused") << r.out;

  EXPECT_EQ(id_in(desk / "tasks/a-notes.md"), id);
  EXPECT_FALSE(fs::exists(desk / "tasks/b-notes.md"));
  auto ranked = rank_on(desk, "desk", "2026-03-04 08:10:00");
  ASSERT_EQ(ranked.exit_code, 0) << ranked.out << ranked.err;
  EXPECT_EQ(passes_message(desk).find("duplicate"), std::string::npos) << passes_message(desk);
  EXPECT_EQ(id_in(desk / "tasks/a-notes.md"), id);
}

// A reply holding more notes or records than the limit the pull sent is malformed as a whole:
// nothing of it is applied and the positions stay, so the next pull asks again from there.
TEST(SyncCli, APullReplyBeyondItsLimitIsMalformed) {
  TempDir dir;
  KeyringSession keyring(dir / "keyring");
  ASSERT_TRUE(keyring.ready()) << "no keyring session";
  for (const std::string key : {"notes", "records"}) {
    SCOPED_TRACE(key);
    FakeService service;
    service.require_auth(kSyncToken, "anon-1");
    service.handle("/sync-pull", [&](const RecordedRequest& req) {
      const std::size_t limit = std::stoul(req.query.at("limit"));
      JsonValue items = JsonValue::array();
      for (std::size_t i = 0; i <= limit; ++i) {
        const std::string body = fmt::format("---\nid: task_{:010x}\ntitle: N{}\n---\n", i + 1, i);
        if (key == "notes") {
          items.push_back(
              {{"device", "laptop"}, {"path", fmt::format("tasks/n-{}.md", i)}, {"body", body}});
        } else {
          const std::string record =
              canonical_json(JsonValue{{"actor", "student"},
                                       {"device", "laptop"},
                                       {"id", fmt::format("task_{:010x}", i + 1)},
                                       {"op", "create"},
                                       {"path", fmt::format("tasks/n-{}.md", i)},
                                       {"seq", i + 1},
                                       {"ts", "2026-03-04T07:00:00.000Z"},
                                       {"via", "cli"}});
          items.push_back(
              {{"device", "laptop"}, {"body", record}, {"record_hash", sha256_hex(record)}});
        }
      }
      JsonValue reply = {{"records", JsonValue::array()},
                         {"notes", JsonValue::array()},
                         {"record_cursor", 900},
                         {"note_cursor", 900},
                         {"more", false}};
      reply[key] = std::move(items);
      return FakeReply::json(reply);
    });
    const fs::path vault = dir / key;
    write_sync_cloud_yaml(vault, service.base_url());
    const auto r = sync(vault, keyring.with(pinned("desk")), {"--direction", "pull"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(sync_output_has(r.out, "sync (an unreadable reply)")) << r.out;
    EXPECT_FALSE(fs::exists(vault / "tasks"));
    EXPECT_TRUE(journal_of(vault).empty());
    EXPECT_FALSE(fs::exists(vault / "state/sync-cursor.json"));
    EXPECT_EQ(service.requests().size(), 1u);
  }
}

// A pulled note is written through the note writer inside the pull's journaled write: its create
// record (pulled with it) reaches the journal before the note, and a pull that fails to put the
// note in place leaves the staged text and the copy, from which the next run puts it there. A
// pulled text the reader would refuse is never written, nor staged.
TEST(SyncCli, APulledNoteJournaledButNotPlacedIsFinishedByTheNextRun) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  TempDir dir;
  KeyringSession keyring(dir / "keyring");
  ASSERT_TRUE(keyring.ready()) << "no keyring session";
  FakeService service;
  service.require_auth(kSyncToken, "anon-1");
  auto account = service.serve_sync();
  const std::string peer = "---\nid: task_00000000e1\ntitle: Peer\nstatus: active\n---\n\nBody\n";
  const std::string created =
      canonical_json(JsonValue{{"ts", "2026-03-04T07:00:00.000Z"},
                               {"device", "laptop"},
                               {"actor", "student"},
                               {"via", "cli"},
                               {"run_id", nullptr},
                               {"op", "create"},
                               {"id", "task_00000000e1"},
                               {"path", "tasks/peer.md"},
                               {"field", nullptr},
                               {"old", nullptr},
                               {"new", {{"id", "task_00000000e1"}, {"title", "Peer"}}},
                               {"evidence", nullptr},
                               {"seq", 1}});
  ASSERT_TRUE(account->add_record({"laptop", created, sha256_hex(created)}));
  ASSERT_TRUE(account->add_note({"laptop", "tasks/peer.md", peer}));
  const std::string other = "---\nid: task_00000000e2\ntitle: Other\n---\n";
  ASSERT_TRUE(account->add_note({"laptop", "tasks/other.md", other}));
  // Larger than any note the account keeps (and the push sends): never written, nor staged.
  ASSERT_TRUE(account->add_note(
      {"laptop", "tasks/big.md", "---\nid: task_00000000e3\n---\n" + std::string(140000, 'x')}));

  const fs::path desk = dir / "desk";
  write_sync_cloud_yaml(desk, service.base_url());
  write_file(desk / "config/actor.yaml", "human_actor: student\n");
  const auto failing = [&](long at) {
    return with_failing_call(keyring.with(pinned("desk")), desk, at, dir / "calls.txt");
  };
  // The call that puts the peer's note in place, counted on a run of the vault as it stands.
  const fs::path kept = dir / "kept";
  copy_tree(desk, kept);
  const ProcessResult probe = sync(desk, failing(0), {"--direction", "pull"});
  fs::remove_all(desk);
  copy_tree(kept, desk);
  long placing = 0;
  for (const std::string& line : lines_of(read_file(dir / "calls.txt"))) {
    std::istringstream words(line);
    long n = 0;
    std::string call, path;
    words >> n >> call >> path;
    if ((call.starts_with("rename") || call.starts_with("link")) &&
        path.ends_with("/tasks/peer.md")) {
      placing = n;
    }
  }
  ASSERT_GT(placing, 0) << probe.out << probe.err;

  const auto names_left = [&] {
    std::vector<std::string> out;
    for (const char* folder : {"state", "tasks"}) {
      for (const std::string& name : files_in(desk / folder)) {
        if (name.starts_with(".unfinished-") || name.find(".staged") != std::string::npos) {
          out.push_back(fmt::format("{}/{}", folder, name));
        }
      }
    }
    return out;
  };
  // The laptop's create and the pull's placing of the note, each journaled once.
  const auto creates = [&] {
    return std::ranges::count_if(journal_of(desk), [](const JsonValue& r) {
      return r.value("op", "") == "create" && r.value("path", "") == "tasks/peer.md";
    });
  };
  auto r = sync(desk, failing(placing), {"--direction", "pull"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "sync: tasks/peer.md could not be written (Input/output error)",
                "sync: tasks/big.md could not be written (too large)",
                "sync: 1 record(s) and 3 note(s) down; 0 applied, 0 card(s), 1 refused"}));
  EXPECT_FALSE(fs::exists(desk / "tasks/peer.md"));
  EXPECT_FALSE(fs::exists(desk / "tasks/big.md"));
  EXPECT_EQ(read_file(desk / "tasks/other.md"), crlf_text(other));
  EXPECT_EQ(creates(), 2);
  EXPECT_EQ(names_left().size(), 2u) << fmt::format("{}", fmt::join(names_left(), ", "));
  EXPECT_FALSE(fs::exists(desk / "state/sync-cursor.json"));

  // The next run, whatever it is, puts the note in place from the staged text before it reads the
  // vault, and says so; the pull asked for again finds it there.
  r = sync(desk, keyring.with(pinned("desk", "2026-03-04 08:01:00")), {"--direction", "pull"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // From the pull's own record of placing it, dated by the run that was killed (its clock ran
  // on from 08:00:00 for as long as the run took; this run's starts at 08:01).
  EXPECT_TRUE(
      r.err.starts_with("brisol-engine: re-applied create tasks/peer.md from journal "
                        "2026-03-04T08:00:"))
      << r.err;
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "sync: tasks/big.md could not be written (too large)",
                "sync: 1 record(s) and 3 note(s) down; 0 applied, 0 card(s), 1 refused"}));
  EXPECT_EQ(read_file(desk / "tasks/peer.md"), crlf_text(peer));
  EXPECT_FALSE(fs::exists(desk / "tasks/big.md"));
  EXPECT_TRUE(names_left().empty());
  EXPECT_EQ(creates(), 2);
  EXPECT_TRUE(fs::exists(desk / "state/sync-cursor.json"));
  auto ranked = run_engine({"rank", "--vault", desk.string(), "--today", "2026-03-04"},
                           pinned("desk", "2026-03-04 08:02:00"));
  ASSERT_EQ(ranked.exit_code, 0) << ranked.out << ranked.err;
  EXPECT_NE(ranked.out.find(" 0 re-applied"), std::string::npos) << ranked.out;
  EXPECT_EQ(creates(), 2);
}

// The laptop moves a note the desk already has, after more records than one pull takes: the
// desk's first pull brings the laptop's marker for the old path and its text at the new one, but
// the move record only with the next pull. Neither archives the note nor makes a second one with
// its id: the note stays where it is until the move record comes, which moves it.
TEST(SyncCli, AMoveWhoseRecordComesAfterItsTextsKeepsOneNote) {
  TempDir dir;
  KeyringSession keyring(dir / "keyring");
  ASSERT_TRUE(keyring.ready()) << "no keyring session";
  FakeService service;
  service.require_auth(kSyncToken, "anon-1");
  auto account = service.serve_sync();
  const std::string id = "task_00000000e1";
  std::int64_t seq = 0;
  const auto add_record = [&](std::string op, std::string path, JsonValue field,
                              JsonValue old_value, JsonValue new_value) {
    ++seq;
    const std::string body = canonical_json(
        JsonValue{{"ts", fmt::format("2026-03-04T07:{:02}:{:02}.000Z", seq / 60, seq % 60)},
                  {"device", "laptop"},
                  {"actor", "student"},
                  {"via", "cli"},
                  {"run_id", nullptr},
                  {"op", std::move(op)},
                  {"id", id},
                  {"path", std::move(path)},
                  {"field", std::move(field)},
                  {"old", std::move(old_value)},
                  {"new", std::move(new_value)},
                  {"evidence", nullptr},
                  {"seq", seq}});
    ASSERT_TRUE(account->add_record({"laptop", body, sha256_hex(body)}));
  };
  const std::string text = "---\nid: " + id + "\ntitle: Peer\nstatus: active\n---\n\nBody\n";
  add_record("create", "tasks/peer.md", nullptr, nullptr,
             JsonValue{{"id", id}, {"title", "Peer"}, {"status", "active"}});
  ASSERT_TRUE(account->add_note({"laptop", "tasks/peer.md", text}));
  const fs::path desk = dir / "desk";
  write_sync_cloud_yaml(desk, service.base_url());
  write_file(desk / "config/actor.yaml", "human_actor: student\n");
  auto r = sync(desk, keyring.with(pinned("desk")), {"--direction", "pull"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(fs::exists(desk / "tasks/peer.md")) << r.out;

  // A full page of the laptop's edits, then its move: the record stays beyond the next page.
  for (int i = 0; i < 500; ++i) {
    add_record("set", "tasks/peer.md", "effort_hours", i == 0 ? JsonValue() : JsonValue(i % 5 + 1),
               (i + 1) % 5 + 1);
  }
  add_record("move", "tasks/peer.md", nullptr, "tasks/peer.md", "tasks/peer-b.md");
  ASSERT_TRUE(account->add_note({"laptop", "tasks/peer.md", std::nullopt}));
  ASSERT_TRUE(account->add_note({"laptop", "tasks/peer-b.md", text}));

  const auto holders = [&] {
    std::vector<std::string> out;
    for (const char* folder : {"tasks", "archive"}) {
      for (const std::string& name : files_in(desk / folder)) {
        if (id_in(desk / folder / name) == id) out.push_back(fmt::format("{}/{}", folder, name));
      }
    }
    return out;
  };
  r = sync(desk, keyring.with(pinned("desk", "2026-03-04 08:01:00")), {"--direction", "pull"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(holders(), std::vector<std::string>{"tasks/peer.md"}) << r.out;
  EXPECT_EQ(reconciled(r.out), "1 applied, 0 card(s), 0 refused") << r.out;
  r = sync(desk, keyring.with(pinned("desk", "2026-03-04 08:02:00")), {"--direction", "pull"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(holders(), std::vector<std::string>{"tasks/peer-b.md"}) << r.out;
  EXPECT_NE(read_file(desk / "tasks/peer-b.md").find("effort_hours: 1"), std::string::npos);
  const auto moves = std::ranges::count_if(journal_of(desk), [](const JsonValue& record) {
    return record.value("op", "") == "move" && record.value("new", "") == "tasks/peer-b.md";
  });
  // The desk's rename under the sync actor, then the laptop's own record of the move.
  EXPECT_EQ(moves, 2);
  auto ranked = rank_on(desk, "desk", "2026-03-04 08:03:00");
  ASSERT_EQ(ranked.exit_code, 0) << ranked.out << ranked.err;
  EXPECT_EQ(passes_message(desk).find("duplicate"), std::string::npos) << passes_message(desk);
}

}  // namespace
}  // namespace brisol::testing
