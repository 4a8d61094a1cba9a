/*
 * Tests how a journal line becomes a record, or an error, and what the record then returns. One
 * shared table of lines feeds a comparison of the two ways in: from_line, which tries the fast
 * reader first and falls back to the tree, and from_line_by_tree. The same table, with a few lines
 * added, checks that member_text matches member. The remaining tests pin exact values, error kinds
 * and the canonical line, since two readers that agree could still both be wrong.
 */
#include "journal/journal_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/json_value.hpp"

namespace brisol::journal {
namespace {

using Text = JournalRecord::Text;

// Lines the fast reader must judge exactly as the JSON tree does: usual records, and every kind
// of line it hands over to the tree.
const std::vector<std::string> kLines = {
    R"({"actor": "student", "device": "d", "evidence": null, "field": "status", "id": "task_1", "new": "done", "old": null, "op": "set", "path": "tasks/a.md", "run_id": null, "seq": 3, "ts": "2025-03-01T10:00:00.000Z", "via": "cli"})",
    R"({"ts":"2025-03-01T10:00:00Z"})",
    R"({"ts": "t", "seq": null, "device": "caf\u00e9 \"x\"", "id": "a\\b", "op": "create", "new": {"k": [1, 2.5, {"z": null}]}})",
    R"({"ts": "t", "ts": "u", "id": 5, "id": "late", "new": {}, "new": null, "evidence": 1, "evidence": null})",
    R"({"ts": "t", "new": null, "new": {"a": 1}, "seq": "x", "seq": 4})",
    R"({"ts": "t", "seq": 18446744073709551615})",
    R"({"ts": "t", "seq": -9223372036854775808})",
    R"({"ts": "t", "seq": 2.9})",
    R"({"ts": "t", "seq": "12"})",
    R"({"ts": "t", "seq": ""})",
    R"({"ts": "t", "seq": [1]})",
    R"({"ts": "t", "seq": true})",
    R"({"ts": "t", "device": null})",
    R"({"ts": "t", "device": 1e5})",
    R"({"ts": "t", "device": {"b": [true]}})",
    R"({"ts": "t", "old": 1e400})",
    R"({"ts": "t", "old": 123456789012345678901234567890})",
    R"({"ts": "t", "old": "\ud83d\ude00"})",
    R"({"ts": "t", "old": "\ud800"})",
    R"({"ts": "t", "old": "\udc00\ud800"})",
    R"({"ts": "t", "id": "\u0000"})",
    std::string(R"({"ts": "t", "id": "a)") + '\0' + R"("})",
    std::string(R"({"ts": "t"})") + '\0',
    "\xEF\xBB\xBF{\"ts\": \"t\"}",
    R"({"ts": "t"} x)",
    R"({"ts": "t"}  )",
    "{\"ts\": \"t\"}\t",
    R"({"ts": "t",})",
    R"({"ts": "\x"})",
    "{\"ts\": \"\xC3\x28\"}",
    "{\"ts\": \"\xED\xA0\x80\"}",
    R"({"ts": 5})",
    R"({"no": "ts"})",
    R"(["ts"])",
    R"("ts")",
    R"(nul)",
    R"({"ts": "t", "new": )" + std::string(300, '[') + std::string(300, ']') + "}",
    R"({"ts": "t", "new": )" + std::string(100, '[') + std::string(100, ']') + "}",
};

TEST(JournalRecordLine, FastReaderAgreesWithTheTreeOnEveryLine) {
  for (const std::string& line : kLines) {
    const auto fast = JournalRecord::from_line(line);
    const auto tree = JournalRecord::from_line_by_tree(line);
    // When the fast reader declines a line, from_line returns the tree's own answer, so the two
    // sides can differ only where the fast reader accepted the line.
    ASSERT_EQ(fast.has_value(), tree.has_value()) << line;
    if (fast) {
      // Equality compares what the accessors return, not where the bytes lie. In an escape-free
      // line starting {"ts": "t" the fast reader finds the text t at offset 2, inside the key,
      // while the tree path appends a copy after the line.
      EXPECT_EQ(*fast, *tree) << line;
    } else {
      EXPECT_EQ(fast.error().kind, tree.error().kind) << line;
      EXPECT_EQ(fast.error().message, tree.error().message) << line;
    }
  }
}

// A member's text read without the tree is the tree's, on every line that holds a record (the
// lines of moves among them, with escapes and repeated keys).
TEST(JournalRecordLine, AMemberTextIsTheTreesText) {
  std::vector<std::string> lines = kLines;
  lines.push_back(
      R"({"ts": "t", "op": "move", "new": "tasks/b\u00e9 \"q\".md", "old": "tasks/a.md"})");
  lines.push_back(R"({"ts": "t", "new": "tasks/first.md", "new": "tasks/last.md"})");
  // The later 3 must clear the text already found, so the result is none and not tasks/first.md.
  lines.push_back(R"({"ts": "t", "new": "tasks/first.md", "new": 3})");
  lines.push_back(R"({"ts": "t", "new": "\ud83d\ude00.md"})");
  for (const std::string& line : lines) {
    const auto record = JournalRecord::from_line(line);
    if (!record) continue;
    for (const std::string_view key : {"new", "old", "ts", "device", "absent"}) {
      const JsonValue tree = record->member(key);
      const std::optional<std::string> want =
          tree.is_string() ? std::optional(tree.get<std::string>()) : std::nullopt;
      EXPECT_EQ(record->member_text(key), want) << line << " " << key;
    }
  }
  // Counted from the end: the last of the four added lines is size - 1, so this is the one with
  // two text values for new. Appending another line shifts it.
  EXPECT_EQ(JournalRecord::from_line(lines[lines.size() - 3])->member_text("new"), "tasks/last.md");
}

TEST(JournalRecordLine, MembersReadAsTheJsonHoldsThem) {
  // The tests below pick lines by position in kLines (3, 2, 8, 1 and 14, counted from 0), so new
  // lines belong at its end.
  const auto r = JournalRecord::from_line(kLines[3]);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ts(), "u");  // the last of duplicate keys counts
  EXPECT_EQ(r->text(Text::Id), "late");
  EXPECT_FALSE(r->text(Text::Op).has_value());
  // The line gives new as {} and then null, and evidence as 1 and then null: a later value has to
  // clear the flag an earlier one set.
  EXPECT_FALSE(r->new_is_object());
  EXPECT_FALSE(r->has_evidence());
  EXPECT_EQ(r->line(), kLines[3]);

  const auto escaped = JournalRecord::from_line(kLines[2]);
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->device(), "caf\xC3\xA9 \"x\"");
  EXPECT_EQ(escaped->text(Text::Id), "a\\b");
  EXPECT_TRUE(escaped->new_is_object());
  EXPECT_EQ(escaped->member("new")["k"][1], 2.5);
  EXPECT_EQ(escaped->member("absent"), nullptr);

  const auto seq_text = JournalRecord::from_line(kLines[8]);
  ASSERT_TRUE(seq_text.has_value());
  // A text seq makes the fast reader give up, so this 12 comes from the tree path.
  EXPECT_EQ(seq_text->seq(), 12);
  EXPECT_EQ(JournalRecord::from_line(kLines[14])->device(), R"({"b":[true]})");
  EXPECT_EQ(JournalRecord::from_line(kLines[1])->device(), "");
}

TEST(JournalRecordLine, VerdictsOfLinesThatHoldNoRecord) {
  struct Case {
    std::string line;
    JournalLineError::Kind kind;
  };
  const std::vector<Case> cases = {
      {R"({"ts": 5})", JournalLineError::Kind::NotARecord},
      {R"(["ts"])", JournalLineError::Kind::NotARecord},
      {R"({"ts": "t", "seq": ""})", JournalLineError::Kind::BadSeq},
      {R"({"ts": "t", "seq": {}})", JournalLineError::Kind::BadSeq},
      {R"({"ts": "t",})", JournalLineError::Kind::Malformed},
      {R"({"ts": "t", "old": "\ud800"})", JournalLineError::Kind::Malformed},
  };
  for (const auto& c : cases) {
    const auto r = JournalRecord::from_line(c.line);
    // Must stop the test on failure, because error() may not be read from a result that holds a
    // record.
    ASSERT_FALSE(r.has_value()) << c.line;
    EXPECT_EQ(r.error().kind, c.kind) << c.line;
  }
}

TEST(JournalRecordLine, RecordOfAJsonObjectUsesItsCanonicalLine) {
  const JsonValue object = {{"ts", "2025-03-01T10:00:00.000Z"},
                            {"op", "set"},
                            {"new", NAN},
                            {"seq", 2},
                            {"device", false}};
  const JournalRecord r = JournalRecord::from_json(object);
  EXPECT_EQ(
      r.line(),
      R"({"device": false, "new": null, "op": "set", "seq": 2, "ts": "2025-03-01T10:00:00.000Z"})");
  EXPECT_EQ(r.device(), "False");
  EXPECT_FALSE(r.new_is_object());
  // Reading the canonical line back has to give an equal record, device text and flags included.
  EXPECT_EQ(r, *JournalRecord::from_line(r.line()));
  // An array has no ts, so from_line fails and from_json returns a default record instead of an
  // error.
  EXPECT_EQ(JournalRecord::from_json(JsonValue::array()).ts(), "");
}

}  // namespace
}  // namespace brisol::journal
