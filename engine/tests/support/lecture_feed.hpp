// The calendar feed the commitments tests share: one weekly class.
#pragma once

#include <string>

namespace brisol::testing {

// Monday 2025-03-03: CS 101 Lecture every Monday and Wednesday 09:30-10:45.
inline const std::string kLecture =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "BEGIN:VEVENT\r\nUID:cs101\r\nSUMMARY:CS 101 Lecture\r\n"
    "DTSTART;TZID=America/Chicago:20250303T093000\r\n"
    "DTEND;TZID=America/Chicago:20250303T104500\r\n"
    "RRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

}  // namespace brisol::testing
