// Test-only probe for the calendar differential check. Reads one calendar a line:
//   ZONE WINDOW-START-DATE DAYS HEX-BYTES-OF-THE-ICS-TEXT
// and answers each with the calendar reader's busy intervals in the window, in the feed zone:
//   E START END ALL-DAY HEX-TITLE      (START, END as YYYY-MM-DDTHH:MM:SS; ALL-DAY 0 or 1)
//   S HEX-SKIP-MESSAGE
//   .                                  (end of this calendar's answer)
#include <date/tz.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "calendar/feed_events.hpp"
#include "hex_lines.hpp"
#include "ics/ics_time.hpp"
#include "ics/zones.hpp"
#include "text/civil.hpp"

namespace {

using namespace brisol;
using probe::from_hex;
using probe::to_hex;

std::string civil_text(const CivilDateTime& t) {
  const auto& d = t.date;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()), t.hour(),
                t.minute(), t.second());
  return buffer;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    std::string zone_name, date_text, hex;
    int days = 0;
    fields >> zone_name >> date_text >> days >> hex;
    const date::time_zone* zone = ics::lookup_zone(zone_name);
    const auto date = parse_ymd_date(date_text);
    if (zone == nullptr || !date) {
      std::cout << "S " << to_hex("bad probe line") << "\n.\n";
      continue;
    }
    const CivilDateTime start = CivilDateTime::at(*date, 0, 0);
    const CivilDateTime end = *ics::add_days_to_date_time(start, days);
    const auto read = calendar::read_feed_events(from_hex(hex), zone, start, end);
    for (const auto& e : read.events) {
      std::cout << "E " << civil_text(e.start) << ' ' << civil_text(e.end) << ' '
                << (e.all_day ? 1 : 0) << ' ' << to_hex(e.title) << '\n';
    }
    for (const auto& s : read.skips) std::cout << "S " << to_hex(s) << '\n';
    std::cout << ".\n";
  }
  return 0;
}
