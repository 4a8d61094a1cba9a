/*
 * Checks how a dashboard page and a YAML settings block turn into items, notes, errors and
 * completion reports. summary() writes one homework summary as JSON, vhl_dashboard_page() wraps
 * the list into a page, and the tests hand that page to read_vhl_dashboard() and vhl_progress().
 * The two are run on the same input because they differ: the first needs the settings and can stop
 * with an error, the second takes the page alone.
 */
#include "coursework/vhl_source.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "support/fake_vhl_site.hpp"
#include "support/test_dates.hpp"
#include "text/canonical_json.hpp"
#include "text/literals.hpp"

namespace brisol::coursework {
namespace {

using testing::vhl_dashboard_page;

// Section 12345 is set up in full, while 999 is present with an empty mapping, which the reader
// treats like a section that is not listed at all.
constexpr std::string_view kBlock =
    "{sections: {\"12345\": {course: span-1001, label: Tarea}, \"999\": {}}}";

// percent and estimate are pasted in as raw JSON, so they can be a number, a string or null, and a
// string must bring its own quotes.
std::string summary(std::string_view due, std::string_view section, std::string_view percent,
                    std::string_view estimate = "\"1h 30m\"") {
  return fmt::format(
      "{{\"due_date\": \"{}\", \"detail_url\": \"/courses/77/sections/{}/assignments\", "
      "\"percentage_complete\": {}, \"assignment_count\": 4, \"activities_remaining\": 3, "
      "\"estimated_time\": {}}}",
      due, section, percent, estimate);
}

// "30m 1h" gives nothing because hours must come before minutes, while letter case and outer
// blanks do not matter. Text that does not parse gives an empty optional, not zero hours.
TEST(VhlSource, ReadsEstimatedTimes) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1h 30m", 1.5}, {"45m", 0.75},         {"2 h", 2.0},   {" 1H30M ", 1.5},
      {"", {}},        {"about an hour", {}}, {"30m 1h", {}}, {"  ", {}},
  };
  for (const auto& [text, hours] : cases) EXPECT_EQ(vhl_duration_hours(text), hours) << text;
}

TEST(VhlSource, BuildsAnItemPerConfiguredSummary) {
  std::vector<std::string> notes;
  const std::string page = vhl_dashboard_page("[" + summary("2024-03-05", "12345", "25") + "]");
  auto items = read_vhl_dashboard(page, parse_yaml_literal(kBlock), notes);
  ASSERT_TRUE(items.has_value()) << items.error().message;
  ASSERT_EQ(items->size(), 1u);
  const CourseworkItem& item = items->front();
  EXPECT_EQ(item.uid, "vhl:12345:2024-03-05");
  EXPECT_EQ(item.slug, "span-1001-hausaufgaben-2024-03-05");
  EXPECT_EQ(item.title, "Tarea \u2014 due Tue 03-05 (4 activities)");
  EXPECT_EQ(item.course, "span-1001");
  EXPECT_EQ(item.due, CivilDateTime::at(ymd(2024, 3, 5), 23, 59));
  // The estimated 1.5 hours cover the 75 percent still open, so the whole task is 1.5 / 0.75 = 2.0
  // hours.
  EXPECT_EQ(item.effort_hours, 2.0);
  EXPECT_EQ(item.effort_confidence, "high");
  EXPECT_EQ(item.effort_source, "vendor");
  EXPECT_EQ(item.importance, 3);
  EXPECT_EQ(item.importance_reason, "");
  EXPECT_EQ(item.progress, 25);
  EXPECT_EQ(item.created_by, "vhl");
  EXPECT_EQ(item.body,
            "4 VHL activities, 3 outstanding.\nVHL's own estimate for what remains: **1h 30m**.\n\n"
            "Detail: `/courses/77/sections/12345/assignments`");
  EXPECT_TRUE(notes.empty());
}

// The estimate is for what remains, so the whole is 1.5 / (1 - percent / 100): 99 percent done
// gives 1.5 / 0.01 = 150, and the string "50" gives 3.0. At 100 and 120 the estimate stands
// unscaled, since the formula would divide by zero or turn negative.
TEST(VhlSource, EffortScalesTheRemainderByWhatIsLeft) {
  const std::pair<const char*, double> cases[] = {{"25", 2.0}, {"100", 1.5}, {"99", 150.0},
                                                  {"0", 1.5},  {"120", 1.5}, {"\"50\"", 3.0}};
  for (const auto& [percent, effort] : cases) {
    std::vector<std::string> notes;
    auto items = read_vhl_dashboard(
        vhl_dashboard_page("[" + summary("2024-03-05", "12345", percent) + "]"),
        parse_yaml_literal("{sections: {\"12345\": {label: L}}, importance: \"7\", "
                           "importance_reason: weekly}"),
        notes);
    ASSERT_TRUE(items.has_value()) << percent;
    EXPECT_EQ(items->at(0).effort_hours, effort) << percent;
    EXPECT_EQ(items->at(0).importance, 7);
    EXPECT_EQ(items->at(0).importance_reason, "weekly");
    // With no course in the settings the slug starts with "task" and the item has no course.
    EXPECT_EQ(items->at(0).slug, "task-hausaufgaben-2024-03-05");
    EXPECT_EQ(items->at(0).course, std::nullopt);
  }
}

TEST(VhlSource, SkipsOddSummariesWithANote) {
  const std::string list =
      "[" + summary("2024-03-05", "12345", "25") + "," + summary("2024-03-06", "999", "25") + "," +
      summary("2024-03-07", "4", "25") + "," + summary("2024-02-30", "12345", "25") + "," +
      summary("2024-03-08", "12345", "25", "\"about an hour\"") + "," +
      summary("2024-03-09", "12345", "25", "null") + "," +
      "{\"due_date\": \"2024-03-10\", \"detail_url\": \"/sections/x/\"}]";
  std::vector<std::string> notes;
  auto items = read_vhl_dashboard(vhl_dashboard_page(list), parse_yaml_literal(kBlock), notes);
  ASSERT_TRUE(items.has_value()) << items.error().message;
  EXPECT_EQ(items->size(), 1u);
  // A null estimate is reported as an empty text, and the x in /sections/x/ is no section id.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "section 999 not in config; skipped",
                       "section 4 not in config; skipped",
                       "unreadable due_date '2024-02-30'; skipped",
                       "2024-03-08: unparseable duration: 'about an hour'; skipped",
                       "2024-03-09: unparseable duration: ''; skipped",
                       "2024-03-10: no section id in detail_url; skipped",
                   }));
  // Completion is reported for every readable summary, configured or not.
  const auto reports = vhl_progress(vhl_dashboard_page(list));
  // Two of the seven summaries give no report, the one with the impossible date and the one
  // without a section id. An unreadable estimate does not prevent a report.
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[1], (CompletionReport{"vhl", "vhl:999:2024-03-06", 25.0, 100.0}));
}

TEST(VhlSource, StopsOnAPageOrSettingItCannotRead) {
  using Kind = CourseworkFetchError::Kind;
  const std::string good = "[" + summary("2024-03-05", "12345", "25") + "]";
  struct Case {
    std::string page, block, message;
    Kind kind;
  };
  // Trouble with the page as a whole, such as a missing mount element or a value that is no list,
  // counts as an invalid session; a bad setting or a bad single summary counts as a failed fetch.
  const Case cases[] = {
      {"<html>login</html>", std::string(kBlock),
       "dashboard mount element absent (login page or redirect?)", Kind::kSessionInvalid},
      {"<div class=\"js-student-dashboard-app\"></div>", std::string(kBlock),
       "data-assignment-summaries attribute absent", Kind::kSessionInvalid},
      {vhl_dashboard_page("[1,"), std::string(kBlock), "data-assignment-summaries not valid JSON (",
       Kind::kSessionInvalid},
      {vhl_dashboard_page("{\"a\": 1}"), std::string(kBlock),
       "data-assignment-summaries is dict, not a list", Kind::kSessionInvalid},
      {vhl_dashboard_page("null"), std::string(kBlock),
       "data-assignment-summaries is NoneType, not a list", Kind::kSessionInvalid},
      {vhl_dashboard_page("1.5"), std::string(kBlock),
       "data-assignment-summaries is float, not a list", Kind::kSessionInvalid},
      {vhl_dashboard_page(good), "{sections: [1]}", "config key sections is not a mapping",
       Kind::kFetchFailed},
      {vhl_dashboard_page(good), "{sections: {\"12345\": {}}, importance: high}",
       "importance is not an int", Kind::kFetchFailed},
      {vhl_dashboard_page("[[]]"), std::string(kBlock),
       "a data-assignment-summaries entry is not an object", Kind::kFetchFailed},
      {vhl_dashboard_page("[" + summary("2024-03-05", "12345", "\"ten\"") + "]"),
       std::string(kBlock), "2024-03-05: invalid literal for int() with base 10: 'ten'",
       Kind::kFetchFailed},
  };
  for (const Case& c : cases) {
    std::vector<std::string> notes;
    auto items = read_vhl_dashboard(c.page, parse_yaml_literal(c.block), notes);
    ASSERT_FALSE(items.has_value()) << c.message;
    EXPECT_EQ(items.error().kind, c.kind) << c.message;
    EXPECT_TRUE(items.error().message.starts_with(c.message)) << items.error().message;
    // vhl_progress() never sees the settings, so a page with a good summary may still yield its
    // one report although the block was rejected.
    EXPECT_TRUE(vhl_progress(c.page).size() <= 1u);
  }
}

TEST(VhlSource, ReadsAHugeSummariesAttribute) {
  std::string list = "[";
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) list += ",";
    // The sections run from 100000 to 119999 and none is in kBlock, so each summary leaves one
    // note and makes no item. The 100 blanks only add size.
    list += summary("2024-03-05", std::to_string(100000 + i), "25",
                    "\"1h 30m" + std::string(100, ' ') + "\"");
  }
  list += "]";
  const std::string page = vhl_dashboard_page(list);
  ASSERT_GT(page.size(), 5u << 20);
  std::vector<std::string> notes;
  auto items = read_vhl_dashboard(page, parse_yaml_literal(kBlock), notes);
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(notes.size(), 20000u);
  EXPECT_EQ(vhl_progress(page).size(), 20000u);
}

}  // namespace
}  // namespace brisol::coursework
