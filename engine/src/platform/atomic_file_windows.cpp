// The Windows form: the temporary file written and flushed (FlushFileBuffers), then moved over
// the target with MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), which returns
// once the rename is on the device. Exclusive creates and no-replace renames are the same move
// without MOVEFILE_REPLACE_EXISTING: it fails when anything is at the target. A reparse point
// (a link or a junction) under the temporary name is refused, never written through.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/file_system.hpp"
#include "platform/gathered_writes.hpp"
#include "platform/parallel.hpp"
#include "platform/replaced_files.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform {
namespace {

namespace fs = std::filesystem;

// Room for a dot, ".tmp" and the process id within the 255 characters of a name.
constexpr std::size_t kMaxDerivedName = 230;

// Unique to this process: two processes replacing one file never share a temporary file.
fs::path temp_beside(const fs::path& file) {
  static const std::wstring kSuffix = L".tmp" + std::to_wstring(GetCurrentProcessId());
  const std::wstring name = file.filename().native();
  return file.parent_path() /
         ((name.size() <= kMaxDerivedName ? L"." + name : std::wstring(L".rewrite")) + kSuffix);
}

std::error_code write_all(HANDLE h, std::string_view bytes) {
  if (std::error_code ec = write_whole(h, bytes)) return ec;
  if (!FlushFileBuffers(h)) return last_windows_error();
  return {};
}

// Creates (or truncates) the file and hands it to `write`, which writes it whole and flushed. A
// reparse point at the name is opened as itself and refused.
template <class Write>
std::error_code write_file_with(const fs::path& path, DWORD disposition, Write&& write) {
  HANDLE h =
      CreateFileW(wide_path(path), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, disposition,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_windows_error();
  BY_HANDLE_FILE_INFORMATION info{};
  std::error_code ec;
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  if (!ec) ec = write(h);
  if (!CloseHandle(h) && !ec) ec = last_windows_error();
  return ec;
}

std::error_code write_file(const fs::path& path, std::string_view bytes, DWORD disposition) {
  return write_file_with(path, disposition, [&](HANDLE h) { return write_all(h, bytes); });
}

// A target another process has open (a run reading the note, even with FILE_SHARE_DELETE)
// cannot be replaced until it is closed: the move answers access denied or a sharing
// violation. Readers hold a note only while they read it, so the move is tried again for a
// while (about two seconds in all) before the error stands.
std::error_code move_file(const fs::path& from, const fs::path& to, bool replace) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  DWORD wait_ms = 1;
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(wide_path(from), wide_path(to), flags)) return {};
    const DWORD err = GetLastError();
    const bool held =
        err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
    if (!held || attempt >= 11) return windows_error(err);
    Sleep(wait_ms);
    wait_ms = std::min<DWORD>(wait_ms * 2, 500);
  }
}

std::expected<void, std::error_code> finish(const fs::path& temp, std::error_code ec) {
  if (ec) {
    (void)remove_entry(temp);
    return std::unexpected(ec);
  }
  return {};
}

// The file a reparse point at `path` leads to, as the system resolves it when opening.
std::optional<fs::path> final_path(const fs::path& path) {
  HANDLE h = CreateFileW(wide_path(path), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), 0);
  if (n >= out.size()) {
    out.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), 0);
  }
  CloseHandle(h);
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  return fs::path(out);
}

}  // namespace

// Renames are flushed as they are made (MOVEFILE_WRITE_THROUGH): nothing waits for the exit.
void flush_pending_folders() {}

// A replaced file is let go by the rename itself.
void wait_for_replaced_files() {}

std::expected<void, std::error_code> replace_file_atomic(const fs::path& target,
                                                         const fs::path& temp,
                                                         std::string_view bytes) {
  std::error_code ec = write_file(temp, bytes, CREATE_ALWAYS);
  if (!ec) ec = move_file(temp, target, true);
  return finish(temp, ec);
}

std::expected<void, std::error_code> replace_file_atomic_streamed(
    const fs::path& target, const fs::path& temp,
    const std::function<void(const TextSink&)>& make) {
  std::error_code ec = write_file_with(temp, CREATE_ALWAYS, [&](HANDLE h) {
    GatheredWrites gather([h](std::string_view piece) { return write_whole(h, piece); });
    make(std::ref(gather));
    return gather.failed() ? gather.failed() : write_all(h, gather.rest());
  });
  if (!ec) ec = move_file(temp, target, true);
  return finish(temp, ec);
}

std::expected<RewriteTarget, std::error_code> look_at_rewrite_target(const fs::path& target) {
  RewriteTarget out{target};
  DWORD attributes = GetFileAttributesW(wide_path(target));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
      return std::unexpected(windows_error(err));
    return out;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const auto resolved = final_path(target);
    if (!resolved) return std::unexpected(last_windows_error());
    out.file = *resolved;
    attributes = GetFileAttributesW(wide_path(out.file));
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_windows_error());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  // A read-only file may not be written in place, so it may not be replaced either.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  // A file whose identity cannot be told is not rewritten: which file it is decides what is kept.
  const Look<FileIdentity> identity = file_identity(out.file);
  if (identity.cannot_tell()) return std::unexpected(identity.error());
  if (identity.is_there()) out.identity = identity.value();
  return out;
}

std::expected<void, std::error_code> rewrite_file_atomic(const RewriteTarget& target,
                                                         std::string_view bytes) {
  const fs::path temp = temp_beside(target.file);
  std::error_code ec = write_file(temp, bytes, CREATE_ALWAYS);
  if (!ec) ec = move_file(temp, target.file, true);
  return finish(temp, ec);
}

std::vector<std::error_code> write_files_atomic(std::span<const FileToWrite> files) {
  static std::atomic<std::size_t> batches{0};
  const std::size_t batch = batches++;
  static const std::wstring kPid = std::to_wstring(GetCurrentProcessId());
  std::vector<std::error_code> out(files.size());
  std::vector<fs::path> temps;
  temps.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    temps.push_back(
        files[i].target.file.parent_path() /
        (L".batch" + kPid + L"-" + std::to_wstring(batch) + L"-" + std::to_wstring(i) + L".tmp"));
  }
  // Each file flushed by itself (FlushFileBuffers), side by side: the system has no flush of a
  // whole volume that an unprivileged process may ask for. Every text is on the device before
  // any name leads to it.
  for_each_index(
      files.size(),
      [&](std::size_t i) { out[i] = write_file(temps[i], files[i].bytes, CREATE_ALWAYS); }, 4);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!out[i]) out[i] = move_file(temps[i], files[i].target.file, !files[i].create);
    if (out[i]) {
      (void)remove_entry(temps[i]);
    }
  }
  return out;
}

// Windows flushes each file by itself (no flush of a whole volume for an unprivileged process),
// so nothing is gained by writing ahead: the texts are kept and written together by write().
struct FilesWrittenAhead::State {
  std::vector<RewriteTarget> targets;
  std::vector<std::string> bytes;
};

FilesWrittenAhead::FilesWrittenAhead() : state_(std::make_unique<State>()) {}

FilesWrittenAhead::~FilesWrittenAhead() = default;

std::size_t FilesWrittenAhead::add(RewriteTarget target, std::string bytes) {
  state_->targets.push_back(std::move(target));
  state_->bytes.push_back(std::move(bytes));
  return state_->targets.size() - 1;
}

void FilesWrittenAhead::change(std::size_t at, std::string bytes) {
  state_->bytes[at] = std::move(bytes);
}

std::size_t FilesWrittenAhead::size() const { return state_->targets.size(); }

std::vector<std::error_code> FilesWrittenAhead::write() {
  std::vector<std::error_code> out = rewrite_files_atomic(state_->targets, state_->bytes);
  state_ = std::make_unique<State>();
  return out;
}

std::expected<void, std::error_code> replace_file_at_name(const fs::path& target,
                                                          std::string_view bytes) {
  // A reparse point at the name is replaced by the move; what it led to is not looked at.
  const DWORD attributes = GetFileAttributesW(wide_path(target));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return rewrite_file_atomic(RewriteTarget{target}, bytes);
  }
  return rewrite_file_atomic(target, bytes);
}

std::expected<void, std::error_code> create_file_atomic(const fs::path& target,
                                                        std::string_view bytes) {
  const fs::path temp = temp_beside(target);
  std::error_code ec = write_file(temp, bytes, CREATE_ALWAYS);
  if (!ec) ec = move_file(temp, target, false);
  return finish(temp, ec);
}

std::expected<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (auto ec = move_file(from, to, false)) return std::unexpected(ec);
  return {};
}

std::expected<void, std::error_code> place_staged_file(const fs::path& staged,
                                                       const fs::path& target) {
  // Renames there reach the folder with the move itself (no folder to flush).
  return rename_no_replace(staged, target);
}

}  // namespace brisol::platform
