#include "sync/sync_fields.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "approvals/amendments.hpp"
#include "journal/edit_time.hpp"
#include "journal/id_keepers.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_order.hpp"
#include "journal/journal_reader.hpp"
#include "journal/places_view.hpp"
#include "journal/record_clock.hpp"
#include "notes/judge_once.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "platform/file_kind.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "sync/sync_rules.hpp"
#include "text/canonical_json.hpp"
#include "text/literals.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::sync {

namespace {

constexpr std::string_view kReconcileActor = "system:reconcile";

std::string text_of(const JsonValue& record, std::string_view key) {
  return json_str_field(record, key).value_or("");
}

// A frontmatter field as JSON; a missing one is null.
JsonValue field_json(const YamlValue& frontmatter, std::string_view field) {
  const YamlValue* value = get_field(frontmatter, field);
  return value == nullptr ? JsonValue(nullptr) : yaml_to_json_value(*value);
}

// The note a group's records speak of, found by its id wherever it is: of several notes carrying
// the id, the one the id repair leaves the id with (the others are copies, a hand copy standing at
// the note's place included, and never take the note's writes); else the one at the place the
// records give it, else a live copy before an archived one (an archived copy is what another
// desktop sent, and writes made there before the archive already reached it).
struct GroupNote {
  std::string rel;
  std::filesystem::path file;
  Note note;
};

// None when no note carries the id here, or the one that does will never read (its frontmatter
// is broken): the group's records stay journaled only. The note's path when it cannot be read
// now (a read that failed): the group waits for it.
std::expected<std::optional<GroupNote>, std::string> find_group_note(const FieldPhase& phase,
                                                                     journal::Journal& journal,
                                                                     const std::string& id) {
  const std::vector<std::string> holders = phase.notes->holders(id);
  if (holders.empty()) return std::nullopt;
  auto chosen = holders.end();
  // Several carry the id (a copy made by hand, at the note's place or away from it while a pulled
  // move waits on it): the write is the note's that the id repair keeps, archived or not, never a
  // copy's the repair re-ids.
  if (holders.size() > 1) {
    if (const auto keepers = journal::shared_id_keepers(journal, id, holders, *phase.places)) {
      chosen = std::ranges::find_if(holders, [&](const std::string& rel) {
        return std::ranges::find(*keepers, rel) != keepers->end();
      });
    }
  }
  const std::string* place = phase.places->place(id);
  if (chosen == holders.end() && place != nullptr) chosen = std::ranges::find(holders, *place);
  const auto live = [](const std::string& rel) { return !rel.starts_with("archive/"); };
  if (chosen == holders.end()) chosen = std::ranges::find_if(holders, live);
  if (chosen == holders.end()) chosen = holders.begin();
  if (phase.replaced_paths.contains(*chosen)) return std::nullopt;
  const std::filesystem::path file = phase.vault / platform::path_from_utf8(*chosen);
  const auto text = vault::read_note(file);
  if (!text) {
    if (text.error().kind == NoteError::Kind::Io && !vault::path_presence(file).is_absent()) {
      return std::unexpected(*chosen);
    }
    return std::nullopt;
  }
  auto note = vault::parse_note(*text);
  if (!note || get_field_text(note->frontmatter, "id") != id) return std::nullopt;
  return GroupNote{*chosen, file, std::move(*note)};
}

// A write of the student's outside the engine, standing for a value no local record explains.
JsonValue external_write(const std::string& ts, const std::string& field, JsonValue old_value,
                         JsonValue new_value) {
  return {{"ts", ts},
          {"device", "upstream"},
          {"seq", 0},
          {"actor", "student"},
          {"via", "external"},
          {"field", field},
          {"old", std::move(old_value)},
          {"new", std::move(new_value)}};
}

struct Decided {
  std::string field;
  std::optional<JsonValue> apply;  // the account's value to write
  bool conflicted = false;
  FirstWriteKey first;  // of the chain's first write
};

// The pending sync amend cards for the note, in path order, that name one of `fields`.
struct SyncCard {
  std::filesystem::path file;
  std::string rel;
  YamlMapping changes;
  std::vector<std::string> fields;  // its changes' keys, in card order
};

// A card names its note by `target_id` as well as by path: a card filed before the note moved
// is still this note's.
std::vector<SyncCard> pending_sync_cards(const FieldPhase& phase, const std::string& target,
                                         const std::string& note_id,
                                         const std::set<std::string>& fields) {
  std::vector<SyncCard> cards;
  for (const auto& file : vault::list_md_paths(phase.vault / "approvals")) {
    auto card = vault::load_note(file);
    if (!card) continue;
    const YamlValue& fm = card->frontmatter;
    const std::string status = get_text_or_empty(fm, "status");
    const auto id = get_field_text(fm, "id");
    const YamlValue* changes = get_field(fm, "changes");
    if (get_text_or_empty(fm, "type") != "approval" || get_text_or_empty(fm, "kind") != "amend" ||
        (status != "pending" && status != "snoozed") ||
        get_text_or_empty(fm, "created_by") != kSyncActor ||
        (get_text_or_empty(fm, "target") != target &&
         get_text_or_empty(fm, "target_id") != note_id) ||
        !id || !phase.sync_created_ids.contains(*id) || changes == nullptr ||
        !changes->is_mapping()) {
      continue;
    }
    SyncCard sync_card{file, vault::vault_rel_path(phase.vault, file), changes->as_mapping(), {}};
    bool names_one = false;
    for (const std::string& key : list_mapping_keys(sync_card.changes)) {
      names_one = names_one || fields.contains(key);
      sync_card.fields.push_back(key);
    }
    if (names_one) cards.push_back(std::move(sync_card));
  }
  return cards;
}

JsonValue changes_json(const std::vector<notes::ProposedChange>& changes) {
  JsonValue out = JsonValue::object();
  for (const notes::ProposedChange& c : changes) out[c.field] = {{"from", c.from}, {"to", c.to}};
  return out;
}

std::string joined_fields(const std::vector<std::string>& fields) {
  return fmt::format("{}", fmt::join(fields, "`, `"));
}

class GroupReconcile {
 public:
  GroupReconcile(const FieldPhase& phase, notes::JournaledWrite& write, ReconcileOutcome& out)
      : phase_(phase),
        write_(write),
        journal_(write.journal()),
        out_(out),
        here_(journal::device_name()) {}

  void run(const std::string& id, const std::vector<JsonValue>& group, GroupNote target) {
    target_ = std::move(target);
    id_ = id;
    const std::map<std::string, std::vector<JsonValue>> chains = set_chains(group);
    if (chains.empty()) return;
    forget_earlier_group();
    const auto local = local_fold(id, group);
    if (!local) return;
    const auto modified = hand_edit_stamp(id);
    if (!modified) return;
    Decisions decisions;
    for (const auto& [field, chain] : chains) {
      decisions.decided.push_back(decide(id, field, chain, *local, *modified, decisions));
    }
    write_decisions(decisions);
    settle_amend_cards(decisions.decided);
    hold_carded_values(id, decisions.decided);
  }

 private:
  // What the group comes to: each field's decision, and the records that say which write won.
  struct Decisions {
    std::vector<Decided> decided;
    std::vector<JsonValue> supersedes;
  };

  // The group's sets by field, each chain in journal order.
  static std::map<std::string, std::vector<JsonValue>> set_chains(
      const std::vector<JsonValue>& group) {
    std::map<std::string, std::vector<JsonValue>> chains;
    for (const JsonValue& record : group) {
      const auto field = json_str_field(record, "field");
      if (journal::journal_op_of(record) == journal::JournalOp::Set && field && !field->empty()) {
        chains[*field].push_back(record);
      }
    }
    for (auto& [field, chain] : chains) {
      std::ranges::stable_sort(chain, [](const JsonValue& a, const JsonValue& b) {
        return journal_record_order(a) < journal_record_order(b);
      });
    }
    return chains;
  }

  // What the last group's local records left behind is not this group's.
  void forget_earlier_group() {
    local_create_.reset();
    placed_.reset();
    ever_set_.clear();
    held_for_.clear();
    held_ = {};
    now_ms_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::now().time_since_epoch())
            .count();
  }

  // A hand edit of the note takes part as the student's write at the file's time. The system's
  // own stamp: the Windows C++ library's file times hold whole seconds only. Stamps that cannot
  // be read leave the edit's time untold: the note's pulled changes wait for the next sync.
  std::optional<std::string> hand_edit_stamp(const std::string& id) {
    const platform::Look<platform::FileStamps> stamps = platform::file_stamps(target_.file);
    if (!stamps.is_there()) {
      if (stamps.cannot_tell()) out_.wait_for(target_.rel, id);
      return std::nullopt;
    }
    // The student edited after seeing this note's records held here: the edit counts just after
    // them when the two clocks disagree, as the hand-edit pass will journal it.
    return held_.stamp(journal::hand_edit_ts(stamps.value(), platform::now()), now_ms_, id);
  }

  // The field's pulled chain against the value here: the account's value is written when the
  // chain goes on from it, else the later of the two writes wins and a record says so.
  Decided decide(const std::string& id, const std::string& field,
                 const std::vector<JsonValue>& chain, const journal::JournalFieldFold& fold,
                 const std::string& modified, Decisions& decisions) {
    const JsonValue current = field_json(target_.note.frontmatter, field);
    const JsonValue first_old = journal::get_journal_value(chain.front(), "old");
    const JsonValue& last = chain.back();
    auto candidate = fold.find({id, field});
    const bool explained =
        candidate != fold.end() && json_equal(candidate->second.member("new"), current);
    // The chain goes on from the value here, unless the set here that made it is the later
    // write: the desktop that made the chain took that set for a conflict and let it win, and
    // so does this one. A note's create is no such write: its values are where every
    // desktop's chain starts.
    const bool later_set_here =
        explained && candidate->second.op_is(journal::JournalOp::Set) &&
        journal_record_order(candidate->second.json()) > journal_record_order(last);
    // A note this desktop's pull made from the account's text, holding this value as the text
    // gave it: the value is the account's as well, never a write of this desktop's, and the
    // account's latest write of the field stands.
    const bool as_placed = !explained && placed_ && json_equal(placed_value(field), current);
    if ((json_equal(current, first_old) && !later_set_here) || as_placed) {
      return {field, std::optional<JsonValue>(journal::get_journal_value(last, "new")), false,
              first_write_order(chain.front())};
    }
    const JsonValue competitor = explained ? candidate->second.json()
                                           : unexplained_competitor(field, candidate == fold.end(),
                                                                    current, first_old, modified);
    const bool account_wins = journal_record_order(last) >= journal_record_order(competitor);
    decisions.supersedes.push_back(account_wins ? supersede(id, field, competitor, last)
                                                : supersede(id, field, last, competitor));
    std::optional<JsonValue> apply;
    if (account_wins) apply = journal::get_journal_value(last, "new");
    return {field, std::move(apply), true, first_write_order(chain.front())};
  }

  // The write the pulled chain meets when no record here explains the value. `unfolded`: no
  // record here wrote the field.
  JsonValue unexplained_competitor(const std::string& field, bool unfolded,
                                   const JsonValue& current, const JsonValue& first_old,
                                   const std::string& modified) const {
    if (auto held = held_for_.find(field); held != held_for_.end()) {
      // The note keeps this value only while a sync amend card proposes the write that won
      // over it: that write is what the pulled one meets. A later one is proposed in its stead;
      // an earlier one leaves the card as it is. Neither is the student's edit.
      return held->second;
    }
    if (unfolded && current.is_null() && local_create_ && !ever_set_.contains(field)) {
      // Never set here and absent as the note was created: the create explains the absence.
      // Taking it for a hand edit dated by the file's time would let any later write of
      // another field here beat the other desktop's real write, and the desktops would differ.
      return created_without(*local_create_, field);
    }
    return external_write(modified, field, first_old, current);
  }

  // The records that say which write won, then the account's values written to the note.
  void write_decisions(const Decisions& decisions) {
    const std::vector<notes::FieldPair> pairs = changes_to_write(decisions.decided);
    for (const JsonValue& record : decisions.supersedes) {
      if (write_.append_as_given(record)) {
        ++out_.supersedes;
      } else {
        out_.unfinished = true;
      }
    }
    if (pairs.empty()) return;
    auto written = notes::set_note_fields(phase_.vault, target_.rel, pairs, phase_.ctx, journal_,
                                          notes::SetOptions{});
    if (written) {
      out_.fields_applied += pairs.size();
      out_.fields_written.insert(target_.rel);
    } else {
      out_.unfinished = true;
      out_.lines.push_back(
          fmt::format("sync: {} could not be written ({})", target_.rel, written.error().text()));
    }
    if (auto reloaded = vault::load_note(target_.file)) target_.note = std::move(*reloaded);
  }

  // This note's records here that can explain its current values, folded by field.
  // None when a day file could not be read (it may hold the very write that explains a value):
  // the group waits, and the pull is asked for again.
  std::optional<journal::JournalFieldFold> local_fold(const std::string& id,
                                                      const std::vector<JsonValue>& group) {
    std::unordered_set<std::string> pulled;
    for (const JsonValue& record : group) pulled.insert(sha256_hex(canonical_json(record)));
    const auto records = journal::journal_records_for(journal_, id);
    if (!records) {
      out_.journal_unread(records.error());
      return std::nullopt;
    }
    journal::JournalRecords local;
    // Of each field: the latest write by anyone but the sync (what a card of the sync's
    // proposes), and whether the sync's latest word on it here holds the note's value.
    std::map<std::string, JsonValue> latest_write;
    std::map<std::string, JsonValue> holding;
    for (const journal::JournalRecord& record : *records) {
      const JsonValue json = record.json();
      if (pulled.contains(sha256_hex(canonical_json(json)))) continue;
      held_.saw(record.ts(), record.device() == here_, now_ms_, id);
      const auto field = record.text(journal::JournalRecord::Text::Field);
      if (record.op_is(journal::JournalOp::Set) && field) ever_set_.emplace(*field);
      const bool by_sync = record.text_is(journal::JournalRecord::Text::Actor, kSyncActor);
      if (record.op_is(journal::JournalOp::Set) && field && !field->empty()) {
        if (!by_sync) {
          auto [at, fresh] = latest_write.try_emplace(std::string(*field), json);
          if (!fresh && journal_record_order(at->second) < journal_record_order(json)) {
            at->second = json;
          }
        }
        if (by_sync && record.device() == here_ && is_hold(json)) {
          if (json_equal(record.member("new"), field_json(target_.note.frontmatter, *field))) {
            holding.insert_or_assign(std::string(*field), json);
          } else {
            holding.erase(std::string(*field));
          }
        } else if (by_sync || record.device() == here_) {
          // A value written here since (the sync's placing of a pulled write, a command, a
          // journaled hand edit, an answered card) is no longer held.
          holding.erase(std::string(*field));
        }
      } else if (record.op_is(journal::JournalOp::Create) && record.device() == here_) {
        holding.clear();
      }
      if (by_sync) {
        if (record.op_is(journal::JournalOp::Create) && record.new_is_object() &&
            record.device() == here_) {
          placed_ = json;
        }
        continue;
      }
      // Another desktop's write that a later one here has replaced explains nothing.
      if (record.op_is(journal::JournalOp::Set) && field && !field->empty() &&
          record.device() != here_ &&
          !json_equal(record.member("new"), field_json(target_.note.frontmatter, *field))) {
        continue;
      }
      if (record.op_is(journal::JournalOp::Create) && record.new_is_object()) {
        local_create_ = json;
      }
      local.push_back(record);
    }
    for (auto& [field, hold] : holding) {
      auto write = latest_write.find(field);
      held_for_.emplace(field, write != latest_write.end() ? write->second : std::move(hold));
    }
    return journal::fold_journal_by_field(local);
  }

  // A record of the sync's that says the note keeps its value (hold_carded_values).
  static bool is_hold(const JsonValue& record) {
    return json_equal(journal::get_journal_value(record, "old"),
                      journal::get_journal_value(record, "new"));
  }

  // The value the pull's placing of the note gave `field` (null when its text had none).
  JsonValue placed_value(const std::string& field) const {
    const JsonValue& made = (*placed_)["new"];
    auto at = made.find(field);
    return at == made.end() ? JsonValue(nullptr) : *at;
  }

  // The account's later value of an amendable field that waits for its card is not written, and
  // the journal's latest record of the field is then the account's: a record of the sync's says
  // the note keeps its value, so that no later pass takes that value for the student's edit.
  void hold_carded_values(const std::string& id, const std::vector<Decided>& decided) {
    std::vector<JsonValue> holds;
    for (const Decided& d : decided) {
      if (!d.conflicted || !d.apply || !is_sync_amendable(target_.rel, d.field)) continue;
      const JsonValue now = field_json(target_.note.frontmatter, d.field);
      if (json_equal(now, *d.apply)) continue;
      holds.push_back(hold_record(id, d.field, now));
    }
    append_holds(holds);
  }

  // A record of the sync's that the note keeps `field`'s value `now`.
  JsonValue hold_record(const std::string& id, const std::string& field, const JsonValue& now) {
    journal::JournalEntry entry =
        journal::journal_entry(phase_.ctx, journal::JournalOp::Set, target_.rel);
    entry.id = id;
    entry.field = field;
    entry.old_value = now;
    entry.new_value = now;
    return journal::build_journal_record(entry);
  }

  void append_holds(std::vector<JsonValue>& holds) {
    if (holds.empty()) return;
    if (!write_.append(std::span<JsonValue>(holds))) out_.unfinished = true;
  }

  // The create record as the write of one field it left out: null, at the create's time.
  static JsonValue created_without(const JsonValue& create, const std::string& field) {
    JsonValue split = JsonValue::object();
    for (const auto& [member, value] : create.items()) {
      if (member != "new") split[member] = value;
    }
    split["field"] = field;
    split["old"] = nullptr;
    split["new"] = nullptr;
    return split;
  }

  JsonValue supersede(const std::string& id, const std::string& field, const JsonValue& loser,
                      const JsonValue& winner) const {
    journal::JournalEntry entry;
    entry.ts = std::max(text_of(loser, "ts"), text_of(winner, "ts"));
    entry.device = here_;
    entry.actor = std::string(kReconcileActor);
    entry.via = phase_.ctx.via;
    entry.op = journal::JournalOp::Supersede;
    entry.id = id;
    entry.path = target_.rel;
    entry.field = field;
    entry.old_value = conflict_identity(loser);
    entry.new_value = conflict_identity(winner);
    return journal::build_journal_record(entry);
  }

  // The pairs to write: every value to apply except a conflicted amendable one (a card proposes
  // it). Each literal is one line that reads back as the pulled value, or the field is refused.
  std::vector<notes::FieldPair> changes_to_write(const std::vector<Decided>& decided) {
    // Written in the order the other desktop first wrote them, so that fields new to the note
    // stand in the same order on every desktop.
    std::vector<const Decided*> in_write_order;
    for (const Decided& d : decided) in_write_order.push_back(&d);
    std::ranges::stable_sort(
        in_write_order, [](const Decided* a, const Decided* b) { return a->first < b->first; });
    std::vector<notes::FieldPair> pairs;
    for (const Decided* entry : in_write_order) {
      const Decided& d = *entry;
      if (!d.apply) continue;
      const bool amendable = is_sync_amendable(target_.rel, d.field);
      if (d.conflicted && amendable) continue;
      if (d.conflicted) {
        out_.lines.push_back(fmt::format(
            "sync: {} — both machines set `{}`; the later write won and the other is in the "
            "journal",
            target_.rel, d.field));
      }
      auto literal = one_line_literal(*d.apply);
      if (!literal) {
        out_.lines.push_back(fmt::format(
            "sync: {} could not be written (the pulled value of `{}` has no one-line form that "
            "reads back the same)",
            target_.rel, d.field));
        continue;
      }
      pairs.push_back({d.field, std::move(*literal)});
    }
    return pairs;
  }

  void settle_amend_cards(const std::vector<Decided>& decided) {
    std::set<std::string> amendable;
    for (const Decided& d : decided) {
      if (d.apply && is_sync_amendable(target_.rel, d.field)) amendable.insert(d.field);
    }
    if (amendable.empty()) return;
    const YamlValue& fm = target_.note.frontmatter;
    std::vector<notes::ProposedChange> changes;
    for (const Decided& d : decided) {
      if (!d.conflicted || !amendable.contains(d.field)) continue;
      JsonValue now = field_json(fm, d.field);
      if (!json_equal(now, *d.apply)) changes.push_back({d.field, std::move(now), *d.apply});
    }
    std::vector<SyncCard> cards = pending_sync_cards(phase_, target_.rel, id_, amendable);
    std::set<std::string> carried;
    for (const SyncCard& card : cards) {
      for (const auto& [key, entry] : card.changes) {
        const auto field = field_text(key);
        if (!field || amendable.contains(*field) || carried.contains(*field) ||
            !is_sync_amendable(target_.rel, *field) || !entry.is_mapping()) {
          continue;
        }
        const YamlValue* from = get_field(entry, "from");
        const YamlValue* to = get_field(entry, "to");
        if (from == nullptr || to == nullptr) continue;
        const JsonValue now = field_json(fm, *field);
        JsonValue from_json = yaml_to_json_value(*from);
        JsonValue to_json = yaml_to_json_value(*to);
        if (json_equal(now, from_json) && !json_equal(now, to_json)) {
          carried.insert(*field);
          changes.push_back({*field, std::move(from_json), std::move(to_json)});
        }
      }
    }
    std::ranges::stable_sort(changes,
                             [](const notes::ProposedChange& a, const notes::ProposedChange& b) {
                               return a.field < b.field;
                             });
    const JsonValue wanted = changes_json(changes);
    bool kept_identical = false;
    for (const SyncCard& card : cards) {
      if (!changes.empty() && !kept_identical &&
          json_equal(yaml_to_json_value(YamlValue::mapping(card.changes)), wanted)) {
        kept_identical = true;
        continue;
      }
      auto archived = notes::delete_note(phase_.vault, card.rel, phase_.ctx, journal_);
      if (!archived) {
        out_.lines.push_back(
            fmt::format("sync: {} — a stale amend card for `{}` could not be settled ({})",
                        target_.rel, joined_fields(card.fields), archived.error().text()));
      } else if (changes.empty()) {
        out_.lines.push_back(fmt::format(
            "sync: {} — the amend card for `{}` is settled: a later write already answers it",
            target_.rel, joined_fields(card.fields)));
      }
    }
    if (changes.empty() || kept_identical) return;
    const std::string human =
        vault::read_human_actor(phase_.vault).value_or(std::string(vault::kStudentActor));
    auto filed = notes::write_judge_once_proposal(phase_.vault, target_.file, fm, changes,
                                                  phase_.ctx, journal_, std::nullopt, phase_.today,
                                                  std::nullopt, std::nullopt, human);
    if (filed) {
      ++out_.amend_cards;
    } else {
      out_.lines.push_back(fmt::format("sync: {} — the amend card could not be filed ({})",
                                       target_.rel, filed.error().text()));
    }
  }

  const FieldPhase& phase_;
  notes::JournaledWrite& write_;
  journal::Journal& journal_;
  ReconcileOutcome& out_;
  std::string here_;
  GroupNote target_;
  std::string id_;
  // Of the note's records here outside the pulled group: the last create, and every field a
  // set record names.
  std::optional<JsonValue> local_create_;
  // The pull's own placing of the note here (sync's create), when it made the note.
  std::optional<JsonValue> placed_;
  std::set<std::string> ever_set_;
  // The fields whose value here the sync holds while its amend card waits, each with the write
  // the card proposes (the hold itself when no such write is here).
  std::map<std::string, JsonValue> held_for_;
  // What this note's records held here before the pull say of the time (a hand edit's key).
  journal::RecordClock held_;
  std::int64_t now_ms_ = 0;
};

}  // namespace

WriteOrderKey journal_record_order(const JsonValue& record) {
  const auto actor = json_str_field(record, "actor");
  return {text_of(record, "ts"), actor ? write_class_rank(*actor) : -3, text_of(record, "device")};
}

FirstWriteKey first_write_order(const JsonValue& record) {
  return {journal_record_order(record), journal::journal_seq_number(record).value_or(0)};
}

bool is_sync_amendable(std::string_view note_path, std::string_view field) {
  if (!note_path.starts_with("tasks/") && !note_path.starts_with("courses/")) return false;
  return std::ranges::find(approvals::AMENDABLE_FIELDS, field) != approvals::AMENDABLE_FIELDS.end();
}

std::optional<std::string> one_line_literal(const JsonValue& value) {
  auto reads_back = [&](const std::string& literal) {
    return literal.find_first_of("\r\n") == std::string::npos &&
           json_equal(yaml_to_json_value(parse_yaml_literal(literal)), value);
  };
  std::string literal = json_literal_text(value);
  if (reads_back(literal)) return literal;
  // A collection holding a text with line breaks: its JSON text is a one-line YAML flow form
  // whose double-quoted scalars keep the breaks as escapes.
  if (value.is_array() || value.is_object()) {
    literal = canonical_json(value);
    if (reads_back(literal)) return literal;
  }
  return std::nullopt;
}

JsonValue conflict_identity(const JsonValue& record) {
  auto member = [&](std::string_view key) {
    auto it = record.find(key);
    return it == record.end() ? JsonValue(nullptr) : *it;
  };
  return {{"ts", member("ts")},
          {"device", member("device")},
          {"seq", member("seq")},
          {"field", member("field")}};
}

void apply_pulled_fields(const FieldPhase& phase, const PulledGroups& groups,
                         notes::JournaledWrite& write, ReconcileOutcome& out) {
  for (const auto& [id, group] : groups) {
    auto target = find_group_note(phase, write.journal(), id);
    if (!target) {
      out.pull_waits_on(fmt::format("{} could not be read", target.error()));
      out.wait_for(target.error(), id, false);
      continue;
    }
    if (!*target) continue;
    GroupReconcile(phase, write, out).run(id, group, std::move(**target));
  }
}

}  // namespace brisol::sync
