// The time this desktop stamps on the records it makes: its wall clock, but never earlier than
// just after the latest record it holds (its own earlier runs' and other desktops' pulled ones).
// An act made after this desktop saw another's change so orders after that change on every
// desktop, whatever the two clocks say; with a right clock the times are the wall clock's own.
// Records of one process that share a millisecond stay ordered by their `seq`; a record dated by
// a file's time (a hand edit) keeps it unless the journal holds later records of other desktops,
// or this desktop's own later record of the same note (the edit was made after that write).
// A clock that ran hours ahead and was then corrected keeps stamping after the records it made
// meanwhile, until the wall clock passes them: the student's acts on one desktop keep the order
// they were made in, on every desktop.
//
// The state is kept per journal folder for the life of the process: the first record a process
// makes for a folder reads the greatest day files to learn what the journal holds. A time that is
// not canonical is never trusted; nor is another desktop's lying more than an hour past the wall
// clock, or this desktop's own lying more than a day past it (a clock that was that wrong).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brisol::journal {

// Milliseconds since the epoch of a canonical "YYYY-MM-DDTHH:MM:SS.mmmZ", or none for any other
// text (a date that does not exist included).
std::optional<std::int64_t> canonical_ts_ms(std::string_view ts);
// The canonical text of milliseconds since the epoch.
std::string canonical_ts_text(std::int64_t ms);

// How far past the wall clock another desktop's record may lie and still be trusted.
inline constexpr std::chrono::hours kTrustedAhead{1};
// How far past the wall clock this desktop's own record may lie and still order every record it
// makes next: a clock set hours wrong (a wrong zone) and corrected.
inline constexpr std::chrono::hours kOwnTrustedAhead{24};
// How far past it this desktop's own record may lie and still order the records it makes next of
// the same note: a clock set days to years wrong. Only the notes it touched then wait on other
// desktops (until their clocks get there), not every record it makes. A time further ahead (year
// 9999) is no clock's.
inline constexpr std::chrono::days kOwnNoteTrustedAhead{5 * 366};

// What a desktop's clock holds for one journal: the greatest trusted times among the records it
// holds that it did not stamp itself, by this desktop's device and by others. Pure, so the rule is
// tested without files.
struct RecordClock {
  std::optional<std::int64_t> own_floor;    // this device's records of earlier runs
  std::optional<std::int64_t> other_floor;  // other devices' records
  // This device's records of each note, the greatest by note id (up to kOwnNoteTrustedAhead).
  std::map<std::string, std::int64_t, std::less<>> own_note_floors;

  // What `saw` takes a record in for: one held (read, or journaled as given), or one this clock
  // just stamped, which counts for its note only (records of one process that share a
  // millisecond stay as dated).
  enum class Seen { Held, NoteOnly };
  // Takes in a record dated `ts`, of this device or not, of the note `id` (empty for none);
  // `now_ms` is the wall clock.
  void saw(std::string_view ts, bool own_device, std::int64_t now_ms, std::string_view id = {},
           Seen seen = Seen::Held);
  // The time to stamp on a record of note `id` (empty for none) built at `built`: just after
  // another desktop's latest record when not later, just after this desktop's own when those run
  // ahead of the wall clock, and just after this desktop's own latest of the note when dated
  // before it.
  // A built time that cannot be trusted (not canonical, or more than an hour ahead) is kept as it
  // is.
  std::string stamp(std::string_view built, std::int64_t now_ms, std::string_view id = {}) const;
};

// The time to journal a record of note `id` (empty for none) this process built at `built` in
// the journal `folder`.
std::string stamp_record_time(const std::filesystem::path& folder, std::string_view built,
                              std::string_view id = {});
// Forgets what this process learned of every journal's times: the next record it stamps reads the
// day files again, as a new process would (a test playing several runs of the engine in one).
void forget_record_clocks();
// Takes in a record of note `id` journaled in `folder` as it was given (a pulled record, sync's
// own supersede, a record journaled again from a recovery copy): records this process makes later
// order after it.
void saw_record_time(const std::filesystem::path& folder, std::string_view ts,
                     std::string_view device, std::string_view id = {});

}  // namespace brisol::journal
