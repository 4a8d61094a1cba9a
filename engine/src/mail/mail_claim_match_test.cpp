/*
 * Checks the claim matcher through tables of named cases, each compared with a complete expected
 * result. Small builders make entries, claims and expected matches, so a case states only what
 * sets it apart. The two matching tables share one index whose notes are chosen to collide in uid,
 * title or course, which makes the order of the rules visible. Card search and amendment checks
 * build their own entries instead. Changing a note in the shared index can alter the outcome of
 * cases that never mention it.
 */
#include "mail/mail_claim_match.hpp"

#include <gtest/gtest.h>

namespace brisol::mail {
namespace {

using namespace std::chrono;

// The id is derived from the path, so a resolution in a case can name a note as "id:" plus its
// path. Fields not passed in keep their defaults.
WorkingEntry entry(std::string folder, std::string path, std::string title,
                   std::optional<std::string> course, std::optional<std::string> status,
                   std::optional<std::string> source_uid = std::nullopt) {
  WorkingEntry e;
  // Has to come before the path is moved from on the next line.
  e.id = "id:" + path;
  e.path = std::move(path);
  e.folder = std::move(folder);
  e.title = std::move(title);
  e.course = std::move(course);
  e.status = std::move(status);
  e.source_uid = std::move(source_uid);
  return e;
}

// A due change to 2025-10-01 that should pass every check before the target search. Cases vary the
// target and course, and `field_change` defaults to the same value and field.
Claim claim_change(std::optional<std::string> target,
                   std::optional<std::string> course = "CS 101") {
  Claim c;
  c.kind = ClaimKind::Change;
  c.field = ChangeField::Due;
  c.value = "2025-10-01";
  c.target = std::move(target);
  c.course = std::move(course);
  c.source = ClaimSource::Template;
  return c;
}

// The due is passed through as text, valid or not, so cases can show how an unusable one is
// treated.
Claim claim_new_item(std::string title, std::optional<std::string> due,
                     std::optional<std::string> course = "CS 101") {
  Claim c;
  c.kind = ClaimKind::NewItem;
  c.course = std::move(course);
  c.item = NewItem{std::move(title), std::move(due), ItemKind::Task, 1, 1};
  return c;
}

// Takes the claim by value, so an edit touches only this case's copy and can be written inline in
// a table.
template <typename F>
Claim with(Claim c, F edit) {
  edit(c);
  return c;
}

// Its defaults mirror `claim_change`, so a case that expects the plain due change names only the
// path. The target is always a note on disk; the planned case spells out its expected value.
ClaimMatch field_change(std::string path, std::optional<std::string> value = "2025-10-01",
                        ChangeField field = ChangeField::Due) {
  return {ClaimMatch::FieldChange{std::move(value), ExistingNote{std::move(path)}, field}};
}
ClaimMatch matched(std::string path) { return {ClaimMatch::Matched{ExistingNote{path}}}; }
const ClaimMatch kUnmatched{ClaimMatch::Unmatched{}};
const ClaimMatch kInvalid{ClaimMatch::Invalid{}};
const ClaimMatch kFresh{ClaimMatch::Fresh{}};

}  // namespace

// Readable failures: the variant's position and its target path or claim.
void PrintTo(const ClaimMatch& match, std::ostream* os) {
  *os << "variant " << match.match.index();
  std::visit(
      [os](const auto& m) {
        // Alternatives without a target, such as Fresh or Invalid, print just the index; the
        // constraint keeps the visitor compiling for them.
        if constexpr (requires { m.target; }) {
          if (const auto* e = std::get_if<ExistingNote>(&m.target)) *os << " " << e->path;
          if (const auto* p = std::get_if<PlannedNote>(&m.target)) *os << " " << p->claim_id.key();
        }
      },
      match.match);
}

namespace {

// Runs the three date functions over the same texts, to show how they nest: a text may have the
// right shape without being valid, and only a valid one yields a date.
TEST(MailClaimMatch, DateShapesAndValidDates) {
  // `valid` implies `shaped`, and `date` is set exactly when `valid` is true.
  struct Case {
    std::string_view text;
    bool shaped;
    bool valid;
    std::optional<Date> date;
  };
  // The first group is valid, including 29 February of a leap year. The next has the shape but
  // names no real time or day: hour 25, minute 60, 30 February, 29 February 2023, month 13. The
  // rest fail on shape, through single digits, seconds, a space or slashes as separators,
  // full-width digits, or no text.
  const Case cases[] = {
      {"2024-05-01", true, true, 2024y / May / 1},
      {"2024-02-29", true, true, 2024y / February / 29},
      {"2024-05-01T23:59", true, true, 2024y / May / 1},
      {"2024-05-01T25:00", true, false, std::nullopt},
      {"2024-05-01T12:60", true, false, std::nullopt},
      {"2024-02-30", true, false, std::nullopt},
      {"2023-02-29", true, false, std::nullopt},
      {"2024-13-01", true, false, std::nullopt},
      {"2024-5-1", false, false, std::nullopt},
      {"2024-05-01T12:00:00", false, false, std::nullopt},
      {"2024-05-01 12:00", false, false, std::nullopt},
      {"2024/05/01", false, false, std::nullopt},
      {"２０２４-05-01", false, false, std::nullopt},
      {"", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_date_shaped(c.text), c.shaped) << c.text;
    EXPECT_EQ(is_valid_date_text(c.text), c.valid) << c.text;
    EXPECT_EQ(parse_claim_date(std::string(c.text)), c.date) << c.text;
  }
  // An absent text is a separate input from an empty one, and the table can only express the
  // latter.
  EXPECT_EQ(parse_claim_date(std::nullopt), std::nullopt);
}

// Covers word splitting and lower-casing together, since titles are compared only in this joined
// form.
TEST(MailClaimMatch, NormalisesTitlesToUnicodeWords) {
  struct Case {
    std::string_view title;
    std::string_view normalised;
  };
  const Case cases[] = {
      {"HW 3: Ch. 4-Review", "hw 3 ch 4 review"},
      {"  Lab_4 -- report!! ", "lab 4 report"},
      {"Café Über ΣΟΦΟΣ", "café über σοφος"},
      {"İstanbul trip", "i\xCC\x87stanbul trip"},
      {"Ⅻ ٣ ½", "ⅻ ٣ ½"},
      {"数学 作业", "数学 作业"},
      {"a\xFF"
       "b",
       "a b"},
      {"---", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_title(c.title), c.normalised) << c.title;
  // Repeated words are kept, in order; this is a list and not a set.
  EXPECT_EQ(title_words("Lab 4: Lab report"),
            (std::vector<std::string>{"lab", "4", "lab", "report"}));
}

// The notes the claims below are matched against: tasks by source uid, title and course, two
// notes sharing one uid, two titles alike but for case, archived and done notes, a mail card and
// a planned task.
WorkingIndex claim_index() {
  // The uids "mail:abc123:0" and "mail:abc123" tell a whole match from one after the colon, and
  // "mail:abc:123" has a second colon. "lms:dup" sits on two tasks while a third is titled "dup",
  // so rules 1 and 2 disagree about that target. "Lab 5 report" exists only as done and archived,
  // and the essay has no status, which counts as active.
  WorkingIndex index = {
      entry("tasks", "tasks/lab-4-report.md", "Lab 4 report", "CS 101", "active", "mail:abc123:0"),
      entry("tasks", "tasks/essay.md", "Essay 2", "ENG 200", std::nullopt, "mail:abc123"),
      entry("tasks", "tasks/quiz.md", "Quiz: Ch. 3", "CS 101", "active", "mail:abc:123"),
      entry("tasks", "tasks/lab-5-done.md", "Lab 5 report", "CS 101", "done"),
      entry("archive", "archive/lab-5-old.md", "Lab 5 report", "CS 101", "archived"),
      entry("archive", "archive/exam.md", "Midterm", "CS 101", "archived", "mail:old:1"),
      entry("tasks", "tasks/dup-a.md", "Project A", "CS 101", "active", "lms:dup"),
      entry("tasks", "tasks/dup-b.md", "Project B", "CS 101", "active", "lms:dup"),
      entry("tasks", "tasks/dup.md", "dup", "CS 101", "active"),
      entry("tasks", "tasks/twin-1.md", "Twin", "MATH 1", "active"),
      entry("tasks", "tasks/twin-2.md", "twin", "MATH 1", "active"),
      entry("approvals", "approvals/card.md", "Lab 4 report", "CS 101", "pending", "mail:card:0"),
  };
  // Must run while the card is still the last element, before the planned task is appended.
  index.back().kind = "task";
  index.back().created_by = "mail";
  // A planned task has no file yet, hence the empty path, and its id is set by hand rather than
  // derived from one.
  WorkingEntry planned = entry("tasks", "", "Planned", "CS 101", "active", "mail:p:0");
  planned.id = "task_planned01";
  // Marks the entry as planned: title matching may still find it, but a resolution by id may not.
  // This claim id is also what the expected planned reference carries.
  planned.planned = ClaimId{"mail:p", 0};
  index.push_back(planned);
  return index;
}

// `id` matters only for the already-applied test; cases about the rules use an id that no entry
// carries.
struct MatchCase {
  std::string name;
  ClaimId id;
  Claim claim;
  ClaimMatch expected;
};

// Goes through `match_claim`, so the key test runs first and can override any kind, as the noise
// claim with an archived key shows. The remaining cases follow the order in which the matcher
// decides.
TEST(MailClaimMatch, MatchesClaimsByKindAndTargetRules) {
  const WorkingIndex index = claim_index();
  // The "Lab 4" target shows the fall-through: no uid equals it, its normalised title "lab 4" is
  // not "lab 4 report", but both words occur in that active task. The approvals card of the same
  // title does not make this ambiguous, because the target search skips that folder. "dup" stops
  // at rule 1 with two hits although rule 2 would find a single note.
  const MatchCase cases[] = {
      {"archived note carries the key",
       {"mail:old", 1},
       claim_change("x"),
       {ClaimMatch::AlreadyApplied{}}},
      {"already applied whatever the kind",
       {"mail:old", 1},
       with(Claim{}, [](Claim& c) { c.kind = ClaimKind::Noise; }),
       {ClaimMatch::AlreadyApplied{}}},
      {"a card carries the key",
       {"mail:card", 0},
       claim_new_item("Other", std::nullopt),
       {ClaimMatch::AlreadyApplied{}}},
      {"noise", {"mail:n", 0}, Claim{}, {ClaimMatch::NotTaskClaim{}}},
      {"course info",
       {"mail:n", 0},
       with(Claim{}, [](Claim& c) { c.kind = ClaimKind::CourseInfo; }),
       {ClaimMatch::NotTaskClaim{}}},
      {"rule 1: whole source uid",
       {"mail:x", 0},
       claim_change("mail:abc123:0"),
       field_change("tasks/lab-4-report.md")},
      {"rule 1: after the first colon",
       {"mail:x", 0},
       claim_change("abc123", std::nullopt),
       field_change("tasks/essay.md")},
      {"rule 1: only after the first colon",
       {"mail:x", 0},
       claim_change("123", std::nullopt),
       kUnmatched},
      {"rule 1 with two hits wins over rule 2", {"mail:x", 0}, claim_change("dup"), kUnmatched},
      {"rule 2: normalised title",
       {"mail:x", 0},
       claim_change("quiz ch 3"),
       field_change("tasks/quiz.md")},
      {"rule 2 needs the course",
       {"mail:x", 0},
       claim_change("Quiz: Ch. 3", std::nullopt),
       kUnmatched},
      {"rule 2: two titles", {"mail:x", 0}, claim_change("TWIN", "MATH 1"), kUnmatched},
      {"rule 3: words of an active task",
       {"mail:x", 0},
       claim_change("Lab 4"),
       field_change("tasks/lab-4-report.md")},
      {"rule 3: not archived, not done", {"mail:x", 0}, claim_change("Lab 5"), kUnmatched},
      {"rule 3: course is exact", {"mail:x", 0}, claim_change("Lab 4", "cs 101"), kUnmatched},
      {"empty target", {"mail:x", 0}, claim_change(""), kUnmatched},
      {"no target", {"mail:x", 0}, claim_change(std::nullopt), kUnmatched},
      {"change without field",
       {"mail:x", 0},
       with(claim_change("Lab 4"), [](Claim& c) { c.field.reset(); }),
       kInvalid},
      {"change keeps an absent value",
       {"mail:x", 0},
       with(claim_change("Lab 4"),
            [](Claim& c) {
              // A cancellation carries no value, and the result must pass that absence on instead
              // of rejecting the claim.
              c.value.reset();
              c.field = ChangeField::Cancelled;
            }),
       field_change("tasks/lab-4-report.md", std::nullopt, ChangeField::Cancelled)},
      {"receipt",
       {"mail:x", 0},
       with(claim_change("Lab 4"),
            [](Claim& c) {
              c.kind = ClaimKind::Receipt;
              // The field is cleared to show that a receipt passes without one, where a change
              // would be Invalid.
              c.field.reset();
            }),
       {ClaimMatch::ReceiptMatched{ExistingNote{"tasks/lab-4-report.md"}}}},
      {"resolution by id",
       {"mail:x", 0},
       with(claim_change("nothing"),
            [](Claim& c) { c.resolution = Resolution{"id:archive/lab-5-old.md"}; }),
       field_change("archive/lab-5-old.md")},
      {"resolution naming a planned task",
       {"mail:x", 0},
       with(claim_change("Planned"), [](Claim& c) { c.resolution = Resolution{"task_planned01"}; }),
       kInvalid},
      {"resolution without id",
       {"mail:x", 0},
       with(claim_change("Lab 4"), [](Claim& c) { c.resolution = Resolution{}; }),
       kInvalid},
      {"resolution naming a card",
       {"mail:x", 0},
       with(claim_change("Lab 4"),
            [](Claim& c) { c.resolution = Resolution{"id:approvals/card.md"}; }),
       kInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_claim(index, c.id, c.claim), c.expected) << c.name;
  }
}

// New items are compared with active tasks only, and the result depends on whether a usable due
// came with the claim.
TEST(MailClaimMatch, MatchesNewItemClaimsByTitleAndResolution) {
  const WorkingIndex index = claim_index();
  // 2024-02-30 has the shape of a date but is not a real day, so the title match is reported
  // without a change. "Lab 5 report" is fresh because its two notes are done or archived, and
  // "Essay 2" is fresh without a course because titles are not compared then. The resolution to
  // the essay works despite an unrelated title and course, while an unknown id is Invalid even
  // though the title would match.
  const MatchCase cases[] = {
      {"new item without item",
       {"mail:x", 0},
       with(claim_new_item("x", std::nullopt), [](Claim& c) { c.item.reset(); }),
       kInvalid},
      {"new item matching a title",
       {"mail:x", 0},
       claim_new_item("lab 4 REPORT", "2025-10-01"),
       field_change("tasks/lab-4-report.md")},
      {"new item due 2024-02-30 has no usable due",
       {"mail:x", 0},
       claim_new_item("Lab 4 report", "2024-02-30"),
       matched("tasks/lab-4-report.md")},
      {"new item matching a planned task",
       {"mail:x", 0},
       claim_new_item("Planned", std::nullopt),
       {ClaimMatch::Matched{PlannedNote{{"mail:p", 0}}}}},
      {"new item matching two titles",
       {"mail:x", 0},
       claim_new_item("Twin", std::nullopt, "MATH 1"),
       kUnmatched},
      {"new item only against active tasks",
       {"mail:x", 0},
       claim_new_item("Lab 5 report", std::nullopt),
       kFresh},
      {"new item without course",
       {"mail:x", 0},
       claim_new_item("Essay 2", std::nullopt, std::nullopt),
       kFresh},
      {"new item by resolution",
       {"mail:x", 0},
       with(claim_new_item("Whatever", "2025-10-01"),
            [](Claim& c) { c.resolution = Resolution{"id:tasks/essay.md"}; }),
       field_change("tasks/essay.md")},
      {"new item by resolution, no one note",
       {"mail:x", 0},
       with(claim_new_item("Essay 2", std::nullopt, "ENG 200"),
            [](Claim& c) { c.resolution = Resolution{"task_none"}; }),
       kInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_claim(index, c.id, c.claim), c.expected) << c.name;
  }
}

// Starts from a card that should be found and changes one property at a time, so each negative
// case points to a single condition.
TEST(MailClaimMatch, FindsPendingMailCardsForNewItems) {
  // The title stays fixed, and the claims below spell it differently but normalise to the same
  // words. `due` is raw JSON so that null and a number can be tried beside text.
  auto card = [](std::string status, std::optional<std::string> course, JsonValue due,
                 std::string created_by = "mail", std::string kind = "task") {
    WorkingEntry e = entry("approvals", "approvals/c.md", "HW 3: Ch. 4-Review", course, status);
    e.kind = kind;
    e.created_by = created_by;
    e.due = due;
    return e;
  };
  const Claim with_due = claim_new_item("hw 3 ch 4 review", "2025-10-01T09:00");
  const Claim without_due = claim_new_item("HW 3 - Ch 4 Review", std::nullopt);
  // Day 32 fits the shape but is not a date, so this claim should behave like one without a due
  // and accept a card for any day.
  const Claim bad_due = claim_new_item("HW 3 - Ch 4 Review", "2025-10-32");
  const Claim no_course = claim_new_item("HW 3: Ch. 4-Review", std::nullopt, std::nullopt);
  struct Case {
    std::string name;
    WorkingEntry card;
    Claim claim;
    bool proposed;
  };
  // Dates are compared without their times, so 09:00 in the claim meets 17:00 on the card. A card
  // whose due is null or the number 20251001 has no date to equal the claim's. In the last case
  // both courses are absent, which still does not count as the same course.
  const Case cases[] = {
      {"pending, same date", card("pending", "CS 101", "2025-10-01"), with_due, true},
      {"snoozed, same date with a time", card("snoozed", "CS 101", "2025-10-01T17:00"), with_due,
       true},
      {"other date", card("pending", "CS 101", "2025-10-02"), with_due, false},
      {"card without a date", card("pending", "CS 101", nullptr), with_due, false},
      {"card date not a text", card("pending", "CS 101", 20251001), with_due, false},
      {"item without due ignores the card's", card("pending", "CS 101", nullptr), without_due,
       true},
      {"invalid item due counts as none", card("pending", "CS 101", "2025-01-01"), bad_due, true},
      {"approved card", card("approved", "CS 101", nullptr), without_due, false},
      {"card by someone else", card("pending", "CS 101", nullptr, "blackboard"), without_due,
       false},
      {"amend card", card("pending", "CS 101", nullptr, "mail", "amend"), without_due, false},
      {"other course", card("pending", "CS 102", nullptr), without_due, false},
      {"claim without course", card("pending", std::nullopt, nullptr), no_course, false},
  };
  for (const auto& c : cases) {
    // With the card as the only entry no task can match first, so the outcome is either this card
    // or a fresh item.
    const WorkingIndex index = {c.card};
    EXPECT_EQ(match_claim_rules(index, c.claim),
              c.proposed ? ClaimMatch{ClaimMatch::AlreadyProposed{}} : kFresh)
        << c.name;
  }
}

// The date is fixed, so the cases around the boundary, 14, 15 and 16 September, do not depend on
// the clock.
TEST(MailClaimMatch, DecidesWhetherAChangeCanBeProposed) {
  const Date today = 2025y / September / 15;
  // `reason` and `status` are set apart because the archive rule needs both to be right.
  auto note = [](std::string folder, std::optional<std::string> status,
                 std::optional<std::string> reason) {
    WorkingEntry e = entry(folder, folder + "/n.md", "N", "CS 101", status);
    e.archived_reason = reason;
    return e;
  };
  const WorkingEntry task = note("tasks", "active", std::nullopt);
  const WorkingEntry course = note("courses", std::nullopt, std::nullopt);
  const WorkingEntry imported = note("archive", "archived", "imported-past");
  const WorkingEntry archived = note("archive", "archived", std::nullopt);
  // Has the right reason but the wrong status; together with `archived`, which has the reverse, it
  // shows that neither is enough alone.
  const WorkingEntry done = note("archive", "done", "imported-past");
  const WorkingEntry card = note("approvals", "pending", std::nullopt);
  struct Case {
    std::string name;
    // A reference, so the notes above must stay alive as long as the table.
    const WorkingEntry& note;
    std::string field;
    JsonValue old_value;
    JsonValue new_value;
    bool amend;
  };
  // The first task case moves the due to 2025-09-01, before today, and still passes, because the
  // date limit applies to archived notes only. A null old value is accepted for a due but not for
  // a status. For the imported note, 31 September fails as an unreal date, and a status change
  // fails whatever its value.
  const Case cases[] = {
      {"task", task, "due", "2025-09-20", "2025-09-01", true},
      {"task status", task, "status", "active", "archived", true},
      {"course", course, "due", "2025-09-20", "2025-09-01", true},
      {"list old value", task, "due", JsonValue::array({"2025-09-20"}), "2025-10-01", false},
      {"mapping old value", task, "due", JsonValue::object({{"a", 1}}), "2025-10-01", false},
      {"null old due", task, "due", nullptr, "2025-10-01", true},
      {"null old status", task, "status", nullptr, "archived", false},
      {"imported-past, new due before today", imported, "due", "2025-09-01", "2025-09-14", false},
      {"imported-past, new due today", imported, "due", "2025-09-01", "2025-09-15", true},
      {"imported-past, new due after today", imported, "due", "2025-09-01", "2025-09-16T08:00",
       true},
      {"imported-past, null old due", imported, "due", nullptr, "2025-09-16", true},
      {"imported-past, invalid new due", imported, "due", "2025-09-01", "2025-09-31", false},
      {"imported-past, status", imported, "status", "archived", "active", false},
      {"archived otherwise", archived, "due", "2025-09-01", "2025-09-16", false},
      {"imported but done", done, "due", "2025-09-01", "2025-09-16", false},
      {"card", card, "due", "2025-09-01", "2025-09-16", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(can_amend(c.note, c.field, c.old_value, c.new_value, today), c.amend) << c.name;
  }
}

}  // namespace
}  // namespace brisol::mail
