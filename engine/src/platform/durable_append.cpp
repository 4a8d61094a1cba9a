#include "platform/durable_append.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/durable_append_system.hpp"
#include "platform/file_identity.hpp"
#include "platform/link_refusal.hpp"
#include "platform/path_text.hpp"

namespace brisol::platform {
namespace {

using namespace durable_append_system;

// The text of a failed append: a link at the name is refused by name, as nothing was written.
std::string error_text(const std::filesystem::path& path, const std::error_code& ec) {
  if (ec == link_refused_error()) return path_utf8(path) + ": " + ec.message();
  return ec.message();
}

std::error_code no_such_file() {
  return std::make_error_code(std::errc::no_such_file_or_directory);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.parent_path().empty() ? "." : path.parent_path();
}

// The stamps a stamped line append of this process left on its file: while the file still
// carries them, its last byte is that line's break and need not be read.
struct LastOwnLine {
  std::mutex mutex;
  std::optional<FileStamps> stamps;
};

LastOwnLine& last_own_line() {
  static LastOwnLine& last = *new LastOwnLine;  // never destroyed: appends may run at exit
  return last;
}

bool is_last_own_line(const FileStamps& now) {
  LastOwnLine& last = last_own_line();
  std::lock_guard guard(last.mutex);
  return last.stamps == now;
}

void remember_own_line(const FileStamps& after) {
  LastOwnLine& last = last_own_line();
  std::lock_guard guard(last.mutex);
  last.stamps = after;
}

// True when the file's last byte is not a line break; false when empty or unreadable (the write
// that follows reports what is wrong).
bool ends_mid_line(int fd) {
  const std::optional<FileStamps> now = open_file_stamps(fd);
  if (!now || now->size == 0 || is_last_own_line(*now)) return false;
  const std::optional<char> last = byte_at(fd, now->size - 1);
  return last && *last != '\n' && *last != '\r';
}

// Writes the bytes to the end of the open log; a line log under its line lock, with a line
// break first when the file ends inside a line. With `after`, the file's stamps once written.
// The lock is kept on success (the close, or the caller, lets it go) and let go on failure.
std::expected<void, AppendFailure> write_to_log(int fd, std::string_view bytes, bool own_line,
                                                std::optional<FileStamps>* after) {
  std::string with_break;
  bool locked = false;
  bool wrote_some = false;
  auto fail = [&](std::error_code ec) {
    if (locked) unlock_lines(fd);
    return std::unexpected(AppendFailure{ec, true, wrote_some, false});
  };
  if (own_line) {
    if (std::error_code ec = lock_lines(fd)) return fail(ec);
    locked = true;
    if (ends_mid_line(fd)) {
      with_break = "\r\n";
      with_break += bytes;
      bytes = with_break;
    }
  }
  if (std::error_code ec = write_bytes(fd, bytes, wrote_some)) return fail(ec);
  if (after != nullptr) *after = open_file_stamps(fd);
  return {};
}

// The append; with `after`, the file's stamps once the bytes are written. With `deferred`, the
// bytes and a new file's name are not flushed: the caller flushes them later and learns in
// `*deferred` whether the append created the file.
std::expected<void, AppendFailure> append_impl(const std::filesystem::path& path,
                                               std::string_view bytes, bool own_line,
                                               std::optional<FileStamps>* after,
                                               bool* deferred = nullptr) {
  bool created = false;
  auto opened = open_log(path, own_line, created);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  // Past the write every byte is in the file: a failed flush or close does not take it back.
  auto fail = [fd](std::error_code ec) {
    (void)close_file(fd);
    return std::unexpected(AppendFailure{ec, true, true, true});
  };
  // The stamps are taken after the flush, as a flush may change them.
  if (auto written = write_to_log(fd, bytes, own_line, nullptr); !written) {
    (void)close_file(fd);
    return std::unexpected(written.error());
  }
  if (deferred == nullptr) {
    if (std::error_code ec = flush_file(fd)) return fail(ec);
  }
  if (after != nullptr) *after = open_file_stamps(fd);
  if (std::error_code ec = close_file(fd)) {
    return std::unexpected(AppendFailure{ec, true, true, true});
  }
  if (deferred != nullptr) {
    *deferred = created;
    return {};
  }
  // A new file's name lives in its folder: flush the folder too, so the first line of a new
  // day file survives a power cut. Best effort: the line itself is already on the device.
  if (created) flush_folder(folder_of(path));
  return {};
}

std::expected<void, std::string> as_text(const std::filesystem::path& path,
                                         std::expected<void, AppendFailure> done) {
  if (!done) return std::unexpected(error_text(path, done.error().error));
  return {};
}

}  // namespace

std::expected<void, std::string> durable_append(const std::filesystem::path& path,
                                                std::string_view bytes) {
  return as_text(path, append_impl(path, bytes, false, nullptr));
}

std::expected<void, std::string> durable_append_line(const std::filesystem::path& path,
                                                     std::string_view line) {
  return as_text(path, append_impl(path, line, true, nullptr));
}

std::expected<AppendedLine, AppendLineError> append_line_stamped(const std::filesystem::path& path,
                                                                 std::string_view line,
                                                                 LineFlush flush) {
  AppendedLine out;
  bool* deferred = flush == LineFlush::Deferred ? &out.created : nullptr;
  if (auto done = append_impl(path, line, true, &out.stamps, deferred); !done) {
    return std::unexpected(AppendLineError{error_text(path, done.error().error),
                                           done.error().opened, done.error().wrote_some,
                                           done.error().wrote_all});
  }
  if (out.stamps && line.ends_with('\n')) remember_own_line(*out.stamps);
  return out;
}

std::expected<void, std::string> sync_appended_file(const std::filesystem::path& path,
                                                    const std::optional<FileIdentity>& identity) {
  const auto opened = open_for_flush(path);
  if (!opened) return std::unexpected(error_text(path, opened.error()));
  const int fd = *opened;
  // Another file under the name (a replaced folder, a moved file) does not hold the lines.
  const std::optional<FileStamps> now = identity ? open_file_stamps(fd) : std::nullopt;
  if (identity && (!now || now->identity != *identity)) {
    (void)close_file(fd);
    return std::unexpected(error_text(path, no_such_file()));
  }
  if (std::error_code ec = flush_file(fd)) {
    (void)close_file(fd);
    return std::unexpected(error_text(path, ec));
  }
  (void)close_file(fd);
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  flush_folder(folder.empty() ? "." : folder);
}

std::expected<HeldLineLog, AppendLineError> HeldLineLog::open(const std::filesystem::path& path) {
  bool created = false;
  auto opened = open_log(path, true, created);
  if (!opened) {
    return std::unexpected(
        AppendLineError{error_text(path, opened.error().error), opened.error().opened});
  }
  return HeldLineLog(path, *opened, created);
}

std::expected<AppendedLine, AppendLineError> HeldLineLog::append(std::string_view lines) {
  AppendedLine out;
  out.created = created_;
  if (auto written = write_to_log(fd_, lines, true, &out.stamps); !written) {
    return std::unexpected(AppendLineError{error_text(path_, written.error().error), true,
                                           written.error().wrote_some, false});
  }
  unlock_lines(fd_);
  if (out.stamps && lines.ends_with('\n')) remember_own_line(*out.stamps);
  return out;
}

std::expected<void, std::string> HeldLineLog::sync() {
  if (std::error_code ec = flush_file(fd_)) return std::unexpected(error_text(path_, ec));
  // Another file under the name (a replaced folder, a moved file) does not hold the lines.
  const std::optional<FileStamps> held = open_file_stamps(fd_);
  const Look<FileIdentity> named = file_identity(path_);
  if (named.cannot_tell()) return std::unexpected(error_text(path_, named.error()));
  if (!held || !named.is_there() || named.value() != held->identity) {
    return std::unexpected(error_text(path_, no_such_file()));
  }
  return {};
}

void HeldLineLog::close() {
  if (fd_ >= 0) (void)close_file(fd_);
  fd_ = -1;
}

}  // namespace brisol::platform
