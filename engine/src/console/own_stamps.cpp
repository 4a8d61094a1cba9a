/*
 * Works out the text this desktop would have stamped at a given instant and judges journal records
 * against it. Both constructors keep the instant as text and pass its milliseconds to learn, which
 * raises own_at_ above at_ when other devices' records push the clock ahead. after and own_by then
 * only compare strings.
 */
#include "console/own_stamps.hpp"

#include "journal/record_clock.hpp"
#include "text/dates.hpp"

namespace brisol::console {

namespace {

std::int64_t ms_of(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

OwnStamps::OwnStamps(const journal::JournalRecords& records, std::string_view at) : at_(at) {
  std::optional<std::int64_t> at_ms;
  if (const auto instant = parse_rfc3339_instant(at)) {
    at_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(instant->time_since_epoch()).count();
  }
  learn(records, at_ms);
}

OwnStamps::OwnStamps(const journal::JournalRecords& records,
                     std::chrono::system_clock::time_point at)
    : at_(journal::canonical_ts_text(ms_of(at))) {
  learn(records, ms_of(at));
}

void OwnStamps::learn(const journal::JournalRecords& records, std::optional<std::int64_t> at_ms) {
  own_at_ = at_;
  // With no readable instant, own_at_ stays equal to at_ and here_ stays empty, so own_by answers
  // false and after compares plain texts.
  if (!at_ms) return;
  canonical_at_ = journal::canonical_ts_text(*at_ms);
  here_ = journal::device_name();
  // Only other desktops' records order this desktop's stamps here: its own made after the instant
  // would push the instant past themselves.
  journal::RecordClock clock;
  for (const journal::JournalRecord& record : records) {
    if (record.device() != here_) clock.saw(record.ts(), false, *at_ms);
  }
  const std::string stamped = clock.stamp(*canonical_at_, *at_ms);
  if (stamped > own_at_) own_at_ = stamped;
}

bool OwnStamps::after(const journal::JournalRecord& record) const {
  const std::string_view ts = record.ts();
  if (ts <= at_) return false;
  if (own_at_ == at_ || here_.empty() || record.device() != here_) return true;
  // For an instant of 13:00:10 and another device's record at 13:50:00.000, an own record at
  // 13:50:00.001 is not after, one at 13:55 is.
  return ts > own_at_;
}

bool OwnStamps::own_by(const journal::JournalRecord& record) const {
  if (own_at_ == at_ || here_.empty() || record.device() != here_) return false;
  return record.ts() <= own_at_;
}

}  // namespace brisol::console
