// The Windows form: CreateFileW with every sharing mode (reading never stops a writer or a rename
// over the file), GetFileInformationByHandle, and ReadFile at the file pointer or at an offset.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/chunked_file.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform {

namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::expected<std::size_t, std::error_code> read_with(HANDLE h, std::span<char> out,
                                                      OVERLAPPED* at) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  DWORD got = 0;
  if (!ReadFile(h, out.data(), want, &got, at)) {
    const DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) return 0;  // an offset at or past the end
    return std::unexpected(windows_error(err));
  }
  return static_cast<std::size_t>(got);
}

}  // namespace

std::expected<ChunkedFile, FileReadError> ChunkedFile::open(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(wide_path(path), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(FileReadError{last_windows_error(), false});
  BY_HANDLE_FILE_INFORMATION info{};
  std::error_code refused;
  if (!GetFileInformationByHandle(h, &info)) {
    refused = last_windows_error();
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refused = std::make_error_code(std::errc::is_a_directory);
  } else if (GetFileType(h) != FILE_TYPE_DISK) {
    refused = std::make_error_code(std::errc::invalid_argument);
  }
  if (refused) {
    CloseHandle(h);
    return std::unexpected(FileReadError{refused, true});
  }
  FileStamps stamps;
  stamps.identity =
      FileIdentity{info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  stamps.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamps.modified_ns =
      filetime_to_unix_ns(info.ftLastWriteTime.dwLowDateTime, info.ftLastWriteTime.dwHighDateTime);
  FILE_BASIC_INFO basic{};
  stamps.changed_ns =
      GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
          ? filetime_to_unix_ns(basic.ChangeTime.LowPart,
                                static_cast<unsigned long>(basic.ChangeTime.HighPart))
          : stamps.modified_ns;
  return ChunkedFile(reinterpret_cast<std::intptr_t>(h), stamps, false);
}

ChunkedFile::ChunkedFile(ChunkedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), stamps_(other.stamps_), sparse_(other.sparse_) {}

ChunkedFile::~ChunkedFile() {
  if (handle_ != -1) CloseHandle(handle_of(handle_));
}

std::expected<std::size_t, std::error_code> ChunkedFile::read(std::span<char> out) {
  return read_with(handle_of(handle_), out, nullptr);
}

// A file is sparse on Windows only when a program asks for it (FSCTL_SET_SPARSE): zeros are
// read as they are.
std::uint64_t ChunkedFile::hole_at(std::uint64_t) { return 0; }
std::uint64_t ChunkedFile::skip_hole() { return 0; }

std::expected<std::size_t, std::error_code> ChunkedFile::read_at(std::uint64_t offset,
                                                                 std::span<char> out) {
  // A read at an offset moves the file pointer on Windows: it is put back where read() left it.
  LARGE_INTEGER here{};
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(handle_of(handle_), zero, &here, FILE_CURRENT)) {
    return std::unexpected(last_windows_error());
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  auto got = read_with(handle_of(handle_), out, &at);
  (void)SetFilePointerEx(handle_of(handle_), here, nullptr, FILE_BEGIN);
  return got;
}

}  // namespace brisol::platform
