// The Linux form: kill with no signal, and lstat.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "platform/leftover_files.hpp"

namespace brisol::platform {

// Asks the system about the id without disturbing the process: signal 0 makes kill do its checks
// and deliver nothing.
bool process_running(std::int64_t process_id) {
  // Zero and negative ids make kill address process groups, and an id above INT_MAX would change
  // in the cast: 4294967297 would become 1.
  if (process_id <= 0 || process_id > INT_MAX) return false;
  if (::kill(static_cast<pid_t>(process_id), 0) == 0) return true;
  // EPERM lands here as true, since the process exists.
  return errno != ESRCH;
}

Look<FileStamps> own_regular_file_stamps(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means a parent in the path is not a folder, so nothing can be there.
    if (errno == ENOENT || errno == ENOTDIR) return Look<FileStamps>::absent();
    return Look<FileStamps>::cannot_tell(std::error_code(errno, std::system_category()));
  }
  if (!S_ISREG(st.st_mode)) return Look<FileStamps>::absent();
  const auto ns = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return Look<FileStamps>::there(FileStamps{
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
      static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)});
}

}  // namespace brisol::platform
