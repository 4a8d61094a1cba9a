#include "sync/sync_exchange.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cloud/service_calls.hpp"
#include "journal/journal.hpp"
#include "journal/journal_reader.hpp"
#include "journal/note_places.hpp"
#include "journal/places_view.hpp"
#include "notes/held_writes.hpp"
#include "platform/file_read.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "sync/sync_hand_moves.hpp"
#include "sync/sync_notes.hpp"
#include "sync/sync_places.hpp"
#include "sync/sync_reconcile.hpp"
#include "sync/sync_rules.hpp"
#include "sync/sync_state.hpp"
#include "sync/sync_withheld.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/file_bytes.hpp"
#include "vault/ids.hpp"
#include "vault/name_case.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"
#include "vault/vault_notes.hpp"

namespace brisol::sync {

namespace {

// Adds the cursor's write failure to the outcome.
void save_cursor(const std::filesystem::path& vault, const SyncCursor& cursor,
                 SyncOutcome& outcome) {
  if (auto written = write_sync_cursor(vault, cursor); !written) {
    const SyncError error = SyncError::vault(written.error());
    outcome.failures.push_back(label_sync_error(error));
    outcome.lines.push_back(
        fmt::format("sync: the cursor could not be saved ({})", fmt_sync_error(error)));
  }
}

std::string text_or_empty(const JsonValue& object, std::string_view key) {
  return object.is_object() ? json_str_field(object, key).value_or("") : std::string();
}

}  // namespace

std::vector<PulledRecord> read_pulled_records(const JsonValue& reply,
                                              std::vector<std::string>& lines) {
  std::vector<PulledRecord> records;
  auto it = reply.find("records");
  if (it == reply.end() || !it->is_array()) return records;
  for (const JsonValue& item : *it) {
    const std::string body = text_or_empty(item, "body");
    if (sha256_hex(body) != text_or_empty(item, "record_hash")) {
      lines.push_back("sync: one pulled record did not match its own hash and was skipped");
      continue;
    }
    auto value = parse_json(body);
    if (!value || !value->is_object()) {
      lines.push_back("sync: one pulled record was not a record and was skipped");
      continue;
    }
    records.push_back({text_or_empty(item, "device"), std::move(*value), body.size()});
  }
  return records;
}

std::vector<PulledNote> read_pulled_notes(const JsonValue& reply, std::vector<std::string>& lines) {
  std::vector<PulledNote> notes;
  auto it = reply.find("notes");
  if (it == reply.end() || !it->is_array()) return notes;
  for (const JsonValue& item : *it) {
    PulledNote note{text_or_empty(item, "device"), text_or_empty(item, "path"), std::nullopt};
    const auto deleted = item.is_object() ? item.find("deleted") : item.end();
    if (item.is_object() && deleted != item.end() && deleted->is_boolean() &&
        deleted->get<bool>()) {
      notes.push_back(std::move(note));
      continue;
    }
    std::string body = text_or_empty(item, "body");
    if (body.empty()) {
      lines.push_back("sync: one pulled note arrived with no body and was skipped");
      continue;
    }
    note.body = std::move(body);
    notes.push_back(std::move(note));
  }
  return notes;
}

namespace {

// Positions the service can give: integers from 0 to 2^53 (what every JSON reader keeps exact).
constexpr std::uint64_t kMaxPosition = std::uint64_t{1} << 53;

// A position of the reply; a missing, non-integer or out-of-range one keeps the previous
// position, since a rewind to 0 would apply old deletion markers again.
std::int64_t reply_position(const JsonValue& reply, std::string_view key, std::int64_t previous) {
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_number_integer()) return previous;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value <= kMaxPosition ? static_cast<std::int64_t>(value) : previous;
  }
  const auto value = it->get<std::int64_t>();
  return value >= 0 && static_cast<std::uint64_t>(value) <= kMaxPosition ? value : previous;
}

// Why a pull reply is more than was asked for: more records or notes than the limit sent. Such
// a reply is malformed as a whole (nothing of it is applied and the positions stay).
std::optional<std::string> beyond_limit(const JsonValue& reply) {
  for (std::string_view key : {"records", "notes"}) {
    auto it = reply.find(key);
    if (it != reply.end() && it->is_array() && it->size() > kPullLimit) {
      return fmt::format("more {} than the limit of {}", key, kPullLimit);
    }
  }
  return std::nullopt;
}

std::vector<ParkedText> to_parked(const std::vector<PulledNote>& notes) {
  std::vector<ParkedText> out;
  for (const PulledNote& note : notes) {
    if (note.body) out.push_back({note.path, *note.body});
  }
  return out;
}

std::vector<WaitingRecord> to_waiting(const std::vector<PulledRecord>& records) {
  std::vector<WaitingRecord> out;
  for (const PulledRecord& record : records) {
    out.push_back({record.device, canonical_json(record.record)});
  }
  return out;
}

// What earlier pulls kept for later: the texts whose note could not be made yet and the records
// that wait (dated ahead of this desktop's clock, or of a note that cannot be read), offered again
// before the pull's own.
struct Kept {
  std::vector<ParkedText> texts;
  std::vector<WaitingRecord> records;
};

// Marks in the cursor whether the kept file `name` holds something.
void mark_kept(SyncCursor& cursor, std::string_view name, bool holds) {
  if (holds) {
    cursor.kept_files.emplace(name);
  } else {
    cursor.kept_files.erase(std::string(name));
  }
}

// Whether the kept file `name` was read. One that cannot be read may hold what the pull would
// make over: the run fails, and nothing is pulled in until it reads or is gone. The cursor marks
// it as holding something, so that once it is gone the pull starts over; a file found gone or
// empty while marked so sets `start_over`: the positions are past what it held. The mark stays
// until a pull has kept what it holds now.
template <typename Item>
bool read_kept_file(const std::expected<std::vector<Item>, std::string>& read,
                    std::string_view name, SyncCursor& cursor, SyncOutcome& outcome,
                    bool& start_over) {
  if (!read) {
    report_wait(outcome, read.error(),
                "the pull waits for it (once it is removed, the next sync fetches "
                "again what it held)");
    mark_kept(cursor, name, true);
    return false;
  }
  if (read->empty() && cursor.kept_files.contains(std::string(name))) {
    outcome.lines.push_back(fmt::format(
        "sync: state/{} is gone or empty; the pull starts over to fetch again what it held", name));
    start_over = true;
  }
  return true;
}

// What earlier pulls kept, or none when the pull waits for a file of it.
std::optional<Kept> read_kept(const std::filesystem::path& vault, SyncCursor& cursor,
                              SyncOutcome& outcome) {
  auto texts = read_parked_texts(vault);
  auto records = read_waiting_records(vault);
  const std::set<std::string> marked = cursor.kept_files;
  bool start_over = false;
  const bool texts_read = read_kept_file(texts, kParkedTextsFile, cursor, outcome, start_over);
  const bool records_read =
      read_kept_file(records, kWaitingRecordsFile, cursor, outcome, start_over);
  if (!texts_read || !records_read) {
    // Kept now, so that the pull starts over even when the run ends before the push.
    if (cursor.kept_files != marked) save_cursor(vault, cursor, outcome);
    return std::nullopt;
  }
  if (start_over) {
    cursor.record_cursor = 0;
    cursor.note_cursor = 0;
  }
  return Kept{std::move(*texts), std::move(*records)};
}

// Writes what still waits in the kept file `name` (`items` naming its entries) when it changed,
// and marks in the cursor whether it holds something. False when it could not be written: the
// positions then stay, so the pull brings it again.
template <typename Item, typename Write>
bool keep_file(const std::filesystem::path& vault, std::string_view name, std::string_view items,
               std::vector<Item> now, const std::vector<Item>& before, Write write,
               SyncCursor& cursor, SyncOutcome& outcome) {
  std::size_t kept = now.size();
  if (now != before) {
    auto let_go = write(vault, std::move(now));
    if (!let_go) {
      outcome.lines.push_back(
          fmt::format("sync: state/{} could not be written ({}); the pull is asked for again", name,
                      let_go.error()));
      return false;
    }
    if (*let_go > 0) {
      outcome.lines.push_back(
          fmt::format("sync: {} {}(s) let go: the {}s kept for later pulls are at their limit",
                      *let_go, items, items.substr(items.find(' ') + 1)));
    }
    kept -= *let_go;
  }
  mark_kept(cursor, name, kept > 0);
  return true;
}

// The pull's reply, or none when the service could not give it: `go_on` then tells whether the
// run goes on.
std::optional<JsonValue> fetch_pull(const SyncRequest& request, const cloud::CloudClient& client,
                                    const SyncCursor& cursor, SyncOutcome& outcome, bool& go_on) {
  const std::string path = fmt::format("/sync-pull?records_after={}&notes_after={}&limit={}",
                                       cursor.record_cursor, cursor.note_cursor, kPullLimit);
  auto reply = cloud::get_from_service(client, path);
  if (reply && reply->is_object()) {
    if (auto beyond = beyond_limit(*reply))
      reply = std::unexpected(cloud::ServiceError::unreadable(*beyond));
  }
  if (!reply) {
    const SyncError error = describe_sync_failure(reply.error());
    report_service_failure(outcome, error);
    go_on = true;
    if (request.direction == SyncDirection::kPull) {
      go_on = false;
    } else if (error.offline) {
      outcome.lines.push_back("sync: the push waits for the network");
      go_on = false;
    }
    return std::nullopt;
  }
  return reply->is_object() ? std::move(*reply) : JsonValue::object();
}

// What the reconcile takes in: the texts and records earlier pulls kept, then the pull's own.
ReconcileInput pulled_input(const SyncRequest& request, const SyncCursor& cursor, Kept& kept,
                            const JsonValue& body) {
  ReconcileInput input;
  input.vault = request.vault;
  input.ctx = vault::WriteCtx{std::string(kSyncActor), request.via, request.run_id};
  input.pushed_notes = cursor.notes;
  for (ParkedText& text : kept.texts) {
    input.parked.push_back({"", std::move(text.path), std::move(text.body)});
  }
  for (WaitingRecord& record : kept.records) {
    auto value = parse_json(record.body);
    // Written by this desktop as a pulled record's canonical text: one that does not read as a
    // record is no record any pull could bring.
    if (!value || !value->is_object()) continue;
    input.waiting_records.push_back(
        {std::move(record.device), std::move(*value), record.body.size()});
  }
  input.records = read_pulled_records(body, input.lines);
  input.notes = read_pulled_notes(body, input.lines);
  return input;
}

// After the reconcile: what still waits is kept, and the positions move past what the pull
// brought unless something of it is held back. `before`: the kept texts and records as read.
void settle_pull(const SyncRequest& request, const JsonValue& body, ReconcileOutcome& reconciled,
                 const Kept& before, SyncCursor& cursor, SyncOutcome& outcome,
                 std::set<std::string>& waiting, bool& finished) {
  auto more = body.find("more");
  outcome.more = more != body.end() && more->is_boolean() && more->get<bool>();
  for (auto& [path, hash] : reconciled.placed_hashes) cursor.notes.insert_or_assign(path, hash);
  for (const std::string& path : reconciled.pushed_over) cursor.notes.erase(path);
  // The texts still parked are kept before the positions move past them.
  const bool parked_kept =
      keep_file(request.vault, kParkedTextsFile, "parked text", to_parked(reconciled.parked),
                before.texts, write_parked_texts, cursor, outcome);
  const bool waiting_kept = keep_file(request.vault, kWaitingRecordsFile, "waiting record",
                                      to_waiting(reconciled.waiting_records), before.records,
                                      write_waiting_records, cursor, outcome);
  // A record that could not be journalled, a text that could not be written, or a change that
  // waits with what depends on it, is pulled again next run: the positions stay.
  const bool held_back = reconciled.held_back() || !parked_kept || !waiting_kept;
  waiting = std::move(reconciled.waiting);
  if (held_back) return;
  finished = true;
  cursor.record_cursor = reply_position(body, "record_cursor", cursor.record_cursor);
  cursor.note_cursor = reply_position(body, "note_cursor", cursor.note_cursor);
  if (!outcome.more) cursor.pulled_to_end = true;
  save_cursor(request.vault, cursor, outcome);
}

// The pull and its reconcile. False when the run ends here. `waiting` gets the notes whose pulled
// changes wait for the next pull; `finished` whether the positions moved past what it brought.
bool pull(const SyncRequest& request, const cloud::CloudClient& client, journal::Journal& journal,
          SyncCursor& cursor, SyncOutcome& outcome, std::set<std::string>& waiting,
          bool& finished) {
  auto read = read_kept(request.vault, cursor, outcome);
  if (!read) return true;
  Kept& kept = *read;
  // Any pulled note may be a seeded one the account's text replaces: which cannot be told unread.
  if (auto seeds = read_seed_hashes(request.vault); !seeds) {
    report_wait(outcome, seeds.error(), "the pull waits for it");
    return true;
  }
  bool go_on = true;
  const std::optional<JsonValue> body = fetch_pull(request, client, cursor, outcome, go_on);
  if (!body) return go_on;
  ReconcileInput input = pulled_input(request, cursor, kept, *body);
  // As read, to tell whether the kept files changed.
  const Kept before{to_parked(input.parked), to_waiting(input.waiting_records)};
  const std::size_t kept_records = input.records.size();
  const std::size_t kept_notes = input.notes.size();
  // Reconcile journals the pulled records before it applies them to the notes, all under the
  // writer lock in one journaled write; without the lock nothing is pulled in.
  auto applied = apply_pulled_changes(std::move(input), journal);
  if (!applied) {
    outcome.lines.push_back(fmt::format("sync: nothing pulled in ({})", applied.error().text()));
    return true;
  }
  ReconcileOutcome& reconciled = *applied;
  for (auto& line : reconciled.lines) outcome.lines.push_back(std::move(line));
  for (auto& failure : reconciled.failures) outcome.failures.push_back(std::move(failure));
  outcome.lines.push_back(fmt::format(
      "sync: {} record(s) and {} note(s) down; {} applied, {} card(s), {} refused", kept_records,
      kept_notes, reconciled.fields_applied, reconciled.amend_cards, reconciled.refused));
  settle_pull(request, *body, reconciled, before, cursor, outcome, waiting, finished);
  return true;
}

// The note files directly in the eight note folders, and the folders that could not be read.
struct NoteListing {
  std::vector<std::string> paths;  // sorted
  std::set<std::string> unreadable_folders;
};

NoteListing list_sync_notes(const std::filesystem::path& vault) {
  NoteListing listing;
  for (std::string_view folder : vault::NOTE_FOLDERS) {
    const auto entries = platform::list_folder(vault / folder);
    if (entries.is_absent()) continue;
    if (entries.cannot_tell()) {
      listing.unreadable_folders.emplace(folder);
      continue;
    }
    for (const platform::FolderEntry& entry : entries.value()) {
      if (!(entry.name.size() > 3 && entry.name.ends_with(".md"))) continue;
      const std::filesystem::path path = vault / folder / platform::path_from_utf8(entry.name);
      if (entry.kind == platform::EntryKind::Link) {
        // A linked note that cannot be looked at may be there: its folder is not listed whole,
        // so no deletion is offered for anything in it.
        const platform::KindLook kind = platform::entry_kind(path);
        if (kind.cannot_tell()) listing.unreadable_folders.emplace(folder);
        if (!kind.is_there() || kind.kind() != platform::EntryKind::Regular) continue;
      } else if (entry.kind != platform::EntryKind::Regular) {
        continue;
      }
      listing.paths.push_back(fmt::format("{}/{}", folder, vault::file_name_text(path)));
    }
  }
  std::ranges::sort(listing.paths);
  return listing;
}

// The push being assembled.
class PushBatch {
 public:
  PushBatch(const SyncRequest& request, const SyncCursor& cursor, Withheld withheld,
            const journal::NotePlaces& places, std::set<std::string> waiting,
            const notes::HeldWrites& held, bool pull_finished, std::string present,
            SyncOutcome& outcome)
      : request_(request),
        cursor_(cursor),
        withheld_(std::move(withheld)),
        places_(places),
        waiting_(std::move(waiting)),
        held_(held),
        pull_finished_(pull_finished),
        present_(std::move(present)),
        outcome_(outcome),
        old_boundary_(cursor.boundary.begin(), cursor.boundary.end()),
        pushed_through_(cursor.pushed_through),
        boundary_(cursor.boundary),
        notes_(cursor.notes) {
    for (const auto& [id, path] : places.places()) given_.emplace(vault::name_case_key(path), id);
  }

  enum class Take { kSkipped, kTaken, kStop };

  // The writes to hand copies re-idd since stay here too (Withheld::keep_copy_writes).
  void keep_copy_writes(const journal::JournalRecords& records) {
    withheld_.keep_copy_writes(records);
  }
  // And so do the writes to hand copies the id repair has not reached yet.
  void keep_unrepaired_copy_writes(const journal::JournalRecords& records,
                                   const vault::VaultNotes& notes, journal::Journal& journal) {
    withheld_.keep_unrepaired_copy_writes(records, notes, places_, journal);
  }

  bool records_full() const { return records_.size() >= kPushRecordLimit || records_stopped_; }

  // One journal record; a late one (appended after the last push but dated before it) never
  // moves pushed_through.
  Take offer_record(const journal::JournalRecord& record, bool late) {
    if (records_full()) return Take::kStop;
    const auto path = record.text(journal::JournalRecord::Text::Path);
    if (withheld_.waits_for_repair(record)) {
      hold_cursor_at(record.ts());
      return Take::kSkipped;
    }
    if (withheld_.keeps_record(record) || !path || !syncable(*path)) return Take::kSkipped;
    const auto op = record.text(journal::JournalRecord::Text::Op);
    const auto actor = record.text(journal::JournalRecord::Text::Actor);
    if (!op || op->empty() || !actor || actor->empty()) {
      outcome_.lines.push_back(
          "sync: one journal record has no usable op/actor; it stays in the "
          "journal");
      return Take::kSkipped;
    }
    std::string text = canonical_json(record.json());
    std::string hash = sha256_hex(text);
    if (old_boundary_.contains(hash)) return Take::kSkipped;
    if (text.size() > kMaxRecordBytes) {
      outcome_.lines.push_back(fmt::format(
          "sync: one journal record is too large to send ({} bytes); it stays in the journal",
          text.size()));
      return Take::kSkipped;
    }
    JsonValue item = {{"body", std::move(text)}, {"hash", hash}};
    const std::size_t size = canonical_json(item).size();
    if (bytes_ + size > kPushByteLimit) {
      records_stopped_ = true;
      return Take::kStop;
    }
    const std::string_view ts = record.ts();
    if (!late && !cursor_held_ && ts <= present_) {
      if (ts != pushed_through_) {
        pushed_through_ = std::string(ts);
        boundary_ = {hash};
      } else {
        boundary_.push_back(hash);
      }
    }
    records_.push_back(std::move(item));
    bytes_ += size;
    return Take::kTaken;
  }

  void offer_notes(const NoteListing& listing, const SeedHashes& seeds) {
    if (account_unseen()) return;
    for (const std::string& path : listing.paths) {
      if (note_items_full()) break;
      if (!syncable(path)) {
        outcome_.lines.push_back(
            fmt::format("sync: {} has a name the account cannot store (letters, digits, spaces "
                        "and . _ - only); it stays on this machine until it is renamed",
                        path));
        continue;
      }
      if (withheld_.keeps_path(path)) {
        notes_.erase(path);
        continue;
      }
      if (waits(path)) continue;
      // A note archived here goes up with the marker of the path it left, which waits as long as
      // the pull has not moved past this desktop's own earlier texts.
      if (!pull_finished_ && path.starts_with("archive/") && !cursor_.notes.contains(path)) {
        continue;
      }
      const std::filesystem::path file = request_.vault / platform::path_from_utf8(path);
      if (auto seed = seeds.find(path); seed != seeds.end()) {
        auto bytes = vault::read_file_bytes(file);
        if (bytes && sha256_hex(*bytes) == seed->second) continue;
      }
      auto text = vault::read_note(file);
      if (!text) {
        outcome_.lines.push_back(
            fmt::format("sync: {} could not be read; it stays on this machine", path));
        continue;
      }
      if (is_sync_card_text(*text)) {
        notes_.erase(path);
        continue;
      }
      if (text->empty() || text->find('\0') != std::string::npos) {
        outcome_.lines.push_back(
            fmt::format("sync: {} is empty or contains a character the account cannot store; it "
                        "stays on this machine until it has real content",
                        path));
        continue;
      }
      if (text->size() > kMaxNoteBytes) {
        outcome_.lines.push_back(
            fmt::format("sync: {} is too large to send ({} bytes); it stays on this machine", path,
                        text->size()));
        continue;
      }
      std::string hash = sha256_hex(*text);
      if (auto known = notes_.find(path); known != notes_.end() && known->second == hash) continue;
      if (!at_its_place(path, *text)) continue;
      JsonValue item = {{"body", std::move(*text)}, {"path", path}};
      if (!take_note_item(std::move(item))) break;
      notes_[path] = std::move(hash);
    }
  }

  void offer_deletions(const NoteListing& listing) {
    // A pull asked for again brings this desktop's own earlier texts once more, and a text of a
    // note removed here is passed over only while the cursor still holds the note's entry: no
    // marker goes up (which forgets it) until a pull has moved past them.
    if (!pull_finished_ || account_unseen()) return;
    for (const auto& [path, hash] : cursor_.notes) {
      if (note_items_full()) break;
      if (std::ranges::binary_search(listing.paths, path)) continue;
      if (waits(path)) continue;
      if (withheld_.keeps_path(path)) {
        notes_.erase(path);
        continue;
      }
      if (listing.unreadable_folders.contains(path.substr(0, path.find('/')))) continue;
      if (!syncable(path)) {
        outcome_.lines.push_back(fmt::format(
            "sync: {} in the cursor is not a name the account can store; dropped without sending",
            path));
        notes_.erase(path);
        continue;
      }
      if (!take_note_item({{"deleted", true}, {"path", path}})) break;
      notes_.erase(path);
    }
  }

  JsonValue request_body(std::string device) const {
    return {{"device", std::move(device)}, {"records", records_}, {"notes", note_items_}};
  }

  // The cursor after an acknowledged push.
  SyncCursor next_cursor(std::map<std::string, std::int64_t> pushed_files) const {
    SyncCursor next = cursor_;
    next.pushed_through = pushed_through_;
    next.boundary = boundary_;
    next.notes = notes_;
    next.pushed_files = std::move(pushed_files);
    return next;
  }

 private:
  bool note_items_full() const { return note_items_.size() >= kPushNoteLimit || notes_stopped_; }

  // A write kept back until the id repair tells whose it is is offered again by every push until
  // then: the next push starts no later than it (what is sent again meanwhile, the account and
  // every pull know by its hash).
  void hold_cursor_at(std::string_view ts) {
    if (!pushed_through_.empty() && ts < pushed_through_) {
      pushed_through_ = std::string(ts);
      boundary_.clear();
    }
    cursor_held_ = true;
  }

  // Whether this run's pull stopped short of the account's end ("more to come"). A note item
  // replaces whatever the account holds at its path, and what it holds there now may be another
  // note's text this desktop has not pulled yet (a note another desktop made at a name a hand
  // rename here took meanwhile): sent now, that note's text would be gone from the account, and
  // no desktop that has not got it yet would ever get it. The records go up (they only add); the
  // texts and markers go once the pull has seen everything the account holds, at the next slot.
  bool account_unseen() const { return outcome_.more; }

  // Whether the pull's changes of the note wait, or an unfinished write holds it back: until they
  // land its text lacks a change the journal already holds, and its absence is no deletion. When
  // state/ or a copy cannot be read, no note can be said to be free of one.
  bool waits(const std::string& path) const {
    return waiting_.contains(path) || !held_.unknown.empty() || held_.held_by(path);
  }

  // Whether the text may go up as the account's text at `path`: the account holds each note's
  // text at the place the records give it, so a note elsewhere (its move not made here yet, or a
  // copy), and a note without an id, or one no record places at a name the records give another
  // note, would put a text over that note's, and a desktop joining later would never get it.
  bool at_its_place(const std::string& path, const std::string& text) {
    // A text that does not read as a note says nothing of its id, and every other desktop would
    // refuse it: the account keeps the last one that read.
    if (pulled_text_unreadable(text)) {
      outcome_.lines.push_back(fmt::format(
          "sync: {} cannot be read as a note; it stays on this machine until it does", path));
      return false;
    }
    const auto id = note_id_of_text(text);
    // A note without an id is known to no record: every desktop that pulled it would give it an
    // id of its own and journal it as its student's. It goes up once a planning run here has
    // given it its id and journaled its create.
    if (!id || !vault::is_note_id(*id)) {
      outcome_.lines.push_back(fmt::format(
          "sync: {} has no id yet; it stays on this machine until a planning run gives it one",
          path));
      return false;
    }
    if (const std::string* place = places_.place(*id)) {
      // On Windows a note may keep another letter case of its name, which is that name there.
      if (vault::name_case_key(*place) == vault::name_case_key(path)) return true;
      outcome_.lines.push_back(
          fmt::format("sync: {} stays on this machine until it is at {}, where its records put it",
                      path, *place));
      return false;
    }
    const auto given = given_.find(vault::name_case_key(path));
    if (given == given_.end() || *id == given->second) return true;
    outcome_.lines.push_back(fmt::format(
        "sync: {} stays on this machine: its name is another note's ({}) on the account", path,
        given->second));
    return false;
  }

  bool take_note_item(JsonValue item) {
    const std::size_t size = canonical_json(item).size();
    if (bytes_ + size > kPushByteLimit) {
      notes_stopped_ = true;
      return false;
    }
    note_items_.push_back(std::move(item));
    bytes_ += size;
    return true;
  }

  bool syncable(std::string_view path) {
    auto [it, fresh] = syncable_.try_emplace(std::string(path), false);
    if (fresh) it->second = is_syncable_path(request_.vault, path);
    return it->second;
  }

  const SyncRequest& request_;
  const SyncCursor& cursor_;
  Withheld withheld_;
  const journal::NotePlaces& places_;
  // The notes the records give a name, by the name's case key.
  std::unordered_map<std::string, std::string> given_;
  // Notes whose pulled changes wait: neither their text nor their removal goes up until the pull
  // has applied them (a note removed on another desktop never comes back from this one).
  std::set<std::string> waiting_;
  const notes::HeldWrites& held_;
  // Whether this run's pull (when it made one) moved its positions past what it brought.
  bool pull_finished_;
  std::string present_;
  SyncOutcome& outcome_;
  std::unordered_set<std::string> old_boundary_;
  std::string pushed_through_;
  std::vector<std::string> boundary_;
  std::map<std::string, std::string> notes_;
  JsonValue records_ = JsonValue::array();
  JsonValue note_items_ = JsonValue::array();
  std::size_t bytes_ = 0;
  bool records_stopped_ = false;
  bool notes_stopped_ = false;
  bool cursor_held_ = false;  // pushed_through stays where a write waiting for the repair needs it
  std::unordered_map<std::string, bool> syncable_;
};

// Records appended to the day files since the last push but dated before pushed_through (a hand
// edit that a planning run detected late is journalled at the file's own time). Returns how far
// each day file has now been read.
std::map<std::string, std::int64_t> offer_late_records(const journal::Journal& journal,
                                                       const SyncCursor& cursor, PushBatch& batch,
                                                       SyncOutcome& outcome) {
  std::map<std::string, std::int64_t> read_through =
      cursor.pushed_files.value_or(std::map<std::string, std::int64_t>{});
  const bool baseline_only = !cursor.pushed_files || cursor.pushed_through.empty();
  for (const auto& file : journal::list_journal_day_files(journal.folder)) {
    const std::string name = file.filename().string();
    if (baseline_only) {
      // Everything up to now is covered by the records dated from pushed_through on.
      // A file that cannot be looked at keeps no baseline, as one that is not there.
      if (const auto stamps = platform::regular_file_stamps(file); stamps.is_there()) {
        read_through[name] = static_cast<std::int64_t>(stamps.value().size);
      }
      continue;
    }
    if (batch.records_full()) break;
    const auto known = read_through.find(name);
    // A file whose size cannot be told is read again.
    const auto stamps = platform::regular_file_stamps(file);
    if (stamps.is_there() && known != read_through.end() &&
        static_cast<std::int64_t>(stamps.value().size) == known->second) {
      continue;  // nothing appended since
    }
    auto bytes = vault::read_file_bytes(file);
    // Its position stays where it was: the records appended to it go up once it reads.
    if (!bytes) {
      report_wait(
          outcome,
          journal::journal_gap_text(journal::journal_day_file_gap(journal, file, bytes.error())),
          "its records wait for the next push");
      continue;
    }
    std::size_t pos =
        known == read_through.end()
            ? 0
            : std::min<std::size_t>(static_cast<std::size_t>(known->second), bytes->size());
    bool stopped = false;
    while (true) {
      const std::size_t nl = bytes->find('\n', pos);
      if (nl == std::string::npos) break;
      std::string_view line(bytes->data() + pos, nl - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      auto record = journal::JournalRecord::from_line(line);
      if (record && record->ts() < cursor.pushed_through &&
          batch.offer_record(*record, true) == PushBatch::Take::kStop) {
        stopped = true;
        break;
      }
      pos = nl + 1;
    }
    read_through[name] = static_cast<std::int64_t>(pos);
    if (stopped) break;
  }
  return read_through;
}

void push(const SyncRequest& request, const cloud::CloudClient& client, journal::Journal& journal,
          const SyncCursor& cursor, std::set<std::string> waiting, bool pull_finished,
          SyncOutcome& outcome) {
  const std::string device = sync_device_id(request.account_id, journal::device_name());
  const NoteListing listing = list_sync_notes(request.vault);
  const notes::HeldWrites held = notes::held_writes(request.vault);
  journal::invalidate_journal_cache(journal);
  // Where the notes are and which stay here, from the view the journal feeds. Records the
  // missing day file holds would be passed over for good once the cursor moves past them: the
  // push waits for a whole read.
  const auto view = journal::whole_places_view(journal);
  if (!view) {
    report_wait(outcome, journal::journal_gap_text(view.error()), "the push waits for it");
    return;
  }
  // The seeded notes never edited here are not pushed: which they are cannot be told unread.
  auto seeds = cursor.pulled_to_end ? std::expected<SeedHashes, std::string>(SeedHashes{})
                                    : read_seed_hashes(request.vault);
  if (!seeds) {
    report_wait(outcome, seeds.error(), "the push waits for it");
    return;
  }
  const journal::NotePlaces places = (*view)->places(journal::device_name());
  PushBatch batch(
      request, cursor,
      Withheld::find(request.vault, listing.paths, (*view)->place_records(), cursor.withheld_ids),
      places, std::move(waiting), held, pull_finished,
      journal::format_utc_timestamp(platform::now()), outcome);

  auto pushed_files = offer_late_records(journal, cursor, batch, outcome);
  // The records from where the last push stopped: all of them before the first push.
  const journal::JournalRead since =
      cursor.pushed_through.empty()
          ? journal::load_journal_records(journal)
          : journal::load_journal_records(journal, std::string_view(cursor.pushed_through));
  if (since.gap) {
    report_wait(outcome, journal::journal_gap_text(*since.gap), "the push waits for it");
    return;
  }
  batch.keep_copy_writes(*since.records);
  // Which notes carry an id twice tells a copy's write from the note's: a listing that fails
  // cannot tell, and the push waits for it.
  const auto notes = vault::VaultNotes::list(request.vault);
  if (!notes) {
    report_wait(outcome, notes.error(), "the push waits for it");
    return;
  }
  batch.keep_unrepaired_copy_writes(*since.records, *notes, journal);
  for (const journal::JournalRecord& record : *since.records) {
    if (batch.offer_record(record, false) == PushBatch::Take::kStop) break;
  }
  batch.offer_notes(listing, *seeds);
  batch.offer_deletions(listing);

  auto reply = cloud::post_to_service(client, "/sync-push", batch.request_body(device));
  if (!reply) {
    report_service_failure(outcome, describe_sync_failure(reply.error()));
    return;
  }
  auto count = [&](std::string_view key) {
    if (!reply->is_object()) return std::int64_t{0};
    auto it = reply->find(key);
    return it == reply->end() ? std::int64_t{0} : std::max<std::int64_t>(0, integer_or_zero(*it));
  };
  outcome.lines.push_back(
      fmt::format("sync: {} record(s) and {} note(s) up", count("records"), count("notes")));
  save_cursor(request.vault, batch.next_cursor(std::move(pushed_files)), outcome);
}

}  // namespace

SyncDirection parse_sync_direction(std::string_view text) {
  if (text == "pull") return SyncDirection::kPull;
  if (text == "push") return SyncDirection::kPush;
  return SyncDirection::kBoth;
}

void run_sync(const SyncRequest& request, const cloud::CloudClient& client, SyncOutcome& outcome) {
  auto read = read_sync_cursor(request.vault);
  // Without the cursor the pull would start over and the push would not know what went up.
  if (!read) {
    report_wait(outcome, read.error(), "the sync waits for it");
    return;
  }
  SyncCursor cursor = std::move(*read);
  journal::Journal journal = journal::journal_open(request.vault);
  // What the student moved or removed outside the engine is journaled first: the pull then places
  // every note by records that know of it, and the push sends those records.
  for (std::string& line : journal_hand_moves(request.vault, journal)) {
    outcome.lines.push_back(std::move(line));
  }
  bool go_on = true;
  std::set<std::string> waiting;
  // A push alone asks for no pull, and its markers go up as they always did.
  bool pull_finished = request.direction == SyncDirection::kPush;
  if (request.direction != SyncDirection::kPush) {
    go_on = pull(request, client, journal, cursor, outcome, waiting, pull_finished);
  }
  if (go_on && request.direction != SyncDirection::kPull) {
    push(request, client, journal, cursor, std::move(waiting), pull_finished, outcome);
  }
  if (outcome.more) outcome.lines.push_back("sync: more to come — the next slot continues");
}

}  // namespace brisol::sync
