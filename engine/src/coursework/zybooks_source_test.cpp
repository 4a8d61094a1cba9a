/*
 * Checks the zyBooks source on two levels. Plain tests run tables of inputs through the free
 * functions, and the ZybooksCollect fixture runs the whole source against a scripted server and
 * credential store. The fixture's collect helper serves one assignment list, builds a
 * configuration block around a fixed book, clears the recorded output and runs a fresh source.
 * Notes, printed lines and reports land in fixture members, so a test reads them after the call
 * and sets target_ or the session credential before it.
 */
#include "coursework/zybooks_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fake_zybooks.hpp"
#include "support/test_dates.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::coursework {
namespace {

using testing::FakeReply;
using testing::FakeZybooks;

// The parse result is dereferenced unchecked, so pass well-formed YAML only.
YamlValue yaml(std::string_view text) { return *parse_yaml_document(text); }

TEST(ZybooksSource, IntegerReadingOfPoints) {
  const JsonValue list = JsonValue::array({1});
  const struct {
    JsonValue value;
    // A number here is the expected result; a string is the expected error message.
    std::variant<std::int64_t, std::string> want;
  } cases[] = {
      {"1_000", 1000},
      {" -12 ", -12},
      {"ten", "invalid literal for int() with base 10: 'ten'"},
      {"1.5", "invalid literal for int() with base 10: '1.5'"},
      {true, 1},
      {false, 0},
      {nullptr, 0},
      {"", 0},
      {2.9, 2},
      {-2.9, -2},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {list, "int() argument must be a number, not [1]"},
      {JsonValue::object({{"a", 1}}), "int() argument must be a number, not {\"a\":1}"},
      {JsonValue::array(), 0},
  };
  for (const auto& c : cases) {
    const auto got = py_int_json(&c.value);
    // The alternative held by want selects the check: a value comparison or an error comparison.
    if (const auto* n = std::get_if<std::int64_t>(&c.want)) {
      EXPECT_EQ(got, *n) << c.value.dump();
    } else {
      EXPECT_EQ(got.error(), std::get<std::string>(c.want)) << c.value.dump();
    }
  }
  // A null pointer stands for an absent member, which is a separate case from the JSON null in the
  // table.
  EXPECT_EQ(py_int_json(nullptr), 0);
}

// The rows cover the plain product, zero sections, both kinds of rounding, a floor that wins (10 x
// 6 / 60 is 1 h, raised to 2) and a NaN floor that leaves the computed 0.1 alone.
TEST(ZybooksSource, EffortHours) {
  const double nan = std::nan("");
  const struct {
    std::size_t sections;
    double minutes, floor, want;
  } cases[] = {
      {3, 6, 0.25, 0.3},  {0, 6, 0.25, 0.25},
      {4, 5, 0.25, 0.33}, {15, 0.5, 0, 0.12},  // 0.125 rounds to the even 0.12
      {10, 6, 2, 2.0},    {1, 6, nan, 0.1},
  };
  for (const auto& c : cases) {
    // The doubles are compared exactly, so the rounded result must be the same double as the
    // literal in the table.
    EXPECT_EQ(zybooks_effort_hours(c.sections, c.minutes, c.floor), c.want) << c.sections;
  }
}

TEST(ZybooksSource, PlacementAndConfigText) {
  // A has usable settings, B an empty mapping and C a scalar. B and C both fail to map, and only B
  // is rescued by the ignore list.
  const YamlValue courses = yaml("A: {course: x}\nB: {}\nC: 5\n");
  const std::vector<std::string> ignore = {"B", "7"};
  using K = SourcePlacement::Kind;
  EXPECT_EQ(lookup_source_mapping("A", courses, ignore).kind, K::kMapped);
  EXPECT_EQ(lookup_source_mapping("A", courses, ignore).settings, yaml("course: x"));
  EXPECT_EQ(lookup_source_mapping("B", courses, ignore).kind, K::kIgnored);
  EXPECT_EQ(lookup_source_mapping("C", courses, ignore).kind, K::kUnmapped);
  // A null mapping acts as an empty one, and the ignore list is still consulted.
  EXPECT_EQ(lookup_source_mapping("7", YamlValue(), ignore).kind, K::kIgnored);

  // Covers text, the empty string, a number and both booleans: false takes the fallback, while
  // true comes out as "True".
  const YamlValue block = yaml("a: zy\nb: ''\nc: 12\nd: false\ne: true\n");
  EXPECT_EQ(config_text_or(block, "a", "-"), "zy");
  EXPECT_EQ(config_text_or(block, "b", "-"), "-");
  EXPECT_EQ(config_text_or(block, "c", "-"), "12");
  EXPECT_EQ(config_text_or(block, "d", "-"), "-");
  EXPECT_EQ(config_text_or(block, "e", "-"), "True");
  EXPECT_EQ(config_text_or(block, "zz", "-"), "-");
}

TEST(ZybooksSource, ProgressCapsSectionsAndHonoursIncludeFlags) {
  // The argument is spliced between array brackets, so one string may hold several comma-separated
  // assignments, as the null-id case does.
  const auto progress = [](const char* assignment) {
    return zybooks_progress(*parse_json(std::string(R"({"assignments": [)") + assignment + "]}"));
  };
  // The parts add up to 13, which is more than the section totals used below, so the cap shows.
  const std::string scores =
      R"("section_scores": [{"chapter_number": 1, "section_number": 1,
          "participation_earned": 7, "challenge_earned": 6}])";
  // In the third case section 1.1 is capped from 13 to 4, section 2.1 has no score and adds 0 of
  // 3, and the section worth 0 is not counted, which gives 4 of 7. An empty want means no report:
  // no usable id, a total written as text, or a score written as text.
  const struct {
    std::string assignment;
    std::vector<CompletionReport> want;
  } cases[] = {
      {R"({"assignment_id": 5, "sections": [{"chapter_number": 1, "section_number": 1,
          "total_points": 10}], )" +
           scores + "}",
       {{"zybooks", "zybooks:5", 10, 10}}},
      {R"({"assignment_id": 5, "sections": [{"chapter_number": 1, "section_number": 1,
          "total_points": 10, "include_challenges": false}], )" +
           scores + "}",
       {{"zybooks", "zybooks:5", 7, 10}}},
      // Chapter and section compare as texts: "1" matches 1; a section without score earns 0.
      {R"({"assignment_id": "a", "sections": [{"chapter_number": "1", "section_number": 1,
          "total_points": 4}, {"chapter_number": 2, "section_number": 1, "total_points": 3},
          {"chapter_number": 3, "total_points": 0}], )" +
           scores + "}",
       {{"zybooks", "zybooks:a", 4, 7}}},
      {R"({"assignment_id": 5})", {{"zybooks", "zybooks:5", 0, 0}}},
      {R"({"assignment_id": null}, {"title": "x"}, 3)", {}},
      {R"({"assignment_id": 5, "sections": [{"total_points": "10"}]})", {}},
      {R"({"assignment_id": 5, "sections": [{"chapter_number": 1, "section_number": 1,
          "total_points": 10}], "section_scores": [{"chapter_number": 1, "section_number": 1,
          "lab_earned": "7"}]})",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(progress(c.assignment.c_str()), c.want) << c.assignment;
  // The assignment has an id and would be reported on its own; the false success flag alone
  // empties the result.
  EXPECT_TRUE(
      zybooks_progress(*parse_json(R"({"success": false, "assignments": [{"assignment_id": 1}]})"))
          .empty());
}

// A signed-in account with one mapped book, its payload and configuration scripted per test.
class ZybooksCollect : public ::testing::Test {
 protected:
  ZybooksCollect() {
    // The three codes cover the three placements: the helper's configuration maps BOOK and ignores
    // SKIP, and leaves NEW out.
    zy_.serve_account("TOK", 9, {"BOOK", "SKIP", "NEW"});
    credentials_.entries["zy"] = {"me@x.edu", "pw", std::nullopt};
    options_.zybooks =
        ZybooksSite{zy_.api_base(), "https://web.example", std::chrono::milliseconds{5000}};
    // Both callbacks capture this, so they are valid only while the fixture lives.
    options_.read_credential = [this](std::string_view target) {
      return credentials_.read(target);
    };
    options_.print_line = [this](std::string_view line) { printed_.emplace_back(line); };
  }

  // extra_config is appended to the end of the YAML block, so its keys must start at the first
  // column. assignments is spliced in as raw JSON and need not be a list, which lets a test send a
  // malformed one.
  SourceResult collect(const std::string& extra_config, const std::string& assignments) {
    zy_.serve_assignments("BOOK", *parse_json(R"({"assignments": )" + assignments + "}"));
    const YamlValue block = yaml(
        "credential_target: " + target_ +
        "\ncourses: {BOOK: {course: cs-1010, label: CS 1010}}\nignore: [SKIP]\n" + extra_config);
    // Cleared on each call because some tests call this helper repeatedly and the source only
    // appends.
    notes_.clear();
    reports_.clear();
    printed_.clear();
    ZybooksSource source(context_);
    // The fixed zone is behind UTC by six hours in winter and five in summer, which the expected
    // due times rely on.
    return source.collect(block, find_time_zone("America/Chicago"), notes_);
  }

  std::vector<CourseworkItem> items_of(const SourceResult& result) {
    const auto* items = std::get_if<std::vector<CourseworkItem>>(&result);
    if (items == nullptr) {
      // ADD_FAILURE records the failure without returning, since the fatal assertions cannot be
      // used in a function that returns a value. The caller's size check then stops the test
      // before it indexes an empty list.
      ADD_FAILURE() << "not items";
      return {};
    }
    return *items;
  }

  FakeZybooks zy_;
  platform::FakeCredentialStore credentials_;
  CourseworkOptions options_;
  std::vector<CompletionReport> reports_;
  std::optional<std::string> session_target_;
  std::string target_ = "zy";
  // Built from the three members named in its initialiser, so it must be declared after them:
  // members are initialised in declaration order. Reports pushed through the context arrive in
  // reports_.
  SourceContext context_{options_, session_target_, reports_};
  std::vector<std::string> notes_;
  std::vector<std::string> printed_;
};

TEST_F(ZybooksCollect, BuildsItemsWithNotesForWhatItSkips) {
  // Lab stands before Lab 1, so the title "Lab 1 basics" must take the category lab and not first.
  const auto result = collect(
      "categories: {Lab: lab, Lab 1: first, Quiz: quiz}\nimportance: {lab: '4', quiz: 2}\n"
      "effort: {minutes_per_section: '5', floors: {quiz: 1}}\n",
      R"([
        {"assignment_id": 1, "title": "  Lab 1 basics\u001f", "visible": 0,
         "due_dates": [{"date": "2024-03-01T05:00:00Z"}, {"date": "2024-02-28T05:00:00Z"}],
         "sections": [{"chapter_number": 1, "section_number": 1, "title": "Intro",
                       "total_points": "1_0"},
                      {"chapter_number": 1, "section_number": 2, "total_points": 5}]},
        {"assignment_id": 2, "title": "Hidden", "visible": false,
         "due_dates": [{"date": "2024-03-01T05:00:00Z"}]},
        {"assignment_id": 3, "title": "Quiz 2", "due_dates": [{"date": ""}, {"x": 1}]},
        {"assignment_id": 4, "title": "Mid Lab",
         "due_dates": [{"date": "2024-03-01T05:00:00Z"}, {"date": "2024-03-01 05:00:00Z"}]},
        {"assignment_id": 5, "title": "Quiz 3", "due_dates": [{"date": 20240301}]},
        {"title": "", "due_dates": []},
        {"title": "Quiz 4", "due_dates": [{"date": "2024-03-01T05:00:00Z"}]},
        {"assignment_id": 6, "title": "Reading", "due_dates": [{"date": "2024-07-01T04:59:59Z"}]}
      ])");
  // Of the eight assignments, id 1, the one without an id and id 6 become items, in payload order.
  // The others are hidden, dateless, unreadable or untitled.
  const auto items = items_of(result);
  ASSERT_EQ(items.size(), 3u);
  const CourseworkItem& lab = items[0];
  EXPECT_EQ(lab.uid, "zybooks:1");
  EXPECT_EQ(lab.slug, "cs-1010-lab-1-basics");
  EXPECT_EQ(lab.title, "CS 1010 Lab 1 basics");
  EXPECT_EQ(lab.course, "cs-1010");
  // The second date is the earlier one: 05:00 UTC on 28 February is 23:00 on the 27th in Chicago.
  EXPECT_EQ(lab.due, CivilDateTime::at(ymd(2024, 2, 27), 23, 0));
  // The importance is configured as the text '4' and still reads as an integer.
  EXPECT_EQ(lab.importance, 4);
  EXPECT_EQ(lab.effort_hours, 0.25);  // 2 x 5 min is below the default floor
  EXPECT_EQ(lab.importance_reason,
            "zyBooks lab worth 15 points across 2 sections; per-category importance from config");
  // The body has no newline after the last section line, and the section without a title shows
  // None.
  EXPECT_EQ(lab.body, "2 zyBooks section(s), 15 points.\n\n- 1.1 Intro\n- 1.2 None");
  EXPECT_EQ(lab.effort_confidence, "low");
  EXPECT_EQ(lab.effort_source, "inferred");
  EXPECT_EQ(lab.created_by, "zybooks");
  // An assignment without an id still becomes an item.
  EXPECT_EQ(items[1].uid, "zybooks:None");
  EXPECT_EQ(items[1].effort_hours, 1.0);  // the quiz floor
  EXPECT_EQ(items[1].importance, 2);
  // Daylight time makes the offset five hours here, so 04:59:59 UTC falls one second before local
  // midnight.
  EXPECT_EQ(items[2].due, CivilDateTime::at(ymd(2024, 6, 30), 23, 59, 59));
  EXPECT_EQ(items[2].importance, 3);
  EXPECT_EQ(items[2].importance_reason,
            "zyBooks item worth 0 points across 0 sections; per-category importance from config");
  // Notes follow the payload order, and the one for the unmapped book comes last because NEW is
  // listed after BOOK. The hidden assignment leaves none, while Reading has a note although it
  // became an item.
  EXPECT_EQ(notes_, (std::vector<std::string>{
                        "Lab 1 basics: 2 due dates; using the earliest (2024-02-27T23:00)",
                        "Quiz 2: no due date; skipped",
                        "Mid Lab: unreadable due date (time data '2024-03-01 05:00:00Z' does not "
                        "match format '%Y-%m-%dT%H:%M:%SZ'); skipped",
                        "Quiz 3: unreadable due date (strptime() argument 1 must be str, not "
                        "20240301); skipped",
                        "assignment with no title skipped",
                        "Reading: uncategorised; using default importance",
                        "zybook NEW not in config; skipped",
                    }));
  // An ignored book is announced through the print callback and is absent from the notes.
  EXPECT_EQ(printed_, std::vector<std::string>{"zybook SKIP ignored per config"});
  // Every assignment with an id but the first, whose points are written as a text.
  EXPECT_EQ(reports_.size(), 5u);
}

TEST_F(ZybooksCollect, MalformedConfigurationOrPayloadStopsTheSource) {
  const std::string one =
      R"([{"assignment_id": 1, "title": "Lab", "due_dates": [{"date": "2024-03-01T05:00:00Z"}],
           "sections": [{"total_points": "ten"}]}])";
  // A well-formed list, so that the cases using it can fail through their configuration alone.
  const std::string good =
      R"([{"assignment_id": 1, "title": "Lab", "due_dates": [{"date": "2024-03-01T05:00:00Z"}]}])";
  // The floor and importance cases also define a category that matches the title "Lab", because
  // those entries are read only for a matched category.
  const struct {
    std::string config, assignments, text;
  } cases[] = {
      {"", one, "Lab: invalid literal for int() with base 10: 'ten'"},
      {"effort: 3\n", good, "config key \"effort\" is not a mapping"},
      {"categories: [a]\n", good, "config key \"categories\" is not a mapping"},
      {"effort: {minutes_per_section: abc}\n", good, "minutes_per_section is not a number"},
      {"effort: {floors: {lab: x}}\ncategories: {lab: lab}\n", good,
       "effort floor is not a number"},
      {"importance: {lab: 2.5x}\ncategories: {lab: lab}\n", good, "importance is not an int"},
      {"", R"({"a": 1})", "assignments is not a list"},
      {"", "[3]", "assignment is not an object"},
      {"", R"([{"title": "Lab", "due_dates": 5}])", "due_dates is not a list"},
      {"",
       R"([{"title": "Lab", "due_dates": [{"date": "2024-03-01T05:00:00Z"}], "sections": [1]}])",
       "section is not an object"},
  };
  for (const auto& c : cases) {
    const auto result = collect(c.config, c.assignments);
    const auto* failed = std::get_if<SourceFetchFailed>(&result);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(failed, nullptr) << c.text;
    EXPECT_EQ(failed->text, c.text);
  }
  // A payload that is no object at all.
  zy_.server.reply("/v1/zybook/BOOK/assignments", FakeReply::text("[1]"));
  // The source is run directly here, since the helper would serve its own reply for BOOK and wrap
  // the payload in an object.
  ZybooksSource source(context_);
  const auto result = source.collect(yaml("credential_target: zy\ncourses: {BOOK: {course: c}}\n"),
                                     utc_time_zone(), notes_);
  EXPECT_EQ(std::get<SourceFetchFailed>(result).text, "payload is not an object");
}

TEST_F(ZybooksCollect, CredentialProblemsStopBeforeAnyExchange) {
  // The two names differ only in letter case and the target must still be refused.
  context_.session_credential_target = "Brisol-Session";
  target_ = "brisol-session";
  const auto refused = collect("", "[]");
  EXPECT_EQ(std::get<SourceFetchFailed>(refused).text,
            "credential_target names the account's session credential; refused");
  // With the session name cleared, the refusal no longer applies and the lookup itself has to
  // fail.
  context_.session_credential_target.reset();
  target_ = "other";
  const auto missing = collect("", "[]");
  EXPECT_EQ(std::get<SourceFetchFailed>(missing).text,
            "no credential 'other' in Credential Manager (error 1168)");
  // The log covers both runs above, so neither the refusal nor the missing credential reached the
  // server.
  EXPECT_TRUE(zy_.server.requests().empty());

  target_ = "zy";
  // Sign-in succeeds this time and the item list for user 9 reports failure, which must surface as
  // SourceSessionInvalid and not as SourceFetchFailed.
  zy_.server.reply("/v1/user/9/items", FakeReply::text(R"({"success": false})"));
  const auto invalid = collect("", "[]");
  EXPECT_EQ(std::get<SourceSessionInvalid>(invalid).text,
            "zybooks item list reported success=false (no detail)");
}

}  // namespace
}  // namespace brisol::coursework
