/*
 * Creates, archives, moves and extends notes inside a vault, keeping a journal of each change. An
 * operation first checks that the actor may write and that its paths resolve, then appends a
 * journal record, and only then touches the note file, so a failed journal append leaves the note
 * as it was. Deleting, moving and appending share one step that resolves and reads the target;
 * creation takes its text from the caller and makes sure it carries a valid id. Text is handled
 * with "\n" line ends in memory and written with "\r\n". Cached knowledge of a path is dropped
 * before the file there is created, rewritten or renamed, so later reads don't see stale content.
 */
#include "store/note_ops.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "store/canonical_json.hpp"
#include "store/frontmatter_lines.hpp"
#include "store/ids.hpp"
#include "store/literals.hpp"
#include "store/note.hpp"
#include "store/note_cache.hpp"
#include "store/note_writer.hpp"
#include "store/text_forms.hpp"
#include "store/vault.hpp"

namespace brisol::inline store {
namespace {

namespace fs = std::filesystem;

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen can be held in a
// File and tested like a plain pointer.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string os_text(int err) { return std::generic_category().message(err); }

std::string io_text(std::string_view what, std::string_view message) {
  return fmt::format("io: {}: {}", what, message);
}

// Writes all bytes and closes; the OS text of the first failure.
std::expected<void, std::string> write_all(File file, std::string_view bytes) {
  // A short count is a failure too, for example on a full disk. On this early return the File
  // still owns the stream and closes it.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return std::unexpected(os_text(errno));
  }
  // Buffered bytes may reach the disk only at fclose, so its result decides whether the write
  // succeeded. release() hands over ownership first; otherwise the deleter would close the same
  // stream a second time.
  if (std::fclose(file.release()) != 0) return std::unexpected(os_text(errno));
  return {};
}

std::expected<void, WriteError> check_actor(const fs::path& vault, const WriteCtx& ctx) {
  if (auto may = check_actor_may_write(vault, ctx); !may) {
    return std::unexpected(WriteError::refused(may.error()));
  }
  return {};
}

// The outcome of the shared first step: `path` is for file system calls, `rel` is the
// vault-relative text for the journal and error messages, and `read` holds the parsed note.
struct Resolved {
  fs::path path;
  std::string rel;
  NoteForWrite read;
};

// Actor check, target resolution and reading, shared by delete, move and append-body.
std::expected<Resolved, WriteError> resolve_and_read(const fs::path& vault, std::string_view target,
                                                     const WriteCtx& ctx) {
  // The permission check comes first, so a refused actor gets that error before the target is
  // resolved or read.
  if (auto ok = check_actor(vault, ctx); !ok) return std::unexpected(ok.error());
  auto path = resolve_write_target(vault, target);
  if (!path) return std::unexpected(WriteError::target(path.error().message()));
  std::string rel = vault_rel_path(vault, *path);
  auto read = read_note_for_write(*path, false, rel);
  if (!read) return std::unexpected(read.error());
  return Resolved{*path, std::move(rel), std::move(*read)};
}

// The id goes through its text form, so a numeric id such as 42 becomes the JSON string "42".
// Without a usable id the result is JSON null, which append_record takes as "no id".
JsonValue id_json(const YamlValue& frontmatter) {
  auto id = get_field_text(frontmatter, "id");
  return id ? JsonValue(*id) : JsonValue();
}

std::expected<void, WriteError> append_record(Journal& journal, const WriteCtx& ctx, std::string op,
                                              std::string rel, JsonValue id, JsonValue old_value,
                                              JsonValue new_value, JsonValue evidence) {
  JournalEntry entry;
  entry.actor = ctx.actor;
  entry.via = ctx.via;
  entry.run_id = ctx.run_id;
  entry.op = std::move(op);
  // A null id leaves the entry's id at its default; get<std::string>() on a non-string value would
  // throw.
  if (id.is_string()) entry.id = id.get<std::string>();
  entry.path = std::move(rel);
  entry.old_value = std::move(old_value);
  entry.new_value = std::move(new_value);
  entry.evidence = std::move(evidence);
  auto record = build_journal_record(entry);
  if (!record) return std::unexpected(unknown_op_error(record.error()));
  if (auto ok = append_journal_record(journal, *record); !ok) {
    return std::unexpected(WriteError::failed(ok.error().message()));
  }
  return {};
}

// Compares whole lines of the body exactly, so "> done" matches neither "> done today" nor the
// same text inside the frontmatter.
bool holds_entry_line(std::string_view text, std::string_view entry) {
  for (const std::string& line : py_splitlines(body_after_frontmatter(text))) {
    if (line == entry) return true;
  }
  return false;
}

}  // namespace

// Handles all three line-end forms in one pass: "a\r\nb\rc\n" becomes "a\r\nb\r\nc\r\n". Text that
// already uses "\r\n" comes out unchanged, so applying it twice does no harm.
std::string crlf_text(std::string_view text) {
  std::string out;
  // Room for one added byte per 16 characters of input; text with shorter lines still works but
  // may reallocate.
  out.reserve(text.size() + text.size() / 16 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // Skips the "\n" of an existing pair, which would otherwise produce a second line end.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Replaces the whole file: "wb" truncates it on opening, so a later write error can leave it
// shortened. Binary mode keeps the C library from translating the line ends again.
std::expected<void, std::string> write_note_crlf(const fs::path& path, std::string_view text) {
  forget_note_file(path);
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return std::unexpected(os_text(errno));
  return write_all(std::move(file), crlf_text(text));
}

std::expected<std::string, WriteError> create_note(const fs::path& vault, std::string_view rel_path,
                                                   std::string_view text, const WriteCtx& ctx,
                                                   Journal& journal,
                                                   const std::optional<JsonValue>& evidence) {
  if (auto ok = check_actor(vault, ctx); !ok) return std::unexpected(ok.error());
  // `shown` is the path as the caller gave it, used in errors and as the result; `rel` below is
  // derived from the resolved path and is what the journal and the id prefix use.
  const std::string shown(rel_path);
  auto inside = resolve_inside_vault(vault, vault / fs::path(rel_path));
  if (!inside) return std::unexpected(WriteError::target(inside.error().message()));
  const fs::path path = *inside;
  const std::string rel = vault_rel_path(vault, path);
  if (path_exists(path)) return std::unexpected(WriteError::exists(shown));

  std::string note_text = normalize_newlines(text);
  auto parsed = parse_note(note_text);
  if (!parsed || parsed->frontmatter.as_mapping().empty()) {
    return std::unexpected(WriteError::no_readable_frontmatter(shown));
  }
  auto id = get_field_text(parsed->frontmatter, "id");
  // A valid id supplied by the caller is kept; a missing or malformed one is replaced by a fresh
  // id.
  if (!id || !is_note_id(*id)) {
    const std::string fresh = new_note_id(note_id_prefix(rel, parsed->frontmatter));
    const FieldPair edit{"id", fresh};
    auto stamped = set_frontmatter_lines(note_text, std::span<const FieldPair>(&edit, 1), shown);
    if (!stamped) return std::unexpected(stamped.error());
    // Read the stamped text back: the record must hold exactly the frontmatter written.
    auto reread = parse_note(*stamped);
    // An absent id compares unequal to `fresh`, so this one test covers both a lost and a wrong
    // id.
    if (!reread || get_field_text(reread->frontmatter, "id") != fresh) {
      return std::unexpected(WriteError::failed(
          fmt::format("{}: the id line could not be stamped; nothing was written", shown)));
    }
    note_text = std::move(*stamped);
    // The journal record is built from `parsed`, so it must be the reread version that includes
    // the new id.
    parsed = std::move(reread);
    id = fresh;
  }
  // Runs on the final text but before the journal append, so a rejected note leaves no record.
  if (find_block_judgment(note_text)) {
    return std::unexpected(WriteError::judgment_error(JudgmentFault::BlockNotFlowMapping));
  }

  if (auto ok =
          append_record(journal, ctx, "create", rel, JsonValue(*id), JsonValue(),
                        yaml_to_json_value(parsed->frontmatter), evidence.value_or(JsonValue()));
      !ok) {
    return std::unexpected(ok.error());
  }

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(WriteError::failed(io_text(shown, ec.message())));
  forget_note_entry(path);
  // "x": exclusive create; an existing file or a dangling link at the path is never written.
  File file(std::fopen(path.c_str(), "wbx"));
  if (!file) {
    // errno is copied at once, since later library calls may overwrite it.
    const int err = errno;
    // Catches a file that appeared after the path_exists check above and reports it with the same
    // error.
    if (err == EEXIST) return std::unexpected(WriteError::exists(shown));
    return std::unexpected(WriteError::failed(io_text(shown, os_text(err))));
  }
  if (auto ok = write_all(std::move(file), crlf_text(note_text)); !ok) {
    return std::unexpected(WriteError::failed(io_text(shown, ok.error())));
  }
  return shown;
}

// Deleting means moving into "archive" under the vault root; the result is the note's new
// vault-relative path.
std::expected<std::string, WriteError> delete_note(const fs::path& vault, std::string_view target,
                                                   const WriteCtx& ctx, Journal& journal) {
  auto note = resolve_and_read(vault, target, ctx);
  if (!note) return std::unexpected(note.error());
  std::error_code ec;
  const fs::path archive = vault / "archive";
  fs::create_directories(archive, ec);
  if (ec) return std::unexpected(WriteError::failed(io_text("archive", ec.message())));

  const fs::path name = note->path.filename();
  const std::string stem = file_stem_text(name);
  const std::string ext = name.has_extension() ? path_display_text(name.extension()) : "";
  std::string dest_name = file_name_text(name);
  // Picks the first free name. With "plan.md" and "plan-2.md" already archived, another "plan.md"
  // becomes "plan-3.md". The name must be settled before the journal append, because the record
  // states the destination.
  for (unsigned long n = 2; path_exists(archive / dest_name); ++n) {
    dest_name = fmt::format("{}-{}{}", stem, n, ext);
  }
  const std::string dest_rel = "archive/" + dest_name;
  if (auto ok =
          append_record(journal, ctx, "delete", note->rel, id_json(note->read.note.frontmatter),
                        JsonValue(note->rel), JsonValue(dest_rel), JsonValue());
      !ok) {
    return std::unexpected(ok.error());
  }
  forget_note_entry(note->path);
  forget_note_entry(archive / dest_name);
  fs::rename(note->path, archive / dest_name, ec);
  if (ec) return std::unexpected(WriteError::failed(io_text(note->rel, ec.message())));
  return dest_rel;
}

std::expected<std::string, WriteError> move_note(const fs::path& vault, std::string_view target,
                                                 std::string_view destination, const WriteCtx& ctx,
                                                 Journal& journal) {
  auto note = resolve_and_read(vault, target, ctx);
  if (!note) return std::unexpected(note.error());
  const std::string shown(destination);
  auto inside = resolve_inside_vault(vault, vault / fs::path(destination));
  if (!inside) return std::unexpected(WriteError::target(inside.error().message()));
  const fs::path dest = *inside;
  // The check matters because fs::rename replaces an existing regular file on POSIX systems
  // without an error.
  if (path_exists(dest)) return std::unexpected(WriteError::exists(shown));
  if (auto ok = append_record(journal, ctx, "move", note->rel, id_json(note->read.note.frontmatter),
                              JsonValue(note->rel), JsonValue(shown), JsonValue());
      !ok) {
    return std::unexpected(ok.error());
  }
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  forget_note_entry(note->path);
  forget_note_entry(dest);
  // `ec` carries over from creating the directories: if that failed, the rename is skipped and the
  // single check below reports either failure.
  if (!ec) fs::rename(note->path, dest, ec);
  if (ec) return std::unexpected(WriteError::failed(io_text(note->rel, ec.message())));
  return shown;
}

// Gives true when the line was added and false when the body already holds it as a quoted line, so
// repeating a call adds nothing.
std::expected<bool, WriteError> append_note_body(const fs::path& vault, std::string_view target,
                                                 std::string_view line, const WriteCtx& ctx,
                                                 Journal& journal) {
  auto note = resolve_and_read(vault, target, ctx);
  if (!note) return std::unexpected(note.error());
  if (auto reason = check_frontmatter_value(line)) {
    return std::unexpected(WriteError::append_line(*reason));
  }
  const std::string entry = fmt::format("> {}", line);
  auto text = read_note(note->path);
  if (!text) return std::unexpected(WriteError::failed(text.error().display()));
  if (holds_entry_line(*text, entry)) return false;

  if (auto ok = append_record(journal, ctx, "append_body", note->rel,
                              id_json(note->read.note.frontmatter), JsonValue(),
                              JsonValue(std::string(line)), JsonValue());
      !ok) {
    return std::unexpected(ok.error());
  }
  // The file is read once more right before writing, so a line added meanwhile is not doubled.
  text = read_note(note->path);
  if (!text) return std::unexpected(WriteError::failed(text.error().display()));
  if (holds_entry_line(*text, entry)) return false;
  std::string out = std::move(*text);
  if (!out.ends_with('\n')) out += '\n';
  // The leading "\n" makes a blank line before the entry, so Markdown keeps successive entries as
  // separate quotes. Appending "x" to a text ending in "b" gives "b\n\n> x\n".
  out += fmt::format("\n{}\n", entry);
  if (auto ok = write_note_crlf(note->path, out); !ok) {
    return std::unexpected(WriteError::failed(io_text(note->rel, ok.error())));
  }
  return true;
}

}  // namespace brisol::store
