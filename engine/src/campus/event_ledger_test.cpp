/*
 * Pins down how event ledger lines are written, read and folded into one entry per uid. Some tests
 * feed hand-built lines to parse_event_ledger, where a later line may add to, replace or leave
 * alone what earlier lines of the same uid set. Others go through state/events-seen.md in a
 * temporary vault and check line endings, unreadable files and the exact bytes the appenders
 * write. The rest make sure that a refused field writes nothing and that text from a feed cannot
 * become a line of its own. The expected strings spell out the format on disk, so changing one
 * changes what existing ledgers mean.
 */
#include "campus/event_ledger.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"

namespace brisol::campus {
namespace {

using namespace std::chrono;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

// The day handed to the appenders and to the carry formatter; it shows up in their lines as
// 2026-03-04.
constexpr year_month_day kDay{year{2026}, March, day{4}};
// Lower case matters here: AppenderErrors passes this same id in upper case and expects it to be
// refused.
const std::string kJid1 = "0f0e0d0c-1111-2222-3333-444455556666";
const std::string kJid2 = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// A line as a judgment writes it: it ends in "first seen" and has no by, which is what sets it
// apart from an answer. Empty why and jid leave their fields out altogether, so judged("unsure",
// "T") gives "- u:1 · T · verdict:unsure · first seen 2026-03-01".
std::string judged(std::string_view verdict, std::string_view title, std::string_view why = "",
                   std::string_view jid = "") {
  std::string line = fmt::format("- u:1 · {} · verdict:{}", title, verdict);
  if (!why.empty()) line += fmt::format(" · why:\"{}\"", why);
  if (!jid.empty()) line += fmt::format(" · jid:{}", jid);
  return line + " · first seen 2026-03-01";
}
// A line that records an answer: it needs both the by field and the closing "answered" date to
// count as one. Its title differs from the judged ones so that a test can see which line the
// entry's title came from.
std::string answered(std::string_view verdict, std::string_view by, std::string_view jid = "") {
  std::string line = fmt::format("- u:1 · Answer title · verdict:{} · by:{}", verdict, by);
  if (!jid.empty()) line += fmt::format(" · jid:{}", jid);
  return line + " · answered 2026-03-02";
}
// An answer that also books a time: from names the card, start and end give the span. The caller
// passes the times as text so that a case can hand in an impossible one.
std::string carry(std::string_view verdict, std::string_view card, std::string_view start,
                  std::string_view end) {
  return fmt::format(
      "- u:1 · Carry title · verdict:{} · by:agent:brisol.carry · from:{} · start:{} · end:{} · "
      "answered 2026-03-03",
      verdict, card, start, end);
}
// The booking expected from a carry line. The day is fixed to 10 March 2026 to match the s9 to s12
// texts below, so booking(card, 9, 10) equals what carry(verdict, card, s9, s10) should parse to.
LedgerBooking booking(std::string_view card, int start_hour, int end_hour) {
  const year_month_day d{year{2026}, March, day{10}};
  return {std::string(card), CivilDateTime::at(d, start_hour, 0),
          CivilDateTime::at(d, end_hour, 0)};
}

// The expected entry, filled by position in the order verdict, title, why, by, jid, strength,
// booking, proposed, declined. What a case leaves off at the end stays empty or false and is still
// compared: {V::Drop, "T"} also demands an empty by and no booking. A new field therefore belongs
// at the end, or the cases shift.
struct Want {
  std::optional<EventVerdict> verdict;
  std::string title, why, by, jid, strength;
  std::optional<LedgerBooking> booking;
  bool proposed = false;
  bool declined = false;
};

// Runs small ledgers that speak of u:1 alone and compares the whole folded entry, so a case fails
// as well when a line sets a field it should have left alone.
TEST(EventLedger, LinesOfOneUidFold) {
  // Two cards are needed to tell a booking moved by its own card from one that another card tries
  // to take over.
  const std::string card_a = "appr_00000000aa";
  const std::string card_b = "appr_00000000bb";
  const std::string s9 = "2026-03-10T09:00:00", s10 = "2026-03-10T10:00:00";
  const std::string s11 = "2026-03-10T11:00:00", s12 = "2026-03-10T12:00:00";
  using V = EventVerdict;
  struct Case {
    std::string name;
    Strings lines;
    Want want;
  };
  // Line order decides the result. A judged opportunity stands against a person's drop, while
  // unsure gives way to a person's drop or obligation and to a carry, keeping the judged title and
  // why. A person's answer replaces an agent's. A booking follows its own card: card_a at 9 to 10
  // and then at 11 to 12 ends at 11 to 12, but card_b at 11 to 12 leaves 9 to 10. Once a person
  // has dropped the event, a later carry changes nothing.
  const std::vector<Case> cases = {
      {"first judged verdict stands",
       {judged("opportunity", "First", "good", kJid1), judged("drop", "Second", "bad", kJid2)},
       {V::Opportunity, "First", "good", "", kJid1}},
      {"person cannot overturn a judged opportunity",
       {judged("opportunity", "T", "w"), answered("drop", "student")},
       {V::Opportunity, "T", "w"}},
      {"person replaces unsure, keeping title and why",
       {judged("unsure", "T", "w", kJid1), answered("drop", "student")},
       {V::Drop, "T", "w", "student", kJid1}},
      {"person's jid replaces the judged one",
       {judged("unsure", "T", "w", kJid1), answered("obligation", "student", kJid2)},
       {V::Obligation, "T", "w", "student", kJid2}},
      {"person's opportunity does not replace unsure",
       {judged("unsure", "T"), answered("opportunity", "student")},
       {V::Unsure, "T"}},
      {"first answer of a person without verdict",
       {answered("opportunity", "student", kJid1), answered("drop", "student")},
       {V::Opportunity, "Answer title", "", "student", kJid1}},
      {"agent answer without booking leaves by empty",
       {answered("obligation", "agent:events")},
       {V::Obligation, "Answer title"}},
      {"person replaces an agent's answer",
       {carry("opportunity", card_a, s9, s10), answered("obligation", "student")},
       {V::Obligation, "Carry title", "", "student"}},
      {"carry attaches to a judged verdict, leaving by empty",
       {judged("obligation", "T"), carry("obligation", card_a, s9, s10)},
       {V::Obligation, "T", "", "", "", "", booking(card_a, 9, 10)}},
      {"same card moves the booking",
       {judged("obligation", "T"), carry("obligation", card_a, s9, s10),
        carry("opportunity", card_a, s11, s12)},
       {V::Obligation, "T", "", "", "", "", booking(card_a, 11, 12)}},
      {"another card changes nothing",
       {judged("obligation", "T"), carry("obligation", card_a, s9, s10),
        carry("obligation", card_b, s11, s12)},
       {V::Obligation, "T", "", "", "", "", booking(card_a, 9, 10)}},
      {"carry creates the entry",
       {carry("opportunity", card_a, s9, s10)},
       {V::Opportunity, "Carry title", "", "agent:brisol.carry", "", "", booking(card_a, 9, 10)}},
      {"person's drop removes the booking; later carry ignored",
       {carry("opportunity", card_a, s9, s10), answered("drop", "student"),
        carry("obligation", card_a, s11, s12)},
       {V::Drop, "Carry title", "", "student"}},
      {"carry upgrades unsure",
       {judged("unsure", "T", "w", kJid1), carry("obligation", card_a, s9, s10)},
       {V::Obligation, "T", "w", "agent:brisol.carry", kJid1, "", booking(card_a, 9, 10)}},
      {"person's drop then carry on a judged entry",
       {judged("unsure", "T"), answered("drop", "student"), carry("obligation", card_a, s9, s10)},
       {V::Drop, "T", "", "student"}},
      {"carry with an impossible start is not a booking",
       {carry("obligation", card_a, "2026-13-10T09:00:00", s10)},
       {V::Obligation, "Carry title"}},
      {"carry of a drop is not a booking",
       {carry("drop", card_a, s9, s10)},
       {V::Drop, "Carry title"}},
      {"answered mark without by is not an answer",
       {"- u:1 · T · verdict:drop · answered 2026-03-02", answered("obligation", "student")},
       {V::Drop, "T"}},
      {"fields inside why are never read",
       {"- u:1 · T · verdict:unsure · why:\"x · by:mallory · answered 2026-01-01\" · first seen "
        "2026-03-01",
        answered("drop", "student")},
       {V::Drop, "T", "x · by:mallory · answered 2026-01-01", "student"}},
      {"strength is kept",
       {"- u:1 · T · verdict:opportunity · strength:strong · first seen 2026-03-01"},
       {V::Opportunity, "T", "", "", "", "strong"}},
      {"proposed then judged",
       {"- u:1 · proposed 2026-03-01", judged("opportunity", "T")},
       {V::Opportunity, "T", "", "", "", "", std::nullopt, true}},
      {"judged then declined keeps the verdict",
       {judged("drop", "T"), "- u:1 · declined 2026-03-05"},
       {V::Drop, "T", "", "", "", "", std::nullopt, false, true}},
      {"declined alone",
       {"- u:1 · declined 2026-03-05"},
       {std::nullopt, "", "", "", "", "", std::nullopt, false, true}},
      {"flags survive a new entry",
       {"- u:1 · proposed x", "- u:1 · declined y", carry("obligation", card_a, s9, s10)},
       {V::Obligation, "Carry title", "", "agent:brisol.carry", "", "", booking(card_a, 9, 10),
        true, true}},
  };
  for (const Case& c : cases) {
    // The cases share one set of assertions, so the name is what tells which of them failed.
    SCOPED_TRACE(c.name);
    std::vector<std::string> warnings;
    EventLedger ledger = parse_event_ledger(c.lines, &warnings);
    // Lines that lose in the fold, such as a second judgment or a carry from another card, are
    // normal and must not be reported.
    EXPECT_TRUE(warnings.empty());
    // Stops the test here, because looking up u:1 in a ledger without it would throw.
    ASSERT_EQ(ledger.size(), 1u);
    const EventLedgerEntry& e = ledger.at("u:1");
    EXPECT_EQ(e.uid, "u:1");
    // The verdict is optional: a lone declined line creates an entry that has none, which differs
    // from a drop.
    EXPECT_EQ(e.verdict, c.want.verdict);
    EXPECT_EQ(e.title, c.want.title);
    EXPECT_EQ(e.why, c.want.why);
    // An agent's name stays in by when its carry both set the verdict and brought a usable
    // booking. A plain agent:events answer, a carry starting in month 13, and a carry that merely
    // attaches to a judged verdict leave it empty.
    EXPECT_EQ(e.by, c.want.by);
    EXPECT_EQ(e.jid, c.want.jid);
    EXPECT_EQ(e.strength, c.want.strength);
    // An entry without a booking must compare equal to an empty optional, so this also catches a
    // booking that a person's drop should have removed.
    EXPECT_EQ(e.booking, c.want.booking);
    EXPECT_EQ(e.proposed, c.want.proposed);
    EXPECT_EQ(e.declined, c.want.declined);
  }
}

// A uid is matched whole: b:2+20x begins with b:2 but is an event of its own, so its proposed mark
// must not reach b:2.
TEST(EventLedger, OtherUidsNeverInteract) {
  EventLedger ledger =
      parse_event_ledger(Strings{"- b:2 · B · verdict:unsure · first seen 2026-03-01",
                                 "- a:1 · A · verdict:drop · by:student · answered 2026-03-01",
                                 "- b:2+20x · proposed 2026-03-01"});
  ASSERT_EQ(ledger.size(), 3u);
  // The line for b:2 comes first in the input, yet a:1 comes first here: entries are ordered by
  // uid, not by line.
  EXPECT_EQ(ledger.begin()->first, "a:1");
  EXPECT_EQ(ledger.at("b:2").verdict, EventVerdict::Unsure);
  // The person's answer on the next line belongs to a:1 and must not leak into its neighbour.
  EXPECT_EQ(ledger.at("b:2").by, "");
  EXPECT_FALSE(ledger.at("b:2+20x").verdict);
}

// A line is reported when it starts like an entry and carries a lower-case verdict field but
// cannot be used. The header, the blank line, the capitalised "Verdict:Drop" and the line without
// a leading dash pass silently. Warnings come in line order.
TEST(EventLedger, WarningsForLinesThatLookLikeVerdicts) {
  const std::string long_line = "- u:1 · " + std::string(200, 'x') + " · verdict:maybe";
  // The space inside the uid makes the line unreadable, although its verdict is a valid one.
  const std::string bad_uid = "- u 1 · T · verdict:drop · first seen 2026-03-01";
  std::vector<std::string> warnings;
  EventLedger ledger = parse_event_ledger(
      Strings{"# header", "", bad_uid, "- u:2 · T · verdict:maybe", "- u:3 · T · Verdict:Drop",
              long_line, "- u:4 verdict:drop", "note: verdict:drop"},
      &warnings);
  EXPECT_TRUE(ledger.empty());
  // The quoted line is cut by characters, not bytes. The prefix "- u:1 · " is 8 characters but 9
  // bytes, since the dot takes two; 9 + 82 = 91 bytes are thus exactly 90 characters, and the
  // ellipsis follows them.
  const std::string cut = long_line.substr(0, std::string("- u:1 · ").size() + 82) + "…";
  EXPECT_EQ(warnings, (Strings{"unreadable verdict line: " + bad_uid,
                               "unknown verdict 'maybe': - u:2 · T · verdict:maybe",
                               "unknown verdict 'maybe': " + cut,
                               "unreadable verdict line: - u:4 verdict:drop"}));
  // 90 characters exactly are quoted whole.
  const std::string ninety = "- u:5 · T · verdict:maybe " + std::string(90 - 26, 'y');
  std::vector<std::string> w2;
  parse_event_ledger(Strings{ninety}, &w2);
  // The fixed part of the line is 26 characters, counting each dot as one, and 64 letters bring it
  // to 90. At this length no ellipsis may appear.
  EXPECT_EQ(w2, Strings{"unknown verdict 'maybe': " + ninety});
  // Without a list the warnings are dropped.
  EXPECT_TRUE(parse_event_ledger(Strings{bad_uid}).empty());
}

// The same ledger must read alike whichever line ending an editor or a sync tool left in it.
TEST(EventLedger, LoadReadsAnyLineEnding) {
  const std::string body =
      "- u:1 · A · verdict:drop · first seen 2026-03-01\n\n- u:2 · proposed 2026-03-01\n";
  // Swaps each newline of the header and body for the given ending. The blank line in the body
  // turns into two endings in a row, which must not yield an entry or a warning.
  auto with_ends = [&](std::string_view end) {
    std::string text = std::string(kEventLedgerHeader) + "\n" + body;
    std::string out;
    for (char c : text) {
      if (c == '\n') {
        out += end;
      } else {
        out += c;
      }
    }
    return out;
  };
  EventLedger reference;
  for (std::string_view end : {"\r\n", "\r", "\n"}) {
    TempDir vault;
    write_file(vault / "state/events-seen.md", with_ends(end));
    std::vector<std::string> warnings;
    EventLedger ledger = load_event_ledger(vault.path(), &warnings).value();
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(ledger.size(), 2u);
    // The ledger read with the first ending becomes the yardstick for the other two; comparing
    // whole ledgers catches a stray carriage return left in a field.
    if (reference.empty()) reference = ledger;
    EXPECT_EQ(ledger, reference);
  }
  // U+2028 inside a line splits it: the second half is a line of its own.
  TempDir vault;
  write_file(vault / "state/events-seen.md",
             "- u:1 · A · verdict:drop\xE2\x80\xA8- u:2 · proposed 2026-03-01");
  EventLedger split = load_event_ledger(vault.path()).value();
  // Both halves carry the same kind of prefix as ordinary lines, so the second is read as an entry
  // for u:2 and not as the tail of u:1.
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split.at("u:1").title, "A");
  EXPECT_TRUE(split.at("u:2").proposed);
}

// A missing ledger is empty, bytes that are not UTF-8 are a warning and no entries, and a ledger
// that is there but cannot be read is no ledger at all: its callers must not take it as empty.
TEST(EventLedger, LoadProblemsAreWarningsAndAnUnreadableLedgerIsNotEmpty) {
  TempDir vault;
  std::vector<std::string> warnings;
  EXPECT_TRUE(load_event_ledger(vault.path(), &warnings).value().empty());
  EXPECT_TRUE(warnings.empty());
  // The byte 0xff cannot occur in UTF-8, so one bad byte costs the whole ledger its entries,
  // including a line that would otherwise parse.
  write_file(vault / "state/events-seen.md", "- u:1 · A \xff · verdict:drop\r\n");
  EXPECT_TRUE(load_event_ledger(vault.path(), &warnings).value().empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("ledger unreadable: ")) << warnings[0];
  TempDir folder;
  // A folder under the ledger's name is a portable way to get a path that exists but cannot be
  // read as a file, whatever rights the test runs with.
  std::filesystem::create_directories(folder / "state/events-seen.md");
  warnings.clear();
  const EventLedgerRead read = load_event_ledger(folder.path(), &warnings);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(), "ledger unreadable: Is a directory");
  // The failure travels in the returned error and not also as a warning, so a caller that looks at
  // the warnings alone would miss it.
  EXPECT_TRUE(warnings.empty());
}

// Besides the usual newline, the splitter breaks at vertical tab, form feed, file separator,
// U+0085 and U+2029, and a final break adds no empty last line.
TEST(EventLedger, SplitLinesUniversal) {
  // The literals are cut after some escapes because a hex escape swallows the hex digits that
  // follow it: "\x0bc" in one piece would be a single, different escape. A g is no hex digit, so
  // the last piece can stay whole.
  EXPECT_EQ(split_lines_universal("a\nb\x0b"
                                  "c\x0c"
                                  "d\x1c"
                                  "e\xC2\x85"
                                  "f\xE2\x80\xA9g\n"),
            (Strings{"a", "b", "c", "d", "e", "f", "g"}));
  // Empty lines between breaks are kept, so positions in the result still match the text.
  EXPECT_EQ(split_lines_universal("a\n\nb"), (Strings{"a", "", "b"}));
  EXPECT_TRUE(split_lines_universal("").empty());
}

// A title must fit into one field of one line. The middle dot that separates fields becomes a
// hyphen, line breaks become spaces and the ends are trimmed; what is left empty, including a
// title made of an ideographic space, becomes "(untitled)". Other non-ASCII letters survive.
TEST(EventLedger, CleanTitle) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"· Word\r\n", "- Word"},
      {"", "(untitled)"},
      {" \t\xE3\x80\x80 ", "(untitled)"},
      {"a\x0b"
       "b\x0c"
       "c\x1e"
       "d\xC2\x85"
       "e\xE2\x80\xA8"
       "f\xE2\x80\xA9g",
       "a b c d e f g"},
      {"Caf\xC3\xA9 · Talk", "Caf\xC3\xA9 - Talk"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clean_ledger_title(in), want) << in;
}

// Starts from a vault without a state folder, so the first append has to create the folder, the
// file and the header. The file is compared byte for byte, with CRLF after each line.
TEST(EventLedger, AppendCreatesStateAndHeader) {
  TempDir vault;
  ASSERT_TRUE(append_proposed_line(vault.path(), "localist:1", kDay));
  ASSERT_TRUE(append_answered_verdict(vault.path(), "localist:1", "· Talk\r\n", kDay, "drop",
                                      "student", kJid1));
  ASSERT_TRUE(append_declined_line(vault.path(), "engage:9", kDay));
  // An empty title is written as "(untitled)" and a missing jid drops its field; the next call
  // does the same for an empty why.
  ASSERT_TRUE(append_judged_verdict(vault.path(), "ics:x+40y", "", kDay, "unsure", "hard to say",
                                    std::nullopt));
  ASSERT_TRUE(append_judged_verdict(vault.path(), "ics:z", "Z", kDay, "drop", "", kJid2));
  EXPECT_EQ(read_file(vault / "state/events-seen.md"),
            std::string(kEventLedgerHeader) +
                "\r\n"
                "- localist:1 · proposed 2026-03-04\r\n"
                "- localist:1 · - Talk · verdict:drop · by:student · jid:" +
                kJid1 +
                " · answered 2026-03-04\r\n"
                "- engage:9 · declined 2026-03-04\r\n"
                "- ics:x+40y · (untitled) · verdict:unsure · why:\"hard to say\" · first seen "
                "2026-03-04\r\n"
                "- ics:z · Z · verdict:drop · jid:" +
                kJid2 + " · first seen 2026-03-04\r\n");
  // Reading the file back proves that writer and parser agree: the two localist:1 lines fold into
  // one entry that is both proposed and dropped.
  EventLedger ledger = load_event_ledger(vault.path()).value();
  EXPECT_EQ(ledger.at("localist:1").verdict, EventVerdict::Drop);
  EXPECT_EQ(ledger.at("localist:1").title, "- Talk");
  EXPECT_TRUE(ledger.at("localist:1").proposed);
  EXPECT_EQ(ledger.at("ics:x+40y").why, "hard to say");
  EXPECT_TRUE(ledger.at("engage:9").declined);
}

// When the last line has no ending, the appender must supply one first. Otherwise the new entry
// would be glued to "- u:1 · half" and both would be lost to the parser.
TEST(EventLedger, AppendAfterATornLastLine) {
  TempDir vault;
  write_file(vault / "state/events-seen.md", "# hand made\r\n- u:1 · half");
  ASSERT_TRUE(append_proposed_line(vault.path(), "u:2", kDay));
  EXPECT_EQ(read_file(vault / "state/events-seen.md"),
            "# hand made\r\n- u:1 · half\r\n- u:2 · proposed 2026-03-04\r\n");
}

// Checks that bad fields are refused with a text that names the field, before anything reaches the
// disk.
TEST(EventLedger, AppenderErrors) {
  TempDir vault;
  auto answered_error = [&](std::string_view uid, std::string_view verdict, std::string_view actor,
                            std::optional<std::string_view> jid) {
    auto r = append_answered_verdict(vault.path(), uid, "T", kDay, verdict, actor, jid);
    return r ? std::string("ok") : format_event_ledger_error(r.error());
  };
  // A person's answer may not be an opportunity through this appender, although the parser does
  // read such a line; and verdict names are case-sensitive.
  EXPECT_EQ(answered_error("u:1", "opportunity", "student", {}), "unknown verdict: 'opportunity'");
  EXPECT_EQ(answered_error("u:1", "Drop", "student", {}), "unknown verdict: 'Drop'");
  EXPECT_EQ(answered_error("u:1", "drop", "stu dent", {}), "invalid by");
  EXPECT_EQ(answered_error("u:1", "drop", std::string(65, 'a'), {}), "invalid by");
  EXPECT_EQ(answered_error("u:1", "drop", "", {}), "invalid by");
  EXPECT_EQ(answered_error("u:1", "drop", "student", "0F0E0D0C-1111-2222-3333-444455556666"),
            "invalid jid");
  EXPECT_EQ(answered_error("u 1", "drop", "student", {}), "invalid uid");
  EXPECT_EQ(answered_error("", "drop", "student", {}), "invalid uid");
  // A uid without spaces is still refused when it contains "verdict:", since a reader looks for
  // that very text in a line.
  EXPECT_EQ(answered_error("x.verdict:drop", "drop", "student", {}), "invalid uid");
  // The refusals above must not even create the file with its header.
  EXPECT_FALSE(std::filesystem::exists(vault / "state/events-seen.md"));

  auto judged_error = [&](std::string_view uid, std::string_view verdict, std::string_view why,
                          std::optional<std::string_view> jid) {
    auto r = append_judged_verdict(vault.path(), uid, "T", kDay, verdict, why, jid);
    return r ? std::string("ok") : format_event_ledger_error(r.error());
  };
  EXPECT_EQ(judged_error("u:1", "maybe", "", {}), "unknown verdict: 'maybe'");
  // This why breaks two rules, and the double quote is the one reported; swapping the checks would
  // change the message.
  EXPECT_EQ(judged_error("u:1", "drop", "say \"no\"\n", {}), "why may not contain a double quote");
  // These are breaks at which the reader splits. One that got through would end the quoted why
  // early and start a new line from its rest.
  for (std::string_view br : {"\n", "\r", "\x0b", "\x0c", "\x1d", "\xC2\x85", "\xE2\x80\xA8"}) {
    EXPECT_EQ(judged_error("u:1", "drop", fmt::format("a{}b", br), {}),
              "why may not contain a newline");
  }
  EXPECT_EQ(judged_error("u:1", "drop", "a · b", {}), "why may not contain the field separator");
  // Just the dot with a space on both sides is the separator, so a bare dot inside a word is
  // allowed. From here on the ledger file exists.
  EXPECT_EQ(judged_error("u:1", "drop", "a·b", {}), "ok");
  EXPECT_EQ(judged_error("u:1", "drop", "", "nope"), "invalid jid");
  EXPECT_EQ(judged_error("u:1\n- u:2", "drop", "", {}), "invalid uid");

  EXPECT_EQ(format_event_ledger_error(append_proposed_line(vault.path(), "u\r\n", kDay).error()),
            "invalid uid");
  EXPECT_EQ(format_event_ledger_error(append_declined_line(vault.path(), "a b", kDay).error()),
            "invalid uid");
  EXPECT_EQ(format_event_ledger_error({EventLedgerError::Kind::Io, "disk full"}), "io: disk full");
}

// Text from outside may hold a line break that looks harmless in a title but that the reader
// splits at. The title is cleaned and kept, while a raw line holding such a break is refused
// outright.
TEST(EventLedger, ForgedLinesAreRefused) {
  TempDir vault;
  // A feed title cannot forge a person's drop for another event.
  const std::string forged =
      "Talk\xE2\x80\xA8- other:1 · X · verdict:drop · by:student · answered 2026-03-04";
  ASSERT_TRUE(append_judged_verdict(vault.path(), "u:1", forged, kDay, "opportunity", "", {}));
  EventLedger ledger = load_event_ledger(vault.path()).value();
  // One entry means that the forged half stayed inside the title of u:1 and never became an entry
  // for other:1.
  EXPECT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger.at("u:1").verdict, EventVerdict::Opportunity);
  // The form feed would split this into two lines, u:3 and u:4. The refusal covers the whole text,
  // so the count below stays at one.
  EXPECT_FALSE(append_event_ledger_line(vault.path(), "- u:3 · proposed x\x0c- u:4 · proposed y"));
  EXPECT_EQ(load_event_ledger(vault.path()).value().size(), 1u);
}

// A plain file named state blocks the folder from being made. The appender must return this as an
// Io error rather than throw.
TEST(EventLedger, StateFolderCannotBeCreated) {
  TempDir vault;
  write_file(vault / "state", "a file where the folder belongs");
  auto r = append_proposed_line(vault.path(), "u:1", kDay);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EventLedgerError::Kind::Io);
  EXPECT_TRUE(format_event_ledger_error(r.error()).starts_with("io: "));
}

// Formats a carry line and parses it again, so the fields from, start and end must mean the same
// to both sides.
TEST(EventLedger, CarryLineReadsBack) {
  const year_month_day d{year{2026}, March, day{10}};
  // The uid holds colons, the title holds the separator dot and the start has seconds: the three
  // places where a round trip could lose something. The dot comes back as a hyphen, the other two
  // unchanged.
  const std::string line = format_carry_verdict_line(
      "localist:7:8", "Fair · day", kDay, EventVerdict::Opportunity, "appr_0123456789",
      CivilDateTime::at(d, 9, 5, 7), CivilDateTime::at(d, 10, 0));
  EXPECT_EQ(line,
            "- localist:7:8 · Fair - day · verdict:opportunity · by:agent:brisol.carry · "
            "from:appr_0123456789 · start:2026-03-10T09:05:07 · end:2026-03-10T10:00:00 · "
            "answered 2026-03-04");
  EventLedger ledger = parse_event_ledger(Strings{line});
  const EventLedgerEntry& e = ledger.at("localist:7:8");
  EXPECT_EQ(e.by, "agent:brisol.carry");
  EXPECT_EQ(e.booking, (LedgerBooking{"appr_0123456789", CivilDateTime::at(d, 9, 5, 7),
                                      CivilDateTime::at(d, 10, 0)}));
}

}  // namespace
}  // namespace brisol::campus
