#include "coursework/grade_bundle.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brisol::coursework {
namespace {

const char* const kCourse =
    R"({"membership": {"courseId": "_55_1", "course": {"courseId": "CS-101-001", "id": "_55_1"}},
        "columns": [{"id": "_900_1", "name": "Quiz 1"}], "grades": [{"columnId": "_900_1"}],
        "categories": [{"id": "_7_1", "title": "Quiz"}]})";

std::string bundle_with(const std::string& courses) {
  return R"({"schema": 1, "lms": "blackboard", "host": "bb.example.edu",
             "fetched_at": "2025-03-01T12:00:00Z", "user_id": "_12_1", "courses": )" +
         courses + "}";
}

TEST(GradeBundle, ReadsTheEnvelopeAndKeepsTheRecordsRaw) {
  auto bundle = read_grade_bundle(bundle_with(std::string("[") + kCourse +
                                              R"(, {"membership": null, "error": null,
      "categories": null}, {"membership": 7, "error": "HTTP 403", "extra": {"x": [1, 2]}}])"));
  ASSERT_TRUE(bundle) << bundle_error_category_word(bundle.error().category);
  EXPECT_EQ(bundle->schema, 1u);
  EXPECT_EQ(bundle->lms, "blackboard");
  EXPECT_EQ(bundle->host, "bb.example.edu");
  EXPECT_EQ(bundle->fetched_at, "2025-03-01T12:00:00Z");
  EXPECT_EQ(bundle->user_id, "_12_1");
  ASSERT_EQ(bundle->courses.size(), 3u);
  const BundleCourse& first = bundle->courses[0];
  EXPECT_EQ(first.membership["course"]["courseId"], "CS-101-001");
  ASSERT_EQ(first.columns.size(), 1u);
  EXPECT_EQ(first.columns[0]["name"], "Quiz 1");
  ASSERT_EQ(first.grades.size(), 1u);
  ASSERT_TRUE(first.categories);
  EXPECT_EQ((*first.categories)[0]["title"], "Quiz");
  EXPECT_FALSE(first.error);
  // Missing lists read empty; a null or missing categories is none; a null error is none.
  const BundleCourse& second = bundle->courses[1];
  EXPECT_TRUE(second.membership.is_null());
  EXPECT_TRUE(second.columns.empty());
  EXPECT_TRUE(second.grades.empty());
  EXPECT_FALSE(second.categories);
  EXPECT_FALSE(second.error);
  EXPECT_FALSE(bundle->courses[2].categories);
  EXPECT_EQ(bundle->courses[2].error, "HTTP 403");
}

TEST(GradeBundle, AnEmptyCategoryListDiffersFromNone) {
  auto bundle = read_grade_bundle(bundle_with(R"([{"membership": {}, "categories": []}])"));
  ASSERT_TRUE(bundle);
  ASSERT_TRUE(bundle->courses[0].categories);
  EXPECT_TRUE(bundle->courses[0].categories->empty());
}

TEST(GradeBundle, ArrayFormsHoldTheValuesInOrder) {
  auto bundle = read_grade_bundle(
      R"([1, "blackboard", "h", "2025-03-01T12:00:00Z", "u", [[{"courseId": "A"}],
          [{"courseId": "B"}, [{"id": "c1"}], [], null, "broken"]]])");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->host, "h");
  ASSERT_EQ(bundle->courses.size(), 2u);
  EXPECT_EQ(bundle->courses[0].membership["courseId"], "A");
  EXPECT_TRUE(bundle->courses[0].columns.empty());
  EXPECT_EQ(bundle->courses[1].columns.at(0)["id"], "c1");
  EXPECT_EQ(bundle->courses[1].error, "broken");
}

TEST(GradeBundle, InsideRawValuesTheLastOfARepeatedKeyCounts) {
  auto bundle = read_grade_bundle(
      bundle_with(R"([{"membership": {"courseId": "A", "courseId": "B"}, "note": 1, "note": 2}])"));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->courses[0].membership["courseId"], "B");
}

TEST(GradeBundle, TheLargestSchemaNumberReads) {
  auto bundle = read_grade_bundle(R"([4294967295, "b", "h", "t", "u", []])");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->schema, 4294967295u);
}

TEST(GradeBundle, FaultsAreNamedByCategory) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    std::string text;
    BundleErrorCategory category;
  } cases[] = {
      {"", BundleErrorCategory::Eof},
      {"  \r\n ", BundleErrorCategory::Eof},
      {R"({"schema": 1, "lms": "bb")", BundleErrorCategory::Eof},
      {R"({"schema": 1, "lms": "b)", BundleErrorCategory::Eof},
      {R"({"schema": 1, "lms": tr)", BundleErrorCategory::Eof},
      {bundle_with("[]") + " {}", BundleErrorCategory::Syntax},
      {bundle_with("[]") + "\n]", BundleErrorCategory::Syntax},
      {R"({"schema": 1,, "lms": "b"})", BundleErrorCategory::Syntax},
      {"{\"schema\": 1, \"lms\": \"b\xff\"}", BundleErrorCategory::Syntax},
      {"{\"schema\": 1, \xc3\x28: 1}", BundleErrorCategory::Syntax},
      {R"({"schema": "1", "lms": "b", "host": "h", "fetched_at": "t", "user_id": "u",
           "courses": []})",
       BundleErrorCategory::Data},
      {R"({"schema": 1, "lms": "b", "host": "h", "fetched_at": "t", "courses": []})",
       BundleErrorCategory::Data},
      {R"({"schema": 1, "lms": "b", "host": "h", "host": "h", "fetched_at": "t",
           "user_id": "u", "courses": []})",
       BundleErrorCategory::Data},
      {R"([-1, "b", "h", "t", "u", []])", BundleErrorCategory::Data},
      {R"([4294967296, "b", "h", "t", "u", []])", BundleErrorCategory::Data},
      {R"([1.0, "b", "h", "t", "u", []])", BundleErrorCategory::Data},
      {R"([1, "b", "h", "t", "u"])", BundleErrorCategory::Data},
      {R"([1, "b", "h", "t", "u", [], 7])", BundleErrorCategory::Data},
      {R"([1, "b", "h", "t", 5, []])", BundleErrorCategory::Data},
      {"5", BundleErrorCategory::Data},
      {"null", BundleErrorCategory::Data},
      {bundle_with(R"({})"), BundleErrorCategory::Data},
      {bundle_with(R"([5])"), BundleErrorCategory::Data},
      {bundle_with(R"([[]])"), BundleErrorCategory::Data},
      {bundle_with(R"([{"columns": []}])"), BundleErrorCategory::Data},
      {bundle_with(R"([{"membership": 1, "columns": {}}])"), BundleErrorCategory::Data},
      {bundle_with(R"([{"membership": 1, "grades": null}])"), BundleErrorCategory::Data},
      {bundle_with(R"([{"membership": 1, "categories": "x"}])"), BundleErrorCategory::Data},
      {bundle_with(R"([{"membership": 1, "error": 403}])"), BundleErrorCategory::Data},
      {bundle_with(R"([{"membership": 1, "membership": 2}])"), BundleErrorCategory::Data},
      {bundle_with(R"([[1, [], [], null, null, 6]])"), BundleErrorCategory::Data},
      {bundle_with(R"([{"membership": 1, "columns": [{"possible": 1e400}]}])"),
       BundleErrorCategory::Data},
      {bundle_with(R"([{"membership": )" + deep + "}]"), BundleErrorCategory::Data},
  };
  for (const auto& c : cases) {
    auto bundle = read_grade_bundle(c.text);
    ASSERT_FALSE(bundle) << c.text;
    EXPECT_EQ(bundle_error_category_word(bundle.error().category),
              bundle_error_category_word(c.category))
        << c.text;
  }
}

TEST(GradeBundle, PositionsCountLinesAndColumnsFromOne) {
  // The faulty value "1" of schema sits on line 2.
  auto wrong_type = read_grade_bundle("{\n  \"schema\": \"1\"}");
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().line, 2u);
  EXPECT_EQ(wrong_type.error().column, 15u);

  auto empty = read_grade_bundle("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), (BundleReadError{BundleErrorCategory::Eof, 1, 1}));

  auto trailing = read_grade_bundle("[1, \"b\", \"h\", \"t\", \"u\", []]\r\n\r\nx");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(), (BundleReadError{BundleErrorCategory::Syntax, 3, 1}));

  // A NUL byte is no blank: after the bundle, or anywhere outside a string, it is a syntax
  // error at its own position.
  using namespace std::string_literals;
  const struct {
    std::string text;
    BundleReadError error;
  } nuls[] = {
      {bundle_with("[]") + "\0{\"schema\": 2}"s, {BundleErrorCategory::Syntax, 2, 86}},
      {"[1, \"b\", \"h\", \"t\", \"u\", []]\n \0"s, {BundleErrorCategory::Syntax, 2, 2}},
      {"\0"s, {BundleErrorCategory::Syntax, 1, 1}},
      {"[1, \"b\",\0"s, {BundleErrorCategory::Syntax, 1, 9}},
      {"[1, \"b\0\"]"s, {BundleErrorCategory::Syntax, 1, 7}},
  };
  for (const auto& c : nuls) {
    auto read = read_grade_bundle(c.text);
    ASSERT_FALSE(read) << ::testing::PrintToString(c.text);
    EXPECT_EQ(read.error(), c.error) << ::testing::PrintToString(c.text);
  }

  auto missing = read_grade_bundle("{\"schema\": 1,\n\"lms\": \"b\"\n}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (BundleReadError{BundleErrorCategory::Data, 3, 1}));
}

}  // namespace
}  // namespace brisol::coursework
