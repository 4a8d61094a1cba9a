#include "journal/journal_stamps.hpp"

#include "journal/journal_reader.hpp"
#include "platform/file_kind.hpp"

namespace brisol::journal {

JournalFileStamp journal_file_stamp(const std::filesystem::path& file) {
  // Absent or cannot tell: the empty stamp, which no file carries, so the file is read again.
  const auto look = platform::file_stamps(file);
  if (!look.is_there()) return {};
  const platform::FileStamps& stamps = look.value();
  return JournalFileStamp{.size = static_cast<std::uintmax_t>(stamps.size),
                          .mtime_ns = stamps.modified_ns,
                          .ctime_ns = stamps.changed_ns,
                          .inode = stamps.identity.inode};
}

JournalStamps take_journal_stamps(const std::filesystem::path& folder) {
  JournalStamps stamps;
  for (const auto& path : list_journal_day_files(folder)) {
    stamps[path.filename().string()] = journal_file_stamp(path);
  }
  return stamps;
}

}  // namespace brisol::journal
