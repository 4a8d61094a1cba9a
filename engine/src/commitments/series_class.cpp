/*
 * Decides what a recurring calendar series stands for and builds the sortable shape used to
 * compare commitments. next_series_candidate drives the work: it picks one series per source_uid,
 * drops it if it is no longer current, classifies it and returns a proposal holding two shapes.
 * classify_series first rejects series without a steady weekly rhythm, then tests the normalised
 * title against word lists and patterns in a fixed order, where the first match wins. Title tests
 * assume the output of normalize_series_title, and course lookups go through the alias table of
 * the course map.
 */
#include "commitments/series_class.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "text/text_forms.hpp"
#include "text/unicode_text.hpp"

namespace brisol::commitments {

namespace {

// Matched against the whole lower-cased normalised title, so "Wake-up" matches as "wake up" but
// "wake up call" does not.
constexpr std::array<std::string_view, 5> kWakeWords = {"wake", "wake up", "get up", "alarm",
                                                        "wakeup"};
constexpr std::array<std::string_view, 6> kSleepWords = {"bed",   "bedtime",    "go to bed",
                                                         "sleep", "lights out", "bed time"};
constexpr std::array<std::string_view, 13> kSectionWords = {
    "lab",  "laboratory", "lecture", "lec", "recitation", "rec",  "discussion",
    "disc", "seminar",    "section", "sec", "studio",     "class"};

// Exact, case-sensitive comparison; callers lower-case the word first.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Searched anywhere in the title, on word boundaries: "hw3" and "CS 101 review" match, "Studio"
// does not. Like the other patterns here, it is a function-local static, compiled once on first
// use.
const RE2& study_pattern() {
  static const RE2 re(
      R"((?i)\b(studying|study|homework|hw[0-9]*|review(ing)?|prep|tutoring|focus|work(ing)? on|work session|work block|work time|work ?out|working out)\b)");
  return re;
}
const RE2& office_hours_words() {
  static const RE2 re(R"((?i)\boffice hours?\b)");
  return re;
}
// Case-sensitive, unlike the other word patterns, so that a plain "oh" in a title does not count.
const RE2& office_hours_abbreviation() {
  static const RE2 re(R"(\bOH\b)");
  return re;
}
// The course code a title starts with (captured whole).
const RE2& course_code_pattern() {
  // Two to eight letters, at most one separator, one to four digits and an optional letter. The
  // closing word boundary means "CS 10100" does not match as "CS 1010".
  static const RE2 re(R"(^([A-Za-z]{2,8}[ ._-]?[0-9]{1,4}[A-Za-z]?)\b)");
  return re;
}
const RE2& word_token_pattern() {
  static const RE2 re(R"(([A-Za-z0-9]+))");
  return re;
}
// Anchored at the start and closed by a word boundary: "Work downtown" matches, "Workshop" and
// "Team work" do not.
const RE2& work_pattern() {
  static const RE2 re(R"((?i)^work\b)");
  return re;
}
const RE2& shift_pattern() {
  static const RE2 re(R"((?i)\bshift\b)");
  return re;
}
const RE2& club_pattern() {
  static const RE2 re(R"((?i)\b(club|society|team|practice|rehearsal|chapter)\b)");
  return re;
}

bool is_dash_or_quote(char32_t c) {
  return c == 0x2013 || c == 0x2014 || c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D;
}

// The c < 0x80 test must come before the cast: narrowed to a char, 0x2128 would become 0x28 and
// pass as "(".
bool is_kept_title_char(char32_t c) {
  static constexpr std::string_view kAscii = "'()-./:[]_";
  return is_unicode_alphanumeric(c) || is_unicode_white_space(c) || is_dash_or_quote(c) ||
         (c < 0x80 && kAscii.find(static_cast<char>(c)) != std::string_view::npos);
}

bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool is_title_edge_char(char32_t c) {
  return is_unicode_white_space(c) || is_ascii_punctuation(c) || is_dash_or_quote(c);
}

// En and em dashes are not separators, so they survive inside a normalised title;
// course_from_title handles them after a course code.
bool is_separator(char32_t c) { return is_unicode_white_space(c) || c == '-' || c == '_'; }

// The bytes are a view into the decoded text, which must outlive the code point.
struct CodePoint {
  char32_t code;
  std::string_view bytes;
};

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  for_each_code_point(text, [&](char32_t code, std::size_t at, std::size_t size) {
    out.push_back({code, text.substr(at, size)});
  });
  return out;
}

bool all_ascii_digits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads one non-empty lower-case token as a section code. Order matters: a lone "l" is caught as a
// single letter and gives "class", while "l01" gives "lab". "001", "d2" and "r1" give "class";
// "12345" is too long and gives nothing.
std::optional<std::string> section_code(std::string_view t) {
  if (t.size() <= 4 && all_ascii_digits(t)) return "class";
  if (t.size() == 1) return "class";  // a token is ASCII letters and digits: a single letter
  if (t.front() == 'l' && all_ascii_digits(t.substr(1))) return "lab";
  if ((t.front() == 'd' || t.front() == 'r') && all_ascii_digits(t.substr(1))) return "class";
  return std::nullopt;
}

std::string kind_of(std::string_view t) {
  return (t == "lab" || t == "laboratory") ? "lab" : "class";
}

// For classify_series, a title that opens with a known course: "class", "lab" or no kind for
// the rest of the title after the course code.
std::optional<std::string> class_or_lab(std::string_view rest, const std::string& course,
                                        const courses::CourseMap& course_map) {
  // FindAndConsume moves input past each match, so the loop ends when no ASCII letters or digits
  // remain. Every token has at least one character, which section_code relies on when it calls
  // front().
  std::vector<std::string> tokens;
  re2::StringPiece input(rest.data(), rest.size());
  std::string token;
  while (RE2::FindAndConsume(&input, word_token_pattern(), &token)) {
    tokens.push_back(ascii_lower(token));
  }
  const std::size_t n = tokens.size();
  // Fallback for free wording: the rest counts as a class only if each token is among the words
  // recorded for this course. A course without recorded words gives no kind.
  const auto word_test = [&]() -> std::optional<std::string> {
    const auto words = course_map.course_words.find(course);
    if (words == course_map.course_words.end()) return std::nullopt;
    for (const auto& t : tokens) {
      if (!words->second.contains(t)) return std::nullopt;
    }
    return "class";
  };
  if (n == 0) return "class";
  if (n >= 3) return word_test();
  // Section word first: "Lab 3" gives "lab" and "Lecture A" gives "class", while "Lecture hall"
  // has neither a digit nor a single letter and goes to the word test.
  if (one_of(kSectionWords, tokens[0])) {
    if (n == 1) return kind_of(tokens[0]);
    const bool has_digit = std::any_of(tokens[1].begin(), tokens[1].end(),
                                       [](char c) { return c >= '0' && c <= '9'; });
    if (has_digit || tokens[1].size() == 1) return kind_of(tokens[0]);
    return word_test();
  }
  // Section code first: "L01" alone gives "lab", but in "L01 Lecture" the section word decides and
  // gives "class". A code followed by some other word gives no kind.
  const auto code = section_code(tokens[0]);
  if (!code) return word_test();
  if (n == 1) return code;
  if (one_of(kSectionWords, tokens[1])) return kind_of(tokens[1]);
  return std::nullopt;
}

// Dereferences start and end, so every instance must be timed; classify_series checks that first.
// Grouping by weekday and times lets a series that meets on several days be judged one slot at a
// time.
bool weekly_regular(const std::vector<calendar::SeriesInstance>& instances) {
  std::map<std::tuple<int, TimeOfDay, TimeOfDay>, std::vector<Date>> groups;
  for (const auto& inst : instances) {
    groups[{weekday_index(inst.date), *inst.start, *inst.end}].push_back(inst.date);
  }
  for (auto& [key, dates] : groups) {
    // A slot seen once has no gap to measure, so it neither passes nor fails the series.
    if (dates.size() < 2) continue;
    std::stable_sort(dates.begin(), dates.end());
    bool weekly = false;
    for (std::size_t i = 1; i < dates.size(); ++i) {
      const std::int64_t gap = count_days_between(dates[i - 1], dates[i]);
      // A zero gap means the same slot appears twice on one date, which rejects the series. Longer
      // gaps are allowed if at least one is exactly 7: days 3, 10, 24 give gaps 7 and 14 and pass;
      // days 3, 17, 31 give 14 and 14 and fail.
      if (gap <= 0 || gap % 7 != 0) return false;
      weekly = weekly || gap == 7;
    }
    if (!weekly) return false;
  }
  return true;
}

}  // namespace

// Defined through shape_order so that equality agrees with ShapeLess; a field added to the shape
// has to be added to the order too.
bool operator==(const CommitmentShape& a, const CommitmentShape& b) {
  return !shape_order(a, b) && !shape_order(b, a);
}

bool shape_order(const CommitmentShape& a, const CommitmentShape& b) {
  if (const auto c = compare_text(a.kind, b.kind); c != 0) return c < 0;
  // When just one side has a course, a sorts first exactly when it is the side without one.
  if (a.course.has_value() != b.course.has_value()) return !a.course.has_value();
  if (a.course) {
    if (const auto c = compare_text(*a.course, *b.course); c != 0) return c < 0;
  }
  if (const auto c = compare_text(a.title, b.title); c != 0) return c < 0;
  return std::lexicographical_compare(a.meets.begin(), a.meets.end(), b.meets.begin(),
                                      b.meets.end(), meet_slot_order);
}

// Drops unwanted characters, trims the edges, then joins separator runs into one space. Dropped
// characters leave no gap, so "R&D" becomes "RD", and inner punctuation stays: "[Lab_2]: CS-101"
// becomes "Lab 2]: CS 101".
std::string normalize_series_title(std::string_view title) {
  std::vector<CodePoint> kept;
  for (const auto& cp : code_points(title)) {
    if (is_kept_title_char(cp.code)) kept.push_back(cp);
  }
  // Both loops stop when the bounds meet, so a title made only of punctuation gives an empty
  // string.
  std::size_t first = 0;
  std::size_t last = kept.size();
  while (first < last && is_title_edge_char(kept[first].code)) ++first;
  while (last > first && is_title_edge_char(kept[last - 1].code)) --last;
  std::string out;
  // The space is written only once a further character follows, which is how " - " shrinks to a
  // single space.
  bool pending_space = false;
  for (std::size_t i = first; i < last; ++i) {
    if (is_separator(kept[i].code)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(kept[i].bytes);
  }
  return out;
}

bool is_sleep_title(std::string_view title) {
  return equals_ignore_ascii_case(normalize_series_title(title), "sleep");
}

// An end earlier than the start on the clock, such as 23:00 to 07:00, means the instance crosses
// midnight. Equal times do not count, and instances lacking a time are passed over.
bool has_overnight_instance(const std::vector<calendar::SeriesInstance>& instances) {
  return std::any_of(instances.begin(), instances.end(), [](const calendar::SeriesInstance& i) {
    return i.start && i.end && *i.end < *i.start;
  });
}

// An alias leads to a slug, which is turned into a key again, so known and unknown courses both
// end in course_code_key form.
std::string canonicalize_course_key(std::string_view text, const AliasTable& aliases) {
  std::string key = course_code_key(text);
  const auto it = aliases.find(key);
  return it == aliases.end() ? key : course_code_key(it->second);
}

std::optional<std::pair<std::string, std::string>> course_from_title(std::string_view title,
                                                                     const AliasTable& aliases) {
  re2::StringPiece match;
  if (!RE2::PartialMatch(re2::StringPiece(title.data(), title.size()), course_code_pattern(),
                         &match)) {
    return std::nullopt;
  }
  const auto course = aliases.find(course_code_key(std::string_view(match.data(), match.size())));
  if (course == aliases.end()) return std::nullopt;
  // The pattern is anchored at the start, so the match length is also the offset of the rest.
  std::string_view rest = title.substr(match.size());
  if (rest.empty()) return std::pair{course->second, std::string()};
  // A UTF-8 code point takes at most four bytes, so this slice is enough to decode the first one;
  // a later character cut by the slice does not matter.
  const CodePoint head = code_points(rest.substr(0, std::min<std::size_t>(rest.size(), 4)))[0];
  static constexpr std::string_view kOpeners = " (-./:[]";
  const bool opener =
      head.code == 0x2013 || head.code == 0x2014 ||
      (head.code < 0x80 && kOpeners.find(static_cast<char>(head.code)) != std::string_view::npos);
  // The code must be followed by the end or an opener, and one opener is removed: "CS 101: Lab 3"
  // leaves " Lab 3", while "CS 101's" is refused.
  if (!opener) return std::nullopt;
  return std::pair{course->second, std::string(rest.substr(head.bytes.size()))};
}

SeriesClass classify_series(const calendar::CalendarSeries& series,
                            const courses::CourseMap& course_map,
                            const std::vector<std::string>& recurring_names) {
  const SeriesClass ignored{SeriesClass::Ignored{}};
  // Only a plain weekly series of timed instances that keeps a weekly rhythm.
  if (!series.has_master || (series.event_type && *series.event_type != "default") ||
      series.rule.freq != "WEEKLY" || series.rule.interval != 1 || series.rdate ||
      series.unsupported) {
    return ignored;
  }
  // Must run before weekly_regular, which dereferences both times.
  for (const auto& inst : series.instances) {
    if (!inst.start || !inst.end) return ignored;
  }
  const bool overnight = has_overnight_instance(series.instances);
  // Crossing midnight is accepted only for the exact title "sleep"; an overnight "Bedtime" is
  // ignored.
  if (series.instances.size() < 2 || (overnight && !is_sleep_title(series.title))) return ignored;
  if (!weekly_regular(series.instances)) return ignored;
  if (series.meets.empty()) return ignored;
  if (series.until && series.last_seen && *series.until < *series.last_seen) return ignored;

  // Then study blocks, the student's own recurring blocks, the start and end of the day.
  const std::string n = normalize_series_title(series.title);
  const re2::StringPiece np(n.data(), n.size());
  // Tested ahead of any course lookup, so "CS 101 homework" is ignored even when the course is
  // known.
  if (RE2::PartialMatch(np, study_pattern())) return ignored;
  for (const auto& name : recurring_names) {
    if (equals_ignore_ascii_case(n, normalize_series_title(name))) return ignored;
  }
  const std::string l = ascii_lower(n);
  if (one_of(kWakeWords, l)) return {SeriesClass::DayMarker{true, overnight}};
  // An overnight sleep block marks both ends of the day: its start is the sleep time and its end
  // the wake time.
  if (one_of(kSleepWords, l)) return {SeriesClass::DayMarker{overnight, true}};

  // Then office hours, classes and labs of known courses, work, clubs, other meetings.
  const AliasTable& aliases = course_map.aliases;
  const auto course = course_from_title(n, aliases);
  // Comes before the class test so that "CS 101 OH" becomes office hours of that course; without a
  // known course the kind stands alone.
  if (RE2::PartialMatch(np, office_hours_words()) ||
      RE2::PartialMatch(np, office_hours_abbreviation())) {
    return {
        SeriesClass::Weekly{"office-hours", course ? std::optional(course->first) : std::nullopt}};
  }
  if (course) {
    // With no kind found, control falls through to the work, club and meeting tests, and the
    // result then carries no course.
    if (auto kind = class_or_lab(course->second, course->first, course_map)) {
      return {SeriesClass::Weekly{*kind, course->first}};
    }
  } else {
    // Handles a lab suffix on a code that is not itself known: "CS 101L" is looked up as "CS 101"
    // and gives that course's lab. The code must fill the whole title, which also guarantees n is
    // not empty when back() is called.
    re2::StringPiece code;
    if (RE2::PartialMatch(np, course_code_pattern(), &code) && code.size() == n.size() &&
        (n.back() == 'l' || n.back() == 'L')) {
      const auto lab = aliases.find(course_code_key(n.substr(0, n.size() - 1)));
      if (lab != aliases.end()) return {SeriesClass::Weekly{"lab", lab->second}};
    }
  }
  if (RE2::PartialMatch(np, work_pattern()) || RE2::PartialMatch(np, shift_pattern())) {
    return {SeriesClass::Weekly{"work", std::nullopt}};
  }
  if (RE2::PartialMatch(np, club_pattern())) return {SeriesClass::Weekly{"club", std::nullopt}};
  return {SeriesClass::Weekly{"meeting", std::nullopt}};
}

CommitmentShape build_commitment_shape(std::string_view kind,
                                       const std::optional<std::string>& course,
                                       std::string_view title,
                                       const std::vector<calendar::MeetsEntry>& meets,
                                       const AliasTable& aliases) {
  CommitmentShape shape;
  shape.kind = std::string(kind);
  if (course) {
    std::string key = canonicalize_course_key(*course, aliases);
    if (!key.empty()) shape.course = std::move(key);
  }
  // The title counts only without a course key, so differently titled series of one course can
  // share a shape. A course whose key comes out empty also falls back to the title.
  if (!shape.course) shape.title = unicode_lower(collapse_whitespace(title));
  for (const auto& entry : meets) {
    for (const auto& day : entry.days) {
      // Each day becomes its own slot, so one entry for two days gives two; a day without a
      // weekday index is skipped.
      if (const auto index = weekday_key_index(day)) {
        shape.meets.push_back(MeetSlotKey{*index, entry.start, entry.end});
      }
    }
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first; shape_order
  // also needs the slots in a fixed order.
  std::stable_sort(shape.meets.begin(), shape.meets.end(), meet_slot_order);
  shape.meets.erase(std::unique(shape.meets.begin(), shape.meets.end(),
                                [](const MeetSlotKey& a, const MeetSlotKey& b) {
                                  return !meet_slot_order(a, b) && !meet_slot_order(b, a);
                                }),
                    shape.meets.end());
  return shape;
}

CommitmentShape confirmed_commitment_shape(const Commitment& commitment,
                                           const AliasTable& aliases) {
  return build_commitment_shape(commitment.kind, commitment.course, commitment.title,
                                commitment.meets, aliases);
}

bool is_series_current(const std::map<std::string, Date>& calendars,
                       const calendar::CalendarSeries& series) {
  // A series never seen is not current. One whose calendar has no entry in the map is, and
  // otherwise last_seen must be on or after the calendar's date: with the 10th there, the 9th
  // fails and the 10th passes.
  if (!series.last_seen) return false;
  const auto read = calendars.find(series.calendar);
  return read == calendars.end() || !(*series.last_seen < read->second);
}

std::optional<SeriesProposal> next_series_candidate(SeriesCandidates& it) {
  const auto& all = it.file.series;
  while (it.cursor < all.size()) {
    // The series of one source_uid lie next to each other (the file is ordered by it).
    const calendar::CalendarSeries* pick = &all[it.cursor++];
    // Consumes the whole run of one source_uid, leaving the cursor at the next, so repeated calls
    // resume there until nullopt is returned.
    while (it.cursor < all.size() && all[it.cursor].source_uid == pick->source_uid) {
      if (calendar_key_order(all[it.cursor].calendar, pick->calendar)) pick = &all[it.cursor];
      ++it.cursor;
    }
    // Only the picked series is judged; if it fails here or below, the whole source_uid is passed
    // over.
    if (!is_series_current(it.file.calendars, *pick)) continue;
    const SeriesClass cls = classify_series(*pick, it.course_map, it.recurring_names);
    // Points into cls, which must stay alive until the proposal has copied the kind and course.
    const auto* weekly = std::get_if<SeriesClass::Weekly>(&cls.value);
    if (!weekly) continue;
    const AliasTable& aliases = it.course_map.aliases;
    // The second shape is keyed by title instead of course. The series pointer refers into the
    // file's vector, so the file must outlive the proposal and stay unmodified.
    return SeriesProposal{
        weekly->kind,
        build_commitment_shape(weekly->kind, weekly->course, pick->title, pick->meets, aliases),
        build_commitment_shape(weekly->kind, std::nullopt, pick->title, pick->meets, aliases),
        weekly->course,
        pick->source_uid,
        pick};
  }
  return std::nullopt;
}

}  // namespace brisol::commitments
