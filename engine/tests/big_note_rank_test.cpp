// Whole-process runs of `rank` over a vault holding one very large note: one past the size a note
// may hold, in each of its shapes (a long body, a long title, many fields), is skipped as
// unreadable, named, and left as it was, within a bounded address space; one of a few megabytes
// is ranked as any other.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_engine.hpp"

namespace brisol::testing {
namespace {

const RunOptions kRankPinned{.faketime = "2026-03-04 08:00:00", .tz = "America/New_York"};

fs::path basic_fixture() { return source_dir() / "engine/tests/fixtures/rank/basic"; }

// A task note of about `size` bytes: its body, its title or its extra fields make the bulk.
std::string big_task(std::string_view shape, std::size_t size) {
  const auto repeat = [size](std::string_view unit) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) out += unit;
    return out;
  };
  std::string title = "Big task", fields, body;
  if (shape == "body") {
    body = repeat("Lecture 7: the second law and entropy, worked examples 3 to 9.\n");
  } else if (shape == "title") {
    title = repeat("entropy and enthalpy ") + "end";
  } else {
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) out += fmt::format("field_{:07}: a value\n", i);
    fields = std::move(out);
  }
  return "---\ntitle: " + title +
         "\ndue: 2026-03-05\neffort_hours: 1\nimportance: 3\nid: task_b16b16b16b\n" + fields +
         "---\n" + body;
}

// rank under an address-space limit (none under a sanitizer, whose runtime maps terabytes).
ProcessResult limited_rank(const fs::path& vault) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 1048576 && ";
#endif
  return run_program({"/bin/sh", "-c",
                      limit + pinned_clock_shell("2026-03-04 08:00:00") + "exec '" +
                          engine_binary().string() + "' rank --vault '" + vault.string() +
                          "' --today 2026-03-04"},
                     {.tz = "America/New_York"});
}

// Past 16 MB (the body) or with a frontmatter past 1 MB (the title, the fields), the note is not
// read: the run names it as it names any unreadable task, ranks the rest as if it were not there,
// journals nothing of it and leaves its bytes alone, in a 1 GB address space throughout.
TEST(BigNoteRank, ANoteOverTheSizeLimitIsSkippedAsUnreadableNamedAndLeftAlone) {
  SKIP_ON_WINDOWS_ENGINE("the address-space limit is a POSIX shell's");
  constexpr std::size_t kMB = std::size_t{1} << 20;
  struct Case {
    std::string shape;
    std::size_t size;
  };
  const std::vector<Case> cases = {{"body", 50 * kMB},  {"title", 50 * kMB}, {"fields", 50 * kMB},
                                   {"body", 17 * kMB},  {"title", 2 * kMB},  {"fields", 2 * kMB}};
  TempDir plain;
  copy_tree(basic_fixture(), plain / "vault");
  ASSERT_EQ(run_engine({"rank", "--vault", (plain / "vault").string(), "--today", "2026-03-04"},
                       kRankPinned)
                .exit_code,
            0);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.shape, c.size));
    TempDir dir;
    const fs::path vault = dir / "vault";
    copy_tree(basic_fixture(), vault);
    const fs::path note = vault / "tasks/big.md";
    const std::string text = big_task(c.shape, c.size);
    write_file(note, text);
    for (int run = 0; run < 2; ++run) {
      const auto r = limited_rank(vault);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "skipped (unreadable): " + shown_path(note) + "\nwrote " +
                           shown_path(vault / "state" / "today.md") +
                           "\nWARN today.md refreshed (4 active; 1 unreadable: big.md; passes: 1 "
                           "unreadable, 0 unwritable, 0 re-applied)\n");
    }
    EXPECT_EQ(read_file(vault / "state/today.md"), read_file(plain / "vault/state/today.md"));
    for (const auto& day : fs::directory_iterator(vault / "state/journal")) {
      const std::string journal = read_file(day.path());
      EXPECT_EQ(journal.find("big.md"), std::string::npos) << journal.substr(0, 400);
    }
    EXPECT_EQ(fs::file_size(note), text.size());
    EXPECT_TRUE(read_file(note) == text);
  }
}

// Pasted lecture notes of a few megabytes are an ordinary task: ranked, given nothing new, and
// read within the same address space.
TEST(BigNoteRank, AFewMegabytesOfBodyAreRankedAsAnyTask) {
  SKIP_ON_WINDOWS_ENGINE("the address-space limit is a POSIX shell's");
  TempDir dir;
  const fs::path vault = dir / "vault";
  copy_tree(basic_fixture(), vault);
  const fs::path note = vault / "tasks/big.md";
  const std::string text = big_task("body", std::size_t{15} << 20);
  write_file(note, text);
  const auto r = limited_rank(vault);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + shown_path(vault / "state" / "today.md") +
                       "\nok today.md refreshed (5 active)\n");
  EXPECT_NE(read_file(vault / "state/today.md").find("Big task"), std::string::npos);
  EXPECT_TRUE(read_file(note) == text);
}

}  // namespace
}  // namespace brisol::testing
