// Whole-process runs of hand copies of a note (same id) that the id repair gives an id of their
// own: a write made to the copy before the repair is the copy's, and the re-apply pass never takes
// it for a lost write of the original; the repair's record never lands on the original, on this
// desktop or another, even when the original comes back to this desktop by a pull.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/sync_desks.hpp"
#include "support/sync_records.hpp"
#include "support/windows_engine.hpp"
#include "text/canonical_json.hpp"

namespace brisol::testing {
namespace {

// A field of the note at `rel` on desk `d` as canonical JSON, "(none)" when either is missing.
std::string field_on(SyncDesks& desks, int d, const std::string& rel, const char* name) {
  const DeskNotes notes = desks.notes(d);
  auto at = notes.find(rel);
  if (at == notes.end() || !at->second.contains(name)) return "(none)";
  return canonical_json(at->second[name]);
}

// The note tasks/w.md, written on the first desk and synced to every desk: its id.
std::string settled_note(SyncDesks& desks) {
  const std::string w = desks.create(0, "tasks/w.md", "W");
  desks.settle();
  return w;
}

TEST(IdRepairCopyCli, AWriteToAHandCopyStaysWithTheCopy) {
  TempDir vault;
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  // A migrated vault, so that the planning run's hand-edit pass runs.
  write_migrated_welcome(vault.path());
  write_file(vault / "new.md",
             "---\ntitle: Math midterm review\nstatus: active\n"
             "importance: 2\n---\n");
  // Each command a minute after the one before: the records' order is their times'.
  int minute = 0;
  auto engine = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--vault", vault.path().string()});
    return run_engine(args, {.env = {{"BRISOL_DEVICE", "desk"}},
                             .faketime = fmt::format("2026-03-04 08:{:02}:00", minute++),
                             .tz = "America/New_York"});
  };
  auto rank = [&] { return engine({"rank", "--today", "2026-03-04"}); };
  ASSERT_EQ(engine({"write", "create", "tasks/math-midterm-review.md", "--from-file",
                    (vault / "new.md").string()})
                .exit_code,
            0);
  ASSERT_EQ(rank().exit_code, 0);
  std::string id;
  ASSERT_TRUE(RE2::PartialMatch(read_file(vault / "tasks/math-midterm-review.md"),
                                R"(\nid: (\w+)\r?\n)", &id));
  fs::copy_file(vault / "tasks/math-midterm-review.md", vault / "tasks/copy-0.md");
  auto set =
      engine({"write", "--actor", "agent:brisol.mail", "set", "tasks/copy-0.md", "importance=3"});
  ASSERT_EQ(set.exit_code, 0) << set.err;

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const ProcessResult r = rank();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(RE2::PartialMatch(r.out, R"([1-9]\d* re-applied)")) << r.out;
    const std::string original = read_file(vault / "tasks/math-midterm-review.md");
    EXPECT_NE(original.find("id: " + id), std::string::npos) << original;
    EXPECT_NE(original.find("importance: 2"), std::string::npos) << original;
    const std::string copy = read_file(vault / "tasks/copy-0.md");
    EXPECT_EQ(copy.find(id), std::string::npos) << copy;
    EXPECT_NE(copy.find("importance: 3"), std::string::npos) << copy;
    // The student then touches the original's text by hand, so the next run looks at it again.
    write_file(vault / "tasks/math-midterm-review.md", original + "A line typed by hand.\n");
  }
  // The original never held the copy's value: no planning run takes its own value for the
  // student's hand edit.
  for (const std::string& line : journal_lines_of(vault.path())) {
    EXPECT_FALSE(line.find("\"via\": \"external\"") != std::string::npos &&
                 line.find("tasks/math-midterm-review.md") != std::string::npos)
        << line;
  }
}

// On the second desktop a pulled note is copied by hand and the planning run gives the copy an id
// of its own; the student then removes the original by hand, and the first desktop archives it.
// When the second desktop's pull places the archived note, nothing of the repair lands on it: it
// keeps its id through the next planning run, nothing is journaled as a hand-made note, each desk
// holds it once, and no desktop refuses the repair's record (it is never sent).
TEST(IdRepairCopyCli, AnIdRepairIsNeverReplayedOntoTheOriginal) {
  SyncDesks desks(2, {.target = "brisol:session:id-repair-copy", .token = "tok-id-repair-1"});
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  const fs::path& b = desks.vaults[1];
  auto rank = [&](int d) { return desks.run(d, {"rank", "--today", "2026-03-04"}).out; };
  const std::string w = settled_note(desks);
  ASSERT_EQ(desks.id_at(1, "tasks/w.md"), w) << desks.history();

  fs::copy_file(b / "tasks/w.md", b / "tasks/c.md");
  const std::string ranked = rank(1);
  const std::string c = desks.id_at(1, "tasks/c.md");
  ASSERT_FALSE(c.empty());
  ASSERT_NE(c, w) << ranked;
  ASSERT_EQ(desks.id_at(1, "tasks/w.md"), w) << ranked;
  fs::remove(b / "tasks/w.md");
  desks.settle();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const std::string again = rank(1);
    EXPECT_EQ(again.find(w), std::string::npos) << again;
    desks.settle();
  }

  desks.expect_alike();
  const DeskNotes notes = desks.notes(0);
  std::vector<std::string> paths;
  for (const auto& [path, fm] : notes) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"archive/w.md", "tasks/c.md", "tasks/welcome.md"}))
      << desks.history();
  EXPECT_EQ(desks.id_at(0, "archive/w.md"), w);
  EXPECT_EQ(desks.id_at(1, "archive/w.md"), w);
  EXPECT_EQ(desks.id_at(0, "tasks/c.md"), c);
  // The student copied one note and removed another: the only hand acts journaled.
  EXPECT_EQ(desks.external(0), std::vector<std::string>{}) << desks.history();
  EXPECT_EQ(desks.external(1), (std::vector<std::string>{"create tasks/c.md", "delete tasks/w.md"}))
      << desks.history();
}

// On the second desktop a pulled note is copied by hand to a name listed before the note's own;
// the first desktop moves the note and writes to it, and the second pulls that, then writes to the
// copy before any planning run. The pull does not move a note whose id two notes carry, so neither
// stands at the id's place: the pulled write still lands on the note, never on the copy, and the
// copy's write (which gives the copy an id of its own first) is never sent as the note's. After
// the planning run, every desk holds the note with the first desk's write only, and the copy with
// its own.
TEST(IdRepairCopyCli, WritesFindTheNoteNotItsCopyWhileTheNoteWaitsAwayFromItsPlace) {
  SyncDesks desks(2, {.target = "brisol:session:id-repair-copy-away",
                      .token = "tok-id-repair-2",
                      .sync_may_end_with = {"where its records put it"}});
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  const fs::path& b = desks.vaults[1];
  const std::string w = settled_note(desks);
  ASSERT_EQ(desks.id_at(1, "tasks/w.md"), w) << desks.history();

  fs::copy_file(b / "tasks/w.md", b / "tasks/a.md");
  desks.move(0, "tasks/w.md", "tasks/m.md");
  desks.set(0, "tasks/m.md", "status=done");
  desks.sync(0);
  desks.sync(1);
  const auto field = [&](int d, const std::string& rel, const char* name) {
    return field_on(desks, d, rel, name);
  };
  // Before any planning run: the first desk's write is on the note here, not on the copy.
  EXPECT_EQ(field(1, "tasks/w.md", "status"), "\"done\"") << desks.history();
  EXPECT_NE(field(1, "tasks/a.md", "status"), "\"done\"") << desks.history();
  // The write to the copy gives it an id of its own first: it is the copy's, never the note's.
  desks.set(1, "tasks/a.md", "importance=3");
  EXPECT_NE(desks.id_at(1, "tasks/a.md"), w);
  desks.sync(1);
  desks.sync(0);
  EXPECT_EQ(field(0, "tasks/m.md", "importance"), "(none)") << desks.history();

  desks.run(1, {"rank", "--today", "2026-03-04"});
  desks.settle();
  desks.expect_alike();
  const std::string a = desks.id_at(1, "tasks/a.md");
  EXPECT_NE(a, w);
  EXPECT_EQ(desks.id_at(0, "tasks/m.md"), w) << desks.history();
  EXPECT_EQ(desks.id_at(1, "tasks/m.md"), w) << desks.history();
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    EXPECT_EQ(field(d, "tasks/m.md", "status"), "\"done\"") << desks.history();
    EXPECT_EQ(field(d, "tasks/m.md", "importance"), "(none)") << desks.history();
    EXPECT_EQ(field(d, "tasks/a.md", "importance"), "3") << desks.history();
  }
  // The student copied a note: the only hand act journaled.
  EXPECT_EQ(desks.external(0), std::vector<std::string>{}) << desks.history();
  EXPECT_EQ(desks.external(1), std::vector<std::string>{"create tasks/a.md"}) << desks.history();
}

// On the second desktop a pulled note is copied by hand; the first desktop sets its title and
// moves it, and the second pulls both: the set lands on the note, the move waits (two notes carry
// the id). The student then leaves the note unparsable there and a planning run comes. The note
// still holds its id where this desktop last put it, so the id repair gives the copy an id of its
// own, and neither the re-apply nor the hand-edit pass takes the copy for the note (the note's
// title put back on the copy, or the copy's older title journaled as the student's edit of the
// note): every desk ends with the first desktop's title on the note, the copy one more note.
TEST(IdRepairCopyCli, ACopyIsNoHandEditOfTheNoteWhileTheNoteDoesNotParseAwayFromItsPlace) {
  SyncDesks desks(2, {.target = "brisol:session:id-repair-copy-unparsed",
                      .token = "tok-id-repair-3",
                      .sync_may_end_with = {"where its records put it"}});
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  const fs::path& b = desks.vaults[1];
  auto rank = [&](int d) { return desks.run(d, {"rank", "--today", "2026-03-04"}).out; };
  const std::string w = settled_note(desks);
  ASSERT_EQ(desks.id_at(1, "tasks/w.md"), w) << desks.history();

  fs::copy_file(b / "tasks/w.md", b / "tasks/c.md");
  desks.set(0, "tasks/w.md", "title=Later");
  desks.move(0, "tasks/w.md", "tasks/m.md");
  desks.sync(0);
  desks.sync(1);
  ASSERT_EQ(desks.notes(1).at("tasks/w.md").value("title", ""), "Later") << desks.history();
  const std::string note = read_file(b / "tasks/w.md");
  std::string broken = note;
  ASSERT_TRUE(RE2::Replace(&broken, R"(\ntitle: [^\n]*)", "\ntitle: [Later unclosed")) << note;
  write_file(b / "tasks/w.md", broken);
  const std::string ranked = rank(1);
  EXPECT_NE(desks.id_at(1, "tasks/c.md"), w) << ranked;
  write_file(b / "tasks/w.md", note);
  rank(1);
  desks.settle();

  desks.expect_alike();
  const std::string c = desks.id_at(0, "tasks/c.md");
  EXPECT_NE(c, w) << desks.history();
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    EXPECT_EQ(desks.id_at(d, "tasks/m.md"), w) << desks.history();
    EXPECT_EQ(desks.notes(d).at("tasks/m.md").value("title", ""), "Later") << desks.history();
    EXPECT_EQ(desks.notes(d).at("tasks/c.md").value("title", ""), "W") << desks.history();
  }
  // The student copied a note: the one hand act journaled.
  EXPECT_EQ(desks.external(0), std::vector<std::string>{}) << desks.history();
  EXPECT_EQ(desks.external(1), std::vector<std::string>{"create tasks/c.md"}) << desks.history();
}

// On the second desktop a pulled note is copied by hand to a name the first desktop then moves the
// note to; the first desktop also sets its status. The second pulls both: the move waits (the copy
// holds the name, and two notes carry the id), so the copy stands at the place the records give
// the id while the note stands where this desktop last put it. The copy is still the copy: the
// pulled set and a write by the id land on the note, and the planning run gives the copy an id of
// its own, never the note. Every desk then holds the note at the name it was moved to with both
// writes, and the copy, which took that name after the move did, beside it under a numbered name.
TEST(IdRepairCopyCli, ACopyAtTheNameAPulledMoveWantsIsStillTheCopy) {
  SyncDesks desks(2, {.target = "brisol:session:id-repair-copy-at-place",
                      .token = "tok-id-repair-4",
                      .sync_may_end_with = {"where its records put it"}});
  ASSERT_TRUE(desks.ready()) << "no keyring session";
  const fs::path& b = desks.vaults[1];
  const std::string w = settled_note(desks);
  ASSERT_EQ(desks.id_at(1, "tasks/w.md"), w) << desks.history();

  fs::copy_file(b / "tasks/w.md", b / "tasks/c.md");
  desks.move(0, "tasks/w.md", "tasks/c.md");
  desks.set(0, "tasks/c.md", "status=done");
  desks.sync(0);
  desks.sync(1);
  const auto field = [&](int d, const std::string& rel, const char* name) {
    return field_on(desks, d, rel, name);
  };
  // Before any planning run: the pulled write and a write by the id are the note's, not the copy's.
  desks.set(1, w, "importance=4");
  EXPECT_EQ(desks.id_at(1, "tasks/w.md"), w) << desks.history();
  EXPECT_EQ(field(1, "tasks/w.md", "status"), "\"done\"") << desks.history();
  EXPECT_EQ(field(1, "tasks/w.md", "importance"), "4") << desks.history();
  EXPECT_NE(field(1, "tasks/c.md", "status"), "\"done\"") << desks.history();
  EXPECT_EQ(field(1, "tasks/c.md", "importance"), "(none)") << desks.history();

  const std::string ranked = desks.run(1, {"rank", "--today", "2026-03-04"}).out;
  EXPECT_EQ(desks.id_at(1, "tasks/w.md"), w) << ranked;
  desks.settle();
  desks.expect_alike();
  std::vector<std::string> paths;
  for (const auto& [path, fm] : desks.notes(0)) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"tasks/c-2.md", "tasks/c.md", "tasks/welcome.md"}))
      << desks.history();
  const std::string copy = desks.id_at(0, "tasks/c-2.md");
  EXPECT_NE(copy, w);
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    EXPECT_EQ(desks.id_at(d, "tasks/c.md"), w) << desks.history();
    EXPECT_EQ(field(d, "tasks/c.md", "status"), "\"done\"") << desks.history();
    EXPECT_EQ(field(d, "tasks/c.md", "importance"), "4") << desks.history();
    EXPECT_EQ(desks.id_at(d, "tasks/c-2.md"), copy) << desks.history();
    EXPECT_EQ(field(d, "tasks/c-2.md", "importance"), "(none)") << desks.history();
  }
  // The student copied a note: the one hand act journaled.
  EXPECT_EQ(desks.external(0), std::vector<std::string>{}) << desks.history();
  EXPECT_EQ(desks.external(1), std::vector<std::string>{"create tasks/c.md"}) << desks.history();
}

// On the second desktop a pulled note is copied by hand, and before any planning run the student
// writes to the copy by its path: a field set, a move, an archive. The write gives the copy an id
// of its own first, as the id repair would, so its record is the copy's: the original stays where
// it is with its own values and its own write from the first desktop, on every desktop, and the
// copy ends as one more note everywhere.
TEST(IdRepairCopyCli, AWriteToAHandCopyBeforeAnyPlanningRunIsTheCopys) {
  struct Case {
    const char* name;
    std::vector<std::string> write;  // the write's arguments after "write"
    const char* copy_ends_at;
  };
  const std::vector<Case> cases = {
      {"set", {"set", "tasks/c.md", "importance=3"}, "tasks/c.md"},
      {"move", {"move", "tasks/c.md", "tasks/m.md"}, "tasks/m.md"},
      {"delete", {"delete", "tasks/c.md"}, "archive/c.md"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    SyncDesks desks(2, {.target = fmt::format("brisol:session:copy-write-{}", n),
                        .token = fmt::format("tok-copy-write-{}", n)});
    ASSERT_TRUE(desks.ready()) << "no keyring session";
    const fs::path& b = desks.vaults[1];
    const std::string w = desks.create(0, "tasks/w.md", "W");
    desks.settle();
    ASSERT_EQ(desks.id_at(1, "tasks/w.md"), w) << desks.history();

    fs::copy_file(b / "tasks/w.md", b / "tasks/c.md");
    std::vector<std::string> args = {"write"};
    args.insert(args.end(), c.write.begin(), c.write.end());
    const ProcessResult wrote = desks.run(1, args);
    EXPECT_TRUE(RE2::PartialMatch(wrote.out, "^duplicate " + w + R"( \(tasks/w\.md\) .* re-idd )"))
        << wrote.out;
    // The copy's record carries the copy's id, never the original's.
    const std::string copy = desks.id_at(1, c.copy_ends_at);
    ASSERT_FALSE(copy.empty()) << desks.history();
    EXPECT_NE(copy, w);
    desks.set(0, "tasks/w.md", "status=done");
    desks.settle();
    for (int d = 0; d < 2; ++d) desks.run(d, {"rank", "--today", "2026-03-04"});
    desks.settle();

    desks.expect_alike();
    std::vector<std::string> paths;
    for (const auto& [path, fm] : desks.notes(0)) paths.push_back(path);
    std::vector<std::string> want = {"tasks/w.md", c.copy_ends_at, "tasks/welcome.md"};
    std::ranges::sort(want);
    EXPECT_EQ(paths, want) << desks.history();
    for (int d = 0; d < 2; ++d) {
      SCOPED_TRACE(d);
      const DeskNotes notes = desks.notes(d);
      EXPECT_EQ(desks.id_at(d, "tasks/w.md"), w) << desks.history();
      EXPECT_EQ(desks.id_at(d, c.copy_ends_at), copy) << desks.history();
      const JsonValue& original = notes.at("tasks/w.md");
      EXPECT_EQ(original.value("status", ""), "done") << desks.history();
      EXPECT_FALSE(original.contains("importance")) << desks.history();
    }
    if (std::string(c.name) == "set") {
      EXPECT_EQ(canonical_json(desks.notes(0).at("tasks/c.md")["importance"]), "3")
          << desks.history();
    }
    // The student copied a note: the one hand act journaled.
    EXPECT_EQ(desks.external(0), std::vector<std::string>{}) << desks.history();
    EXPECT_EQ(desks.external(1), std::vector<std::string>{"create tasks/c.md"}) << desks.history();
  }
}

// Every file of the vault, by its path inside it, with its bytes.
std::map<std::string, std::string> vault_files(const fs::path& vault) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(vault)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), vault).generic_string()] = read_file(entry.path());
    }
  }
  return files;
}

// The paths made, changed or gone between two looks at a vault's files.
std::vector<std::string> changed_files(const std::map<std::string, std::string>& before,
                                       const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, bytes] : after) {
    auto was = before.find(path);
    if (was == before.end() || was->second != bytes) changed.push_back(path);
  }
  for (const auto& [path, bytes] : before) {
    if (!after.contains(path)) changed.push_back(path);
  }
  return changed;
}

// A write to a hand copy that its own checks refuse (its arguments, its destination, its line)
// is refused before the copy is given an id of its own: the copy, the journal and every other
// file stay as they were. A write those checks let through then repairs the copy, so the copy
// is one the write would have re-id'd.
TEST(IdRepairCopyCli, AWriteToAHandCopyThatIsRefusedWritesNothing) {
  TempDir vault;
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  write_migrated_welcome(vault.path());
  write_file(vault / "new.md", "---\ntitle: Lab report\nstatus: active\nimportance: 2\n---\n");
  int minute = 0;
  auto engine = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--vault", vault.path().string()});
    return run_engine(args, {.env = {{"BRISOL_DEVICE", "desk"}},
                             .faketime = fmt::format("2026-03-04 08:{:02}:00", minute++),
                             .tz = "America/New_York"});
  };
  ASSERT_EQ(engine({"write", "create", "tasks/lab.md", "--from-file", (vault / "new.md").string()})
                .exit_code,
            0);
  ASSERT_EQ(engine({"rank", "--today", "2026-03-04"}).exit_code, 0);
  fs::copy_file(vault / "tasks/lab.md", vault / "tasks/copy.md");
  const std::string id_line = "id: " + [&] {
    std::string id;
    RE2::PartialMatch(read_file(vault / "tasks/lab.md"), R"(\nid: (\w+)\r?\n)", &id);
    return id;
  }();

  TempDir outside;
  struct Case {
    const char* name;
    std::vector<std::string> write;  // after "write"
    const char* error;               // a part of the refusal
    // Made before the write and undone after it.
    std::function<void()> setup = {}, undo = {};
  };
  const std::vector<Case> cases = {
      {"a new name with a backslash", {"move", "tasks/copy.md", "tasks\\x.md"}, "x.md"},
      {"a new name outside the note folders", {"move", "tasks/copy.md", "notes/x.md"}, "x.md"},
      {"a new name that is taken", {"move", "tasks/copy.md", "tasks/lab.md"}, "tasks/lab.md"},
      {"a pair without =", {"set", "tasks/copy.md", "importance"}, "expected field=literal"},
      {"a value over two lines", {"set", "tasks/copy.md", "title=a\nb"}, "title"},
      {"--inputs that is no object",
       {"set", "tasks/copy.md", "importance=3", "--inputs", "[1]"},
       "--inputs must be a JSON object"},
      {"a line that opens a frontmatter",
       {"append-body", "tasks/copy.md", "--line", "--- x"},
       "frontmatter"},
      // Refusals that need the note's text: asked of the copy as it stands, before its repair.
      {"a literal that leaves the frontmatter unreadable",
       {"set", "tasks/copy.md", "title=[never closed"},
       "would leave the frontmatter of tasks/copy.md unreadable"},
      {"a literal that is a mapping line",
       {"set", "tasks/copy.md", "title=a: b"},
       "nothing was written"},
      {"an empty field name", {"set", "tasks/copy.md", "=3"}, "must not be empty"},
      {"a field name with a control character",
       {"set", "tasks/copy.md", "impor\ttance=3"},
       "control character"},
      {"an archive that leads out of the vault",
       {"delete", "tasks/copy.md"},
       "",
       [&] { fs::create_directory_symlink(outside.path(), vault / "archive"); },
       [&] { fs::remove(vault / "archive"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup();
    const auto before = vault_files(vault.path());
    std::vector<std::string> args = {"write"};
    args.insert(args.end(), c.write.begin(), c.write.end());
    const ProcessResult r = engine(args);
    EXPECT_EQ(r.err.find("re-idd"), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(changed_files(before, vault_files(vault.path())), std::vector<std::string>{})
        << r.err;
    EXPECT_EQ(read_file(outside / "copy.md"), "");
    if (c.undo) c.undo();
  }
  EXPECT_NE(read_file(vault / "tasks/copy.md").find(id_line), std::string::npos);

  const ProcessResult set = engine({"write", "set", "tasks/copy.md", "importance=3"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_NE(set.out.find("re-idd"), std::string::npos) << set.out;
  EXPECT_EQ(read_file(vault / "tasks/copy.md").find(id_line), std::string::npos);
}

// A write learns whether its note is a hand copy from the note itself, the note table and the
// notes the table does not know: it looks at no other note of the vault, however many it holds.
TEST(IdRepairCopyCli, AWriteLooksAtItsNoteAndNotAtEveryNote) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  TempDir vault, dir;
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  write_migrated_welcome(vault.path());
  for (int i = 0; i < 30; ++i) {
    write_file(vault / fmt::format("tasks/t{:02}.md", i),
               fmt::format("---\nid: task_{:010}\ntitle: T{}\nstatus: active\n---\n", i, i));
  }
  const RunOptions at{.env = {{"BRISOL_DEVICE", "desk"}},
                      .faketime = "2026-03-04 08:00:00",
                      .tz = "America/New_York"};
  ASSERT_EQ(
      run_engine({"rank", "--vault", vault.path().string(), "--today", "2026-03-04"}, at).exit_code,
      0);
  // A note made by hand since, which the note table does not know yet, is looked at too.
  write_file(vault / "tasks/new.md", "---\nid: task_9999999999\ntitle: New\n---\n");
  const fs::path log = dir / "calls.txt";
  const ProcessResult r =
      run_engine({"write", "--vault", vault.path().string(), "set", "tasks/t07.md", "importance=3"},
                 with_failing_call(at, vault.path(), 0, log));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.out, "set importance\n");
  std::set<std::string> notes;
  for (const LoggedCall& call : read_logged_calls(log)) {
    const std::string rel = fs::path(call.path).lexically_relative(vault.path()).generic_string();
    // The write's own temporary file beside its note is no note.
    if (rel.starts_with("tasks/") && !rel.starts_with("tasks/.")) notes.insert(rel);
  }
  EXPECT_EQ(notes, (std::set<std::string>{"tasks/new.md", "tasks/t07.md"}));
}

}  // namespace
}  // namespace brisol::testing
