// The time this desktop stamps on the records it makes: its wall clock, but never earlier than
// just after the latest record it holds (its own earlier runs' and other desktops' pulled ones).
// An act made after this desktop saw another's change so orders after that change on every
// desktop, whatever the two clocks say; with a right clock the times are the wall clock's own.
// Records of one process that share a millisecond stay ordered by their `seq`; a record dated by
// a file's time (a hand edit) keeps it unless the journal holds later records of other desktops.
//
// The state is kept per journal folder for the life of the process: the first record a process
// makes for a folder reads the greatest day file to learn what the journal holds. A time that is
// not canonical, or lies more than an hour past the wall clock, is never trusted.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisol::journal {

// Milliseconds since the epoch of a canonical "YYYY-MM-DDTHH:MM:SS.mmmZ", or none for any other
// text (a date that does not exist included).
std::optional<std::int64_t> canonical_ts_ms(std::string_view ts);
// The canonical text of milliseconds since the epoch.
std::string canonical_ts_text(std::int64_t ms);

// How far past the wall clock a record's time may lie and still be trusted.
inline constexpr std::chrono::hours kTrustedAhead{1};

// What a desktop's clock holds for one journal: the greatest trusted times among the records it
// holds that it did not stamp itself, by this desktop's device and by others. Pure, so the rule is
// tested without files.
struct RecordClock {
  std::optional<std::int64_t> own_floor;    // this device's records of earlier runs
  std::optional<std::int64_t> other_floor;  // other devices' records

  // Takes in a record it holds (not one it stamped), dated `ts`, of this device or not; `now_ms`
  // is the wall clock.
  void saw(std::string_view ts, bool own_device, std::int64_t now_ms);
  // The time to stamp on a record built at `built`: just after another desktop's latest record
  // when not later, and just after this desktop's own when those run ahead of the wall clock. A
  // time that cannot be trusted (not canonical, or more than an hour ahead) is kept as it is.
  std::string stamp(std::string_view built, std::int64_t now_ms) const;
};

// The time to journal a record of this process built at `built` in the journal `folder`.
std::string stamp_record_time(const std::filesystem::path& folder, std::string_view built);
// Takes in a record journaled in `folder` as it was given (a pulled record, sync's own supersede,
// a record journaled again from a recovery copy): records this process makes later order after it.
void saw_record_time(const std::filesystem::path& folder, std::string_view ts,
                     std::string_view device);

}  // namespace brisol::journal
