// Whole-process runs of writers whose result the note reader would refuse (over 16 MB as written,
// line ends CR LF): the id repair of a large LF note, an append to a note just under the limit, a
// create from a file over it. Each is refused with its line, writes nothing, journals nothing,
// and leaves no copy or staged text; the journal and the notes agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/write_test_vault.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

constexpr std::size_t kReadLimit = std::size_t{16} << 20;

// A note of at least `size` bytes with LF line ends: its frontmatter, then short body lines.
std::string lf_note_of(std::string_view frontmatter, std::size_t size) {
  std::string text = "---\n" + std::string(frontmatter) + "---\n";
  text.reserve(size + 16);
  while (text.size() < size) text += "abcd\n";
  return text;
}

bool holds_line(const std::vector<std::string>& lines, std::string_view line) {
  return std::ranges::find(lines, line) != lines.end();
}

// A 15.2 MB note with LF line ends and no id: the id repair would write it in CR LF, past 16 MB.
// The run names it and goes on (the other note without an id gets its id), and every later run
// says the same, with the note as it was and nothing journaled of it.
TEST(UnreadableResultCli, TheIdRepairLeavesANoteItWouldMakeUnreadable) {
  WriteTestVault v;
  const std::string big = lf_note_of("title: Lecture notes\n", 15'200'000);
  ASSERT_LE(big.size(), kReadLimit);
  write_file(v.root / "tasks/big.md", big);
  write_file(v.root / "tasks/small.md", "---\ntitle: Small\n---\nbody\n");
  const std::string line = "unwritable: tasks/big.md (would be larger than 16 MB once written)";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const ProcessResult r = v.rank();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(v.passes_message());
    EXPECT_TRUE(holds_line(lines, line)) << ::testing::PrintToString(lines);
    EXPECT_EQ(read_file(v.root / "tasks/big.md"), big);
    EXPECT_EQ(v.records_where("path", "tasks/big.md"), 0u);
    EXPECT_NE(read_file(v.root / "tasks/small.md").find("\nid: task_"), std::string::npos);
    EXPECT_EQ(v.leftovers(), std::vector<std::string>{});
  }
}

// `append-body` on a note 5 bytes under the limit and `create --from-file` of a 17 MB file: each
// refused with its line, exit 1, nothing written or journaled.
TEST(UnreadableResultCli, WritersRefuseAResultPastTheLimit) {
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(WriteTestVault&)> arrange;  // the write's arguments
    std::string path;                                                  // the note it would write
    std::string error;                                                 // its line on standard error
  };
  const std::vector<Case> cases = {
      {"append-body",
       [](WriteTestVault& v) {
         // CR LF already: the note is what it will be on disk, plus the appended lines.
         std::string text = "---\r\nid: task_00000000bb\r\ntitle: Near\r\n---\r\n";
         text += std::string(kReadLimit - 5 - text.size() - 2, 'x') + "\r\n";
         EXPECT_EQ(text.size(), kReadLimit - 5);
         write_file(v.root / "tasks/near.md", text);
         return std::vector<std::string>{"append-body", "tasks/near.md", "--line", "ok"};
       },
       "tasks/near.md",
       "tasks/near.md: would be larger than 16 MB once written, which no command reads; nothing "
       "was written"},
      {"create --from-file",
       [](WriteTestVault& v) {
         write_file(v.dir / "big.md", lf_note_of("title: Pasted\n", 17 << 20));
         return std::vector<std::string>{"create", "tasks/pasted.md", "--from-file",
                                         (v.dir / "big.md").string()};
       },
       "tasks/pasted.md",
       "tasks/pasted.md: would be larger than 16 MB once written, which no command reads; nothing "
       "was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTestVault v;
    const std::vector<std::string> args = c.arrange(v);
    const bool existed = fs::exists(v.root / c.path);
    const std::string before = existed ? read_file(v.root / c.path) : "";
    const ProcessResult r = v.write(args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(v.root / c.path), existed);
    if (existed) {
      EXPECT_EQ(read_file(v.root / c.path), before);
    }
    EXPECT_EQ(v.records_where("path", c.path), 0u);
    EXPECT_EQ(v.leftovers(), std::vector<std::string>{});
    // The next run finds nothing to finish.
    const ProcessResult next = v.rank();
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(v.records_where("path", c.path), 0u);
    EXPECT_EQ(fs::exists(v.root / c.path), existed);
  }
}

}  // namespace
}  // namespace brisol::testing
