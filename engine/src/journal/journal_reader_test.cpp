#include "journal/journal_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <variant>

#include "platform/host_system.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/journal_lines.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/folder_listing.hpp"

namespace brisol::journal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::read_file;
using testing::record_line;
using testing::TempDir;
using testing::write_file;

// The `tag` of each record, in the order returned.
std::vector<std::string> tags(const JournalRecords& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.json().value("tag", "?"));
  return out;
}

TEST(JournalReader, DamagedLinesBecomeWarningsAndGoodRecordsSurvive) {
  TempDir dir;
  write_file(dir / "2025-03-01.jsonl", record_line({{"tag", "good"}}) + "\r\n" +  // 1
                                           "\r\n" +          // 2 blank: skipped silently
                                           "nonsense\r\n" +  // 3
                                           "42\r\n" +        // 4
                                           R"({"op": "set", "id": "x"})"
                                           "\r\n" +  // 5 no ts
                                           record_line({{"seq", "x"}}) +
                                           "\r\n" +                             // 6
                                           record_line({{"ts", 5}}) + "\r\n" +  // 7 ts not a text
                                           record_line({{"seq", ""}}) +
                                           "\r\n" +  // 8 empty text holds no number
                                           record_line({{"seq", {1}}}) + "\r\n" +  // 9
                                           " \t\r\n");                             // 10 blank
  std::vector<std::string> warnings = {"stale warning"};
  auto records = testing::read_journal_folder(dir.path(), warnings);
  EXPECT_EQ(tags(records), std::vector<std::string>{"good"});
  ASSERT_EQ(warnings.size(), 7u);
  EXPECT_TRUE(warnings[0].starts_with("2025-03-01.jsonl:3 malformed (")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with(")"));
  EXPECT_EQ(warnings[1], "2025-03-01.jsonl:4 not a record");
  EXPECT_EQ(warnings[2], "2025-03-01.jsonl:5 not a record");
  EXPECT_EQ(warnings[3], "2025-03-01.jsonl:6 bad seq");
  EXPECT_EQ(warnings[4], "2025-03-01.jsonl:7 not a record");
  EXPECT_EQ(warnings[5], "2025-03-01.jsonl:8 bad seq");
  EXPECT_EQ(warnings[6], "2025-03-01.jsonl:9 bad seq");
}

TEST(JournalReader, RecordsComeBackByTsThenDeviceThenSeqThenPosition) {
  TempDir dir;
  const std::string t1 = "2025-03-01T10:00:00.000Z", t2 = "2025-03-01T11:00:00.000Z";
  // File names order positions: 2025-03-01 before 2025-03-02 whatever the ts inside.
  write_file(dir / "2025-03-01.jsonl",
             record_line({{"tag", "t2-B"}, {"ts", t2}, {"device", "B"}}) + "\r\n" +
                 record_line({{"tag", "t1-A-seq7"}, {"ts", t1}, {"seq", "7"}}) + "\r\n" +
                 record_line({{"tag", "t1-A-seq2.5"}, {"ts", t1}, {"seq", 2.5}}) + "\r\n" +
                 record_line({{"tag", "t1-A-true"}, {"ts", t1}, {"seq", true}}) + "\r\n" +
                 record_line({{"tag", "t1-A-noseq"}, {"ts", t1}, {"seq", nullptr}}) + "\r\n" +
                 record_line({{"tag", "t1-A-seq2-first"}, {"ts", t1}, {"seq", 2}}) + "\r\n" +
                 record_line({{"tag", "t2-A"}, {"ts", t2}}) + "\r\n" +
                 record_line({{"tag", "t1-nodevice"}, {"ts", t1}, {"device", nullptr}}) + "\r\n");
  write_file(dir / "2025-03-02.jsonl",
             record_line({{"tag", "t1-A-seq2-second"}, {"ts", t1}, {"seq", 2}}) + "\r\n");
  std::vector<std::string> warnings;
  auto records = testing::read_journal_folder(dir.path(), warnings);
  EXPECT_TRUE(warnings.empty());
  // Device texts: "A" < "None" (null); seq numbers: null 0, true 1, 2.5 as 2, "7" as 7.
  EXPECT_EQ(tags(records), (std::vector<std::string>{"t1-A-noseq", "t1-A-true", "t1-A-seq2.5",
                                                     "t1-A-seq2-first", "t1-A-seq2-second",
                                                     "t1-A-seq7", "t1-nodevice", "t2-A", "t2-B"}));
}

TEST(JournalReader, SinceSkipsEarlierDayFilesUnopenedAndDropsEarlierRecords) {
  TempDir dir;
  // A folder in a day file's place cannot be read: it warns only when it is opened.
  fs::create_directories(dir / "2025-03-04.jsonl");
  write_file(dir / "2025-03-05.jsonl",
             record_line({{"tag", "early"}, {"ts", "2025-03-05T09:59:59.999Z"}}) + "\r\n" +
                 record_line({{"tag", "late"}, {"ts", "2025-03-05T10:00:00.000Z"}}) + "\r\n");
  write_file(dir / "notes.txt", record_line({{"tag", "txt"}}) + "\r\n");
  write_file(dir / "2025-03-06.JSONL", record_line({{"tag", "upper"}}) + "\r\n");

  std::vector<std::string> warnings;
  auto since = testing::read_journal_folder(dir.path(), warnings, "2025-03-05T10:00");
  EXPECT_EQ(tags(since), std::vector<std::string>{"late"});
  EXPECT_TRUE(warnings.empty());

  auto all = testing::read_journal_folder(dir.path(), warnings);
  EXPECT_EQ(tags(all), (std::vector<std::string>{"early", "late"}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "2025-03-04.jsonl unreadable (Is a directory)");

  EXPECT_EQ(list_journal_day_files(dir.path()),
            (std::vector<fs::path>{dir / "2025-03-04.jsonl", dir / "2025-03-05.jsonl"}));
  EXPECT_TRUE(list_journal_day_files(dir / "missing").empty());
  EXPECT_TRUE(testing::read_journal_folder(dir / "missing", warnings).empty());
}

// A copy of a day file beside it (the name a cloud drive gives a conflict copy) is a day file of
// the same day, and a .jsonl file whose name begins with no date may hold any day's records: a
// read since a day passes over them by the same rule as the writer's own files.
TEST(JournalReader, EveryJsonlFileIsADayFileOfTheDayItsNameBeginsWith) {
  TempDir dir;
  write_file(dir / "2025-03-05.jsonl",
             record_line({{"tag", "own"}, {"ts", "2025-03-05T10:00:00.000Z"}}) + "\r\n");
  write_file(dir / "2025-03-05 (1).jsonl",
             record_line({{"tag", "copy"}, {"ts", "2025-03-05T11:00:00.000Z"}}) + "\r\n");
  write_file(dir / "moved.jsonl",
             record_line({{"tag", "undated"}, {"ts", "2025-03-07T10:00:00.000Z"}}) + "\r\n");
  struct Case {
    std::optional<std::string> since;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, {"own", "copy", "undated"}},
                                         {"2025-03-05T00:00", {"own", "copy", "undated"}},
                                         {"2025-03-06T00:00", {"undated"}}}) {
    std::vector<std::string> warnings;
    EXPECT_EQ(tags(testing::read_journal_folder(dir.path(), warnings, c.since)), c.want)
        << c.since.value_or("all");
  }
  EXPECT_EQ(journal_day_file_day("2025-03-05 (1).jsonl"), "2025-03-05");
  EXPECT_EQ(journal_day_file_day("moved.jsonl"), std::nullopt);
  // The rule is the name's extension as a path gives it: a name that is the extension alone has
  // none.
  for (const auto& [name, day_file] :
       std::vector<std::pair<std::string, bool>>{{"2025-03-05.JSONL", false},
                                                 {".jsonl", false},
                                                 {"..jsonl", true},
                                                 {"2025-03-05.jsonl.tmp", false},
                                                 {"2025-03-05.json", false},
                                                 {"x.jsonl", true}}) {
    EXPECT_EQ(is_journal_day_file(name), day_file) << name;
  }
  // Names and paths in one order, the byte order of the names.
  EXPECT_EQ(list_journal_day_names(dir.path()),
            (std::vector<std::string>{"2025-03-05 (1).jsonl", "2025-03-05.jsonl", "moved.jsonl"}));
  EXPECT_EQ(list_journal_day_files(dir.path()),
            (std::vector<fs::path>{dir / "2025-03-05 (1).jsonl", dir / "2025-03-05.jsonl",
                                   dir / "moved.jsonl"}));
}

// A read for the records that hold one text keeps every record holding it, however it is
// written (in any member, nested, or escaped), in the order of the full read, and may keep more.
TEST(JournalReader, AReadForOneTextKeepsEveryRecordThatHoldsIt) {
  TempDir dir;
  const std::string t1 = "2025-03-01T10:00:00.000Z", t2 = "2025-03-01T11:00:00.000Z";
  write_file(dir / "2025-03-01.jsonl",
             record_line({{"tag", "other"}, {"ts", t1}, {"run_id", "run-2"}}) + "\r\n" +
                 record_line({{"tag", "later"}, {"ts", t2}, {"run_id", "run-1"}}) + "\r\n" +
                 record_line({{"tag", "nested"}, {"ts", t1}, {"steps", {{{"of", "run-1"}}}}}) +
                 "\r\n" +
                 R"({"tag": "escaped", "ts": "2025-03-01T10:00:00.000Z", "run_id": "run\u002d1"})"
                 "\r\n"
                 "{broken run-1\r\n" +
                 record_line({{"tag", "prefix"}, {"ts", t1}, {"run_id", "run-10"}}) + "\r\n");
  write_file(
      dir / "2025-03-02.jsonl",
      record_line({{"tag", "next day"}, {"ts", "2025-03-02T09:00:00.000Z"}, {"run_id", "run-1"}}) +
          "\r\n" + record_line({{"tag", "none"}, {"ts", t1}}) + "\r\n");
  std::vector<std::string> warnings;
  const JournalRecords all = testing::read_journal_folder(dir.path(), warnings);
  const JournalRecords held =
      testing::read_journal_folder(dir.path(), warnings, std::nullopt, "run-1");
  // Only the damaged line that could hold the text is looked at, and warned of.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("2025-03-01.jsonl:5 malformed")) << warnings[0];
  EXPECT_EQ(tags(held),
            (std::vector<std::string>{"escaped", "nested", "prefix", "later", "next day"}));
  // A subsequence of the full read: the same records, in the same order.
  const std::vector<std::string> held_tags = tags(held);
  std::vector<std::string> kept;
  for (const std::string& tag : tags(all)) {
    if (std::ranges::find(held_tags, tag) != held_tags.end()) kept.push_back(tag);
  }
  EXPECT_EQ(kept, held_tags);
  EXPECT_EQ(tags(testing::read_journal_folder(dir.path(), warnings, "2025-03-02", "run-1")),
            std::vector<std::string>{"next day"});
  EXPECT_EQ(tags(testing::read_journal_folder(dir.path(), warnings, std::nullopt, "")), tags(all));
}

TEST(JournalReader, AnyLineEndCountsAndLinesKeepTheirNumbers) {
  TempDir dir;
  write_file(dir / "2025-03-01.jsonl", record_line({{"tag", "a"}}) + "\r" + "\n" + "oops\r" +
                                           record_line({{"tag", "b"}, {"seq", 2}}) + "\n" + "x");
  std::vector<std::string> warnings;
  auto records = testing::read_journal_folder(dir.path(), warnings);
  EXPECT_EQ(tags(records), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("2025-03-01.jsonl:2 malformed")) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("2025-03-01.jsonl:4 malformed")) << warnings[1];
}

TEST(JournalReader, AJournalTornAtAnyByteOfItsLastLineKeepsItsWholeRecords) {
  TempDir dir;
  const std::string head =
      record_line({{"tag", "one"}}) + "\r\n" + record_line({{"tag", "two"}, {"seq", 2}}) + "\r\n";
  const std::string last = record_line({{"tag", "three"}, {"seq", 3}, {"new", "café ✓"}});
  const auto file = dir / "2025-03-01.jsonl";
  for (std::size_t cut = 0; cut <= last.size() + 2; ++cut) {
    const std::string full = last + "\r\n";
    write_file(file, head + full.substr(0, cut));
    std::vector<std::string> warnings;
    auto records = testing::read_journal_folder(dir.path(), warnings);
    if (cut >= last.size()) {
      EXPECT_EQ(records.size(), 3u) << cut;
      EXPECT_TRUE(warnings.empty()) << cut;
    } else {
      EXPECT_EQ(tags(records), (std::vector<std::string>{"one", "two"})) << cut;
      if (cut == 0) {
        EXPECT_TRUE(warnings.empty());
      } else {
        ASSERT_EQ(warnings.size(), 1u) << cut;
        EXPECT_TRUE(warnings[0].starts_with("2025-03-01.jsonl:3 malformed (")) << warnings[0];
      }
    }
  }
}

// A day file is read a megabyte at a time: a line end that falls across two reads (CR LF split
// between them, a lone CR last) ends one line, a line that spans reads is read whole, and the
// records, line numbers and warnings are those of the file read at once.
TEST(JournalReader, LinesAcrossReadsAreReadAsOne) {
  TempDir dir;
  constexpr std::size_t kStretch = std::size_t{1} << 20;
  const std::string a = record_line({{"tag", "a"}});
  for (const std::size_t before_end : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    // The first stretch ends `before_end` bytes before "a"'s CR LF is through.
    std::string text;
    int lines = 0;
    while (text.size() + a.size() + 2 <= kStretch - (2 - before_end) - a.size() - 2) {
      text += a + "\r\n";
      ++lines;
    }
    const std::size_t pad = kStretch - (2 - before_end) - a.size() - text.size();
    text += std::string(pad, ' ') + a + "\r\n";  // blank before a record: still one record
    ++lines;
    const std::string long_value(3 * kStretch, 'v');  // spans four reads
    text += record_line({{"tag", "long"}, {"new", long_value}}) + "\r";
    text += "oops\n" + record_line({{"tag", "last"}});
    write_file(dir / "2025-03-01.jsonl", text);
    std::vector<std::string> warnings;
    const JournalRecords records = testing::read_journal_folder(dir.path(), warnings);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(lines) + 2) << before_end;
    EXPECT_EQ(records.back().json().value("tag", ""), "last");
    EXPECT_EQ(records[records.size() - 2].json().at("new"), long_value);
    ASSERT_EQ(warnings.size(), 1u) << before_end;
    EXPECT_EQ(warnings[0], fmt::format("2025-03-01.jsonl:{} malformed ({})", lines + 2,
                                       parse_json("oops").error().message));
  }
}

// Three million lone CRs are three million blank lines, looked through once (looked through
// again at every line, they would take hours); the record after them keeps its number.
TEST(JournalReader, ARunOfLoneCarriageReturnsIsLookedThroughOnce) {
  TempDir dir;
  const std::size_t crs = std::size_t{3} << 20;
  write_file(dir / "2025-03-01.jsonl",
             std::string(crs, '\r') + "x\n" + record_line({{"tag", "a"}}));
  std::vector<std::string> warnings;
  EXPECT_EQ(tags(testing::read_journal_folder(dir.path(), warnings)),
            std::vector<std::string>{"a"});
  EXPECT_EQ(warnings,
            std::vector<std::string>{fmt::format("2025-03-01.jsonl:{} malformed ({})", crs + 1,
                                                 parse_json("x").error().message)});
}

// A stretch of zeros (what a crash or a bad copy can leave) is one damaged line, judged as the
// whole line would be, without being kept: its own warning, the records around it kept. Past
// the longest line kept it is "line too long". A read for one text passes it over unwarned.
TEST(JournalReader, AStretchOfZerosIsOneDamagedLine) {
  TempDir dir;
  const fs::path file = dir / "2025-03-01.jsonl";
  const std::string before = record_line({{"tag", "before"}}) + "\r\n";
  const std::string after = "\r\n" + record_line({{"tag", "after"}}) + "\r\n";
  struct Case {
    std::uintmax_t zeros;
    std::string message;
  };
  const std::string zeros_message =
      parse_json(std::string_view("\0\0\0", 3)).error().message;  // column 1
  for (const Case& c : {Case{std::uintmax_t{3} << 20, zeros_message},
                        Case{(std::uintmax_t{1} << 28) + 5, "line too long"}}) {
    write_file(file, before);
    fs::resize_file(file, before.size() + c.zeros);  // sparse: nothing is written
    {
      std::ofstream out(file, std::ios::binary | std::ios::app);
      out << after;
    }
    std::vector<std::string> warnings;
    const JournalRecords records = testing::read_journal_folder(dir.path(), warnings);
    EXPECT_EQ(tags(records), (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(warnings,
              std::vector<std::string>{"2025-03-01.jsonl:2 malformed (" + c.message + ")"});
    const JournalRecords held = testing::read_journal_folder(dir.path(), warnings, {}, "before");
    EXPECT_EQ(tags(held), std::vector<std::string>{"before"});
    EXPECT_TRUE(warnings.empty());
  }
}

// A day file with holes (zeros a crash or a bad copy left unwritten) reads as the same file with
// its zeros written: the same records and warnings, in whole reads and reads for one text, the
// line numbers of what follows included. Only its digest is left unknown (summing the holes up
// would read them), so the day table trusts it by its stamps alone.
TEST(JournalReader, AHoleReadsAsTheZerosItStandsFor) {
  TempDir dir;
  const fs::path file = dir / "2025-03-01.jsonl";
  // A layout is text with holes between: each std::uintmax_t is that many zeros.
  using Span = std::variant<std::string, std::uintmax_t>;
  const std::string before = record_line({{"tag", "before"}}) + "\r\n";
  const std::string after = "\r\n" + record_line({{"tag", "after"}}) + "\n";
  const std::uintmax_t kHole = std::uintmax_t{3} << 20;
  const std::vector<std::pair<std::string, std::vector<Span>>> layouts = {
      {"a line of zeros", {before, kHole, after}},
      {"a hole in a record", {before, "{\"tag\": \"torn", kHole, "\"}" + after}},
      {"text looked for after a hole", {before, kHole, record_line({{"tag", "before"}}) + after}},
      {"a hole first", {kHole, after}},
      {"a hole last", {before, kHole}},
      {"holes on both sides of a line end", {before, kHole, "\n", kHole, after}},
  };
  struct Read {
    std::vector<std::string> tags, warnings, held_tags, held_warnings;
    std::string content;
  };
  const auto read_as = [&](const std::vector<Span>& spans, bool sparse) {
    write_file(file, "");
    for (const Span& span : spans) {
      if (const auto* zeros = std::get_if<std::uintmax_t>(&span); zeros && sparse) {
        fs::resize_file(file, fs::file_size(file) + *zeros);
        continue;
      }
      std::ofstream out(file, std::ios::binary | std::ios::app);
      if (const auto* zeros = std::get_if<std::uintmax_t>(&span)) {
        out << std::string(static_cast<std::size_t>(*zeros), '\0');
      } else {
        out << std::get<std::string>(span);
      }
    }
    Read read;
    read.tags = tags(testing::read_journal_folder(dir.path(), read.warnings));
    read.held_tags =
        tags(testing::read_journal_folder(dir.path(), read.held_warnings, {}, "before"));
    std::vector<std::string> warnings;
    (void)scan_journal_day_file(
        file, warnings, [](JournalRecord&&) {}, &read.content);
    EXPECT_EQ(warnings, read.warnings);
    return read;
  };
  for (const auto& [name, spans] : layouts) {
    SCOPED_TRACE(name);
    const Read dense = read_as(spans, false);
    const Read sparse = read_as(spans, true);
    EXPECT_EQ(sparse.tags, dense.tags);
    EXPECT_EQ(sparse.warnings, dense.warnings);
    EXPECT_EQ(sparse.held_tags, dense.held_tags);
    EXPECT_EQ(sparse.held_warnings, dense.held_warnings);
    EXPECT_EQ(dense.content, journal_day_file_digest(file));
    EXPECT_EQ(dense.content.size(), 64u);
    // Empty where the file system kept the holes, else summed up like the dense file.
    EXPECT_TRUE(sparse.content.empty() || sparse.content == dense.content) << sparse.content;
  }
}

// Writes the named day files of a journal under vault/state/journal.
void write_journal(const TempDir& vault,
                   const std::map<std::string, std::vector<std::string>>& days) {
  for (const auto& [day, lines] : days) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    write_file(vault / ("state/journal/" + day + ".jsonl"), text);
  }
}

TEST(JournalQueries, HumanOriginAndSetPassOverAgentsAndSystem) {
  TempDir vault;
  write_journal(
      vault,
      {{"2025-03-02",
        {record_line({{"tag", "created"},
                      {"op", "create"},
                      {"field", nullptr},
                      {"ts", "2025-03-02T08:00:00.000Z"},
                      {"new", {{"effort_hours", 2}, {"title", "x"}}}}),
         record_line({{"tag", "agent-create"},
                      {"op", "create"},
                      {"id", "task_2"},
                      {"actor", "agent:brisol.mail"},
                      {"field", nullptr},
                      {"new", {{"effort_hours", 1}}}})}},
       {"2025-03-03",
        {record_line({{"tag", "monday"},
                      {"field", "effort_hours"},
                      {"new", 3},
                      {"ts", "2025-03-03T09:00:00.000Z"}}),
         record_line(
             {{"tag", "other-field"}, {"field", "due"}, {"ts", "2025-03-03T09:30:00.000Z"}})}},
       {"2025-03-04",
        {record_line({{"tag", "tuesday"},
                      {"field", "effort_hours"},
                      {"new", 5},
                      {"actor", "agent:brisol.judge"},
                      {"ts", "2025-03-04T09:00:00.000Z"}}),
         record_line({{"tag", "system"},
                      {"field", "effort_hours"},
                      {"actor", "system:idfix"},
                      {"ts", "2025-03-04T10:00:00.000Z"}})}}});
  Journal journal = journal_open(vault.path());

  auto origin = find_human_field_origin(journal, "task_1", "effort_hours").value();
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->member("tag"), "monday");
  auto set = find_human_field_set(journal, "task_1", "effort_hours").value();
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->member("tag"), "monday");

  // Only the create names `title`: the origin query finds it, the set query does not.
  origin = find_human_field_origin(journal, "task_1", "title").value();
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->member("tag"), "created");
  EXPECT_FALSE(find_human_field_set(journal, "task_1", "title").value().has_value());
  // An agent's create is no human origin.
  EXPECT_FALSE(find_human_field_origin(journal, "task_2", "effort_hours").value().has_value());

  EXPECT_EQ(tags(journal_records_for(journal, "task_1").value()),
            (std::vector<std::string>{"created", "monday", "other-field", "tuesday", "system"}));
  EXPECT_EQ(tags(journal_records_for(journal, "task_1", "effort_hours").value()),
            (std::vector<std::string>{"monday", "tuesday", "system"}));
}

TEST(JournalQueries, FoldKeepsTheLastSetAndSplitsCreates) {
  JournalRecords records;
  for (const auto& fields : std::vector<JsonValue>{
           {{"tag", "create"},
            {"op", "create"},
            {"field", nullptr},
            {"old", "ignored"},
            {"new", {{"status", "open"}, {"due", "2025-03-09"}}}},
           {{"tag", "set"}, {"field", "status"}, {"new", "done"}},
           {{"tag", "no-id"}, {"id", ""}, {"field", "status"}},
           {{"tag", "no-field"}, {"field", ""}},
           {{"tag", "move"}, {"op", "move"}, {"field", "status"}},
       }) {
    records.push_back(*JournalRecord::from_line(record_line(fields)));
  }
  auto fold = fold_journal_by_field(records);
  ASSERT_EQ(fold.size(), 2u);
  EXPECT_EQ(fold.at({"task_1", "status"}).member("tag"), "set");
  const JsonValue due = fold.at({"task_1", "due"}).json();
  EXPECT_EQ(due["tag"], "create");
  EXPECT_EQ(due["field"], "due");
  EXPECT_EQ(due["old"], nullptr);
  EXPECT_EQ(due["new"], "2025-03-09");
  EXPECT_EQ(due["op"], "create");
  EXPECT_EQ(fold.at({"task_1", "due"}).text(JournalRecord::Text::Field), "due");
}

TEST(JournalCache, OwnAppendsKeepTheCachedListEqualToAFreshRead) {
  TempDir vault;
  write_journal(vault, {{"2025-03-01", {record_line({{"tag", "old-1"}, {"seq", 1}})}},
                        {"2025-03-03",
                         {record_line({{"tag", "old-3"}, {"ts", "2025-03-03T10:00:00.000Z"}})}}});
  Journal journal = journal_open(vault.path());
  auto first = load_journal_records(journal).records;
  EXPECT_EQ(load_journal_records(journal).records.get(), first.get());  // served without copying
  EXPECT_EQ(tags(*first), (std::vector<std::string>{"old-1", "old-3"}));

  auto append = [&](JsonValue fields) {
    auto rec = *parse_json(record_line(fields));
    if (fields.contains("drop_seq")) rec.erase("seq"), rec.erase("drop_seq");
    if (fields.contains("nan")) rec["new"] = NAN, rec.erase("nan");
    // A pulled record is journaled as given; this desktop's own ones follow its clock.
    const bool given = fields.contains("given");
    rec.erase("given");
    ASSERT_TRUE(
        (given ? append_journal_record_as_given(journal, rec) : append_journal_record(journal, rec))
            .has_value());
  };
  append({{"tag", "new-4"}, {"ts", "2025-03-04T10:00:00.000Z"}, {"drop_seq", true}});
  // A record pulled from another device, older than the newest: it goes in the middle, and
  // after the equal-key record already in its day file.
  append({{"tag", "pulled-1"}, {"seq", 1}, {"device", "A"}, {"given", true}});
  append({{"tag", "pulled-2"}, {"ts", "2025-03-02T10:00:00.000Z"}, {"device", 7}, {"given", true}});
  append({{"tag", "new-nan"}, {"ts", "2025-03-04T11:00:00.000Z"}, {"nan", true}});

  auto cached = load_journal_records(journal).records;
  EXPECT_EQ(tags(*first), (std::vector<std::string>{"old-1", "old-3"}));  // snapshot unchanged
  std::vector<std::string> warnings;
  auto fresh = testing::read_journal_folder(journal.folder, warnings);
  ASSERT_EQ(cached->size(), fresh.size());
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_EQ((*cached)[i], fresh[i]) << i;
  }
  EXPECT_EQ(tags(*cached), (std::vector<std::string>{"old-1", "pulled-1", "pulled-2", "old-3",
                                                     "new-4", "new-nan"}));

  // A handed-in record the reader would refuse drops the cache instead of entering it.
  append({{"tag", "bad-seq"}, {"seq", "x"}, {"given", true}});
  auto reread = load_journal_records(journal).records;
  EXPECT_EQ(reread->size(), fresh.size());
  EXPECT_EQ(journal.warnings, std::vector<std::string>{"2025-03-01.jsonl:3 bad seq"});

  // Lines written by someone else show only after invalidation.
  write_file(journal.folder / "2025-03-09.jsonl",
             record_line({{"tag", "outside"}, {"ts", "2025-03-09"}}) + "\r\n");
  EXPECT_EQ(load_journal_records(journal).records->size(), fresh.size());
  invalidate_journal_cache(journal);
  EXPECT_EQ(load_journal_records(journal).records->size(), fresh.size() + 1);
  // A since-read neither uses nor fills the cache.
  auto cache_before = load_journal_records(journal).records;
  EXPECT_EQ(tags(*load_journal_records(journal, "2025-03-09").records),
            std::vector<std::string>{"outside"});
  EXPECT_EQ(load_journal_records(journal).records.get(), cache_before.get());
}

// A read that missed a day file keeps its warning and records as before, and says what it
// missed, so that nothing is taken as never journaled; a cached list read with a gap is read
// again, and once the file reads the journal is whole.
TEST(JournalCache, AReadThatMissedADayFileSaysWhichUntilItReads) {
  TempDir vault;
  write_journal(vault, {{"2025-03-01", {record_line({{"tag", "a"}, {"seq", 1}})}}});
  // A folder under a day file's name: listed, opened, and unreadable, as a failing disk is.
  fs::create_directories(vault / "state/journal/2025-03-02.jsonl");
  Journal journal = journal_open(vault.path());

  const auto missed = load_whole_journal(journal);
  ASSERT_FALSE(missed);
  EXPECT_EQ(missed.error().file, "state/journal/2025-03-02.jsonl");
  EXPECT_FALSE(missed.error().reason.empty());
  EXPECT_EQ(tags(*load_journal_records(journal).records), std::vector<std::string>{"a"});
  ASSERT_EQ(journal.warnings.size(), 1u);
  EXPECT_EQ(journal.warnings[0],
            fmt::format("2025-03-02.jsonl unreadable ({})", missed.error().reason));
  // Served from the cache, the gap still stands.
  EXPECT_FALSE(load_whole_journal(journal));

  // The streaming read says the same.
  const auto scan_gap = scan_journal_files(journal, [](JournalRecord&&) {});
  ASSERT_TRUE(scan_gap);
  EXPECT_EQ(scan_gap->file, "state/journal/2025-03-02.jsonl");

  fs::remove(vault / "state/journal/2025-03-02.jsonl");
  write_journal(vault, {{"2025-03-02", {record_line({{"tag", "b"}, {"ts", "2025-03-02"}})}}});
  invalidate_journal_cache(journal);
  const auto whole = load_whole_journal(journal);
  ASSERT_TRUE(whole);
  EXPECT_EQ(tags(**whole), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(journal.warnings.empty());
  EXPECT_FALSE(scan_journal_files(journal, [](JournalRecord&&) {}));
  // The handle still names the file its earlier reads missed, once.
  EXPECT_EQ(journal.unread, std::vector<JournalGap>{missed.error()});

  // A journal that is not there yet is whole and empty; one whose folder cannot be looked at
  // (a name too long for the file system) is never read as empty.
  Journal none = journal_open(vault / "elsewhere");
  const auto empty = load_whole_journal(none);
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->empty());
  // The failing look is made with a name Linux refuses outright.
  if (!platform::built_for_windows()) {
    Journal unseen = journal_open(vault / std::string(300, 'v'));
    EXPECT_THROW((void)load_whole_journal(unseen), vault::FolderListingError);
  }
}

TEST(JournalCache, QueriesByIdFollowAppendsAtTheEndAndInTheMiddle) {
  TempDir vault;
  write_journal(
      vault, {{"2025-03-01",
               {record_line({{"tag", "a1"}}), record_line({{"tag", "b1"}, {"id", "task_2"}})}},
              {"2025-03-03", {record_line({{"tag", "a3"}, {"ts", "2025-03-03T10:00:00.000Z"}})}}});
  Journal journal = journal_open(vault.path());
  EXPECT_EQ(tags(journal_records_for(journal, "task_1").value()),
            (std::vector<std::string>{"a1", "a3"}));
  auto append = [&](JsonValue fields) {
    ASSERT_TRUE(append_journal_record(journal, *parse_json(record_line(fields))).has_value());
  };
  append({{"tag", "a4"}, {"ts", "2025-03-04T10:00:00.000Z"}});
  append({{"tag", "b4"}, {"ts", "2025-03-04T11:00:00.000Z"}, {"id", "task_2"}});
  append({{"tag", "c4"}, {"ts", "2025-03-04T12:00:00.000Z"}, {"id", "task_3"}});
  EXPECT_EQ(tags(journal_records_for(journal, "task_1").value()),
            (std::vector<std::string>{"a1", "a3", "a4"}));
  EXPECT_EQ(tags(journal_records_for(journal, "task_3").value()), std::vector<std::string>{"c4"});
  // Pulled from another desktop, dated before the newest: journaled as given, in the middle.
  ASSERT_TRUE(
      append_journal_record_as_given(
          journal, *parse_json(record_line({{"tag", "a2"}, {"ts", "2025-03-02T10:00:00.000Z"}})))
          .has_value());
  EXPECT_EQ(tags(journal_records_for(journal, "task_1").value()),
            (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
  EXPECT_EQ(tags(journal_records_for(journal, "task_2").value()),
            (std::vector<std::string>{"b1", "b4"}));
  EXPECT_TRUE(journal_records_for(journal, "task_9")->empty());
}

TEST(JournalAge, CountsBothEndsFromTheFirstRecordsLocalDate) {
  platform::FakePlatform fake;  // system zone UTC
  platform::ScopedPlatform scope(fake);
  const year_month_day today = 2025y / 3 / 4;
  {
    TempDir vault;
    fs::create_directories(vault / "state/journal");
    EXPECT_EQ(journal_age_days(vault.path(), today), 1);
  }
  {
    TempDir vault;
    write_journal(vault, {{"2025-03-01",
                           {record_line({{"ts", "2025-03-01T12:00:00.000Z"}}),
                            record_line({{"ts", "2025-03-01T09:00:00.000Z"}}), "junk"}},
                          {"2025-02-01", {record_line({{"ts", "2025-03-02T12:00:00.000Z"}})}}});
    // The smallest ts of the first day file by name, whatever the file is called.
    EXPECT_EQ(journal_age_days(vault.path(), today), 3);
  }
  {
    TempDir vault;
    write_journal(vault, {{"2025-03-01", {record_line({{"ts", "2025-03-01T03:00:00.000Z"}})}}});
    write_file(vault / "config/ingest.yaml", "timezone: America/Chicago\n");
    EXPECT_EQ(journal_age_days(vault.path(), today), 5);          // 2025-02-28 in Chicago
    EXPECT_EQ(journal_age_days(vault.path(), 2025y / 2 / 1), 1);  // never below 1
  }
  {
    TempDir vault;  // no usable ts: the earliest dated file name
    write_journal(vault, {{"2025-03-01", {"junk", record_line({{"ts", "yesterday"}})}},
                          {"2025-02-28", {}},
                          {"backup", {}}});
    EXPECT_EQ(journal_age_days(vault.path(), today), 5);
  }
}

TEST(JournalActivity, CountsBothEndsFromTheNewestRecordsLocalDate) {
  platform::FakePlatform fake;  // system zone UTC
  platform::ScopedPlatform scope(fake);
  const year_month_day today = 2025y / 3 / 4;
  {
    TempDir vault;  // no journal at all
    EXPECT_EQ(days_since_journal_activity(vault.path(), today), 1);
  }
  {
    TempDir vault;
    write_journal(vault, {{"2025-02-20", {record_line({{"ts", "2025-02-20T12:00:00.000Z"}})}},
                          {"2025-03-01",
                           {record_line({{"ts", "2025-03-01T09:00:00.000Z"}}),
                            record_line({{"ts", "2025-03-02T01:00:00.000Z"}}), "junk"}}});
    write_file(vault / "config/ingest.yaml", "timezone: America/Chicago\n");
    // The largest ts of the newest day file, 2025-03-01 evening in Chicago.
    EXPECT_EQ(days_since_journal_activity(vault.path(), today), 4);
    EXPECT_EQ(days_since_journal_activity(vault.path(), 2025y / 2 / 1), 1);  // never below 1
  }
  {
    TempDir vault;  // no usable ts: the newest dated file name
    write_journal(vault, {{"2025-02-28", {"junk"}}, {"2025-02-25", {}}});
    EXPECT_EQ(days_since_journal_activity(vault.path(), today), 5);
  }
}

TEST(JournalValues, OldAndNewOfARecord) {
  JsonValue record = {{"old", 3}, {"new", {{"a", 1}}}};
  EXPECT_EQ(get_journal_value(record, "old"), JsonValue(3));
  EXPECT_EQ(get_journal_value(record, "new"), (JsonValue{{"a", 1}}));
  JsonValue created = {{"new", "x"}};
  EXPECT_TRUE(get_journal_value(created, "old").is_null());
  EXPECT_TRUE(get_journal_value(JsonValue::array(), "old").is_null());
}

TEST(JournalNotePath, OnlyVaultRelativePathsInsideTheVault) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  const fs::path root = dir.path() / "vault";
  write_file(root / "tasks/a.md", "---\n---\n");
  write_file(dir.path() / "outside.md", "---\n---\n");
  fs::create_symlink(dir.path() / "outside.md", root / "tasks/link.md");

  EXPECT_EQ(journal_note_path(root, "tasks/a.md"), root / "tasks/a.md");
  // A note not there (yet) is still a place inside the vault.
  EXPECT_EQ(journal_note_path(root, "tasks/new.md"), root / "tasks/new.md");
  for (const std::string& bad : std::vector<std::string>{
           "", "tasks/../../outside.md", "tasks/../a.md", "..", "tasks\\..\\..\\outside.md",
           (dir.path() / "outside.md").string(), "/etc/passwd", "\\\\host\\share\\a.md",
           "C:/outside.md", "c:outside.md", std::string("tasks/a.md\0x", 12), "tasks/link.md"}) {
    EXPECT_EQ(journal_note_path(root, bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace brisol::journal
