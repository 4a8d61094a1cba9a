/*
 * Checks the text helpers directly and the whole command through a temporary vault with a fixed
 * clock and zone. The fixture writes two course notes, and each run call writes a bundle file and
 * applies it, so later calls in a test build on the notes and state left by earlier ones. Results
 * are read back from the printed lines, the note fields and the runner log.
 */
#include "coursework/grades.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "text/json_value.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"

namespace brisol::coursework {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(GradesText, SlugsLabelsKeysAndCounts) {
  // The accented letters act as separators: the leading one writes nothing and the trailing "-" is
  // trimmed, which leaves "t". The text with a zero byte needs its length given, or the view would
  // end after "a".
  struct Slug {
    std::string_view text, expected;
  } slugs[] = {
      {"_900_1", "900-1"},        {"CS 101--Lab", "cs-101-lab"},        {"--", "item"},
      {"\xc3\xa9t\xc3\xa9", "t"}, {std::string_view("a\0b", 3), "a-b"},
  };
  for (const auto& s : slugs) EXPECT_EQ(grade_slug(s.text, "item"), s.expected) << s.text;
  EXPECT_EQ(grade_slug(std::string(70, 'x') + "-y", "item"), std::string(60, 'x'));
  // The two dashes become one, so the slug is 61 characters before the cut; cut to 60 it ends in
  // "-", and trimming leaves 59.
  EXPECT_EQ(grade_slug(std::string(59, 'x') + "--y", "item"), std::string(59, 'x'));

  EXPECT_EQ(safe_label("HTTP 403: \"gradebook\"", true, "error"), "HTTP 403 gradebook");
  EXPECT_EQ(safe_label("HTTP 403", false, "error"), "HTTP403");
  // The dash character is dropped and four blanks are left, so trimming leaves nothing and the
  // fallback is used.
  EXPECT_EQ(safe_label("  \xe2\x80\x94  ", true, "error"), "error");
  EXPECT_EQ(safe_label(std::string(45, 'a'), false, "x"), std::string(40, 'a'));
  // The limit is reached after the blank, the "a" and 38 more blanks, so "b" is never read;
  // trimming then leaves "a".
  EXPECT_EQ(safe_label(" a" + std::string(45, ' ') + "b", true, "x"), "a");

  EXPECT_EQ(course_key(JsonValue::parse(R"({"courseId": "_1_1", "course": {"courseId": "CS-1",
                                            "id": "_2_1"}})")),
            "CS-1");
  // An empty courseId is passed over for the next candidate, while "@@" below is not empty and so
  // ends the search with the fallback.
  EXPECT_EQ(course_key(JsonValue::parse(R"({"courseId": "", "course": {"id": "_2_1"}})")), "_2_1");
  EXPECT_EQ(course_key(JsonValue::parse(R"({"courseId": "@@"})")), "course");
  EXPECT_EQ(course_key(JsonValue::parse("[1]")), "course");

  EXPECT_EQ(count_text(0, "course"), "0 courses");
  EXPECT_EQ(count_text(1, "course"), "1 course");
  EXPECT_EQ(count_text(2, "changed item"), "2 changed items");
}

class GradesRun : public ::testing::Test {
 protected:
  GradesRun() : guard_(fake_) {
    using namespace std::chrono;
    // Puts now at 14:00 UTC on 2 March 2025, so the captures of 1 March lie in the past and the
    // applied time of 9 March lies in the future.
    fake_.clock = sys_days{year{2025} / 3 / 2} + hours{14};
    fake_.zone = "America/Chicago";
    // This note has no slug, so its notes are named by the file stem "cs-101"; the other one uses
    // its own slug "ot" and not its file name.
    write_file(vault() / "courses/cs-101.md", "---\ncode: CS-101-001\n---\n");
    write_file(vault() / "courses/other.md", "---\ncode: OT-1\nslug: ot\n---\n");
  }

  const fs::path& vault() const { return dir_.path(); }
  // The courses text is put into the JSON array as it stands, so an empty string makes a bundle
  // without courses. Each call replaces the bundle file of the one before.
  std::expected<std::vector<std::string>, std::string> run(std::string_view fetched_at,
                                                           std::string_view courses) {
    write_file(dir_ / "in/b.json",
               fmt::format(R"({{"schema": 1, "lms": "bb", "host": "h", "fetched_at": "{}",
                               "user_id": "u", "courses": [{}]}})",
                           fetched_at, courses));
    return run_grades(vault(), dir_ / "in/b.json", "cli", "run-1");
  }
  // The two marker texts make a missing note and a missing field differ in a failed comparison.
  std::string field(std::string_view rel, std::string_view key) const {
    auto note = vault::load_note(vault() / rel);
    if (!note) return "<no note>";
    return get_field_text(note->frontmatter, key).value_or("<absent>");
  }

  // Order matters: the guard is built from the fake platform, so the fake must be declared first
  // and is destroyed last.
  platform::FakePlatform fake_;
  platform::ScopedPlatform guard_;
  testing::TempDir dir_;
};

// Both ids slug to "5-1". The first column creates the note and the second finds it there and
// edits title and source_uid, which makes two changes. The id depends on the path alone and stays.
TEST_F(GradesRun, ColumnsWhoseIdsGiveOneSlugShareANote) {
  auto lines = run("2025-03-01T12:00:00Z", R"({"membership": {"courseId": "OT-1"},
      "columns": [{"id": "_5_1", "name": "First"}, {"id": "-5-1", "name": "Second"}]})");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, std::vector<std::string>{"grades: 1 course, 2 changed items"});
  EXPECT_EQ(field("grades/ot-5-1.md", "title"), "Second");
  EXPECT_EQ(field("grades/ot-5-1.md", "source_uid"), "-5-1");
  EXPECT_EQ(field("grades/ot-5-1.md", "id"), vault::derived_note_id("grade", "grades/ot-5-1.md"));
}

TEST_F(GradesRun, UnwritableNotesAndStateAreNamedAndTheRunGoesOn) {
  // The file exists, so the column takes the edit path and fails there; the text is not replaced
  // by a new note.
  write_file(vault() / "grades/cs-101-1.md", "no frontmatter here\n");
  fs::create_directories(vault() / "state/grades.json");  // the rename cannot replace a folder
  auto lines = run("2025-03-01T12:00:00Z", R"({"membership": {"courseId": "CS-101-001"},
      "columns": [{"id": "_1"}, {"id": "_2"}, {"name": "no id"}]})");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{
                        "grades: 1 course, 1 changed item",
                        "grades: grades/cs-101-1.md not written (no-frontmatter)",
                        "grades: state/grades.json not written (io)",
                    }));
  // The bundle has no grades for this course, so the column has none and counts as not submitted.
  EXPECT_EQ(field("grades/cs-101-2.md", "status"), "not-submitted");
  EXPECT_NE(read_file(vault() / "state/runner-log.md").find(" local WARN grades: 1 course"),
            std::string::npos);
}

TEST_F(GradesRun, AnAppliedCaptureInTheFutureOrUnreadableLetsTheBundleThrough) {
  const char* course = R"({"membership": {"courseId": "OT-1"}, "columns": []})";
  // Later than the fixture's clock, so it must not hold back the bundle of 1 March.
  write_file(vault() / "state/grades.json", "{\"fetched_at\": \"2025-03-09T00:00:00Z\"}\n");
  auto lines = run("2025-03-01T12:00:00Z", course);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, std::vector<std::string>{"grades: 1 course, 0 changed items"});

  // Now 2025-03-01T12:00:00Z is applied: an earlier bundle is refused, an equal one applied.
  EXPECT_EQ(*run("2025-03-01T11:59:59Z", course),
            std::vector<std::string>{"grades (skipped: a newer capture is already applied)"});
  // 06:00 at six hours behind UTC is 12:00 UTC, equal to the applied time, so the instants are
  // compared and not the texts.
  EXPECT_EQ(*run("2025-03-01T06:00:00-06:00", course),
            std::vector<std::string>{"grades: 1 course, 0 changed items"});
  // A time that does not parse cannot be shown to be older, so the bundle is applied.
  EXPECT_EQ(*run("yesterday", course),
            std::vector<std::string>{"grades: 1 course, 0 changed items"});
}

TEST_F(GradesRun, ALockThatCannotBeTakenIsAWarning) {
  write_file(vault() / "state/sync.lock/x", "");  // a folder where the lock file should be
  auto lines = run("2025-03-01T12:00:00Z", "");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_TRUE(lines->front().starts_with("grades (skipped: the vault could not be locked ("))
      << lines->front();
  // The run returned before its state was recorded, so a skipped capture does not count as
  // applied.
  EXPECT_FALSE(fs::exists(vault() / "state/grades.json"));
  EXPECT_NE(read_file(vault() / "state/runner-log.md").find(" local WARN grades (skipped"),
            std::string::npos);
}

}  // namespace
}  // namespace brisol::coursework
