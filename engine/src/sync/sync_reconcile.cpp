#include "sync/sync_reconcile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "journal/places_view.hpp"
#include "notes/held_writes.hpp"
#include "notes/journaled_write.hpp"
#include "notes/note_ops.hpp"
#include "platform/file_kind.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "sync/sync_fields.hpp"
#include "sync/sync_notes.hpp"
#include "sync/sync_places.hpp"
#include "sync/sync_rules.hpp"
#include "sync/sync_state.hpp"
#include "sync/sync_status.hpp"
#include "sync/sync_withheld.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"
#include "vault/config.hpp"
#include "vault/file_bytes.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/note_path.hpp"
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

// A pulled record whose `ts` lies this far or more after this desktop's clock waits: one of the
// two clocks is wrong, and once journaled it would stay the newest write of its field and undo
// every later local write of it. A clock off by less only holds a field for that long.
constexpr std::chrono::hours kPulledFutureLimit{1};

// Whether the record (its ts already checked as canonical) lies beyond the limit.
bool dated_ahead(const JsonValue& record, std::chrono::system_clock::time_point now) {
  const auto ts = json_str_field(record, "ts");
  const auto instant = ts ? parse_rfc3339_instant(*ts) : std::nullopt;
  return instant && *instant > now + kPulledFutureLimit;
}

// The records that wait after the records pass (for this desktop's clock, or for their note to
// read): those of earlier pulls neither journaled nor refused since, then the pull's own, each
// once.
std::vector<PulledRecord> still_waiting(const ReconcileInput& input,
                                        const std::unordered_set<std::string>& gone,
                                        const std::vector<const PulledRecord*>& ahead) {
  std::vector<PulledRecord> out;
  std::unordered_set<std::string> seen;
  for (const PulledRecord& record : input.waiting_records) {
    const std::string hash = sha256_hex(canonical_json(record.record));
    if (!gone.contains(hash) && seen.insert(hash).second) out.push_back(record);
  }
  for (const PulledRecord* record : ahead) {
    if (seen.insert(sha256_hex(canonical_json(record->record))).second) out.push_back(*record);
  }
  return out;
}

// The notes here that are there but cannot be read as notes (frontmatter broken by a hand edit,
// too large, a special file), by id (sync_notes' unreadable_note_for_id). Looked at once per id.
class UnreadableNotesById {
 public:
  UnreadableNotesById(const std::filesystem::path& vault, const VaultNotes& notes,
                      const journal::NotePlaces& before)
      : vault_(vault), notes_(notes), before_(before) {}

  // The note's place when it cannot be read there, else none.
  const std::string* place_of(const std::string& id) {
    auto [at, fresh] = looked_.try_emplace(id);
    if (fresh) {
      if (const std::string* local = before_.local(id)) {
        if (auto unread = unreadable_note_for_id(vault_, notes_, id, *local))
          at->second = unread->first;
      }
    }
    return at->second ? &*at->second : nullptr;
  }

 private:
  const std::filesystem::path& vault_;
  const VaultNotes& notes_;
  const journal::NotePlaces& before_;
  std::unordered_map<std::string, std::optional<std::string>> looked_;
};

// Whether a pulled record goes on to the next one or the pass stops at it.
enum class Next { kGoOn, kStop };

// Pass 1, the records: check each record and append it as it came, those kept waiting by earlier
// pulls first. A record already here is passed over, a faulty one refused; one dated ahead, or of
// a note that cannot be read, waits in state/; one an unfinished write holds back stops the pass.
class PulledRecordsPass {
 public:
  // `view`: the records already in this vault's journal (a record of the journal pulled again is
  // passed over), as the journal feeds it, whole.
  PulledRecordsPass(const ReconcileInput& input, const notes::HeldWrites& held,
                    const journal::PlacesView& view, UnreadableNotesById& unreadable,
                    notes::JournaledWrite& write, PulledGroups& groups, ReconcileOutcome& out)
      : input_(input),
        held_(held),
        view_(view),
        unreadable_(unreadable),
        write_(write),
        groups_(groups),
        out_(out) {}

  void run() {
    if (input_.records.empty() && input_.waiting_records.empty()) return;
    now_ = platform::now();
    for (const PulledRecord* pulled : offered()) {
      if (take(*pulled) == Next::kStop) break;
    }
    out_.waiting_records = still_waiting(input_, gone_, waits_);
    tell_waits();
    journal::invalidate_journal_cache(write_.journal());
  }

 private:
  // The records in the order they are taken: those kept waiting by earlier pulls first.
  std::vector<const PulledRecord*> offered() const {
    std::vector<const PulledRecord*> offered;
    for (const auto* list : {&input_.waiting_records, &input_.records}) {
      for (const PulledRecord& pulled : *list) offered.push_back(&pulled);
    }
    return offered;
  }

  Next take(const PulledRecord& pulled) {
    const JsonValue& record = pulled.record;
    const std::string hash = sha256_hex(canonical_json(record));
    if (known_.contains(hash) || view_.holds(hash)) {
      gone_.insert(hash);
      return Next::kGoOn;
    }
    if (auto refusal = pulled_record_refusal(pulled, input_.vault)) {
      ++out_.refused;
      out_.lines.push_back(std::move(*refusal));
      gone_.insert(hash);
      return Next::kGoOn;
    }
    if (dated_ahead(record, now_)) {
      wait_dated_ahead(pulled, hash);
      return Next::kGoOn;
    }
    if (wait_for_unreadable_note(pulled, hash)) return Next::kGoOn;
    if (held_back(record)) return Next::kStop;
    return journal_record(record, hash);
  }

  // Kept until this desktop's clock gets there, then journaled as any pulled record: the
  // positions move past it meanwhile, so it is offered again from state/ at every pull.
  void wait_dated_ahead(const PulledRecord& pulled, const std::string& hash) {
    // Kept by an earlier pull and pulled again: one record, told once.
    if (!waits_seen_.insert(hash).second) return;
    waits_.push_back(&pulled);
    if (const auto id = json_str_field(pulled.record, "id"); id && !id->empty()) {
      out_.ahead_ids.insert(*id);
    }
    const std::string device = text_member(pulled.record, "device");
    auto at = std::ranges::find(devices_, device, &std::pair<std::string, std::size_t>::first);
    if (at == devices_.end()) {
      devices_.emplace_back(device, 1);
    } else {
      ++at->second;
    }
  }

  // A record of a note that is here but cannot be read as one waits with those dated ahead, and
  // is journaled once the note reads: journaled now, its change would have nothing to land on,
  // and the mended note would then read as the student's edit back to the older values.
  bool wait_for_unreadable_note(const PulledRecord& pulled, const std::string& hash) {
    const auto id = json_str_field(pulled.record, "id");
    if (!id || id->empty()) return false;
    const std::string* place = unreadable_.place_of(*id);
    if (place == nullptr) return false;
    if (waits_seen_.insert(hash).second) {
      waits_.push_back(&pulled);
      ++unread_notes_[*place];
    }
    return true;
  }

  // A record on a note an earlier run's unfinished write holds back waits, with the records
  // after it, until that write has landed: applied meanwhile, it would be decided against the
  // note's text without the change the journal already holds for it.
  bool held_back(const JsonValue& record) {
    const std::string path = text_member(record, "path");
    const std::optional<journal::JournalOp> op = journal::journal_op_of(record);
    const bool names_two = op == journal::JournalOp::Move || op == journal::JournalOp::Delete;
    if (!held_.held_by(path) && !(names_two && held_.held_by(text_member(record, "new")))) {
      return false;
    }
    out_.journal_failed = true;
    out_.wait_for(path, json_str_field(record, "id"));
    return true;
  }

  Next journal_record(const JsonValue& record, const std::string& hash) {
    if (!append(record)) return Next::kStop;
    known_.insert(hash);
    gone_.insert(hash);
    ++out_.records_journalled;
    group(record);
    return out_.journal_failed ? Next::kStop : Next::kGoOn;
  }

  // Appends the record as it came. False when its line was not written.
  bool append(const JsonValue& record) {
    auto appended = write_.append_as_given(record);
    if (appended) return true;
    out_.journal_failed = true;
    // A later record may depend on this one (a set on the note it creates): none is journaled
    // until the record is pulled in again.
    if (!appended.error().attempted) {
      out_.lines.push_back(fmt::format("sync: a pulled record could not be journalled ({})",
                                       appended.error().message()));
      return false;
    }
    // Its line was written (only its flush failed): it counts as journaled, and the write's
    // copy stays for the next run to finish it.
    out_.unfinished = true;
    out_.lines.push_back(fmt::format(
        "sync: a pulled record was journalled but its write did not finish ({}); the next run "
        "finishes it",
        appended.error().message()));
    return true;
  }

  // A journaled record's field values are placed by id in the fields pass.
  void group(const JsonValue& record) {
    const auto id = json_str_field(record, "id");
    if (id && !id->empty()) {
      groups_[*id].push_back(record);
    } else if (journal::journal_op_of(record) == journal::JournalOp::Set) {
      out_.lines.push_back(fmt::format("sync: {} — a pulled `set` with no id can never be applied",
                                       text_member(record, "path")));
    }
  }

  void tell_waits() {
    for (const auto& [device, count] : devices_) {
      out_.lines.push_back(fmt::format(
          "sync: {} pulled record(s) from {} wait: dated more than an hour ahead of this "
          "desktop's clock",
          count, device));
    }
    for (const auto& [place, count] : unread_notes_) {
      out_.lines.push_back(fmt::format(
          "sync: {} pulled record(s) of {} wait until it can be read as a note", count, place));
    }
  }

  const ReconcileInput& input_;
  const notes::HeldWrites& held_;
  const journal::PlacesView& view_;
  UnreadableNotesById& unreadable_;
  notes::JournaledWrite& write_;
  PulledGroups& groups_;
  ReconcileOutcome& out_;
  std::chrono::system_clock::time_point now_;
  // The records that wait (dated ahead, or of a note that cannot be read), each once.
  std::vector<const PulledRecord*> waits_;
  std::unordered_set<std::string> waits_seen_;
  // The devices the records dated ahead came from in the order first met, with counts.
  std::vector<std::pair<std::string, std::size_t>> devices_;
  // The notes that cannot be read, with the count of their records that wait.
  std::map<std::string, std::size_t> unread_notes_;
  // The hashes of the records journaled here (`known_`), and of those journaled, refused or
  // already here (`gone_`): none of them waits any longer.
  std::unordered_set<std::string> known_, gone_;
};

// Pass 2, the seeded notes: those never edited here take the account's text. Returns their
// paths.
std::set<std::string> replace_seeded_notes(const ReconcileInput& input,
                                           const notes::HeldWrites& held, ReconcileOutcome& out) {
  std::set<std::string> replaced_paths;
  auto read = read_seed_hashes(input.vault);
  // Any pulled note may be a seeded one: all wait, or the account's text would be passed over.
  if (!read) {
    out.pull_waits_on(read.error());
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
  if (auto field = json_str_field(record, "field"); field && !is_record_field_name(*field)) {
    return "bad field";
  }
  return std::nullopt;
}

void ReconcileOutcome::pull_waits_on(const std::string& what) {
  report_wait(lines, failures, what, "the pull waits for it");
}

void ReconcileOutcome::journal_unread(const journal::JournalGap& gap) {
  if (!journal_failed) pull_waits_on(journal::journal_gap_text(gap));
  journal_failed = true;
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
  const auto op = journal::journal_op_of(record);
  if (op == journal::JournalOp::Move && !is_syncable_path(vault, text_member(record, "new"))) {
    return "sync: a pulled move named a destination outside the vault's notes";
  }
  // An archive goes to a note of archive/; a delete that names no destination places nothing.
  if (op == journal::JournalOp::Delete) {
    const JsonValue to = record.contains("new") ? record.at("new") : JsonValue(nullptr);
    if (!to.is_null() && !(to.is_string() && vault::is_archive_note_path(to.get<std::string>()) &&
                           is_syncable_path(vault, to.get<std::string>()))) {
      return "sync: a pulled delete named a destination outside the vault's archive";
    }
  }
  return std::nullopt;
}

namespace {

// The five passes in turn (records, seeded notes, placing, field values, texts), each record and
// note through `write`.
ReconcileOutcome reconcile(ReconcileInput input, notes::JournaledWrite& write) {
  journal::Journal& journal = write.journal();
  ReconcileOutcome out;
  out.lines = std::move(input.lines);
  // The parked texts stay parked unless the texts pass takes them, and the waiting records wait
  // unless the records pass journals them.
  out.parked = std::move(input.parked);
  out.waiting_records = input.waiting_records;
  PulledGroups groups;
  // The write of an earlier run that the roll-forward could not finish (its copy is still in
  // state/): the notes it names wait for it.
  const notes::HeldWrites held = notes::held_writes(input.vault);
  const std::string here = journal::device_name();
  // The journal before the pull: the records already here (a record pulled again is passed over)
  // and where they put the notes. A day file that cannot be read may hold either: the pull waits.
  // The view the journal feeds gives both without reading the whole journal again.
  const auto before_read = journal::whole_places_view(journal);
  if (!before_read) {
    out.journal_unread(before_read.error());
    return out;
  }
  const journal::NotePlaces before = (*before_read)->places(here);
  // Where the notes are, before anything of the pull is journaled: when it cannot be told, nothing
  // is taken in (the pull is asked for again), as nothing could be placed, written or made.
  auto notes = VaultNotes::list(input.vault);
  if (!notes) {
    out.text_failed = true;
    out.pull_waits_on(notes.error());
    return out;
  }
  // Pass 1.
  UnreadableNotesById unreadable(input.vault, *notes, before);
  PulledRecordsPass(input, held, **before_read, unreadable, write, groups, out).run();
  const auto after_read = journal::whole_places_view(journal);
  if (!after_read) {
    out.journal_unread(after_read.error());
    return out;
  }
  const journal::NotePlaces places = (*after_read)->places(here);
  const std::set<std::string> withheld = withheld_note_ids((*after_read)->place_records());
  // The pulled texts may stand for a record that could not be journaled: every note change is
  // journaled first, so they wait for the pull asked for again.
  std::set<std::string> replaced;
  // Pass 2.
  if (!out.journal_failed) replaced = replace_seeded_notes(input, held, out);
  for (const std::string& rel : replaced) {
    // A seeded note that took the account's text carries that text's id from now on.
    notes->dropped(rel);
    const auto text = vault::read_note(input.vault / platform::path_from_utf8(rel));
    const auto id = text ? note_id_of_text(*text) : std::nullopt;
    notes->added(rel, id && vault::is_note_id(*id) ? *id : std::string());
  }
  // Pass 3: the notes placed where the records put them.
  if (!out.journal_failed) {
    const Placed placed = place_notes({input.vault, input.ctx, &places, &before, &withheld, &held},
                                      *notes, journal, out.lines);
    out.other_changes += placed.moved;
    // A move that may yet be made holds the note back, under both its names, with what the pull
    // brought for it: the pull is asked for again, and the push sends neither name meanwhile.
    for (const Placed::Failed& failed : placed.failed) {
      out.wait_for(failed.from, failed.id, false);
      out.wait_for(failed.to, failed.id, false);
    }
  }
  // Pass 4: the field values.
  FieldPhase fields{input.vault, input.ctx, {}, {}, std::move(replaced), &*notes, &places};
  // Only pulled field values need the date (for amend cards): a pull of notes alone does not
  // load the zone database.
  if (!groups.empty()) {
    fields.today = today_in_zone(vault::vault_time_zone(input.vault));
    fields.sync_created_ids = sync_created_ids((*after_read)->place_records());
  }
  apply_pulled_fields(fields, groups, write, out);
  // Pass 5: the pulled texts made into notes or parked.
  if (!out.journal_failed) {
    const std::vector<PulledNote> parked = std::exchange(out.parked, {});
    apply_pulled_notes(
        {input.vault, input.ctx, std::move(input.pushed_notes), &held, &*notes, &places, &withheld},
        parked, input.notes, write, out);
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
  ReconcileOutcome out;
  {
    notes::JournaledWrite write(*writer_lock, journal);
    out = reconcile(std::move(input), write);
    // Whatever of the pull waits (a note it could not read or move, a text it could not write)
    // may have records journaled already, which the pull asked for again passes over as known:
    // the copy stays, and the next run finishes them.
    if (!out.held_back() && !out.unfinished) {
      write.made();
      write.commit();
    }
  }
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
