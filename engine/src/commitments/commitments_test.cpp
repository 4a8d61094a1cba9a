/*
 * Drives load_commitments over notes in a temporary vault, then tests the field readers and the
 * sort predicates on literal values. The loader tests write notes under commitments/, load the
 * folder once and compare what was kept with the warnings and the declined sources. Warnings are
 * compared by position, so the first letters of the file names matter: they fix the order in which
 * notes are reported. The order tests check a predicate in both directions or through a stable
 * sort, since the sort algorithms need a strict ordering.
 */
#include "commitments/commitments.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/support.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::commitments {
namespace {

using std::chrono::day;
using std::chrono::year;
using testing::TempDir;
using testing::write_file;

// Holds one valid entry, so a note using it is not dropped for lack of meeting times. It ends
// inside the `meets` list, so it goes last in the frontmatter, or is followed only by further
// entries indented by two spaces.
constexpr std::string_view kMeets = "meets:\n  - {days: [mon, wed], start: '9:00', end: '10:15'}\n";

// The closing fence follows the argument directly, so the frontmatter must end in a newline;
// otherwise the dashes would join its last line and the block would never close.
std::string note(std::string_view frontmatter) {
  return fmt::format("---\n{}---\nBody.\n", frontmatter);
}

void write_note(const TempDir& vault, std::string_view name, std::string_view frontmatter) {
  write_file(vault / "commitments" / name, note(frontmatter));
}

// Keeps the loaded order, so one comparison checks both which notes survived and their sequence.
std::vector<std::string> paths_of(const std::vector<Commitment>& commitments) {
  std::vector<std::string> out;
  for (const auto& c : commitments) out.push_back(c.path);
  return out;
}

// Each note sets off one rule of the loader; several are valid apart from that one thing, so a
// warning can be traced to its cause.
TEST(LoadCommitments, WarnsInOrderAndKeepsWhatReads) {
  TempDir vault;
  // The flow list is never closed, so the frontmatter fails as YAML before any field can be looked
  // at.
  write_file(vault / "commitments" / "a-broken.md", "---\ntitle: [unclosed\n---\nBody.\n");
  write_note(vault, "b-draft.md", fmt::format("status: draft\nkind: class\n{}", kMeets));
  write_note(vault, "c-seminar.md", fmt::format("status: confirmed\nkind: seminar\n{}", kMeets));
  write_note(vault, "d-capital.md",
             fmt::format("status: confirmed\nkind: class\nlevel: Hard\n{}", kMeets));
  // The start '9' has no minutes, so the only entry is rejected. That gives two warnings, one for
  // the entry and one for the note, which is then left without meeting times and dropped.
  write_note(
      vault, "e-bad-meets.md",
      "status: confirmed\nkind: club\nmeets:\n  - {days: [mon], start: '9', end: '10:00'}\n");
  // Three notes share a source_uid, and the id decides before the path. The g note has no id and
  // the empty text sorts first, so it is kept; cmt_aaaaaaaaaa in h comes before cmt_bbbbbbbbbb in
  // f, which is why the warning lists h ahead of f.
  write_note(vault, "f-dup.md",
             fmt::format("status: confirmed\nkind: lab\nid: cmt_bbbbbbbbbb\nsource_uid: "
                         "ics-series:lab\n{}",
                         kMeets));
  write_note(vault, "g-dup.md",
             fmt::format("status: confirmed\nkind: lab\nsource_uid: ics-series:lab\n{}", kMeets));
  write_note(vault, "h-dup.md",
             fmt::format("status: confirmed\nkind: lab\nid: cmt_aaaaaaaaaa\nsource_uid: "
                         "ics-series:lab\n{}",
                         kMeets));
  // Sorts first by path but second by id, so it loses to the q note, whose cmt_1111111111 is
  // lower.
  write_note(vault, "p-plan.md",
             "status: confirmed\nkind: planning-day\nid: cmt_2222222222\nwindow:\n"
             "  - {days: [fri], start: '7:00', end: '22:00'}\n");
  // Tuesday stands in both window entries. The first one claims it with 08:00 to 20:00, and the
  // second keeps only Wednesday.
  write_note(vault, "q-plan.md",
             "status: confirmed\nkind: planning-day\nid: cmt_1111111111\nsource_uid: window:mon\n"
             "window:\n"
             "  - {days: [mon, tue], start: '08:00', end: '20:00'}\n"
             "  - {days: [tue, wed], start: '09:00', end: '21:00'}\n");

  const CommitmentSet set = load_commitments(vault.path());
  // A wrong count is reported here without stopping the test. The assertion after it stops only
  // when there are too few warnings to index, so extra ones still show up in the comparison below.
  EXPECT_EQ(set.warnings.size(), 9u);
  ASSERT_GE(set.warnings.size(), 9u);
  // Only the two ends of this warning are fixed; the text between them comes from the YAML parser.
  EXPECT_TRUE(
      set.warnings[0].starts_with("commitments/a-broken.md: unreadable frontmatter (yaml: "))
      << set.warnings[0];
  EXPECT_TRUE(set.warnings[0].ends_with("); ignored")) << set.warnings[0];
  // Warnings about single notes come first in path order, followed by duplicate sources, then
  // surplus planning-day notes, then overlapping planning days.
  const std::vector<std::string> rest(set.warnings.begin() + 1, set.warnings.end());
  EXPECT_EQ(rest, (std::vector<std::string>{
                      "commitments/b-draft.md: status draft ignored; only confirmed counts",
                      "commitments/c-seminar.md: unknown kind seminar; loaded as soft",
                      "commitments/d-capital.md: unknown level Hard; loaded as soft",
                      "commitments/e-bad-meets.md: meets entry mon: 9–10:00 invalid; skipped",
                      "commitments/e-bad-meets.md: no valid meets entry; ignored",
                      "duplicate source_uid ics-series:lab: kept commitments/g-dup.md, ignored "
                      "commitments/h-dup.md, commitments/f-dup.md",
                      "several planning-day notes: kept commitments/q-plan.md, ignored "
                      "commitments/p-plan.md",
                      "planning day tue: listed twice; later entry skipped",
                  }));

  // The planning-day note is absent here because the loader hands it over separately, in
  // planning_day.
  EXPECT_EQ(paths_of(set.commitments),
            (std::vector<std::string>{"commitments/c-seminar.md", "commitments/d-capital.md",
                                      "commitments/g-dup.md"}));
  const Commitment& seminar = set.commitments[0];
  EXPECT_EQ(seminar.kind, "seminar");
  EXPECT_EQ(seminar.level, CommitmentLevel::Soft);
  // Without a `title` the note takes its file name, less the extension.
  EXPECT_EQ(seminar.title, "c-seminar");
  EXPECT_EQ(seminar.id, "");
  EXPECT_EQ(seminar.meets,
            (std::vector<calendar::MeetsEntry>{{{"mon", "wed"}, hm(9, 0), hm(10, 15)}}));
  // The kind `class` alone would give Hard. An unknown level word does not fall back to the kind;
  // it makes the note soft.
  EXPECT_EQ(set.commitments[1].level, CommitmentLevel::Soft);
  // No level is written here, so it comes from the kind `lab`.
  EXPECT_EQ(set.commitments[2].level, CommitmentLevel::Hard);

  ASSERT_TRUE(set.planning_day.has_value());
  EXPECT_EQ(set.planning_day->path, "commitments/q-plan.md");
  EXPECT_EQ(set.planning_day->kind, "planning-day");
  EXPECT_EQ(set.planning_day->level, CommitmentLevel::Optional);
  EXPECT_EQ(set.planning_day->source_uid, "window:mon");
  // The stored entries are already free of overlap: Tuesday is gone from the second one.
  EXPECT_EQ(set.planning_day->meets,
            (std::vector<calendar::MeetsEntry>{{{"mon", "tue"}, hm(8, 0), hm(20, 0)},
                                               {{"wed"}, hm(9, 0), hm(21, 0)}}));
  // Slots are indexed from Monday as 0, so index 2 is the Wednesday taken from the second entry.
  PlanningWindow window;
  window.slots[0] = WindowSlot{hm(8, 0), hm(20, 0)};
  window.slots[1] = WindowSlot{hm(8, 0), hm(20, 0)};
  window.slots[2] = WindowSlot{hm(9, 0), hm(21, 0)};
  EXPECT_EQ(set.window, window);
  EXPECT_TRUE(set.declined.empty());
}

TEST(LoadCommitments, FieldsAsWrittenAndDatesChecked) {
  TempDir vault;
  // The extra Friday entry continues the list that kMeets leaves open, with its braces doubled for
  // fmt. Its start of 25:00 is out of range, but the valid entry before it keeps the note alive.
  write_note(vault, "cs101.md",
             fmt::format("status: confirmed\nkind: class\nid: cmt_0123456789\ntitle: CS 101\n"
                         "course: cs101\nwhere: ' Hall 2 '\nsource_uid: ics-series:a\n"
                         "from: ' 2025-01-13 '\nuntil: 2025-13-01\n{}"
                         "  - {{days: [fri], start: '25:00', end: '10:00'}}\n",
                         kMeets));
  // The written level wins over the kind `work`. A null `from` counts as unset and stays quiet,
  // while a list for `until` is a value of the wrong type and is warned about.
  write_note(vault, "shift.md",
             fmt::format("status: confirmed\nkind: work\nlevel: optional\nfrom: null\n"
                         "until: [2025-05-01]\n{}",
                         kMeets));
  // The byte 0xFF cannot occur in UTF-8, so the file fails as a whole and is reported without any
  // mention of frontmatter.
  write_file(vault / "commitments" / "zz-bytes.md", "---\nstatus: confirmed\ntitle: \xff\n---\n");
  // Neither a file with another extension nor a folder whose name ends in .md may be read as a
  // note or cause a warning.
  write_file(vault / "commitments" / "notes.txt", "status: confirmed\n");
  std::filesystem::create_directories(vault / "commitments" / "folder.md");

  const CommitmentSet set = load_commitments(vault.path());
  ASSERT_EQ(set.commitments.size(), 2u);
  const Commitment& c = set.commitments[0];
  EXPECT_EQ(c.id, "cmt_0123456789");
  EXPECT_EQ(c.title, "CS 101");
  EXPECT_EQ(c.course, "cs101");
  // Free text keeps its surrounding blanks, whereas the padded `from` below still reads as a date.
  EXPECT_EQ(c.where, " Hall 2 ");
  EXPECT_EQ(c.source_uid, "ics-series:a");
  EXPECT_EQ(c.from, year{2025} / 1 / day{13});
  // Month 13 costs the note only this field, not its place in the set.
  EXPECT_EQ(c.until, std::nullopt);
  EXPECT_EQ(c.level, CommitmentLevel::Hard);
  EXPECT_EQ(c.meets.size(), 1u);
  EXPECT_EQ(set.commitments[1].level, CommitmentLevel::Optional);
  EXPECT_EQ(set.commitments[1].from, std::nullopt);
  // The exact count also proves that the null `from`, the text file and the folder raised nothing.
  // Within one note, meets warnings come before date warnings.
  ASSERT_EQ(set.warnings.size(), 4u);
  EXPECT_EQ(set.warnings[0], "commitments/cs101.md: meets entry fri: 25:00–10:00 invalid; skipped");
  EXPECT_EQ(set.warnings[1], "commitments/cs101.md: until 2025-13-01 is not a date; ignored");
  EXPECT_TRUE(set.warnings[2].starts_with("commitments/shift.md: until ")) << set.warnings[2];
  EXPECT_TRUE(set.warnings[3].starts_with("commitments/zz-bytes.md: unreadable ("))
      << set.warnings[3];
  EXPECT_FALSE(set.planning_day.has_value());
}

TEST(LoadCommitments, DeclineMarkers) {
  TempDir vault;
  // A decline marker needs only its source_uid. The unknown kind draws no warning here, as it
  // would on a confirmed note.
  write_note(vault, "declined-a.md",
             "status: declined\nsource_uid: ics-series:a\nkind: nonsense\n");
  write_note(vault, "declined-b.md", "status: declined\n");
  write_note(vault, "confirmed.md",
             fmt::format("status: confirmed\nkind: club\nsource_uid: ics-series:c\n{}", kMeets));
  write_note(vault, "no-status.md", fmt::format("kind: club\n{}", kMeets));
  // Status words are matched by case, so this is no decline marker and its source `x` must not
  // appear among the declined ones.
  write_note(vault, "capital.md", fmt::format("status: Declined\nsource_uid: x\n{}", kMeets));

  const CommitmentSet set = load_commitments(vault.path());
  EXPECT_EQ(set.declined, (std::set<std::string>{"ics-series:a"}));
  EXPECT_EQ(paths_of(set.commitments), (std::vector<std::string>{"commitments/confirmed.md"}));
  EXPECT_EQ(set.warnings, (std::vector<std::string>{
                              "commitments/capital.md: status Declined ignored; only confirmed "
                              "counts",
                              "commitments/declined-b.md: decline marker has no source_uid; "
                              "ignored",
                              "commitments/no-status.md: status (none) ignored; only confirmed "
                              "counts",
                          }));
}

// The vault has no commitments folder at all, which reads as an empty set with a default window
// rather than as an error.
TEST(LoadCommitments, MissingFolderIsEmpty) {
  TempDir vault;
  const CommitmentSet set = load_commitments(vault.path());
  EXPECT_TRUE(set.commitments.empty());
  EXPECT_TRUE(set.warnings.empty());
  EXPECT_EQ(set.window, PlanningWindow{});
}

// Words match only in lower case. An unknown word gives nullopt rather than a default, which
// leaves the fallback and its warning to the caller.
TEST(CommitmentLevels, KindsAndLevelWords) {
  EXPECT_EQ(parse_commitment_kind("class"), CommitmentLevel::Hard);
  EXPECT_EQ(parse_commitment_kind("exam"), CommitmentLevel::Hard);
  EXPECT_EQ(parse_commitment_kind("task-block"), CommitmentLevel::Soft);
  EXPECT_EQ(parse_commitment_kind("office-hours"), CommitmentLevel::Optional);
  EXPECT_EQ(parse_commitment_kind("Class"), std::nullopt);
  EXPECT_EQ(parse_commitment_level("optional"), CommitmentLevel::Optional);
  EXPECT_EQ(parse_commitment_level("Hard"), std::nullopt);
}

TEST(CommitmentFields, DateReaders) {
  // Dereferences the parse result unchecked, so it is fit only for literals known to be valid
  // YAML.
  const auto v = [](std::string_view text) { return *parse_yaml_document(text); };
  const YamlValue padded = v("' 2025-03-04 '");
  // Has the form of a date, but February has no 30th day.
  const YamlValue bad = v("2025-02-30");
  // Without quotes this is a YAML integer, not text, so it is no date even though the digits would
  // suit one.
  const YamlValue number = v("20250304");
  EXPECT_EQ(parse_date_field(&padded), year{2025} / 3 / day{4});
  EXPECT_EQ(parse_date_field(&bad), std::nullopt);
  EXPECT_EQ(parse_date_field(&number), std::nullopt);
  // A null pointer stands for a field that is not there.
  EXPECT_EQ(parse_date_field(nullptr), std::nullopt);
}

CommitmentDraft draft(std::string kind, std::string source,
                      std::vector<calendar::MeetsEntry> meets = {}) {
  CommitmentDraft d;
  d.kind = std::move(kind);
  d.source_uid = std::move(source);
  d.meets = std::move(meets);
  return d;
}

// Drafts sort by group first: ordinary class, lab and work, then window sources, then club and
// meeting, then exam, then office hours. Inside the first group the earliest slot leads, so Monday
// 13:00 precedes Tuesday 8:00, and drafts without meeting times come last. The class with source
// window:mon lands among the windows, so there the source outweighs the kind.
TEST(CommitmentOrders, ProposalOrder) {
  const calendar::MeetsEntry tue9{{"thu", "tue"}, hm(9, 0), hm(10, 0)};
  const calendar::MeetsEntry tue8{{"tue"}, hm(8, 0), hm(9, 0)};
  const calendar::MeetsEntry mon{{"mon"}, hm(13, 0), hm(14, 0)};
  // Each draft sorts before the next one.
  const std::vector<CommitmentDraft> ordered = {
      draft("class", "z", {mon}),
      draft("class", "b", {tue8}),
      draft("class", "a", {tue9}),
      draft("class", "c", {tue9}),
      draft("class", "a"),
      draft("lab", "a"),
      draft("work", "a"),
      draft("class", "window:mon"),
      draft("planning-day", "window:tue"),
      draft("club", "a"),
      draft("meeting", "a"),
      draft("exam", "a", {mon}),
      draft("office-hours", "0"),
  };
  // Checks neighbours both ways: a predicate that returned true in both directions would be no
  // valid ordering for a sort.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_TRUE(proposal_order(ordered[i], ordered[i + 1])) << i;
    EXPECT_FALSE(proposal_order(ordered[i + 1], ordered[i])) << i;
  }
  // An element must not sort before itself; std::sort has undefined behavior otherwise.
  EXPECT_FALSE(proposal_order(ordered[2], ordered[2]));
  EXPECT_TRUE(is_window_source("window:mon,tue"));
  // The marker counts only at the start of the source, not further inside it.
  EXPECT_FALSE(is_window_source("ics-series:window:"));
}

TEST(CommitmentOrders, CalendarKeysAndSlots) {
  // Keys starting with `google:` in exactly that case go first, and the rest follow by byte value:
  // W is 0x57, g is 0x67, s is 0x73, and the accented letter starts with 0xC3.
  std::vector<std::string> keys = {"school",   "google:b", "Work",
                                   "google:a", "gooGle:c", "\xc3\xa9"};
  std::stable_sort(keys.begin(), keys.end(), calendar_key_order);
  EXPECT_EQ(keys, (std::vector<std::string>{"google:a", "google:b", "Work", "gooGle:c", "school",
                                            "\xc3\xa9"}));

  // Listed by weekday, then start, then end. The first two differ only in their end, and the
  // fourth shows that a later day loses to an earlier one even at midnight.
  const std::vector<MeetSlotKey> slots = {
      {0, hm(9, 0), hm(10, 0)}, {0, hm(9, 0), hm(11, 0)}, {0, hm(10, 0), hm(10, 30)},
      {1, hm(0, 0), hm(1, 0)},  {6, hm(8, 0), hm(9, 0)},
  };
  for (std::size_t i = 0; i + 1 < slots.size(); ++i) {
    EXPECT_TRUE(meet_slot_order(slots[i], slots[i + 1])) << i;
    EXPECT_FALSE(meet_slot_order(slots[i + 1], slots[i])) << i;
  }
}

TEST(Commitments, NoteIdThenPath) {
  struct Row {
    std::string id, path;
  };
  // The two rows with id `x` are given with c.md before b.md, so a stable sort that ignored the
  // path would leave them the wrong way round.
  std::vector<Row> rows = {{"task_0000000001", "a.md"}, {"", "z.md"}, {"x", "c.md"}, {"x", "b.md"}};
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return note_id_then_path({a.id, a.path}, {b.id, b.path});
  });
  EXPECT_EQ(rows[0].path, "z.md");  // no id first
  EXPECT_EQ(rows[1].path, "a.md");
  EXPECT_EQ(rows[2].path, "b.md");
  EXPECT_EQ(rows[3].path, "c.md");

  // From frontmatter: a missing or non-text id counts as the empty text; a number id as its text.
  const YamlValue none = YamlValue::mapping();
  const YamlValue list_id = YamlValue::mapping({{YamlValue::string("id"), YamlValue::sequence()}});
  const YamlValue task_id =
      YamlValue::mapping({{YamlValue::string("id"), YamlValue::string("task_0000000001")}});
  const YamlValue number_id =
      YamlValue::mapping({{YamlValue::string("id"), YamlValue::integer(5)}});
  EXPECT_TRUE(note_id_then_path_of(none, "z.md", task_id, "a.md"));
  // The list and the missing id both count as empty, so the paths decide: a.md before b.md.
  EXPECT_TRUE(note_id_then_path_of(list_id, "a.md", none, "b.md"));
  // The paths would give the opposite answer, so the id must decide: the text 5 sorts before task_
  // because digits precede letters.
  EXPECT_TRUE(note_id_then_path_of(number_id, "z.md", task_id, "a.md"));
}

}  // namespace
}  // namespace brisol::commitments
