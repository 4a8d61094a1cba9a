#include "text/orders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisol::inline text {
namespace {

using namespace std::chrono;

OrderDateTime at(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
  return local_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute};
}

TEST(Orders, TextsCompareByBytesAndPathsByComponent) {
  EXPECT_TRUE(compare_text("Z", "a") < 0);
  EXPECT_TRUE(compare_text("z", "\xC3\xA9") < 0);
  EXPECT_TRUE(compare_text("ab", "abc") < 0);
  EXPECT_TRUE(compare_path("a/b", "a.b/c") < 0);  // as whole strings a.b/c would come first
  EXPECT_TRUE(compare_text("a/b", "a.b/c") > 0);
  EXPECT_TRUE(compare_path("a//b/./c", "a/b/c") == 0);
  EXPECT_TRUE(compare_path("a", "a/b") < 0);
  EXPECT_TRUE(vault_path_order("tasks/a/b.md", "tasks/a-b.md"));
  EXPECT_TRUE(text_then_path_order({"x", "a/b"}, {"x", "a.b/c"}));
  EXPECT_TRUE(text_then_path_order({"a", "z"}, {"b", "a"}));
}

TEST(Orders, NoteIdThenPath) {
  struct Note {
    std::string id, path;
  };
  std::vector<Note> notes = {
      {"task_0000000001", "a.md"}, {"", "z.md"}, {"x", "c.md"}, {"x", "b.md"}};
  stable_sort_by(
      notes,
      [](const Note& n) {
        return NoteIdPathKey{n.id, n.path};
      },
      note_id_then_path);
  EXPECT_EQ(notes[0].path, "z.md");  // no id first
  EXPECT_EQ(notes[1].path, "a.md");
  EXPECT_EQ(notes[2].path, "b.md");
  EXPECT_EQ(notes[3].path, "c.md");

  // From frontmatter: a missing or non-text id counts as the empty text; a number id as its text.
  const YamlValue none = YamlValue::mapping();
  const YamlValue list_id = YamlValue::mapping({{YamlValue::string("id"), YamlValue::sequence()}});
  const YamlValue task_id =
      YamlValue::mapping({{YamlValue::string("id"), YamlValue::string("task_0000000001")}});
  const YamlValue number_id =
      YamlValue::mapping({{YamlValue::string("id"), YamlValue::integer(5)}});
  EXPECT_TRUE(note_id_then_path_of(none, "z.md", task_id, "a.md"));
  EXPECT_TRUE(note_id_then_path_of(list_id, "a.md", none, "b.md"));
  EXPECT_TRUE(note_id_then_path_of(number_id, "z.md", task_id, "a.md"));
}

TEST(Orders, EventStartAndProposal) {
  EXPECT_TRUE(event_start_order({std::nullopt, "z"}, {at(1990, 1, 1), "a"}));
  EXPECT_TRUE(event_start_order({at(2024, 3, 5), "ics:a"}, {at(2024, 3, 5), "localist:1"}));
  // Before 1970 sorts before a missing start (which counts as 1970-01-01 00:00).
  EXPECT_TRUE(event_start_order({at(1969, 12, 31), "z"}, {std::nullopt, "a"}));
  EXPECT_TRUE(event_start_order({std::nullopt, "a"}, {at(1970, 1, 1), "b"}));

  EXPECT_EQ(event_strength_class("strong"), 0);
  EXPECT_EQ(event_strength_class("mild"), 1);
  EXPECT_EQ(event_strength_class("Strong"), 2);
  EXPECT_EQ(event_strength_class(std::nullopt), 2);
  const EventProposalKey strong_dec{0, 2024y / December / 1d, at(2024, 12, 1), "b"};
  const EventProposalKey mild_jan{1, 2024y / January / 1d, at(2024, 1, 1), "a"};
  EXPECT_TRUE(event_proposal_order(strong_dec, mild_jan));
  const EventProposalKey mild_undated{1, std::nullopt, std::nullopt, "0"};
  EXPECT_TRUE(event_proposal_order(mild_jan, mild_undated));
  EXPECT_FALSE(event_proposal_order(mild_undated, mild_jan));
}

TEST(Orders, CalendarAndSpans) {
  const auto civil = [](int y, unsigned m, unsigned d, int hour = 0) {
    return CivilDateTime::at(year{y} / month{m} / day{d}, hour, 0);
  };
  const CalendarEventKey timed{civil(2024, 3, 5), civil(2024, 3, 6), "x", false};
  const CalendarEventKey all_day{civil(2024, 3, 5), civil(2024, 3, 6), "x", true};
  EXPECT_TRUE(calendar_event_order(timed, all_day));
  EXPECT_FALSE(calendar_event_order(all_day, timed));
  EXPECT_TRUE(calendar_event_order({civil(2024, 3, 5), civil(2024, 3, 6), "y", true}, timed) ==
              false);
  // Far dates compare without overflow.
  EXPECT_TRUE(calendar_event_order({civil(2024, 3, 5), civil(2024, 3, 6), "x", false},
                                   {civil(9999, 12, 30), civil(9999, 12, 31), "x", false}));
  EXPECT_TRUE(interval_order({at(2024, 3, 5, 9), at(2024, 3, 5, 10)},
                             {at(2024, 3, 5, 9), at(2024, 3, 5, 11)}));
  EXPECT_TRUE(span_then_label_order({at(2024, 3, 5, 9), at(2024, 3, 5, 10), "B"},
                                    {at(2024, 3, 5, 9), at(2024, 3, 5, 10), "a"}));
  EXPECT_TRUE(dated_item_order({at(2024, 3, 5, 9), "b"}, {at(2024, 3, 5, 9, 1), "a"}));
  EXPECT_TRUE(date_then_text_order({2024y / March / 5d, "b"}, {2024y / March / 6d, "a"}));
  EXPECT_TRUE(meet_slot_order({1, hours{9}, hours{10}}, {1, hours{9}, hours{11}}));
  EXPECT_TRUE(meet_slot_order({0, hours{23}, hours{24}}, {1, hours{0}, hours{1}}));
}

TEST(Orders, MailCandidatesKeepTheirOrderWhenEqual) {
  struct Candidate {
    std::int64_t r1;
    std::int32_t r2;
    std::string text;
    std::string tag;
  };
  std::vector<Candidate> list = {
      {1, 0, "a", "first"}, {0, 5, "z", "low"}, {1, 0, "a", "second"}, {1, -1, "b", "neg"}};
  std::vector<std::pair<Candidate, std::size_t>> keyed;
  for (std::size_t i = 0; i < list.size(); ++i) keyed.emplace_back(list[i], i);
  stable_sort_by(
      keyed,
      [](const auto& c) {
        return MailCandidateKey{c.first.r1, c.first.r2, c.first.text, c.second};
      },
      mail_candidate_order);
  EXPECT_EQ(keyed[0].first.tag, "low");
  EXPECT_EQ(keyed[1].first.tag, "neg");
  EXPECT_EQ(keyed[2].first.tag, "first");
  EXPECT_EQ(keyed[3].first.tag, "second");
}

TEST(Orders, TextThenCountIsTotal) {
  EXPECT_TRUE(compare_text_then_count({"a", 2}, {"a", 2}) == 0);
  EXPECT_TRUE(compare_text_then_count({"a", 9}, {"b", 0}) < 0);
  EXPECT_TRUE(cmp_text_then_count({"a", 1}, {"a", 2}));
  EXPECT_TRUE(cmp_text_pair({"a", "z"}, {"b", "a"}));
  EXPECT_TRUE(cmp_text_pair({"a", "a"}, {"a", "b"}));
  EXPECT_TRUE(slug_then_title_order({"cs-101", "Z"}, {"cs-101", "a"}));
}

}  // namespace
}  // namespace brisol::inline text
