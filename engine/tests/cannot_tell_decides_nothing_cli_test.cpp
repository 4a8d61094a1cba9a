// Whole-process runs in which one look or read fails once (EIO through the fault library,
// engine/tests/tools/fault/fail_call.cpp), each in turn: what a run cannot tell it does not take
// for an answer. A journal that cannot be looked at is not a journal without migration records,
// and a note the finishing of a killed move cannot read may be the moved note, so the move waits
// for the next run instead of being taken for done.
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
namespace cannot_tell_cli {

constexpr std::string_view kBooksRel = "tasks/library-books.md";
constexpr std::string_view kMovedRel = "tasks/books-moved.md";

// One call the fault library logged: its number, name and absolute path.

class CannotTellDecidesNothing : public ::testing::Test {
 public:
  void SetUp() override {
    if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
    write_library_books_vault(vault_);
  }

  // The run's options with the n-th call of `kinds` failing (0: none), the calls logged; `kill`:
  // the process dies at that call instead.
  RunOptions failing(long n, const std::string& kinds, bool kill = false) const {
    RunOptions at = with_failing_call(desk_run(0), vault_, n, dir_ / "calls.txt");
    if (!kinds.empty()) at.env["BRISOL_FAULT_KINDS"] = kinds;
    if (kill) at.env["BRISOL_FAULT_KILL"] = "1";
    return at;
  }

  ProcessResult engine(std::vector<std::string> args, const RunOptions& at) const {
    args.insert(args.begin() + 1, {"--vault", vault_.string()});
    return run_engine(args, at);
  }
  ProcessResult rank(const RunOptions& at) const {
    return engine({"rank", "--today", "2026-03-04"}, at);
  }

  // The calls of kinds `kinds` the last logged run made.
  std::vector<LoggedCall> logged() const { return read_logged_calls(dir_ / "calls.txt"); }

  // The recovery copies a write left in state/.
  std::vector<std::string> copies() const {
    std::vector<std::string> out;
    for (const std::string& name : files_in(vault_ / "state")) {
      if (name.starts_with(".unfinished-")) out.push_back(name);
    }
    return out;
  }

  // The journal's records of `op` at `path` (either end of a move).
  std::size_t count(std::string_view op, std::string_view path) const {
    std::size_t n = 0;
    for (const std::string& line : journal_lines_of(vault_)) {
      auto record = parse_json(line);
      if (!record || record->value("op", "") != op) continue;
      if (record->value("path", "") == path) ++n;
    }
    return n;
  }
  std::size_t recovery_records() const {
    std::size_t n = 0;
    for (const std::string& line : journal_lines_of(vault_)) {
      auto record = parse_json(line);
      if (record && record->value("actor", "") == "system:recovery") ++n;
    }
    return n;
  }

  // Leaves the vault as a `write move` of the library books note killed at its rename leaves it,
  // after its record reached the journal: the recovery copy in state/, the note at its old name.
  void kill_move_at_rename() {
    const std::vector<std::string> move = {"write", "move", std::string(kBooksRel),
                                           std::string(kMovedRel)};
    fs::copy(vault_, start_, fs::copy_options::recursive);
    ASSERT_EQ(engine(move, failing(0, "")).exit_code, 0);
    long rename_at = 0;
    for (const LoggedCall& call : logged()) {
      if (call.name.starts_with("rename") && call.path.ends_with(kMovedRel)) rename_at = call.n;
    }
    ASSERT_NE(rename_at, 0);
    fs::remove_all(vault_);
    copy_tree(start_, vault_);
    (void)engine(move, failing(rename_at, "", true));
    ASSERT_EQ(copies().size(), 1u);
    ASSERT_TRUE(fs::exists(vault_ / kBooksRel));
    fs::remove_all(start_);
  }

  TempDir dir_;
  fs::path vault_ = dir_ / "vault";
  fs::path start_ = dir_ / "start";
};

// Every look at and read of the journal's folder, its day files and its index by `rank` fails in
// turn, on a vault whose journal holds its migration: the run may stop or name what it could not
// read, but never counts the vault as unmigrated. Both the first rank (no index, no day table)
// and one after it (reading through them) are swept.
TEST_F(CannotTellDecidesNothing, AJournalThatCannotBeLookedAtIsNotUnmigrated) {
  const std::string kinds = "stat,list,open,read,access,readlink";
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "after a rank" : "first rank");
    fs::remove_all(vault_);
    write_library_books_vault(vault_);
    if (indexed) {
      ASSERT_EQ(rank(desk_run(0)).exit_code, 0);
    }
    fs::remove_all(start_);
    copy_tree(vault_, start_);
    const ProcessResult clean = rank(failing(0, kinds));
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    ASSERT_EQ((clean.out + clean.err).find("unmigrated"), std::string::npos) << clean.out;
    std::vector<long> looks;
    for (const LoggedCall& call : logged()) {
      if (call.path.find("/state/journal") != std::string::npos ||
          call.path.find("/state/.journal") != std::string::npos) {
        looks.push_back(call.n);
      }
    }
    ASSERT_FALSE(looks.empty());
    for (const long n : looks) {
      fs::remove_all(vault_);
      copy_tree(start_, vault_);
      const ProcessResult r = rank(failing(n, kinds));
      const std::string said = r.out + r.err;
      EXPECT_EQ(said.find("unmigrated"), std::string::npos) << "call " << n << ": " << said;
      EXPECT_EQ(said.find("journal has no migration records"), std::string::npos)
          << "call " << n << ": " << said;
    }
  }
}

// A `write move` killed at its rename, after its record reached the journal; the rank that
// finishes it has one open, read or look at the note's old name fail, each in turn. A note that
// cannot be read may be the record's: the move is made, or its copy kept for the next run, never
// taken for done with the note left behind. After one more rank the journal and the notes agree:
// the note under its new name only, one move record, no record of the recovery's own.
TEST_F(CannotTellDecidesNothing, AKilledMoveWhoseNoteCannotBeReadWaits) {
  ASSERT_NO_FATAL_FAILURE(kill_move_at_rename());
  copy_tree(vault_, start_);

  // The finishing's calls on the note's old name, up to the copy's removal.
  const std::string kinds = "open,read,stat,remove";
  ASSERT_EQ(rank(failing(0, kinds)).exit_code, 0);
  std::vector<long> reads;
  for (const LoggedCall& call : logged()) {
    if (call.path.find("/state/.unfinished-") != std::string::npos && call.name == "unlink") break;
    if (call.path.ends_with(kBooksRel)) reads.push_back(call.n);
  }
  ASSERT_FALSE(reads.empty());
  for (const long n : reads) {
    SCOPED_TRACE(fmt::format("call {}", n));
    fs::remove_all(vault_);
    copy_tree(start_, vault_);
    const ProcessResult r = rank(failing(n, kinds));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (copies().empty()) {
      EXPECT_FALSE(fs::exists(vault_ / kBooksRel)) << r.out;
      EXPECT_TRUE(fs::exists(vault_ / kMovedRel)) << r.out;
    }
    ASSERT_EQ(rank(desk_run(1)).exit_code, 0);
    EXPECT_TRUE(copies().empty());
    EXPECT_FALSE(fs::exists(vault_ / kBooksRel));
    EXPECT_EQ(read_file(vault_ / kMovedRel), kLibraryBooks);
    EXPECT_EQ(count("move", kBooksRel), 1u);
    EXPECT_EQ(recovery_records(), 0u);
  }
}

// The same killed move, its destination a second link to the note itself: the finishing takes
// the move for done. Each look at the identity of the destination failing in turn, the
// destination is never taken for another note (which would journal the move back): the move
// waits, its copy kept for the next run.
TEST_F(CannotTellDecidesNothing, ADestinationThatCannotBeToldFromTheNoteWaits) {
  ASSERT_NO_FATAL_FAILURE(kill_move_at_rename());
  fs::create_hard_link(vault_ / kBooksRel, vault_ / kMovedRel);
  copy_tree(vault_, start_);

  const std::string kinds = "stat";
  const ProcessResult clean = rank(failing(0, kinds));
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  ASSERT_EQ(recovery_records(), 0u) << clean.out;
  ASSERT_TRUE(copies().empty()) << clean.out;
  std::vector<long> looks;
  for (const LoggedCall& call : logged()) {
    if (call.path.find("/state/.unfinished-") != std::string::npos && call.name == "unlink") break;
    if (call.name == "stat" && call.path.ends_with(kMovedRel)) looks.push_back(call.n);
  }
  ASSERT_FALSE(looks.empty());
  for (const long n : looks) {
    SCOPED_TRACE(fmt::format("call {}", n));
    fs::remove_all(vault_);
    copy_tree(start_, vault_);
    const ProcessResult r = rank(failing(n, kinds));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(recovery_records(), 0u) << r.out;
    EXPECT_EQ(r.out.find("is taken"), std::string::npos) << r.out;
    EXPECT_EQ(copies().size(), 1u) << r.out;  // kept for the next run
    EXPECT_TRUE(fs::exists(vault_ / kBooksRel));
  }
}

}  // namespace cannot_tell_cli
}  // namespace brisol::testing
