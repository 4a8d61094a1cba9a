// Seeded random walks of two or three desktops linked to one account on the loopback fake
// service: edits (due among the fields), hand edits, creates (some at names used before), moves
// (some back to old names), archives, restores from the archive, renames by hand, planning runs,
// approvals of sync amend cards and syncs in random order, in some walks a backlog of more than
// a page, then rounds of syncs until nothing changes. Afterwards every desktop holds every
// pushable journal record exactly once, lists the same notes, each id on one note only, each note
// at the path its records give it, holds them alike with the latest write of every field, has
// journaled nothing as the student's that the student did not do, and no note ever created is
// gone. A failing walk names its seed.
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
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "journal/journal_entry.hpp"
#include "journal/journal_order.hpp"
#include "journal/journal_reader.hpp"
#include "journal/note_places.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "platform/platform.hpp"
#include "rank/rank_run.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_service.hpp"
#include "support/support.hpp"
#include "support/sync_records.hpp"
#include "support/windows_engine.hpp"
#include "sync/sync_exchange.hpp"
#include "sync/sync_rules.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "vault/actors.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::testing {
namespace {

using sync::kSyncActor;

constexpr const char* kSessionTarget = "brisol:session:walk";

// A change made in a text editor that no planning run has journalled yet.
struct HandEdit {
  std::string id, path, field;
  JsonValue after;
  std::size_t made = 0;  // its entry among the writes made, completed when it is journalled
};

struct Desktop {
  std::string name;
  bool by_engine = false;  // syncs by running the engine under test rather than in this process
  TempDir dir;
  platform::FakePlatform fake;
  std::vector<HandEdit> pending;
  const fs::path& vault() const { return dir.path(); }
};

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
  // stored for it, the others through the engine's code in this process.
  Walk(std::uint32_t seed, int desktops, int by_engine = 0) : rng_(seed) {
    account_ = service_.serve_sync();
    if (by_engine > 0) {
      const auto stored = run_program(
          {"secret-tool", "store", "--label", "S", "target", kSessionTarget, "user", "sam"},
          {.stdin_bytes = "{\"access_token\": \"tok-1\"}"});
      EXPECT_EQ(stored.exit_code, 0) << stored.out << stored.err;
    }
    clock_ = std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) + std::chrono::hours(8);
    for (int i = 0; i < desktops; ++i) {
      auto desk = std::make_unique<Desktop>();
      desk->name = std::string(1, static_cast<char>('a' + i)) + "-desk";
      desk->fake.environment["BRISOL_DEVICE"] = desk->name;
      write_file(desk->vault() / "config/actor.yaml", "human_actor: student\n");
      if (i >= desktops - by_engine) {
        desk->by_engine = true;
        write_file(desk->vault() / "config/cloud.yaml",
                   fmt::format("api_base: {}\nanon_key: anon-1\nsession_credential_target: {}\n"
                               "account_id: acct-1\n",
                               service_.base_url(), kSessionTarget));
      }
      desks_.push_back(std::move(desk));
    }
    // The first desktop's vault was migrated (its journal begins with the migration's record),
    // so that a planning run's hand-edit pass takes part.
    write_migrated_welcome(desks_[0]->vault());
    created_.insert("task_00000000f0");
    // Some walks meet a backlog of more than a page: one desktop makes that many notes at once.
    backlog_at_ = seed % 4 == 0 ? 1 + static_cast<int>(seed % 7) : -1;
    for (int i = 0; i < 3; ++i) create(*desks_[0]);
    for (auto& desk : desks_) sync(*desk);
  }

  void step() {
    Desktop& desk = *desks_[pick(desks_.size())];
    const int roll = static_cast<int>(pick(100));
    if (trace_) fmt::print(stderr, "step {} {} roll {}\n", ++steps_, desk.name, roll);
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
      approve_cards(desk);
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
  void settle() {
    int quiet = 0;
    for (int round = 0; round < 16 && quiet < 2; ++round) {
      bool wrote = false;
      for (auto& desk : desks_) {
        wrote = wrote || !desk->pending.empty();
        detect(*desk);
        wrote = approve_cards(*desk) > 0 || wrote;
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
      ASSERT_TRUE(notes::set_note_fields(desk.vault(), rel, pairs, student(), journal));
    });
  }

  void sync_desk(std::size_t index) { sync(*desks_[index]); }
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
      ASSERT_TRUE(notes::move_note(desk.vault(), rel, to, student(), journal));
    });
  }
  void archive_at(std::size_t index, const std::string& rel) {
    Desktop& desk = *desks_[index];
    write_as(desk, [&](journal::Journal& journal) {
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
        const bool made = op == "set"
                              ? hand_edits_.contains({id, json_str_field(r, "field").value_or(""),
                                                      canonical_json(r["new"])})
                              : hand_renames_.contains(
                                    {id, r["new"].is_string() ? r["new"].get<std::string>() : ""});
        EXPECT_TRUE(made) << "journaled as the student's, not the student's: " << record.line();
      }
      const auto field = json_str_field(r, "field");
      if (json_str_field(r, "op") != "set" || !field || field->empty() || *field == "id") continue;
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

  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // Runs `fn` as the desktop, one second after the previous action.
  template <typename Fn>
  void as(Desktop& desk, Fn&& fn) {
    clock_ += std::chrono::seconds(1);
    desk.fake.clock = clock_;
    platform::ScopedPlatform scoped(desk.fake);
    journal::Journal journal = journal::journal_open(desk.vault());
    fn(journal);
    restamp(desk);
  }

  // The file system stamps files by the machine's clock, not the desktop's stand-in clock:
  // stamp whatever an action wrote with the desktop's time, as a real desktop's would be.
  void restamp(const Desktop& desk) const {
    const auto now = std::chrono::file_clock::from_sys(
        std::chrono::time_point_cast<std::chrono::file_clock::duration>(clock_));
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
    const std::set<std::string> known = journal_hashes(desk);
    as(desk, std::forward<Fn>(fn));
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

  std::optional<std::string> pick_note(Desktop& desk) {
    const auto tasks = notes_in(desk.vault(), "tasks");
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
      // Retyping a value as it stands changes nothing the engine could see.
      if (json_equal(field_json(file, field), value)) return;
      const std::vector<notes::FieldPair> edits = {{field, string_literal(value)}};
      auto edited = notes::set_frontmatter_lines(vault::normalize_newlines(text), edits, *rel);
      ASSERT_TRUE(edited);
      write_file(file, crlf_text(*edited));
      fs::last_write_time(file, std::chrono::file_clock::from_sys(clock_));
      const std::string id = get_field_text(note->frontmatter, "id").value_or("");
      // The edit is a write of its own from now on, whenever it is journalled.
      const std::set<std::string> known = journal_hashes(desk);
      for (const Made& m : made_) {
        if (m.id == id && m.device != desk.name && !known.contains(m.hash)) {
          concurrent_[id] = concurrent_[id] || m.moves;
        }
      }
      made_.push_back({desk.name, id, fmt::format("hand edit {}", made_.size()), false});
      desk.pending.push_back({id, *rel, field, value, made_.size() - 1});
      hand_edits_.insert({id, field, canonical_json(JsonValue(value))});
    });
  }

  // What a planning run does with a hand edit: journals it as the student's, at the file's
  // modification time (never later than now), when the note still holds it.
  void detect(Desktop& desk) {
    if (desk.pending.empty()) return;
    const std::set<std::string> known = journal_hashes(desk);
    as(desk, [&](journal::Journal& journal) {
      for (const HandEdit& e : desk.pending) {
        const fs::path file = note_of(desk, e.id, e.path);
        if (file.empty() || !json_equal(field_json(file, e.field), e.after)) {
          // Overwritten before any run saw it: no record ever carries the hand-typed value, so
          // the next write's `old` disagrees with other desktops and reconcile settles that as a
          // conflict, which agrees on values but may spell them differently.
          concurrent_.try_emplace(e.id, false);
          continue;
        }
        std::error_code ec;
        auto when = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(fs::last_write_time(file, ec)));
        if (ec || when > clock_) when = clock_;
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
    desk.pending.clear();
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
    const vault::IdIndex index = *vault::id_index_shared(desk.vault());
    auto at = index.find(id);
    return at == index.end() ? fs::path() : at->second;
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
      ASSERT_TRUE(notes::move_note(desk.vault(), rel, to, student(), journal));
    });
  }

  // The student renames a note in the file manager: no record, until a sync finds it.
  void hand_rename(Desktop& desk) {
    auto rel = pick_note(desk);
    if (!rel) return;
    const std::string id = note_id(read_file(desk.vault() / *rel)).value_or("");
    const std::string to = name_for(desk, "h");
    if (id.empty() || fs::exists(desk.vault() / to)) return;
    as(desk, [&](journal::Journal&) { fs::rename(desk.vault() / *rel, desk.vault() / to); });
    hand_renames_.insert({id, to});
    concurrent_.try_emplace(id, false);
  }

  // A planning run, in this process under the desktop's clock: its hand-edit pass journals the
  // hand edits still waiting (and nothing else as the student's).
  void rank(Desktop& desk) {
    const std::set<std::string> known = journal_hashes(desk);
    as(desk, [&](journal::Journal&) {
      rank::RankHooks hooks;
      const auto ran =
          rank::run_rank(desk.vault(), "2026-03-04", "local-runner", std::nullopt, hooks);
      EXPECT_TRUE(ran) << desk.name << " rank failed";
      if (trace_ && ran) fmt::print(stderr, "{} ranked: {}\n", desk.name, ran->summary);
    });
    took_hand_edits(desk, known);
  }

  void archive(Desktop& desk) {
    auto rel = pick_note(desk);
    if (!rel) return;
    write_as(desk, [&](journal::Journal& journal) {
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
      const fs::path file = note_of(desk, id_at(desk, target), target);
      write_as(desk, [&](journal::Journal& journal) {
        // A card whose note was archived meanwhile still holds the later write: the student
        // takes it into the archived note, or that copy keeps the value the conflict lost.
        if (changes != nullptr && changes->is_mapping() && !file.empty()) {
          std::vector<notes::FieldPair> pairs;
          for (const auto& [key, entry] : changes->as_mapping()) {
            const YamlValue* to = get_field(entry, "to");
            if (to != nullptr) pairs.push_back({*field_text(key), yaml_literal_text(*to)});
          }
          ASSERT_TRUE(notes::set_note_fields(
              desk.vault(), vault::vault_rel_path(desk.vault(), file), pairs, student(), journal));
        }
        ASSERT_TRUE(notes::delete_note(desk.vault(), rel, student(), journal));
      });
      ++approved;
    }
    return approved;
  }

  void sync(Desktop& desk) {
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
    clock_ += std::chrono::seconds(1);
    RunOptions opts;
    opts.env = {
        {"BRISOL_DEVICE", desk.name}, {"NO_FAKE_STAT", "1"}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
    opts.faketime = fmt::format("{:%Y-%m-%d %H:%M:%S}",
                                std::chrono::time_point_cast<std::chrono::seconds>(clock_));
    opts.tz = "UTC";
    const auto r = run_engine({"sync", "--vault", desk.vault().string()}, opts);
    if (trace_) fmt::print(stderr, "{} synced by the engine:\n{}{}", desk.name, r.out, r.err);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& line : lines_of(r.out)) {
      EXPECT_EQ(line.find("was refused"), std::string::npos) << line;
      EXPECT_EQ(line.find("could not"), std::string::npos) << line;
      EXPECT_EQ(line.find("conflicts with"), std::string::npos) << line;
      EXPECT_EQ(line.find("skipped"), std::string::npos) << line;
    }
    auto status = parse_json(read_file(desk.vault() / "state/sync-status.json"));
    EXPECT_TRUE(status && (*status)["ok"] == true) << r.out;
    // The engine's clock ran on from where it started while it worked: the walk's clock goes on
    // from past the last time the engine journaled, however long the run took (a page of notes
    // under Wine on a loaded machine takes many seconds), so that every desktop shares one clock.
    clock_ += std::chrono::seconds(4);
    for (const std::string& line : journal_lines_of(desk.vault())) {
      const auto record = parse_json(line);
      const auto ts = record ? json_str_field(*record, "ts") : std::nullopt;
      const auto at = ts ? parse_rfc3339_instant(*ts) : std::nullopt;
      if (!at) continue;
      const auto next = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                            std::chrono::ceil<std::chrono::seconds>(*at)) +
                        std::chrono::seconds(1);
      clock_ = std::max(clock_, next);
    }
    restamp(desk);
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

  // Record hash -> how often the desktop's journal holds it, for the records a push sends.
  static std::map<std::string, int> pushable_records(const Desktop& desk) {
    std::map<std::string, int> out;
    std::set<std::string> sync_made;
    std::vector<JsonValue> records;
    for (const std::string& line : journal_lines_of(desk.vault())) {
      records.push_back(parse_json(line).value());
    }
    auto text = [](const JsonValue& r, const char* key) {
      return json_str_field(r, key).value_or("");
    };
    for (const JsonValue& r : records) {
      if (creates_sync_card(r)) sync_made.insert(text(r, "id"));
    }
    for (const JsonValue& r : records) {
      if (text(r, "actor") == sync::kSyncActor || text(r, "op") == "supersede") continue;
      if (sync_made.contains(text(r, "id"))) continue;
      ++out[sha256_hex(canonical_json(r))];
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
  std::chrono::system_clock::time_point clock_;
  std::mt19937 rng_;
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
  for (const std::uint32_t seed : seeds_from_env({7, 8})) {
    const int desktops = 2 + static_cast<int>(seed % 2);
    const std::string label = fmt::format("seed {} ({} desktops, {} steps)", seed, desktops, steps);
    Walk walk(seed, desktops);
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
    Walk walk(seed, 2, 1);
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
