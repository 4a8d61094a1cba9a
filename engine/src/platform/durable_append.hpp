// Durable line appends for the append-only logs (journal, run records, other JSON-lines files):
// the whole line goes out in one append-mode write, so concurrent writers never interleave
// inside a line, and it is flushed to the device before the file is closed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_read.hpp"

namespace brisol::platform {

// Appends `bytes` to the file at `path`, creating the file when missing (its folder must exist).
// One open, one write of all the bytes, one flush to the device, one close (and a flush of the
// folder when the append created the file). On failure returns the operating system's error text;
// a link at `path` is never followed: "{path}: a symbolic link; refused".
std::expected<void, std::string> durable_append(const std::filesystem::path& path,
                                                std::string_view bytes);

// The same for one line of a line log: under an exclusive lock on the file (held by every line
// appender, so no append is seen half done), when the file ends inside a line (a power cut tore
// its last append) a line break goes first, so the new line is never glued to the fragment.
std::expected<void, std::string> durable_append_line(const std::filesystem::path& path,
                                                     std::string_view line);

// Why a stamped line append failed: the operating system's error text, whether the file had
// been opened (when not, nothing was written and the append may be tried again), and how much of
// the lines may be in the file: some (a write began) or all (the write was done and its flush or
// close failed). When no write began, the file holds nothing of them.
struct AppendLineError {
  std::string text;
  bool opened = false;
  bool wrote_some = false;
  bool wrote_all = false;
};

// When a line append reaches the device: before it returns, or when the caller flushes the file
// (sync_appended_file; and sync_folder of its folder when the append created it).
enum class LineFlush : std::uint8_t { Now, Deferred };

// What a stamped line append left: the file's stamps right after it (nothing when they could not
// be taken, the line being written all the same), and whether it created the file (reported for
// a deferred flush only).
struct AppendedLine {
  std::optional<FileStamps> stamps;
  bool created = false;
};

// durable_append_line that also returns the file's stamps right after the append, taken from the
// open file (one fstat instead of a later stat of the path). Appending to a log whose last line
// this process wrote itself, and which nobody changed since, skips the read of its last byte.
// With LineFlush::Deferred the line is written but neither it nor a new file's name is flushed.
std::expected<AppendedLine, AppendLineError> append_line_stamped(const std::filesystem::path& path,
                                                                 std::string_view line,
                                                                 LineFlush flush);

// A line log held open over a run of appends (a day file of a journal group): each append() is
// the locked write of whole lines append_line_stamped makes with LineFlush::Deferred, without an
// open and a close of its own; sync() flushes them. A link at the path is refused at the open,
// as by append_line_stamped. The handle is closed when the log is destroyed.
class HeldLineLog {
 public:
  // Opens the log at `path` for appending, creating it when missing (its folder must exist).
  static std::expected<HeldLineLog, AppendLineError> open(const std::filesystem::path& path);

  HeldLineLog(HeldLineLog&& other) noexcept
      : path_(std::move(other.path_)), fd_(other.fd_), created_(other.created_) {
    other.fd_ = -1;
  }
  HeldLineLog& operator=(HeldLineLog&& other) noexcept {
    if (this != &other) {
      close();
      path_ = std::move(other.path_);
      fd_ = other.fd_;
      created_ = other.created_;
      other.fd_ = -1;
    }
    return *this;
  }
  HeldLineLog(const HeldLineLog&) = delete;
  HeldLineLog& operator=(const HeldLineLog&) = delete;
  ~HeldLineLog() { close(); }

  const std::filesystem::path& path() const { return path_; }
  // Whether the open created the file (its name is then flushed with its folder).
  bool created() const { return created_; }

  // Appends whole lines as append_line_stamped does (a line break first after a torn last line),
  // without flushing them; the stamps are the file's right after the write.
  std::expected<AppendedLine, AppendLineError> append(std::string_view lines);

  // Flushes the file to the device, provided its path still names the file the appends wrote to;
  // otherwise, or when the flush fails, the operating system's error text ("No such file or
  // directory" for another file at the path).
  std::expected<void, std::string> sync();

 private:
  HeldLineLog(std::filesystem::path path, int fd, bool created)
      : path_(std::move(path)), fd_(fd), created_(created) {}
  void close();

  std::filesystem::path path_;
  int fd_ = -1;  // a C runtime descriptor on both systems
  bool created_ = false;
};

// Flushes the file at `path` to the device, provided it is still the file with `identity` (the
// one the deferred appends wrote to; any file when the appends could not learn it); otherwise,
// or when it cannot be opened or flushed, returns the operating system's error text ("No such
// file or directory" for another file).
std::expected<void, std::string> sync_appended_file(const std::filesystem::path& path,
                                                    const std::optional<FileIdentity>& identity);

// Flushes a folder's entries (a new file's name) to the device. Best effort: some file systems
// refuse to flush folders.
void sync_folder(const std::filesystem::path& folder);

}  // namespace brisol::platform
