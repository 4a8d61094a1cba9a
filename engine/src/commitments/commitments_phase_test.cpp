#include "commitments/commitments_phase.hpp"

#include <gtest/gtest.h>

#include "notes/note_writer.hpp"
#include "support/support.hpp"
#include "support/test_dates.hpp"
#include "support/writer_test_vault.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_emit.hpp"

namespace brisol::commitments {
namespace {

using writer_test::WriterVault;

const Date kPhaseToday = ymd(2025, 3, 12);
const calendar::MeetsEntry kPhaseMonWed{{"mon", "wed"}, hm(9, 30), hm(10, 45)};
const calendar::MeetsEntry kTueThu{{"tue", "thu"}, hm(9, 30), hm(10, 45)};

// A weekly series with two weeks of instances from the Monday of the run's week.
calendar::CalendarSeries weekly(std::string uid, std::string title,
                                const calendar::MeetsEntry& entry) {
  calendar::CalendarSeries s;
  s.source_uid = std::move(uid);
  s.calendar = "school";
  s.title = std::move(title);
  s.rule = calendar::SeriesRule{"WEEKLY", 1, std::nullopt, std::nullopt};
  s.has_master = true;
  s.first = ymd(2025, 1, 13);
  s.last_seen = kPhaseToday;
  for (int week = 0; week < 2; ++week) {
    for (const auto& day : entry.days) {
      s.instances.push_back({*add_days(ymd(2025, 3, 10), *weekday_key_index(day) + 7 * week),
                             entry.start, entry.end});
    }
  }
  std::sort(s.instances.begin(), s.instances.end(),
            [](const auto& a, const auto& b) { return a.date < b.date; });
  s.meets = {entry};
  return s;
}

class CommitmentChanges : public WriterVault {
 protected:
  CommitmentChanges() { map_.aliases = {{"CS101", "cs-101"}}; }

  Commitment lecture() const {
    return Commitment{"cmt_0000000001", "commitments/cs-101-lecture.md",
                      "class",          "CS 101 Lecture",
                      {kPhaseMonWed},   "cs-101",
                      std::nullopt,     "ics-series:a"};
  }
  Commitment club(CommitmentLevel level) const {
    Commitment c{"cmt_0000000002", "commitments/chess-club.md",
                 "club",           "Chess club",
                 {kPhaseMonWed},   std::nullopt,
                 std::nullopt,     "ics-series:c"};
    c.level = level;
    return c;
  }

  // The proposals' now and was mappings in flow form, one "now / was" text per change.
  std::vector<std::string> changes(const std::vector<Commitment>& commitments,
                                   std::set<std::string> read = {"school"}) {
    CommitmentSet loaded;
    loaded.commitments = commitments;
    std::vector<SeriesProposal> proposals;
    static const std::vector<std::string> kNoNames;
    SeriesCandidates walk{file_, map_, kNoNames};
    while (auto p = next_series_candidate(walk)) proposals.push_back(std::move(*p));
    lines_.clear();
    std::vector<std::string> out;
    for (const auto& change : detect_commitment_changes(loaded, file_, proposals, map_, read,
                                                        kPhaseToday, journal_, lines_)) {
      out.push_back(trim_text(dump_yaml_flow(change.now)) + " / " +
                    trim_text(dump_yaml_flow(change.was)));
    }
    return out;
  }

  courses::CourseMap map_;
  SeriesFile file_;
  std::vector<std::string> lines_;
};

TEST_F(CommitmentChanges, ASeriesThatMovedProposesItsNewMeetsUnlessTheStudentHoldsThem) {
  file_.calendars = {{"school", kPhaseToday}};
  calendar::CalendarSeries moved = weekly("ics-series:a", "CS 101 Lecture", kTueThu);
  moved.where = " Hall 2 ";
  file_.series = {moved};
  using V = std::vector<std::string>;
  EXPECT_EQ(changes({lecture()}),
            V{"{meets: [{days: [tue, thu], end: '10:45', start: '09:30'}], where: Hall 2} / "
              "{meets: [{days: [mon, wed], end: '10:45', start: '09:30'}], where: null}"});
  // A calendar not read this run says nothing.
  EXPECT_EQ(changes({lecture()}, {"other"}), V{});

  // The student set meets by hand: only the place is proposed.
  put("commitments/cs-101-lecture.md", "---\nid: cmt_0000000001\n---\n");
  const std::pair<std::string_view, std::string_view> edit[] = {{"meets", "by hand"}};
  ASSERT_TRUE(notes::set_note_fields_cloned(vault(), "commitments/cs-101-lecture.md", edit,
                                            student(), journal_));
  EXPECT_EQ(changes({lecture()}), V{"{where: Hall 2} / {where: null}"});
}

TEST_F(CommitmentChanges, EndedSeriesAskAboutTheEnd) {
  file_.calendars = {{"school", kPhaseToday}};
  using V = std::vector<std::string>;
  const struct {
    std::optional<Date> last_instance;
    std::optional<Date> until;
    Date dropped;
    CommitmentLevel level;
    V want;
    std::size_t warnings;
  } cases[] = {
      // An until less than a week after the last instance is the end.
      {ymd(2025, 3, 1), ymd(2025, 3, 3), kPhaseToday, CommitmentLevel::Hard,
       V{"{until: '2025-03-03'} / {until: null}"}, 0},
      // A week or more later: the last instance.
      {ymd(2025, 3, 1), ymd(2025, 3, 8), kPhaseToday, CommitmentLevel::Hard,
       V{"{until: '2025-03-01'} / {until: null}"}, 0},
      // With an until, any level is asked.
      {ymd(2025, 3, 1), ymd(2025, 3, 3), kPhaseToday, CommitmentLevel::Soft,
       V{"{until: '2025-03-03'} / {until: null}"}, 0},
      // Without an until, only a hard commitment is asked: its last instance is the end.
      {ymd(2025, 3, 1), std::nullopt, kPhaseToday, CommitmentLevel::Hard,
       V{"{until: '2025-03-01'} / {until: null}"}, 0},
      {ymd(2025, 3, 1), std::nullopt, kPhaseToday, CommitmentLevel::Soft, V{}, 0},
      {ymd(2025, 3, 1), std::nullopt, kPhaseToday, CommitmentLevel::Optional, V{}, 0},
      // Without either date: a warning for a hard one, on the day it was dropped only.
      {std::nullopt, std::nullopt, kPhaseToday, CommitmentLevel::Hard, V{}, 1},
      {std::nullopt, std::nullopt, ymd(2025, 3, 11), CommitmentLevel::Hard, V{}, 0},
      {std::nullopt, std::nullopt, kPhaseToday, CommitmentLevel::Soft, V{}, 0},
  };
  for (const auto& c : cases) {
    file_.ended = {{"ics-series:c", EndedSeries{"school", c.dropped, c.last_instance, c.until}}};
    EXPECT_EQ(changes({club(c.level)}), c.want);
    ASSERT_EQ(lines_.size(), c.warnings);
    if (c.warnings) {
      EXPECT_EQ(lines_[0],
                "commitments: ics-series:c ended with no last instance and no until; no end card");
    }
  }

  // A class whose series ended and that goes on in a new series of its course moves there.
  file_.ended = {
      {"ics-series:a", EndedSeries{"school", kPhaseToday, ymd(2025, 3, 5), std::nullopt}}};
  calendar::CalendarSeries next = weekly("ics-series:b", "CS 101 Lecture", kTueThu);
  next.first = ymd(2025, 3, 11);
  file_.series = {next};
  EXPECT_EQ(changes({lecture()}),
            V{"{meets: [{days: [tue, thu], end: '10:45', start: '09:30'}], source_uid: "
              "'ics-series:b'} / {meets: [{days: [mon, wed], end: '10:45', start: '09:30'}], "
              "source_uid: 'ics-series:a'}"});
}

// The read says how it failed; its warning lines are for the student, not for deciding.
TEST(SeriesFileFailure, OnlyMalformedOrUnreadableFilesCount) {
  namespace fs = std::filesystem;
  testing::TempDir vault;
  EXPECT_FALSE(series_file_failed(read_series_file(vault.path())));
  testing::write_file(vault / "state/calendar-series.json", "{not json");
  const SeriesFileRead malformed = read_series_file(vault.path());
  EXPECT_TRUE(series_file_failed(malformed));
  EXPECT_EQ(malformed.failed, SeriesFileError::Kind::kMalformed);
  fs::remove(vault / "state/calendar-series.json");
  fs::create_directories(vault / "state/calendar-series.json");
  const SeriesFileRead unreadable = read_series_file(vault.path());
  EXPECT_EQ(unreadable.failed, SeriesFileError::Kind::kUnreadable);
  EXPECT_FALSE(series_file_failed(SeriesFileRead{
      {}, {"series file: state/calendar-series.json malformed (x); starting empty"}}));
}

}  // namespace
}  // namespace brisol::commitments
