// Whole-process runs of `rank` settling answered commitment cards: an approved commitment-check
// card creates its commitment as agent:commitments (once, even when an earlier run already did),
// a rejected one writes a decline marker, a commitment-ask card creates the answered class or
// goes back to the student, and a change card updates its note unless the note was edited since.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {
namespace commitment_settlement {

using Strings = std::vector<std::string>;

// Runs started through at() share this device name, so the rank that settles a card acts as the
// same device that wrote the student's answer and, in the second test, the earlier note.
const std::map<std::string, std::string> kDevice{{"BRISOL_DEVICE", "DESK-1"}};
// Only the minute varies: "07:50" becomes "2025-03-04 07:50:00". Vault::rank passes the same date
// to run_rank, and the expected confirmed_at and executed_at values depend on the two agreeing.
RunOptions at(std::string_view clock) {
  return {
      .env = kDevice, .faketime = fmt::format("2025-03-04 {}:00", clock), .tz = "America/Chicago"};
}

// The card is stored pending and the tests answer it through Vault::answer, so the answer goes
// through the engine's own write command instead of being planted in the file.
constexpr std::string_view kLectureCard =
    "---\r\nid: appr_00000000c1\r\ntype: approval\r\nkind: commitment-check\r\n"
    "title: \"CS 101 Lecture · Mon/Wed 9:30–10:45am · a class?\"\r\nstatus: pending\r\n"
    "source_uid: \"google:cs101\"\r\ncommitment: {kind: class, level: hard, title: CS 101 "
    "Lecture, course: cs-101, meets: [{days: [mon, wed], end: '10:45', start: '09:30'}]}\r\n"
    "proposed_at: 2025-03-03\r\nfirst_proposed_at: 2025-03-03\r\nexpires: null\r\n"
    "snooze_until: null\r\ncreated_by: agent:commitments\r\n---\r\n\r\n"
    "**Is this part of your week?** Brisol found it repeating on your calendar.\r\n";

// It shares source_uid and meets with kLectureCard, so it can stand for the note an earlier run
// made from that card. The change test relies on its "where: Hall 2", which differs from the Hall
// 1 its second card recorded.
constexpr std::string_view kLectureNote =
    "---\r\nid: cmt_00000000a1\r\ntype: commitment\r\nkind: class\r\nlevel: hard\r\n"
    "title: CS 101 Lecture\r\ncourse: cs-101\r\nmeets: [{days: [mon, wed], end: '10:45', start: "
    "'09:30'}]\r\nwhere: Hall 2\r\nsource_uid: \"google:cs101\"\r\nstatus: confirmed\r\n"
    "confirmed_at: 2025-03-01\r\n---\r\n\r\nFound as a weekly series on your calendar.\r\n";

// Both arguments are YAML flow maps pasted in as they are: `change` holds the new values and `was`
// the values the note had when the card was filed. The title stays the same whatever the change
// is, so tests tell these cards apart by path.
std::string change_card(std::string_view change, std::string_view was) {
  return fmt::format(
      "---\r\nid: appr_00000000c2\r\ntype: approval\r\nkind: commitment-check\r\n"
      "title: \"CS 101 Lecture now meets Tue/Thu 9:30–10:45am · update?\"\r\nstatus: pending\r\n"
      "source_uid: \"google:cs101\"\r\ntarget: commitments/cs-101-lecture.md\r\nchange: {}\r\n"
      "was: {}\r\nproposed_at: 2025-03-03\r\nfirst_proposed_at: 2025-03-03\r\nexpires: null\r\n"
      "snooze_until: null\r\ncreated_by: agent:commitments\r\n---\r\n\r\n"
      "**Has this changed?** Your calendar entry for this now looks different.\r\n",
      change, was);
}

struct Vault {
  // root is built from dir, and members are initialised in declaration order, so dir has to stay
  // first.
  TempDir dir;
  fs::path root = dir / "vault";
  Vault() {
    write_file(root / "config/actor.yaml", "human_actor: student\n");
    write_file(root / "config/ingest.yaml", "timezone: America/Chicago\n");
    write_file(root / "courses/cs-101.md",
               "---\r\ntype: course\r\ntitle: CS 101\r\nstatus: active\r\n---\r\n");
  }
  void put(std::string_view rel, std::string_view text) const { write_file(root / rel, text); }
  std::string file(std::string_view rel) const { return read_file(root / rel); }
  // Each step runs at its own minute, so the journal keeps the steps in order.
  ProcessResult write(std::string_view clock, std::vector<std::string> args,
                      const Strings& before = {}) const {
    Strings argv{"write", "--vault", root.string()};
    // The order matters: `before` holds options that go ahead of the subcommand, giving for
    // example "write --vault <root> --actor agent:commitments --via local-runner create ...". The
    // subcommand and its own arguments come last.
    argv.insert(argv.end(), before.begin(), before.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return run_engine(argv, at(clock));
  }
  // Sets the given properties with one `write set` command. The default 07:50 falls before rank's
  // default 08:00, so a test that names no clock has the answer in place before the card is
  // settled.
  void answer(std::string_view card, std::vector<std::string> pairs,
              std::string_view clock = "07:50") const {
    Strings args{"set", std::string(card)};
    args.insert(args.end(), pairs.begin(), pairs.end());
    const auto r = write(clock, args);
    // A fatal assertion needs a void function and leaves just this helper. The calling test
    // carries on after a failed answer, so its later failures may follow from this one.
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  ProcessResult rank(std::string_view clock = "08:00") const {
    return run_rank(root, "2025-03-04", at(clock));
  }
  Strings names(std::string_view folder) const {
    Strings out;
    // A folder that was never created counts as empty, which lets a test expect Strings{} for
    // commitments/ before any note exists.
    if (!fs::is_directory(root / folder)) return out;
    for (const auto& e : fs::directory_iterator(root / folder)) {
      out.push_back(e.path().filename().string());
    }
    // Directory iteration has no set order, so the names are sorted to compare equal to a literal
    // list.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The actors of the journal records on notes in commitments/, in journal order.
  Strings commitment_writers(std::string_view op) const {
    // The result has one entry per matching record, so comparing it with a one-element list checks
    // both who wrote and that it happened once.
    Strings out;
    for (const std::string& line : journal_lines_of(root)) {
      const JsonValue r = JsonValue::parse(line);
      // The is_string test has to come before get<std::string>, because a record's path may be
      // something other than text.
      if (r.at("op") == op && r.at("path").is_string() &&
          r.at("path").get<std::string>().starts_with("commitments/")) {
        out.push_back(r.at("actor").get<std::string>());
      }
    }
    return out;
  }
};

// Compares whole lines, so "title: CS 101" is not satisfied by "title: CS 101 Lecture", as a plain
// substring search would be.
bool has_line(const std::string& text, std::string_view line) {
  const auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(CommitmentSettlementRank, AnApprovedCheckCardCreatesItsCommitmentOnce) {
  Vault v;
  v.put("approvals/commitment-check-cs-101-lecture.md", kLectureCard);
  v.answer("approvals/commitment-check-cs-101-lecture.md", {"status=approved"});
  const auto r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("1 executed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("not supported"), std::string::npos) << r.out;

  EXPECT_EQ(v.names("commitments"), (Strings{"cs-101-lecture.md"}));
  const std::string note = v.file("commitments/cs-101-lecture.md");
  EXPECT_TRUE(has_line(note, "source_uid: google:cs101")) << note;
  // The leading newline ties the match to a property at the start of a line, not to the same words
  // inside another value.
  EXPECT_NE(note.find("\nmeets: [{days: [mon, wed], end: '10:45', start: "), std::string::npos)
      << note;
  EXPECT_TRUE(has_line(note, "confirmed_at: 2025-03-04")) << note;
  EXPECT_EQ(v.commitment_writers("create"), (Strings{"agent:commitments"}));
  EXPECT_EQ(v.names("approvals"), Strings{});
  const std::string card = v.file("archive/commitment-check-cs-101-lecture.md");
  EXPECT_TRUE(has_line(card, "status: executed")) << card;
  // The time is that of the rank run at 08:00, not of the student's answer at 07:50.
  EXPECT_TRUE(has_line(card, "executed_at: \"2025-03-04 08:00\"")) << card;

  // A second run has nothing left to settle.
  const auto again = v.rank("08:10");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(v.names("commitments"), (Strings{"cs-101-lecture.md"}));
}

TEST(CommitmentSettlementRank, AnApprovalThisDeviceAlreadyCarriedOutWritesNoSecondNote) {
  Vault v;
  v.put("approvals/commitment-check-cs-101-lecture.md", kLectureCard);
  v.answer("approvals/commitment-check-cs-101-lecture.md", {"status=approved"});
  // An earlier run created the commitment and stopped before it wrote the card.
  write_file(v.dir / "made.md", kLectureNote);
  // The 07:55 run falls between the answer and the rank. Naming agent:commitments as the actor
  // gives the journal the create record that a rank stopped midway would have left.
  const auto made = v.write(
      "07:55",
      {"create", "commitments/cs-101-lecture.md", "--from-file", (v.dir / "made.md").string()},
      {"--actor", "agent:commitments", "--via", "local-runner"});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const auto r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("1 executed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("already confirmed"), std::string::npos) << r.out;
  EXPECT_EQ(v.names("commitments"), (Strings{"cs-101-lecture.md"}));
  // The single entry is the create from 07:55. Had rank created the commitment again, a second
  // entry would appear here even if the file name were the same.
  EXPECT_EQ(v.commitment_writers("create"), (Strings{"agent:commitments"}));
  EXPECT_TRUE(has_line(v.file("archive/commitment-check-cs-101-lecture.md"), "status: executed"));
}

TEST(CommitmentSettlementRank, ARejectedCheckCardWritesItsDeclineMarker) {
  Vault v;
  v.put("approvals/commitment-check-cs-101-lecture.md", kLectureCard);
  v.answer("approvals/commitment-check-cs-101-lecture.md", {"status=rejected"});
  const auto r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("1 rejected"), std::string::npos) << r.out;

  const Strings names = v.names("commitments");
  // Fatal, because names[0] is read next and an empty list would make that undefined.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("declined-")) << names[0];
  const std::string marker = v.file("commitments/" + names[0]);
  // A substring search accepts the key whether or not the marker puts quotes round it.
  EXPECT_TRUE((marker.find("google:cs101") != std::string::npos)) << marker;
  EXPECT_EQ(v.commitment_writers("create"), (Strings{"agent:commitments"}));
  EXPECT_TRUE(has_line(v.file("archive/commitment-check-cs-101-lecture.md"), "status: rejected"));
}

TEST(CommitmentSettlementRank, AnAskCardCreatesTheAnsweredClassOrAsksAgain) {
  Vault v;
  v.put("approvals/commitment-ask-cs-101.md",
        "---\r\nid: appr_00000000c3\r\ntype: approval\r\nkind: commitment-ask\r\n"
        "title: When does CS 101 meet?\r\nstatus: pending\r\nsource_uid: \"card:cs-101\"\r\n"
        "course: cs-101\r\nproposed_at: 2025-03-03\r\nfirst_proposed_at: 2025-03-03\r\n"
        "expires: null\r\nsnooze_until: null\r\ncreated_by: agent:commitments\r\n---\r\n\r\n"
        "**When does this class meet?** Brisol didn't find CS 101 on your calendar.\r\n");
  // Approved without answer_meets, so there is nothing to build a class from. The card has to
  // return to pending in approvals/, with no note written, or the student could not answer it
  // again.
  v.answer("approvals/commitment-ask-cs-101.md", {"status=approved"});
  auto r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("commitment-ask-cs-101.md: no answer_meets; answer again"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(has_line(v.file("approvals/commitment-ask-cs-101.md"), "status: pending"));
  EXPECT_EQ(v.names("commitments"), Strings{});

  // The second answer comes at 08:05, after the 08:00 rank put the card back to pending. It sets
  // the meeting times and the approval in one command, so no run can see one without the other.
  v.answer("approvals/commitment-ask-cs-101.md",
           {"answer_meets=[{days: [tue, thu], start: '13:00', end: '14:15'}]", "status=approved"},
           "08:05");
  r = v.rank("08:10");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("1 executed"), std::string::npos) << r.out;
  EXPECT_EQ(v.names("commitments"), (Strings{"cs-101.md"}));
  const std::string note = v.file("commitments/cs-101.md");
  // The answer gave start before end, while the note lists days, end, start, so the meeting is
  // written out anew and not copied as typed. The expected title is the course note's title, not
  // the question in the card's title.
  for (std::string_view line : {"kind: class", "level: hard", "title: CS 101", "course: cs-101",
                                "meets: [{days: [tue, thu], end: '14:15', start: '13:00'}]",
                                "source_uid: card:cs-101"}) {
    EXPECT_TRUE(has_line(note, line)) << line << "\n" << note;
  }
  EXPECT_EQ(v.commitment_writers("create"), (Strings{"agent:commitments"}));
  EXPECT_TRUE(has_line(v.file("archive/commitment-ask-cs-101.md"), "status: executed"));
}

TEST(CommitmentSettlementRank, AChangeCardUpdatesItsNoteUnlessTheNoteWasEditedSince) {
  Vault v;
  v.put("commitments/cs-101-lecture.md", kLectureNote);
  // This card's `was` gives mon/wed 09:30-10:45, which is what the note still says, so its change
  // applies. The next card targets the same note in the same run but fails that comparison.
  v.put("approvals/commitment-check-cs-101-lecture-now.md",
        change_card("{meets: [{days: [tue, thu], end: '10:45', start: '09:30'}]}",
                    "{meets: [{days: [mon, wed], end: '10:45', start: '09:30'}]}"));
  v.put("approvals/commitment-check-cs-101-lecture-where.md",
        change_card("{where: Hall 5}", "{where: Hall 1}"));
  v.answer("approvals/commitment-check-cs-101-lecture-now.md", {"status=approved"});
  v.answer("approvals/commitment-check-cs-101-lecture-where.md", {"status=approved"});
  const auto r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const std::string note = v.file("commitments/cs-101-lecture.md");
  EXPECT_TRUE(has_line(note, "meets: [{days: [tue, thu], end: '10:45', start: '09:30'}]")) << note;
  EXPECT_TRUE(has_line(note, "where: Hall 2")) << note;
  // The two answers are journaled as sets as well, but on approvals/ paths, which
  // commitment_writers leaves out. One entry therefore means that just the meets card touched the
  // note.
  EXPECT_EQ(v.commitment_writers("set"), (Strings{"agent:commitments"}));
  EXPECT_TRUE(
      has_line(v.file("archive/commitment-check-cs-101-lecture-now.md"), "status: executed"));

  // The note says Hall 2 where the card recorded Hall 1: the card is superseded and archived.
  EXPECT_NE(r.out.find("commitment-check-cs-101-lecture-where.md: commitments/cs-101-lecture.md: "
                       "where was edited since the card was filed; not applied"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(
      has_line(v.file("archive/commitment-check-cs-101-lecture-where.md"), "status: superseded"));
  EXPECT_EQ(v.names("approvals"), Strings{});
}

}  // namespace commitment_settlement
}  // namespace
}  // namespace brisol::testing
