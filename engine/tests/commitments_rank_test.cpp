// Whole-process runs of `rank` over a loopback calendar feed with a weekly class: the commitment
// cards it files within their budgets, the cards it withdraws when their series is gone, and the
// plan file kept for a vault with a planning-day note.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "notes/unfinished_writes.hpp"
#include "support/fake_service.hpp"
#include "support/lecture_feed.hpp"
#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

struct RankVault {
  TempDir dir;
  fs::path vault = dir / "vault";
  FakeService server;
  RankVault() {
    copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault);
    write_file(vault / "courses/cs-101.md", "---\ntitle: Intro to CS\nstatus: active\n---\n");
    write_file(vault / "config/ingest.yaml",
               "timezone: America/Chicago\ncalendars:\n  - name: school\n    ics_url: " +
                   server.base_url() + "/school.ics\n");
    server.reply("/school.ics", FakeReply::text(kLecture));
  }
  static RunOptions at(const std::string& date) {
    RunOptions options{.faketime = date + " 07:00:00", .tz = "America/Chicago"};
    options.env["BRISOL_DEVICE"] = "DESK-7";
    return options;
  }
  ProcessResult rank(const std::string& date) const { return run_rank(vault, date, at(date)); }
  // A student's edit on `date`, so that the journal starts that day.
  void journal_from(const std::string& date) const {
    auto r = run_engine(
        {"write", "--vault", vault.string(), "set", "tasks/history-essay.md", "note=x"}, at(date));
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::vector<std::string> files_in(std::string_view folder) const {
    std::vector<std::string> names;
    if (!fs::exists(vault / folder)) return names;
    for (const auto& e : fs::directory_iterator(vault / folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string text(std::string_view rel) const {
    std::string t = read_file(vault / rel);
    std::erase(t, '\r');
    return t;
  }
  // The message of the newest run's calendar step.
  std::string calendar_message() const {
    std::string newest_end;
    std::string message;
    for (const auto& entry : fs::directory_iterator(vault / "state/runs")) {
      for (const auto& line : lines_of(read_file(entry.path()))) {
        if (line.empty()) continue;
        const JsonValue record = JsonValue::parse(line);
        if (record.at("phase") != "end") continue;
        const std::string ended = record.at("ts").get<std::string>();
        if (ended < newest_end) continue;
        newest_end = ended;
        for (const auto& step : record.at("steps")) {
          if (step.at("name") == "calendar") message = step.at("message").get<std::string>();
        }
      }
    }
    return message;
  }
  // The pending figure of the newest run's approvals step.
  std::int64_t pending() const {
    std::int64_t figure = -1;
    // Day files by name, oldest first: a folder lists its files in no set order.
    std::vector<fs::path> days;
    for (const auto& entry : fs::directory_iterator(vault / "state/runs")) {
      days.push_back(entry.path());
    }
    std::ranges::sort(days);
    for (const fs::path& day : days) {
      for (const auto& line : lines_of(read_file(day))) {
        if (line.empty()) continue;
        const JsonValue record = JsonValue::parse(line);
        if (record.at("phase") != "end") continue;
        for (const auto& step : record.at("steps")) {
          if (step.at("name") == "approvals") figure = step.at("counts").at("pending");
        }
      }
    }
    return figure;
  }
};

TEST(CommitmentsRank, ASeriesCardFromTheJournalsSecondDay) {
  RankVault v;
  auto r = v.rank("2025-03-03");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(v.files_in("approvals"), std::vector<std::string>{});

  v.journal_from("2025-03-03");
  r = v.rank("2025-03-04");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto cards = v.files_in("approvals");
  ASSERT_EQ(cards.size(), 1u);
  const std::string card = v.text("approvals/" + cards[0]);
  EXPECT_TRUE(cards[0].starts_with("commitment-check-cs-101-lecture-")) << cards[0];
  EXPECT_NE(card.find("\nkind: commitment-check\n"
                      "title: CS 101 Lecture · Mon/Wed 9:30–10:45am · a class?\n"
                      "status: pending\nsource_uid: ics-series:cs101\n"
                      "commitment: {course: cs-101, from: '2025-03-03', kind: class, level: hard, "
                      "meets: [{days: [mon, wed], end: '10:45', start: '09:30'}], title: CS 101 "
                      "Lecture, until: null, where: null}\n"
                      "proposed_at: 2025-03-04\nfirst_proposed_at: 2025-03-04\nexpires: null\n"
                      "snooze_until: null\ncreated_by: agent:commitments\nid: appr_"),
            std::string::npos)
      << card;
  EXPECT_TRUE(
      card.ends_with("\n---\n\n**Is this part of your week?** Brisol found it "
                     "repeating on your calendar.\n\nApprove and Brisol never plans "
                     "anything over it.\n\nReject and it's ignored. Either way you "
                     "won't be asked again.\n"))
      << card;
  EXPECT_EQ(v.pending(), 1);
  const auto journal = journal_lines_of(v.vault);
  EXPECT_NE(journal.back().find("\"actor\": \"agent:commitments\""), std::string::npos);
  EXPECT_NE(journal.back().find("\"op\": \"create\""), std::string::npos);

  // Asked once: the next run files nothing new.
  r = v.rank("2025-03-04");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(v.files_in("approvals").size(), 1u);
}

// What a `rank` killed while filing a card leaves: its unfinished-writes file naming the card,
// the card's text under its staged name and, when the kill came after it, the card's create
// record in the journal (copied into the file first); the card itself is not in place.
void leave_killed_card_filing(const RankVault& v, const std::string& card, bool journaled) {
  const fs::path path = v.vault / "approvals" / card;
  const fs::path day = v.vault / "state/journal/2025-03-04.jsonl";
  std::string create;
  std::string rest;
  for (const std::string& line : lines_of(read_file(day))) {
    if (line.empty()) continue;
    const bool mine = line.find("\"op\": \"create\"") != std::string::npos &&
                      line.find("\"path\": \"approvals/" + card + "\"") != std::string::npos;
    (mine ? create : rest) += line + "\r\n";
  }
  ASSERT_FALSE(create.empty());
  if (!journaled) write_file(day, rest);
  constexpr std::int64_t kKilled = 4242;
  write_file(notes::staged_note_path(path, kKilled), read_file(path));
  fs::remove(path);
  write_file(v.vault / "state" / fmt::format("{}{}-0", notes::kUnfinishedWritesPrefix, kKilled),
             "\"approvals/" + card + "\"\r\n" + (journaled ? create : ""));
}

TEST(CommitmentsRank, ACardWhoseFilingAKillCutShortIsFiledOnceOnTheNextRun) {
  for (const bool journaled : {true, false}) {
    SCOPED_TRACE(journaled ? "killed after the create record" : "killed before it");
    RankVault v;
    ASSERT_EQ(v.rank("2025-03-03").exit_code, 0);
    v.journal_from("2025-03-03");
    ASSERT_EQ(v.rank("2025-03-04").exit_code, 0);
    const auto cards = v.files_in("approvals");
    ASSERT_EQ(cards.size(), 1u);
    const std::string filed = v.text("approvals/" + cards[0]);
    leave_killed_card_filing(v, cards[0], journaled);

    // The next run, and one after it: one card for the series, and the journal says so once.
    for (int run = 0; run < 2; ++run) {
      const auto r = v.rank("2025-03-04");
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(v.files_in("approvals"), cards);
      EXPECT_EQ(v.files_in("archive"), std::vector<std::string>{});
      std::size_t creates = 0;
      for (const std::string& line : journal_lines_of(v.vault)) {
        if (line.find("\"op\": \"create\"") != std::string::npos &&
            line.find("\"path\": \"approvals/") != std::string::npos) {
          ++creates;
        }
      }
      EXPECT_EQ(creates, 1u);
      // Finished under the journaled id, or filed afresh when nothing was journaled.
      if (journaled) {
        EXPECT_EQ(v.text("approvals/" + cards[0]), filed);
      }
      for (const char* folder : {"approvals", "state"}) {
        for (const std::string& name : v.files_in(folder)) {
          EXPECT_TRUE(name.find(".staged") == std::string::npos &&
                      !name.starts_with(notes::kUnfinishedWritesPrefix))
              << name;
        }
      }
    }
  }
}

TEST(CommitmentsRank, CourseQuestionsFromTheThirdDayAtMostTwoADay) {
  RankVault v;
  // Three courses, none on the calendar; the lecture is known as another course's.
  for (const char* slug : {"bio-110", "chem-120", "math-221"}) {
    write_file(v.vault / fmt::format("courses/{}.md", slug),
               fmt::format("---\ntitle: Course {}\n---\n", slug));
  }
  v.journal_from("2025-03-03");
  auto r = v.rank("2025-03-04");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const auto& name : v.files_in("approvals"))
    EXPECT_FALSE(name.starts_with("commitment-ask")) << name;

  r = v.rank("2025-03-05");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> asks;
  for (const auto& name : v.files_in("approvals"))
    if (name.starts_with("commitment-ask")) asks.push_back(name);
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[0], "commitment-ask-when-does-course-bio-110-meet.md");
  EXPECT_NE(v.text("approvals/" + asks[0])
                .find("title: When does Course bio-110 meet?\nstatus: pending\n"
                      "source_uid: card:bio-110\ncourse: bio-110\n"),
            std::string::npos);
}

TEST(CommitmentsRank, PendingCardsOfSeriesNoLongerOnTheCalendarAreWithdrawn) {
  const std::string gone =
      "---\ntype: approval\nkind: commitment-check\ntitle: Gone · a club?\nstatus: pending\n"
      "source_uid: 'ics-series:gone'\nproposed_at: 2025-03-01\nfirst_proposed_at: 2025-03-01\n"
      "---\n\nbody\n";
  {
    // A malformed series file switches the withdrawal off for the run.
    RankVault v;
    write_file(v.vault / "approvals/commitment-check-gone.md", gone);
    write_file(v.vault / "state/calendar-series.json", "not json");
    auto r = v.rank("2025-03-04");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(v.files_in("approvals"), std::vector<std::string>{"commitment-check-gone.md"});
    EXPECT_EQ(v.pending(), 1);
  }
  RankVault v;
  write_file(v.vault / "approvals/commitment-check-gone.md", gone);
  auto r = v.rank("2025-03-04");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(v.files_in("approvals"), std::vector<std::string>{});
  EXPECT_NE(v.text("archive/commitment-check-gone.md").find("\nstatus: superseded\n"),
            std::string::npos);
  EXPECT_EQ(v.pending(), 0);
}

TEST(CommitmentsRank, SeriesEndedWithoutAnUntilAskOnlyAboutHardCommitments) {
  RankVault v;
  // Four series the calendar dropped today, none with an until; two kept a last instance.
  write_file(v.vault / "state/calendar-series.json",
             R"({"calendars": {"school": "2025-03-11"}, "ended": {)"
             R"("ics-series:band": {"calendar": "school", "dropped": "2025-03-12", )"
             R"("last_instance": null, "until": null}, )"
             R"("ics-series:choir": {"calendar": "school", "dropped": "2025-03-12", )"
             R"("last_instance": "2025-03-10", "until": null}, )"
             R"("ics-series:club": {"calendar": "school", "dropped": "2025-03-12", )"
             R"("last_instance": "2025-03-10", "until": null}, )"
             R"("ics-series:yoga": {"calendar": "school", "dropped": "2025-03-12", )"
             R"("last_instance": null, "until": null}}, "series": []})");
  const auto commitment = [&](int n, std::string_view slug, std::string_view title,
                              std::string_view level) {
    write_file(v.vault / fmt::format("commitments/{}.md", slug),
               fmt::format("---\nid: cmt_000000000{}\nstatus: confirmed\nkind: club\n"
                           "title: {}\nlevel: {}\nsource_uid: ics-series:{}\n"
                           "meets:\n  - {{days: [mon], start: '18:00', end: '19:00'}}\n---\n",
                           n, title, level, slug));
  };
  commitment(1, "club", "Chess club", "hard");
  commitment(2, "choir", "Choir", "soft");
  commitment(3, "band", "Band", "hard");
  commitment(4, "yoga", "Yoga", "optional");

  auto r = v.rank("2025-03-12");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The hard commitment with a last instance is asked; the card only asks.
  EXPECT_EQ(v.files_in("approvals"),
            std::vector<std::string>{"commitment-check-chess-club-ends-mar-10-update.md"});
  const std::string card = v.text("approvals/commitment-check-chess-club-ends-mar-10-update.md");
  EXPECT_TRUE(
      card.starts_with("---\ntype: approval\nkind: commitment-check\n"
                       "title: Chess club ends Mar 10 · update?\nstatus: pending\n"
                       "source_uid: ics-series:club\ntarget: commitments/club.md\n"
                       "change: {until: '2025-03-10'}\nwas: {until: null}\n"
                       "proposed_at: 2025-03-12\nfirst_proposed_at: 2025-03-12\n"
                       "expires: null\nsnooze_until: null\n"
                       "created_by: agent:commitments\nid: appr_"))
      << card;
  EXPECT_TRUE(
      card.ends_with("\n---\n\n**Has this changed?** Your calendar entry for this now "
                     "looks different.\n\nEnds: now Mar 10, was (not set).\n\nApprove and "
                     "Brisol updates this. Reject and it stays as it is. You won't be "
                     "asked about this change again.\n"))
      << card;
  EXPECT_EQ(v.text("commitments/club.md").find("until"), std::string::npos);
  // The hard one without either date is named once, on the day it was dropped.
  EXPECT_EQ(v.calendar_message(),
            "commitments: ics-series:band ended with no last instance and no until; no end card");

  // The next day: no warning, and no end card asked twice or for anyone else (the lecture's
  // series card comes with the journal's second day).
  r = v.rank("2025-03-13");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(v.calendar_message(), "");
  EXPECT_EQ(v.files_in("approvals"),
            (std::vector<std::string>{
                "commitment-check-chess-club-ends-mar-10-update.md",
                "commitment-check-cs-101-lecture-mon-wed-9-30-10-45am-a-class.md"}));
}

TEST(CommitmentsRank, ThePlanFileFollowsThePlanningDayNote) {
  RankVault v;
  // No planning-day note: the file is left alone.
  write_file(v.vault / "state/plan.json", "old\n");
  ASSERT_EQ(v.rank("2025-03-04").exit_code, 0);
  EXPECT_EQ(read_file(v.vault / "state/plan.json"), "old\n");

  const auto day_note = [&](const std::string& start) {
    write_file(v.vault / "commitments/planning-day.md",
               "---\ntype: commitment\nkind: planning-day\nstatus: confirmed\nwindow: [{days: "
               "[wed], start: '" +
                   start + "', end: '17:00'}]\n---\n");
  };
  day_note("09:00");
  auto r = v.rank("2025-03-04");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(v.vault / "state/plan.json"),
            "{\"date\": \"2025-03-04\", \"end\": \"18:00\", \"start\": \"08:00\"}\n");
  // The next day's first run takes that weekday's window; a later run keeps it.
  ASSERT_EQ(v.rank("2025-03-05").exit_code, 0);
  EXPECT_EQ(read_file(v.vault / "state/plan.json"),
            "{\"date\": \"2025-03-05\", \"end\": \"17:00\", \"start\": \"09:00\"}\n");
  day_note("10:00");
  ASSERT_EQ(v.rank("2025-03-05").exit_code, 0);
  EXPECT_EQ(read_file(v.vault / "state/plan.json"),
            "{\"date\": \"2025-03-05\", \"end\": \"17:00\", \"start\": \"09:00\"}\n");
}

}  // namespace
}  // namespace brisol::testing
