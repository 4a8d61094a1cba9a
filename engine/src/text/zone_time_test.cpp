#include "text/zone_time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text/dates.hpp"

namespace brisol {
namespace {

namespace chr = std::chrono;

date::sys_seconds utc(std::string_view text) {
  const auto instant = parse_rfc3339_instant(text);
  EXPECT_TRUE(instant) << text;
  return date::floor<chr::seconds>(instant.value_or(chr::sys_time<chr::nanoseconds>{}));
}

// A zone's changes in the years the test walks, as the IANA rules give them: the UTC instant and
// the offset from then on (minutes east). Each year begins at `first_offset`, and ends in it.
struct ZoneYears {
  const char* zone;
  int first_offset;
  std::vector<std::pair<const char*, int>> changes;
};

const std::vector<int> kYears = {2037, 2038, 2040, 2048, 2099};

const std::vector<ZoneYears>& zone_years() {
  static const std::vector<ZoneYears> zones = {
      {"America/Chicago",
       -360,
       {{"2037-03-08T08:00:00Z", -300},
        {"2037-11-01T07:00:00Z", -360},
        {"2038-03-14T08:00:00Z", -300},
        {"2038-11-07T07:00:00Z", -360},
        {"2040-03-11T08:00:00Z", -300},
        {"2040-11-04T07:00:00Z", -360},
        {"2048-03-08T08:00:00Z", -300},
        {"2048-11-01T07:00:00Z", -360},
        {"2099-03-08T08:00:00Z", -300},
        {"2099-11-01T07:00:00Z", -360}}},
      {"Europe/Berlin",
       60,
       {{"2037-03-29T01:00:00Z", 120},
        {"2037-10-25T01:00:00Z", 60},
        {"2038-03-28T01:00:00Z", 120},
        {"2038-10-31T01:00:00Z", 60},
        {"2040-03-25T01:00:00Z", 120},
        {"2040-10-28T01:00:00Z", 60},
        {"2048-03-29T01:00:00Z", 120},
        {"2048-10-25T01:00:00Z", 60},
        {"2099-03-29T01:00:00Z", 120},
        {"2099-10-25T01:00:00Z", 60}}},
      // South of the equator: summer time across the new year.
      {"Australia/Sydney",
       660,
       {{"2037-04-04T16:00:00Z", 600},
        {"2037-10-03T16:00:00Z", 660},
        {"2038-04-03T16:00:00Z", 600},
        {"2038-10-02T16:00:00Z", 660},
        {"2040-03-31T16:00:00Z", 600},
        {"2040-10-06T16:00:00Z", 660},
        {"2048-04-04T16:00:00Z", 600},
        {"2048-10-03T16:00:00Z", 660},
        {"2099-04-04T16:00:00Z", 600},
        {"2099-10-03T16:00:00Z", 660}}},
      // No summer time, and an offset of half an hour.
      {"Asia/Kolkata", 330, {}},
  };
  return zones;
}

const date::time_zone* zone_named(const char* name) {
  const date::time_zone* zone = find_time_zone(name);
  EXPECT_NE(zone, nullptr) << name;
  return zone;
}

// Every hour of each year, and the seconds either side of each change: the offset, the local
// time, and the local time read back (once, or in a fold as one of its two readings).
TEST(ZoneTime, InstantsOfLaterYearsTakeTheZonesRules) {
  for (const ZoneYears& z : zone_years()) {
    const date::time_zone* zone = zone_named(z.zone);
    if (zone == nullptr) continue;
    std::vector<std::pair<date::sys_seconds, chr::minutes>> changes;
    for (const auto& [at, offset] : z.changes) changes.emplace_back(utc(at), chr::minutes{offset});
    const auto expected = [&](date::sys_seconds t) {
      chr::minutes offset{z.first_offset};
      // Each year ends in the offset the next begins with.
      for (const auto& [at, after] : changes) {
        if (at <= t) offset = after;
      }
      return offset;
    };
    std::vector<date::sys_seconds> instants;
    for (int year : kYears) {
      const date::sys_seconds end = date::sys_days{date::year{year + 1} / 1 / 1};
      for (date::sys_seconds t = date::sys_days{date::year{year} / 1 / 1}; t < end;
           t += chr::hours{1}) {
        instants.push_back(t);
      }
    }
    for (const auto& change : changes) {
      instants.push_back(change.first - chr::seconds{1});
      instants.push_back(change.first);
    }
    int faults = 0;
    for (const date::sys_seconds t : instants) {
      const chr::minutes want = expected(t);
      const date::sys_info info = zone_info(zone, t);
      const date::local_seconds local = local_time_in(zone, t);
      const date::local_info back = zone_info(zone, local);
      const bool read_back =
          back.first.offset == want ||
          (back.result == date::local_info::ambiguous && back.second.offset == want);
      if (info.offset != want || local != date::local_seconds{t.time_since_epoch() + want} ||
          back.result == date::local_info::nonexistent || !read_back) {
        ADD_FAILURE() << z.zone << " at " << date::format("%FT%TZ", t) << ": offset "
                      << info.offset.count() << " s, local " << date::format("%F %T", local)
                      << ", read back " << back << "; want " << want.count() << " min";
        if (++faults == 5) break;
      }
    }
  }
}

// A wall-clock time in a change's gap or fold is told as such, with the offsets either side.
TEST(ZoneTime, LocalTimesAtTheChangesOfLaterYearsAreGapsAndFolds) {
  for (const ZoneYears& z : zone_years()) {
    const date::time_zone* zone = zone_named(z.zone);
    if (zone == nullptr) continue;
    chr::minutes before{z.first_offset};
    for (const auto& [at, offset] : z.changes) {
      const date::sys_seconds change = utc(at);
      const chr::minutes after{offset};
      // The first wall-clock time the change skips or repeats, and the last one.
      const chr::minutes early = std::min(before, after), late = std::max(before, after);
      for (const date::local_seconds local :
           {date::local_seconds{change.time_since_epoch() + early},
            date::local_seconds{change.time_since_epoch() + late - chr::seconds{1}}}) {
        const date::local_info info = zone_info(zone, local);
        EXPECT_EQ(info.result,
                  after > before ? date::local_info::nonexistent : date::local_info::ambiguous)
            << z.zone << " " << date::format("%F %T", local);
        EXPECT_EQ(info.first.offset, before) << z.zone << " " << date::format("%F %T", local);
        EXPECT_EQ(info.second.offset, after) << z.zone << " " << date::format("%F %T", local);
      }
      // Just outside, once.
      for (const date::local_seconds local :
           {date::local_seconds{change.time_since_epoch() + early - chr::seconds{1}},
            date::local_seconds{change.time_since_epoch() + late}}) {
        EXPECT_EQ(zone_info(zone, local).result, date::local_info::unique)
            << z.zone << " " << date::format("%F %T", local);
      }
      before = after;
    }
  }
}

}  // namespace
}  // namespace brisol

namespace brisol {
namespace {

// Rules the library's reader refuses as they stand are moved into its range, every change kept.
TEST(ZoneTime, RulesWithChangesOutsideTheReadersHoursAreMovedIntoThem) {
  struct Case {
    const char* rule;
    std::optional<std::string> text;
    long shift;
  };
  const std::vector<Case> cases = {
      // America/Nuuk in 2025b: the summer begins at -1:00 on the last Sunday of March.
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "<-02>1:00:00<-01>,M3.5.0/0:00:00,M10.5.0/1:00:00",
       3600},
      {"EST5EDT,M3.2.0/-2:30,M11.1.0", "EST2:30:00EDT,M3.2.0/0:00:00,M11.1.0/4:30:00", 9000},
      {"XXX3YYY2,J1/-99,J365/-50", "XXX-96:00:00YYY-97:00:00,J1/0:00:00,J365/49:00:00",
       99 * 3600},
      {"AAA-10BBB,M10.1.0/150,M4.1.0/60", "AAA40:00:01BBB,M10.1.0/99:59:59,M4.1.0/9:59:59",
       -(50 * 3600 + 1)},
      {"STD0DST,0/-1:30:15,365/12", "STD-1:30:15DST,0/0:00:00,365/13:30:15", 5415},
      // Nothing brings both changes and the offsets into the reader's hours, or the text is no
      // rule.
      {"AAA3BBB,M3.2.0/-100,M11.1.0/100", std::nullopt, 0},
      {"XXX3YYY2,J1/-167,J365/-100", std::nullopt, 0},
      {"<+0545>-5:45", std::nullopt, 0},
      {"EST5EDT,M13.2.0/-1,M11.1.0", std::nullopt, 0},
      {"EST5EDT,J0/-1,M11.1.0", std::nullopt, 0},
      {"EST5EDT,M3.2.0/-1:60,M11.1.0", std::nullopt, 0},
      {"EST25EDT,M3.2.0/-1,M11.1.0", std::nullopt, 0},
      {"EST5EDT,M3.2.0/-1,M11.1.0,", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto moved = rule_for_reader(c.rule);
    ASSERT_EQ(moved.has_value(), c.text.has_value()) << c.rule;
    if (!moved) continue;
    EXPECT_EQ(moved->text, *c.text) << c.rule;
    EXPECT_EQ(moved->shift.count(), c.shift) << c.rule;
  }
}

}  // namespace
}  // namespace brisol
