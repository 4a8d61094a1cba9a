#include "rank/reapply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "journal/id_keepers.hpp"
#include "journal/journal_reader.hpp"
#include "notes/held_writes.hpp"
#include "notes/journaled_write.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "notes/write_back.hpp"
#include "platform/file_system.hpp"
#include "rank/phase_inputs.hpp"
#include "rank/reapply_check.hpp"
#include "text/canonical_json.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::rank {

namespace fs = std::filesystem;

namespace {

// The pass's line for a journal not read whole: no note is written from it.
std::string reapply_gap_line(const journal::JournalGap& gap) {
  return fmt::format("reapply_journal skipped: {}", journal::journal_gap_text(gap));
}

// The newest set records that name a field, at most kReapplyWindow, folded by (id, field), with
// the fold's keys whose record went to a hand copy re-idd since (repaired_copy_writes). A day
// file the digest could not read may hold a newer set of any field (the student's own change back,
// say), and the note may hold just what that set left: the gap then, and nothing is written back
// until the journal reads whole.
struct SetWindow {
  journal::JournalFieldFold fold;
  std::set<std::pair<std::string, std::string>> copy_writes;
};
std::expected<SetWindow, journal::JournalGap> newest_sets(journal::Journal& journal) {
  const journal::JournalDigest& digest = journal::journal_digest(journal);
  if (!digest.gaps.empty()) return std::unexpected(digest.gaps.front());
  SetWindow window{journal::fold_journal_by_field(digest.recent_sets), {}};
  const auto copy_writes = repaired_copy_writes(digest.recent_sets);
  if (copy_writes.empty()) return window;
  for (const auto& [key, record] : window.fold) {
    if (copy_writes.contains(std::string(record.line()))) window.copy_writes.insert(key);
  }
  return window;
}

// Whether `record` is still the newest set of the field in the journal as it stands now (under
// the writer lock): a write journaled by another process since the run read the journal is newer,
// and the note then holds what that write left, never the older record's value. The gap when the
// journal could not be read whole now: the missed day file may hold a newer set.
std::expected<bool, journal::JournalGap> still_newest(journal::Journal& journal,
                                                      const std::string& id,
                                                      const std::string& field,
                                                      const journal::JournalRecord& record) {
  journal::invalidate_journal_cache(journal);
  const journal::JournalDigest& digest = journal::journal_digest(journal);
  if (!digest.gaps.empty()) return std::unexpected(digest.gaps.front());
  const journal::JournalRecords& sets = digest.recent_sets;
  for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
    if (it->text(journal::JournalRecord::Text::Id) == id &&
        it->text(journal::JournalRecord::Text::Field) == field) {
      return it->line() == record.line();
    }
  }
  return false;  // pushed out of the window by newer sets
}

// What writing one folded record back came to: the pass's line, if any, and whether the journal
// stopped reading whole (nothing more is written back this run then).
struct WriteBack {
  std::optional<std::string> line;
  bool gap = false;
};

// Writes the record's value back into `holder` (the note that carries `id`) when the note lost
// that change; keeps the verdict in `check` when it lost nothing.
WriteBack reapply_record(const fs::path& vault, journal::Journal& journal, const std::string& id,
                         const std::string& field, const journal::JournalRecord& record,
                         const vault::NoteFactsRow& holder, ReapplyCheck& check) {
  const fs::path& path = *holder.path;
  const std::string record_digest = sha256_hex(record.line());
  // The stamps were taken before the listing read the note: a later change leaves others.
  auto nothing_lost = [&] {
    if (holder.stamps) check.keep(holder.rel, record_digest, *holder.stamps);
    return WriteBack{};
  };
  if (holder.stamps && check.holds(holder.rel, record_digest, *holder.stamps)) {
    return nothing_lost();
  }
  // A note gone, or one that cannot be looked at or read, tells nothing: no verdict is kept for
  // it, and the next run looks.
  const platform::KindLook kind = platform::entry_kind(path);
  if (!kind.is_there() || kind.kind() != platform::EntryKind::Regular) return {};
  const auto text = vault::read_note(path);
  if (!text && vault::note_read_failure(path, text.error())) return {};
  std::optional<Note> note;
  if (text && text->starts_with("---")) {
    if (auto parsed = vault::parse_note(*text)) note = std::move(*parsed);
  }
  if (!note || get_field_text(note->frontmatter, "id") != id) return nothing_lost();

  // The value the note holds must be the record's old one and not its new one; checked on the
  // run's read and again on the note as it stands under the writer lock.
  const JsonValue whole = record.json();
  const JsonValue new_value = journal::get_journal_value(whole, "new");
  const JsonValue old_value = journal::get_journal_value(whole, "old");
  auto lost = [&](const Note& n) {
    return get_field_text(n.frontmatter, "id") == id &&
           notes::lost_change(n.frontmatter, field, old_value, new_value);
  };
  if (!lost(*note)) return nothing_lost();
  auto literal = notes::field_value_literal(field, new_value);
  if (!literal) return nothing_lost();

  const std::string rel = vault::vault_rel_path(vault, path);
  const notes::FieldPair edit{field, *literal};
  std::optional<journal::JournalGap> gap;
  auto written = notes::rewrite_note_atomically(
      vault, path, rel,
      [&](const std::string& text)
          -> std::expected<std::optional<std::string>, vault::WriteError> {
        auto now = vault::parse_note(text);
        if (!now || !text.starts_with("---") || !lost(*now)) return std::nullopt;
        const auto newest = still_newest(journal, id, field, record);
        if (!newest) gap = newest.error();
        if (!newest || !*newest) return std::nullopt;
        auto edited = notes::set_frontmatter_lines(text, {&edit, 1}, rel);
        if (!edited) return std::unexpected(edited.error());
        return std::optional<std::string>(std::move(*edited));
      });
  // The journal no longer reads whole: nothing more is written back this run.
  if (gap) return WriteBack{reapply_gap_line(*gap), true};
  if (!written) {
    // A note that leads out of the vault is refused by the note-path check, and a result the
    // reader would refuse by the writers' limit: counted, as the id repair counts them; other
    // failures skip the pair.
    if (const std::string& why = written.error().unreadable_result; !why.empty()) {
      return WriteBack{fmt::format("unwritable: {} ({})", rel, why)};
    }
    if (written.error().kind == vault::WriteErrorKind::Target) {
      return WriteBack{fmt::format("unwritable: {}", rel)};
    }
    return {};
  }
  if (!*written) return {};
  return WriteBack{fmt::format("re-applied {} on {} from journal {}", field, rel, record.ts())};
}

}  // namespace

std::unordered_set<std::string> repaired_copy_writes(const journal::JournalRecords& records) {
  using Text = journal::JournalRecord::Text;
  // "old id\0path" -> the desktops that repaired a copy there, for the repairs met so far walking
  // from the newest record back.
  std::unordered_map<std::string, std::unordered_set<std::string>> repairs;
  std::unordered_set<std::string> out;
  auto key = [](std::string_view id, std::string_view path) {
    std::string k(id);
    k.push_back('\0');
    return k.append(path);
  };
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const auto id = it->text(Text::Id);
    const auto path = it->text(Text::Path);
    if (!id || !path) continue;
    if (!it->op_is(journal::JournalOp::Set)) {
      // Before the note itself stood at the path (created, moved or archived there or away), no
      // copy was: its writes there are its own.
      if (repairs.empty()) continue;
      repairs.erase(key(*id, *path));
      const JsonValue to = it->member("new");
      if (to.is_string()) repairs.erase(key(*id, to.get<std::string>()));
      continue;
    }
    if (it->text_is(Text::Field, "id")) {
      const JsonValue old_id = it->member("old");
      if (old_id.is_string()) {
        repairs[key(old_id.get<std::string>(), *path)].emplace(it->device());
      }
      continue;
    }
    if (repairs.empty()) continue;
    auto at = repairs.find(key(*id, *path));
    if (at != repairs.end() && at->second.contains(std::string(it->device()))) {
      out.emplace(it->line());
    }
  }
  return out;
}

std::vector<std::string> reapply_journal(const fs::path& vault, journal::Journal& journal) {
  std::vector<std::string> lines;
  // A write left unfinished (its finishing failed this run) is finished from its copy, in its own
  // form and whole, by a later run; its fields are not written back here meanwhile.
  if (notes::has_unfinished_writes(vault)) return lines;
  const auto newest = newest_sets(journal);
  if (!newest) {
    lines.push_back(reapply_gap_line(newest.error()));
    return lines;
  }
  const journal::JournalFieldFold& fold = newest->fold;
  if (fold.empty()) return lines;
  // Where the fold's ids are: only these few are looked for among the vault's notes. An id that a
  // copy the id repair could not re-id carries too is the note's the repair keeps, never the
  // copy's; none while that cannot be told.
  std::unordered_map<std::string_view, const vault::NoteFactsRow*> holders;
  for (const auto& [key, record] : fold) holders.emplace(key.first, nullptr);
  const auto rows = vault::list_vault_note_facts(vault);
  std::unordered_set<std::string_view> shared;
  for (const vault::NoteFactsRow& row : *rows) {
    if (row.facts.id.empty()) continue;
    auto holder = holders.find(row.facts.id);
    if (holder == holders.end()) continue;
    if (holder->second == nullptr) {
      holder->second = &row;
    } else {
      shared.insert(holder->first);
    }
  }
  for (const std::string_view id : shared) {
    auto kept = journal::id_keeper_row(*rows, journal, id);
    holders[id] = kept && *kept != nullptr && (*kept)->facts.readable ? *kept : nullptr;
  }
  // A note found holding no lost change stays so while it and the record are what they were.
  ReapplyCheck check = ReapplyCheck::read(vault);

  for (const auto& folded : fold) {
    // Named references rather than bindings: clang 14 (the fuzz build) cannot capture a binding.
    const std::string& id = folded.first.first;
    const std::string& field = folded.first.second;
    const journal::JournalRecord& record = folded.second;
    // A change of the id itself cannot be re-applied by id (it would hand the id of one note to
    // another), and a name that is not its own key line could change other lines.
    if (!notes::is_writable_journaled_field(field)) continue;
    // A change recorded from outside the engine describes what the file already said: it is
    // never a lost engine write, and a later hand edit back is the student's to keep.
    if (record.text(journal::JournalRecord::Text::Via) == "external") continue;
    const auto found = holders.find(id);
    if (found == holders.end() || found->second == nullptr) continue;
    if (newest->copy_writes.contains(folded.first)) continue;
    WriteBack back = reapply_record(vault, journal, id, field, record, *found->second, check);
    if (back.line) lines.push_back(std::move(*back.line));
    if (back.gap) break;
  }
  check.save(vault);
  return lines;
}

}  // namespace brisol::rank
