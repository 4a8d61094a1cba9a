// Whole-process runs of a sync whose pull is held back (a call failing under it keeps the
// positions) while its push goes on: the pull asked for again brings this desktop's own earlier
// texts once more, and a note removed here never comes back from them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/keyring_daemon.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

// A namespace of its own: the unity build puts this file beside the other sync tests.
namespace brisol::testing::held_pull {
namespace {

constexpr const char* kTarget = "brisol:session:held-pull";
constexpr const char* kToken = "tok-held-1";

class Desk {
 public:
  Desk() {
    service_.require_auth(kToken, "anon-1");
    account = service_.serve_sync();
    write_file(vault / "config/cloud.yaml",
               fmt::format("api_base: {}\nanon_key: anon-1\nsession_credential_target: {}\n"
                           "account_id: acct-1\n",
                           service_.base_url(), kTarget));
    write_file(vault / "config/actor.yaml", "human_actor: student\n");
  }

  bool ready() const { return keyring_.ready(); }

  // The options of a run a minute after the last one.
  RunOptions at_next_minute() {
    RunOptions opts;
    // The transport's time-outs run on the monotonic clock, which stays real.
    opts.env = {
        {"NO_FAKE_STAT", "1"}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}, {"BRISOL_DEVICE", "desk-b"}};
    for (const auto& [k, v] : keyring_.env()) opts.env[k] = v;
    opts.faketime = fmt::format("2026-03-04 08:{:02}:00", minute_++);
    opts.tz = "UTC";
    return opts;
  }

  ProcessResult run(std::vector<std::string> args, const fs::path& on,
                    std::optional<RunOptions> opts = std::nullopt) {
    args.insert(args.begin() + 1, {"--vault", on.string()});
    return run_engine(args, opts ? *opts : at_next_minute());
  }
  ProcessResult run(std::vector<std::string> args) { return run(std::move(args), vault); }

  // A run on `on` with its `n`-th call of `kinds` on a path holding `holding` failing (0: none),
  // those calls logged.
  RunOptions failing(const fs::path& on, long n, const std::string& kinds,
                     const std::string& holding = "") {
    RunOptions opts = with_failing_call(at_next_minute(), on, n, dir / "calls.txt");
    opts.env["BRISOL_FAULT_KINDS"] = kinds;
    if (!holding.empty()) opts.env["BRISOL_FAULT_PATHS"] = holding;
    return opts;
  }

  // The number of the first open of `rel` a sync of a copy of the vault makes.
  long first_open_in_sync(const std::string& rel) {
    const fs::path probe = dir / "probe";
    fs::remove_all(probe);
    copy_tree(vault, probe);
    (void)run({"sync"}, probe, failing(probe, 0, "open"));
    for (const LoggedCall& call : read_logged_calls(dir / "calls.txt")) {
      if (call.name.starts_with("open") && call.path.ends_with("/" + rel)) return call.n;
    }
    return 0;
  }

  // The number of the last call of `kind` on `rel` a pull-only run of a copy of the vault makes
  // (the one that puts a pulled text in place): the pull comes first in a full sync, so its calls
  // are counted alike there.
  long last_call_in_pull(const std::string& kind, const std::string& rel) {
    const fs::path probe = dir / "probe";
    fs::remove_all(probe);
    copy_tree(vault, probe);
    const ProcessResult r =
        run({"sync", "--direction", "pull"}, probe, failing(probe, 0, kind, "/" + rel));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    long at = 0;
    for (const LoggedCall& call : read_logged_calls(dir / "calls.txt")) {
      if (call.name.starts_with(kind) && call.path.ends_with("/" + rel)) at = call.n;
    }
    return at;
  }

  TempDir dir;
  std::shared_ptr<FakeSyncAccount> account;
  fs::path vault = dir / "b";

 private:
  KeyringDaemon keyring_{dir / "keyring",
                         {{kTarget, "sam", std::string("{\"access_token\": \"") + kToken + "\"}"}}};
  FakeService service_;
  int minute_ = 0;
};

bool has_line_starting(const std::string& out, std::string_view start) {
  for (const std::string& line : lines_of(out)) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

// A note removed here while a pull was held back stays removed: the run whose pull stopped sends
// no deletion marker for it (a marker makes the cursor forget the note's text), so the pull asked
// for again, which brings the note's earlier text from this desktop without the marker (on a page
// of its own), passes over it. The marker goes up once a pull has moved on, and no rank after it
// finds a second note under the id or a hand edit.
TEST(SyncHeldPull, ANoteRemovedWhileThePullWaitsDoesNotComeBack) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  Desk desk;
  ASSERT_TRUE(desk.ready()) << "no keyring session";
  for (const char* name : {"gone", "keep"}) {
    const fs::path file = desk.dir / fmt::format("{}.md", name);
    write_file(file, fmt::format("---\ntitle: {}\nstatus: active\n---\nBody.\n", name));
    ASSERT_EQ(desk.run({"write", "create", fmt::format("tasks/{}.md", name), "--from-file",
                        file.string()})
                  .exit_code,
              0);
  }
  ASSERT_EQ(desk.run({"sync"}).exit_code, 0);
  ASSERT_EQ(desk.account->notes().size(), 2u);
  ASSERT_EQ(desk.run({"write", "delete", "tasks/gone.md"}).exit_code, 0);
  ASSERT_TRUE(fs::exists(desk.vault / "archive/gone.md"));
  // Another desktop's note, and its notes made and removed, fill the rest of the next pull's
  // page: what this desktop pushes next lies beyond it.
  ASSERT_TRUE(desk.account->add_note({"desk-a", "tasks/theirs.md", "---\ntitle: Theirs\n---\n"}));
  for (int i = 0; i < 249; ++i) {
    const std::string path = fmt::format("tasks/other-{}.md", i);
    ASSERT_TRUE(desk.account->add_note({"desk-a", path, "---\ntitle: Other\n---\n"}));
    ASSERT_TRUE(desk.account->add_note({"desk-a", path, std::nullopt}));
  }

  // Putting the other desktop's note in place fails: the pull waits.
  const long at = desk.last_call_in_pull("rename", "tasks/theirs.md");
  ASSERT_GT(at, 0);
  const std::size_t before = desk.account->notes().size();
  ProcessResult r =
      desk.run({"sync"}, desk.vault, desk.failing(desk.vault, at, "rename", "/tasks/theirs.md"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line_starting(r.out, "sync: tasks/theirs.md could not be written (")) << r.out;
  const std::vector<FakeSyncAccount::Note> sent = desk.account->notes();
  for (std::size_t i = before; i < sent.size(); ++i) {
    EXPECT_TRUE(sent[i].body.has_value()) << "a marker for " << sent[i].path;
  }

  // Asked for again, then to the end.
  for (int run = 0; run < 3; ++run) {
    r = desk.run({"sync"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(desk.vault / "tasks/gone.md")) << "sync " << run << ":\n" << r.out;
  }
  std::optional<FakeSyncAccount::Note> last;
  for (const FakeSyncAccount::Note& note : desk.account->notes()) {
    if (note.path == "tasks/gone.md") last = note;
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->body.has_value()) << "the account's last word on tasks/gone.md is a text";

  const ProcessResult ranked = desk.run({"rank", "--today", "2026-03-04"});
  ASSERT_EQ(ranked.exit_code, 0) << ranked.err;
  EXPECT_EQ(ranked.out.find("duplicate"), std::string::npos) << ranked.out;
  for (const std::string& line : journal_lines_of(desk.vault)) {
    const JsonValue record = parse_json(line).value_or(nullptr);
    EXPECT_NE(record.value("via", ""), "external") << line;
  }
}

// A cursor that is there but cannot be read holds the whole sync back: read as empty, the pull
// would start over and bring this desktop's own earlier text of a note removed here.
TEST(SyncHeldPull, ACursorThatCannotBeReadHoldsTheSync) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  Desk desk;
  ASSERT_TRUE(desk.ready()) << "no keyring session";
  const fs::path file = desk.dir / "gone.md";
  write_file(file, "---\ntitle: gone\nstatus: active\n---\nBody.\n");
  ASSERT_EQ(desk.run({"write", "create", "tasks/gone.md", "--from-file", file.string()}).exit_code,
            0);
  ASSERT_EQ(desk.run({"sync"}).exit_code, 0);
  ASSERT_EQ(desk.run({"write", "delete", "tasks/gone.md"}).exit_code, 0);

  const long at = desk.first_open_in_sync("state/sync-cursor.json");
  ASSERT_GT(at, 0);
  const std::size_t before = desk.account->notes().size();
  const std::string cursor = read_file(desk.vault / "state/sync-cursor.json");
  ProcessResult r = desk.run({"sync"}, desk.vault, desk.failing(desk.vault, at, "open"));
  // The command exits 0 whatever happens; the status file tells the app.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const JsonValue status =
      parse_json(read_file(desk.vault / "state/sync-status.json")).value_or(nullptr);
  EXPECT_EQ(status.value("ok", true), false) << read_file(desk.vault / "state/sync-status.json");
  EXPECT_TRUE(has_line_starting(r.out,
                                "sync: state/sync-cursor.json unreadable (Input/output "
                                "error); the sync waits for it"))
      << r.out;
  EXPECT_EQ(desk.account->notes().size(), before);
  EXPECT_EQ(read_file(desk.vault / "state/sync-cursor.json"), cursor);
  EXPECT_FALSE(fs::exists(desk.vault / "tasks/gone.md"));

  r = desk.run({"sync"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(desk.vault / "tasks/gone.md")) << r.out;
  ASSERT_FALSE(desk.account->notes().empty());
  EXPECT_EQ(desk.account->notes().back().path, "tasks/gone.md");
  EXPECT_FALSE(desk.account->notes().back().body.has_value()) << "no marker went up";
}

}  // namespace
}  // namespace brisol::testing::held_pull
