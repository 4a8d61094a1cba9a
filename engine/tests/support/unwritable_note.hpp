// A note the file system will not let be written while the object lives: a hand copy the id
// repair cannot give an id of its own, so that it carries its note's id at the time of an act.
// For a process that may write anyway (root), the immutable flag as well. POSIX only (the
// whole-process tests).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace brisol::testing {

class UnwritableNote {
 public:
  explicit UnwritableNote(const std::filesystem::path& path) : path_(path) {
    namespace fs = std::filesystem;
    fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (::geteuid() == 0) immutable_ = set_immutable(true);
  }
  ~UnwritableNote() {
    namespace fs = std::filesystem;
    if (immutable_) set_immutable(false);
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  }
  UnwritableNote(const UnwritableNote&) = delete;
  UnwritableNote& operator=(const UnwritableNote&) = delete;
  // False when the note could not be made unwritable for this process (root without the flag).
  bool made() const { return ::geteuid() != 0 || immutable_; }

 private:
  bool set_immutable(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  std::filesystem::path path_;
  bool immutable_ = false;
};

}  // namespace brisol::testing
