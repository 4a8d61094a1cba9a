/*
 * Checks which drafts come out of small hand-made calendars, which courses stay without a class,
 * which course-code warnings are kept, and where a moved class is led. The proposal tests go
 * through `propose`, which fixes the run date and the course map, so a case states only what
 * differs. The series come from one builder that gives them weekly rules and dated instances. The
 * last test first walks a series file into SeriesProposals and then calls match_class_to_series on
 * them.
 */
#include "commitments/proposals.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/test_dates.hpp"
#include "text/literals.hpp"

namespace brisol::commitments {
namespace {

using testing::TempDir;
using testing::write_file;

// A Tuesday. Tests on ended series and on moved classes depend on dates just before, on or after
// it.
const Date kProposalsRunDate = ymd(2025, 3, 4);

// Builds a weekly series that began on 13 January 2025 and has no end. Tests change `first`,
// `until` or `where` afterwards; the instances do not follow such a change.
brisol::calendar::CalendarSeries series(std::string uid, std::string title,
                                        std::vector<brisol::calendar::MeetsEntry> meets,
                                        std::string calendar = "school") {
  brisol::calendar::CalendarSeries s;
  s.source_uid = std::move(uid);
  s.calendar = std::move(calendar);
  s.title = std::move(title);
  s.rule = brisol::calendar::SeriesRule{"WEEKLY", 1, std::nullopt, std::nullopt};
  s.has_master = true;
  s.first = ymd(2025, 1, 13);
  s.last_seen = kProposalsRunDate;
  for (const auto& entry : meets) {
    for (const auto& day : entry.days) {
      // Dereferenced without a check, so the day keys a test passes must be real weekday keys.
      const int index = *weekday_key_index(day);
      // Two weeks of instances from the run date's Monday.
      for (int week = 0; week < 2; ++week) {
        // Counted from Monday 3 March: "wed" has index 2 and gives 5 and 12 March.
        const Date d = *add_days(ymd(2025, 3, 3), index + 7 * week);
        s.instances.push_back({d, entry.start, entry.end});
      }
    }
  }
  // The loops add both weeks of one weekday before the next weekday, so the dates are out of order
  // until this sort.
  std::sort(s.instances.begin(), s.instances.end(),
            [](const auto& a, const auto& b) { return a.date < b.date; });
  // Moved only now, because the loops above still read `meets`.
  s.meets = std::move(meets);
  return s;
}

const brisol::calendar::MeetsEntry kMondayWednesday{{"mon", "wed"}, hm(9, 30), hm(10, 45)};

// Two spellings lead to one slug, so titles written "CS 101" and "CS101" can end up as the same
// course.
courses::CourseMap course_map() {
  courses::CourseMap m;
  m.aliases = {{"CS101", "cs-101"}, {"CS-101", "cs-101"}};
  return m;
}

// Keeps the order of the drafts, so comparing with a list checks the sorting as well as the
// content.
std::vector<std::string> uids_of(const std::vector<CommitmentDraft>& drafts) {
  std::vector<std::string> out;
  for (const auto& d : drafts) out.push_back(d.source_uid);
  return out;
}

// Office hours are skipped by default, as in the planning run, and no recurring names are given.
std::vector<CommitmentDraft> propose(const std::vector<brisol::calendar::CalendarSeries>& all,
                                     const CommitmentSet& loaded = {}, bool skip_oh = true,
                                     const WeekTemplate& week = {},
                                     const std::set<std::string>& change_uids = {}) {
  return build_commitment_proposals(all, loaded, course_map(), {}, week, change_uids,
                                    kProposalsRunDate, skip_oh);
}

TEST(CommitmentProposals, ASeriesBecomesADraft) {
  brisol::calendar::CalendarSeries lecture =
      series("ics-series:a", "CS 101 Lecture", {kMondayWednesday});
  lecture.where = "Hall 1";
  const auto drafts = propose({lecture});
  ASSERT_EQ(drafts.size(), 1u);
  // The fields are positional. `from` is the builder's 13 January, `until` stays empty, and the
  // level follows from the kind "class".
  const CommitmentDraft expected{"class",          "CS 101 Lecture", {kMondayWednesday},
                                 "ics-series:a",   "cs-101",         "Hall 1",
                                 ymd(2025, 1, 13), std::nullopt,     CommitmentLevel::Hard};
  EXPECT_EQ(drafts[0], expected);
}

TEST(CommitmentProposals, DeclinesAndChangeCardsBlockEqualShapesInAnyOrder) {
  const brisol::calendar::MeetsEntry other{{"tue"}, hm(9, 30), hm(10, 45)};
  // The same class on two feeds under two uids; whichever uid is declined, both stay away.
  for (const std::string declined : {"ics-series:a", "ics-series:b"}) {
    CommitmentSet loaded;
    loaded.declined = {declined};
    const auto drafts =
        propose({series("ics-series:a", "CS 101 Lecture", {kMondayWednesday}),
                 series("ics-series:b", "CS101 - Lecture", {kMondayWednesday}, "other"),
                 series("ics-series:c", "Chess club", {other})},
                loaded);
    EXPECT_EQ(uids_of(drafts), std::vector<std::string>{"ics-series:c"}) << declined;
  }
  // The change card names only `b`, yet `a` has the same shape and must go too.
  const auto drafts = propose({series("ics-series:a", "CS 101 Lecture", {kMondayWednesday}),
                               series("ics-series:b", "CS 101 Lecture", {kMondayWednesday})},
                              {}, true, {}, {"ics-series:b"});
  EXPECT_TRUE(drafts.empty());
  // A confirmed commitment with the same shape also blocks it.
  CommitmentSet confirmed;
  // The title "Intro" differs from the series title and no source_uid is given, so the block has
  // to come from the shape: same kind, course and slots.
  confirmed.commitments.push_back(
      Commitment{"", "commitments/x.md", "class", "Intro", {kMondayWednesday}, "cs-101"});
  EXPECT_TRUE(
      propose({series("ics-series:a", "CS 101 Lecture", {kMondayWednesday})}, confirmed).empty());
}

TEST(CommitmentProposals, TwinSeriesGiveOneProposalPreferringGoogle) {
  // The cases go down the preference key one field at a time. The google calendar wins although
  // "a-school" sorts before it; then the smaller calendar wins although its uid is the larger;
  // then, on one calendar, the smaller uid wins. The last case is settled earlier, in
  // series_by_source_uid.
  struct Case {
    std::vector<brisol::calendar::CalendarSeries> all;
    std::string winner;
  } cases[] = {
      {{series("gcal-series:z", "CS 101 Lecture", {kMondayWednesday}, "google:primary"),
        series("ics-series:a", "CS 101 Lecture", {kMondayWednesday}, "a-school")},
       "gcal-series:z"},
      {{series("ics-series:b", "CS 101 Lecture", {kMondayWednesday}, "a-school"),
        series("ics-series:a", "CS 101 Lecture", {kMondayWednesday}, "b-school")},
       "ics-series:b"},
      {{series("ics-series:b", "CS 101 Lecture", {kMondayWednesday}, "school"),
        series("ics-series:a", "CS 101 Lecture", {kMondayWednesday}, "school")},
       "ics-series:a"},
      // One uid under two calendars: the google copy is the one kept.
      {{series("ics-series:a", "CS 101 Lecture", {kMondayWednesday}, "a-school"),
        series("ics-series:a", "CS 101 Lecture", {kMondayWednesday}, "google:x")},
       "ics-series:a"},
  };
  for (const auto& c : cases) {
    const auto drafts = propose(c.all);
    EXPECT_EQ(uids_of(drafts), std::vector<std::string>{c.winner});
  }
}

TEST(CommitmentProposals, EndedSeriesAndOfficeHours) {
  brisol::calendar::CalendarSeries ended =
      series("ics-series:a", "CS 101 Lecture", {kMondayWednesday});
  // One day before the run date, so the series is over; the next step moves the end to the run
  // date itself, which still counts.
  ended.until = ymd(2025, 3, 3);
  EXPECT_TRUE(propose({ended}).empty());
  ended.until = kProposalsRunDate;
  EXPECT_EQ(propose({ended}).size(), 1u);

  const auto oh = series("ics-series:o", "Office Hours", {kMondayWednesday});
  EXPECT_TRUE(propose({oh}, {}, true).empty());
  const auto drafts = propose({oh}, {}, false);
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].kind, "office-hours");
  EXPECT_EQ(drafts[0].level, CommitmentLevel::Optional);
}

// Sleep from 23:00 to 07:00 on all days gives each day both bounds, and equal hours fold into one
// entry. The other cases set one side and take the other from the default template, 08:00 or
// 18:00. A wake-up ending at 17:30 leaves 30 minutes before 18:00, less than the smallest block,
// so there is no window.
TEST(CommitmentProposals, PlanningDayWindowFromWakeAndSleep) {
  const std::vector<std::string> all_days{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  const std::vector<std::string> weekdays{"mon", "tue", "wed", "thu", "fri"};
  struct Case {
    std::string name;
    std::vector<brisol::calendar::CalendarSeries> all;
    std::vector<brisol::calendar::MeetsEntry> window;  // empty: no planning-day proposal
  } cases[] = {
      {"sleep all week",
       {series("ics-series:s", "Sleep", {{all_days, hm(23, 0), hm(7, 0)}})},
       {{all_days, hm(7, 0), hm(23, 0)}}},
      {"wake up on weekdays",
       {series("ics-series:w", "Wake up", {{weekdays, hm(6, 30), hm(6, 45)}})},
       {{weekdays, hm(6, 45), hm(18, 0)}}},
      {"a bedtime after midnight",
       {series("ics-series:b", "Bedtime", {{{"tue"}, hm(0, 30), hm(0, 45)}})},
       {{{"mon"}, hm(8, 0), hm(23, 59)}}},
      {"too short", {series("ics-series:w", "Wake up", {{{"mon"}, hm(17, 0), hm(17, 30)}})}, {}},
  };
  for (const auto& c : cases) {
    const auto drafts = propose(c.all);
    // An empty window stands for no draft at all, since a marker series never becomes a weekly
    // draft of its own.
    if (c.window.empty()) {
      EXPECT_TRUE(drafts.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(drafts.size(), 1u) << c.name;
    EXPECT_EQ(drafts[0].kind, "planning-day");
    EXPECT_EQ(drafts[0].title, "Your day");
    EXPECT_EQ(drafts[0].level, CommitmentLevel::Optional);
    EXPECT_EQ(drafts[0].source_uid, "window:" + c.all[0].source_uid) << c.name;
    EXPECT_EQ(drafts[0].meets, c.window) << c.name;
  }

  const auto sleep = series("ics-series:s", "Sleep", {{all_days, hm(23, 0), hm(7, 0)}});
  CommitmentSet with_day;
  // An empty commitment will do, since only the presence of a planning day is looked at.
  with_day.planning_day = Commitment{};
  EXPECT_TRUE(propose({sleep}, with_day).empty());
  CommitmentSet declined;
  // The decline is the bare key "window", not the "window:" source with its uids, so it holds
  // whichever markers the calendar has.
  declined.declined = {"window"};
  EXPECT_TRUE(propose({sleep}, declined).empty());
}

// Two files share the slug cs-101, one by its file name and one by its field. The archived note is
// left out, a blank status passes as active, and the notes with broken or absent frontmatter are
// passed over without stopping the list.
TEST(CommitmentProposals, ActiveCoursesAndThoseWithoutClass) {
  TempDir vault;
  write_file(vault.path() / "courses/cs-101.md", "---\ntitle: '  Intro   to CS '\n---\n");
  write_file(vault.path() / "courses/b.md", "---\nslug: cs-101\ntitle: Another\n---\n");
  write_file(vault.path() / "courses/math.md", "---\nstatus: active\nname: Calculus\n---\n");
  write_file(vault.path() / "courses/old.md", "---\nstatus: archived\n---\n");
  write_file(vault.path() / "courses/bad.md", "---\n[unclosed\n---\n");
  write_file(vault.path() / "courses/plain.md", "---\nstatus: ' '\n---\n");
  write_file(vault.path() / "courses/loose.md", "no frontmatter\n");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // "Another" is kept for cs-101 because it sorts before "Intro to CS". The note `plain` has
  // neither slug nor title, so its file name serves as both.
  EXPECT_EQ(list_active_courses(vault.path()),
            (Pairs{{"cs-101", "Another"}, {"math", "Calculus"}, {"plain", "plain"}}));
  EXPECT_TRUE(list_active_courses(vault.path() / "nowhere").empty());

  // A class proposal for CS 101 and a class commitment with MATH 221 in its title leave only
  // plain.
  courses::CourseMap map = course_map();
  // Lets the code in the title "MATH 221 lecture" lead to the slug `math`; that commitment has no
  // course field to go by.
  map.aliases["MATH221"] = "math";
  const std::vector<Commitment> confirmed{
      Commitment{"", "commitments/m.md", "class", "MATH 221 lecture", {kMondayWednesday}}};
  const std::vector<CommitmentDraft> drafts{
      CommitmentDraft{"class", "CS 101", {kMondayWednesday}, "u", "cs-101"}};
  EXPECT_EQ(courses_without_class(vault.path(), confirmed, drafts, map),
            (Pairs{{"plain", "plain"}}));
  EXPECT_TRUE(course_has_class(confirmed, "math", map.aliases));
  // Only confirmed commitments are asked here, so the class proposal for CS 101 does not count,
  // unlike in courses_without_class.
  EXPECT_FALSE(course_has_class(confirmed, "cs-101", map.aliases));
}

TEST(CommitmentProposals, CodeConflictWarningsForCalendarTitles) {
  // Only the first has a code that occurs in the title. The second names a code no title has, the
  // third lacks the prefix, and the fourth has an empty code, which would otherwise match any
  // title.
  const std::vector<std::string> warnings{
      "code CS101: claimed by both cs-101 and cs-101b; dropped",
      "code BIO2: claimed by both bio-a and bio-b; dropped",
      "something else",
      "code : claimed by both a and b; dropped",
  };
  EXPECT_EQ(select_code_conflict_warnings(
                warnings, {series("ics-series:a", "CS 101 Lecture", {kMondayWednesday})}),
            std::vector<std::string>{warnings[0]});
}

// The SeriesProposals of a list of series, as the rank run walks them.
std::vector<SeriesProposal> walk(const SeriesFile& file, const courses::CourseMap& map) {
  static const std::vector<std::string> kNoNames;
  SeriesCandidates it{file, map, kNoNames};
  std::vector<SeriesProposal> out;
  while (auto p = next_series_candidate(it)) out.push_back(std::move(*p));
  return out;
}

// The printed text has its keys in alphabetical order, so it cannot show the order in the mapping;
// the test below checks that on the mapping itself.
std::string flow(const YamlValue& value) { return yaml_literal_text(value); }

TEST(CommitmentProposals, AClassMovesToTheSeriesThatContinuesIt) {
  const brisol::calendar::MeetsEntry tue_thu{{"tue", "thu"}, hm(9, 30), hm(10, 45)};
  // The backslash in the path and the spaces around "Hall 1" are deliberate: the change must come
  // out with "/" and with the place trimmed.
  Commitment lecture{"cmt_1",          "commitments\\cs-101.md", "class",
                     "CS 101 Lecture", {kMondayWednesday},       "cs-101",
                     " Hall 1 ",       "ics-series:old"};
  SeriesFile file;
  // The replacement in another room; a later one; one of another course; the old one itself.
  brisol::calendar::CalendarSeries next = series("ics-series:next", "CS 101 Lecture", {tue_thu});
  next.where = "Hall 2";
  next.first = ymd(2025, 3, 4);
  // Also a fit for the class, but it starts six days after `next`, so it is chosen only once
  // `next` is ruled out.
  brisol::calendar::CalendarSeries later =
      series("ics-series:later", "CS 101 Lecture", {{{"fri"}, hm(8, 0), hm(9, 0)}});
  later.first = ymd(2025, 3, 10);
  brisol::calendar::CalendarSeries other = series("ics-series:math", "MATH 221", {tue_thu});
  other.first = ymd(2025, 3, 4);
  brisol::calendar::CalendarSeries same = series("ics-series:old", "CS 101 Lecture", {tue_thu});
  file.series = {next, later, other, same};
  const courses::CourseMap map = course_map();
  const auto proposals = walk(file, map);

  // Captures `lecture` by reference, so the edits further down take effect in later calls.
  auto match = [&](HeldFields held, std::optional<Date> start = ymd(2025, 3, 1),
                   std::set<std::string> declined = {}) {
    return match_class_to_series(lecture, map, proposals, "ics-series:old", start,
                                 kProposalsRunDate, declined, {}, held);
  };
  // Both `next` and `later` pass the filters; 4 March comes before 10 March, so `next` is taken.
  auto change = match({});
  ASSERT_TRUE(change);
  EXPECT_EQ(change->target, "commitments/cs-101.md");
  EXPECT_EQ(change->source_uid, "ics-series:old");
  EXPECT_EQ(change->title, "CS 101 Lecture");
  EXPECT_EQ(flow(change->now),
            "{meets: [{days: [tue, thu], end: '10:45', start: '09:30'}], source_uid: "
            "'ics-series:next', where: Hall 2}");
  EXPECT_EQ(flow(change->was),
            "{meets: [{days: [mon, wed], end: '10:45', start: '09:30'}], source_uid: "
            "'ics-series:old', where: Hall 1}");
  // Key order is meets, where, source_uid.
  ASSERT_EQ(change->now.as_mapping().size(), 3u);
  EXPECT_EQ(change->now.as_mapping()[1].first.as_string(), "where");

  // Held fields are left out; source_uid always comes.
  change = match({.meets = true, .where = true});
  // With both fields held there is still a change, because the new source_uid has to reach the
  // note.
  ASSERT_TRUE(change);
  EXPECT_EQ(flow(change->now), "{source_uid: 'ics-series:next'}");

  // A start after the replacement's first date takes the later series; declined ones never.
  change = match({}, ymd(2025, 3, 5));
  ASSERT_TRUE(change);
  EXPECT_EQ(get_text_or_empty(change->now, "source_uid"), "ics-series:later");
  // The start rules out `next` and the decline rules out `later`, which leaves nothing.
  EXPECT_FALSE(match({}, ymd(2025, 3, 5), {"ics-series:later"}));
  EXPECT_FALSE(match({}, std::nullopt));

  // Same meets as the commitment, or another kind: nothing.
  lecture.meets = {tue_thu};
  // `next` now has the class's own slots and also begins before the start; `later` meets on Friday
  // and still counts as a move.
  change = match({}, ymd(2025, 3, 5));
  ASSERT_TRUE(change);
  // Now `later` has the class's own slots, and with `next` too early no series is left.
  lecture.meets = {{{"fri"}, hm(8, 0), hm(9, 0)}};
  EXPECT_FALSE(match({}, ymd(2025, 3, 5)));
  // Apart from the kind, `next` would fit again here with the default start of 1 March, so the
  // refusal comes from "club" being neither class nor lab.
  lecture.kind = "club";
  EXPECT_FALSE(match({}));
}

}  // namespace
}  // namespace brisol::commitments
