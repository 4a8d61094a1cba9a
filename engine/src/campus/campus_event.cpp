/*
 * Orders feed events by start, then title, and steps a civil time on by an hour. An event without
 * a start takes the epoch, so it lists ahead of anything dated later.
 */
#include "campus/campus_event.hpp"

#include "ics/ics_time.hpp"
#include "text/orders.hpp"

namespace brisol::campus {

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

CivilDateTime one_hour_after(const CivilDateTime& start) {
  return ics::add_length(start, ics::IcsLength{0, hours{1}}).value_or(start);
}

}  // namespace brisol::campus
