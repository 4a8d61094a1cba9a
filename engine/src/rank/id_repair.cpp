#include "rank/id_repair.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <list>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "journal/id_keepers.hpp"
#include "notes/journaled_write.hpp"
#include "notes/note_writer.hpp"
#include "platform/parallel.hpp"
#include "platform/process_memory.hpp"
#include "rank/external_edits.hpp"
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

using Row = vault::NoteFactsRow;

// Every valid id some note of the listing carries, so a repair never hands out an id that a
// note later in the walk already holds. The ids are views into the listing's rows.
std::unordered_set<std::string_view> ids_in_listing(const std::vector<Row>& rows) {
  std::unordered_set<std::string_view> held;
  held.reserve(rows.size());
  for (const Row& row : rows) {
    if (!row.facts.id.empty()) held.insert(row.facts.id);
  }
  return held;
}

// Which of the notes sharing an id keeps it: the rule the whole engine answers by.
using Keepers = journal::IdKeepers;
using journal::keepers_of_shared_ids;

// One walk of the vault's notes in listing order: the ids are chosen as the walk goes and
// written together afterwards.
class IdWalk {
 public:
  IdWalk(const fs::path& vault, journal::Journal& journal)
      : IdWalk(vault, journal, vault::list_vault_note_facts(vault)) {}
  // A walk of some of the vault's notes only, in listing order.
  IdWalk(const fs::path& vault, journal::Journal& journal,
         std::shared_ptr<const std::vector<Row>> listing)
      : vault_(vault), journal_(journal), listing_(std::move(listing)), held_back_(vault) {}

  // The notes without an id are read for their prefix: parsed first on the machine's cores (the
  // run's read cache keeps each parse), as a vault copied in brings thousands of them.
  void parse_notes_without_id() const {
    std::vector<const Row*> to_parse;
    for (const Row& row : *listing_) {
      if (row.facts.readable && row.facts.id.empty()) to_parse.push_back(&row);
    }
    if (!vault::note_read_scope_active()) return;
    platform::for_each_index(
        to_parse.size(), [&](std::size_t i) { (void)vault::load_note_shared(*to_parse[i]->path); });
  }

  void walk() {
    shared_ = keepers_of_shared_ids(*listing_, journal_);
    // A vault copied from a system that tells letter cases apart may hold two notes whose paths
    // are one file on Windows: both are kept and walked, and the clash is named.
    std::unordered_map<std::string, std::string_view> spelled;
    spelled.reserve(listing_->size());
    for (const Row& row : *listing_) {
      if (auto [first, fresh] = spelled.try_emplace(vault::name_case_key(row.rel), row.rel);
          !fresh) {
        lines_.push_back(fmt::format(
            "{}: its name differs only in letter case from {}; Windows holds them as one file",
            row.rel, first->second));
      }
      visit(row);
    }
  }

  // The walk of the one note at `rel` (as the listing spells it), when another readable note
  // carries its id: whether the repair gives it an id of its own. A note without an id is left
  // alone (what it is given depends on no other note).
  bool walk_copy(std::string_view rel) {
    auto row = std::ranges::find_if(*listing_, [&](const Row& r) { return r.rel == rel; });
    if (row == listing_->end() || !row->facts.readable || row->facts.id.empty()) return false;
    const std::string_view id = row->facts.id;
    // Another note carries the id, or one stands unreadable where its records put it.
    const bool unreadable_notes =
        std::ranges::any_of(*listing_, [](const Row& r) { return !r.facts.readable; });
    const auto carriers = std::ranges::count_if(
        *listing_, [&](const Row& r) { return r.facts.readable && r.facts.id == id; });
    if (carriers < 2 && !unreadable_notes) return false;
    shared_ = keepers_of_shared_ids(*listing_, journal_, id);
    if (!shared_.contains(id)) return false;
    visit(*row);
    return !chosen_.empty();
  }

  // Writes the chosen ids; a note whose write fails has its line turned into "unwritable" (its
  // id stays out of later choices).
  std::vector<std::string> write(const vault::WriteCtx& ctx) {
    std::vector<notes::NoteFieldEdit> edits;
    edits.reserve(chosen_.size());
    for (const Chosen& c : chosen_) edits.push_back({*c.row->path, {{"id", c.id}}});
    const auto failed =
        notes::try_set_fields_of_notes(notes::WriteEnv{vault_, ctx, journal_}, edits);
    for (std::size_t i = 0; i < chosen_.size(); ++i) {
      if (!failed[i]) continue;
      unwritten_ = true;
      // A note the id would take past what the reader reads keeps its state, and says why.
      if (const std::string& why = failed[i]->unreadable_result; !why.empty()) {
        lines_[chosen_[i].line] = fmt::format("unwritable: {} ({})", chosen_[i].row->rel, why);
      } else {
        lines_[chosen_[i].line] = fmt::format("unwritable: {}", chosen_[i].row->rel);
      }
    }
    // A vault copied in has thousands of notes given ids: their reads, parses and planned edits
    // are let go by now.
    if (!chosen_.empty()) platform::hand_back_freed_memory();
    return std::move(lines_);
  }

  // Whether a chosen id could not be written.
  bool unwritten() const { return unwritten_; }

 private:
  struct Chosen {
    const Row* row;
    std::string_view id;  // into `given_`
    std::size_t line;     // of `lines_`
  };

  void visit(const Row& row) {
    if (!row.facts.readable) {
      lines_.push_back(fmt::format("unreadable: {}", row.rel));
      return;
    }
    const std::string& id = row.facts.id;
    auto shared = id.empty() ? shared_.end() : shared_.find(id);
    if (!id.empty() && (shared == shared_.end() || shared->second.keeps(row))) {
      if (shared != shared_.end() && &row != shared->second.first) {
        // A second note the pull placed under the id: named, for the desk that made it to settle.
        lines_.push_back(
            fmt::format("duplicate {} ({}) \u2014 {} keeps it: another desktop placed it there", id,
                        shared->second.first->rel, row.rel));
      }
      return;
    }
    // A note an unfinished write holds back may be missing the very id that write gives it: it
    // waits, else its id would be journaled twice, and the held one never land.
    if (held_back_.holds(row.rel)) return;
    // Read only now: the id's prefix depends on the note's fields.
    const auto note = vault::load_note_shared(*row.path);
    if (!note) {
      lines_.push_back(fmt::format("unreadable: {}", row.rel));
      return;
    }
    const std::string_view prefix = vault::note_id_prefix(row.rel, note->frontmatter);
    if (!id.empty()) {
      const std::string fresh = fresh_id(prefix);
      choose(row, fresh,
             fmt::format("duplicate {} ({}) \u2014 {} re-idd {}", id, shared->second.first->rel,
                         row.rel, fresh));
      return;
    }
    // A derived id is a digest of the path, so a note made where an archived note once lived
    // derives that note's id; take a random one then, so no two notes end with one id.
    std::string assigned =
        vault::derived_id_of_note(prefix, row.rel, note->frontmatter, note->body);
    if (held().contains(assigned)) assigned = fresh_id(prefix);
    choose(row, assigned, fmt::format("assigned {} to {}", assigned, row.rel));
  }

  // Every id of the listing and those handed out, gathered only once the pass must make an id.
  std::unordered_set<std::string_view>& held() {
    if (!held_ids_) held_ids_ = ids_in_listing(*listing_);
    return *held_ids_;
  }

  // A fresh random id that no note holds (a clash is practically impossible, but cheap to rule
  // out).
  std::string fresh_id(std::string_view prefix) {
    std::string id = vault::new_note_id(prefix);
    while (held().contains(id)) id = vault::new_note_id(prefix);
    return id;
  }

  void choose(const Row& row, const std::string& id, std::string line) {
    const std::string_view kept = given_.emplace_back(id);
    held().insert(kept);
    chosen_.push_back({&row, kept, lines_.size()});
    lines_.push_back(std::move(line));
  }

  const fs::path& vault_;
  journal::Journal& journal_;
  // The listing's facts come from the note table where a note has not changed: only notes that
  // need an id are read.
  const std::shared_ptr<const std::vector<Row>> listing_;
  const HeldNotes held_back_;
  std::unordered_map<std::string_view, Keepers> shared_;
  std::optional<std::unordered_set<std::string_view>> held_ids_;
  std::list<std::string> given_;  // the ids handed out, which `held_ids_` and `chosen_` view
  std::vector<Chosen> chosen_;
  std::vector<std::string> lines_;
  bool unwritten_ = false;
};

}  // namespace

std::vector<std::string> fix_note_ids(const fs::path& vault, const vault::WriteCtx& ctx,
                                      journal::Journal& journal) {
  IdWalk walk(vault, journal);
  walk.parse_notes_without_id();
  walk.walk();
  return walk.write(ctx);
}

std::expected<std::vector<std::string>, std::string> give_copy_its_id(
    const fs::path& vault, std::string_view rel, const vault::WriteCtx& ctx,
    journal::Journal& journal) {
  std::vector<std::string> lines;
  {
    // Only the notes that may carry the id, or stand unreadable where it belongs, are looked at.
    IdWalk walk(vault, journal, vault::list_note_facts_for_id_of(vault, rel));
    if (!walk.walk_copy(rel)) return lines;
    lines = walk.write(ctx);
    // The one note walked has the one line.
    if (lines.empty()) lines.emplace_back(rel);
    if (walk.unwritten()) return std::unexpected(std::move(lines.front()));
  }
  // The planning run's hand-edit pass would find the copy a note the journal never saw: its
  // create is journaled where the student made it, before a write moves or changes it.
  for (std::string& line : record_hand_made_note(vault, journal, ctx.run_id, rel)) {
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace brisol::rank
