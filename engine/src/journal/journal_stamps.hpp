// What a full journal read saw of the day files (size, change times, inode per file name), so
// that a re-read asked for after invalidate_journal_cache can keep the cached list when no other
// process touched the files: the rank run asks for two such re-reads of a journal it only
// appended to itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace brisol::journal {

struct JournalFileStamp {
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const JournalFileStamp&, const JournalFileStamp&) = default;
};

// By file name; the day files that list_journal_day_files lists.
using JournalStamps = std::map<std::string, JournalFileStamp>;

// The stamps of the folder's day files now (an empty map for a missing folder). A file that
// cannot be examined gets a stamp no real file has, so a later comparison fails.
JournalStamps take_journal_stamps(const std::filesystem::path& folder);

// The stamp of one file, or a zero stamp when it cannot be examined.
JournalFileStamp journal_file_stamp(const std::filesystem::path& file);

}  // namespace brisol::journal
