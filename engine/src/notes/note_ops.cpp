#include "notes/note_ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "journal/id_keepers.hpp"
#include "journal/journal_entry.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/journaled_write.hpp"
#include "notes/note_create.hpp"
#include "notes/note_writer.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_system.hpp"
#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "vault/free_names.hpp"
#include "vault/ids.hpp"
#include "vault/name_case.hpp"
#include "vault/new_note_target.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::notes {
namespace {

namespace fs = std::filesystem;

std::expected<void, vault::WriteError> check_actor(const fs::path& vault,
                                                   const vault::WriteCtx& ctx) {
  if (auto may = vault::check_actor_may_write(vault, ctx); !may) {
    return std::unexpected(vault::WriteError::refused(may.error()));
  }
  return {};
}

struct Resolved {
  fs::path path;
  std::string rel;
  NoteForWrite read;
};

// Actor check, target resolution and reading, shared by delete, move and append-body.
// A target named by id is the note the id repair keeps.
std::expected<Resolved, vault::WriteError> resolve_and_read(const fs::path& vault,
                                                            std::string_view target,
                                                            const vault::WriteCtx& ctx,
                                                            journal::Journal& journal) {
  if (auto ok = check_actor(vault, ctx); !ok) return std::unexpected(ok.error());
  auto path = journal::resolve_note_target(vault, target, journal);
  if (!path) return std::unexpected(vault::target_error(path.error()));
  std::string rel = vault::vault_rel_path(vault, *path);
  auto read = read_note_for_write(*path, false, rel);
  if (!read) return std::unexpected(read.error());
  return Resolved{*path, std::move(rel), std::move(*read)};
}

JsonValue id_json(const YamlValue& frontmatter) {
  auto id = get_field_text(frontmatter, "id");
  return id ? JsonValue(*id) : JsonValue();
}

JsonValue build_record(const vault::WriteCtx& ctx, journal::JournalOp op, std::string rel,
                       JsonValue id, JsonValue old_value, JsonValue new_value, JsonValue evidence) {
  journal::JournalEntry entry = journal::journal_entry(ctx, op, std::move(rel));
  if (id.is_string()) entry.id = id.get<std::string>();
  entry.old_value = std::move(old_value);
  entry.new_value = std::move(new_value);
  entry.evidence = std::move(evidence);
  return journal::build_journal_record(entry);
}

// The check every note rewrite makes of its path under the writer lock, as `write set` makes it
// of its target: the real path lies in a note folder of the vault. A note that is a link out of
// the vault (or to its state/ or config/) is refused by name, never written through.
std::expected<void, vault::WriteError> check_rewrite_path(const fs::path& vault,
                                                          const fs::path& path,
                                                          std::string_view label) {
  // A note path lies inside the vault, so one look at the path says both; only a refusal asks
  // which of the two it is (a path out of the vault is named as such).
  auto note = vault::require_note_path(vault, path, label);
  if (note) return {};
  if (auto inside = vault::resolve_inside_vault(vault, path); !inside) {
    return std::unexpected(vault::target_error(inside.error()));
  }
  return std::unexpected(vault::target_error(note.error()));
}

// From this many notes on, a rewrite of many notes writes their texts ahead (NoteFileBatch): a
// batch that small or larger is flushed with one sweep of the file system anyway.
constexpr std::size_t kWriteAheadFrom = 64;

bool holds_entry_line(std::string_view text, std::string_view entry) {
  for (const std::string& line : py_splitlines(body_after_frontmatter(text))) {
    if (line == entry) return true;
  }
  return false;
}

}  // namespace

NoteFileBatch::NoteFileBatch(bool write_ahead) : write_ahead_(write_ahead) {}

std::size_t NoteFileBatch::replace(platform::RewriteTarget target, std::string_view text,
                                   const fs::path& name) {
  names_.push_back({target.identity, {name}});
  if (write_ahead_) return ahead_.add(std::move(target), crlf_text(text));
  targets_.push_back(std::move(target));
  texts_.push_back(crlf_text(text));
  return targets_.size() - 1;
}

void NoteFileBatch::change(std::size_t at, std::string_view text, const fs::path& name) {
  names_[at].second.push_back(name);
  if (write_ahead_) {
    ahead_.change(at, crlf_text(text));
  } else {
    texts_[at] = crlf_text(text);
  }
}

std::vector<std::error_code> NoteFileBatch::write() {
  // Every name edited drops what the read cache holds for it, before its file changes.
  for (const auto& [identity, names] : names_) {
    for (const fs::path& name : names) vault::forget_note_file(name, identity);
  }
  names_.clear();
  if (write_ahead_) return ahead_.write();
  std::vector<platform::FileToWrite> files;
  files.reserve(targets_.size());
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    files.push_back({std::move(targets_[i]), texts_[i]});
  }
  std::vector<std::error_code> out = platform::write_files_atomic(files);
  files.clear();
  targets_.clear();
  texts_.clear();
  return out;
}

namespace {

// `error` as a rewrite that journaled nothing reports it: an I/O failure says nothing was written.
vault::WriteError unjournaled_failure(vault::WriteError error) {
  if (error.io && error.fate == vault::WriteFate::Unsaid) {
    error.fate = vault::WriteFate::NothingWritten;
  }
  return error;
}

// rewrite_note_atomically under the lock, with the journaled write of its records when there is
// one (`write`): `edit` gets the text read afresh.
std::expected<bool, vault::WriteError> rewrite_locked(
    const fs::path& path, std::string_view label, JournaledWrite* write,
    const std::function<
        std::expected<std::optional<std::string>, vault::WriteError>(const std::string&)>& edit) {
  const auto failure = [&](vault::WriteError error) {
    return write != nullptr ? write->failure(std::move(error))
                            : unjournaled_failure(std::move(error));
  };
  auto text = vault::read_note_fresh(path);
  if (!text) return std::unexpected(vault::WriteError::failed(text.error().display()));
  // A note the file system will not let be replaced (a read-only one) is refused before the edit
  // journals anything: the journal never claims a change that cannot land.
  auto target = platform::look_at_rewrite_target(path);
  if (!target) {
    return std::unexpected(vault::WriteError::io_failure(label, target.error().message()));
  }
  auto next = edit(*text);
  if (!next) return std::unexpected(failure(next.error()));
  if (!*next) {
    if (write != nullptr) write->commit();
    return false;
  }
  // Every rewrite (the roll-forward's and the re-apply pass's included) is held to the reader's
  // limits: a note made unreadable would be skipped by every later run.
  if (auto fits = check_readable_result(label, **next); !fits) {
    return std::unexpected(failure(fits.error()));
  }
  vault::forget_note_file(path, target->identity);
  if (auto written = platform::rewrite_file_atomic(*target, crlf_text(**next)); !written) {
    return std::unexpected(
        failure(vault::WriteError::io_failure(label, written.error().message())));
  }
  if (write != nullptr) {
    write->made();
    write->commit();
  }
  return true;
}

}  // namespace

std::expected<bool, vault::WriteError> rewrite_note_atomically(const fs::path& vault,
                                                               journal::Journal& journal,
                                                               const fs::path& path,
                                                               std::string_view label,
                                                               const JournaledTextEdit& edit) {
  auto lock = vault::lock_note_writer(vault);
  if (!lock) return std::unexpected(lock.error());
  if (auto checked = check_rewrite_path(vault, path, label); !checked) {
    return std::unexpected(checked.error());
  }
  JournaledWrite write(*lock, journal);
  return rewrite_locked(path, label, &write,
                        [&](const std::string& text) { return edit(text, write); });
}

std::expected<bool, vault::WriteError> rewrite_note_atomically(const fs::path& vault,
                                                               const fs::path& path,
                                                               std::string_view label,
                                                               const NoteTextEdit& edit) {
  auto lock = vault::lock_note_writer(vault);
  if (!lock) return std::unexpected(lock.error());
  if (auto checked = check_rewrite_path(vault, path, label); !checked) {
    return std::unexpected(checked.error());
  }
  return rewrite_locked(path, label, nullptr, edit);
}

namespace {

// One note of a batch rewrite as read under the writer lock.
struct RewriteRead {
  std::expected<void, vault::WriteError> checked;
  std::expected<std::string, NoteError> text;
  std::expected<platform::RewriteTarget, std::error_code> target;
};

// Read: the notes of a batch checked, read and looked at a stretch at a time, the next stretch
// on the machine's cores while the notes of this one are edited and journaled (the texts of a
// whole batch held at once would take more room than they save time; looks at the same folders
// side by side only contend in the system). The first stretch is short: nothing is edited until
// it is read.
class RewriteReads {
 public:
  RewriteReads(const fs::path& vault, std::span<const NoteToRewrite> notes,
               const NoteTextPrepareAt& prepare)
      : vault_(vault), notes_(notes), prepare_(prepare) {
    start_reading(0);
  }

  // The read of note `at`; called once per note, in order.
  RewriteRead take(std::size_t at) {
    if (at == read_to_) {
      reading_->wait();
      reading_.reset();
      reads_.swap(next_reads_);
      read_from_ = next_from_;
      read_to_ = next_to_;
      if (read_to_ < notes_.size()) start_reading(read_to_);
    }
    RewriteRead read = std::move(*reads_[at - read_from_]);
    reads_[at - read_from_].reset();
    return read;
  }

 private:
  static constexpr std::size_t kFirstStretch = 128;
  static constexpr std::size_t kStretch = 512;

  void read_one(std::size_t at, std::optional<RewriteRead>& into) {
    const NoteToRewrite& note = notes_[at];
    RewriteRead read{check_rewrite_path(vault_, note.path, note.label), std::string(),
                     platform::RewriteTarget{}};
    if (read.checked) {
      read.text = vault::read_note_fresh(note.path);
      if (read.text) read.target = platform::look_at_rewrite_target(note.path);
    }
    into = std::move(read);
    if (prepare_ && into->text && into->target) prepare_(at, *into->text);
  }

  void start_reading(std::size_t from) {
    next_from_ = from;
    next_to_ = std::min(notes_.size(), from + (from == 0 ? kFirstStretch : kStretch));
    next_reads_.assign(next_to_ - next_from_, std::nullopt);
    reading_.emplace(next_to_ - next_from_,
                     [this, from](std::size_t k) { read_one(from + k, next_reads_[k]); });
  }

  const fs::path& vault_;
  std::span<const NoteToRewrite> notes_;
  const NoteTextPrepareAt& prepare_;
  std::vector<std::optional<RewriteRead>> reads_;       // the stretch being edited
  std::vector<std::optional<RewriteRead>> next_reads_;  // the stretch being read
  std::size_t read_from_ = 0, read_to_ = 0, next_from_ = 0, next_to_ = 0;
  // Declared after the stretches it fills, so that it ends (and waits) before them.
  std::optional<platform::IndexWorkAhead> reading_;
};

// Edit: the new texts of a batch, one write per file: a note named twice in the batch (or two
// names that lead to one file) has its later edits made to the text the earlier ones left.
class RewriteEdits {
 public:
  explicit RewriteEdits(std::size_t notes) : batch_(notes >= kWriteAheadFrom) {}

  // The text note `at` is edited from: the batch's own text of its file, or the one read.
  const std::string& text_of(const platform::RewriteTarget& target, const std::string& read) {
    file_ = platform::path_utf8(target.file.lexically_normal());
    held_ = pending_of_.find(file_);
    return held_ == pending_of_.end() ? read : pending_[held_->second].text;
  }

  // Note `at`'s new text, for the file `text_of` was last asked about. A batch of many notes
  // writes each new text ahead while the next notes are edited.
  void add(std::size_t at, platform::RewriteTarget target, std::string text, const fs::path& name) {
    if (held_ != pending_of_.end()) {
      Pending& p = pending_[held_->second];
      p.text = std::move(text);
      p.edits.push_back(at);
      batch_.change(held_->second, p.text, name);
      return;
    }
    pending_of_.emplace(file_, pending_.size());
    batch_.replace(std::move(target), text, name);
    pending_.push_back({std::move(text), {at}});
  }

  // Every edit's result set to `error`.
  void fail_every_edit(std::vector<std::expected<bool, vault::WriteError>>& out,
                       const vault::WriteError& error) const {
    for (const Pending& p : pending_) {
      for (std::size_t i : p.edits) out[i] = std::unexpected(error);
    }
  }

  // Commit: every new text written; an edit whose file could not be written gets the error.
  // Whether every file was written.
  bool write(JournaledWrite& write, std::span<const NoteToRewrite> notes,
             std::vector<std::expected<bool, vault::WriteError>>& out) {
    for (Pending& p : pending_) std::string().swap(p.text);
    const auto written = batch_.write();
    bool all = true;
    for (std::size_t j = 0; j < pending_.size(); ++j) {
      if (!written[j]) continue;
      all = false;  // journaled, not written: the next run tries again
      for (std::size_t i : pending_[j].edits) {
        out[i] = std::unexpected(
            write.failure(vault::WriteError::io_failure(notes[i].label, written[j].message())));
      }
    }
    return all;
  }

 private:
  struct Pending {
    std::string text;
    std::vector<std::size_t> edits;  // of the batch's notes, in order
  };
  NoteFileBatch batch_;
  std::vector<Pending> pending_;
  std::unordered_map<std::string, std::size_t> pending_of_;  // by the file written
  std::string file_;
  std::unordered_map<std::string, std::size_t>::iterator held_ = pending_of_.end();
};

}  // namespace

std::vector<std::expected<bool, vault::WriteError>> rewrite_notes_atomically(
    const fs::path& vault, std::span<const NoteToRewrite> notes, journal::Journal& journal,
    const NoteTextEditAt& edit, const NoteTextPrepareAt& prepare,
    const std::function<std::expected<void, vault::WriteError>(JournaledWrite&)>& before_commit) {
  std::vector<std::expected<bool, vault::WriteError>> out;
  if (notes.empty()) return out;  // nothing to lock for (the lock file is made on first use)
  out.reserve(notes.size());
  auto lock = vault::lock_note_writer(vault);
  if (!lock) {
    for (std::size_t i = 0; i < notes.size(); ++i) out.emplace_back(std::unexpected(lock.error()));
    return out;
  }
  JournaledWrite write(*lock, journal);
  RewriteEdits edits(notes.size());
  {
    RewriteReads reads(vault, notes, prepare);
    // Journal: the edits' records go out in one group, flushed before any note is written.
    journal::JournalGroup group(journal);
    for (std::size_t i = 0; i < notes.size(); ++i) {
      RewriteRead read = reads.take(i);
      if (!read.checked) {
        out.emplace_back(std::unexpected(read.checked.error()));
        continue;
      }
      if (!read.text) {
        out.emplace_back(std::unexpected(vault::WriteError::failed(read.text.error().display())));
        continue;
      }
      if (!read.target) {
        out.emplace_back(std::unexpected(
            vault::WriteError::io_failure(notes[i].label, read.target.error().message())));
        continue;
      }
      auto next = edit(i, edits.text_of(*read.target, *read.text), write);
      if (next && *next) {
        if (auto fits = check_readable_result(notes[i].label, **next); !fits) {
          next = std::unexpected(write.failure(fits.error()));
        }
      }
      if (!next) {
        out.emplace_back(std::unexpected(next.error()));
        continue;
      }
      out.emplace_back(next->has_value());
      if (*next) edits.add(i, std::move(*read.target), std::move(**next), notes[i].path);
    }
    // Whatever the edits journaled before a failure here is finished by the next run.
    if (before_commit) {
      if (auto ready = before_commit(write); !ready) {
        edits.fail_every_edit(out, write.failure(ready.error()));
        return out;
      }
    }
    if (auto flushed = group.commit(); !flushed) {
      edits.fail_every_edit(out, notes::journal_write_error(flushed.error()));
      return out;
    }
  }
  // An edit whose records may be journaled and whose note is not written is the next run's.
  const bool unfinished =
      std::ranges::any_of(out, [](const std::expected<bool, vault::WriteError>& one) {
        return !one && one.error().journaled();
      });
  if (!edits.write(write, notes, out) || unfinished) return out;
  write.made();
  write.commit();
  return out;
}

std::expected<std::string, vault::WriteError> create_note(
    const fs::path& vault, std::string_view rel_path, std::string_view text,
    const vault::WriteCtx& ctx, journal::Journal& journal,
    const std::optional<JsonValue>& evidence) {
  const NoteToCreate note{std::string(rel_path), std::string(text)};
  return std::move(
      create_notes(vault, std::span<const NoteToCreate>(&note, 1), ctx, journal, evidence).front());
}

std::expected<std::string, vault::WriteError> create_note(const fs::path& vault,
                                                          std::string_view rel_path,
                                                          std::string_view text,
                                                          const vault::WriteCtx& ctx,
                                                          journal::Journal& journal) {
  return create_note(vault, rel_path, text, ctx, journal, std::nullopt);
}

namespace {

// The note as it stands under the writer lock (it may have changed or gone since the caller's
// first read); the caller holds the lock.
std::expected<NoteForWrite, vault::WriteError> reread_locked(const Resolved& note) {
  auto text = vault::read_note_fresh(note.path);
  if (!text) return std::unexpected(vault::WriteError::failed(text.error().display()));
  auto parsed = vault::parse_note(*text);
  if (!parsed) return std::unexpected(vault::WriteError::no_readable_frontmatter(note.rel));
  return NoteForWrite{std::move(*text), std::move(*parsed)};
}

}  // namespace

std::expected<std::string, vault::WriteError> delete_note(const fs::path& vault,
                                                          std::string_view target,
                                                          const vault::WriteCtx& ctx,
                                                          journal::Journal& journal) {
  auto note = resolve_and_read(vault, target, ctx, journal);
  if (!note) return std::unexpected(note.error());
  std::error_code ec;
  const fs::path archive = vault / "archive";
  ec = platform::make_folders(archive);
  if (ec) return std::unexpected(vault::WriteError::io_failure("archive", ec.message()));

  auto lock = vault::lock_note_writer(vault);
  if (!lock) return std::unexpected(lock.error());
  JournaledWrite write(*lock, journal);
  auto now = reread_locked(*note);
  if (!now) return std::unexpected(now.error());
  const fs::path name = note->path.filename();
  const std::string stem = vault::file_stem_text(name);
  const std::string ext = name.has_extension() ? vault::path_display_text(name.extension()) : "";
  const std::string dest_name =
      vault::first_free_name({.stem = stem, .ext = ext}, [&](const std::string& candidate) {
        return vault::path_presence(archive / platform::path_from_utf8(candidate)).is_there();
      }).name;
  const std::string dest_rel = "archive/" + dest_name;
  // The destination is checked as a move's is: an archive/ that leads out of the vault must not
  // take the note with it.
  const fs::path dest = archive / platform::path_from_utf8(dest_name);
  if (auto inside = vault::resolve_inside_vault(vault, dest); !inside) {
    return std::unexpected(vault::target_error(inside.error()));
  }
  if (auto ok = vault::require_note_path(vault, dest, dest_rel); !ok) {
    return std::unexpected(vault::target_error(ok.error()));
  }
  auto record =
      build_record(ctx, journal::JournalOp::Delete, note->rel, id_json(now->note.frontmatter),
                   JsonValue(note->rel), JsonValue(dest_rel), JsonValue());
  if (auto ok = write.append(std::move(record)); !ok) return std::unexpected(ok.error());
  vault::RenameListings listings(note->path, dest);
  vault::forget_note_entry(note->path);
  vault::forget_note_entry(dest);
  if (auto moved = platform::rename_no_replace(note->path, dest); !moved) {
    // Journaled, not moved: the next run tries again.
    if (moved.error() == std::errc::file_exists)
      return std::unexpected(write.failure(vault::WriteError::exists(dest_rel)));
    return std::unexpected(
        write.failure(vault::WriteError::io_failure(note->rel, moved.error().message())));
  }
  listings.renamed();
  write.renamed(note->path, dest);
  write.made();
  write.commit();
  return dest_rel;
}

std::expected<void, vault::WriteError> check_delete(const fs::path& vault, std::string_view target,
                                                    const vault::WriteCtx& ctx) {
  // A handle of its own: the check touches the journal only to tell which of several notes
  // carrying one id the target names.
  journal::Journal journal = journal::journal_open(vault);
  auto note = resolve_and_read(vault, target, ctx, journal);
  if (!note) return std::unexpected(note.error());
  // An archive/ that leads out of the vault is refused as the delete refuses it.
  const fs::path dest = vault / "archive" / note->path.filename();
  if (auto inside = vault::resolve_inside_vault(vault, dest); !inside) {
    return std::unexpected(vault::target_error(inside.error()));
  }
  return {};
}

namespace {

// A move as its checks before the writer lock leave it: the note, where it goes, and whether that
// is another spelling of its own name.
struct MovePlan {
  Resolved note;
  std::string shown;  // the destination as given
  fs::path dest;
  std::string dest_rel;  // "." and ".." applied: what is journaled (and answered)
  bool respelled = false;
};

// Why the destination cannot take the note now, or nothing when it is free. Another spelling of
// the note's own name is free when what is there is the note itself.
std::optional<vault::WriteError> destination_taken(const MovePlan& move) {
  const platform::Presence presence = vault::path_presence(move.dest);
  if (presence.is_absent()) return std::nullopt;
  if (presence.cannot_tell()) {
    return vault::WriteError::io_failure(move.shown, presence.error().message());
  }
  if (move.respelled) {
    // Whether what is there is the note itself decides: a look that fails waits, as above.
    const auto there = platform::file_identity(move.dest);
    const auto own = platform::file_identity(move.note.path);
    for (const auto* look : {&there, &own}) {
      if (look->cannot_tell())
        return vault::WriteError::io_failure(move.shown, look->error().message());
    }
    if (there.is_there() && own.is_there() && there.value() == own.value()) return std::nullopt;
  }
  return vault::WriteError::exists(move.shown);
}

// The move's checks that need no lock: the actor, the note, the destination's name and place.
std::expected<MovePlan, vault::WriteError> plan_move(const fs::path& vault, std::string_view target,
                                                     std::string_view destination,
                                                     const vault::WriteCtx& ctx,
                                                     journal::Journal& journal) {
  auto note = resolve_and_read(vault, target, ctx, journal);
  if (!note) return std::unexpected(note.error());
  MovePlan move{.note = std::move(*note), .shown = std::string(destination)};
  // Checked as a new note's path is: directly in a note folder, names every desktop can hold.
  auto place = vault::check_new_note_target(vault, vault / platform::path_from_utf8(destination),
                                            move.shown);
  if (!place) return std::unexpected(vault::target_error(place.error()));
  move.dest = place->path;
  move.dest_rel = vault::vault_rel_path(vault, move.dest);
  // A note may be renamed to another spelling of its own name (on Windows the destination then
  // "exists" as the note itself); any other twin would be one file with it on Windows.
  move.respelled =
      vault::name_case_key(vault::path_display_text(move.note.path.lexically_normal())) ==
          vault::name_case_key(vault::path_display_text(move.dest.lexically_normal())) &&
      move.note.path.lexically_normal() != move.dest.lexically_normal();
  if (!move.respelled) {
    if (auto twin = vault::case_twin_of(vault, move.dest)) {
      return std::unexpected(vault::WriteError::target(vault::case_twin_text(*twin, move.shown)));
    }
  }
  if (auto refused = destination_taken(move)) return std::unexpected(*refused);
  return move;
}

}  // namespace

std::expected<void, vault::WriteError> check_move(const fs::path& vault, std::string_view target,
                                                  std::string_view destination,
                                                  const vault::WriteCtx& ctx) {
  // A handle of its own: the check touches the journal only to tell which of several notes
  // carrying one id the target names.
  journal::Journal journal = journal::journal_open(vault);
  auto move = plan_move(vault, target, destination, ctx, journal);
  if (!move) return std::unexpected(move.error());
  return {};
}

std::expected<std::string, vault::WriteError> move_note(const fs::path& vault,
                                                        std::string_view target,
                                                        std::string_view destination,
                                                        const vault::WriteCtx& ctx,
                                                        journal::Journal& journal) {
  auto move = plan_move(vault, target, destination, ctx, journal);
  if (!move) return std::unexpected(move.error());
  const Resolved& note = move->note;
  const fs::path& dest = move->dest;
  std::error_code ec = platform::make_folders(dest.parent_path());
  if (ec) return std::unexpected(vault::WriteError::io_failure(note.rel, ec.message()));

  auto lock = vault::lock_note_writer(vault);
  if (!lock) return std::unexpected(lock.error());
  JournaledWrite write(*lock, journal);
  auto now = reread_locked(note);
  if (!now) return std::unexpected(now.error());
  if (auto refused = destination_taken(*move)) return std::unexpected(*refused);
  auto record =
      build_record(ctx, journal::JournalOp::Move, note.rel, id_json(now->note.frontmatter),
                   JsonValue(note.rel), JsonValue(move->dest_rel), JsonValue());
  if (auto ok = write.append(std::move(record)); !ok) return std::unexpected(ok.error());
  vault::RenameListings listings(note.path, dest);
  vault::forget_note_entry(note.path);
  vault::forget_note_entry(dest);
  // A file that appeared at the destination after the check is never replaced. A new spelling
  // goes through a name of its own: a system that ignores case may take a direct rename onto the
  // note's own name as done without changing it.
  fs::path from = note.path;
  if (move->respelled) {
    const fs::path aside = respelling_path(from);
    if (auto moved = platform::rename_no_replace(from, aside); !moved) {
      // Journaled, not moved: the next run tries again.
      return std::unexpected(
          write.failure(vault::WriteError::io_failure(note.rel, moved.error().message())));
    }
    from = aside;
  }
  if (auto moved = platform::rename_no_replace(from, dest); !moved) {
    if (move->respelled) (void)platform::rename_no_replace(from, note.path);
    if (moved.error() == std::errc::file_exists) {
      return std::unexpected(write.failure(vault::WriteError::exists(move->shown)));
    }
    return std::unexpected(
        write.failure(vault::WriteError::io_failure(note.rel, moved.error().message())));
  }
  // A new spelling of the same name is listed again: a system that ignores case holds one entry.
  if (!move->respelled) listings.renamed();
  write.renamed(note.path, dest);
  write.made();
  write.commit();
  return move->dest_rel;
}

namespace {

// The append's checks that need no lock: the actor, the note, and the line.
std::expected<Resolved, vault::WriteError> check_append_request(const fs::path& vault,
                                                                std::string_view target,
                                                                std::string_view line,
                                                                const vault::WriteCtx& ctx,
                                                                journal::Journal& journal) {
  auto note = resolve_and_read(vault, target, ctx, journal);
  if (!note) return std::unexpected(note.error());
  if (auto reason = check_frontmatter_value(line)) {
    return std::unexpected(vault::WriteError::append_line(*reason));
  }
  return note;
}

}  // namespace

std::expected<void, vault::WriteError> check_append_body(const fs::path& vault,
                                                         std::string_view target,
                                                         std::string_view line,
                                                         const vault::WriteCtx& ctx) {
  journal::Journal journal = journal::journal_open(vault);
  auto note = check_append_request(vault, target, line, ctx, journal);
  if (!note) return std::unexpected(note.error());
  // The note as it stands must still read whole with the line: the write checks it again under
  // the writer lock.
  if (auto out = text_with_quoted_line(note->read.text, line)) {
    if (auto fits = check_readable_result(note->rel, *out); !fits) {
      return std::unexpected(fits.error());
    }
  }
  return {};
}

std::expected<bool, vault::WriteError> append_note_body(const fs::path& vault,
                                                        std::string_view target,
                                                        std::string_view line,
                                                        const vault::WriteCtx& ctx,
                                                        journal::Journal& journal) {
  auto note = check_append_request(vault, target, line, ctx, journal);
  if (!note) return std::unexpected(note.error());
  // Under the lock the text read is the note as it stands: a line added by another writer
  // meanwhile is seen, so it is never doubled, and no other change is lost.
  return rewrite_note_atomically(
      vault, journal, note->path, note->rel,
      [&](const std::string& text,
          JournaledWrite& write) -> std::expected<std::optional<std::string>, vault::WriteError> {
        auto out = text_with_quoted_line(text, line);
        if (!out) return std::nullopt;
        if (auto fits = check_readable_result(note->rel, *out); !fits) {
          return std::unexpected(fits.error());
        }
        if (auto ok = write.append(build_record(ctx, journal::JournalOp::AppendBody, note->rel,
                                                id_json(note->read.note.frontmatter), JsonValue(),
                                                JsonValue(std::string(line)), JsonValue()));
            !ok) {
          return std::unexpected(ok.error());
        }
        return out;
      });
}

std::optional<std::string> text_with_quoted_line(std::string_view text, std::string_view line) {
  const std::string entry = fmt::format("> {}", line);
  if (holds_entry_line(text, entry)) return std::nullopt;
  std::string out(text);
  if (!out.ends_with('\n')) out += '\n';
  out += fmt::format("\n{}\n", entry);
  return out;
}

fs::path respelling_path(const fs::path& note) {
  return note.parent_path() /
         platform::path_from_utf8("." + vault::file_name_text(note) + ".respelling");
}

}  // namespace brisol::notes
