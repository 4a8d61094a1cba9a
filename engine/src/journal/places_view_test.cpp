#include "journal/places_view.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "journal/journal_batch.hpp"
#include "journal/journal_reader.hpp"
#include "journal/placed_names.hpp"
#include "journal/table_cells.hpp"
#include "support/restamped_row.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::journal {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kViewDesk = "desk";

// A small deterministic generator: the same journal on every run and every machine.
class ViewSteps {
 public:
  explicit ViewSteps(std::uint64_t seed) : state_(seed) {}
  std::size_t below(std::size_t n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state_ >> 33) % n);
  }

 private:
  std::uint64_t state_;
};

// A record of the kinds the places fold weighs and passes over alike: creates, moves and
// archives by every kind of writer on three desktops (sync's own among them), sets, ids that
// are no note ids, targets outside the note folders and names that differ in letter case only.
JsonValue generated_place_record(ViewSteps& steps, int day, int n) {
  static const std::vector<std::string> kOps = {"create", "move", "delete", "set", "set_body"};
  static const std::vector<std::string> kActors = {"student", "agent:planner", "system:sync",
                                                   "system:migration", "student"};
  static const std::vector<std::string> kDevices = {"desk", "laptop", "tablet"};
  static const std::vector<std::string> kTargets = {
      "tasks/essay.md",  "tasks/Essay.md", "tasks/lab.md", "archive/essay.md",
      "courses/math.md", "notes.md",       "tasks/a/b.md", "tasks/lab-2.md"};
  const std::string op = kOps[steps.below(kOps.size())];
  const std::string id =
      steps.below(12) == 0 ? "not an id" : fmt::format("task_{:010x}", steps.below(25));
  const std::string target = kTargets[steps.below(kTargets.size())];
  // Few distinct times, so that records tie on ts and the later keys decide.
  const std::string ts =
      fmt::format("2025-{:02}-{:02}T{:02}:00:00.000Z", 1 + day / 28, 1 + day % 28, steps.below(3));
  JsonValue r = {{"actor", kActors[steps.below(kActors.size())]},
                 {"device", kDevices[steps.below(kDevices.size())]},
                 {"evidence", nullptr},
                 {"field", op == "set" ? JsonValue("status") : JsonValue(nullptr)},
                 {"id", id},
                 {"new", op == "move" || op == "delete" ? JsonValue(target) : JsonValue(n)},
                 {"old", nullptr},
                 {"op", op},
                 {"path", op == "create" ? target : std::string("tasks/old.md")},
                 {"run_id", nullptr},
                 {"seq", static_cast<std::int64_t>(steps.below(4))},
                 {"ts", ts},
                 {"via", "cli"}};
  return r;
}

class PlacesViewTest : public ::testing::Test {
 protected:
  TempDir vault;
  fs::path folder() const { return vault / "state" / "journal"; }
  fs::path day(int d) const {
    return folder() / fmt::format("2025-{:02}-{:02}.jsonl", 1 + d / 28, 1 + d % 28);
  }
  fs::path view_file() const { return places_view_path(vault.path()); }

  // `days` day files of generated records, with a damaged line now and then.
  void write_journal(int days, int per_day, std::uint64_t seed = 7) {
    ViewSteps steps(seed);
    for (int d = 0; d < days; ++d) {
      std::string text;
      for (int n = 0; n < per_day; ++n) {
        text += canonical_json(generated_place_record(steps, d, n)) + "\r\n";
        if (steps.below(97) == 0) text += "{not json\r\n";
      }
      write_file(day(d), text);
    }
  }

  // As if the view had been written a while after every file's last change.
  void settle_view() {
    fs::last_write_time(view_file(), fs::file_time_type::clock::now() + std::chrono::seconds(5));
  }

  // The view of a fresh process.
  std::vector<std::string> read_again_by_a_new_process() {
    Journal journal = journal_open(vault.path());
    const PlacesView& view = journal_places_view(journal);
    expect_full_read(view, journal);
    return view.read_again();
  }

  // The view must give what the journal read whole gives: the places, this desktop's own, the
  // deciding targets, every record's hash and the same warnings.
  void expect_full_read(const PlacesView& view, const Journal& journal) {
    Journal reader = journal_open(vault.path());
    const auto all = load_whole_journal(reader);
    ASSERT_TRUE(all.has_value());
    EXPECT_TRUE(view.gaps().empty());
    EXPECT_EQ(view.warnings(), reader.warnings);
    EXPECT_EQ(journal.warnings, reader.warnings);
    const NotePlaces full = NotePlaces::of(**all, kViewDesk);
    const NotePlaces& kept = view.places(kViewDesk);
    EXPECT_EQ(kept.places(), full.places());
    EXPECT_EQ(kept.locals(), full.locals());
    std::vector<std::string> wanted_lines, kept_lines;
    for (const JournalRecord& r : **all) {
      if (const auto id = r.text(JournalRecord::Text::Id)) {
        const std::string* a = kept.wanted(*id);
        const std::string* b = full.wanted(*id);
        EXPECT_EQ(a == nullptr, b == nullptr) << *id;
        if (a != nullptr && b != nullptr) {
          EXPECT_EQ(*a, *b) << *id;
        }
      }
      EXPECT_TRUE(view.holds(journal_record_hash(r))) << r.line();
      if (is_place_record(r)) wanted_lines.emplace_back(r.line());
    }
    for (const JournalRecord& r : view.place_records()) kept_lines.emplace_back(r.line());
    EXPECT_EQ(kept_lines, wanted_lines);
    EXPECT_EQ(view.record_count(), (*all)->size());
  }

  // Every note's records as the one reader finds them through the view, reading only the day
  // files that name the note, are those a full read gives, in the same order; so is the answer
  // for an id no record names, and so are those it gives from the full list once the lookups have
  // read a quarter of the day files.
  void expect_records_by_id(Journal& journal) {
    Journal reader = journal_open(vault.path());
    const auto all = load_whole_journal(reader);
    ASSERT_TRUE(all.has_value());
    std::set<std::string> ids = {"task_never_written"};
    for (const JournalRecord& r : **all) {
      if (const auto id = r.text(JournalRecord::Text::Id)) ids.emplace(*id);
    }
    const auto lines = [](const JournalRecords& records) {
      std::vector<std::string> out;
      for (const JournalRecord& r : records) out.emplace_back(r.line());
      return out;
    };
    (void)journal_places_view(journal);
    journal.cache.reset();  // lookups go through the view first
    const std::size_t read_before = journal.places_view->files_read_by_id();
    for (const std::string& id : ids) {
      const bool by_view = journal.cache == nullptr;
      const auto kept = journal_records_for(journal, id);
      const auto full = journal_records_for(reader, id);
      ASSERT_TRUE(kept.has_value()) << id;
      ASSERT_TRUE(full.has_value()) << id;
      EXPECT_EQ(lines(*kept), lines(*full)) << id;
      if (by_view && journal.cache == nullptr && id != "task_never_written") {
        EXPECT_GT(journal.places_view->files_read_by_id(), read_before) << id;
      }
      const auto status = journal_records_for(journal, id, "status");
      ASSERT_TRUE(status.has_value()) << id;
      EXPECT_EQ(lines(*status), lines(*journal_records_for(reader, id, "status"))) << id;
    }
    EXPECT_EQ(journal.warnings, reader.warnings);
    // Through the view while its lookups read few day files; then from the full list.
    whole_read_ = journal.cache != nullptr;
    if (whole_read_) {
      EXPECT_GE(journal.places_view->files_read_by_id() * 4, journal.places_view->days().size());
    }
    journal.cache.reset();  // the next lookups go through the view again
  }
  // Whether the last expect_records_by_id went on from the full list.
  bool whole_read_ = false;
};

TEST_F(PlacesViewTest, GivesThePlacesOfTheFoldOverEveryRecordAndHoldsEveryRecord) {
  write_journal(60, 40);
  Journal journal = journal_open(vault.path());
  const PlacesView& view = journal_places_view(journal);
  EXPECT_EQ(view.read_again().size(), 60u);
  expect_full_read(view, journal);
  expect_records_by_id(journal);
  EXPECT_TRUE(whole_read_);  // every note has records in most of the 60 day files
  EXPECT_FALSE(view.places(kViewDesk).places().empty());
  EXPECT_FALSE(view.places(kViewDesk).locals().empty());
  EXPECT_FALSE(view.holds(sha256_hex("a record no desktop wrote")));
  EXPECT_FALSE(view.holds("not a hash"));

  // The file the view wrote gives a new process the same, without reading a day file.
  settle_view();
  EXPECT_TRUE(read_again_by_a_new_process().empty());
  Journal from_file = journal_open(vault.path());
  expect_records_by_id(from_file);
  EXPECT_TRUE(journal_places_view(from_file).read_again().empty());
  // Another desktop's view of the same journal: the fold gives its own records as its locals.
  Journal other = journal_open(vault.path());
  const PlacesView& seen = journal_places_view(other);
  Journal reader = journal_open(vault.path());
  EXPECT_EQ(seen.places("laptop").locals(),
            NotePlaces::of(**load_whole_journal(reader), "laptop").locals());
}

// A new process reads again only the day files the view cannot answer for, and what it reads
// always equals a full read.
TEST_F(PlacesViewTest, ReadsAgainOnlyTheDayFilesThatChanged) {
  const auto name = [&](int d) { return day(d).filename().string(); };
  struct Case {
    std::string what;
    std::function<void()> change;
    std::function<std::vector<std::string>()> read;
  };
  const auto none = [] { return std::vector<std::string>{}; };
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, none},
      {"another process appended to an old day file",
       [&] {
         ViewSteps steps(99);
         std::string text = read_file(day(3));
         text += canonical_json(generated_place_record(steps, 3, 1000)) + "\r\n";
         write_file(day(3), text);
       },
       [&] { return std::vector<std::string>{name(3)}; }},
      {"a day file was removed", [&] { fs::remove(day(5)); }, none},
      {"a day file was added",
       [&] {
         ViewSteps steps(5);
         write_file(day(20), canonical_json(generated_place_record(steps, 20, 0)) + "\r\n");
       },
       [&] { return std::vector<std::string>{name(20)}; }},
      {"the vault was copied: every file has new stamps and the same bytes",
       [&] {
         for (int d = 0; d < 12; ++d) {
           const std::string text = read_file(day(d));
           fs::remove(day(d));
           write_file(day(d), text);
         }
       },
       none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(vault / "state");
    write_journal(12, 30);
    (void)read_again_by_a_new_process();
    settle_view();
    c.change();
    EXPECT_EQ(read_again_by_a_new_process(), c.read());
  }
}

// A view file that is missing, cut short, changed by hand or of another format is never
// believed: every day file is read again and the file written anew.
TEST_F(PlacesViewTest, ADamagedViewFileIsRebuilt) {
  const std::vector<std::pair<std::string, std::function<std::string(std::string)>>> damages = {
      {"missing", [](std::string) { return std::string(); }},
      {"cut short", [](std::string t) { return t.substr(0, t.size() / 2); }},
      {"a record's hash changed",
       [](std::string t) {
         char& last = t[t.rfind("\nend\t") - 1];  // the last row ends with its hashes
         last = last == '0' ? '1' : '0';
         return t;
       }},
      {"another format, sealed anew",
       [](std::string t) { return testing::resealed("brisol journal places 0" + t.substr(23)); }},
  };
  write_journal(10, 30);
  (void)read_again_by_a_new_process();
  const std::string good = read_file(view_file());
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    const std::string damaged = damage(good);
    if (damaged.empty()) {
      fs::remove(view_file());
    } else {
      write_file(view_file(), damaged);
    }
    EXPECT_EQ(read_again_by_a_new_process().size(), 10u);
    EXPECT_EQ(read_file(view_file()), good);
  }
}

// The hashes of the view file's rows are kept in a file of their own, read only when a hash is
// asked for: finding places reads the view file alone. Hashes that are lost, cut short or written
// for another view file are taken from the day files, and never make the view read them again.
TEST_F(PlacesViewTest, TheHashesAreKeptApartAndTakenFromTheDayFilesWhenLost) {
  const fs::path hashes = places_view_hashes_path(vault.path());
  write_journal(10, 30);
  (void)read_again_by_a_new_process();
  settle_view();  // the hashes name the view file by its bytes, not by its stamps
  const std::string good = read_file(hashes);
  {
    Journal reader = journal_open(vault.path());
    const std::string hash = journal_record_hash((**load_whole_journal(reader)).front());
    EXPECT_EQ(read_file(view_file()).find(hash), std::string::npos);
    EXPECT_NE(good.find(hash), std::string::npos);
  }
  EXPECT_TRUE(read_again_by_a_new_process().empty());
  const std::string other_view =
      testing::resealed(good.substr(0, good.find('\t') + 1) + std::string(64, '0') +
                        good.substr(good.find('\n', good.find('\t'))));
  for (const std::string& damaged : {std::string(), good.substr(0, good.size() / 2), other_view}) {
    if (damaged.empty()) {
      fs::remove(hashes);
    } else {
      write_file(hashes, damaged);
    }
    EXPECT_TRUE(read_again_by_a_new_process().empty());  // holds every record all the same
  }
}

// A look that finds a few day files changed writes their rows alone, over the view file it names
// by its stamps: the view file stays as it was, and a new process trusts the changed rows from
// the changes. Changes over another view file, or damaged, are never believed; many changes write
// the view whole and remove the changes.
TEST_F(PlacesViewTest, AFewChangedDayFilesAreWrittenAloneOverTheViewFile) {
  const fs::path changes = places_view_changes_path(vault.path());
  const auto settle_changes = [&] {
    fs::last_write_time(changes, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  };
  const auto append_to = [&](int d) {
    ViewSteps steps(static_cast<std::uint64_t>(d) + 40);
    write_file(day(d),
               read_file(day(d)) + canonical_json(generated_place_record(steps, d, 900)) + "\r\n");
  };
  const auto names = [&](std::initializer_list<int> days) {
    std::vector<std::string> out;
    for (const int d : days) out.push_back(day(d).filename().string());
    return out;
  };
  write_journal(80, 10);
  (void)read_again_by_a_new_process();
  settle_view();
  const std::string whole = read_file(view_file());
  ASSERT_FALSE(fs::exists(changes));

  append_to(3);
  fs::remove(day(5));
  EXPECT_EQ(read_again_by_a_new_process(), names({3}));
  EXPECT_EQ(read_file(view_file()), whole);
  ASSERT_TRUE(fs::exists(changes));
  settle_changes();
  EXPECT_TRUE(read_again_by_a_new_process().empty());

  // The view file written since (its stamps are others than the changes name): the changed day
  // file is read again, and the changes written anew over the view file as it is.
  settle_view();
  EXPECT_EQ(read_again_by_a_new_process(), names({3}));
  settle_changes();
  EXPECT_TRUE(read_again_by_a_new_process().empty());
  const std::string good = read_file(changes);
  for (const std::string& damaged :
       {good.substr(0, good.size() / 2),
        testing::resealed("brisol journal places changes 0" + good.substr(good.find('\n')))}) {
    write_file(changes, damaged);
    settle_changes();
    EXPECT_EQ(read_again_by_a_new_process(), names({3}));
    settle_changes();
    EXPECT_TRUE(read_again_by_a_new_process().empty());
  }

  for (int d = 10; d < 76; ++d) append_to(d);
  EXPECT_EQ(read_again_by_a_new_process().size(), 66u);
  EXPECT_NE(read_file(view_file()), whole);
  EXPECT_FALSE(fs::exists(changes));
  settle_view();
  EXPECT_TRUE(read_again_by_a_new_process().empty());
}

// This process's appends, its own records and the pulled ones that land in old day files alike,
// keep the view current without reading a day file; a day file another process wrote to between
// them is read again.
TEST_F(PlacesViewTest, OwnAppendsKeepItCurrentAndOtherWritersAreSeen) {
  write_journal(10, 30);
  Journal journal = journal_open(vault.path());
  (void)journal_places_view(journal);
  ViewSteps steps(11);
  // A pulled record as given, into an old day file; one of this desktop's; a batch over two days.
  ASSERT_TRUE(append_journal_record_as_given(journal, generated_place_record(steps, 2, 500)));
  JsonValue own = generated_place_record(steps, 9, 501);
  own["device"] = std::string(kViewDesk);
  own.erase("seq");
  ASSERT_TRUE(append_journal_record(journal, own));
  // This desktop never dates its own records before those it holds: its batch goes to the newest
  // day file and a new one.
  std::vector<JsonValue> batch = {generated_place_record(steps, 9, 502),
                                  generated_place_record(steps, 9, 503),
                                  generated_place_record(steps, 30, 504)};
  ASSERT_TRUE(append_journal_records(journal, batch, nullptr));
  const PlacesView& view = journal_places_view(journal);
  EXPECT_TRUE(view.read_again().empty());
  expect_full_read(view, journal);
  expect_records_by_id(journal);
  // Own appends alone do not write the view file: a new process reads the files they changed.
  const auto names = [&](std::initializer_list<int> days) {
    std::vector<std::string> out;
    for (const int d : days) out.push_back(day(d).filename().string());
    return out;
  };
  EXPECT_EQ(read_again_by_a_new_process(), names({2, 9, 30}));

  // Another process appends to a day file; then this one does too: the file did not grow by
  // this process's line alone, and is read again.
  std::string text = read_file(day(6));
  text += canonical_json(generated_place_record(steps, 6, 600)) + "\r\n";
  write_file(day(6), text);
  ASSERT_TRUE(append_journal_record_as_given(journal, generated_place_record(steps, 6, 601)));
  ASSERT_TRUE(append_journal_record_as_given(journal, generated_place_record(steps, 1, 602)));
  const PlacesView& again = journal_places_view(journal);
  EXPECT_EQ(again.read_again(), names({6}));
  expect_full_read(again, journal);
  expect_records_by_id(journal);
}

// A day file that cannot be read is the view's gap until it reads: none of its records is held
// (not even those a saved view kept of it), the handle names it, and the whole view is refused.
TEST_F(PlacesViewTest, ADayFileThatCannotBeReadIsAGapAndNothingOfItIsBelieved) {
  write_journal(6, 30);
  (void)read_again_by_a_new_process();
  settle_view();
  const std::string text = read_file(day(2));
  fs::remove(day(2));
  // A folder under a day file's name: listed, opened, and unreadable, as a failing disk is.
  fs::create_directories(day(2));

  Journal journal = journal_open(vault.path());
  const PlacesView& view = journal_places_view(journal);
  ASSERT_EQ(view.gaps().size(), 1u);
  const JournalGap gap = view.gaps()[0];
  EXPECT_EQ(gap.file, "state/journal/" + day(2).filename().string());
  EXPECT_EQ(journal.unread, view.gaps());
  EXPECT_NE(std::ranges::find(view.warnings(), journal_gap_warning(gap)), view.warnings().end());
  const auto whole = whole_places_view(journal);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error(), gap);
  // Nor does it answer for any note's records: the unread file may hold more of them.
  const auto records = journal_records_for(journal, "task_0000000001");
  ASSERT_FALSE(records.has_value());
  EXPECT_EQ(records.error(), gap);
  for (const std::string& line : testing::lines_of(text)) {
    if (line.empty()) continue;
    if (auto record = JournalRecord::from_line(line)) {
      EXPECT_FALSE(view.holds(journal_record_hash(*record)));
    }
  }
  for (const JournalRecord& r : view.place_records()) {
    EXPECT_FALSE(r.ts().starts_with(day(2).stem().string()));
  }

  // Once it reads, it is read and the view is whole; the handle still names what it missed.
  fs::remove(day(2));
  write_file(day(2), text);
  const PlacesView& healed = journal_places_view(journal);
  EXPECT_EQ(healed.read_again(), std::vector<std::string>{day(2).filename().string()});
  expect_full_read(healed, journal);
  EXPECT_TRUE(whole_places_view(journal).has_value());
  expect_records_by_id(journal);
  EXPECT_EQ(journal.unread, std::vector<JournalGap>{gap});
}

// The names table answers for every note the fold puts at a path (its place, or this desktop's
// last placing of it): the id is among those it names there, read from the table's file, from day
// files changed since it was written, and after it was written anew once they were many. What it
// cannot tell (no table, a damaged one, a day file that does not read) it never answers.
TEST_F(PlacesViewTest, TheNamesTableNamesEveryNoteTheFoldPutsAtAPath) {
  write_journal(30, 40);
  const auto expect_every_place_named = [&](const std::string& when) {
    SCOPED_TRACE(when);
    Journal reader = journal_open(vault.path());
    const auto all = load_whole_journal(reader);
    ASSERT_TRUE(all.has_value());
    const NotePlaces fold = NotePlaces::of(**all, kViewDesk);
    std::map<std::string, std::set<std::string>> at;  // path -> ids the fold puts there
    for (const auto& [id, path] : fold.places()) at[path].insert(id);
    for (const auto& [id, path] : fold.locals()) at[path].insert(id);
    ASSERT_GT(at.size(), 3u);
    std::size_t numbered = 0;
    for (const auto& [path, ids] : at) {
      Journal journal = journal_open(vault.path());
      const auto named = ids_placed_at(journal, {path});
      ASSERT_TRUE(named.has_value()) << path;
      for (const std::string& id : ids) EXPECT_TRUE(named->contains(id)) << path << " " << id;
      if (names_a_place_may_come_from(path).size() > 1) ++numbered;
      // Asked without the places view.
      EXPECT_EQ(journal.places_view, nullptr);
    }
    EXPECT_GT(numbered, 0u);  // a name taken beside a held one is among them
    Journal journal = journal_open(vault.path());
    const auto none = ids_placed_at(journal, {"tasks/never-placed.md"});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
  };
  {
    Journal journal = journal_open(vault.path());
    EXPECT_FALSE(ids_placed_at(journal, {"tasks/essay.md"}).has_value());  // no table yet
    const auto view = whole_places_view(journal);
    ASSERT_TRUE(view.has_value());
    save_placed_names(journal, **view);
  }
  // As if written a while after every day file's last change (else each is read again).
  const auto settle_table = [&] {
    fs::last_write_time(placed_names_path(vault.path()),
                        fs::file_time_type::clock::now() + std::chrono::seconds(5));
  };
  settle_table();
  expect_every_place_named("from the table");

  // Other writers add records of new notes to an old day file and to new ones: read now, the
  // table left as is.
  ViewSteps steps(11);
  int added = 0;
  const auto append_to = [&](int d, int n) {
    std::string text = fs::exists(day(d)) ? read_file(day(d)) : std::string();
    for (int i = 0; i < n; ++i) {
      JsonValue record = generated_place_record(steps, d, i);
      record["id"] = fmt::format("task_1{:09x}", added++ % 40);
      text += canonical_json(record) + "\r\n";
    }
    write_file(day(d), text);
  };
  const auto table_bytes = [&] { return read_file(placed_names_path(vault.path())); };
  const std::string written = table_bytes();
  append_to(4, 30);
  for (int d = 30; d < 34; ++d) append_to(d, 30);
  expect_every_place_named("from day files changed since");
  EXPECT_EQ(table_bytes(), written);
  // Many changed day files: the table is written anew, and answers as before.
  for (int d = 34; d < 54; ++d) append_to(d, 30);
  {
    Journal journal = journal_open(vault.path());
    ASSERT_TRUE(ids_placed_at(journal, {"tasks/essay.md"}).has_value());
  }
  EXPECT_NE(table_bytes(), written);
  settle_table();
  const std::string rewritten = table_bytes();
  expect_every_place_named("from the table written anew");
  EXPECT_EQ(table_bytes(), rewritten);

  // What it cannot tell.
  const auto cannot_tell = [&](const std::string& what) {
    Journal journal = journal_open(vault.path());
    EXPECT_FALSE(ids_placed_at(journal, {"tasks/essay.md"}).has_value()) << what;
  };
  const std::string day_text = read_file(day(5));
  fs::remove(day(5));
  fs::create_directories(day(5));  // listed, and unreadable, as a failing disk is
  append_to(6, 1);                 // so that the table cannot vouch for it either way
  cannot_tell("a day file that does not read");
  fs::remove(day(5));
  write_file(day(5), day_text);
  const std::string table = table_bytes();
  std::string damaged = table;
  damaged[damaged.size() / 2] ^= 1;
  write_file(placed_names_path(vault.path()), damaged);
  cannot_tell("a damaged table");
  write_file(placed_names_path(vault.path()), table);
  // The names asked about damaged: their bucket's digest does not hold.
  const fs::path names_file = placed_names_at_path(vault.path());
  const std::string names = read_file(names_file);
  damaged = names;
  const std::size_t essay = damaged.find("tasks/essay.md\t");
  ASSERT_NE(essay, std::string::npos);
  damaged[essay + 6] = 'E';
  write_file(names_file, damaged);
  cannot_tell("damaged names");
  fs::remove(names_file);
  cannot_tell("the names lost");
}

// A cell's text reads back as it was written, whatever it holds, and a lone or unknown escape
// fails the cell.
TEST(TableCellsTest, ACellReadsBackAsWrittenAndABadEscapeFails) {
  for (const std::string text :
       {std::string(), std::string("plain"), std::string("\\"), std::string("a\tb\nc\rd\\e"),
        std::string("\t\t"), std::string("ends\n"), std::string("\\t not a tab"),
        std::string("with\0nul", 9)}) {
    std::string cell;
    put_cell(cell, text);
    EXPECT_EQ(cell.find_first_of("\t\n\r"), std::string::npos) << cell;
    EXPECT_EQ(unescape_cell(cell), text) << cell;
  }
  std::string written = "x";
  put_cell(written, "a\tb\\");
  EXPECT_EQ(written, "xa\\tb\\\\");
  for (const std::string_view bad : {"\\", "ab\\", "a\\xb", "\\0"}) {
    EXPECT_EQ(unescape_cell(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace brisol::journal
