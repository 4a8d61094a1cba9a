#include "notes/note_create.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <unordered_set>

#include "journal/journal_batch.hpp"
#include "journal/journal_entry.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/journaled_write.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "notes/unfinished_writes.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_system.hpp"
#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "text/canonical_json.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "vault/ids.hpp"
#include "vault/name_case.hpp"
#include "vault/new_note_target.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/note_parse.hpp"
#include "vault/vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::notes {
namespace {

namespace fs = std::filesystem;

// Records appended with one write; the group's flush covers them all.
constexpr std::size_t kRecordsPerAppend = 256;

// A note that passed its checks, stamped and ready to be journaled and written.
struct Prepared {
  std::size_t at = 0;  // its place in the batch
  fs::path path;
  std::string rel;    // vault-relative, as journaled
  std::string shown;  // as asked, for messages and the result
  std::string text;   // LF line ends
  std::string id;
  // As parsed: smaller than its JSON form, which is made only when its record is (a batch of
  // thousands of notes holds thousands of frontmatters until then).
  YamlValue frontmatter;
};

// What the notes before this one in the batch take: their files and their ids.
struct BatchTaken {
  std::set<fs::path::string_type> paths;
  std::map<std::string, std::string> ids;  // id -> vault-relative path
  // The folders' names, listed once per batch, and the batch's own new names.
  vault::CaseTwins twins;
  vault::NewNoteTargets targets;
};

// Whether the id line stamped into `text` (inserted just before the closing "---", as no line
// begins "id:") reads back as `frontmatter` with that one entry added at its end, so the stamped
// text need not be parsed again. It does when the frontmatter is a block mapping whose first
// content line is a plain key at the line start, holds no `id` key, and has no line that could
// start or end a document: every value before the new line is complete (the text parsed whole)
// and a key at the line start closes any block, plain or quoted value above it. Anything else is
// read back.
// The refusal of a new note's name from a look at it: taken, or a look that cannot tell (then the
// note waits, as on any failed read); nothing when it is free.
std::optional<vault::WriteError> presence_refusal(const platform::Presence& presence,
                                                  const std::string& shown) {
  if (presence.is_absent()) return std::nullopt;
  if (presence.is_there()) return vault::WriteError::exists(shown);
  return vault::WriteError::io_failure(shown, presence.error().message());
}

bool id_line_appends(std::string_view text, const YamlValue& frontmatter) {
  static const RE2 plain_key(R"([A-Za-z_][A-Za-z0-9_-]*:( .*)?)");
  if (!frontmatter.is_mapping() || get_field(frontmatter, "id") != nullptr) return false;
  if (!text.starts_with("---\n")) return false;
  std::size_t at = 4;
  bool keyed = false;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line == "---") return keyed;
    if (line.starts_with("id:") || line.starts_with("---") || line.starts_with("...")) return false;
    if (!keyed && !line.empty() && !line.starts_with('#')) {
      if (!RE2::FullMatch(line, plain_key)) return false;
      keyed = true;
    }
  }
  return false;
}

// A note's text with LF line ends, and its parse: what its preparation takes from the text alone,
// made for a whole batch side by side before the checks that go note by note.
struct ReadText {
  std::string text;
  std::expected<Note, NoteError> parsed = std::unexpected(NoteError{});
};

ReadText read_text(std::string_view text) {
  ReadText out;
  out.text = vault::normalize_newlines(text);
  out.parsed = vault::parse_note_uncached(out.text);
  return out;
}

std::expected<Prepared, vault::WriteError> prepare(const fs::path& vault, std::string_view rel_path,
                                                   ReadText& read, BatchTaken& taken) {
  Prepared out;
  out.shown = std::string(rel_path);
  const std::string& shown = out.shown;
  auto target = taken.targets.check(vault / platform::path_from_utf8(rel_path), shown);
  if (!target) return std::unexpected(vault::target_error(target.error()));
  out.path = std::move(target->path);
  out.rel = vault::vault_rel_path(vault, out.path);
  // On Windows the twin is this very file; the vault is shared, so no system makes the second.
  if (auto twin = taken.twins.twin_of(vault, out.path)) {
    return std::unexpected(vault::WriteError::target(vault::case_twin_text(*twin, shown)));
  }
  if (target->presence.cannot_tell()) {
    return std::unexpected(
        vault::WriteError::io_failure(shown, target->presence.error().message()));
  }
  if (target->presence.is_there() || taken.paths.contains(out.path.lexically_normal().native())) {
    return std::unexpected(vault::WriteError::exists(shown));
  }

  out.text = std::move(read.text);
  auto parsed = std::move(read.parsed);
  if (!parsed || parsed->frontmatter.as_mapping().empty()) {
    return std::unexpected(vault::WriteError::no_readable_frontmatter(shown));
  }
  auto id = get_field_text(parsed->frontmatter, "id");
  if (!id || !vault::is_note_id(*id)) {
    const std::string fresh =
        vault::new_note_id(vault::note_id_prefix(out.rel, parsed->frontmatter));
    const FieldPair edit{"id", fresh};
    auto stamped = set_frontmatter_lines(out.text, std::span<const FieldPair>(&edit, 1), shown);
    if (!stamped) return std::unexpected(stamped.error());
    if (id_line_appends(out.text, parsed->frontmatter)) {
      parsed->frontmatter.as_mapping().emplace_back(YamlValue::string("id"),
                                                    YamlValue::string(fresh));
    } else {
      // Read the stamped text back: the record must hold exactly the frontmatter written.
      auto reread = vault::parse_note_uncached(*stamped);
      if (!reread || get_field_text(reread->frontmatter, "id") != fresh) {
        return std::unexpected(vault::WriteError::nothing_written(
            fmt::format("{}: the id line could not be stamped", shown)));
      }
      parsed = std::move(reread);
    }
    out.text = std::move(*stamped);
    id = fresh;
  } else {
    // An id is the key of a note's whole history: a newcomer with another note's id would take
    // that history over (and the id repair would re-id the original).
    const auto holders = vault::id_holders_shared(vault);
    std::optional<std::string> holder;
    if (auto found = holders->find(*id); found != holders->end()) {
      holder = vault::vault_rel_path(vault, found->second.front());
    } else if (auto earlier = taken.ids.find(*id); earlier != taken.ids.end()) {
      holder = earlier->second;
    }
    if (holder) {
      return std::unexpected(vault::WriteError::refused(
          fmt::format("{}: id {} is already held by {}", shown, *id, *holder)));
    }
  }
  if (auto fits = check_readable_result(shown, out.text); !fits)
    return std::unexpected(fits.error());
  if (find_block_judgment(out.text)) {
    return std::unexpected(
        vault::WriteError::judgment_error(vault::JudgmentFault::BlockNotFlowMapping));
  }
  out.id = std::move(*id);
  out.frontmatter = std::move(parsed->frontmatter);
  return out;
}

// What is at the new notes' names under the writer lock. A folder the batch found plain is
// looked at again (a folder made a link meanwhile sends its notes through the full check); a
// folder with many new notes is listed once rather than looked at name by name.
class NamesNow {
 public:
  NamesNow(const fs::path& vault, const vault::NewNoteTargets& targets,
           std::span<const Prepared> notes)
      : vault_(vault) {
    std::map<fs::path::string_type, std::size_t> counts;
    for (const Prepared& note : notes) ++counts[note.path.parent_path().native()];
    for (const auto& [folder, count] : counts) {
      Folder& f = folders_[folder];
      f.plain = targets.still_plain(fs::path(folder));
      if (!f.plain || count < kListFrom) continue;
      // A folder that cannot be listed is looked at name by name instead.
      const auto entries = platform::list_folder(fs::path(folder));
      if (!entries.is_there()) continue;
      f.names.emplace();
      for (const platform::FolderEntry& entry : entries.value()) {
        f.names->insert(platform::path_from_utf8(entry.name).native());
      }
    }
  }

  // The refusal of a note whose name is taken now or whose path no longer passes; nothing when
  // it may be made.
  std::optional<vault::WriteError> refusal(const Prepared& note) const {
    const Folder& f = folders_.at(note.path.parent_path().native());
    if (!f.plain) {
      auto target = vault::check_new_note_target(vault_, note.path, note.shown);
      if (!target) return vault::target_error(target.error());
      return presence_refusal(target->presence, note.shown);
    }
    if (f.names) {
      if (f.names->contains(note.path.filename().native())) {
        return vault::WriteError::exists(note.shown);
      }
      return std::nullopt;
    }
    return presence_refusal(vault::path_presence(note.path), note.shown);
  }

 private:
  // From this many new notes in a folder, one listing costs less than a look at each name.
  static constexpr std::size_t kListFrom = 64;
  struct Folder {
    bool plain = false;
    std::optional<std::unordered_set<fs::path::string_type>> names;
  };
  const fs::path& vault_;
  std::map<fs::path::string_type, Folder> folders_;
};

// The note's frontmatter goes into the record: it is not needed after.
JsonValue create_record(const vault::WriteCtx& ctx, Prepared& note,
                        const std::optional<JsonValue>& evidence) {
  journal::JournalEntry entry = journal::journal_entry(ctx, journal::JournalOp::Create, note.rel);
  entry.id = note.id;
  entry.new_value = yaml_to_json_value(note.frontmatter);
  entry.evidence = evidence.value_or(JsonValue());
  note.frontmatter = YamlValue();
  return journal::build_journal_record(entry);
}

// The results of a batch, one per note, in the batch's order.
using CreateResults = std::vector<std::expected<std::string, vault::WriteError>>;

// Read: every note's text read and checked against the vault and the notes before it in the
// batch, its folder made; the notes that passed, each with its result already set to its path.
std::vector<Prepared> prepare_batch(const fs::path& vault, std::span<const NoteToCreate> notes,
                                    BatchTaken& taken, CreateResults& out) {
  std::vector<Prepared> ready;
  std::set<fs::path::string_type> folders_made;
  std::vector<ReadText> texts(notes.size());
  platform::for_each_index(
      notes.size(), [&](std::size_t i) { texts[i] = read_text(notes[i].text); }, 64);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    auto prepared = prepare(vault, notes[i].rel_path, texts[i], taken);
    texts[i] = ReadText();  // held as prepared, or not needed
    if (!prepared) {
      out.emplace_back(std::unexpected(prepared.error()));
      continue;
    }
    const fs::path folder = prepared->path.parent_path();
    if (!folders_made.contains(folder.native())) {
      std::error_code ec = platform::make_folders(folder);
      if (ec) {
        out.emplace_back(
            std::unexpected(vault::WriteError::io_failure(prepared->shown, ec.message())));
        continue;
      }
      folders_made.insert(folder.native());
    }
    out.emplace_back(prepared->shown);
    prepared->at = i;
    taken.paths.insert(prepared->path.lexically_normal().native());
    taken.ids.emplace(prepared->id, prepared->rel);
    taken.twins.add(prepared->path);
    ready.push_back(std::move(*prepared));
  }
  return ready;
}

// The notes whose names are still free under the writer lock: another writer may have made one,
// or changed its folder, since the batch was read.
std::vector<Prepared*> still_free(const fs::path& vault, const vault::NewNoteTargets& targets,
                                  std::vector<Prepared>& ready, CreateResults& out) {
  std::vector<Prepared*> to_stage;
  NamesNow now(vault, targets, ready);
  for (Prepared& note : ready) {
    if (auto refused = now.refusal(note)) {
      out[note.at] = std::unexpected(std::move(*refused));
      continue;
    }
    to_stage.push_back(&note);
  }
  return to_stage;
}

// Each text written whole and flushed under its staged name; the error of each, in order.
std::vector<std::error_code> stage_texts(std::span<Prepared* const> to_stage, std::int64_t pid) {
  std::vector<platform::NewFile> files;
  files.reserve(to_stage.size());
  for (Prepared* note : to_stage) {
    const fs::path staged = staged_note_path(note->path, pid);
    (void)platform::remove_entry(staged);  // left by an earlier process of the same number
    files.push_back({staged, crlf_text(note->text)});
    std::string().swap(note->text);  // the file's own text is all that is needed now
  }
  return platform::create_files_atomic(files);
}

// Journal: the create record of every staged note, appended in one group; the notes journaled,
// or nothing when the group failed (each note's result then says so).
std::optional<std::vector<Prepared*>> journal_creates(
    journal::Journal& journal, JournaledWrite& write, const vault::WriteCtx& ctx,
    const std::optional<JsonValue>& evidence, std::span<Prepared* const> to_stage,
    std::span<const std::error_code> staged, CreateResults& out) {
  std::vector<Prepared*> journaled;
  journal::JournalGroup group(journal);
  std::vector<JsonValue> records;
  std::expected<void, vault::WriteError> appended;
  for (std::size_t k = 0; k < to_stage.size(); ++k) {
    Prepared& note = *to_stage[k];
    if (staged[k]) {
      out[note.at] =
          std::unexpected(vault::WriteError::io_failure(note.shown, staged[k].message()));
      continue;
    }
    records.push_back(create_record(ctx, note, evidence));
    journaled.push_back(&note);
    // Appended a few hundred at a time (all flushed once, by the group): the records of
    // thousands of notes are never all held at once.
    if (records.size() == kRecordsPerAppend) {
      appended = write.append(std::span<JsonValue>(records));
      records.clear();
      if (!appended) break;
    }
  }
  if (appended && !records.empty()) appended = write.append(std::span<JsonValue>(records));
  std::optional<vault::WriteError> failed;
  if (!appended) {
    failed = appended.error();
  } else if (auto flushed = group.commit(); !flushed) {
    failed = write.attempted() ? write.failure(journal_error(flushed.error()))
                               : journal_write_error(flushed.error());
  }
  if (failed) {
    // The records that reached the journal are finished by the next run (their texts stay
    // staged); none is placed now. None that can have reached it: the texts go with the copy.
    const vault::WriteError error = *failed;
    for (const Prepared* note : to_stage) {
      if (out[note->at]) out[note->at] = std::unexpected(error);
    }
    return std::nullopt;
  }
  return journaled;
}

// Commit: the journaled notes linked into place under their new names (an existing file or a
// dangling link at a path is never written, and a reader never sees a part of a new note);
// whether every one of them is in place.
bool place_notes(JournaledWrite& write, std::span<Prepared* const> journaled, std::int64_t pid,
                 CreateResults& out) {
  std::vector<fs::path> paths;
  paths.reserve(journaled.size());
  for (Prepared* note : journaled) paths.push_back(note->path);
  vault::forget_new_note_entries(paths);
  bool placed_all = true;
  for (Prepared* note : journaled) {
    auto placed = platform::place_staged_file(staged_note_path(note->path, pid), note->path);
    if (placed) continue;
    // Journaled and not in place: the next run tries again.
    placed_all = false;
    out[note->at] = std::unexpected(
        write.failure(placed.error() == std::errc::file_exists
                          ? vault::WriteError::exists(note->shown)
                          : vault::WriteError::io_failure(note->shown, placed.error().message())));
  }
  return placed_all;
}

}  // namespace

std::vector<std::expected<std::string, vault::WriteError>> create_notes(
    const fs::path& vault, std::span<const NoteToCreate> notes, const vault::WriteCtx& ctx,
    journal::Journal& journal, const std::optional<JsonValue>& evidence) {
  CreateResults out;
  out.reserve(notes.size());
  if (auto may = vault::check_actor_may_write(vault, ctx); !may) {
    for (std::size_t i = 0; i < notes.size(); ++i) {
      out.emplace_back(std::unexpected(vault::WriteError::refused(may.error())));
    }
    return out;
  }
  BatchTaken taken{.targets = vault::NewNoteTargets(vault)};
  std::vector<Prepared> ready = prepare_batch(vault, notes, taken, out);
  if (ready.empty()) return out;

  auto lock = vault::lock_note_writer(vault);
  if (!lock) {
    for (const Prepared& note : ready) out[note.at] = std::unexpected(lock.error());
    return out;
  }
  // From here until every note is in place, a kill leaves what the next run needs to finish the
  // batch: the journal lines and the staged texts (notes/unfinished_writes.hpp).
  JournaledWrite write(*lock, journal);
  const std::vector<Prepared*> to_stage = still_free(vault, taken.targets, ready, out);
  if (to_stage.empty()) {
    write.commit();
    return out;
  }
  const std::int64_t pid = platform::current().process_id();
  std::vector<fs::path> targets;
  targets.reserve(to_stage.size());
  for (const Prepared* note : to_stage) targets.push_back(note->path);
  if (auto failed = write.announce_staged(targets)) {
    for (const Prepared* note : to_stage) out[note->at] = std::unexpected(*failed);
    return out;
  }
  // Each text is on the device under its staged name before its record is journaled: a record is
  // only ever journaled for a note whose text is on the device.
  const std::vector<std::error_code> staged = stage_texts(to_stage, pid);
  std::vector<fs::path> staged_texts;
  for (std::size_t k = 0; k < to_stage.size(); ++k) {
    if (!staged[k]) staged_texts.push_back(staged_note_path(to_stage[k]->path, pid));
  }
  write.staged(staged_texts);
  const auto journaled = journal_creates(journal, write, ctx, evidence, to_stage, staged, out);
  if (!journaled) return out;
  if (!place_notes(write, *journaled, pid, out)) return out;
  // A text staged but never journaled (its staging failed) is gone or half there: removed.
  for (std::size_t k = 0; k < to_stage.size(); ++k) {
    if (staged[k]) (void)platform::remove_entry(staged_note_path(to_stage[k]->path, pid));
  }
  write.made();
  write.commit();
  return out;
}

}  // namespace brisol::notes
