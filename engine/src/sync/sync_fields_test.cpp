#include "sync/sync_fields.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "vault/note.hpp"

namespace brisol::sync {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr const char* kId = "task_0123456789";

JsonValue set_record(std::string ts, std::string device, std::string actor, std::string field,
                     JsonValue old_value, JsonValue new_value, std::string path = "tasks/t.md") {
  return {{"ts", std::move(ts)},
          {"device", std::move(device)},
          {"actor", std::move(actor)},
          {"via", "cli"},
          {"run_id", nullptr},
          {"op", "set"},
          {"id", kId},
          {"path", std::move(path)},
          {"field", std::move(field)},
          {"old", std::move(old_value)},
          {"new", std::move(new_value)},
          {"evidence", nullptr},
          {"seq", 1}};
}

std::chrono::system_clock::time_point at(int hour, int minute = 0) {
  return std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

// This desktop ("desk"): a vault with one task note, its journal, a pinned clock.
class Desk {
 public:
  explicit Desk(std::string note_text =
                    "---\nid: task_0123456789\ntitle: Local\n"
                    "due: 2026-03-12\n---\nBody\n")
      : scoped_(init()) {
    write(std::string("tasks/t.md"), note_text);
  }

  fs::path operator/(std::string_view rel) const { return dir_ / rel; }
  void write(const std::string& rel, const std::string& text) const {
    write_file(dir_ / rel, text);
  }
  void journal(const JsonValue& record) const {
    ASSERT_TRUE(journal::append_jsonl_record(dir_ / "state/journal", record));
  }
  void set_clock(std::chrono::system_clock::time_point when) { fake_.clock = when; }
  void touch(const std::string& rel, std::chrono::system_clock::time_point when) const {
    fs::last_write_time(dir_ / rel, std::chrono::file_clock::from_sys(when));
  }

  ReconcileOutcome pull(std::vector<JsonValue> records) {
    ReconcileInput input;
    input.vault = dir_.path();
    for (JsonValue& r : records) {
      const std::size_t size = canonical_json(r).size();
      input.records.push_back({"laptop", std::move(r), size});
    }
    input.ctx = vault::WriteCtx{"agent:brisol.sync", "local-runner", std::nullopt};
    journal::Journal journal = journal::journal_open(dir_.path());
    return apply_pulled_changes(std::move(input), journal).value();
  }

  JsonValue field(const std::string& rel, std::string_view key) const {
    auto note = vault::load_note(dir_ / rel);
    if (!note) return "unreadable";
    const YamlValue* value = get_field(note->frontmatter, key);
    return value == nullptr ? JsonValue(nullptr) : yaml_to_json_value(*value);
  }

  std::vector<JsonValue> records(std::string_view op) const {
    std::vector<JsonValue> out;
    for (const auto& line : testing::journal_lines_of(dir_.path())) {
      JsonValue r = parse_json(line).value();
      if (r["op"] == op) out.push_back(std::move(r));
    }
    return out;
  }

  // The pending amend cards in approvals/.
  std::vector<fs::path> cards() const {
    std::vector<fs::path> out;
    if (!fs::exists(dir_ / "approvals")) return out;
    for (const auto& e : fs::directory_iterator(dir_ / "approvals")) out.push_back(e.path());
    return out;
  }

 private:
  platform::FakePlatform& init() {
    fake_.clock = at(12);
    fake_.environment["BRISOL_DEVICE"] = "desk";
    return fake_;
  }

  testing::TempDir dir_;
  platform::FakePlatform fake_;
  platform::ScopedPlatform scoped_;
};

bool has_line(const ReconcileOutcome& out, std::string_view line) {
  return std::ranges::find(out.lines, line) != out.lines.end();
}

TEST(CloudSyncFields, WriterClassesOrderWrites) {
  const std::vector<std::pair<std::string, int>> ranks = {
      {"student", 0},    {"orlet", 0},
      {"student:x", 0},  {"agent:brisol.rank", -1},
      {"agent", -1},     {"system:reconcile", -2},
      {"human:sam", -3}, {"", -3}};
  for (const auto& [actor, rank] : ranks) EXPECT_EQ(write_class_rank(actor), rank) << actor;
  // "student:x" is human for ordering only; the vault's writer rules do not take it as one.
  EXPECT_FALSE(vault::is_human_actor("student:x"));

  const JsonValue bare = {{"op", "set"}};
  EXPECT_EQ(journal_record_order(bare), WriteOrderKey("", -3, ""));
  const JsonValue late_agent = set_record("2026-03-04T09:00:00.000Z", "a", "agent:x", "f", 1, 2);
  const JsonValue early_student = set_record("2026-03-04T08:59:59.999Z", "z", "student", "f", 1, 2);
  EXPECT_GT(journal_record_order(late_agent), journal_record_order(early_student));

  EXPECT_EQ(
      conflict_identity(bare),
      JsonValue({{"ts", nullptr}, {"device", nullptr}, {"seq", nullptr}, {"field", nullptr}}));
  EXPECT_TRUE(is_sync_amendable("tasks/t.md", "due"));
  EXPECT_TRUE(is_sync_amendable("courses/c.md", "effort_confidence"));
  EXPECT_FALSE(is_sync_amendable("tasks/t.md", "title"));
  EXPECT_FALSE(is_sync_amendable("info/t.md", "due"));
  EXPECT_FALSE(is_sync_amendable("taskssub/t.md", "due"));
}

TEST(CloudSyncFields, AConflictGoesToTheLaterWrite) {
  struct Case {
    std::string pulled_ts, pulled_actor, pulled_device, local_ts, local_actor;
    bool account_wins;
  } cases[] = {
      {"2026-03-04T09:00:00.000Z", "agent:x", "laptop", "2026-03-04T08:00:00.000Z", "student",
       true},
      {"2026-03-04T07:00:00.000Z", "student", "laptop", "2026-03-04T08:00:00.000Z", "agent:x",
       false},
      // Equal ts: the human class wins, on either side.
      {"2026-03-04T08:00:00.000Z", "student", "laptop", "2026-03-04T08:00:00.000Z", "agent:x",
       true},
      {"2026-03-04T08:00:00.000Z", "agent:x", "laptop", "2026-03-04T08:00:00.000Z", "student",
       false},
      // Then the greater device; a full tie goes to the account.
      {"2026-03-04T08:00:00.000Z", "student", "laptop", "2026-03-04T08:00:00.000Z", "student",
       true},
      {"2026-03-04T08:00:00.000Z", "student", "alpha", "2026-03-04T08:00:00.000Z", "student",
       false},
      {"2026-03-04T08:00:00.000Z", "student", "desk", "2026-03-04T08:00:00.000Z", "student", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pulled_ts + " " + c.pulled_actor + " " + c.pulled_device);
    Desk desk;
    const JsonValue local =
        set_record(c.local_ts, "desk", c.local_actor, "title", "Start", "Local");
    desk.journal(local);
    JsonValue pulled =
        set_record(c.pulled_ts, c.pulled_device, c.pulled_actor, "title", "Start", "Pulled");
    pulled["seq"] = 7;
    const ReconcileOutcome out = desk.pull({pulled});
    EXPECT_EQ(desk.field("tasks/t.md", "title"), c.account_wins ? "Pulled" : "Local");
    EXPECT_EQ(has_line(out,
                       "sync: tasks/t.md — both machines set `title`; the later write won "
                       "and the other is in the journal"),
              c.account_wins);
    const auto supersedes = desk.records("supersede");
    ASSERT_EQ(supersedes.size(), 1u);
    EXPECT_EQ(out.supersedes, 1u);
    const JsonValue& s = supersedes[0];
    const JsonValue& winner = c.account_wins ? pulled : local;
    const JsonValue& loser = c.account_wins ? local : pulled;
    EXPECT_EQ(s["new"], conflict_identity(winner));
    EXPECT_EQ(s["old"], conflict_identity(loser));
    EXPECT_EQ(s["actor"], "system:reconcile");
    EXPECT_EQ(s["device"], "desk");
    EXPECT_EQ(s["ts"], std::max(c.pulled_ts, c.local_ts));
    EXPECT_FALSE(s.contains("seq"));
    EXPECT_EQ(out.fields_applied, c.account_wins ? 1u : 0u);
  }
}

// A pulled write that goes on from the value here is applied, unless the write here that made
// the value is the later one: the desktop that made the pulled write meets this desktop's write
// as a conflict and lets it win, and so must this one, or the two hold different values for good
// (another desktop learns of the value before its write is journaled here: a hand edit dated by
// the file's time, or the same value reached on two desktops).
TEST(CloudSyncFields, APulledWriteFromTheValueHereLosesToALaterWriteHere) {
  struct Case {
    std::string pulled_ts;
    bool account_wins;
  } cases[] = {{"2026-03-04T10:00:00.000Z", true}, {"2026-03-04T08:00:00.000Z", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pulled_ts);
    Desk desk("---\nid: task_0123456789\ntitle: Local\n---\nBody\n");
    const JsonValue local =
        set_record("2026-03-04T09:00:00.000Z", "desk", "student", "title", "Start", "Local");
    desk.journal(local);
    const JsonValue pulled =
        set_record(c.pulled_ts, "laptop", "student", "title", "Local", "Pulled");
    const ReconcileOutcome out = desk.pull({pulled});
    EXPECT_EQ(desk.field("tasks/t.md", "title"), c.account_wins ? "Pulled" : "Local");
    const auto supersedes = desk.records("supersede");
    if (c.account_wins) {
      EXPECT_TRUE(supersedes.empty());
      continue;
    }
    ASSERT_EQ(supersedes.size(), 1u);
    EXPECT_EQ(supersedes[0]["new"], conflict_identity(local));
    EXPECT_EQ(supersedes[0]["old"], conflict_identity(pulled));
    EXPECT_EQ(out.fields_applied, 0u);
  }
}

TEST(CloudSyncFields, HandEditsAmendCardsAndTheirSettlement) {
  Desk desk;
  desk.journal(
      set_record("2026-03-04T07:00:00.000Z", "desk", "student", "due", "2026-03-01", "2026-03-10"));
  // The student changed due by hand to 2026-03-12 at 09:00; the engine never saw it.
  desk.touch("tasks/t.md", at(9));
  const std::string before = read_file(desk / "tasks/t.md");

  // An older pulled write loses to the hand edit, which the supersede record names.
  ReconcileOutcome out = desk.pull({set_record("2026-03-04T08:30:00.000Z", "laptop", "student",
                                               "due", "2026-03-10", "2026-03-11")});
  EXPECT_EQ(read_file(desk / "tasks/t.md"), before);
  auto supersedes = desk.records("supersede");
  ASSERT_EQ(supersedes.size(), 1u);
  EXPECT_EQ(supersedes[0]["new"], JsonValue({{"ts", "2026-03-04T09:00:00.000Z"},
                                             {"device", "upstream"},
                                             {"seq", 0},
                                             {"field", "due"}}));
  EXPECT_TRUE(out.lines.empty());
  EXPECT_TRUE(desk.cards().empty());

  // A later one wins, but `due` of a task is not overwritten: a sync amend card proposes it.
  out = desk.pull({set_record("2026-03-04T09:30:00.000Z", "laptop", "student", "due", "2026-03-10",
                              "2026-03-11")});
  EXPECT_EQ(read_file(desk / "tasks/t.md"), before);
  EXPECT_TRUE(out.lines.empty());
  EXPECT_EQ(out.amend_cards, 1u);
  ASSERT_EQ(desk.cards().size(), 1u);
  const fs::path card = desk.cards()[0];
  auto filed = vault::load_note(card);
  ASSERT_TRUE(filed);
  EXPECT_EQ(get_text_or_empty(filed->frontmatter, "created_by"), "agent:brisol.sync");
  EXPECT_EQ(get_text_or_empty(filed->frontmatter, "target"), "tasks/t.md");
  EXPECT_EQ(get_text_or_empty(filed->frontmatter, "status"), "pending");
  EXPECT_EQ(yaml_to_json_value(*get_field(filed->frontmatter, "changes")),
            JsonValue({{"due", {{"from", "2026-03-12"}, {"to", "2026-03-11"}}}}));

  // The same proposal again keeps the card as it is.
  const std::string card_text = read_file(card);
  out = desk.pull({set_record("2026-03-04T09:40:00.000Z", "laptop", "student", "due", "2026-03-10",
                              "2026-03-11")});
  EXPECT_EQ(out.amend_cards, 0u);
  ASSERT_EQ(desk.cards().size(), 1u);
  EXPECT_EQ(read_file(card), card_text);

  // A chain whose first old is the note's value applies without a conflict, even on `due`, and
  // the card it answers is settled.
  const std::size_t supersedes_before = desk.records("supersede").size();
  out = desk.pull({set_record("2026-03-04T10:00:00.000Z", "laptop", "student", "due", "2026-03-12",
                              "2026-03-13"),
                   set_record("2026-03-04T10:05:00.000Z", "laptop", "student", "due", "2026-03-13",
                              "2026-03-14")});
  EXPECT_EQ(desk.field("tasks/t.md", "due"), "2026-03-14");
  EXPECT_EQ(desk.records("supersede").size(), supersedes_before);
  EXPECT_EQ(out.fields_applied, 1u);
  EXPECT_EQ(out.lines, std::vector<std::string>{
                           "sync: tasks/t.md — the amend card for `due` is settled: a later write "
                           "already answers it"});
  EXPECT_TRUE(desk.cards().empty());
  EXPECT_TRUE(fs::exists(desk / "archive" / card.filename()));
  const auto sets = desk.records("set");
  EXPECT_EQ(sets.back()["actor"], "agent:brisol.sync");
  EXPECT_EQ(sets.back()["new"], "2026-03-14");
}

// A card filed before its note moved is still the note's: a later pull that answers it settles
// it by the id it names, instead of leaving it beside a second card for the same field.
TEST(CloudSyncFields, ACardIsSettledOnItsNoteAfterTheNoteMoved) {
  Desk desk;
  desk.journal(
      set_record("2026-03-04T07:00:00.000Z", "desk", "student", "due", "2026-03-01", "2026-03-10"));
  desk.touch("tasks/t.md", at(9));
  ReconcileOutcome out = desk.pull({set_record("2026-03-04T09:30:00.000Z", "laptop", "student",
                                               "due", "2026-03-10", "2026-03-11")});
  ASSERT_EQ(out.amend_cards, 1u);
  ASSERT_EQ(desk.cards().size(), 1u);
  const fs::path card = desk.cards()[0];
  fs::rename(desk / "tasks/t.md", desk / "tasks/moved.md");

  out = desk.pull({set_record("2026-03-04T10:00:00.000Z", "laptop", "student", "due", "2026-03-12",
                              "2026-03-13", "tasks/moved.md")});
  EXPECT_EQ(desk.field("tasks/moved.md", "due"), "2026-03-13");
  EXPECT_EQ(out.lines, std::vector<std::string>{
                           "sync: tasks/moved.md — the amend card for `due` is settled: a later "
                           "write already answers it"});
  EXPECT_TRUE(desk.cards().empty());
  EXPECT_TRUE(fs::exists(desk / "archive" / card.filename()));
}

// While a sync amend card waits, the note keeps its value and the sync's record says so. A write
// pulled later meets the write the card proposes, not a hand edit dated by the file's time: a
// later one is proposed in its stead, an earlier one leaves the card, and either way the newest
// record of the field holds the note's value, so that the hand-edit pass finds no edit in it.
TEST(CloudSyncFields, AWritePulledWhileACardWaitsMeetsTheCardsWrite) {
  struct Case {
    std::string pulled_ts;
    JsonValue proposed;  // what the card proposes afterwards
  } cases[] = {{"2026-03-04T13:00:00.000Z", "2026-03-06"},
               {"2026-03-04T07:30:00.000Z", "2026-03-07"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pulled_ts);
    Desk desk("---\nid: task_0123456789\ntitle: Local\n---\nBody\n");
    JsonValue create = set_record("2026-03-04T07:00:00.000Z", "desk", "student", "", nullptr,
                                  {{"id", kId}, {"title", "Local"}});
    create["op"] = "create";
    create.erase("field");
    desk.journal(create);
    // Another desktop set `due` from a value never seen here: the note keeps none, a card waits.
    ReconcileOutcome out = desk.pull({set_record("2026-03-04T08:00:00.000Z", "laptop", "student",
                                                 "due", "2026-03-22", "2026-03-07")});
    ASSERT_EQ(out.amend_cards, 1u);
    ASSERT_EQ(desk.cards().size(), 1u);
    // Later the note's file changes (another field written) and a third desktop, which took the
    // card's value, sets `due` again.
    desk.set_clock(at(14));
    desk.touch("tasks/t.md", at(13) + std::chrono::minutes(30));
    JsonValue pulled =
        set_record(c.pulled_ts, "tablet", "student", "due", "2026-03-07", "2026-03-06");
    pulled["seq"] = 9;
    out = desk.pull({pulled});
    EXPECT_TRUE(out.lines.empty()) << fmt::format("{}", fmt::join(out.lines, "\n"));
    EXPECT_EQ(desk.field("tasks/t.md", "due"), nullptr);
    ASSERT_EQ(desk.cards().size(), 1u);
    auto card = vault::load_note(desk.cards()[0]);
    ASSERT_TRUE(card);
    EXPECT_EQ(yaml_to_json_value(*get_field(card->frontmatter, "changes")),
              JsonValue({{"due", {{"from", nullptr}, {"to", c.proposed}}}}));
    for (const JsonValue& s : desk.records("supersede")) {
      EXPECT_NE(s["new"]["device"], "upstream") << canonical_json(s);
      EXPECT_NE(s["old"]["device"], "upstream") << canonical_json(s);
    }
    // The newest record of `due` (by time) is the sync's, holding the note's value.
    JsonValue newest;
    for (const JsonValue& r : desk.records("set")) {
      if (r["field"] == "due" && (newest.is_null() || r["ts"].get<std::string>() >
                                                          newest["ts"].get<std::string>())) {
        newest = r;
      }
    }
    EXPECT_EQ(newest["actor"], "agent:brisol.sync") << canonical_json(newest);
    EXPECT_EQ(newest["new"], nullptr) << canonical_json(newest);
  }
}

TEST(CloudSyncFields, ASetPulledWithAMoveAppliesAtTheNewPlace) {
  Desk desk;
  JsonValue move =
      set_record("2026-03-04T08:01:00.000Z", "laptop", "student", "", nullptr, "tasks/u.md");
  move["op"] = "move";
  move.erase("field");
  move["old"] = "tasks/t.md";
  desk.pull(
      {set_record("2026-03-04T08:00:00.000Z", "laptop", "student", "title", "Local", "New"), move});
  EXPECT_FALSE(fs::exists(desk / "tasks/t.md"));
  EXPECT_EQ(desk.field("tasks/u.md", "title"), "New");
}

TEST(CloudSyncFields, ASetFindsItsNoteMovedHere) {
  Desk desk;
  fs::rename(desk / "tasks/t.md", desk / "tasks/moved.md");
  desk.pull({set_record("2026-03-04T08:00:00.000Z", "laptop", "student", "title", "Local", "New")});
  EXPECT_EQ(desk.field("tasks/moved.md", "title"), "New");
  EXPECT_FALSE(fs::exists(desk / "tasks/t.md"));
}

TEST(CloudSyncFields, ASetFindsItsNoteByIdWhenThePathHoldsAnotherNote) {
  Desk desk;
  fs::rename(desk / "tasks/t.md", desk / "tasks/moved.md");
  const std::string other = "---\nid: task_aaaaaaaaaa\ntitle: Local\n---\nOther\n";
  desk.write("tasks/t.md", other);
  desk.pull({set_record("2026-03-04T08:00:00.000Z", "laptop", "student", "title", "Local", "New")});
  EXPECT_EQ(desk.field("tasks/moved.md", "title"), "New");
  EXPECT_EQ(read_file(desk / "tasks/t.md"), other);
}

// A hand copy carries the note's id until the id repair gives it one of its own; a pulled write
// of the id is the note's, at the place its records give it, whatever sorts first.
TEST(CloudSyncFields, ASetLandsOnTheNoteAtItsPlaceNotOnAHandCopy) {
  Desk desk;
  JsonValue create = set_record("2026-03-04T07:00:00.000Z", "desk", "student", "", nullptr,
                                {{"id", kId}, {"title", "Local"}, {"due", "2026-03-12"}});
  create["op"] = "create";
  create.erase("field");
  desk.journal(create);
  const std::string copy = read_file(desk / "tasks/t.md");
  desk.write("tasks/a_copy.md", copy);
  desk.pull({set_record("2026-03-04T08:00:00.000Z", "laptop", "student", "title", "Local", "New")});
  EXPECT_EQ(desk.field("tasks/t.md", "title"), "New");
  EXPECT_EQ(read_file(desk / "tasks/a_copy.md"), copy);
}

// The note stands archived, a hand copy of it is live, and the pulled restore waits because two
// notes carry the id: a pulled write lands on the archived note, which the id repair keeps, not on
// the live copy it re-ids.
TEST(CloudSyncFields, ASetLandsOnTheArchivedNoteNotOnItsLiveCopyWhileTheRestoreWaits) {
  Desk desk;
  const auto record = [](std::string op, std::string ts, int seq, std::string path,
                         JsonValue old_value, JsonValue new_value) {
    JsonValue r = set_record(std::move(ts), "desk", "student", "", std::move(old_value),
                             std::move(new_value), std::move(path));
    r["op"] = std::move(op);
    r.erase("field");
    r["seq"] = seq;
    return r;
  };
  desk.journal(record("create", "2026-03-04T07:00:00.000Z", 1, "tasks/t.md", nullptr,
                      {{"id", kId}, {"title", "Local"}, {"due", "2026-03-12"}}));
  const std::string text = read_file(desk / "tasks/t.md");
  desk.write("tasks/t_copy.md", text);
  fs::create_directories(desk / "archive");
  fs::rename(desk / "tasks/t.md", desk / "archive/t.md");
  desk.journal(
      record("delete", "2026-03-04T07:10:00.000Z", 2, "tasks/t.md", "tasks/t.md", "archive/t.md"));
  desk.journal(
      record("move", "2026-03-04T07:20:00.000Z", 3, "archive/t.md", "archive/t.md", "tasks/t.md"));
  desk.pull({set_record("2026-03-04T08:00:00.000Z", "laptop", "student", "title", "Local", "New",
                        "tasks/t.md")});
  EXPECT_EQ(desk.field("archive/t.md", "title"), "New");
  EXPECT_EQ(read_file(desk / "tasks/t_copy.md"), text);
}

TEST(CloudSyncFields, NewFieldsStandInTheOrderTheyWereFirstWritten) {
  Desk desk;
  // Pulled out of order, and each field's name sorts against its first write.
  desk.pull({
      set_record("2026-03-04T09:00:00.000Z", "laptop", "student", "alpha", nullptr, "a"),
      set_record("2026-03-04T08:00:00.000Z", "laptop", "student", "zeta", nullptr, "z"),
      set_record("2026-03-04T10:00:00.000Z", "laptop", "student", "zeta", "z", "z2"),
      set_record("2026-03-04T08:30:00.000Z", "laptop", "student", "mid", nullptr, "m"),
  });
  EXPECT_EQ(read_file(desk / "tasks/t.md"),
            "---\r\nid: task_0123456789\r\ntitle: Local\r\ndue: 2026-03-12\r\nzeta: \"z2\"\r\n"
            "mid: \"m\"\r\nalpha: \"a\"\r\n---\r\nBody\r\n");
}

TEST(CloudSyncFields, PulledValuesStayOnOneLineAndReadBackEqual) {
  const std::vector<JsonValue> values = {
      "two\nlines",
      "---",
      "a: b",
      "  lead",
      "2026-03-05",
      "true",
      "null",
      2.5,
      -3,
      nullptr,
      JsonValue::array({1, "---", "x\ny"}),
      JsonValue({{"k", "x\n---\ny"}, {"n", {{"deep", true}}}}),
      "quote \" and \\ back",
  };
  for (const JsonValue& value : values) {
    SCOPED_TRACE(value.dump());
    Desk desk;
    const ReconcileOutcome out = desk.pull(
        {set_record("2026-03-04T08:00:00.000Z", "laptop", "student", "summary", nullptr, value)});
    EXPECT_EQ(out.lines, std::vector<std::string>{});
    const std::string text = read_file(desk / "tasks/t.md");
    auto note = vault::parse_note(vault::normalize_newlines(text));
    ASSERT_TRUE(note);
    EXPECT_EQ(desk.field("tasks/t.md", "summary"), value);
    EXPECT_EQ(desk.field("tasks/t.md", "title"), "Local");
    EXPECT_EQ(note->body, "Body\n");
  }
}

}  // namespace
}  // namespace brisol::sync
