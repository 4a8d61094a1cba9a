/*
 * Records the size, times and inode of a folder's journal day files as a map keyed by bare file
 * name; each stamp comes from one stat call.
 */
#include "store/journal_stamps.hpp"

#include <sys/stat.h>

#include "store/journal_reader.hpp"

namespace brisol::inline store {

JournalFileStamp journal_file_stamp(const std::filesystem::path& file) {
  struct stat st {};
  // A file that stat cannot look at, such as one removed since the listing, gives a
  // value-initialized stamp and still gets its map entry.
  if (::stat(file.c_str(), &st) != 0) return {};
  auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return JournalFileStamp{.size = static_cast<std::uintmax_t>(st.st_size),
                          .mtime_ns = ns(st.st_mtim),
                          .ctime_ns = ns(st.st_ctim),
                          .inode = static_cast<std::uint64_t>(st.st_ino)};
}

JournalStamps take_journal_stamps(const std::filesystem::path& folder) {
  JournalStamps stamps;
  for (const auto& path : list_journal_day_files(folder)) {
    stamps[path.filename().string()] = journal_file_stamp(path);
  }
  return stamps;
}

}  // namespace brisol::store
