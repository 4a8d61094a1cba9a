#include "rank/id_repair.hpp"

#include <fmt/format.h>

#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "journal/journal_reader.hpp"
#include "notes/journaled_write.hpp"
#include "notes/note_writer.hpp"
#include "platform/parallel.hpp"
#include "platform/process_memory.hpp"
#include "rank/held_notes.hpp"
#include "vault/ids.hpp"
#include "vault/name_case.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::rank {

namespace fs = std::filesystem;

namespace {

// Every valid id some note of the listing carries, so a repair never hands out an id that a
// note later in the walk already holds. The ids are views into the listing's rows.
std::unordered_set<std::string_view> ids_in_listing(const std::vector<vault::NoteFactsRow>& rows) {
  std::unordered_set<std::string_view> held;
  held.reserve(rows.size());
  for (const vault::NoteFactsRow& row : rows) {
    if (!row.facts.id.empty()) held.insert(row.facts.id);
  }
  return held;
}

// Whether the journal holds a record of another desktop putting note `id` at `rel` (created,
// written, moved or archived there): then the note came with a pull, under that desktop's id.
bool placed_by_another_desktop(journal::Journal& journal, const std::string& id,
                               std::string_view rel) {
  const std::string here = journal::device_name();
  for (const journal::JournalRecord& record : journal::journal_records_for(journal, id)) {
    if (record.device() == here) continue;
    if (record.text_is(journal::JournalRecord::Text::Path, rel) &&
        !record.op_is(journal::JournalOp::Move) && !record.op_is(journal::JournalOp::Delete)) {
      return true;
    }
    if (!record.op_is(journal::JournalOp::Move) && !record.op_is(journal::JournalOp::Delete)) {
      continue;
    }
    const JsonValue to = record.member("new");
    if (to.is_string() && to.get<std::string>() == rel) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> fix_note_ids(const fs::path& vault, const vault::WriteCtx& ctx,
                                      journal::Journal& journal) {
  std::vector<std::string> lines;
  // The listing's facts come from the note table where a note has not changed: only notes
  // that need an id are read here.
  const auto listing = vault::list_vault_note_facts(vault);
  // A note an unfinished write holds back may be missing the very id that write gives it: it
  // waits, else its id would be journaled twice, and the held one never land.
  const HeldNotes held_back(vault);
  // The ids the walk has met, each with the path of the note holding it: views into the
  // listing's rows, or into `given` for the ids this pass hands out.
  std::unordered_map<std::string_view, std::string_view> seen;
  seen.reserve(listing->size());
  std::list<std::string> given;
  // Every id of the listing, gathered only once the pass must make an id.
  std::optional<std::unordered_set<std::string_view>> held_ids;
  auto held = [&]() -> std::unordered_set<std::string_view>& {
    if (!held_ids) held_ids = ids_in_listing(*listing);
    return *held_ids;
  };
  // The ids are chosen in the walk's order and written together afterwards; a note whose write
  // fails has its line turned into "unwritable" then (its id stays out of later choices).
  struct Chosen {
    const vault::NoteFactsRow* row;
    std::string_view id;  // into `given`
    std::size_t line;     // of `lines`
  };
  std::vector<Chosen> chosen;
  // A fresh random id that no note holds (a clash is practically impossible, but cheap to rule
  // out).
  auto fresh_id = [&](std::string_view prefix) {
    std::string id = vault::new_note_id(prefix);
    while (held().contains(id) || seen.contains(id)) id = vault::new_note_id(prefix);
    return id;
  };
  auto choose = [&](const vault::NoteFactsRow& row, const std::string& id, std::string line) {
    const std::string_view kept = given.emplace_back(id);
    held().insert(kept);
    seen.insert_or_assign(kept, row.rel);
    chosen.push_back({&row, kept, lines.size()});
    lines.push_back(std::move(line));
  };

  // The notes without an id are read for their prefix below: parsed first on the machine's cores
  // (the run's read cache keeps each parse), as a vault copied in brings thousands of them.
  std::vector<const vault::NoteFactsRow*> to_parse;
  for (const vault::NoteFactsRow& row : *listing) {
    if (row.facts.loads && row.facts.id.empty()) to_parse.push_back(&row);
  }
  if (vault::note_read_scope_active()) {
    platform::for_each_index(
        to_parse.size(), [&](std::size_t i) { (void)vault::load_note_shared(*to_parse[i]->path); });
  }

  // A vault copied from a system that tells letter cases apart may hold two notes whose paths
  // are one file on Windows: both are kept and walked, and the clash is named.
  std::unordered_map<std::string, std::string_view> spelled;
  spelled.reserve(listing->size());
  for (const vault::NoteFactsRow& row : *listing) {
    const std::string& rel = row.rel;
    if (auto [first, fresh] = spelled.try_emplace(vault::name_case_key(rel), rel); !fresh) {
      lines.push_back(fmt::format(
          "{}: its name differs only in letter case from {}; Windows holds them as one file", rel,
          first->second));
    }
    if (!row.facts.loads) {
      lines.push_back(fmt::format("unreadable: {}", rel));
      continue;
    }
    const std::string* id = row.facts.id.empty() ? nullptr : &row.facts.id;
    if (held_back.holds(rel)) {
      if (id) seen.try_emplace(*id, rel);
      continue;
    }
    if (id) {
      auto holder = seen.find(*id);
      if (holder == seen.end()) {
        seen.emplace(*id, rel);
        continue;
      }
    }
    // Read only now: the id's prefix depends on the note's fields.
    const auto note = vault::load_note_shared(*row.path);
    if (!note) {
      lines.push_back(fmt::format("unreadable: {}", rel));
      continue;
    }
    const std::string_view prefix = vault::note_id_prefix(rel, note->frontmatter);
    if (id) {
      auto holder = seen.find(*id);
      // A note another desktop placed here under its id (a pull) keeps it: a fresh id would part
      // it from that desktop's note for good. Named, for the student to settle.
      if (placed_by_another_desktop(journal, *id, rel)) {
        lines.push_back(
            fmt::format("duplicate {} ({}) \u2014 {} keeps it: another desktop placed it there",
                        *id, holder->second, rel));
        continue;
      }
      const std::string fresh = fresh_id(prefix);
      choose(row, fresh,
             fmt::format("duplicate {} ({}) \u2014 {} re-idd {}", *id, holder->second, rel, fresh));
      continue;
    }

    // A derived id is a digest of the path, so a note made where an archived note once lived
    // derives that note's id; take a random one then, so no two notes end with one id.
    std::string assigned = vault::derived_note_id(prefix, rel);
    if (held().contains(assigned) || seen.contains(assigned)) assigned = fresh_id(prefix);
    choose(row, assigned, fmt::format("assigned {} to {}", assigned, rel));
  }

  std::vector<notes::NoteFieldEdit> edits;
  edits.reserve(chosen.size());
  for (const Chosen& c : chosen) edits.push_back({*c.row->path, {{"id", c.id}}});
  const auto failed = notes::try_set_fields_of_notes(notes::WriteEnv{vault, ctx, journal}, edits);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (!failed[i]) continue;
    // A note the id would take past what the reader reads keeps its state, and says why.
    if (const std::string& why = failed[i]->unreadable_result; !why.empty()) {
      lines[chosen[i].line] = fmt::format("unwritable: {} ({})", chosen[i].row->rel, why);
    } else {
      lines[chosen[i].line] = fmt::format("unwritable: {}", chosen[i].row->rel);
    }
  }
  // A vault copied in has thousands of notes given ids: their reads, parses and planned edits
  // are let go by now.
  if (!chosen.empty()) platform::hand_back_freed_memory();
  return lines;
}

}  // namespace brisol::rank
