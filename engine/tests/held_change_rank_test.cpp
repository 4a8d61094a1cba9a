// Whole-process runs of a write cut short after its journal record (its note's rename failing, as
// a kill there leaves it), then a `rank` that cannot finish it (one open failing through the fault
// library, engine/tests/tools/fault/fail_call.cpp), then clean runs. While the write's copy is
// held, the gap between the journal and its note is the engine's own change, not yet landed: no
// run journals it as the student's edit, and a later judged write is answered as if nothing had
// failed. A hand edit made meanwhile is the student's, journaled once, after the held change.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/library_books_vault.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
// Named, not anonymous: its helpers share their names with those of tests compiled beside it.
namespace held_change_rank {

constexpr std::string_view kBooks = kLibraryBooks;

const std::string kEnrich = "agent:brisol.enrich";

// One file call the fault library saw.
using Pick = std::function<bool(const LoggedCall&)>;

Pick opens(std::string part) {
  return [part](const LoggedCall& c) {
    return c.name.starts_with("open") && c.path.find(part) != std::string::npos;
  };
}
// A call that fails while a held copy is finished: the copy's first open, or the first open of
// the note at `note` after it.
struct HoldCase {
  const char* what;
  Pick fails;
  Pick after;
};
std::vector<HoldCase> copy_and_note_opens(const std::string& note) {
  return {{"the copy's first open", opens("/state/.unfinished-"), nullptr},
          {"the note's first open after the copy's", opens(note), opens("/state/.unfinished-")}};
}

// A rename that makes `name` (the fault library fails it on the name made).
Pick makes(std::string name) {
  return [name](const LoggedCall& c) {
    return c.name.starts_with("rename") && c.path.ends_with(name);
  };
}

class HeldChange : public ::testing::Test {
 public:
  void SetUp() override {
    if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
    make_vault(vault_);
  }

  static void make_vault(const fs::path& root) { write_library_books_vault(root); }

  // Each run starts its clock ten minutes after the one before, so that records of later runs
  // carry later times.
  RunOptions next_run() { return desk_run(runs_++); }
  // `at` with the n-th file call under the vault failing with EIO (0: none), the calls logged.
  RunOptions failing(RunOptions at, long n) const {
    return with_failing_call(std::move(at), vault_, n, dir_ / "calls.txt");
  }

  ProcessResult engine(std::vector<std::string> args, const fs::path& root,
                       const RunOptions& at) const {
    args.insert(args.begin() + 1, {"--vault", root.string()});
    return run_engine(args, at);
  }
  ProcessResult engine(std::vector<std::string> args) {
    return engine(std::move(args), vault_, next_run());
  }
  ProcessResult rank() { return engine(rank_args()); }
  static std::vector<std::string> rank_args() { return {"rank", "--today", "2026-03-04"}; }

  // Runs `args` with the first call `pick` takes (after the first one `after` takes, when given)
  // failing; the calls are counted on a copy of the vault as it stands.
  ProcessResult failed(const std::vector<std::string>& args, const Pick& pick,
                       const Pick& after = nullptr) {
    const fs::path kept = dir_ / "kept";
    fs::remove_all(kept);
    copy_tree(vault_, kept);
    const RunOptions at = next_run();
    (void)engine(args, vault_, failing(at, 0));
    fs::remove_all(vault_);
    copy_tree(kept, vault_);
    bool past = after == nullptr;
    for (const LoggedCall& call : read_logged_calls(dir_ / "calls.txt")) {
      if (past && pick(call)) return engine(args, vault_, failing(at, call.n));
      if (!past && after(call)) past = true;
    }
    ADD_FAILURE() << "no such call of " << args.front();
    return {};
  }

  // A write whose records reached the journal and whose note was not changed: its copy stays.
  void leave_dead(const std::vector<std::string>& write) {
    const ProcessResult r = failed(write, makes("/tasks/library-books.md"));
    ASSERT_NE(r.exit_code, 0) << r.out;
    ASSERT_NE(r.err.find("; the change is journaled and the next run finishes it"),
              std::string::npos)
        << r.err;
    ASSERT_TRUE(copy_held());
  }

  // A rank that cannot finish the dead write (`pick` fails): it keeps the copy and says so.
  void rank_holding(const Pick& pick, const Pick& after) {
    const ProcessResult r = failed(rank_args(), pick, after);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("passes: 0 unreadable, 1 unwritable, 0 re-applied"), std::string::npos)
        << r.out;
    EXPECT_TRUE(copy_held());
  }

  bool copy_held() const {
    const std::vector<std::string> names = files_in(vault_ / "state");
    return std::ranges::any_of(names,
                               [](const std::string& n) { return n.starts_with(".unfinished-"); });
  }

  std::vector<JsonValue> records() const {
    std::vector<JsonValue> out;
    for (const std::string& line : journal_lines_of(vault_)) out.push_back(JsonValue::parse(line));
    return out;
  }
  std::vector<JsonValue> external_records() const {
    std::vector<JsonValue> out;
    for (JsonValue& r : records()) {
      if (r.value("via", "") == "external") out.push_back(std::move(r));
    }
    return out;
  }
  std::size_t sets_of(std::string_view field) const {
    return static_cast<std::size_t>(std::ranges::count_if(records(), [&](const JsonValue& r) {
      return r.value("op", "") == "set" && r.value("field", "") == field;
    }));
  }
  std::string note() const { return read_file(vault_ / "tasks/library-books.md"); }

  TempDir dir_;
  fs::path vault_ = dir_ / "vault";
  int runs_ = 0;
};

const std::vector<std::string> kJudged4 = {
    "write", "--actor", kEnrich, "set", "tasks/library-books.md", "importance=4", "--judged"};
const std::vector<std::string> kJudged5 = {
    "write", "--actor", kEnrich, "set", "tasks/library-books.md", "importance=5", "--judged"};

TEST_F(HeldChange, AnAgentsJudgedChangeHeldBackIsNeverTheStudentsEdit) {
  // What the judged write answers when nothing failed on the way.
  std::string clean_answer;
  {
    TempDir twin;
    make_vault(twin.path());
    ASSERT_EQ(engine(rank_args(), twin.path(), next_run()).exit_code, 0);
    ASSERT_EQ(engine(kJudged4, twin.path(), next_run()).exit_code, 0);
    ASSERT_EQ(engine(rank_args(), twin.path(), next_run()).exit_code, 0);
    const ProcessResult r = engine(kJudged5, twin.path(), next_run());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    clean_answer = r.out;
  }
  ASSERT_EQ(clean_answer, "set importance\nset judgment\n");

  for (const HoldCase& c : copy_and_note_opens("/tasks/library-books.md")) {
    SCOPED_TRACE(c.what);
    fs::remove_all(vault_);
    make_vault(vault_);
    ASSERT_EQ(rank().exit_code, 0);
    leave_dead(kJudged4);
    rank_holding(c.fails, c.after);
    EXPECT_NE(note().find("importance: 2"), std::string::npos);
    EXPECT_EQ(external_records(), std::vector<JsonValue>{});

    const ProcessResult landed = rank();
    ASSERT_EQ(landed.exit_code, 0) << landed.err;
    EXPECT_NE(landed.out.find("re-applied"), std::string::npos) << landed.out;
    EXPECT_FALSE(copy_held());
    EXPECT_NE(note().find("importance: 4"), std::string::npos) << note();
    ASSERT_EQ(rank().exit_code, 0);
    EXPECT_EQ(external_records(), std::vector<JsonValue>{});
    EXPECT_EQ(sets_of("importance"), 1u);

    const ProcessResult judged = engine(kJudged5);
    EXPECT_EQ(judged.exit_code, 0) << judged.err;
    EXPECT_EQ(judged.out, clean_answer);
    EXPECT_NE(note().find("importance: 5"), std::string::npos) << note();
  }
}

TEST_F(HeldChange, AHandEditMadeWhileTheChangeIsHeldIsTheStudentsOnceAfterIt) {
  ASSERT_EQ(rank().exit_code, 0);
  leave_dead(kJudged4);
  rank_holding(opens("/state/.unfinished-"), nullptr);
  // The student changes the importance in an editor while the copy is still held; a second run
  // that cannot finish it folds nothing new and must not leave the edit unseen for later.
  std::string text = note();
  text.replace(text.find("importance: 2"), 13, "importance: 3");
  write_file(vault_ / "tasks/library-books.md", text);
  rank_holding(opens("/state/.unfinished-"), nullptr);
  EXPECT_EQ(external_records(), std::vector<JsonValue>{});

  // The held change is superseded by the hand edit: the note keeps 3, and the edit is journaled
  // as the student's, chained to the held change.
  ASSERT_EQ(rank().exit_code, 0);
  EXPECT_FALSE(copy_held());
  EXPECT_NE(note().find("importance: 3"), std::string::npos) << note();
  ASSERT_EQ(rank().exit_code, 0);
  const std::vector<JsonValue> external = external_records();
  ASSERT_EQ(external.size(), 1u);
  EXPECT_EQ(external[0].value("actor", ""), "student");
  EXPECT_EQ(external[0].value("field", ""), "importance");
  EXPECT_EQ(external[0].at("old"), 4);
  EXPECT_EQ(external[0].at("new"), 3);

  const ProcessResult judged = engine(kJudged5);
  EXPECT_EQ(judged.exit_code, 0) << judged.err;
  EXPECT_TRUE(judged.out.starts_with("skipped importance: judge-once: importance set by student"))
      << judged.out;
}

TEST_F(HeldChange, AStudentsSeveralFieldSetHeldBackIsJournaledOnce) {
  ASSERT_EQ(rank().exit_code, 0);
  leave_dead({"write", "set", "tasks/library-books.md", "importance=4", "effort_hours=3",
              "title=Return the books", "status=paused"});
  rank_holding(opens("/state/.unfinished-"), nullptr);
  EXPECT_EQ(read_file(vault_ / "tasks/library-books.md"), kBooks);

  const ProcessResult landed = rank();
  ASSERT_EQ(landed.exit_code, 0) << landed.err;
  EXPECT_NE(landed.out.find("4 re-applied"), std::string::npos) << landed.out;
  ASSERT_EQ(rank().exit_code, 0);
  EXPECT_EQ(external_records(), std::vector<JsonValue>{});
  for (const char* field : {"importance", "effort_hours", "title", "status"}) {
    EXPECT_EQ(sets_of(field), 1u) << field;
  }
}

// An expired info item whose close was cut short at its note's rename: a rank that cannot finish
// the close leaves it held, and the expiry pass does not close it a second time (two sets of
// records, with two closed_at values); the next runs finish and archive it, journaled once.
TEST_F(HeldChange, AnInfoItemsHeldCloseIsJournaledOnce) {
  constexpr std::string_view kInfo =
      "---\ntype: info\nid: info_7c1e5a9d20\nstatus: open\nkind: notice\ntitle: Parcel\n"
      "opened_at: '2026-03-01T09:00:00.000Z'\nopened_by: student\nclose_key: null\n"
      "expires: 2026-03-05\nclosed_at: null\nclosed_by: null\n---\n";
  const std::vector<std::string> rank7 = {"rank", "--today", "2026-03-07"};
  const auto expiry_sets = [&](std::string_view field) {
    return std::ranges::count_if(records(), [&](const JsonValue& r) {
      return r.value("actor", "") == "system:expiry" && r.value("op", "") == "set" &&
             r.value("field", "") == field;
    });
  };
  for (const HoldCase& c : copy_and_note_opens("/info/info_7c1e5a9d20.md")) {
    SCOPED_TRACE(c.what);
    fs::remove_all(vault_);
    make_vault(vault_);
    write_file(vault_ / "info/info_7c1e5a9d20.md", kInfo);
    ASSERT_EQ(rank().exit_code, 0);
    const ProcessResult cut = failed(rank7, makes("/info/info_7c1e5a9d20.md"));
    ASSERT_NE(cut.exit_code, 0) << cut.out;
    ASSERT_TRUE(copy_held());
    ASSERT_EQ(expiry_sets("status"), 1);

    const ProcessResult holding = failed(rank7, c.fails, c.after);
    ASSERT_EQ(holding.exit_code, 0) << holding.err;
    EXPECT_NE(holding.out.find("1 unwritable"), std::string::npos) << holding.out;
    EXPECT_TRUE(copy_held());

    for (int run = 0; run < 2; ++run) {
      const ProcessResult r = engine(rank7);
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    EXPECT_FALSE(copy_held());
    for (const char* field : {"status", "closed_at", "closed_by"}) {
      EXPECT_EQ(expiry_sets(field), 1) << field;
    }
    EXPECT_FALSE(fs::exists(vault_ / "info/info_7c1e5a9d20.md"));
    EXPECT_NE(read_file(vault_ / "archive/info_7c1e5a9d20.md").find("status: \"closed\""),
              std::string::npos)
        << read_file(vault_ / "archive/info_7c1e5a9d20.md");
  }
}

}  // namespace held_change_rank
}  // namespace brisol::testing
