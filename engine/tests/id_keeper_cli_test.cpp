// Whole-process writes that name a note by its id while a hand copy carries that id too: the copy
// sorts first and cannot be given an id of its own (it is unwritable), the note was moved by a
// journaled write. Every write acts on the note the id repair keeps, the one at the journal's place
// for the id, never on the copy that sorts first.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/unwritable_note.hpp"

// A namespace of its own: the unity build puts this file beside other write tests.
namespace brisol::testing::id_keeper_cli {
namespace {

constexpr const char* kId = "task_00000000a1";

// Whether `text` holds `line` as a whole line, with either line ending.
bool holds_line(const std::string& text, const std::string& line) {
  for (const std::string& held : lines_of(text)) {
    if (held == line) return true;
  }
  return false;
}

struct Case {
  const char* what;
  std::vector<std::string> write;  // the arguments after "write"
  const char* landed_in;           // the note the write acted on, as it ends
  const char* line;                // a line it holds
  const char* gone;                // a note that is no longer there, or nullptr
};

TEST(IdKeeperCli, AWriteByIdActsOnTheNoteTheIdRepairKeepsNotACopySortingFirst) {
  const std::vector<Case> cases = {
      {"set", {"set", kId, "importance=4"}, "tasks/m.md", "importance: 4", nullptr},
      {"append-body",
       {"append-body", kId, "--line", "checked"},
       "tasks/m.md",
       "> checked",
       nullptr},
      {"move", {"move", kId, "tasks/z.md"}, "tasks/z.md", "title: N", "tasks/m.md"},
      {"delete", {"delete", kId}, "archive/m.md", "title: N", "tasks/m.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir vault;
    const fs::path root = vault.path();
    write_file(root / "config/actor.yaml", "human_actor: student\n");
    int minute = 0;
    const auto write = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"write", "--vault", root.string()});
      return run_engine(args, {.env = {{"BRISOL_DEVICE", "desk"}},
                               .faketime = fmt::format("2026-03-04 08:{:02}:00", minute++),
                               .tz = "America/New_York"});
    };
    write_file(root / "tasks/n.md",
               fmt::format("---\nid: {}\ntitle: N\nstatus: active\n---\n", kId));
    ASSERT_EQ(write({"move", "tasks/n.md", "tasks/m.md"}).exit_code, 0);
    // The student copies the note by hand to a name that sorts first.
    const std::string copied = read_file(root / "tasks/m.md");
    write_file(root / "tasks/a.md", copied);
    UnwritableNote copy(root / "tasks/a.md");
    if (!copy.made()) GTEST_SKIP() << "the copy cannot be made unwritable here";

    const ProcessResult r = write(c.write);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string landed = read_file(root / c.landed_in);
    EXPECT_TRUE(holds_line(landed, c.line)) << landed;
    EXPECT_TRUE(holds_line(landed, fmt::format("id: {}", kId))) << landed;
    if (c.gone != nullptr) {
      EXPECT_FALSE(fs::exists(root / c.gone));
    }
    // The copy is as the student made it, and no record names it.
    EXPECT_EQ(read_file(root / "tasks/a.md"), copied);
    for (const std::string& line : journal_lines_of(root)) {
      EXPECT_EQ(line.find("tasks/a.md"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace brisol::testing::id_keeper_cli
