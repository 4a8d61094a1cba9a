#include "notes/roll_forward_finisher.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "journal/id_keepers.hpp"
#include "journal/journal.hpp"
#include "journal/journal_batch.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "notes/roll_forward.hpp"
#include "notes/unfinished_writes.hpp"
#include "notes/write_back.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_kind.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "vault/file_bytes.hpp"
#include "vault/name_case.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/vault.hpp"

namespace brisol::notes::recovery {
namespace {

namespace fs = std::filesystem;

// One set record of a group, as the finishing writes it.
struct FieldChange {
  std::string field;
  JsonValue old_value;
  JsonValue new_value;
  std::string literal;
};

// The finishing of one journaled change of one left file: one record, or the set records of one
// group on one note, written together. Made afresh for each change, so that nothing of one is
// read by the next.
class Finisher {
 public:
  // `later` are the records finished after these, in the journal's order.
  Finisher(const fs::path& vault, std::vector<std::string>& lines,
           std::span<const CopiedRecord> records, std::span<const CopiedRecord> later,
           const LeftFile& left)
      : vault_(vault),
        lines_(lines),
        records_(records),
        later_(later),
        left_(left),
        ts_(records.front().record.ts()),
        line_(records.front().line),
        id_(json_str_field(records.front().json, "id")) {}

  // False when the change could not be finished (the line then says why).
  bool finish() {
    const std::span<const CopiedRecord> records = records_;
    const LeftFile& left = left_;
    const JsonValue& json = records.front().json;
    const std::optional<journal::JournalOp> op = journal::journal_op_of(json);
    const std::string rel = json_str_field(json, "path").value_or("");
    if (!op) return true;
    // Another desktop's create, move or archive that a pull journaled: where its note stands
    // here is the sync's to settle from all the records (sync/sync_places), never the record's
    // alone, which a later record on any desktop may have overtaken.
    if (pulled() && (op == journal::JournalOp::Create || op == journal::JournalOp::Move ||
                     op == journal::JournalOp::Delete)) {
      return true;
    }
    switch (*op) {
      case journal::JournalOp::Create:
        return create(rel, left.pid);
      case journal::JournalOp::Move:
      case journal::JournalOp::Delete: {
        auto to = json_str_field(json, "new");
        return !to || rename(*op, rel, *to);
      }
      case journal::JournalOp::Set: {
        std::vector<FieldChange> changes;
        for (const CopiedRecord& each : records) {
          if (auto change = field_change(each, left)) changes.push_back(std::move(*change));
        }
        return changes.empty() || set(rel, changes);
      }
      case journal::JournalOp::AppendBody: {
        auto line = json_str_field(json, "new");
        return !line || append_body(rel, *line);
      }
      case journal::JournalOp::Supersede:
      case journal::JournalOp::SetBody:
        break;
    }
    return true;
  }

 private:
  static JsonValue get_journal_field(const JsonValue& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? JsonValue() : *it;
  }

  // What a set record writes: its field, values and literal (in the writer's own form when the
  // copy holds it and it is the record's value); nothing for a field the finishing leaves alone.
  static std::optional<FieldChange> field_change(const CopiedRecord& copied, const LeftFile& left) {
    const JsonValue& json = copied.json;
    const std::string rel = json_str_field(json, "path").value_or("");
    auto field = json_str_field(json, "field");
    if (!field || !is_writable_journaled_field(*field)) return std::nullopt;
    FieldChange change{*field, get_journal_field(json, "old"), get_journal_field(json, "new"), {}};
    std::optional<std::string> literal;
    if (auto seq = json.find("seq"); seq != json.end() && seq->is_number_integer()) {
      auto found = left.literals.find({seq->get<std::int64_t>(), rel, *field});
      if (found != left.literals.end()) literal = found->second;
    }
    // A copied literal counts only when it is the record's value.
    if (literal &&
        !json_equal(yaml_to_json_value(parse_yaml_literal(*literal)), change.new_value)) {
      literal.reset();
    }
    if (!literal) literal = field_value_literal(*field, change.new_value);
    if (!literal) return std::nullopt;
    change.literal = std::move(*literal);
    return change;
  }

  // The note path a record names. The names were checked before the copy was taken on: one that
  // no longer looks like a note of the vault (a look failing now, a folder made a link meanwhile)
  // keeps the change for the next run, with its line; it is never taken for done.
  std::expected<fs::path, std::string> note_path(std::string_view rel) const {
    const NameLook look = vault_note_name(vault_, rel);
    if (look.answer == NoteName::Note) return vault_ / platform::path_from_utf8(rel);
    return std::unexpected(look.answer == NoteName::CannotTell ? look.error.message()
                                                               : std::string("not a note"));
  }

  // Whether the note at `path` is the record's (its id, when the record names one); the reason
  // when it cannot tell: a note that cannot be read or parsed may be the record's, and taking it
  // for another would take the move for done.
  std::expected<bool, std::string> is_records_note(const fs::path& path) const {
    if (!id_) return true;
    auto text = vault::read_note_stamped(path, nullptr);
    if (!text) return std::unexpected(text.error().display());
    if (!text->starts_with("---")) return false;
    auto note = vault::parse_note(*text);
    if (!note) return std::unexpected(note.error().display());
    return get_field_text(note->frontmatter, "id") == id_;
  }

  bool unwritable(std::string_view rel, std::string_view reason) {
    lines_.push_back(kept_line(left_, fmt::format("{} ({}) from journal {}", rel, reason, ts_)));
    return false;
  }

  // Whether the journal holds, after the record being finished, a record of the recovery that
  // `matches`: a run killed after it journaled such a record and before the copy went finds the
  // same state again, and journals it once. Placed by the journal's order, not by the records'
  // times: a clock set back (or pinned) may date the recovery's record before the change it ends.
  // Where the record's own line is not found, any such record from its day on counts. The reason
  // when a day file or the journal's folder cannot be read (nothing can be said then: the change
  // waits).
  std::expected<bool, std::string> journal_holds(
      const std::function<bool(const JsonValue&)>& matches) const {
    const fs::path folder = vault_ / "state" / "journal";
    const auto listed = platform::list_folder(folder);
    if (listed.is_absent()) return false;
    if (listed.cannot_tell()) {
      return std::unexpected(fmt::format("state/journal ({})", listed.error().message()));
    }
    const std::string from = day_of(ts_).value_or("");
    std::vector<std::string> days;
    for (const platform::FolderEntry& entry : listed.value()) {
      if (journal::is_journal_day_file(entry.name) &&
          journal::journal_day_file_reaches(entry.name, from)) {
        days.push_back(entry.name);
      }
    }
    std::ranges::sort(days);
    bool seen_own = false, found_after = false, found_any = false;
    std::vector<std::string> warnings;
    for (const std::string& day : days) {
      auto read = journal::scan_journal_day_file(
          folder / day, warnings, [&](journal::JournalRecord&& record) {
            if (record.line() == line_) {
              seen_own = true;
              return;
            }
            if (found_after ||
                !record.text_is(journal::JournalRecord::Text::Actor, kRecoveryActor) ||
                !matches(record.json())) {
              return;
            }
            found_any = true;
            found_after = seen_own;
          });
      if (!read) return std::unexpected(fmt::format("state/journal/{} (cannot be read)", day));
      if (found_after) return true;
    }
    return seen_own ? found_after : found_any;
  }

  // Appends the recovery's records that end a change which cannot land, once (journal_holds of
  // the first one), as one write; the reason when they are not known to be journaled.
  std::optional<std::string> journal_ending(std::vector<JsonValue> records) {
    const JsonValue first = records.front();
    auto held = journal_holds([&](const JsonValue& record) {
      for (const char* key : {"op", "path", "id", "field", "old", "new"}) {
        if (!json_equal(get_journal_field(record, key), get_journal_field(first, key))) {
          return false;
        }
      }
      return true;
    });
    if (!held) return held.error();
    if (*held) return std::nullopt;
    journal::Journal journal = journal::journal_open(vault_);
    if (auto ok = journal::append_journal_records(journal, records, nullptr); !ok) {
      return ok.error().message();
    }
    return std::nullopt;
  }

  JsonValue recovery_record(journal::JournalOp op, const std::string& rel,
                            std::optional<std::string> field, JsonValue old_value,
                            JsonValue new_value) const {
    journal::JournalEntry entry =
        journal::journal_entry(vault::new_write_ctx(std::string(kRecoveryActor), "cli"), op, rel);
    entry.id = id_;
    entry.field = std::move(field);
    entry.old_value = std::move(old_value);
    entry.new_value = std::move(new_value);
    return journal::build_journal_record(entry);
  }

  // A journaled move or delete whose destination was taken by the time it is finished: the note
  // stays at `rel`, and the journal says so with a move back, so that it never places two notes
  // at one path.
  bool taken_destination(journal::JournalOp op, const std::string& rel, const std::string& to_rel) {
    if (auto failed = journal_ending({recovery_record(
            journal::JournalOp::Move, to_rel, std::nullopt, JsonValue(to_rel), JsonValue(rel))})) {
      return unwritable(rel, *failed);
    }
    lines_.push_back(
        fmt::format("unwritable: {} {} to {} from journal {} not finished: {} is "
                    "taken; the note stays at {}",
                    journal::journal_op_name(op), rel, to_rel, ts_, to_rel, rel));
    return true;
  }

  // A journaled change the note would be unreadable with (it grew since, or was put back by
  // hand): it can never land, so it is ended, as a taken destination is. The journal says so with
  // records of the recovery (`ending`) that give the note's value back, and the copy goes.
  bool never_lands(std::vector<JsonValue> ending, std::string_view what, const std::string& rel,
                   std::string_view why) {
    if (auto failed = journal_ending(std::move(ending))) return unwritable(rel, *failed);
    lines_.push_back(
        fmt::format("unwritable: {} from journal {} not finished: the note {}; it stays as it is",
                    what, ts_, why));
    return true;
  }

  bool create(const std::string& rel, std::int64_t pid) {
    auto target = note_path(rel);
    if (!target) return unwritable(rel, target.error());
    const platform::Presence placed_at = vault::path_presence(*target);
    if (placed_at.cannot_tell()) return unwritable(rel, placed_at.error().message());
    if (placed_at.is_there()) return true;
    const fs::path staged = staged_note_path(*target, pid);
    const std::string staged_rel = vault::vault_rel_path(vault_, staged);
    const platform::KindLook kind = platform::entry_kind_no_follow(staged);
    if (kind.cannot_tell()) return unwritable(staged_rel, kind.error().message());
    // Gone with the note never placed: nothing is left to place it from.
    if (kind.is_absent()) return true;
    if (kind.kind() != platform::EntryKind::Regular) {
      return unwritable(staged_rel, "not a regular file");
    }
    auto text = vault::read_file_bytes(staged);
    if (!text) return unwritable(staged_rel, text.error().message());
    auto note = vault::parse_note(*text);
    if (!note || (id_ && get_field_text(note->frontmatter, "id") != id_)) {
      return unwritable(staged_rel, "not the journaled note");
    }
    vault::forget_note_entry(*target);
    if (auto placed = platform::place_staged_file(staged, *target); !placed) {
      return unwritable(rel, placed.error().message());
    }
    lines_.push_back(fmt::format("re-applied create {} from journal {}", rel, ts_));
    return true;
  }

  bool rename(journal::JournalOp op, const std::string& rel, const std::string& to_rel) {
    auto from = note_path(rel);
    if (!from) return unwritable(rel, from.error());
    auto to = note_path(to_rel);
    if (!to) return unwritable(to_rel, to.error());
    // A new spelling of the note's own name goes through a name of its own (move_note).
    fs::path source = *from;
    const fs::path aside = respelling_path(*from);
    const platform::Presence aside_at = vault::path_presence(aside);
    if (aside_at.cannot_tell()) {
      return unwritable(vault::vault_rel_path(vault_, aside), aside_at.error().message());
    }
    if (aside_at.is_there()) {
      source = aside;
      const platform::Presence to_at = vault::path_presence(*to);
      if (to_at.cannot_tell()) return unwritable(to_rel, to_at.error().message());
      // Its new spelling taken meanwhile: the note goes back to its old one.
      if (to_at.is_there()) {
        vault::forget_note_entry(*from);
        if (auto back = platform::rename_no_replace(aside, *from); !back) {
          return unwritable(rel, back.error().message());
        }
        return taken_destination(op, rel, to_rel);
      }
    } else {
      const platform::Presence from_at = vault::path_presence(source);
      if (from_at.cannot_tell()) return unwritable(rel, from_at.error().message());
      if (from_at.is_absent()) return true;
      auto own = is_records_note(source);
      if (!own) return unwritable(rel, own.error());
      if (!*own) return true;
      const platform::Presence to_at = vault::path_presence(*to);
      if (to_at.cannot_tell()) return unwritable(to_rel, to_at.error().message());
      if (to_at.is_there()) {
        // Whether the destination is the note itself decides: a look that fails waits.
        const auto there = platform::file_identity(*to);
        if (there.cannot_tell()) return unwritable(to_rel, there.error().message());
        const auto own = platform::file_identity(source);
        if (own.cannot_tell()) return unwritable(rel, own.error().message());
        if (!there.is_there() || !own.is_there() || there.value() != own.value()) {
          return taken_destination(op, rel, to_rel);
        }
        // Another spelling of the note's own name, on a system that ignores case: done once the
        // folder holds the new spelling, and otherwise made through the name beside it.
        if (!vault::CaseTwins().twin_of(vault_, *to)) return true;
        if (auto moved = platform::rename_no_replace(source, aside); !moved) {
          return unwritable(rel, moved.error().message());
        }
        source = aside;
      }
    }
    (void)platform::make_folders(to->parent_path());  // a failure shows in the rename
    vault::RenameListings listings(source, *to);
    vault::forget_note_entry(source);
    vault::forget_note_entry(*to);
    if (auto moved = platform::rename_no_replace(source, *to); !moved) {
      return unwritable(rel, moved.error().message());
    }
    listings.renamed();
    lines_.push_back(fmt::format("re-applied {} {} to {} from journal {}",
                                 journal::journal_op_name(op), rel, to_rel, ts_));
    return true;
  }

  // Writes `edit` of the record's note under the writer lock, when `applies` still holds of it.
  // A result the reader would refuse is `refused` with the reason.
  template <typename Applies, typename Edit>
  bool rewrite(const std::string& rel, const fs::path& path, Applies applies, Edit edit,
               const std::function<void()>& done,
               const std::function<bool(std::string_view)>& refused) {
    auto written = rewrite_note_atomically(
        vault_, path, rel,
        [&](const std::string& text)
            -> std::expected<std::optional<std::string>, vault::WriteError> {
          auto now = vault::parse_note(text);
          if (!now || !text.starts_with("---") || !applies(*now)) return std::nullopt;
          if (id_ && get_field_text(now->frontmatter, "id") != id_) return std::nullopt;
          return edit(text, *now);
        });
    if (!written) {
      const vault::WriteError& error = written.error();
      if (!error.unreadable_result.empty()) return refused(error.unreadable_result);
      return unwritable(rel, error.text());
    }
    if (*written) done();
    return true;
  }

  // The fields of one group on one note, written together: only those the note still holds the
  // value before the change of (as the re-apply pass judges; any other value is a later change).
  bool set(const std::string& record_rel, const std::vector<FieldChange>& changes) {
    const EditedNote note = edited_note(record_rel);
    if (note.unknown) return unwritable(note.rel, *note.unknown);
    if (note.gone) return true;
    const std::string& rel = note.rel;
    const fs::path* path = &note.path;
    auto lost = [&](const Note& note, const FieldChange& change) {
      return lost_change(note.frontmatter, change.field, change.old_value, change.new_value);
    };
    std::vector<std::string> written;
    return rewrite(
        rel, *path,
        [&](const Note& note) {
          return std::ranges::any_of(changes, [&](const FieldChange& c) { return lost(note, c); });
        },
        [&](const std::string& text,
            const Note& now) -> std::expected<std::optional<std::string>, vault::WriteError> {
          std::vector<FieldPair> edits;
          written.clear();
          for (const FieldChange& change : changes) {
            if (!lost(now, change)) continue;
            edits.push_back({change.field, change.literal});
            written.push_back(change.field);
          }
          auto edited = set_frontmatter_lines(text, edits, rel);
          if (!edited) return std::unexpected(edited.error());
          return std::optional<std::string>(std::move(*edited));
        },
        [&] {
          for (const std::string& field : written) {
            lines_.push_back(fmt::format("re-applied {} on {} from journal {}", field, rel, ts_));
          }
        },
        [&](std::string_view why) {
          // Each field the edit would have written gets its value back in the journal.
          std::vector<JsonValue> ending;
          for (const FieldChange& change : changes) {
            if (std::ranges::find(written, change.field) == written.end()) continue;
            ending.push_back(recovery_record(journal::JournalOp::Set, rel, change.field,
                                             change.new_value, change.old_value));
          }
          return never_lands(std::move(ending),
                             fmt::format("set {} on {}", fmt::join(written, ", "), rel), rel, why);
        });
  }

  bool append_body(const std::string& record_rel, const std::string& line) {
    const EditedNote note = edited_note(record_rel);
    if (note.unknown) return unwritable(note.rel, *note.unknown);
    if (note.gone) return true;
    const std::string& rel = note.rel;
    const fs::path* path = &note.path;
    return rewrite(
        rel, *path, [](const Note&) { return true; },
        [&](const std::string& text,
            const Note&) -> std::expected<std::optional<std::string>, vault::WriteError> {
          return text_with_quoted_line(text, line);
        },
        [&] {
          lines_.push_back(fmt::format("re-applied append_body on {} from journal {}", rel, ts_));
        },
        [&](std::string_view why) {
          // No record takes a body line back: a supersede of the append says it never landed.
          return never_lands({recovery_record(journal::JournalOp::Supersede, rel, std::nullopt,
                                              JsonValue(line), JsonValue())},
                             fmt::format("append_body on {}", rel), rel, why);
        });
  }

  // The names the record's note takes by the later moves and archives of it (by its id), in
  // order, after its own: a change to a note can be finished after the note left its place. A
  // pull moves its notes before it writes their fields, so a write stopped between the two finds
  // the note at its new name.
  std::vector<std::string> later_names(const std::string& rel) const {
    std::vector<std::string> names;
    if (!id_) return names;
    std::string at = rel;
    for (const CopiedRecord& later : later_) {
      const std::optional<journal::JournalOp> op = journal::journal_op_of(later.json);
      if ((op != journal::JournalOp::Move && op != journal::JournalOp::Delete) ||
          json_str_field(later.json, "path") != at || json_str_field(later.json, "id") != id_) {
        continue;
      }
      auto to = json_str_field(later.json, "new");
      if (!to) break;
      at = std::move(*to);
      names.push_back(at);
    }
    return names;
  }

  // The note a set or append-body is finished on: at the record's path, or, when nothing is
  // there, at the first later name of it that holds it. Gone when none does (the change went with
  // the note); the reason, with the name, when a look cannot tell.
  struct EditedNote {
    std::string rel;
    fs::path path;
    std::optional<std::string> unknown;
    bool gone = false;
  };
  EditedNote edited_note(const std::string& rel) const {
    EditedNote own = look_at(rel, false);
    if (own.unknown || !own.gone) return own;
    // The later names are looked for only once the note is not at its own.
    for (const std::string& name : later_names(rel)) {
      EditedNote later = look_at(name, true);
      if (later.unknown || !later.gone) return later;
    }
    // Another desktop's change of a note that stands elsewhere here (moved or archived here
    // since): the note that carries its id, the one the id repair keeps when a copy carries it too.
    if (pulled() && id_) {
      journal::Journal journal = journal::journal_open(vault_);
      auto kept = journal::id_keeper(vault_, journal, *id_);
      if (!kept) {
        own.unknown = std::move(kept.error());
        return own;
      }
      if (*kept) {
        EditedNote found = look_at(**kept, true);
        if (found.unknown || !found.gone) return found;
      }
    }
    return own;
  }

  // Whether the change is another desktop's, journaled by a pull here: only a pull's copy holds
  // such records. Any other copy is this desktop's own, whatever device name its records carry.
  bool pulled() const {
    if (!left_.as_given) return false;
    const auto device = json_str_field(records_.front().json, "device");
    return device && *device != journal::device_name();
  }

  // What stands at `rel`: the note to finish the change on, nothing (gone), or why a look cannot
  // tell. With `only_own`, a note there that is not the record's counts as nothing.
  EditedNote look_at(const std::string& rel, bool only_own) const {
    EditedNote note{rel, {}, std::nullopt, true};
    auto path = note_path(rel);
    if (!path) {
      note.unknown = path.error();
      return note;
    }
    note.path = *path;
    const platform::Presence at = vault::path_presence(*path);
    if (at.cannot_tell()) {
      note.unknown = at.error().message();
      return note;
    }
    if (at.is_absent()) return note;
    if (only_own) {
      auto own = is_records_note(*path);
      if (!own) {
        note.unknown = own.error();
        return note;
      }
      if (!*own) return note;
    }
    note.gone = false;
    return note;
  }

  const fs::path& vault_;
  std::vector<std::string>& lines_;
  const std::span<const CopiedRecord> records_;
  const std::span<const CopiedRecord> later_;
  const LeftFile& left_;
  const std::string ts_;
  const std::string line_;  // the journal line of the record being finished
  const std::optional<std::string> id_;
};

}  // namespace

bool finish_change(const fs::path& vault, std::vector<std::string>& lines,
                   std::span<const CopiedRecord> records, std::span<const CopiedRecord> later,
                   const LeftFile& left) {
  return Finisher(vault, lines, records, later, left).finish();
}

}  // namespace brisol::notes::recovery
