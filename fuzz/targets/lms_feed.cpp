// The LMS calendar feed's bytes -> ingest's events. Every event has a uid and a one-line,
// well-formed title, a due time that is a real date, and no more events come out than the feed
// has VEVENTs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "coursework/lms_ingest.hpp"
#include "fuzz_support.hpp"
#include "ics/content_lines.hpp"
#include "ics/zones.hpp"
#include "text/utf8.hpp"

using namespace brisol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const date::time_zone* zone = ics::lookup_zone("America/Chicago");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fuzz::CpuBound bound(size);
  const auto feed = coursework::read_lms_events(bytes, zone);
  bound.check("the LMS feed reader");

  const std::size_t vevents =
      fuzz::vevent_lines(bytes, [](std::string_view t) { return ics::unfold_ics_lines(t); });
  fuzz::check(feed.events.size() + feed.malformed <= vevents, "more events than VEVENTs");
  for (const auto& event : feed.events) {
    fuzz::check(!event.uid.empty(), "an event without a uid");
    fuzz::check(!event.title.empty() && is_valid_utf8(event.title), "an empty or ill-formed title");
    fuzz::check(event.title.find_first_of("\r\n") == std::string::npos, "a title with a break",
                event.title);
    fuzz::check(is_valid_utf8(event.description), "an ill-formed description");
    if (event.due) {
      const bool ok = std::visit(
          [](const auto& t) {
            if constexpr (std::is_same_v<std::decay_t<decltype(t)>, std::chrono::year_month_day>) {
              return t.ok();
            } else {
              return t.date.ok() && t.time >= std::chrono::nanoseconds{0} &&
                     t.time < std::chrono::hours{24};
            }
          },
          *event.due);
      fuzz::check(ok, "a due time that is not a real date");
    }
  }
  return 0;
}
