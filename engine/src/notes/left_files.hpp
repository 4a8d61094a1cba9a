// The files unfinished writes leave in state/ (notes/unfinished_writes.hpp), read back: those no
// live writer holds, their records and staged names, and whether each name they give is a note of
// the vault. The roll-forward (notes/roll_forward.hpp) finishes them; the held-writes question
// (notes/held_writes.hpp) names the notes they hold back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "journal/journal_record.hpp"
#include "text/json_value.hpp"

namespace brisol::notes::recovery {

// One file a write left behind: whose process made it, the new notes it staged, whether it says
// that an append of its lines was tried (they count as journaled then), and whether something of
// it could not be read or finished (then it stays, with everything it names).
struct LeftFile {
  std::filesystem::path file;
  std::int64_t pid = 0;
  std::vector<std::string> staged;  // vault-relative paths of the notes staged
  bool attempted = false;
  bool failed = false;
  // Whether its write appended records as given (a pull's): only those can be another desktop's.
  bool as_given = false;
  // The literal each set record was written with, by its seq, path and field.
  std::map<std::tuple<std::int64_t, std::string, std::string>, std::string> literals;
};

// A record line copied into such a file.
struct CopiedRecord {
  journal::JournalRecord record;
  JsonValue json;
  std::string line;
  std::size_t left = 0;   // its file
  std::size_t group = 0;  // the lines that went out in one write with it (0: alone)
};

// The process number in ".unfinished-{pid}-{n}", or nothing for another name.
std::optional<std::int64_t> pid_of(std::string_view name);

std::string state_text(const std::filesystem::path& file);

// The line of a left file that stays, for the next run to try again: what stopped it.
std::string kept_line(const LeftFile& left, std::string_view why);

// Sets aside a file of state/ that the finishing does not trust (a copy naming something other
// than a note of the vault, or anything but a regular file): renamed inside state/ (not removed,
// so that it can be looked at; a link is renamed, never followed), and never read again.
void set_aside(const std::filesystem::path& file, std::string_view why,
               std::vector<std::string>& lines);

// The files of writes no live writer holds: taken under the writer lock, every one left by a
// process that ended midway (each writer removes its own before it lets the lock go). With
// `lines`, an entry that is not a regular file is set aside, and a state/ that cannot be listed
// is said; without, they are only looked at. `unlisted`, when given, is set when state/ is there
// but cannot be listed.
std::vector<LeftFile> left_files(const std::filesystem::path& vault,
                                 std::vector<std::string>* lines, bool* unlisted = nullptr);

// The day file a record belongs in ("{date}.jsonl", the date its ts begins with), or none.
std::optional<std::string> day_of(std::string_view ts);

// Reads a left file: its staged names into `left`, its records (complete lines only) into `out`;
// the reason when it cannot be read. `groups` numbers the groups of every file read.
std::optional<std::string> read_left_file(LeftFile& left, std::size_t at, std::size_t& groups,
                                          std::vector<CopiedRecord>& out);

// What a name a copy gives is, in the three answers a look can give: a note of the vault the
// writers may write, not one (it is set aside), or cannot tell (a look on the way failed: the
// copy waits for the next run, and is never set aside for it).
enum class NoteName { Note, NotANote, CannotTell };

struct NameLook {
  NoteName answer = NoteName::NotANote;
  std::error_code error;  // why it cannot tell
};

// A note of the vault is a ".md" name directly in a note folder (where rank lists notes), written
// vault-relative without "\\", "." or "..", and (links resolved) inside the vault. Every name a
// copy gives is checked so before anything is removed or written by it.
NameLook vault_note_name(const std::filesystem::path& vault, std::string_view rel);

// The first name a record of the finishing's kinds gives that is not a note of the vault, or one
// it cannot tell of (the look's error).
struct OutsideName {
  std::string name;
  NameLook look;
};
std::optional<OutsideName> outside_name(const std::filesystem::path& vault,
                                        const CopiedRecord& copied);

// Every note name a record of the finishing's kinds gives (its path, and the destination of a
// move or delete).
void named_notes(const CopiedRecord& copied, std::vector<std::string>& out);

}  // namespace brisol::notes::recovery
