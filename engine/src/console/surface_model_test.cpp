/*
 * Pins the JSON form of the console's `Surface` and the revision hashed from it. The tests set a
 * few fields, leave the rest at their defaults, and look at the result either as a `JsonValue`,
 * where a missing key and a null one can be told apart, or as canonical text, where number kinds
 * and key order show. The last test holds the two writers together: `surface_document` must give
 * the very bytes that `surface_to_json` gives once the revision is set.
 */
#include "console/surface_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "text/canonical_json.hpp"

namespace brisol::console {
namespace {

std::string text_of(const Surface& s) { return canonical_json(surface_to_json(s)); }

TEST(SurfaceModel, ViewNamesAreExactAndOnlyTheFourListViewsHaveAList) {
  // The bound is the number of `SurfaceView` enumerators, `Today` = 0 to `Runs` = 8; a view added
  // at the end goes untested until it is raised.
  for (int i = 0; i < 9; ++i) {
    const auto view = static_cast<SurfaceView>(i);
    EXPECT_EQ(parse_view(view_name(view)), view);
  }
  EXPECT_FALSE(parse_view("Today"));
  // View names are spelled with hyphens; the underscore form is only a member name in `Surface`.
  EXPECT_FALSE(parse_view("good_to_know"));
  EXPECT_TRUE(is_list_view(SurfaceView::All));
  EXPECT_FALSE(is_list_view(SurfaceView::GoodToKnow));
}

TEST(SurfaceModel, OptionalKeysAreOmittedAndNullKeysAreWritten) {
  Surface s;
  JsonValue v = surface_to_json(s);
  EXPECT_TRUE(v.contains("list") && v["list"].is_null());
  EXPECT_FALSE(v.contains("moved"));
  EXPECT_FALSE(v.contains("grades"));
  EXPECT_FALSE(v["issues_panel"].contains("sources"));
  EXPECT_FALSE(v["the_day"].contains("all_day_uids"));
  EXPECT_TRUE(v["topline"]["generated_at"].is_null());
  // The nine views and `undated`, which has a count but no view; the runs are counted as
  // `runs_warn`.
  EXPECT_EQ(v["nav_counts"].size(), 10u);

  s.coming_up = {ComingUpItem{.uid = "u1"}, ComingUpItem{.uid = "u2", .accepted = true}};
  s.decisions.cards = {DecisionCard{.id = "c1"}, DecisionCard{.id = "c2", .from = "a@b"}};
  s.the_day.all_day = {"Holiday", "Fair"};
  // An unset uid is written as null instead of being dropped, so the second uid stays second, like
  // its title in `all_day`.
  s.the_day.all_day_uids = {std::nullopt, "ics:1"};
  s.moved = Moved{.to = {.afternoon = 2}, .dropped = 0, .text = "2 items moved"};
  s.list = ListPanel{.horizon = "week"};
  v = surface_to_json(s);
  EXPECT_FALSE(v["coming_up"][0].contains("accepted"));
  EXPECT_EQ(v["coming_up"][1]["accepted"], true);
  EXPECT_FALSE(v["decisions"]["cards"][0].contains("from"));
  EXPECT_TRUE(v["decisions"]["cards"][0]["expires"].is_null());
  EXPECT_EQ(v["decisions"]["cards"][1]["from"], "a@b");
  EXPECT_FALSE(v["decisions"]["cards"][1].contains("evidence"));
  EXPECT_EQ(canonical_json(v["the_day"]["all_day_uids"]), "[null, \"ics:1\"]");
  // Zero counts are written too, and the keys come out sorted, whatever order the struct declares
  // them in.
  EXPECT_EQ(canonical_json(v["moved"]),
            "{\"dropped\": 0, \"text\": \"2 items moved\", \"to\": {\"afternoon\": 2, "
            "\"evening\": 0, \"morning\": 0}}");
  EXPECT_EQ(v["list"]["horizon"], "week");
}

TEST(SurfaceModel, NumbersKeepTheirKindsAndNonFiniteFloatsBecomeNull) {
  Surface s;
  // `runway_days` is a double in the topline but an integer in a gauge point, so the same 3 must
  // read 3.0 in one and 3 in the other. The searched texts include neighbours to tell the places
  // apart: sorted keys put `status_word` next in the topline, while in a gauge point `runway_days`
  // comes last.
  s.topline.runway_days = 3.0;
  s.gauge.points = {GaugePoint{.date = "2026-03-04", .runway_days = 3, .deficit_hours = 1.5}};
  // JSON has no NaN or infinity, so writing these as they are would make the document unreadable.
  s.meter.spill_hours = std::numeric_limits<double>::quiet_NaN();
  s.verdict.must_hours = std::numeric_limits<double>::infinity();
  const std::string text = text_of(s);
  EXPECT_NE(text.find("\"runway_days\": 3.0, \"status_word\""), std::string::npos);
  EXPECT_NE(text.find("\"must_count\": 0, \"runway_days\": 3}"), std::string::npos);
  EXPECT_NE(text.find("\"spill_hours\": null"), std::string::npos);
  EXPECT_NE(text.find("\"must_hours\": null"), std::string::npos);
  EXPECT_NE(text.find("\"schema\": 1"), std::string::npos);
}

TEST(SurfaceModel, NoteTextsAlwaysGiveValidJson) {
  Surface s;
  s.unreadable = {std::string("tasks/bad\xff\xfe name.md"), "line\nbreak\x01"};
  // 0xC3 opens a two-byte sequence that is cut short here; it must be replaced inside a carried
  // `JsonValue` as well as in plain strings.
  s.delta.records = {DeltaRecord{.ts = "t", .new_value = JsonValue(std::string("a\xc3"))}};
  const std::string text = text_of(s);
  EXPECT_NE(text.find("tasks/bad\xef\xbf\xbd"), std::string::npos);
  EXPECT_NE(text.find("line\\nbreak\\u0001"), std::string::npos);
  EXPECT_TRUE(parse_json(text).has_value());
  // The text reads back and is valid UTF-8 throughout.
  const JsonValue back = parse_json(text).value();
  EXPECT_EQ(back["delta"]["records"][0]["new"], "a\xef\xbf\xbd");
}

TEST(SurfaceModel, TheRevisionIgnoresTheClockButNothingElse) {
  Surface a;
  a.view = "today";
  a.now = "2026-03-04T08:00";
  a.topline.engine_build = "abc1234";
  Surface b = a;
  b.now = "2026-03-04T21:30";
  // The revision is no part of its own hash, so a leftover one must not change it.
  b.revision = "whatever";
  const std::string rev = surface_revision(a);
  EXPECT_EQ(rev.size(), 12u);
  EXPECT_EQ(rev.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(surface_revision(b), rev);
  b.topline.engine_build = "pinned";
  EXPECT_NE(surface_revision(b), rev);
  Surface c = a;
  c.view = "week";
  EXPECT_NE(surface_revision(c), rev);
  EXPECT_EQ(surface_revision_text(a).find("\"now\""), std::string::npos);
}

TEST(SurfaceModel, TheDocumentIsTheCanonicalJsonOfTheSurfaceWithItsRevision) {
  Surface plain;
  plain.view = "today";
  plain.now = "2026-03-04T08:00";
  plain.revision = "stale";
  // Keys that sort before, between and after `now` and `revision`, optional keys present, and
  // texts that are cleaned on the way out.
  Surface full = plain;
  // `grades` and `moved` sort before `now`, `recommended` falls between it and `revision`, and
  // `unreadable` and `warnings` come after.
  full.moved = Moved{.to = {.morning = 1}, .dropped = 2, .text = "1 item moved"};
  full.grades = {GradeRow{}};
  full.warnings = {"bad\xff line", "quote \" and \\"};
  full.unreadable = {"tasks/x\x01.md"};
  // The row panels are written straight from their rows: every member of a row, set and unset.
  SurfaceRow bare;
  SurfaceRow set{.id = "t-1",
                 .slug = "essay",
                 .title = "Essay \"draft\" \xe2\x80\x94 caf\xc3\xa9 \xff",
                 .course = "HIST 101",
                 .source_tag = "lms",
                 .due = "2026-03-05T23:59",
                 .due_short = "3/5",
                 .start_by = "3/4",
                 .slack_days = -0.5,
                 .overdue_start = true,
                 .hours = 2.5,
                 .progress_pct = 40,
                 .importance = 5,
                 .importance_reason = "final",
                 .effort_source = "estimate",
                 .effort_confidence = "low",
                 .status = "active",
                 .judged = true,
                 .oversized = true,
                 .amend_badge = AmendBadge{.fields = {"due"},
                                           .proposal = "appr_1",
                                           .urgency = "increases",
                                           .age_days = 2,
                                           .sentence = "a proposal would move due to 3/6"},
                 .flag_text = "flag",
                 .merge_text = "merge",
                 .conflict_text = "\u26a0 conflicts with x",
                 .why = "start by 3/4",
                 .urgency = "od"};
  // A slack that is set but not finite must end as null, like an unset one.
  SurfaceRow odd = set;
  odd.slack_days = std::numeric_limits<double>::quiet_NaN();
  odd.hours = std::numeric_limits<double>::infinity();
  odd.amend_badge.reset();
  full.must_do.groups = {
      RowGroup{.label = "Overdue", .count = 2, .hours = 2.5, .rows = {set, bare}},
      RowGroup{.label = "Later"}};
  full.must_do.total_count = 2;
  full.must_do.total_hours = 2.5;
  full.must_do.amendments = {AmendmentRow{.target_title = "Essay", .due_move = "3/6"}};
  full.must_do.empty_text = "none";
  full.recommended.commitments = {CommitmentHours{.name = "work", .hours = 4}};
  full.recommended.rows = {RecommendedRow{.row = odd, .take_hours = 1, .of_hours = 2, .why = "w"}};
  full.recommended.spare_hours = 0.5;
  // Only this surface has a `list`; in the others the key is written as null.
  Surface listed = full;
  listed.list = ListPanel{.horizon = "all",
                          .count = 3,
                          .hours = 1.25,
                          .rows = {bare, set, odd},
                          .unreadable = {"tasks/y.md"},
                          .empty_text = "empty"};
  // `plain` starts with a stale revision and `Surface{}` with an empty one, so both show that
  // `surface_document` sets the field whatever it held.
  for (const Surface& surface : {plain, full, listed, Surface{}}) {
    Surface expected = surface;
    expected.revision = surface_revision(surface);
    Surface got = surface;
    EXPECT_EQ(surface_document(got), text_of(expected));
    EXPECT_EQ(got.revision, expected.revision);
  }
}

}  // namespace
}  // namespace brisol::console
