#include "sync/sync_reconcile.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>
#include <utility>

#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "notes/journaled_write.hpp"
#include "notes/note_ops.hpp"
#include "notes/roll_forward.hpp"
#include "platform/file_kind.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "sync/sync_fields.hpp"
#include "sync/sync_notes.hpp"
#include "sync/sync_rules.hpp"
#include "sync/sync_state.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "vault/config.hpp"
#include "vault/file_bytes.hpp"
#include "vault/ids.hpp"
#include "vault/vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::sync {

namespace {

constexpr std::array<std::string_view, 5> kWriteChannels = {"dashboard", "local-runner",
                                                            "cloud-routine", "cli", "external"};

std::string text_member(const JsonValue& record, std::string_view key) {
  return json_str_field(record, key).value_or("");
}

bool ts_is_canonical(const JsonValue& record) {
  const auto ts = json_str_field(record, "ts");
  if (!ts) return false;
  const auto instant = parse_rfc3339_instant(*ts);
  if (!instant) return false;
  return journal::format_utc_timestamp(
             std::chrono::time_point_cast<std::chrono::system_clock::duration>(*instant)) == *ts;
}

bool is_field_name(std::string_view field) {
  static const RE2 kField("[A-Za-z_][A-Za-z0-9_]*");
  return field != "id" && RE2::FullMatch(field, kField);
}

// The hashes of every record already in this vault's journal, or the gap that keeps it from
// telling (a record of the missing file pulled again would be journaled twice).
std::expected<std::unordered_set<std::string>, journal::JournalGap> journal_hashes(
    journal::Journal& journal) {
  std::unordered_set<std::string> hashes;
  const auto records = journal::load_whole_journal(journal);
  if (!records) return std::unexpected(records.error());
  hashes.reserve((*records)->size());
  for (const auto& record : **records) hashes.insert(sha256_hex(canonical_json(record.json())));
  return hashes;
}

// A pulled record whose `ts` lies this far or more after this desktop's clock is refused: its
// device's clock is wrong, and once journaled it would stay the newest write of its field and undo
// every later local write of it. A clock off by less only holds a field for that long.
constexpr std::chrono::hours kPulledFutureLimit{1};

// Whether the record (its ts already checked as canonical) lies beyond the limit.
bool dated_ahead(const JsonValue& record, std::chrono::system_clock::time_point now) {
  const auto ts = json_str_field(record, "ts");
  const auto instant = ts ? parse_rfc3339_instant(*ts) : std::nullopt;
  return instant && *instant > now + kPulledFutureLimit;
}

// A journaled pulled move: its source, destination and the note's id (empty when it has none).
struct PulledMove {
  std::string from;
  std::string to;
  std::string id;
};

// What a pulled move meets here before it is journaled: a refusal line when the note is here and
// its destination is taken by another file, a line when either cannot be looked at; neither when
// it may go ahead (or its note is not here).
struct MoveCheck {
  std::optional<std::string> refusal;
  std::optional<std::string> unknown;
};

// The moves of one pull are checked in order against the notes as the earlier ones leave them:
// a note moved away frees its name for the next move, and one moved in takes it.
class MovePlan {
 public:
  explicit MovePlan(const std::filesystem::path& vault) : vault_(vault) {}

  MoveCheck check(const std::string& from, const std::string& to) {
    const std::filesystem::path source = vault_ / platform::path_from_utf8(from);
    const std::filesystem::path dest = vault_ / platform::path_from_utf8(to);
    // Said of the note moved, whichever of its two names could not be looked at.
    const auto cannot_tell = [&](const std::string& rel, const auto& look) {
      return fmt::format("sync: {} could not be renamed{} ({})", from,
                         rel == from ? std::string() : " to " + to,
                         vault::io_text(rel, look.error().message()));
    };
    const auto source_at = presence(from, source);
    if (source_at.cannot_tell()) return {std::nullopt, cannot_tell(from, source_at)};
    if (source_at.is_absent()) return {};
    const auto dest_at = presence(to, dest);
    if (dest_at.cannot_tell()) return {std::nullopt, cannot_tell(to, dest_at)};
    if (!dest_at.is_absent()) {
      // Another spelling of the note's own name, on a system that ignores case, is the note.
      // Whether it is the note decides: a look that fails waits, as a presence that fails does.
      const auto there = platform::file_identity(dest);
      if (there.cannot_tell()) return {std::nullopt, cannot_tell(to, there)};
      const auto own = platform::file_identity(source);
      if (own.cannot_tell()) return {std::nullopt, cannot_tell(from, own)};
      if (!there.is_there() || !own.is_there() || there.value() != own.value() ||
          planned_.contains(to)) {
        return {
            fmt::format("sync: {} could not be renamed to {} — a note is already there", from, to),
            std::nullopt};
      }
    }
    planned_.insert_or_assign(from, false);
    planned_.insert_or_assign(to, true);
    return {};
  }

 private:
  platform::Presence presence(const std::string& rel, const std::filesystem::path& file) const {
    if (auto planned = planned_.find(rel); planned != planned_.end()) {
      return planned->second ? platform::Presence::there() : platform::Presence::absent();
    }
    return vault::path_presence(file);
  }

  std::filesystem::path vault_;
  std::map<std::string, bool> planned_;  // vault path -> there once the earlier moves are made
};

// Phase 1: check each record and append it as it came; the moves of appended ones are returned.
std::vector<PulledMove> journal_pulled_records(const ReconcileInput& input,
                                               const notes::HeldWrites& held,
                                               notes::JournaledWrite& write, PulledGroups& groups,
                                               ReconcileOutcome& out) {
  journal::Journal& journal = write.journal();
  std::vector<PulledMove> moves;
  if (input.records.empty()) return moves;
  auto hashes = journal_hashes(journal);
  if (!hashes) {
    out.journal_failed = true;
    out.lines.push_back(sync_journal_gap_line(hashes.error()));
    return moves;
  }
  std::unordered_set<std::string> known = std::move(*hashes);
  MovePlan plan(input.vault);
  const auto now = platform::now();
  // The devices whose records came dated ahead, in the order first met, with their counts.
  std::vector<std::pair<std::string, std::size_t>> ahead;
  for (const PulledRecord& pulled : input.records) {
    const JsonValue& record = pulled.record;
    const std::string text = canonical_json(record);
    const std::string hash = sha256_hex(text);
    if (known.contains(hash)) continue;
    if (auto refusal = pulled_record_refusal(pulled, input.vault)) {
      ++out.refused;
      out.lines.push_back(std::move(*refusal));
      continue;
    }
    const std::string path = text_member(record, "path");
    const std::optional<journal::JournalOp> op = journal::journal_op_of(record);
    if (dated_ahead(record, now)) {
      ++out.refused;
      const std::string device = text_member(record, "device");
      auto at = std::ranges::find(ahead, device, &std::pair<std::string, std::size_t>::first);
      if (at == ahead.end()) {
        ahead.emplace_back(device, 1);
      } else {
        ++at->second;
      }
      continue;
    }
    // A record on a note an earlier run's unfinished write holds back waits, with the records
    // after it, until that write has landed: applied meanwhile, it would be decided against the
    // note's text without the change the journal already holds for it.
    const bool names_two = op == journal::JournalOp::Move || op == journal::JournalOp::Delete;
    if (held.held_by(path) || (names_two && held.held_by(text_member(record, "new")))) {
      out.journal_failed = true;
      out.wait_for(path, json_str_field(record, "id"));
      break;
    }
    if (op == journal::JournalOp::Move) {
      const MoveCheck check = plan.check(path, text_member(record, "new"));
      if (check.refusal) {
        // A move that cannot happen here is not journaled: nothing would ever finish it, and
        // a record of it would stand for a move this desktop never made.
        ++out.refused;
        out.lines.push_back(std::move(*check.refusal));
        continue;
      }
      if (check.unknown) {
        // Neither applied nor refused: it and the records after it come again with the pull.
        out.journal_failed = true;
        out.lines.push_back(std::move(*check.unknown));
        out.wait_for(path, json_str_field(record, "id"));
        break;
      }
    }
    if (auto appended = write.append_as_given(record); !appended) {
      out.journal_failed = true;
      // A later record may depend on this one (a set on the note it creates): none is journaled
      // until the record is pulled in again.
      if (!appended.error().attempted) {
        out.lines.push_back(fmt::format("sync: a pulled record could not be journalled ({})",
                                        appended.error().message()));
        break;
      }
      // Its line was written (only its flush failed): it counts as journaled, and the write's
      // copy stays for the next run to finish it.
      out.unfinished = true;
      out.lines.push_back(fmt::format(
          "sync: a pulled record was journalled but its write did not finish ({}); the next run "
          "finishes it",
          appended.error().message()));
    }
    known.insert(hash);
    ++out.records_journalled;
    const auto id = json_str_field(record, "id");
    if (op == journal::JournalOp::Move) {
      moves.push_back({path, text_member(record, "new"), id.value_or("")});
    }
    if (id && !id->empty()) groups[*id].push_back(record);
    if ((!id || id->empty()) && op == journal::JournalOp::Set) {
      out.lines.push_back(
          fmt::format("sync: {} — a pulled `set` with no id can never be applied", path));
    }
    if (out.journal_failed) break;
  }
  for (const auto& [device, count] : ahead) {
    out.lines.push_back(fmt::format(
        "sync: {} pulled record(s) from {} refused: dated more than an hour ahead of this "
        "desktop's clock",
        count, device));
  }
  journal::invalidate_journal_cache(journal);
  return moves;
}

// Phase 2: the pulled moves, in pulled order, for notes that exist here. A move that fails for a
// reason that may pass is journaled already: the pull's copy stays, the next run finishes it, and
// until then nothing of the pull that depends on it is applied (the note waits).
void apply_pulled_moves(const ReconcileInput& input, const std::vector<PulledMove>& moves,
                        journal::Journal& journal, ReconcileOutcome& out) {
  for (const PulledMove& move : moves) {
    // A later move of a note that waits waits with it.
    if (out.waiting.contains(move.from) ||
        (!move.id.empty() && out.waiting_ids.contains(move.id))) {
      out.wait_for(move.to, std::nullopt, false);
      continue;
    }
    const platform::Presence source =
        vault::path_presence(input.vault / platform::path_from_utf8(move.from));
    if (source.is_absent()) continue;
    auto moved = notes::move_note(input.vault, move.from, move.to, input.ctx, journal);
    if (moved) {
      ++out.other_changes;
      continue;
    }
    if (moved.error().kind == vault::WriteErrorKind::Exists) {
      // Taken since the check, under the lock: refused, and nothing is left to finish.
      ++out.refused;
      out.lines.push_back(fmt::format(
          "sync: {} could not be renamed to {} — a note is already there", move.from, move.to));
      continue;
    }
    out.unfinished = true;
    out.lines.push_back(
        fmt::format("sync: {} could not be renamed ({})", move.from, moved.error().text()));
    if (moved.error().kind == vault::WriteErrorKind::Failed) {
      const std::optional<std::string> id =
          move.id.empty() ? std::nullopt : std::optional<std::string>(move.id);
      out.wait_for(move.from, id);
      out.wait_for(move.to, id, false);
    }
  }
  if (!moves.empty()) journal::invalidate_journal_cache(journal);
}

// Of each note's pulled records, its moves and archives in pulled order.
PulledGroups pulled_archives(const PulledGroups& groups) {
  PulledGroups out;
  for (const auto& [id, group] : groups) {
    for (const JsonValue& record : group) {
      const auto op = journal::journal_op_of(record);
      if (op == journal::JournalOp::Move || op == journal::JournalOp::Delete) {
        out[id].push_back(record);
      }
    }
  }
  return out;
}

// Each pulled move followed through the note's later pulled moves to a pulled archive: the path
// it left -> the path the note was archived from, and its id. A note moved on elsewhere, or not
// archived, is left out.
std::map<std::string, std::pair<std::string, std::string>> archived_after_move(
    const std::vector<PulledMove>& moves, const PulledGroups& archives) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (const PulledMove& move : moves) {
    auto group = archives.find(move.id);
    if (move.id.empty() || group == archives.end()) continue;
    std::string at;
    for (const JsonValue& record : group->second) {
      const std::string path = text_member(record, "path");
      if (journal::journal_op_of(record) == journal::JournalOp::Move) {
        if (at.empty() && path == move.from && text_member(record, "new") == move.to) {
          at = move.to;
        } else if (!at.empty() && path == at) {
          at = text_member(record, "new");
        }
      } else if (!at.empty() && path == at) {
        out.insert_or_assign(move.from, std::pair{at, move.id});
        break;
      }
    }
  }
  return out;
}

// The ids of the notes this desktop's sync created (its amend cards), or the gap of a read that
// missed a day file (its cards would be taken for another's).
std::expected<std::set<std::string>, journal::JournalGap> sync_created_ids(
    journal::Journal& journal) {
  std::set<std::string> ids;
  const auto records = journal::load_whole_journal(journal);
  if (!records) return std::unexpected(records.error());
  for (const journal::JournalRecord& record : **records) {
    const auto id = record.text(journal::JournalRecord::Text::Id);
    if (id && !id->empty() && record.op_is(journal::JournalOp::Create) &&
        record.text_is(journal::JournalRecord::Text::Actor, kSyncActor)) {
      ids.emplace(*id);
    }
  }
  return ids;
}

// Phase 3: seeded notes never edited here take the account's text. Returns their paths.
std::set<std::string> replace_seeded_notes(const ReconcileInput& input,
                                           const notes::HeldWrites& held, ReconcileOutcome& out) {
  std::set<std::string> replaced_paths;
  auto read = read_seed_hashes(input.vault);
  // Any pulled note may be a seeded one: all wait, or the account's text would be passed over.
  if (!read) {
    out.lines.push_back(fmt::format("sync: {}; the pull waits for it", read.error()));
    for (const PulledNote& note : input.notes) {
      if (note.body) out.wait_for(note.path, std::nullopt, false);
    }
    return replaced_paths;
  }
  SeedHashes seeds = std::move(*read);
  if (seeds.empty()) return replaced_paths;
  for (const PulledNote& note : input.notes) {
    if (!note.body) continue;
    auto seed = seeds.find(note.path);
    if (seed == seeds.end() || !is_syncable_path(input.vault, note.path)) continue;
    if (held.held_by(note.path)) {
      out.wait_for(note.path, std::nullopt);
      continue;
    }
    const std::filesystem::path file = input.vault / platform::path_from_utf8(note.path);
    auto bytes = vault::read_file_bytes(file);
    // A note that cannot be read may still be the seeded one: it waits with its text, and the
    // pull asked for again brings it (an unread note is not one edited here).
    if (!bytes && bytes.error() != std::errc::no_such_file_or_directory &&
        bytes.error() != std::errc::not_a_directory) {
      out.lines.push_back(
          fmt::format("sync: {} could not be read ({})", note.path, bytes.error().message()));
      out.wait_for(note.path, std::nullopt);
      continue;
    }
    if (!bytes || sha256_hex(*bytes) != seed->second) continue;
    if (auto fault = pulled_text_fault(*note.body)) {
      ++out.refused;
      out.lines.push_back(fmt::format("sync: {} could not be written ({})", note.path, *fault));
      continue;
    }
    if (auto unreadable = pulled_text_unreadable(*note.body)) {
      ++out.refused;
      out.lines.push_back(
          fmt::format("sync: {} could not be written ({})", note.path, *unreadable));
      continue;
    }
    auto replaced = replace_note_if_unchanged(input.vault, file, seed->second, *note.body);
    if (!replaced) {
      out.lines.push_back(
          fmt::format("sync: {} could not be written ({})", note.path, replaced.error()));
      continue;
    }
    if (*replaced != SeedReplace::kReplaced) continue;
    ++out.notes_written;
    replaced_paths.insert(note.path);
    seeds.erase(seed);
  }
  // A seed entry left behind no longer matches its note, which is then left alone for good.
  if (!replaced_paths.empty()) (void)write_seed_hashes(input.vault, seeds);
  return replaced_paths;
}

}  // namespace

void ReconcileOutcome::wait_for(const std::string& path, const std::optional<std::string>& id,
                                bool said) {
  if (id && !id->empty()) waiting_ids.insert(*id);
  if (!waiting.insert(path).second || !said) return;
  lines.push_back(
      fmt::format("sync: {} and what the pull brought for it wait for the next sync", path));
}

std::optional<std::string_view> pulled_record_fault(const PulledRecord& pulled) {
  const JsonValue& record = pulled.record;
  if (pulled.body_bytes > kMaxRecordBytes) return "too large";
  if (!journal::journal_op_of(record)) return "unknown op";
  const auto via = json_str_field(record, "via");
  if (!via || std::ranges::find(kWriteChannels, *via) == kWriteChannels.end()) {
    return "unknown via";
  }
  if (!ts_is_canonical(record)) return "ts not canonical";
  if (text_member(record, "actor").empty()) return "no actor";
  if (text_member(record, "device").empty()) return "no device";
  if (auto id = json_str_field(record, "id"); id && !id->empty() && !vault::is_note_id(*id)) {
    return "not an id";
  }
  if (auto field = json_str_field(record, "field"); field && !is_field_name(*field)) {
    return "bad field";
  }
  return std::nullopt;
}

std::string sync_journal_gap_line(const journal::JournalGap& gap) {
  return fmt::format("sync: {} unreadable ({}); the pull waits for it", gap.file, gap.reason);
}

std::optional<std::string> pulled_record_refusal(const PulledRecord& pulled,
                                                 const std::filesystem::path& vault) {
  const JsonValue& record = pulled.record;
  if (auto fault = pulled_record_fault(pulled)) {
    return fmt::format("sync: a pulled record was refused ({})", *fault);
  }
  if (text_member(record, "actor") == kSyncActor) {
    return "sync: a pulled record under this app's own sync actor was refused (sync's own records "
           "never leave their device)";
  }
  if (!is_syncable_path(vault, text_member(record, "path"))) {
    return "sync: a pulled record named a path outside the vault's notes";
  }
  if (journal::journal_op_of(record) == journal::JournalOp::Move &&
      !is_syncable_path(vault, text_member(record, "new"))) {
    return "sync: a pulled move named a destination outside the vault's notes";
  }
  return std::nullopt;
}

namespace {

// A note made from a pulled text has no record of its making here (its create is the other
// desktop's, which a vault carried to another computer holds as well): the sync actor journals
// that it put the note's id at its path, so that the id repair knows the note came with this
// desktop's pull and keeps its id for it. Recorded once the note is in place, outside the pull's
// write (nothing is left to finish); a record that fails to land only leaves a later duplicate
// of the id to the repair's walk order.
void journal_placed_texts(const vault::WriteCtx& ctx,
                          const std::vector<std::pair<std::string, std::string>>& placed,
                          journal::Journal& journal) {
  if (placed.empty()) return;
  journal::JournalGroup group(journal);
  for (const auto& [path, id] : placed) {
    journal::JournalEntry entry = journal::journal_entry(ctx, journal::JournalOp::Set, path);
    entry.id = id;
    entry.field = "id";
    entry.old_value = id;
    entry.new_value = id;
    if (!journal::append_journal_record(journal, journal::build_journal_record(entry))) break;
  }
  (void)group.commit();
}

// The five phases, each record and note through `write`.
ReconcileOutcome reconcile(ReconcileInput input, notes::JournaledWrite& write) {
  journal::Journal& journal = write.journal();
  ReconcileOutcome out;
  out.lines = std::move(input.lines);
  PulledGroups groups;
  // The write of an earlier run that the roll-forward could not finish (its copy is still in
  // state/): the notes it names wait for it.
  const notes::HeldWrites held = notes::held_writes(input.vault);
  const auto moves = journal_pulled_records(input, held, write, groups, out);
  apply_pulled_moves(input, moves, journal, out);
  // Taken before the field phase, which may drop the groups.
  const PulledGroups archived_by_pull = pulled_archives(groups);
  FieldPhase fields{input.vault, input.ctx, {}, {}, {}};
  // Only pulled field values need the date (for amend cards): a pull of notes alone does not
  // load the zone database.
  if (!groups.empty()) {
    fields.today = today_in_zone(vault::vault_time_zone(input.vault));
    auto created = sync_created_ids(journal);
    if (created) {
      fields.sync_created_ids = std::move(*created);
    } else {
      // The pulled fields wait with the pull, which is asked for again.
      if (!out.journal_failed) out.lines.push_back(sync_journal_gap_line(created.error()));
      out.journal_failed = true;
      groups.clear();
    }
  }
  // The pulled texts may stand for a record that could not be journaled: every note change is
  // journaled first, so they wait for the pull asked for again.
  if (!out.journal_failed) fields.replaced_paths = replace_seeded_notes(input, held, out);
  apply_pulled_fields(fields, groups, write, out);
  if (!out.journal_failed) {
    apply_pulled_notes({input.vault, input.ctx, std::move(input.pushed_notes), &held,
                        archived_after_move(moves, archived_by_pull)},
                       input.notes, write, out);
  } else {
    // The records stopped halfway: a note written from those before the stop may hold part of
    // one change, and is not pushed until the pull asked for again brings the rest.
    for (const std::string& path : out.fields_written) out.wait_for(path, std::nullopt, false);
  }
  return out;
}

}  // namespace

std::expected<ReconcileOutcome, vault::WriteError> apply_pulled_changes(ReconcileInput input,
                                                                        journal::Journal& journal) {
  const auto writer_lock = vault::lock_note_writer(input.vault);
  if (!writer_lock) return std::unexpected(writer_lock.error());
  const vault::WriteCtx ctx = input.ctx;
  ReconcileOutcome out;
  {
    notes::JournaledWrite write(*writer_lock, journal);
    out = reconcile(std::move(input), write);
    if (!out.journal_failed && !out.unfinished) {
      write.made();
      write.commit();
    }
  }
  journal_placed_texts(ctx, out.placed_texts, journal);
  return out;
}

std::expected<SeedReplace, std::string> replace_note_if_unchanged(
    const std::filesystem::path& vault, const std::filesystem::path& note,
    std::string_view expected_sha256, std::string_view text) {
  bool changed = false;
  // Inside the writer lock: the stored bytes must still be the seeded ones, so a hand edit made
  // since the check before the lock is kept.
  auto written = notes::rewrite_note_atomically(
      vault, note, vault::vault_rel_path(vault, note),
      [&](const std::string&) -> std::expected<std::optional<std::string>, vault::WriteError> {
        auto bytes = vault::read_file_bytes(note);
        if (!bytes || sha256_hex(*bytes) != expected_sha256) {
          changed = true;
          return std::nullopt;
        }
        // Never a note the reader would refuse.
        if (auto fits = notes::check_readable_result(vault::vault_rel_path(vault, note), text);
            !fits) {
          return std::unexpected(fits.error());
        }
        return std::string(text);
      });
  if (!written) return std::unexpected(written.error().text());
  return changed || !*written ? SeedReplace::kChanged : SeedReplace::kReplaced;
}

}  // namespace brisol::sync
