// Atomic replacement of a file: write a temporary file beside it, flush it to the device, rename
// it over the target and flush the folder, so a crash or power loss leaves the old file or the
// new one, and a reader sees one of the two, never a part.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_identity.hpp"

namespace brisol::platform {

// Writes `bytes` to `temp` (created or truncated), flushes it, renames it over `target` and
// flushes the target's folder. On any failure the temporary file is removed (a failure of that
// removal is ignored) and the first error is returned; `target` is then unchanged.
std::expected<void, std::error_code> replace_file_atomic(const std::filesystem::path& target,
                                                         const std::filesystem::path& temp,
                                                         std::string_view bytes);

// Takes the pieces of a text, in order.
using TextSink = std::function<void(std::string_view)>;

// replace_file_atomic of a text made piece by piece: `make` hands every piece to the sink in order.
// The pieces are gathered into large writes as they come, so a large text is never held whole.
std::expected<void, std::error_code> replace_file_atomic_streamed(
    const std::filesystem::path& target, const std::filesystem::path& temp,
    const std::function<void(const TextSink&)>& make);

// Flushes the folders of the renames rewrite_file_atomic and create_file_atomic made. Runs by
// itself when the process exits: a killed process loses nothing (the renames are done), and only
// a power cut before the exit can take a note back to its previous whole version.
void flush_pending_folders();

// What a rewrite of a path replaces, from one look at the path: the file (where its links lead)
// and, when one is there, its identity, permission bits and owner.
struct RewriteTarget {
  std::filesystem::path file;
  std::optional<FileIdentity> identity;  // nothing when no file is there yet
  unsigned mode = 0;                     // permission bits of the existing file
  unsigned uid = 0;
  unsigned gid = 0;
};

// Looks at `target` for rewrite_file_atomic: a folder is refused (is_a_directory), and so is a
// file that may not be written in place (the system's error); any other failure than a missing
// file is the system's error.
std::expected<RewriteTarget, std::error_code> look_at_rewrite_target(
    const std::filesystem::path& target);

// rewrite_file_atomic of a target already looked at.
std::expected<void, std::error_code> rewrite_file_atomic(const RewriteTarget& target,
                                                         std::string_view bytes);

// One file of write_files_atomic: its whole text and where it goes. A replacement names a target
// already looked at (look_at_rewrite_target); a new file names only `target.file`.
struct FileToWrite {
  RewriteTarget target;
  std::string_view bytes;
  bool create = false;  // create_file_atomic: never replaces what is at the name
};

// Many whole-file writes made durable together: every text is written under a temporary name of
// its own, all of them reach the device in one sweep (from many files on, one flush of each file
// system they lie on; below that, each file's own flush, side by side), and only then is each
// renamed over its target (a replacement, as rewrite_file_atomic: the existing file's permission
// bits and owner kept) or linked into place (a create, as create_file_atomic). Each folder
// touched is flushed once, with the others of the process (flush_pending_folders). A crash at any
// point leaves every file old (or absent) or new, never a part. One error per file (empty:
// written); a failure leaves that file as it was and the others go on.
std::vector<std::error_code> write_files_atomic(std::span<const FileToWrite> files);

// A write_files_atomic of replacements whose texts are handed over one by one while the caller
// makes the next ones: each text is written under its temporary name as it comes, on a thread of
// the batch's own (where the system has one to spare), and write() then makes them all durable
// in one sweep and places them, as write_files_atomic does. A batch left unwritten removes what it
// wrote ahead.
class FilesWrittenAhead {
 public:
  FilesWrittenAhead();
  ~FilesWrittenAhead();
  FilesWrittenAhead(const FilesWrittenAhead&) = delete;
  FilesWrittenAhead& operator=(const FilesWrittenAhead&) = delete;

  // The replacement of a target already looked at by `bytes`; returns its place in the batch.
  std::size_t add(RewriteTarget target, std::string bytes);
  // Another text for the file at `at`, in place of the one handed over before.
  void change(std::size_t at, std::string bytes);
  std::size_t size() const;

  // Flushes and places every file: one error per file in the order added (empty: written). The
  // batch is empty after.
  std::vector<std::error_code> write();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// write_files_atomic of many targets already looked at (bytes[i] for targets[i]). One error per
// target (empty: rewritten); a target without bytes is left alone (invalid_argument).
std::vector<std::error_code> rewrite_files_atomic(std::span<const RewriteTarget> targets,
                                                  std::span<const std::string> bytes);

// Rewrites the file at `target` (or creates it) whole with `bytes`, through the temporary file
// ".{name}.tmp{process id}" in the same folder. A link is followed and the file it leads to is
// replaced. An existing file keeps its permission bits (and its owner where the process may keep
// it), and one that may not be written is refused as an in-place write would be. The temporary
// name is unique to the process, so two processes replacing one file each rename a whole text of
// their own (the last one stays). The folder is flushed with the others of the process
// (flush_pending_folders).
std::expected<void, std::error_code> rewrite_file_atomic(const std::filesystem::path& target,
                                                         std::string_view bytes);

// rewrite_file_atomic of a file known by its name alone (a state file): a link at `target` is
// replaced by the new file, never written through, so the file it led to stays as it was.
std::expected<void, std::error_code> replace_file_at_name(const std::filesystem::path& target,
                                                          std::string_view bytes);

// Creates the file at `target` with `bytes` only when nothing is there: the whole text is written
// and flushed under the temporary name of rewrite_file_atomic first and then linked into place, so
// nothing that exists or appears meanwhile is overwritten (the error is then `file_exists`) and a
// reader never sees a part.
std::expected<void, std::error_code> create_file_atomic(const std::filesystem::path& target,
                                                        std::string_view bytes);

// A file for create_files_atomic: where it goes and its whole text.
struct NewFile {
  std::filesystem::path target;
  std::string bytes;
};

// create_file_atomic of many files at once (write_files_atomic of creates): a crash leaves each
// file whole or absent. One error per file (empty: created); a name taken meanwhile fails with
// `file_exists` and leaves the others alone.
std::vector<std::error_code> create_files_atomic(std::span<const NewFile> files);

// Puts a file written whole and flushed under `staged` (a name beside `target`, as
// create_files_atomic leaves it) in its place: renamed to `target` only when nothing is there
// (the error is then `file_exists`), the folder flushed with the others of the process
// (flush_pending_folders).
std::expected<void, std::error_code> place_staged_file(const std::filesystem::path& staged,
                                                       const std::filesystem::path& target);

// Renames `from` to `to` only when nothing is at `to` (the error is then `file_exists`), in one
// step where the file system can (a crash leaves the file at one of the two names). Where it
// cannot, a plain rename after an existence test.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

}  // namespace brisol::platform
