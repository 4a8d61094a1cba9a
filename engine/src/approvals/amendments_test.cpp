/*
 * Checks the amend card helpers, first on values alone and then against a temporary vault on disk.
 * The value tests parse short YAML snippets into frontmatter and pass its fields to the functions,
 * mostly in pairs or tables that set a accepted form beside its near miss. The vault tests share a
 * fixture that installs a fake platform and writes notes and cards, so path resolution and card
 * searches run on real files. Within such a test the order of writes matters, since later
 * expectations build on the cards already there.
 */
#include "approvals/amendments.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace fs = std::filesystem;

namespace brisol::approvals {
namespace {

using testing::write_file;

// The snippet must end with a line break, or the closing fence would join its last line. A snippet
// that fails to parse is reported with its text, and an empty mapping comes back so the test can
// go on.
YamlValue fm(std::string_view yaml) {
  auto note = vault::parse_note(std::string("---\n") + std::string(yaml) + "---\n");
  EXPECT_TRUE(note.has_value()) << yaml;
  return note ? note->frontmatter : YamlValue::mapping();
}

CivilDateTime at(int y, unsigned m, unsigned d, int hh, int mm) {
  using namespace std::chrono;
  return CivilDateTime::at(year{y} / month{m} / day{d}, hh, mm);
}

TEST(DescribeDueMove, EveryForm) {
  struct Case {
    CivilDateTime from, to;
    std::string_view text;
  };
  // The rows cover both sides of each rule: three days shows no clock while one day does, and the
  // move across New Year adds the year to both dates. The last three share a date, so only the
  // time decides the wording.
  const Case cases[] = {
      {at(2024, 3, 5, 23, 59), at(2024, 3, 8, 23, 59), "3/5 → 3/8 (3 days later)"},
      {at(2024, 3, 8, 23, 59), at(2024, 3, 5, 23, 59), "3/8 → 3/5 (3 days EARLIER)"},
      {at(2024, 3, 5, 23, 59), at(2024, 3, 6, 23, 59), "3/5 23:59 → 3/6 23:59 (1 day later)"},
      {at(2024, 3, 6, 9, 0), at(2024, 3, 5, 17, 0), "3/6 09:00 → 3/5 17:00 (1 day EARLIER)"},
      {at(2024, 12, 30, 23, 59), at(2025, 1, 2, 23, 59), "12/30/2024 → 1/2/2025 (3 days later)"},
      {at(2024, 3, 5, 9, 0), at(2024, 3, 5, 17, 0), "3/5 09:00 → 3/5 17:00 (later same day)"},
      {at(2024, 3, 5, 17, 0), at(2024, 3, 5, 9, 0), "3/5 17:00 → 3/5 09:00 (EARLIER same day)"},
      {at(2024, 3, 5, 9, 0), at(2024, 3, 5, 9, 0), "3/5 09:00 → 3/5 09:00 (no change)"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_due_move(c.from, c.to), c.text);
}

TEST(AmendmentUrgency, ChangesDecideBeforeTheCardsOwnWord) {
  // The second row moves `due` later, which decides nothing, so the card's own "decreases" stands.
  // The `soon` row has no readable start date, and the list under `changes` is passed over, so
  // both also end with the card's own word.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"changes: {due: {from: 2024-03-08, to: 2024-03-05}}\nurgency: decreases\n", "increases"},
      {"changes: {due: {from: 2024-03-05, to: 2024-03-08}}\nurgency: decreases\n", "decreases"},
      {"changes: {due: {from: 2024-03-08 10:00:00, to: 2024-03-08 09:00:00}}\n", "increases"},
      {"changes: {status: {from: done, to: ' active '}}\n", "increases"},
      {"changes: {status: {from: active, to: done}}\nurgency: decreases\n", "decreases"},
      {"changes: {due: {from: soon, to: 2024-03-05}}\nurgency: neutral\n", "neutral"},
      {"urgency: Increases\n", "neutral"},
      {"changes: [a]\nurgency: increases\n", "increases"},
      {"title: none at all\n", "neutral"},
  };
  for (const auto& [yaml, want] : cases)
    EXPECT_EQ(amendment_urgency_effect(fm(yaml)), want) << yaml;
}

TEST(TypedFieldValue, ComparesAsTheFieldMeans) {
  // `c` holds the quote marks as part of its text, since the outer single quotes belong to YAML.
  // `f`, `g` and `k` are texts that look like a number or a boolean.
  const YamlValue card = fm(
      "a: 2024-03-05\nb: 2024-03-05 23:59\nc: '\"done\"'\nd: done\ne: 2\nf: '2.0'\ng: '3'\nh: 3\n"
      "i: null\nj: true\nk: 'true'\nl: ' x '\n");
  // Reads any key of the card as though it belonged to the given field, so one value can be tried
  // under several fields' rules.
  auto v = [&](std::string_view field, std::string_view key) {
    return typed_field_value(field, get_field(card, key));
  };
  // The bare date takes 23:59 and so equals the value that spells that time out.
  EXPECT_FALSE(typed_values_differ(v("due", "a"), v("due", "b")));
  EXPECT_FALSE(typed_values_differ(v("status", "c"), v("status", "d")));
  EXPECT_TRUE(typed_values_differ(v("due", "c"), v("due", "d")));  // quotes kept for due
  EXPECT_FALSE(typed_values_differ(v("effort_hours", "e"), v("effort_hours", "f")));
  EXPECT_FALSE(typed_values_differ(v("importance", "g"), v("importance", "h")));
  EXPECT_FALSE(typed_values_differ(v("course", "g"), v("course", "h")));  // both the text 3
  // A null value and a missing one both become the empty alternative.
  EXPECT_FALSE(typed_values_differ(v("due", "i"), typed_field_value("due", nullptr)));
  // A real boolean and the text 'true' are different alternatives, so they differ.
  EXPECT_TRUE(typed_values_differ(v("status", "j"), v("status", "k")));
  EXPECT_EQ(std::get<std::string>(v("course", "l")), "x");
}

TEST(RenderAmendValue, QuotesTextFieldsAndLeavesOthersPlain) {
  const YamlValue card = fm("t: 'Say \"hi\" \\\\ now'\ne: 2.5\ns: done\nd: 2024-03-05 09:30:00\n");
  // Single-quoted YAML leaves backslashes alone, so the title holds two of them; each is doubled,
  // which gives four in the result.
  EXPECT_EQ(render_amend_value("title", get_field(card, "t")), R"("Say \"hi\" \\\\ now")");
  EXPECT_EQ(render_amend_value("effort_hours", get_field(card, "e")), "2.5");
  EXPECT_EQ(render_amend_value("status", get_field(card, "s")), "\"done\"");
  // The seconds are dropped and a T joins date and time.
  EXPECT_EQ(render_amend_value("due", get_field(card, "d")), "2024-03-05T09:30");
  EXPECT_EQ(render_amend_value("due", nullptr), "null");

  // Three entries test three things: a quoted field, a change without `to`, and a key that is a
  // number. The expected list also fixes their order.
  const YamlValue changes =
      fm("changes:\n  status: {from: active, to: done}\n  due: {from: x}\n"
         "  3: {to: 4}\n");
  const auto rendered = next_rendered_change(get_field(changes, "changes")->as_mapping());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"status", "\"done\""}, {"due", "null"}, {"3", "4"}};
  EXPECT_EQ(rendered, want);
}

TEST(ReadAmendChanges, AbsentAndFalsyAreEmptyWrongShapesAreOneError) {
  // `append: ''` is a falsy text, so it counts as no lines and not as a wrong shape.
  auto ok = read_amend_changes(fm("changes: {due: {from: a, to: b}}\nappend: ''\n"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->first.size(), 1u);
  EXPECT_TRUE(ok->second.empty());
  // The list and the text below are not empty, so here the shape check does apply.
  EXPECT_EQ(read_amend_changes(fm("changes: [a]\n")).error(), kAmendChangesError);
  EXPECT_EQ(read_amend_changes(fm("append: a line\n")).error(), kAmendChangesError);
  EXPECT_TRUE(read_amend_changes(fm("changes: {}\nappend: []\n")).has_value());
}

TEST(CollapsedTexts, DisplayForms) {
  const YamlValue card = fm("d: 2024-03-05 09:30:00\ns: \"  two   words \"\n");
  EXPECT_EQ(collapsed_text_or_none(nullptr), "None");
  EXPECT_EQ(collapsed_text_or_none(get_field(fm("n: null\n"), "n")), "None");
  EXPECT_EQ(collapsed_text_or_none(get_field(card, "d")), "2024-03-05T09:30");
  EXPECT_EQ(collapsed_text_or_none(get_field(card, "s")), "two words");
}

class AmendVault : public ::testing::Test {
 protected:
  // guard_ is built from fake_, so fake_ must be declared before it. Members are destroyed in
  // reverse order, so dir_ goes first, while guard_ is still in place.
  AmendVault() : guard_(fake_) {}
  void put(std::string_view rel, std::string_view text) const { write_file(dir_ / rel, text); }
  const fs::path& vault() const { return dir_.path(); }
  platform::FakePlatform fake_;
  platform::ScopedPlatform guard_;
  testing::TempDir dir_;
};

TEST_F(AmendVault, TargetsMustLieInTasksOrCourses) {
  put("tasks/a.md", "---\ntitle: A\n---\n");
  fs::create_directories(vault() / "courses");
  auto resolve = [&](const YamlValue& v) { return resolve_amend_target(vault(), &v); };
  // Expected paths start from the resolved vault, because the function returns real paths and the
  // temporary folder's own path may be spelt differently.
  const auto real = vault::resolve_real_path(vault());
  EXPECT_EQ(resolve(YamlValue::string("tasks/a.md")), real / "tasks/a.md");
  // The file does not exist, which shows that only the place is checked.
  EXPECT_EQ(resolve(YamlValue::string("tasks/../courses/x.md")), real / "courses/x.md");
  // Cards may come from another desktop: only plain relative paths are joined onto the vault.
  for (const std::string& bad :
       {(vault() / "tasks/b.md").string(), std::string("C:tasks/a.md"),
        std::string("c:/vault/tasks/a.md"), std::string("//host/tasks/a.md"),
        std::string("tasks\\a.md"), std::string("\\\\host\\tasks\\a.md")}) {
    EXPECT_FALSE(resolve(YamlValue::string(bad))) << bad;
  }
  EXPECT_FALSE(resolve(YamlValue::string("tasks/../x.md")));
  EXPECT_FALSE(resolve(YamlValue::string("../other/x.md")));
  // Shares its first letters with tasks but is a different folder.
  EXPECT_FALSE(resolve(YamlValue::string("tasksx/a.md")));
  EXPECT_FALSE(resolve(YamlValue::string("")));
  EXPECT_FALSE(resolve(YamlValue::integer(3)));
  EXPECT_FALSE(resolve_amend_target(vault(), nullptr));
}

TEST_F(AmendVault, OpenAmendmentIsPendingOrSnoozedForExactlyThatField) {
  auto card = [&](std::string_view stem, std::string_view status, std::string_view changes) {
    put(std::string("approvals/") + std::string(stem) + ".md",
        std::string("---\ntype: approval\nkind: amend\nstatus: ") + std::string(status) +
            "\ntarget: tasks/a.md\nchanges: " + std::string(changes) + "\n---\n");
  };
  // Neither of the first two cards may match: a1 changes a second field besides `due`, and a2 is
  // already rejected.
  card("a1", "snoozed", "{due: {from: 1, to: 2}, status: {from: a, to: b}}");
  card("a2", "rejected", "{due: {from: 1, to: 2}}");
  EXPECT_FALSE(find_open_amendment(vault(), "tasks/a.md", "due"));
  card("a3", "snoozed", "{due: {from: 1, to: 2}}");
  EXPECT_EQ(find_open_amendment(vault(), "tasks/a.md", "due"), vault() / "approvals/a3.md");
  // a3 is still there and still matches, so getting a4 shows that pending goes before snoozed.
  card("a4", "pending", "{due: {from: 1, to: 3}}");
  EXPECT_EQ(find_open_amendment(vault(), "tasks/a.md", "due"), vault() / "approvals/a4.md");
  EXPECT_FALSE(find_open_amendment(vault(), "tasks/b.md", "due"));
}

TEST_F(AmendVault, ArchivedPastTargetOnlyForMailDueCards) {
  put("archive/essay.md", "---\nstatus: archived\narchived_reason: imported-past\n---\n");
  put("archive/other.md", "---\nstatus: archived\narchived_reason: done\n---\n");
  // Ends with a line break so that each case can add its own target or append lines.
  const std::string base = "created_by: mail\nchanges: {due: {from: null, to: 2026-03-09}}\n";
  const auto found = find_archived_past_target(vault(), fm(base + "target: archive/essay.md\n"));
  EXPECT_EQ(found, vault::resolve_real_path(vault()) / "archive/essay.md");
  EXPECT_FALSE(find_archived_past_target(vault(), fm(base + "target: archive/other.md\n")));
  EXPECT_FALSE(find_archived_past_target(
      vault(), fm("created_by: lms\nchanges: {due: {from: null, to: 2026-03-09}}\n"
                  "target: archive/essay.md\n")));
  // One appended line is enough to disqualify the card, even with the right creator and a single
  // `due` change.
  EXPECT_FALSE(
      find_archived_past_target(vault(), fm(base + "append: [x]\ntarget: archive/essay.md\n")));
  EXPECT_FALSE(find_archived_past_target(
      vault(), fm("created_by: mail\nchanges: {due: {to: 1}, status: {to: a}}\n"
                  "target: archive/essay.md\n")));
  // No target is given: this check looks only at the creator, the changes and the append lines.
  EXPECT_TRUE(is_mail_due_only_card(fm(base)));
  EXPECT_TRUE(path_in_archive(vault(), vault::resolve_real_path(vault()) / "archive/x/y.md"));
  // A sibling folder whose name merely begins with "archive" is outside it.
  EXPECT_FALSE(path_in_archive(vault(), vault::resolve_real_path(vault()) / "archived/y.md"));
}

}  // namespace
}  // namespace brisol::approvals
