/*
 * Checks how approved coursework-map cards are turned into entries in config/ingest.yaml and what
 * then becomes of the cards. Each fixture test writes a config and cards into a temporary vault,
 * runs the apply step once or more, and compares the returned message lines, the card fields and
 * the exact bytes of the config. One table test calls the text edit directly, one configuration
 * per case, and the last test covers the line-scanning helpers on a small list of lines. The clock
 * and time zone come from a fake platform, so written times can be compared as text.
 */
#include "coursework/map_cards.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "notes/note_ops.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"

namespace brisol::coursework {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Written with LF endings and with comments at two depths, so a test can see that an edit keeps
// the comments and the existing CS101X entry while it changes the line endings.
constexpr std::string_view kMapConfig =
    "# ingest settings\n"
    "timezone: America/Chicago\n"
    "coursework:\n"
    "  zybooks:\n"
    "    enabled: true\n"
    "    # code -> course\n"
    "    courses:\n"
    "      CS101X:\n"
    "        course: cs-101\n"
    "        label: CS 101\n"
    "  vhl:\n"
    "    enabled: false\n";

// Values go in unquoted, so a caller can pass YAML of its own: "'  '" as the course becomes a
// quoted string of two blanks.
std::string card(std::string_view source, std::string_view map_key, std::string_view course,
                 std::string_view status = "approved", std::string_view kind = "coursework-map") {
  std::string text = fmt::format(
      "---\nid: appr_00000000a1\ntype: approval\nkind: {}\nstatus: {}\nsource: {}\n"
      "map_key: {}\n",
      kind, status, source, map_key);
  // An empty course leaves the line out altogether, which is a different case from a course that
  // is present but blank.
  if (!course.empty()) text += fmt::format("course: {}\n", course);
  return text + "---\nPick the course.\n";
}

// Member order matters here. The guard is built on the fake platform and the journal on the
// temporary folder, so each must be declared after what it uses; destruction then runs the other
// way round. The constructor body sets the clock only after all members, the journal included,
// have been built.
class MapCards : public ::testing::Test {
 protected:
  MapCards() : guard_(fake_) {
    using namespace std::chrono;
    // 18:07 UTC on 1 March is 12:07 in Chicago, six hours behind before daylight saving starts.
    // The archived card is expected to carry that local time.
    fake_.clock = sys_days{year{2025} / 3 / 1} + hours{18} + minutes{7};
    fake_.zone = "America/Chicago";
  }

  fs::path at(std::string_view rel) const { return dir_ / rel; }
  void put(std::string_view rel, std::string_view bytes) const { write_file(at(rel), bytes); }
  std::string get(std::string_view rel) const { return read_file(at(rel)); }
  // An unreadable note and a missing key give different marker texts, so a failed comparison shows
  // which of the two happened.
  std::string field(std::string_view rel, std::string_view key) const {
    auto note = vault::load_note(at(rel));
    if (!note) return "<no note>";
    return get_field_text(note->frontmatter, key).value_or("<absent>");
  }
  std::vector<std::string> apply(bool dry_run = false) {
    return apply_coursework_map_cards(dir_.path(), dry_run, ctx_, journal_);
  }

  platform::FakePlatform fake_;
  platform::ScopedPlatform guard_;
  testing::TempDir dir_;
  vault::WriteCtx ctx_ = vault::new_write_ctx("agent:brisol.coursework", "cli");
  journal::Journal journal_ = journal::journal_open(dir_.path());
};

TEST_F(MapCards, AnApprovedCardAddsTheEntryOnTopOfTheBlockAndIsArchived) {
  put("config/ingest.yaml", kMapConfig);
  put("approvals/map-other202.md", card("zybooks", "OTHER202", "cs-2020"));

  EXPECT_EQ(apply(), std::vector<std::string>{"coursework: mapped OTHER202 to cs-2020"});
  // The input had LF and the whole file comes back with CR LF, not just the new lines. The new
  // entry stands directly below courses:, ahead of CS101X, and its label is made from the slug:
  // cs-2020 gives CS 2020.
  EXPECT_EQ(get("config/ingest.yaml"),
            "# ingest settings\r\n"
            "timezone: America/Chicago\r\n"
            "coursework:\r\n"
            "  zybooks:\r\n"
            "    enabled: true\r\n"
            "    # code -> course\r\n"
            "    courses:\r\n"
            "      \"OTHER202\":\r\n"
            "        course: \"cs-2020\"\r\n"
            "        label: \"CS 2020\"\r\n"
            "      CS101X:\r\n"
            "        course: cs-101\r\n"
            "        label: CS 101\r\n"
            "  vhl:\r\n"
            "    enabled: false\r\n");
  EXPECT_FALSE(fs::exists(at("approvals/map-other202.md")));
  EXPECT_EQ(field("archive/map-other202.md", "status"), "executed");
  EXPECT_NE(get("archive/map-other202.md").find("executed_at: \"2025-03-01 12:07\"\r\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(at("config/ingest.yaml.tmp4242")));

  // The same card again finds its mapping and leaves the file's bytes alone.
  const std::string before = get("config/ingest.yaml");
  // A new file name keeps this card apart from map-other202.md, which already lies in the archive.
  put("approvals/map-again.md", card("zybooks", "OTHER202", "cs-2020"));
  EXPECT_EQ(apply(), std::vector<std::string>{
                         "coursework: OTHER202 was already mapped; card archived, file untouched"});
  // Comparing bytes rather than parsed values also catches a rewrite that would only change
  // quoting or order.
  EXPECT_EQ(get("config/ingest.yaml"), before);
  EXPECT_EQ(field("archive/map-again.md", "status"), "executed");
}

TEST_F(MapCards, CardsThatCannotBeAppliedGoBackToPending) {
  // The courses value is a flow list, which has no lines to insert a mapping under, so even a
  // complete card for zybooks must fail.
  put("config/ingest.yaml", "coursework:\n  zybooks:\n    courses: [a]\n");
  put("approvals/a-list.md", card("zybooks", "X1", "cs-1"));
  put("approvals/b-nocourse.md", card("zybooks", "X2", ""));
  // The config has no vhl block either, yet the expected message is about the course: a blank
  // course is reported ahead of any trouble with the config.
  put("approvals/c-blank.md", card("vhl", "S1", "'  '"));
  put("approvals/d-other.md", card("canvas", "X3", "cs-3"));
  put("approvals/e-pending.md", card("zybooks", "X4", "cs-4", "pending"));
  put("approvals/f-task.md", card("zybooks", "X5", "cs-5", "approved", "task"));
  // The bracket is never closed, so the frontmatter does not parse. Such a file is passed over
  // without a message.
  put("approvals/g-broken.md", "---\nkind: [\n---\n");
  const std::string config = get("config/ingest.yaml");

  // The whole list is compared, so it also proves that the pending card, the task card and the
  // broken note add no line. The messages follow the order of the file names.
  EXPECT_EQ(apply(), (std::vector<std::string>{
                         "coursework: a-list not applied (coursework.zybooks.courses is not a "
                         "block mapping ([a]))",
                         "coursework: b-nocourse not applied (no course on the card)",
                         "coursework: c-blank not applied (no course on the card)",
                         "coursework: d-other not applied (unknown coursework source canvas)",
                     }));
  for (const char* rel : {"approvals/a-list.md", "approvals/b-nocourse.md", "approvals/c-blank.md",
                          "approvals/d-other.md"}) {
    EXPECT_EQ(field(rel, "status"), "pending") << rel;
  }
  // A card of another kind keeps its approval; only coursework-map cards are sent back.
  EXPECT_EQ(field("approvals/f-task.md", "status"), "approved");
  EXPECT_EQ(get("config/ingest.yaml"), config);
}

TEST_F(MapCards, ADryRunSaysWhatItWouldDoAndChangesNothing) {
  put("config/ingest.yaml", kMapConfig);
  put("approvals/a.md", card("zybooks", "OTHER202", "cs-2020"));
  put("approvals/b.md", card("zybooks", "X2", ""));
  // Both cards are kept as text beforehand, because a dry run must leave even the failing card's
  // status as it is.
  const std::string a = get("approvals/a.md");
  const std::string b = get("approvals/b.md");

  EXPECT_EQ(apply(true), (std::vector<std::string>{
                             "coursework: dry run \u2014 would apply mapping OTHER202 to cs-2020",
                             "coursework: dry run \u2014 b would not be applied (no course on the "
                             "card)",
                         }));
  EXPECT_EQ(get("approvals/a.md"), a);
  EXPECT_EQ(get("approvals/b.md"), b);
  EXPECT_EQ(get("config/ingest.yaml"), kMapConfig);
  // The fixture has already opened the journal by now, so this also shows that opening it creates
  // nothing on disk.
  EXPECT_FALSE(fs::exists(at("state/journal")));
}

// apply_course_mapping on one configuration text: the result (or error) and the text afterwards.
TEST_F(MapCards, TheTextEditOfOneMapping) {
  // The cases pin the layout of new lines as well. With courses: at indent 3 the key goes to 5 and
  // its fields to 7; a missing sections: line is added at the top of the vhl block; " span-201 "
  // is trimmed. The key 12345 gets quotes, while 2025-01-02 stays plain.
  struct Case {
    const char* name;
    std::string config;
    std::string source;
    std::string key;
    std::string course;
    std::string outcome;  // "new", "already" or the error text
    std::string after;    // LF shown; the file is compared with CR LF (unchanged when empty)
  } cases[] = {
      {"empty flow mapping becomes a block", "coursework:\n  zybooks:\n    courses: { }\n",
       "zybooks", "Z9", "cs-9", "new",
       "coursework:\n  zybooks:\n    courses:\n      \"Z9\":\n        course: \"cs-9\"\n"
       "        label: \"CS 9\"\n"},
      {"vhl without sections", "coursework:\n  vhl:\n    enabled: true\nother: 1\n", "vhl", "12345",
       " span-201 ", "new",
       "coursework:\n  vhl:\n    sections:\n      \"12345\":\n        course: \"span-201\"\n"
       "        label: \"SPAN 201\"\n    enabled: true\nother: 1\n"},
      {"a comment after the block key", "coursework:\n zybooks:\n   courses:  # by code\n",
       "zybooks", "2025-01-02", "cs-1", "new",
       "coursework:\n zybooks:\n   courses:  # by code\n     2025-01-02:\n       course: "
       "\"cs-1\"\n       label: \"CS 1\"\n"},
      {"quoted existing key",
       "coursework:\n  zybooks:\n    courses:\n      'Z9':\n        course: x\n", "zybooks", "Z9",
       "cs-9", "already", ""},
      {"double-quoted existing key",
       "coursework:\n  vhl:\n    sections:\n      \"77\": {course: x}\n", "vhl", "77", "cs-9",
       "already", ""},
      {"indented coursework", "  coursework:\n    zybooks:\n      courses: {}\n", "zybooks", "Z9",
       "cs-9", "config/ingest.yaml has no coursework: block", ""},
      {"no source block", "coursework:\n  vhl:\n    sections: {}\n", "zybooks", "Z9", "cs-9",
       "config/ingest.yaml has no coursework.zybooks: block", ""},
      {"a flow-style source block", "coursework:\n  zybooks: {courses: {}}\n", "zybooks", "Z9",
       "cs-9", "could not place the mapping; edit config/ingest.yaml by hand", ""},
      {"a tab-indented block", "coursework:\n  zybooks:\n\tcourses:\n", "zybooks", "Z9", "cs-9",
       "could not place the mapping; edit config/ingest.yaml by hand", ""},
      {"a key the line scan does not see", "coursework:\n  zybooks:\n    courses:\n      Z9 : {}\n",
       "zybooks", "Z9", "cs-9", "could not place the mapping; edit config/ingest.yaml by hand", ""},
  };
  // Every case overwrites the same config file, so none depends on the one before.
  for (const auto& c : cases) {
    put("config/ingest.yaml", c.config);
    auto result = apply_course_mapping(dir_.path(), c.source, c.key, c.course);
    std::string outcome = !result                                 ? result.error().message
                          : *result == MappingResult::NewlyMapped ? "new"
                                                                  : "already";
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // A case without an after text expects its LF bytes back, which shows that neither an error
    // nor an existing mapping rewrites the file.
    std::string expected = c.after.empty() ? c.config : crlf_text(c.after);
    EXPECT_EQ(get("config/ingest.yaml"), expected) << c.name;
  }
  fs::remove(at("config/ingest.yaml"));
  auto missing = apply_course_mapping(dir_.path(), "zybooks", "Z9", "cs-9");
  // Stops the test here if a value came back, since error() may be called only on a failed result.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(MapCardLines, IndentBlocksAndChildren) {
  const std::vector<std::string> lines = {"a:", "  # note", "  b: 1", "", "    c: 2", "d:", ""};
  // A tab counts as one character, so one tab and two spaces make 3.
  EXPECT_EQ(line_indent("\t  x"), 3u);
  EXPECT_TRUE(is_blank_or_comment("   "));
  EXPECT_TRUE(is_blank_or_comment("  # x"));
  EXPECT_FALSE(is_blank_or_comment("  x # y"));
  // An end beyond the last line is allowed; the search stops at the end of the list.
  EXPECT_EQ(find_key_line(lines, 0, 99, "d", 0), 5u);
  EXPECT_EQ(find_key_line(lines, 1, 5, "b", 2), 2u);
  EXPECT_EQ(find_key_line(lines, 1, 5, "c", 2), std::nullopt);   // deeper lines are passed over
  EXPECT_EQ(find_key_line(lines, 1, 99, "d", 2), std::nullopt);  // a shallower line ends it
  // Neither a longer key with the same beginning (bb) nor a colon without a space after it (b:x)
  // counts as the key b.
  EXPECT_EQ(find_key_line({std::vector<std::string>{"bb: 1", "b:x", "b: 2"}}, 0, 3, "b", 0), 2u);
  EXPECT_EQ(block_end(lines, 0), 5u);
  // The last block runs to the end of the list, trailing blank line included, so the result is the
  // list's size, 7.
  EXPECT_EQ(block_end(lines, 5), 7u);
  EXPECT_EQ(child_indent(lines, 0, 5), 2u);
  EXPECT_EQ(child_indent(lines, 2, 5), 4u);
  // d: has no children to measure, so the answer falls back to two columns deeper than d: itself,
  // 0 + 2.
  EXPECT_EQ(child_indent(lines, 5, 7), 2u);
}

}  // namespace
}  // namespace brisol::coursework
