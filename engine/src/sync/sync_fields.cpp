#include "sync/sync_fields.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "approvals/amendments.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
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

// The note a group's records speak of: the path its last record with a text path names (for a
// move, the place the move took it to). When no note with the group's id is there, the note
// is looked up by its id, so a set made on another desktop still finds a note moved here.
struct GroupNote {
  std::string rel;
  std::filesystem::path file;
  Note note;
};

class NoteLocator {
 public:
  explicit NoteLocator(const std::filesystem::path& vault) : vault_(vault) {}

  std::optional<GroupNote> find(const std::string& id, const std::vector<JsonValue>& group,
                                const std::set<std::string>& replaced) {
    std::optional<std::string> rel;
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
      auto path = json_str_field(*it, "path");
      if (!path) continue;
      auto moved_to = json_str_field(*it, "new");
      rel = journal::journal_op_of(*it) == journal::JournalOp::Move && moved_to ? *moved_to : *path;
      break;
    }
    if (!rel || replaced.contains(*rel)) return std::nullopt;
    if (is_syncable_path(vault_, *rel)) {
      if (auto note = vault::load_note(vault_ / platform::path_from_utf8(*rel));
          note && get_field_text(note->frontmatter, "id") == id) {
        return GroupNote{*rel, vault_ / platform::path_from_utf8(*rel), std::move(*note)};
      }
    }
    if (!index_) index_ = notes_by_id();
    auto held = index_->find(id);
    if (held == index_->end()) return std::nullopt;
    const std::string& held_rel = held->second;
    if (replaced.contains(held_rel)) return std::nullopt;
    auto note = vault::load_note(vault_ / platform::path_from_utf8(held_rel));
    if (!note) return std::nullopt;
    return GroupNote{held_rel, vault_ / platform::path_from_utf8(held_rel), std::move(*note)};
  }

 private:
  // Note id -> the first path (in path order) holding it, a note outside archive/ before an
  // archived copy: an archived copy is what another desktop sent, and writes made there before
  // the archive already reached it.
  std::map<std::string, std::string> notes_by_id() const {
    std::map<std::string, std::string> index;
    std::map<std::string, std::string> archived;
    for (std::string_view folder : vault::NOTE_FOLDERS) {
      for (const auto& file : vault::list_md_paths(vault_ / folder)) {
        auto note = vault::load_note(file);
        const auto id = note ? get_field_text(note->frontmatter, "id") : std::nullopt;
        if (!id) continue;
        auto& into = folder == "archive" ? archived : index;
        into.try_emplace(*id, vault::vault_rel_path(vault_, file));
      }
    }
    for (auto& [id, rel] : archived) index.try_emplace(id, std::move(rel));
    return index;
  }

  std::filesystem::path vault_;
  std::optional<std::map<std::string, std::string>> index_;
};

// The note file's modification time as a canonical timestamp; now when it cannot be read.
std::string modified_ts(const std::filesystem::path& file) {
  // The system's own stamp: the Windows C++ library's file times hold whole seconds only.
  const auto stamps = platform::file_stamps(file);
  if (!stamps.is_there()) return journal::format_utc_timestamp(platform::now());
  return journal::format_utc_timestamp(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(stamps.value().modified_ns))));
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
  WriteOrderKey first;  // of the chain's first write
};

// The pending sync amend cards for the note, in path order, that name one of `fields`.
struct SyncCard {
  std::filesystem::path file;
  std::string rel;
  YamlMapping changes;
  std::vector<std::string> fields;  // its changes' keys, in card order
};

std::vector<SyncCard> pending_sync_cards(const FieldPhase& phase, const std::string& target,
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
        get_text_or_empty(fm, "target") != target || !id || !phase.sync_created_ids.contains(*id) ||
        changes == nullptr || !changes->is_mapping()) {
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
    std::map<std::string, std::vector<JsonValue>> chains;
    for (const JsonValue& record : group) {
      const auto field = json_str_field(record, "field");
      if (journal::journal_op_of(record) == journal::JournalOp::Set && field && !field->empty()) {
        chains[*field].push_back(record);
      }
    }
    if (chains.empty()) return;
    for (auto& [field, chain] : chains) {
      std::ranges::stable_sort(chain, [](const JsonValue& a, const JsonValue& b) {
        return journal_record_order(a) < journal_record_order(b);
      });
    }
    local_create_.reset();
    ever_set_.clear();
    const auto local = local_fold(id, group);
    if (!local) return;
    const journal::JournalFieldFold& fold = *local;
    const std::string modified = modified_ts(target_.file);

    std::vector<Decided> decided;
    std::vector<JsonValue> supersedes;
    for (const auto& [field, chain] : chains) {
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
      if (json_equal(current, first_old) && !later_set_here) {
        decided.push_back({field, std::optional<JsonValue>(journal::get_journal_value(last, "new")),
                           false, journal_record_order(chain.front())});
        continue;
      }
      JsonValue competitor;
      if (explained) {
        competitor = candidate->second.json();
      } else if (candidate == fold.end() && current.is_null() && local_create_ &&
                 !ever_set_.contains(field)) {
        // Never set here and absent as the note was created: the create explains the absence.
        // Taking it for a hand edit dated by the file's time would let any later write of
        // another field here beat the other desktop's real write, and the desktops would differ.
        competitor = created_without(*local_create_, field);
      } else {
        competitor = external_write(modified, field, first_old, current);
      }
      const bool account_wins = journal_record_order(last) >= journal_record_order(competitor);
      supersedes.push_back(account_wins ? supersede(id, field, competitor, last)
                                        : supersede(id, field, last, competitor));
      std::optional<JsonValue> apply;
      if (account_wins) apply = journal::get_journal_value(last, "new");
      decided.push_back({field, std::move(apply), true, journal_record_order(chain.front())});
    }

    const std::vector<notes::FieldPair> pairs = changes_to_write(decided);
    for (const JsonValue& record : supersedes) {
      if (write_.append_as_given(record)) {
        ++out_.supersedes;
      } else {
        out_.unfinished = true;
      }
    }
    if (!pairs.empty()) {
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
    settle_amend_cards(decided);
  }

 private:
  // This note's records here that can explain its current values, folded by field.
  // None when a day file could not be read (it may hold the very write that explains a value):
  // the group waits, and the pull is asked for again.
  std::optional<journal::JournalFieldFold> local_fold(const std::string& id,
                                                      const std::vector<JsonValue>& group) {
    std::unordered_set<std::string> pulled;
    for (const JsonValue& record : group) pulled.insert(sha256_hex(canonical_json(record)));
    const auto records = journal::journal_records_for(journal_, id);
    if (!records) {
      if (!out_.journal_failed) out_.lines.push_back(sync_journal_gap_line(records.error()));
      out_.journal_failed = true;
      return std::nullopt;
    }
    journal::JournalRecords local;
    for (const journal::JournalRecord& record : *records) {
      const JsonValue json = record.json();
      if (pulled.contains(sha256_hex(canonical_json(json)))) continue;
      const auto field = record.text(journal::JournalRecord::Text::Field);
      if (record.op_is(journal::JournalOp::Set) && field) ever_set_.emplace(*field);
      if (record.text_is(journal::JournalRecord::Text::Actor, kSyncActor)) continue;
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
    return journal::fold_journal_by_field(local);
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
    std::vector<SyncCard> cards = pending_sync_cards(phase_, target_.rel, amendable);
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
  // Of the note's records here outside the pulled group: the last create, and every field a
  // set record names.
  std::optional<JsonValue> local_create_;
  std::set<std::string> ever_set_;
};

}  // namespace

int write_class_rank(std::string_view actor) {
  const std::string_view head = actor.substr(0, actor.find(':'));
  if (head == vault::kStudentActor || head == vault::kLegacyHumanActor) return 0;
  if (head == "agent") return -1;
  if (head == "system") return -2;
  return -3;
}

WriteOrderKey journal_record_order(const JsonValue& record) {
  const auto actor = json_str_field(record, "actor");
  return {text_of(record, "ts"), actor ? write_class_rank(*actor) : -3, text_of(record, "device")};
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
  NoteLocator locator(phase.vault);
  for (const auto& [id, group] : groups) {
    auto target = locator.find(id, group, phase.replaced_paths);
    if (!target) continue;
    GroupReconcile(phase, write, out).run(id, group, std::move(*target));
  }
}

}  // namespace brisol::sync
