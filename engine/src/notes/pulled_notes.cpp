#include "notes/pulled_notes.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "journal/journal.hpp"
#include "notes/unfinished_writes.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_kind.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "vault/leftover_names.hpp"
#include "vault/new_note_target.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/vault.hpp"

namespace brisol::notes {

namespace fs = std::filesystem;

namespace {

// The temporary name of a case-only rename to `target`, in its folder: it keeps the new name, so
// that a run killed between the two renames has the next run finish it.
fs::path case_respelling_temp(const fs::path& target) {
  std::string stamp = journal::format_utc_timestamp(platform::now());
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':' || c == '.'; });
  return target.parent_path() /
         platform::path_from_utf8(vault::case_rename_temp_name(
             platform::current().process_id(), stamp, vault::file_name_text(target)));
}

PulledTextFailure pulled_refusal(std::string text) { return {{}, std::move(text), false}; }
// A failure that may pass (the copy or the lock): said as an I/O error with its own text.
PulledTextFailure pulled_unwritten(std::string text) {
  return {std::make_error_code(std::errc::io_error), std::move(text), false};
}

}  // namespace

std::vector<std::optional<PulledTextFailure>> create_pulled_notes(JournaledWrite& write,
                                                                  std::span<const PulledText> notes,
                                                                  std::span<JsonValue> placings) {
  std::vector<std::optional<PulledTextFailure>> out(notes.size());
  if (notes.empty()) return out;
  const fs::path& vault = write.journal().vault_root;
  if (!write.lock_held()) {
    for (auto& result : out) result = pulled_unwritten(lock_not_held(vault));
    return out;
  }
  // Read: each note's place checked (inside the vault's notes, no link on the way, nothing there)
  // and its text as written checked against what the reader takes.
  vault::NewNoteTargets places(vault);
  std::vector<std::size_t> ready;
  std::vector<fs::path> targets;
  std::vector<platform::NewFile> staged_files;
  const std::int64_t pid = platform::current().process_id();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const std::string rel = vault::vault_rel_path(vault, notes[i].path);
    auto place = places.check(notes[i].path, rel);
    if (!place) {
      out[i] = pulled_refusal(place.error().message());
      continue;
    }
    if (!place->presence.is_absent()) {
      // Something at the name, or a name that cannot be looked at: nothing is staged for it.
      const std::error_code why = place->presence.cannot_tell()
                                      ? place->presence.error()
                                      : std::make_error_code(std::errc::file_exists);
      out[i] = PulledTextFailure{why, why.message(), false};
      continue;
    }
    const std::string text = vault::normalize_newlines(notes[i].text);
    if (auto fits = check_readable_result(rel, text); !fits) {
      out[i] = pulled_refusal(fits.error().text());
      continue;
    }
    // Read as every command reads a note (its nesting and size limits): a text the reader
    // refuses is never placed, so it never goes on to another desktop either.
    if (auto parsed = vault::parse_note(text); !parsed) {
      out[i] = pulled_refusal(fmt::format("{}: its frontmatter does not read ({}){}", rel,
                                          parsed.error().display(), kNothingWrittenSuffix));
      continue;
    }
    ready.push_back(i);
    targets.push_back(place->path);
    staged_files.push_back({staged_note_path(place->path, pid), crlf_text(text)});
  }
  if (ready.empty()) return out;
  // The staged names are in the copy before any text is: a kill leaves none the next run cannot
  // find.
  if (auto failed = write.announce_staged(targets)) {
    // The pull tells a note's failure by its own words: the I/O error's text alone.
    const std::string why = failed->io ? failed->detail : failed->text();
    for (std::size_t i : ready) out[i] = pulled_unwritten(why);
    return out;
  }
  for (const platform::NewFile& file : staged_files) {
    (void)platform::remove_entry(file.target);  // left by an earlier process of the same number
  }
  const std::vector<std::error_code> staged = platform::create_files_atomic(staged_files);
  std::vector<fs::path> on_device;
  for (std::size_t k = 0; k < staged.size(); ++k) {
    if (!staged[k]) on_device.push_back(staged_files[k].target);
  }
  write.staged(on_device);
  // The placings of the staged texts are journaled before any lands: a run killed between the two
  // has the next one put each in place from its record.
  std::vector<JsonValue> records;
  for (std::size_t k = 0; k < ready.size(); ++k) {
    const std::size_t i = ready[k];
    if (!staged[k] && i < placings.size() && !placings[i].is_null()) records.push_back(placings[i]);
  }
  if (!records.empty()) {
    if (auto journaled = write.append(std::span<JsonValue>(records)); !journaled) {
      if (!journaled.error().journaled()) {
        const std::string why =
            journaled.error().io ? journaled.error().detail : journaled.error().text();
        for (std::size_t k = 0; k < ready.size(); ++k) {
          (void)platform::remove_entry(staged_files[k].target);
          if (!staged[k]) out[ready[k]] = pulled_unwritten(why);
        }
        return out;
      }
    }
  }
  // Commit: each text linked into its place, where nothing is by now.
  for (std::size_t k = 0; k < ready.size(); ++k) {
    const std::size_t i = ready[k];
    const fs::path& from = staged_files[k].target;
    if (staged[k]) {
      (void)platform::remove_entry(from);
      out[i] = PulledTextFailure{staged[k], staged[k].message(), false};
      continue;
    }
    vault::forget_note_entry(targets[k]);
    auto placed = platform::place_staged_file(from, targets[k]);
    if (placed) continue;
    // A name taken stays taken: nothing is left to finish. Any other failure leaves the text for
    // the next run when a record of the write may be journaled (the note's create among them).
    const bool left = placed.error() != std::errc::file_exists && write.attempted();
    if (!left) (void)platform::remove_entry(from);
    out[i] = PulledTextFailure{placed.error(), placed.error().message(), left};
  }
  return out;
}

std::expected<void, std::string> respell_pulled_note(JournaledWrite& write,
                                                     const fs::path& existing,
                                                     const fs::path& target) {
  const fs::path& vault = write.journal().vault_root;
  if (!write.lock_held()) return std::unexpected(lock_not_held(vault));
  if (existing.parent_path() != target.parent_path()) {
    return std::unexpected(fmt::format("{} is not in the folder of {}",
                                       vault::vault_rel_path(vault, target),
                                       vault::vault_rel_path(vault, existing)));
  }
  for (const fs::path& name : {existing, target}) {
    if (auto note = vault::require_note_path(vault, name, vault::vault_rel_path(vault, name));
        !note) {
      return std::unexpected(note.error().message());
    }
  }
  // Only the note file itself is renamed: a link (to wherever it leads) is not a note of the vault.
  if (const platform::KindLook kind = platform::entry_kind_no_follow(existing);
      kind.cannot_tell()) {
    return std::unexpected(kind.error().message());
  } else if (kind.is_absent() || kind.kind() != platform::EntryKind::Regular) {
    return std::unexpected(std::string("not a regular file"));
  }
  vault::forget_note_entry(existing);
  vault::forget_note_entry(target);
  // One rename where the file system lets the note take the new name at once; where it takes
  // that name for the note's own and refuses, two, through a temporary name.
  if (!platform::rename_no_replace(existing, target)) {
    const fs::path temp = case_respelling_temp(target);
    vault::forget_note_entry(temp);
    if (auto first = platform::rename_no_replace(existing, temp); !first) {
      return std::unexpected(first.error().message());
    }
    if (auto second = platform::rename_no_replace(temp, target); !second) {
      (void)platform::rename_no_replace(temp, existing);
      return std::unexpected(second.error().message());
    }
  }
  write.renamed(existing, target);
  return {};
}

}  // namespace brisol::notes
