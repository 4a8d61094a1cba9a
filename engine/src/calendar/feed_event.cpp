/*
 * Orders feed events by start and then title, and shifts civil date-times on the wall clock,
 * taking every day as 24 hours with no zone involved.
 */
#include "calendar/feed_event.hpp"

#include "planning/civil.hpp"
#include "store/orders.hpp"

namespace brisol::calendar {

using namespace std::chrono;

CivilDateTime unix_epoch_civil() {
  return CivilDateTime::at(year_month_day{year{1970}, January, day{1}}, 0, 0);
}

bool event_start_title_less(const FeedEvent& a, const FeedEvent& b) {
  const CivilDateTime sa = a.start.value_or(unix_epoch_civil());
  const CivilDateTime sb = b.start.value_or(unix_epoch_civil());
  if (sa != sb) return sa < sb;
  return compare_text(a.title, b.title) < 0;
}

std::optional<CivilDateTime> add_seconds(const CivilDateTime& at, std::int64_t seconds_later) {
  constexpr std::int64_t kDay = 86400;
  std::int64_t days_later = seconds_later / kDay;
  std::int64_t rest = seconds_later % kDay;
  nanoseconds time = at.time + std::chrono::seconds{rest};
  // The remainder keeps the sign of seconds_later: 00:30 shifted by -3600 gives -30 minutes, which
  // becomes 23:30 one day earlier.
  if (time < nanoseconds::zero()) {
    time += hours{24};
    --days_later;
  } else if (time >= hours{24}) {
    time -= hours{24};
    ++days_later;
  }
  const auto date = planning::add_days(at.date, days_later);
  if (!date) return std::nullopt;
  return CivilDateTime{*date, time};
}

CivilDateTime one_hour_after(const CivilDateTime& start) {
  // Gives start back unchanged when the later date cannot be formed, so the interval may be empty.
  return add_seconds(start, 3600).value_or(start);
}

}  // namespace brisol::calendar
