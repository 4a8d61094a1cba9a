// Seeded random walks of two or three desktops linked to one account on the loopback fake
// service: edits (due among the fields), hand edits, creates (some at names used before), moves
// (some back to old names), archives, restores from the archive, renames by hand, planning runs,
// approvals of sync amend cards and syncs in random order, in some walks a backlog of more than
// a page, then rounds of syncs until nothing changes. Afterwards every desktop holds every
// pushable journal record exactly once, lists the same notes, each id on one note only, each note
// at the path its records give it, holds them alike with the latest write of every field, has
// journaled nothing as the student's that the student did not do, and no note ever created is
// gone. A failing walk names its seed.
// Each desk keeps its own clock (a shared true time plus the desk's offset, chosen from the seed),
// as real computers do, and the walk keeps the order in which acts saw each other: every note and
// field ends as the last act made after seeing the others put it (either of two concurrent acts).
// In some walks the first desk's clock runs hours ahead for a stretch and is then set right; the
// walk settles once every clock has passed what it stamped meanwhile.
// The student answers the cards the walk meets (approving some, rejecting some) and a planning run
// settles them, makes hand copies of notes, hand notes without ids at names another desk holds,
// leaves a note that does not parse for a few steps, and in some walks a desk joins late.
// BRISOL_SYNC_WALK_OFF switches acts and checks off by name (WalkSwitches), to cut a failing walk
// down to what it needs.
//
// The test command runs a few short walks; scripts/sync-convergence runs long ones through
// BRISOL_SYNC_WALK_SEEDS (e.g. "1-200") and BRISOL_SYNC_WALK_STEPS. With the Windows engine
// targeted (support/windows_engine.hpp) one walk has a desktop that syncs through it under Wine.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "journal/id_keepers.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_order.hpp"
#include "journal/journal_reader.hpp"
#include "journal/note_places.hpp"
#include "journal/record_clock.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "rank/rank_run.hpp"
#include "rank/reapply.hpp"
#include "shell/write_command.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_service.hpp"
#include "support/support.hpp"
#include "support/sync_records.hpp"
#include "support/windows_engine.hpp"
#include "sync/sync_exchange.hpp"
#include "sync/sync_rules.hpp"
#include "sync/sync_withheld.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "vault/actors.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::testing {
namespace {

using sync::kSyncActor;
using Clock = std::chrono::system_clock;

// The acts and checks a walk has, on unless BRISOL_SYNC_WALK_OFF names them (comma-separated):
// a walk cut down this way is still the same seed, so a failure can be narrowed to one act.
struct WalkSwitches {
  bool skew = true;        // each desk its own clock offset
  bool ahead = true;       // a desk's clock hours ahead for a stretch, then set right
  bool causal = true;      // notes and fields end as the last act made after seeing the others
  bool answers = true;     // cards answered in their file and settled by a planning run
  bool rejects = true;     // some of those answers reject
  bool copies = true;      // hand copies of notes
  bool hand_notes = true;  // hand notes without ids at names another desk holds
  bool unparsable = true;  // notes that do not parse for a few steps
  bool late = true;        // a desk whose first sync comes after many steps

  static WalkSwitches from_env() {
    WalkSwitches out;
    const char* text = std::getenv("BRISOL_SYNC_WALK_OFF");
    const std::map<std::string, bool WalkSwitches::*> names = {
        {"skew", &WalkSwitches::skew},         {"ahead", &WalkSwitches::ahead},
        {"causal", &WalkSwitches::causal},
        {"answers", &WalkSwitches::answers},   {"rejects", &WalkSwitches::rejects},
        {"copies", &WalkSwitches::copies},     {"hand-notes", &WalkSwitches::hand_notes},
        {"unparsable", &WalkSwitches::unparsable}, {"late", &WalkSwitches::late}};
    std::string rest = text == nullptr ? "" : text;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string name = rest.substr(0, comma);
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      if (name.empty()) continue;
      auto it = names.find(name);
      if (it == names.end()) {
        ADD_FAILURE() << "BRISOL_SYNC_WALK_OFF names no act or check: " << name;
        continue;
      }
      out.*(it->second) = false;
    }
    return out;
  }
};

constexpr const char* kSessionTarget = "brisol:session:walk";

// A change made in a text editor that no planning run has journalled yet.
struct HandEdit {
  std::string id, path, field;
  JsonValue after;
  std::size_t made = 0;  // its entry among the writes made, completed when it is journalled
  std::size_t act = 0;   // its entry among the acts
};

// A note the student left unparsable by hand, fixed at a later step.
struct Broken {
  std::string id;
  std::string title_line;  // the line before it was broken
  int fixed_at = 0;        // the walk's step
};

// Each desktop draws entropy of its own, as real computers do: the id the id repair gives a copy
// on one desk is never the one another desk gives another copy.
struct DeskPlatform : platform::FakePlatform {
  std::mt19937_64 draws;
  bool fill_random(std::span<std::byte> out) override {
    for (std::byte& b : out) b = static_cast<std::byte>(draws() & 0xffu);
    return true;
  }
};

struct Desktop {
  std::string name;
  bool by_engine = false;  // syncs by running the engine under test rather than in this process
  TempDir dir;
  DeskPlatform fake;
  std::vector<HandEdit> pending;
  std::chrono::seconds offset{0};  // its clock against the walk's true time
  bool joined = true;              // false until the first sync of a desk that joins late
  int joins_at = -1;               // the step of that first sync
  std::optional<Broken> broken;    // the note it holds unparsable just now
  // The ids of notes renamed by hand since its last sync (whose hand-move pass journals them), and
  // of notes copied by hand whose copy no planning run has given its own id yet. A note both
  // renamed and copied before then leaves two like texts with its id and no record of which is the
  // note: the walk does not make that pair. Nor does it edit by hand a note copied since (see
  // hand_edit).
  std::set<std::string> renamed_by_hand, copied_by_hand;
  const fs::path& vault() const { return dir.path(); }
};

// The line that makes a note's frontmatter unparsable.
constexpr std::string_view kBrokenTitle = "title: [unclosed";

// Whether two note paths name one place: alike but for a number the sync gives a name already
// taken ("tasks/n.md" and "tasks/n-2.md"; "tasks/n-2.md" and "tasks/n-2-2.md", a name that held a
// number already taking one more).
bool same_place(std::string_view a, std::string_view b) {
  auto base = [](std::string_view p) {
    std::string s(p.substr(0, p.size() - (p.ends_with(".md") ? 3 : 0)));
    const auto dash = s.rfind('-');
    if (dash != std::string::npos && dash + 1 < s.size() && s.find('/', dash) == std::string::npos &&
        std::all_of(s.begin() + static_cast<std::ptrdiff_t>(dash) + 1, s.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      s.resize(dash);
    }
    return s;
  };
  auto stem = [](std::string_view p) {
    return p.substr(0, p.size() - (p.ends_with(".md") ? 3 : 0));
  };
  return base(a) == base(b) || base(a) == stem(b) || stem(a) == base(b);
}

// The note files of a folder (sorted vault-relative paths).
std::vector<std::string> notes_in(const fs::path& vault, std::string_view folder) {
  std::vector<std::string> out;
  for (const fs::path& p : vault::list_md_paths(vault / folder))
    out.push_back(vault::vault_rel_path(vault, p));
  return out;
}

JsonValue field_json(const fs::path& file, std::string_view field) {
  auto note = vault::load_note(file);
  if (!note) return "unreadable";
  const YamlValue* v = get_field(note->frontmatter, field);
  return v == nullptr ? JsonValue(nullptr) : yaml_to_json_value(*v);
}

class Walk {
 public:
  // The last `by_engine` desktops sync by running the engine (`sync --vault`) with the session
  // stored for it, the others through the engine's code in this process. `steps` is how many the
  // walk will take, for a desk that joins late.
  // `clocks` sets the offsets of the first desktops, in place of those the seed gives.
  Walk(std::uint32_t seed, int desktops, int by_engine = 0, int steps = 0,
       std::vector<std::chrono::seconds> clocks = {})
      : rng_(seed), skew_rng_(seed ^ 0x5eedc10cu) {
    account_ = service_.serve_sync();
    if (by_engine > 0) {
      const auto stored = run_program(
          {"secret-tool", "store", "--label", "S", "target", kSessionTarget, "user", "sam"},
          {.stdin_bytes = "{\"access_token\": \"tok-1\"}"});
      EXPECT_EQ(stored.exit_code, 0) << stored.out << stored.err;
    }
    true_time_ = std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) + std::chrono::hours(8);
    // Desk clocks by the seed: alike, a few seconds apart, up to a minute, or up to five minutes
    // either way. A desk run by the engine always gets one (the Windows walk needs a skewed desk).
    const int skew_kind = static_cast<int>((seed + seed / 4) % 4);
    for (int i = 0; i < desktops; ++i) {
      auto desk = std::make_unique<Desktop>();
      desk->name = std::string(1, static_cast<char>('a' + i)) + "-desk";
      desk->fake.environment["BRISOL_DEVICE"] = desk->name;
      desk->fake.draws.seed(static_cast<std::uint64_t>(seed) * 131 + static_cast<std::uint64_t>(i));
      write_file(desk->vault() / "config/actor.yaml", "human_actor: student\n");
      if (i >= desktops - by_engine) {
        desk->by_engine = true;
        write_file(desk->vault() / "config/cloud.yaml",
                   fmt::format("api_base: {}\nanon_key: anon-1\nsession_credential_target: {}\n"
                               "account_id: acct-1\n",
                               service_.base_url(), kSessionTarget));
      }
      if (static_cast<std::size_t>(i) < clocks.size()) {
        desk->offset = clocks[static_cast<std::size_t>(i)];
      } else if (switches_.skew) {
        desk->offset = skew_for(desk->by_engine && skew_kind == 0 ? 3 : skew_kind);
      }
      desks_.push_back(std::move(desk));
    }
    // In some walks the first desk's clock runs two to five hours ahead from about a fifth of the
    // steps to about two fifths, then is set right.
    if (switches_.ahead && steps > 0 && seed % 4 == 3) {
      ahead_ = std::chrono::hours(2 + (seed / 4) % 4);
      ahead_from_ = steps * (15 + static_cast<int>(seed % 10)) / 100;
      ahead_to_ = ahead_from_ + steps / 5;
    }
    // In some walks of three desks the last joins late: its first sync comes after many steps.
    if (switches_.late && desktops == 3 && by_engine == 0 && steps > 0 && (seed / 3) % 2 == 0) {
      Desktop& late = *desks_.back();
      late.joined = false;
      late.joins_at = steps * (30 + static_cast<int>(seed % 40)) / 100;
    }
    if (trace_) {
      for (const auto& desk : desks_) {
        fmt::print(stderr, "{}: clock {}s, joins at {}\n", desk->name, desk->offset.count(),
                   desk->joins_at);
      }
      if (ahead_ > std::chrono::hours(0)) {
        fmt::print(stderr, "{}: clock {} ahead from step {} to {}\n", desks_[0]->name, ahead_,
                   ahead_from_, ahead_to_);
      }
    }
    // The first desktop's vault was migrated (its journal begins with the migration's record),
    // so that a planning run's hand-edit pass takes part.
    write_migrated_welcome(desks_[0]->vault());
    created_.insert("task_00000000f0");
    // Some walks meet a backlog of more than a page: one desktop makes that many notes at once.
    backlog_at_ = seed % 4 == 0 ? 1 + static_cast<int>(seed % 7) : -1;
    for (int i = 0; i < 3; ++i) create(*desks_[0]);
    for (auto& desk : desks_) {
      if (desk->joined) sync(*desk);
    }
  }

  void step() {
    ++steps_;
    set_clock_ahead();
    for (auto& late : desks_) {
      if (!late->joined && steps_ >= late->joins_at) {
        if (trace_) fmt::print(stderr, "step {} {} joins\n", steps_, late->name);
        sync(*late);
      } else if (!late->joined && pick(20) == 0) {
        create(*late);  // made before it ever synced
      }
    }
    for (auto& broken : desks_) {
      if (broken->broken && steps_ >= broken->broken->fixed_at) fix_note(*broken);
    }
    std::vector<Desktop*> joined;
    for (auto& d : desks_) {
      if (d->joined) joined.push_back(d.get());
    }
    Desktop& desk = *joined[pick(joined.size())];
    const int roll = static_cast<int>(pick(100));
    if (trace_) fmt::print(stderr, "step {} {} roll {}\n", steps_, desk.name, roll);
    if (backlog_at_-- == 0) {
      backlog(desk);
    } else if (roll < 27) {
      edit(desk);
    } else if (roll < 35) {
      hand_edit(desk);
    } else if (roll < 40) {
      create(desk);
    } else if (roll < 45) {
      move(desk);
    } else if (roll < 48) {
      archive(desk);
    } else if (roll < 51) {
      restore(desk);
    } else if (roll < 54) {
      hand_rename(desk);
    } else if (roll < 57) {
      rank(desk);
    } else if (roll < 63) {
      switches_.answers ? answer_cards(desk) : approve_cards(desk);
    } else if (roll < 66) {
      if (switches_.copies) hand_copy(desk);
    } else if (roll < 69) {
      if (switches_.hand_notes) hand_note(desk);
    } else if (roll < 71) {
      if (switches_.unparsable) break_note(desk);
    } else {
      if (pick(2) == 0) detect(desk);
      sync(desk);
    }
  }

  // Every hand edit journalled, every card approved, every desktop synced, round after round
  // until two whole rounds approve nothing and leave no card pending: an approval writes a value
  // that can file a card on another desktop, and a desktop that synced earlier in the round has
  // not seen it yet. A conflict on an amendable field of a task keeps the value here and files a
  // card until the student approves it, so a sync that filed one has not settled its note.
  // Notes left unparsable are fixed first, and a desk that has not joined yet joins. With cards
  // answered, each round's planning run settles them (and repairs the ids of hand copies and hand
  // notes); after a few rounds the student approves everything, so that rejections on two desks
  // cannot keep each other going.
  void settle() {
    // Records dated ahead wait on the other desks until their clocks get there.
    if (steps_ >= ahead_from_) true_time_ += ahead_;
    for (auto& desk : desks_) {
      if (desk->broken) fix_note(*desk);
    }
    int quiet = 0;
    for (int round = 0; round < 16 && quiet < 2; ++round) {
      bool wrote = false;
      for (auto& desk : desks_) {
        wrote = wrote || !desk->pending.empty();
        detect(*desk);
        if (switches_.answers) {
          wrote = answer_cards(*desk, round < 4) > 0 || wrote;
        } else {
          wrote = approve_cards(*desk) > 0 || wrote;
        }
        if (switches_.answers || switches_.copies || switches_.hand_notes) rank(*desk);
        sync(*desk);
        wrote = wrote || !pending_cards(*desk).empty();
      }
      quiet = wrote ? 0 : quiet + 1;
    }
    EXPECT_EQ(quiet, 2) << "sync cards kept coming for 16 rounds";
  }

  // A scripted write of one field of the note at `rel` by the desktop at `index`.
  void set_field(std::size_t index, const std::string& rel, const std::string& field,
                 const std::string& value) {
    Desktop& desk = *desks_[index];
    write_as(desk, [&](journal::Journal& journal) {
      const std::vector<notes::FieldPair> pairs = {{field, string_literal(value)}};
      before_write(desk, journal, rel);
      ASSERT_TRUE(notes::set_note_fields(desk.vault(), rel, pairs, student(), journal));
    });
  }

  void sync_desk(std::size_t index) { sync(*desks_[index]); }
  void rank_desk(std::size_t index) { rank(*desks_[index]); }
  // The desktops whose listing holds `rel`.
  std::vector<std::string> holders(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& desk : desks_) {
      if (listed(*desk).contains(rel)) out.push_back(desk->name);
    }
    return out;
  }

  // A scripted move, and a scripted archive, by the desktop at `index`.
  void move_to(std::size_t index, const std::string& rel, const std::string& to) {
    Desktop& desk = *desks_[index];
    write_as(desk, [&](journal::Journal& journal) {
      before_write(desk, journal, rel);
      ASSERT_TRUE(notes::move_note(desk.vault(), rel, to, student(), journal));
    });
  }
  void archive_at(std::size_t index, const std::string& rel) {
    Desktop& desk = *desks_[index];
    write_as(desk, [&](journal::Journal& journal) {
      before_write(desk, journal, rel);
      ASSERT_TRUE(notes::delete_note(desk.vault(), rel, student(), journal));
    });
  }

  void check(const std::string& label) {
    SCOPED_TRACE(label);
    const Desktop& first = *desks_[0];
    const auto first_notes = listed(first);
    for (const auto& desk : desks_) {
      SCOPED_TRACE(desk->name);
      // Each id on one note only: never two live notes, a live note and an archived copy, or
      // two archived copies.
      std::map<std::string, std::vector<std::string>> copies;
      for (const auto& [path, text] : listed(*desk)) {
        if (auto id = note_id(text)) copies[*id].push_back(path);
      }
      for (const auto& [id, paths] : copies) {
        EXPECT_EQ(paths.size(), 1u)
            << id << " at " << fmt::format("{}", fmt::join(paths, ", ")) << debug_history(id);
      }
      // Pushable records: each exactly once, the same on every desktop.
      const auto records = pushable_records(*desk);
      std::set<std::string> unique;
      for (const auto& [hash, count] : records) {
        EXPECT_EQ(count, 1) << "record held " << count << " times: " << hash;
        unique.insert(hash);
      }
      EXPECT_EQ(unique, record_set(pushable_records(first)))
          << record_difference(*desk, unique, record_set(pushable_records(first)));
      // The same notes, alike.
      const auto notes = listed(*desk);
      EXPECT_EQ(keys(notes), keys(first_notes)) << listing_history(notes, first_notes);
      for (const auto& [path, text] : notes) {
        auto other = first_notes.find(path);
        if (other == first_notes.end()) continue;
        // A note without concurrent writes is alike byte for byte. After concurrent writes the
        // values and the body are alike (fields added at once stand in the order each desktop
        // learnt of them).
        auto mine = vault::parse_note(vault::normalize_newlines(text));
        auto theirs = vault::parse_note(vault::normalize_newlines(other->second));
        ASSERT_TRUE(mine && theirs) << path;
        const auto id = get_field_text(mine->frontmatter, "id").value_or("");
        if (!concurrent_.contains(id)) {
          // Sync carries values, not their spelling: writes that end where they began (a field
          // set away and back) change nothing on a desktop that pulls them together, while the
          // writer spelt the value anew on the desktop that made them.
          if (text != other->second) {
            EXPECT_EQ(fields_in_order(*mine), fields_in_order(*theirs))
                << path << "\n"
                << text << "\n"
                << other->second << debug_history(id);
            EXPECT_EQ(mine->body, theirs->body) << path;
          }
        } else {
          EXPECT_EQ(yaml_to_json_value(mine->frontmatter), yaml_to_json_value(theirs->frontmatter))
              << path << debug_history(id);
          EXPECT_EQ(mine->body, theirs->body) << path;
        }
      }
      // No note ever created is gone.
      std::set<std::string> ids;
      for (const auto& [path, text] : notes) {
        if (auto id = note_id(text)) ids.insert(*id);
      }
      for (const std::string& id : created_) EXPECT_TRUE(ids.contains(id)) << "lost " << id;
    }
    std::set<std::string> stored;
    for (const JsonValue& r : account_->records()) {
      EXPECT_TRUE(stored.insert(r["record_hash"].get<std::string>()).second);
    }
    EXPECT_EQ(stored, record_set(pushable_records(first)));
    check_records_hold(first, first_notes);
    if (switches_.causal) check_acts_hold(first, first_notes);
    for (const auto& desk : desks_) check_bodies(*desk, listed(*desk));
    EXPECT_EQ(refused_approvals_, 0) << "approvals refused along the walk";
  }

 private:
  // What the records say of the notes, held on the first desktop (all desktops hold the same
  // records and notes by now): each note stands at the path its records give it, holds the
  // latest write of each field, and every change journaled as the student's through "external"
  // is a hand edit or a rename by hand the walk made.
  void check_records_hold(const Desktop& desk, const std::map<std::string, std::string>& notes) {
    journal::JournalRecords records;
    for (const std::string& line : journal_lines_of(desk.vault())) {
      if (auto record = journal::JournalRecord::from_line(line)) records.push_back(*record);
    }
    journal::sort_journal_records(records);
    const journal::NotePlaces places = journal::NotePlaces::of(records, desk.name);
    // A write to a hand copy before its id repair is the copy's, never the note's that kept the id.
    const auto copy_writes = rank::repaired_copy_writes(records);
    // A hand file the student moved or archived through the engine before a planning run gave it
    // an id: its records name no id, and its id (and create) comes at the path it was taken to.
    std::set<std::string> hand_files = hand_files_;
    for (const journal::JournalRecord& record : records) {
      const JsonValue r = record.json();
      const std::string op = json_str_field(r, "op").value_or("");
      if ((op == "move" || op == "delete") && !json_str_field(r, "id") && r["new"].is_string() &&
          hand_files.contains(json_str_field(r, "path").value_or(""))) {
        hand_files.insert(r["new"].get<std::string>());
      }
    }
    // (id, field) -> the latest write of the field: its order key and value.
    std::map<std::pair<std::string, std::string>,
             std::pair<std::tuple<std::string, int, std::string, std::int64_t>, JsonValue>>
        latest;
    for (const journal::JournalRecord& record : records) {
      const JsonValue r = record.json();
      const std::string actor = json_str_field(r, "actor").value_or("");
      const std::string id = json_str_field(r, "id").value_or("");
      if (actor == kSyncActor || json_str_field(r, "op") == "supersede") continue;
      if (json_str_field(r, "via") == "external" && actor == "student") {
        const std::string op = json_str_field(r, "op").value_or("");
        // A hand copy or hand note gets its id (and its record) at the path the walk wrote.
        const bool hand_file = (op == "create" || json_str_field(r, "field") == "id") &&
                               hand_files.contains(json_str_field(r, "path").value_or(""));
        const bool made = hand_file ||
                          (op == "set"
                               ? hand_edits_.contains({id, json_str_field(r, "field").value_or(""),
                                                       canonical_json(r["new"])})
                               : hand_renames_.contains(
                                     {id, r["new"].is_string() ? r["new"].get<std::string>() : ""}));
        EXPECT_TRUE(made) << "journaled as the student's, not the student's: " << record.line()
                          << debug_history(id);
      }
      const auto field = json_str_field(r, "field");
      if (json_str_field(r, "op") != "set" || !field || field->empty() || *field == "id" ||
          copy_writes.contains(std::string(record.line()))) {
        continue;
      }
      std::tuple<std::string, int, std::string, std::int64_t> key{
          std::string(record.ts()), vault::write_class_rank(actor), std::string(record.device()),
          record.seq()};
      auto [at, fresh] = latest.try_emplace({id, *field}, key, r["new"]);
      if (!fresh && !(key < at->second.first)) at->second = {key, r["new"]};
    }
    std::map<std::string, std::string> where;  // id -> path
    for (const auto& [path, text] : notes) {
      const auto id = note_id(text);
      if (!id) continue;
      where[*id] = path;
      if (const std::string* place = places.place(*id)) {
        EXPECT_EQ(path, *place) << "not where its records put it" << debug_history(*id);
      }
    }
    for (const auto& [key, write] : latest) {
      auto at = where.find(key.first);
      if (at == where.end()) continue;
      EXPECT_EQ(field_json(desk.vault() / at->second, key.second), write.second)
          << at->second << " `" << key.second << "` is not its latest write"
          << debug_history(key.first);
    }
  }

  // --- the order acts saw each other in -----------------------------------------------------
  // An act: a write of a field, or a change of where a note stands (field empty), by one desk.
  // It came after every earlier act of its desk on the same note or field, and after every act
  // whose record the desk held when it was made (and all those came after).
  struct Act {
    std::string desk;
    std::pair<std::string, std::string> key;  // note id, field ("": its place)
    JsonValue value;                          // the field's value, or the note's path
    std::string hash;                         // its record, once journaled
    std::set<std::size_t> before;
    bool approval = false;
    bool dropped = false;  // a hand edit overwritten before any run journaled it
    std::string what;
  };

  std::size_t add_act(const Desktop& desk, std::pair<std::string, std::string> key, JsonValue value,
                      const std::set<std::string>& known, std::string what) {
    Act act{desk.name, key, std::move(value), "", {}, false, false, std::move(what)};
    for (const std::size_t i : acts_of_[key]) {
      const Act& earlier = acts_[i];
      if (earlier.desk == desk.name || (!earlier.hash.empty() && known.contains(earlier.hash))) {
        act.before.insert(i);
        act.before.insert(earlier.before.begin(), earlier.before.end());
      }
    }
    acts_.push_back(std::move(act));
    acts_of_[key].push_back(acts_.size() - 1);
    return acts_.size() - 1;
  }

  // The records this desk made since `known` (not the sync's own): each an act, or the record of
  // a hand act made earlier (a hand edit or rename journaled by a later run).
  void register_acts(const Desktop& desk, const std::set<std::string>& known) {
    for (const std::string& line : journal_lines_of(desk.vault())) {
      const JsonValue r = parse_json(line).value();
      const std::string hash = sha256_hex(canonical_json(r));
      if (known.contains(hash) || json_str_field(r, "device") != desk.name) continue;
      const std::string actor = json_str_field(r, "actor").value_or("");
      const std::string op = json_str_field(r, "op").value_or("");
      if (actor == kSyncActor || op == "supersede") continue;
      const std::string id = json_str_field(r, "id").value_or("");
      std::pair<std::string, std::string> key{id, ""};
      JsonValue value;
      if (op == "set") {
        key.second = json_str_field(r, "field").value_or("");
        if (key.second.empty() || key.second == "id") continue;
        value = r["new"];
      } else if (op == "create") {
        value = r["path"];
      } else if (op == "move" || op == "delete") {
        value = r["new"];
      } else {
        continue;
      }
      if (json_str_field(r, "via") == "external") {
        auto& list = acts_of_[key];
        auto hand = std::ranges::find_if(list, [&](std::size_t i) {
          return acts_[i].desk == desk.name && acts_[i].hash.empty() && !acts_[i].dropped &&
                 json_equal(acts_[i].value, value);
        });
        if (hand != list.end()) {
          acts_[*hand].hash = hash;
          continue;
        }
      }
      const std::size_t i = add_act(desk, key, value, known, fmt::format("{} {}", actor, op));
      acts_[i].hash = hash;
      acts_[i].approval = !key.second.empty() && approving_.contains(id);
    }
  }

  // Each note (on the first desk; the others hold the same by now) stands where, and holds the
  // values, the last act made after seeing the others gave it: the one act no other came after,
  // or one of several made without seeing each other. An approved value is such an act.
  void check_acts_hold(const Desktop& desk, const std::map<std::string, std::string>& notes) {
    std::map<std::string, std::string> where;  // id -> path
    for (const auto& [path, text] : notes) {
      if (auto id = note_id(text)) where[*id] = path;
    }
    // A write to a hand copy before its id repair is the copy's act, not the note's that kept the
    // id (only the desk that made the copy holds it so, by the engine's rule).
    std::set<std::string> copy_acts;
    for (const auto& other : desks_) {
      journal::JournalRecords records;
      for (const std::string& line : journal_lines_of(other->vault())) {
        if (auto record = journal::JournalRecord::from_line(line)) records.push_back(*record);
      }
      journal::sort_journal_records(records);
      const auto copy_writes = rank::repaired_copy_writes(records);
      for (const journal::JournalRecord& record : records) {
        if (copy_writes.contains(std::string(record.line()))) {
          copy_acts.insert(sha256_hex(canonical_json(record.json())));
        }
      }
    }
    for (const auto& [key, all] : acts_of_) {
      auto at = where.find(key.first);
      if (at == where.end()) continue;
      std::vector<std::size_t> list;
      for (const std::size_t i : all) {
        if (acts_[i].hash.empty() || !copy_acts.contains(acts_[i].hash)) list.push_back(i);
      }
      std::set<std::size_t> covered;
      for (const std::size_t i : list) covered.insert(acts_[i].before.begin(), acts_[i].before.end());
      std::vector<std::size_t> last;
      for (const std::size_t i : list) {
        if (!covered.contains(i) && !acts_[i].dropped) last.push_back(i);
      }
      if (last.empty()) continue;
      const JsonValue now = key.second.empty() ? JsonValue(at->second)
                                               : field_json(desk.vault() / at->second, key.second);
      const bool holds = std::ranges::any_of(last, [&](std::size_t i) {
        const JsonValue& v = acts_[i].value;
        return key.second.empty() ? v.is_string() && same_place(v.get<std::string>(), at->second)
                                  : json_equal(v, now);
      });
      if (holds) continue;
      std::string told;
      for (const std::size_t i : last) {
        told += fmt::format("\n  last: {} on {} ({}): {}", acts_[i].what, acts_[i].desk,
                            acts_[i].approval ? "an approval" : "after seeing " +
                                std::to_string(acts_[i].before.size()) + " acts",
                            canonical_json(acts_[i].value));
      }
      const bool approved = last.size() == 1 && acts_[last.front()].approval;
      ADD_FAILURE() << key.first << (key.second.empty() ? " stands at " : " `" + key.second + "` is ")
                    << canonical_json(now) << (approved ? ": the approved value did not land" :
                                               ", not where the last act put it")
                    << told << debug_history(key.first);
    }
  }

  // Every note once: each note body the walk made is held as often as it was made (an original
  // and its hand copies; a hand note once).
  void check_bodies(const Desktop& desk, const std::map<std::string, std::string>& notes) {
    std::map<std::string, int> held;
    for (const auto& [path, text] : notes) {
      const std::string body = body_of(text);
      if (bodies_.contains(body)) ++held[body];
    }
    for (const auto& [body, n] : bodies_) {
      EXPECT_EQ(held[body], n) << desk.name << ": notes with the body " << body
                               << (held[body] == n ? "" : body_history(body));
    }
  }

  // The journal lines of every note holding the body, on every desk.
  std::string body_history(const std::string& body) const {
    std::set<std::string> ids;
    for (const auto& desk : desks_) {
      for (const auto& [path, text] : listed(*desk)) {
        if (body_of(text) != body) continue;
        if (auto id = note_id(text)) ids.insert(*id);
        ids.insert(path);
      }
    }
    std::string out;
    for (const std::string& id : ids) out += "\n-- " + id + debug_history(id);
    return out;
  }

  static std::string body_of(std::string_view text) {
    auto note = vault::parse_note(vault::normalize_newlines(text));
    return note ? note->body : std::string();
  }

  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // An offset of the kind given: none, a few seconds, up to a minute, or up to five minutes,
  // either way.
  std::chrono::seconds skew_for(int kind) {
    static constexpr int kMost[] = {0, 9, 60, 300};
    if (kind == 0) return std::chrono::seconds(0);
    const int most = kMost[kind];
    const int size = std::uniform_int_distribution<int>(1, most)(skew_rng_);
    return std::chrono::seconds(std::uniform_int_distribution<int>(0, 1)(skew_rng_) == 0 ? size : -size);
  }

  // The first desk's clock runs ahead from ahead_from_ on, and is set right at ahead_to_.
  void set_clock_ahead() {
    if (ahead_ == std::chrono::hours(0)) return;
    if (steps_ == ahead_from_) desks_[0]->offset += ahead_;
    if (steps_ == ahead_to_) desks_[0]->offset -= ahead_;
    if (trace_ && (steps_ == ahead_from_ || steps_ == ahead_to_)) {
      fmt::print(stderr, "step {} {} clock {}s\n", steps_, desks_[0]->name,
                 desks_[0]->offset.count());
    }
  }

  // The desk's own clock: the true time and its offset.
  Clock::time_point now_of(const Desktop& desk) const { return true_time_ + desk.offset; }

  // Runs `fn` as the desktop, one second (of true time) after the previous action, and takes the
  // records it made as acts. Returns the records the desk held before.
  template <typename Fn>
  std::set<std::string> as(Desktop& desk, Fn&& fn) {
    std::set<std::string> known = journal_hashes(desk);
    true_time_ += std::chrono::seconds(1);
    desk.fake.clock = now_of(desk);
    // Each act stands for a run of the engine of its own, which learns afresh from the day files
    // what the journal holds (its own earlier runs' records among them, and those an engine run
    // appended meanwhile): one clock kept across acts would date a later run's records at the
    // very millisecond of an earlier run's, and a student's write would then order after an
    // approval made later.
    journal::forget_record_clocks();
    {
      platform::ScopedPlatform scoped(desk.fake);
      journal::Journal journal = journal::journal_open(desk.vault());
      fn(journal);
    }
    restamp(desk);
    register_acts(desk, known);
    return known;
  }

  // The file system stamps files by the machine's clock, not the desktop's stand-in clock:
  // stamp whatever an action wrote with the desktop's time, as a real desktop's would be.
  void restamp(const Desktop& desk) const {
    const auto now = std::chrono::file_clock::from_sys(
        std::chrono::time_point_cast<std::chrono::file_clock::duration>(now_of(desk)));
    for (std::string_view folder : vault::NOTE_FOLDERS) {
      for (const fs::path& file : vault::list_md_paths(desk.vault() / folder)) {
        std::error_code ec;
        if (fs::last_write_time(file, ec) > now && !ec) fs::last_write_time(file, now, ec);
      }
    }
  }

  // Runs a write of the student's and notes, for each note it touched, whether another desktop
  // had written that note in a way this one had not seen yet (concurrent writes), and whether
  // either write moved or archived it.
  template <typename Fn>
  void write_as(Desktop& desk, Fn&& fn) {
    const std::set<std::string> known = as(desk, std::forward<Fn>(fn));
    for (const std::string& line : journal_lines_of(desk.vault())) {
      const JsonValue r = parse_json(line).value();
      const std::string hash = sha256_hex(canonical_json(r));
      if (known.contains(hash) || json_str_field(r, "device") != desk.name) continue;
      const std::string id = json_str_field(r, "id").value_or("");
      const bool moves = json_str_field(r, "op") != "set";
      // A hand edit still waiting to be journalled is dated by the file's time, which this write
      // has just moved on: it may sort after this write, so the fields it added can stand in
      // another order on desktops that learn of both together.
      if (std::ranges::any_of(desk.pending, [&](const HandEdit& e) { return e.id == id; })) {
        concurrent_.try_emplace(id, false);
      }
      for (const Made& m : made_) {
        if (m.id != id || m.device == desk.name || known.contains(m.hash)) continue;
        concurrent_[id] = concurrent_[id] || moves || m.moves;
      }
      made_.push_back({desk.name, id, hash, moves});
    }
  }

  // A note's fields in the order it holds them, with their values.
  static std::vector<std::pair<std::string, JsonValue>> fields_in_order(const Note& note) {
    std::vector<std::pair<std::string, JsonValue>> out;
    for (const std::string& key : list_mapping_keys(note.frontmatter)) {
      out.emplace_back(key, yaml_to_json_value(*get_field(note.frontmatter, key)));
    }
    return out;
  }

  // The records only one of two desktops holds, as their journals have them.
  std::string record_difference(const Desktop& desk, const std::set<std::string>& mine,
                                const std::set<std::string>& theirs) const {
    std::string out;
    for (const Desktop* side : {&desk, static_cast<const Desktop*>(desks_[0].get())}) {
      for (const std::string& line : journal_lines_of(side->vault())) {
        const std::string hash = sha256_hex(canonical_json(parse_json(line).value()));
        if (mine.contains(hash) != theirs.contains(hash)) {
          out += "\n" + side->name + ": " + line;
          out += debug_history(json_str_field(parse_json(line).value(), "id").value_or(""));
        }
      }
    }
    return out;
  }

  // The histories of the notes only one of two listings holds.
  std::string listing_history(const std::map<std::string, std::string>& mine,
                              const std::map<std::string, std::string>& theirs) const {
    std::string out;
    for (const auto* side : {&mine, &theirs}) {
      const auto* other = side == &mine ? &theirs : &mine;
      for (const auto& [path, text] : *side) {
        if (other->contains(path)) continue;
        out += "\nonly one holds " + path + debug_history(note_id(text).value_or(path));
      }
    }
    return out;
  }

  std::string debug_history(const std::string& id) const {
    std::string out;
    for (const auto& desk : desks_) {
      out += "\n== " + desk->name;
      for (const std::string& line : journal_lines_of(desk->vault())) {
        if (line.find(id) != std::string::npos) out += "\n" + line;
      }
    }
    return out;
  }

  static std::set<std::string> journal_hashes(const Desktop& desk) {
    std::set<std::string> out;
    for (const std::string& line : journal_lines_of(desk.vault())) {
      out.insert(sha256_hex(canonical_json(parse_json(line).value())));
    }
    return out;
  }

  vault::WriteCtx student() const { return vault::WriteCtx{"student", "cli", std::nullopt}; }

  // What `write` does before it acts on the note at `rel`: a hand copy there gets an id of its
  // own first, so that the write is the copy's.
  void before_write(const Desktop& desk, journal::Journal& journal, const std::string& rel) const {
    const auto given = shell::give_target_copy_its_id(desk.vault(), rel, student(), journal);
    ASSERT_TRUE(given) << given.error().message;
  }

  // A note of tasks/ the writers can read (not the one left unparsable).
  std::optional<std::string> pick_note(Desktop& desk) {
    auto tasks = notes_in(desk.vault(), "tasks");
    if (desk.broken) {
      std::erase_if(tasks, [&](const std::string& rel) {
        return read_file(desk.vault() / rel).find(kBrokenTitle) != std::string::npos;
      });
    }
    if (tasks.empty()) return std::nullopt;
    return tasks[pick(tasks.size())];
  }

  std::pair<std::string, std::string> random_value() {
    static const std::vector<std::string> fields = {"title", "summary", "due", "status"};
    const std::string& field = fields[pick(fields.size())];
    ++counter_;
    if (field == "due") return {field, fmt::format("2026-03-{:02}", 5 + pick(20))};
    if (field == "status")
      return {field, std::vector<std::string>{"open", "waiting", "done"}[pick(3)]};
    return {field, fmt::format("v{} from {}", counter_, pick(1000))};
  }

  void edit(Desktop& desk) {
    auto rel = pick_note(desk);
    if (!rel) return;
    const auto [field, value] = random_value();
    write_as(desk, [&](journal::Journal& journal) {
      const std::vector<notes::FieldPair> pairs = {{field, string_literal(value)}};
      before_write(desk, journal, *rel);
      ASSERT_TRUE(notes::set_note_fields(desk.vault(), *rel, pairs, student(), journal));
    });
  }

  void hand_edit(Desktop& desk) {
    auto rel = pick_note(desk);
    if (!rel) return;
    const auto [field, value] = random_value();
    as(desk, [&](journal::Journal&) {
      const fs::path file = desk.vault() / *rel;
      const std::string text = read_file(file);
      auto note = vault::load_note(file);
      ASSERT_TRUE(note);
      // The walk's stand-in for the planning run's hand-edit pass journals an edit under the id
      // the note carries, without the id repair that comes first in a planning run: a note with
      // a hand copy no planning run has seen yet is left alone until one has.
      if (desk.copied_by_hand.contains(get_field_text(note->frontmatter, "id").value_or(""))) {
        return;
      }
      // Retyping a value as it stands changes nothing the engine could see.
      if (json_equal(field_json(file, field), value)) return;
      const std::vector<notes::FieldPair> edits = {{field, string_literal(value)}};
      auto edited = notes::set_frontmatter_lines(vault::normalize_newlines(text), edits, *rel);
      ASSERT_TRUE(edited);
      write_file(file, crlf_text(*edited));
      fs::last_write_time(file, std::chrono::file_clock::from_sys(now_of(desk)));
      const std::string id = get_field_text(note->frontmatter, "id").value_or("");
      // The edit is a write of its own from now on, whenever it is journalled.
      const std::set<std::string> known = journal_hashes(desk);
      for (const Made& m : made_) {
        if (m.id == id && m.device != desk.name && !known.contains(m.hash)) {
          concurrent_[id] = concurrent_[id] || m.moves;
        }
      }
      if (trace_) fmt::print(stderr, "{} edited {} `{}` by hand\n", desk.name, *rel, field);
      made_.push_back({desk.name, id, fmt::format("hand edit {}", made_.size()), false});
      const std::size_t act = add_act(desk, {id, field}, JsonValue(value), known, "hand edit");
      desk.pending.push_back({id, *rel, field, value, made_.size() - 1, act});
      hand_edits_.insert({id, field, canonical_json(JsonValue(value))});
    });
  }

  // What a planning run does with a hand edit: journals it as the student's, at the file's
  // modification time (never later than now), when the note still holds it.
  // An edit whose note was copied by hand after it was made waits for a planning run: the copy
  // carries the edited text and the note's id, and only the id repair that comes first in a
  // planning run tells the note from its copy (once the note has moved on, the id alone would
  // find either of them, and the edit would be journalled at the copy's path).
  void detect(Desktop& desk) {
    if (desk.pending.empty()) return;
    std::vector<HandEdit> waiting;
    std::erase_if(desk.pending, [&](const HandEdit& e) {
      if (!desk.copied_by_hand.contains(e.id)) return false;
      waiting.push_back(e);
      return true;
    });
    const std::set<std::string> known = as(desk, [&](journal::Journal& journal) {
      for (const HandEdit& e : desk.pending) {
        const fs::path file = note_of(desk, e.id, e.path);
        if (file.empty() || !json_equal(field_json(file, e.field), e.after)) {
          // Overwritten before any run saw it: no record ever carries the hand-typed value, so
          // the next write's `old` disagrees with other desktops and reconcile settles that as a
          // conflict, which agrees on values but may spell them differently.
          concurrent_.try_emplace(e.id, false);
          acts_[e.act].dropped = true;
          continue;
        }
        std::error_code ec;
        auto when = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(fs::last_write_time(file, ec)));
        if (ec || when > now_of(desk)) when = now_of(desk);
        journal::JournalEntry entry;
        entry.ts = journal::format_utc_timestamp(when);
        entry.actor = "student";
        entry.via = "external";
        entry.op = journal::JournalOp::Set;
        entry.id = e.id;
        entry.path = vault::vault_rel_path(desk.vault(), file);
        entry.field = e.field;
        // The old value is the journal's last word on the field, as the planning run's index has
        // it.
        journal::invalidate_journal_cache(journal);
        const journal::JournalFieldFold fold =
            journal::fold_journal_by_field(journal::journal_records_for(journal, e.id).value());
        auto last = fold.find({e.id, e.field});
        entry.old_value = last == fold.end() ? JsonValue(nullptr) : last->second.member("new");
        entry.new_value = e.after;
        ASSERT_TRUE(journal::append_journal_record(journal, journal::build_journal_record(entry)));
      }
    });
    took_hand_edits(desk, known);
    desk.pending = std::move(waiting);
  }

  // Each hand edit journalled since `known` (by a planning run or the stand-in above) has its
  // write carry its record's hash, and waits no more.
  void took_hand_edits(Desktop& desk, const std::set<std::string>& known) {
    for (const std::string& line : journal_lines_of(desk.vault())) {
      const JsonValue r = parse_json(line).value();
      const std::string hash = sha256_hex(canonical_json(r));
      if (known.contains(hash) || json_str_field(r, "via") != "external") continue;
      std::erase_if(desk.pending, [&](const HandEdit& e) {
        if (json_str_field(r, "id") != e.id || json_str_field(r, "field") != e.field ||
            !json_equal(r["new"], e.after)) {
          return false;
        }
        made_[e.made].hash = hash;
        return true;
      });
    }
  }

  // The note with this id: at `path` when it is still there, else wherever the vault holds it.
  static fs::path note_of(const Desktop& desk, const std::string& id, const std::string& path) {
    if (auto note = vault::load_note(desk.vault() / path);
        note && get_field_text(note->frontmatter, "id") == id) {
      return desk.vault() / path;
    }
    journal::Journal journal = journal::journal_open(desk.vault());
    const auto kept = journal::id_keeper(desk.vault(), journal, id);
    return kept && *kept ? desk.vault() / platform::path_from_utf8(**kept) : fs::path();
  }

  // The id of the note a path named, from the journal.
  // A name may have held several notes in turn: the one the journal last put there.
  static std::string id_at(const Desktop& desk, const std::string& path) {
    if (auto here = note_id(read_file_if_there(desk.vault() / path))) return *here;
    std::string id;
    for (const std::string& line : journal_lines_of(desk.vault())) {
      const JsonValue r = parse_json(line).value();
      if (json_str_field(r, "path") == path || json_str_field(r, "new") == path) {
        id = json_str_field(r, "id").value_or(id);
      }
    }
    return id;
  }

  static std::string read_file_if_there(const fs::path& file) {
    return fs::exists(file) ? read_file(file) : std::string();
  }

  // A name this desktop does not hold now: one used before (a third of the time, when there is
  // one free here), else a new one "{folder}/{stem}{counter}.md".
  std::string name_for(const Desktop& desk, std::string_view stem) {
    ++counter_;
    if (!used_names_.empty() && pick(3) == 0) {
      const std::string& old = used_names_[pick(used_names_.size())];
      if (!fs::exists(desk.vault() / old)) return old;
    }
    std::string rel = fmt::format("tasks/{}{}.md", stem, counter_);
    used_names_.push_back(rel);
    return rel;
  }

  void create(Desktop& desk) {
    const std::string rel = name_for(desk, "n");
    const int n = counter_;
    write_as(desk, [&](journal::Journal& journal) {
      // Ids given here: the fake platforms' entropy streams are alike on every desktop.
      auto made = notes::create_note(
          desk.vault(), rel,
          fmt::format("---\ntitle: Note {}\nid: task_{:010}\nstatus: open\n---\nBody {}\n", n, n,
                      n),
          student(), journal);
      ASSERT_TRUE(made) << made.error().text();
      if (auto id = note_id(read_file(desk.vault() / rel))) created_.insert(*id);
      bodies_[fmt::format("Body {}\n", n)] = 1;
    });
  }

  // More notes at once than one pull or push takes.
  void backlog(Desktop& desk) {
    write_as(desk, [&](journal::Journal& journal) {
      for (int i = 0; i < 520; ++i) {
        ++counter_;
        const std::string rel = fmt::format("tasks/b{}.md", counter_);
        auto made = notes::create_note(
            desk.vault(), rel,
            fmt::format("---\ntitle: Backlog {}\nid: task_{:010}\nstatus: open\n---\n", counter_,
                        counter_),
            student(), journal);
        ASSERT_TRUE(made) << made.error().text();
        created_.insert(fmt::format("task_{:010}", counter_));
      }
    });
  }

  void move(Desktop& desk) {
    auto rel = pick_note(desk);
    if (!rel) return;
    const std::string to = name_for(desk, "m");
    write_as(desk, [&](journal::Journal& journal) {
      before_write(desk, journal, *rel);
      ASSERT_TRUE(notes::move_note(desk.vault(), *rel, to, student(), journal));
    });
  }

  // The student takes a note back out of the archive, under its old name when that is free.
  void restore(Desktop& desk) {
    std::vector<std::string> archived;
    for (const auto& [path, text] : listed(desk)) {
      if (path.starts_with("archive/")) archived.push_back(path);
    }
    if (archived.empty()) return;
    const std::string rel = archived[pick(archived.size())];
    std::string to = "tasks/" + rel.substr(rel.find('/') + 1);
    if (fs::exists(desk.vault() / to)) to = name_for(desk, "r");
    write_as(desk, [&](journal::Journal& journal) {
      before_write(desk, journal, rel);
      ASSERT_TRUE(notes::move_note(desk.vault(), rel, to, student(), journal));
    });
  }

  // The student renames a note in the file manager: no record, until a sync finds it.
  void hand_rename(Desktop& desk) {
    auto rel = pick_note(desk);
    if (!rel) return;
    const std::string id = note_id(read_file(desk.vault() / *rel)).value_or("");
    const std::string to = name_for(desk, "h");
    if (id.empty() || fs::exists(desk.vault() / to) || desk.copied_by_hand.contains(id)) return;
    desk.renamed_by_hand.insert(id);
    const auto known =
        as(desk, [&](journal::Journal&) { fs::rename(desk.vault() / *rel, desk.vault() / to); });
    add_act(desk, {id, ""}, JsonValue(to), known, "hand rename");
    hand_renames_.insert({id, to});
    concurrent_.try_emplace(id, false);
  }

  // A planning run, in this process under the desktop's clock: its hand-edit pass journals the
  // hand edits still waiting (and nothing else as the student's).
  void rank(Desktop& desk) {
    const std::set<std::string> known = as(desk, [&](journal::Journal&) {
      rank::RankHooks hooks;
      const auto ran =
          rank::run_rank(desk.vault(), "2026-03-04", "local-runner", std::nullopt, hooks);
      EXPECT_TRUE(ran) << desk.name << " rank failed";
      last_rank_ = ran ? ran->summary : std::string("(failed)");
      if (trace_ && ran) fmt::print(stderr, "{} ranked: {}\n", desk.name, ran->summary);
    });
    took_hand_edits(desk, known);
    // A planning run gives a hand copy its own id, but journals no hand rename: only a sync's
    // hand-move pass does. Until then a copy of a renamed note and the note itself are two notes
    // at paths no record names, and no desktop could tell which was the student's original.
    // A copy the run could not read (the student left it unparsable) still carries the note's id
    // afterwards: it waits for a run that reads it.
    std::map<std::string, int> carriers;
    for (const auto& [path, text] : listed(desk)) {
      if (auto id = note_id(text)) ++carriers[*id];
    }
    if (desk.broken) ++carriers[desk.broken->id];
    std::erase_if(desk.copied_by_hand, [&](const std::string& id) { return carriers[id] < 2; });
  }

  // The student copies a note in the file manager: the same text, its id too, under a new name.
  void hand_copy(Desktop& desk) {
    auto rel = pick_note(desk);
    if (!rel) return;
    const std::string to = name_for(desk, "c");
    if (fs::exists(desk.vault() / to)) return;
    const std::string text = read_file(desk.vault() / *rel);
    const std::string id = note_id(text).value_or("");
    if (desk.renamed_by_hand.contains(id)) return;
    desk.copied_by_hand.insert(id);
    as(desk, [&](journal::Journal&) { write_file(desk.vault() / to, text); });
    if (trace_) fmt::print(stderr, "{} copied {} to {}\n", desk.name, *rel, to);
    hand_files_.insert(to);
    if (auto it = bodies_.find(body_of(text)); it != bodies_.end()) ++it->second;
  }

  // The student writes a note by hand, without an id, at a name another desk holds (else at a
  // name used before or a new one).
  void hand_note(Desktop& desk) {
    std::vector<std::string> taken;
    for (const auto& other : desks_) {
      if (other.get() == &desk) continue;
      for (const std::string& rel : notes_in(other->vault(), "tasks")) {
        if (!fs::exists(desk.vault() / rel)) taken.push_back(rel);
      }
    }
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    const std::string rel = taken.empty() ? name_for(desk, "w") : taken[pick(taken.size())];
    if (fs::exists(desk.vault() / rel)) return;
    const int n = ++counter_;
    const std::string body = fmt::format("Hand note {}\n", n);
    as(desk, [&](journal::Journal&) {
      write_file(desk.vault() / rel,
                 crlf_text(fmt::format("---\ntitle: Hand {}\nstatus: open\n---\n{}", n, body)));
    });
    hand_files_.insert(rel);
    bodies_[body] = 1;
    if (trace_) fmt::print(stderr, "{} wrote hand note {} at {}\n", desk.name, n, rel);
  }

  // The student's edit leaves a note's title unparsable; a few steps later it is fixed.
  void break_note(Desktop& desk) {
    if (desk.broken) return;
    auto rel = pick_note(desk);
    if (!rel) return;
    const fs::path file = desk.vault() / *rel;
    std::string text = read_file(file);
    const auto id = note_id(text);
    const auto at = text.find("\ntitle: ");
    if (!id || at == std::string::npos) return;
    if (std::ranges::any_of(desk.pending, [&](const HandEdit& e) { return e.id == *id; })) return;
    const auto end = text.find_first_of("\r\n", at + 1);
    const std::string line = text.substr(at + 1, end - at - 1);
    text.replace(at + 1, line.size(), kBrokenTitle);
    as(desk, [&](journal::Journal&) { write_file(file, text); });
    desk.broken = Broken{*id, line, steps_ + 3 + static_cast<int>(pick(6))};
    if (trace_) fmt::print(stderr, "{} broke {} ({})\n", desk.name, *rel, *id);
  }

  // The student fixes the line, wherever the note stands now, to the title the journal last
  // gave it (so the fix is no edit of its own).
  void fix_note(Desktop& desk) {
    const Broken broken = *desk.broken;
    desk.broken.reset();
    as(desk, [&](journal::Journal& journal) {
      std::string line = broken.title_line;
      journal::invalidate_journal_cache(journal);
      if (auto records = journal::journal_records_for(journal, broken.id)) {
        const auto fold = journal::fold_journal_by_field(*records);
        auto last = fold.find({broken.id, "title"});
        if (last != fold.end() && last->second.member("new").is_string()) {
          line = "title: " + string_literal(last->second.member("new").get<std::string>());
        }
      }
      for (std::string_view folder : vault::NOTE_FOLDERS) {
        for (const std::string& rel : notes_in(desk.vault(), folder)) {
          std::string text = read_file(desk.vault() / rel);
          const auto at = text.find("\n" + std::string(kBrokenTitle));
          const auto end = at == std::string::npos ? at : at + 1 + kBrokenTitle.size();
          if (at == std::string::npos || (end < text.size() && text[end] != '\r' && text[end] != '\n'))
            continue;
          text.replace(at + 1, kBrokenTitle.size(), line);
          write_file(desk.vault() / rel, text);
          if (trace_) fmt::print(stderr, "{} fixed {}\n", desk.name, rel);
        }
      }
    });
  }

  // A card the student answered, and what the planning run that settles it must make of it.
  struct Answer {
    std::string rel, card_id, target_id;
    bool approve = true;
  };

  // The student answers each pending card in its file (approving most, rejecting some when
  // `may_reject`), and a planning run settles them: an approval is executed, a rejection
  // archived, neither refused because its note moved (one whose note cannot be read just now may
  // wait). Returns how many it answered.
  int answer_cards(Desktop& desk, bool may_reject = true) {
    std::vector<Answer> answered;
    for (const std::string& rel : pending_cards(desk)) {
      auto card = vault::load_note(desk.vault() / rel);
      if (!card) continue;
      Answer a;
      a.rel = rel;
      a.card_id = get_text_or_empty(card->frontmatter, "id");
      // The card names its note by id; its path may have passed to another note since.
      a.target_id = get_text_or_empty(card->frontmatter, "target_id");
      if (!vault::is_note_id(a.target_id)) {
        a.target_id = id_at(desk, get_text_or_empty(card->frontmatter, "target"));
      }
      a.approve = !(switches_.rejects && may_reject) || pick(3) != 0;
      write_as(desk, [&](journal::Journal& journal) {
        const std::vector<notes::FieldPair> pairs = {
            {"status", string_literal(a.approve ? "approved" : "rejected")}};
        ASSERT_TRUE(notes::set_note_fields(desk.vault(), rel, pairs, student(), journal));
      });
      if (a.approve) approving_.insert(a.target_id);
      answered.push_back(std::move(a));
    }
    if (answered.empty()) return 0;
    rank(desk);
    approving_.clear();
    for (const Answer& a : answered) {
      std::string status = "(gone)";
      std::string where;
      for (std::string_view folder : {"approvals", "archive"}) {
        for (const std::string& rel : notes_in(desk.vault(), folder)) {
          auto card = vault::load_note(desk.vault() / rel);
          if (!card || (a.card_id.empty() ? rel.substr(rel.find('/')) != a.rel.substr(a.rel.find('/'))
                                           : get_text_or_empty(card->frontmatter, "id") != a.card_id))
            continue;
          status = get_text_or_empty(card->frontmatter, "status");
          where = rel;
        }
      }
      const bool waits = where.starts_with("approvals/") && desk.broken &&
                         desk.broken->id == a.target_id;
      if (waits) continue;
      // A card on a note archived meanwhile (here or on another desk) is refused, approved or not.
      if (status == "refused" && archived_here(desk, a.target_id)) continue;
      EXPECT_EQ(status, a.approve ? "executed" : "rejected")
          << desk.name << ": card " << a.rel << " " << (a.approve ? "approved" : "rejected")
          << " ends " << status << " at " << where << " (target " << a.target_id
          << "); the planning run said: " << last_rank_ << debug_history(a.target_id);
      if (a.approve && status != "executed") ++refused_approvals_;
    }
    return static_cast<int>(answered.size());
  }

  void archive(Desktop& desk) {
    auto rel = pick_note(desk);
    if (!rel) return;
    write_as(desk, [&](journal::Journal& journal) {
      before_write(desk, journal, *rel);
      ASSERT_TRUE(notes::delete_note(desk.vault(), *rel, student(), journal));
    });
  }

  // The cards in approvals/ still waiting for the student.
  static std::vector<std::string> pending_cards(const Desktop& desk) {
    std::vector<std::string> out;
    for (const std::string& rel : notes_in(desk.vault(), "approvals")) {
      auto card = vault::load_note(desk.vault() / rel);
      if (card && get_text_or_empty(card->frontmatter, "status") == "pending") out.push_back(rel);
    }
    return out;
  }

  // The student approves every pending sync amend card: its changes are written as the
  // student's and the card is archived.
  int approve_cards(Desktop& desk) {
    int approved = 0;
    for (const std::string& rel : pending_cards(desk)) {
      auto card = vault::load_note(desk.vault() / rel);
      if (!card) continue;
      const std::string target = get_text_or_empty(card->frontmatter, "target");
      const YamlValue* changes = get_field(card->frontmatter, "changes");
      // The target may have moved since the card was filed.
      const std::string target_id = id_at(desk, target);
      // The note the student left unparsable cannot take the changes just now: the card waits
      // until it is fixed (archived now, its write would be lost here for good).
      if (desk.broken && desk.broken->id == target_id) continue;
      const fs::path file = note_of(desk, target_id, target);
      write_as(desk, [&](journal::Journal& journal) {
        // A card whose note was archived meanwhile still holds the later write: the student
        // takes it into the archived note, or that copy keeps the value the conflict lost.
        if (changes != nullptr && changes->is_mapping() && !file.empty()) {
          std::vector<notes::FieldPair> pairs;
          for (const auto& [key, entry] : changes->as_mapping()) {
            const YamlValue* to = get_field(entry, "to");
            if (to != nullptr) pairs.push_back({*field_text(key), yaml_literal_text(*to)});
          }
          before_write(desk, journal, vault::vault_rel_path(desk.vault(), file));
          ASSERT_TRUE(notes::set_note_fields(
              desk.vault(), vault::vault_rel_path(desk.vault(), file), pairs, student(), journal));
        }
        ASSERT_TRUE(notes::delete_note(desk.vault(), rel, student(), journal));
      });
      ++approved;
    }
    return approved;
  }

  // Whether a line of a sync is about the note left unparsable on this desk (a line that the
  // sync waits on it may say it could not be read).
  static bool about_broken(const Desktop& desk, std::string_view line) {
    if (!desk.broken) return false;
    for (const std::string& rel : notes_in(desk.vault(), "tasks")) {
      if (line.find(rel) != std::string_view::npos &&
          read_file(desk.vault() / rel).find(kBrokenTitle) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  void sync(Desktop& desk) {
    desk.joined = true;
    // The sync's hand-move pass journals the notes renamed by hand: a copy made after it is told
    // from the note by the place the move record gives.
    desk.renamed_by_hand.clear();
    if (desk.by_engine) {
      sync_by_engine(desk);
      return;
    }
    as(desk, [&](journal::Journal&) {
      cloud::CloudClient client;
      client.api_base = service_.base_url();
      client.anon_key = "anon-1";
      client.access_token = platform::SecretText("tok-1");
      sync::SyncOutcome outcome;
      sync::run_sync(
          {desk.vault(), sync::SyncDirection::kBoth, "acct-1", "local-runner", std::nullopt},
          client, outcome);
      EXPECT_TRUE(outcome.failures.empty()) << fmt::format("{}", fmt::join(outcome.lines, "\n"));
      if (trace_) fmt::print(stderr, "{} synced:\n{}\n", desk.name, fmt::join(outcome.lines, "\n"));
      for (const std::string& line : outcome.lines) {
        if (about_broken(desk, line)) continue;
        // Reconcile never refuses what a conforming desktop sent, nor fails to write.
        EXPECT_EQ(line.find("was refused"), std::string::npos) << line;
        EXPECT_EQ(line.find("could not"), std::string::npos) << line;
        // No step copies a note by hand: a pulled text is always a note of its own or the same
        // note under a path it took, never another note reusing an id.
        EXPECT_EQ(line.find("conflicts with"), std::string::npos) << line;
      }
    });
  }

  // `sync --vault` run by the engine under test at the desktop's time, with the same demands on
  // what it printed and on its status file.
  void sync_by_engine(Desktop& desk) {
    const std::set<std::string> known = journal_hashes(desk);
    true_time_ += std::chrono::seconds(1);
    RunOptions opts;
    opts.env = {
        {"BRISOL_DEVICE", desk.name}, {"NO_FAKE_STAT", "1"}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
    opts.faketime = fmt::format("{:%Y-%m-%d %H:%M:%S}",
                                std::chrono::time_point_cast<std::chrono::seconds>(now_of(desk)));
    opts.tz = "UTC";
    // The engine's clock runs on from where it started while it works (Wine's start and a page of
    // notes on a loaded machine take many seconds): the true time goes on by as much, so that no
    // desk's later act is dated before what this run journaled. Not a timing: only the walk's
    // clock follows it.
    const auto started = std::chrono::steady_clock::now();
    const auto r = run_engine({"sync", "--vault", desk.vault().string()}, opts);
    true_time_ += std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - started) +
                  std::chrono::seconds(1);
    if (trace_) fmt::print(stderr, "{} synced by the engine:\n{}{}", desk.name, r.out, r.err);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& line : lines_of(r.out)) {
      if (about_broken(desk, line)) continue;
      EXPECT_EQ(line.find("was refused"), std::string::npos) << line;
      EXPECT_EQ(line.find("could not"), std::string::npos) << line;
      EXPECT_EQ(line.find("conflicts with"), std::string::npos) << line;
      EXPECT_EQ(line.find("skipped"), std::string::npos) << line;
    }
    auto status = parse_json(read_file(desk.vault() / "state/sync-status.json"));
    EXPECT_TRUE(status && (*status)["ok"] == true) << r.out;
    restamp(desk);
    register_acts(desk, known);
  }

  // Whether the note `id` is in archive/ on the desk (and nowhere else).
  bool archived_here(const Desktop& desk, const std::string& id) const {
    bool archived = false;
    for (std::string_view folder : {"tasks", "courses", "archive"}) {
      for (const std::string& rel : notes_in(desk.vault(), folder)) {
        auto note = vault::load_note(desk.vault() / rel);
        if (!note || get_text_or_empty(note->frontmatter, "id") != id) continue;
        if (folder != "archive") return false;
        archived = true;
      }
    }
    return archived;
  }

  static std::optional<std::string> note_id(std::string_view text) {
    auto note = vault::parse_note(vault::normalize_newlines(text));
    if (!note) return std::nullopt;
    return get_field_text(note->frontmatter, "id");
  }

  // The notes a desktop lists outside approvals/, without its own sync cards, which never
  // leave it.
  static std::map<std::string, std::string> listed(const Desktop& desk) {
    std::map<std::string, std::string> out;
    for (std::string_view folder : vault::NOTE_FOLDERS) {
      if (folder == "approvals") continue;
      for (const std::string& rel : notes_in(desk.vault(), folder)) {
        std::string text = read_file(desk.vault() / rel);
        if (sync::detect_sync_card(vault::normalize_newlines(text))) continue;
        out.emplace(rel, std::move(text));
      }
    }
    return out;
  }

  // Record hash -> how often the desktop's journal holds it, for the records a push sends: what
  // the engine's own rule keeps on this desktop (its sync cards, the sync's records, an id
  // repair's `set id` and the writes to the copy it repaired) is left out.
  static std::map<std::string, int> pushable_records(const Desktop& desk) {
    journal::JournalRecords records;
    for (const std::string& line : journal_lines_of(desk.vault())) {
      auto record = journal::JournalRecord::from_line(line);
      EXPECT_TRUE(record) << desk.name << ": " << line;
      if (record) records.push_back(std::move(*record));
    }
    journal::sort_journal_records(records);
    std::vector<std::string> paths;
    for (std::string_view folder : vault::NOTE_FOLDERS) {
      for (std::string& rel : notes_in(desk.vault(), folder)) paths.push_back(std::move(rel));
    }
    sync::Withheld withheld = sync::Withheld::find(desk.vault(), paths, records, {});
    withheld.keep_copy_writes(records);
    std::map<std::string, int> out;
    for (const journal::JournalRecord& record : records) {
      if (!withheld.keeps_record(record)) ++out[sha256_hex(canonical_json(record.json()))];
    }
    return out;
  }

  static std::set<std::string> record_set(const std::map<std::string, int>& counts) {
    std::set<std::string> out;
    for (const auto& [hash, n] : counts) out.insert(hash);
    return out;
  }
  static std::set<std::string> keys(const std::map<std::string, std::string>& m) {
    std::set<std::string> out;
    for (const auto& [k, v] : m) out.insert(k);
    return out;
  }

  FakeService service_;
  std::shared_ptr<FakeSyncAccount> account_;
  std::vector<std::unique_ptr<Desktop>> desks_;
  const WalkSwitches switches_ = WalkSwitches::from_env();
  // The walk's true time, which only goes forward; each desk's clock is it plus the desk's offset.
  Clock::time_point true_time_;
  std::mt19937 rng_;
  std::mt19937 skew_rng_;  // the desks' offsets, apart from the walk's own picks
  // How far the first desk's clock runs ahead, over steps [ahead_from_, ahead_to_) (none: 0).
  std::chrono::hours ahead_{0};
  int ahead_from_ = 0, ahead_to_ = 0;
  int counter_ = 0;
  int steps_ = 0;
  const bool trace_ = std::getenv("BRISOL_SYNC_WALK_TRACE") != nullptr;
  std::set<std::string> created_;
  struct Made {
    std::string device, id, hash;
    bool moves = false;
  };
  std::vector<Made> made_;
  // Note id -> true when concurrent writes moved or archived it, false when they only set fields.
  std::map<std::string, bool> concurrent_;
  // Every tasks/ name a note was made or moved under.
  std::vector<std::string> used_names_;
  // The hand edits made (id, field, the value as canonical JSON) and the renames by hand (id,
  // the new path): what may be journaled as the student's through "external".
  std::set<std::tuple<std::string, std::string, std::string>> hand_edits_;
  std::set<std::pair<std::string, std::string>> hand_renames_;
  // Steps until this walk's backlog (none when negative).
  int backlog_at_ = -1;
  std::vector<Act> acts_;
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> acts_of_;
  // The notes whose cards the planning run now settling was asked to approve.
  std::set<std::string> approving_;
  int refused_approvals_ = 0;
  std::string last_rank_;
  // The paths of hand copies and hand notes the walk wrote; each note body made -> how many notes
  // should hold it.
  std::set<std::string> hand_files_;
  std::map<std::string, int> bodies_;
};

// "3" or "1-50" from the environment, else the fallback.
std::vector<std::uint32_t> seeds_from_env(std::vector<std::uint32_t> fallback) {
  const char* text = std::getenv("BRISOL_SYNC_WALK_SEEDS");
  if (text == nullptr || *text == '\0') return fallback;
  const std::string s = text;
  const auto dash = s.find('-');
  const std::uint32_t from = static_cast<std::uint32_t>(std::stoul(s.substr(0, dash)));
  const std::uint32_t to =
      dash == std::string::npos ? from : static_cast<std::uint32_t>(std::stoul(s.substr(dash + 1)));
  std::vector<std::uint32_t> out;
  for (std::uint32_t seed = from; seed <= to; ++seed) out.push_back(seed);
  return out;
}

int steps_from_env(int fallback) {
  const char* text = std::getenv("BRISOL_SYNC_WALK_STEPS");
  return text == nullptr || *text == '\0' ? fallback : std::atoi(text);
}

TEST(SyncConvergence, RandomWalksOfTwoAndThreeDesktopsEndAlike) {
  const int steps = steps_from_env(200);
  // The test command's walks: seed 7 has three desktops, the first with its clock hours ahead for
  // a stretch and the last joining late; seed 8 two desktops and a backlog.
  for (const std::uint32_t seed : seeds_from_env({7, 8})) {
    const int desktops = 2 + static_cast<int>(seed % 2);
    const std::string label = fmt::format("seed {} ({} desktops, {} steps)", seed, desktops, steps);
    Walk walk(seed, desktops, 0, steps);
    for (int i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i) walk.step();
    walk.settle();
    walk.check(label);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "failing walk: " << label << " (rerun with BRISOL_SYNC_WALK_SEEDS=" << seed
                    << ")";
      return;
    }
  }
}

// A Linux desktop and a Windows desktop: the second syncs through the Windows engine under Wine,
// the first through the engine's code here. Runs where the Windows engine is targeted
// (scripts/test-windows-process, scripts/sync-convergence --windows); with
// BRISOL_SYNC_WALK_BY_ENGINE set it runs the Linux engine instead, which needs a Secret Service
// session (dbus-run-session and an unlocked gnome-keyring) around the test program.
TEST(SyncConvergence, LinuxAndWindowsDesktopsEndAlike) {
  if (!windows_engine() && std::getenv("BRISOL_SYNC_WALK_BY_ENGINE") == nullptr)
    GTEST_SKIP() << "the Windows engine is not targeted";
  const int steps = steps_from_env(60);
  for (const std::uint32_t seed : seeds_from_env({1, 2})) {
    const std::string label =
        fmt::format("seed {} (Linux and Windows desktops, {} steps)", seed, steps);
    Walk walk(seed, 2, 1, steps);
    for (int i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i) walk.step();
    walk.settle();
    walk.check(label);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "failing walk: " << label << " (rerun with BRISOL_SYNC_WALK_SEEDS=" << seed
                    << ")";
      return;
    }
  }
}

// The desktop that syncs by the engine runs a minute and a half behind the other. Its write made
// after such a sync pulled the other's write of the same field comes after it, and its planning
// runs take its note for no hand edit: the acts this process makes for it stand for later runs
// of the engine there, which know every record the sync appended. (Its first write, before the
// sync, has this process read its journal's clock already.)
TEST(SyncConvergence, AWriteAfterAPullByTheEngineOrdersAfterThePulledWrite) {
  if (!windows_engine() && std::getenv("BRISOL_SYNC_WALK_BY_ENGINE") == nullptr)
    GTEST_SKIP() << "the Windows engine is not targeted";
  Walk walk(1, 2, 1, 0, {std::chrono::seconds(0), std::chrono::seconds(-90)});
  walk.set_field(1, "tasks/n2.md", "status", "waiting");
  walk.set_field(0, "tasks/n1.md", "status", "waiting");
  walk.sync_desk(0);
  walk.sync_desk(1);
  walk.set_field(1, "tasks/n1.md", "status", "done");
  walk.rank_desk(1);
  walk.rank_desk(1);
  walk.settle();
  walk.check("a write after a pull by the engine");
}

// Three desktops set `due` on one task before any sees another's write, and two of them push
// theirs only as the walk settles: the syncs that bring them to the first desktop and the second
// file amend cards in the last round of syncs, and the desktops end alike only once those cards
// are approved too.
TEST(SyncConvergence, ConcurrentDueSetsEndAlikeOnceTheirCardsAreApproved) {
  Walk walk(1, 3);
  walk.set_field(0, "tasks/n1.md", "due", "2026-03-13");
  walk.sync_desk(0);
  walk.set_field(1, "tasks/n1.md", "due", "2026-03-20");
  walk.set_field(2, "tasks/n1.md", "due", "2026-03-09");
  walk.settle();
  walk.check("concurrent due sets");
}

// A note moved and then archived on one desktop before it syncs stays archived on every
// desktop: none keeps it live at the path it was moved to, to send it back to the others.
TEST(SyncConvergence, ANoteMovedThenArchivedBeforeASyncStaysArchived) {
  Walk walk(1, 2);
  walk.move_to(0, "tasks/n1.md", "tasks/m9.md");
  walk.archive_at(0, "tasks/m9.md");
  walk.settle();
  walk.check("moved then archived");
  EXPECT_EQ(walk.holders("tasks/m9.md"), std::vector<std::string>{});
  EXPECT_EQ(walk.holders("archive/m9.md"), (std::vector<std::string>{"a-desk", "b-desk"}));
}

// Short walks that diverged before: seed 34 within its first 25 steps.
TEST(SyncConvergence, WalksThatOnceDivergedEndAlike) {
  if (std::getenv("BRISOL_SYNC_WALK_SEEDS") != nullptr) GTEST_SKIP() << "a long run was asked for";
  const std::uint32_t seed = 34;
  Walk walk(seed, 2);
  for (int i = 0; i < 25 && !::testing::Test::HasFatalFailure(); ++i) walk.step();
  walk.settle();
  walk.check("seed 34 (2 desktops, 25 steps)");
}

}  // namespace
}  // namespace brisol::testing
