/*
 * Pins the exact bytes of the grade state file, the way back through its reader, what a failed
 * replace leaves on disk, and the two lookups for numeric frontmatter fields and status names.
 * Each file test works in its own temporary vault, so nothing carries over between cases. The
 * write tests check the listing of state/ as well as the file, because a leftover temporary file
 * would not show in the file's text.
 */
#include "courses/grades_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::courses {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The counts are set in declaration order: failed 1, matched 2, skipped 0. They all differ, so two
// swapped counters would show in the expected JSON.
const GradesState kState{{1, 2, 0}, "2026-03-04T08:00:00.000Z", "bb.example.edu"};

// Sorted, because a directory iterator gives its entries in no fixed order.
std::vector<std::string> state_entries(const TempDir& vault) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(vault / "state")) {
    names.push_back(entry.path().filename().string());
  }
  std::stable_sort(names.begin(), names.end());
  return names;
}

TEST(GradesState, WrittenWholeAsCanonicalJsonAndReadBack) {
  TempDir vault;
  // The vault has no state/ folder yet, and the reader must answer with nothing rather than fail.
  EXPECT_EQ(read_grades_fetched_at(vault.path()), std::nullopt);
  ASSERT_TRUE(write_grades_state(vault.path(), kState));
  EXPECT_EQ(read_file(vault / "state/grades.json"),
            "{\"courses\": {\"failed\": 1, \"matched\": 2, \"skipped\": 0}, "
            "\"fetched_at\": \"2026-03-04T08:00:00.000Z\", \"host\": \"bb.example.edu\"}\n");
  EXPECT_EQ(read_grades_fetched_at(vault.path()), "2026-03-04T08:00:00.000Z");
  EXPECT_EQ(state_entries(vault), std::vector<std::string>{"grades.json"});
}

TEST(GradesState, AFailedReplaceLeavesTheOldFileAndNoTemporaryFile) {
  platform::FakePlatform fake;  // process id 4242
  platform::ScopedPlatform scoped(fake);

  // The rename over a folder fails: the folder stays as it was.
  TempDir vault;
  write_file(vault / "state/grades.json/kept", "x");
  EXPECT_FALSE(write_grades_state(vault.path(), kState).has_value());
  EXPECT_EQ(read_file(vault / "state/grades.json/kept"), "x");
  // Also shows that grades.json.tmp4242 is gone after the failed rename.
  EXPECT_EQ(state_entries(vault), std::vector<std::string>{"grades.json"});

  // The temporary file's name carries the process id: when it cannot be written, the old state
  // file is untouched.
  TempDir blocked;
  write_file(blocked / "state/grades.json", "{\"fetched_at\": \"old\"}\n");
  // The fake platform is still installed here, so this name is the one the writer will pick. The
  // file inside makes it a folder that is not empty, which cannot simply be opened for writing or
  // removed.
  write_file(blocked / "state/grades.json.tmp4242/in-the-way", "");
  EXPECT_FALSE(write_grades_state(blocked.path(), kState).has_value());
  EXPECT_EQ(read_file(blocked / "state/grades.json"), "{\"fetched_at\": \"old\"}\n");
}

TEST(GradesState, FetchedAtIsNoneForAnythingButANonEmptyText) {
  // The last two cases are an object that is never closed and a byte that is not valid UTF-8.
  for (const char* text :
       {"", "not json", "[1, 2]", "\"2026-03-04\"", "{\"fetched_at\": 5}", "{\"fetched_at\": \"\"}",
        "{\"fetched_at\": null}", "{\"host\": \"h\"}", "{\"fetched_at\": \"2026\"", "\xff"}) {
    TempDir vault;
    write_file(vault / "state/grades.json", text);
    EXPECT_EQ(read_grades_fetched_at(vault.path()), std::nullopt) << text;
  }
  TempDir vault;
  // Leading blanks and unknown keys do not matter, and the time comes back as it stands, without a
  // check of its form.
  write_file(vault / "state/grades.json", " {\"fetched_at\": \"2026-03-04T08:00\", \"x\": [1]}");
  EXPECT_EQ(read_grades_fetched_at(vault.path()), "2026-03-04T08:00");
}

TEST(GradesState, NoteFloatFieldReadsNumbersAndNumericTexts) {
  // The quotes decide the type: a, i and j are texts, so ' 8.5 ' is trimmed to 8.5 and '1e3' gives
  // 1000, while the empty j gives nothing. The boolean g does not count as 1, and h is null.
  auto note = parse_yaml_document(
      "a: ' 8.5 '\nb: 7\nc: -2\nd: 1.5\ne: x\nf: [1]\ng: true\nh:\ni: '1e3'\nj: ''\n");
  ASSERT_TRUE(note.has_value());
  const std::vector<std::pair<const char*, std::optional<double>>> cases = {
      {"a", 8.5},
      {"b", 7.0},
      {"c", -2.0},
      {"d", 1.5},
      {"e", std::nullopt},
      {"f", std::nullopt},
      {"g", std::nullopt},
      {"h", std::nullopt},
      {"i", 1000.0},
      {"j", std::nullopt},
      {"absent", std::nullopt}};
  for (const auto& [key, want] : cases) EXPECT_EQ(note_float_field(*note, key), want) << key;
}

TEST(GradesState, EveryStatusNameLooksBackUpToItsStatus) {
  std::vector<std::string> names;
  for (const GradeStatus status : kGradeStatuses) {
    names.emplace_back(grade_status_name(status));
    EXPECT_EQ(grade_status_from_name(grade_status_name(status)), status);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"graded", "needs-grading", "in-progress",
                                             "not-submitted", "exempt", "removed"}));
  // Lookup neither folds case nor trims, and an underscore is not a hyphen.
  for (const char* other : {"Graded", " graded", "needs_grading", ""}) {
    EXPECT_EQ(grade_status_from_name(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace brisol::courses
