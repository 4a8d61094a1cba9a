"""Differential check of the calendar reader: random calendars read by the engine (through
ics_events_probe) and by an independent reader, Debian's python3-icalendar for the text and the
values and python3-dateutil for the recurrence rules, with the RFC 5545 meaning of recurrence
sets, exclusions and overrides worked out here. Every busy interval the engine reports in the
28-day window of the calendar pass must be one the independent reader finds, and the other way
round, except where the engine departs on purpose (DEPARTURES below: the oracle is adjusted to
the engine's documented rule there, and each case counts under its departure).

Usage: ics_recurrence_oracle.py PROBE [--count N] [--seed S] [--write-seeds DIR N]
"""
import argparse
import datetime as dt
import os
import random
import subprocess
import sys
import zoneinfo

import icalendar
import icalendar.windows_to_olson
from dateutil import rrule as du

# The engine's deliberate departures from what an RFC 5545 reader does, with their reasons. The
# generator makes every one of them (except the caps, which it stays inside); the oracle applies
# the engine's rule for these and counts each calendar that needed it.
DEPARTURES = {
    "rdate": "RDATE is not read: the busy time comes from DTSTART and RRULE only (the reading "
             "rules of the calendar pass list RDATE among the properties it ignores)",
    "unsupported-rule": "only WEEKLY and DAILY rules without BYMONTHDAY, BYMONTH, BYSETPOS and "
                        "the like are expanded, and DAILY with BYDAY is refused: such a series "
                        "is skipped with \"skipped recurrence (...)\", its overrides still count",
    "date-exdate": "an EXDATE given as a date removes every occurrence on that date of the feed "
                   "zone, also from a timed series (RFC: the value types must match)",
    "date-until": "an UNTIL given as a date on a timed series counts as 23:59:59 of that day in "
                  "the series' zone (RFC: the value types must match)",
    "repeated-master": "a series listed twice (same UID, no RECURRENCE-ID) counts once: the copy "
                       "with the highest SEQUENCE, the later of equals (RFC 5545 3.8.7.4; "
                       "the independent reader expands every copy)",
    "civil-length": "an occurrence ends at its start plus the first occurrence's length measured "
                    "on wall-clock times of the feed zone (the calendar pass computes durations "
                    "on civil date-times), so an interval crossing a daylight-saving change of "
                    "the feed zone ends an hour off the exact-duration end",
    "cap": "expansion stops after 1000 weeks or days and 1000 occurrences (never reached here: "
           "starts lie within 400 days of the window)",
}

FEED_ZONES = ["America/Chicago", "America/New_York", "Europe/Berlin", "Asia/Kolkata",
              "Australia/Sydney", "UTC", "America/Los_Angeles"]
IANA_ZONES = FEED_ZONES + ["Europe/London", "Asia/Tokyo", "America/Denver", "Pacific/Auckland"]
WINDOWS_ZONES = ["Eastern Standard Time", "Pacific Standard Time", "Central Standard Time",
                 "W. Europe Standard Time", "GMT Standard Time", "India Standard Time",
                 "AUS Eastern Standard Time", "Tokyo Standard Time"]
# VTIMEZONE blocks the generator may add for a TZID (the engine ignores them and looks the name
# up; the oracle resolves the name the same way, so the block must agree with the database).
US_RULES = ("BEGIN:STANDARD\r\nDTSTART:19701101T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU"
            "\r\nTZOFFSETFROM:{dst}\r\nTZOFFSETTO:{std}\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
            "DTSTART:19700308T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\n"
            "TZOFFSETFROM:{std}\r\nTZOFFSETTO:{dst}\r\nEND:DAYLIGHT\r\n")
VTIMEZONES = {
    "America/New_York": US_RULES.format(std="-0500", dst="-0400"),
    "Eastern Standard Time": US_RULES.format(std="-0500", dst="-0400"),
    "America/Chicago": US_RULES.format(std="-0600", dst="-0500"),
    "Central Standard Time": US_RULES.format(std="-0600", dst="-0500"),
    "Pacific Standard Time": US_RULES.format(std="-0800", dst="-0700"),
}
WEEKDAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"]
WINDOW_DAYS = 28


def zone_of(name):
    """The zone a TZID names, looked up independently of the engine (icalendar's own Windows
    table, not CLDR's)."""
    name = name.strip('"')
    olson = icalendar.windows_to_olson.WINDOWS_TO_OLSON.get(name, name)
    return zoneinfo.ZoneInfo(olson)


def to_feed(local, zone, feed):
    """A wall-clock time of `zone` (fold 0: a skipped time moves forward by the gap, a repeated
    one is the earlier instant, as RFC 5545 says) as a wall-clock time of the feed zone."""
    if zone is None:
        return local
    return local.replace(tzinfo=zone, fold=0).astimezone(feed).replace(tzinfo=None)


def fmt_ics(value, kind):
    if kind == "date":
        return value.strftime("%Y%m%d")
    if kind == "utc":
        return value.strftime("%Y%m%dT%H%M%SZ")
    return value.strftime("%Y%m%dT%H%M%S")


class Calendar:
    """One generated calendar: its text, what the oracle needs, and its departures."""

    def __init__(self):
        self.lines = []
        self.vtimezones = {}
        self.departures = set()
        self.events = []  # oracle facts per VEVENT


def value_line(name, value, kind, tzid):
    if kind == "date":
        return "%s;VALUE=DATE:%s" % (name, fmt_ics(value, kind))
    if kind == "tzid":
        return "%s;TZID=%s:%s" % (name, tzid, fmt_ics(value, kind))
    return "%s:%s" % (name, fmt_ics(value, kind))


def generate(rng, index):
    cal = Calendar()
    feed_name = rng.choice(FEED_ZONES)
    window = dt.date(2025, 1, 1) + dt.timedelta(days=rng.randrange(0, 3 * 365))
    if rng.random() < 0.3:  # near a daylight-saving change
        window = dt.date(rng.choice([2025, 2026, 2027]), rng.choice([3, 10, 11]), rng.choice([1, 20]))
    cal.feed_name, cal.window = feed_name, window
    for k in range(rng.randrange(1, 4)):
        make_series(rng, cal, "e%d-%d" % (index, k), "e%d" % k, window)
    text = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//oracle//EN"]
    for tzid, body in cal.vtimezones.items():
        text += ["BEGIN:VTIMEZONE", "TZID:" + tzid] + body.rstrip("\r\n").split("\r\n") + \
            ["END:VTIMEZONE"]
    text += cal.lines + ["END:VCALENDAR", ""]
    cal.text = "\r\n".join(text)
    return cal


def make_series(rng, cal, uid, title, window):
    kind = rng.choices(["tzid", "utc", "float", "date"], [5, 2, 2, 2])[0]
    tzid = None
    if kind == "tzid":
        tzid = rng.choice(IANA_ZONES + WINDOWS_ZONES)
        if tzid in VTIMEZONES and rng.random() < 0.5:
            cal.vtimezones[tzid] = VTIMEZONES[tzid]
        if " " in tzid and rng.random() < 0.5:
            tzid = '"%s"' % tzid
    day = window - dt.timedelta(days=rng.randrange(0, 400)) + dt.timedelta(days=rng.randrange(0, 30))
    if kind == "date":
        start = dt.datetime(day.year, day.month, day.day)
    else:
        hour = rng.choice([0, 1, 2, 3, 8, 9, 12, 17, 22, 23]) if rng.random() < 0.5 else \
            rng.randrange(0, 24)
        start = dt.datetime(day.year, day.month, day.day, hour, rng.choice([0, 15, 30, 45]))
    if kind == "date":
        length = dt.timedelta(days=rng.choice([1, 1, 2, 3]))
    else:
        length = dt.timedelta(minutes=rng.choice([30, 50, 60, 90, 180, 600, 1500]))

    freq = rng.choices(["WEEKLY", "DAILY", "MONTHLY", "YEARLY", None], [6, 3, 1, 0.5, 1])[0]
    parts = {}
    unsupported = False
    if freq:
        parts["FREQ"] = freq
        if rng.random() < 0.4:
            parts["INTERVAL"] = str(rng.choice([1, 2, 3, 4]))
        if freq == "WEEKLY" and rng.random() < 0.6:
            days = sorted(set([WEEKDAYS[start.weekday()]] + rng.sample(WEEKDAYS, rng.randrange(0, 3))),
                          key=WEEKDAYS.index)
            parts["BYDAY"] = ",".join(days)
        if freq == "WEEKLY" and rng.random() < 0.2:
            parts["WKST"] = rng.choice(["MO", "SU", "SA"])
        if freq == "DAILY" and rng.random() < 0.1:
            parts["BYDAY"] = "MO,WE"
            unsupported = True
        if freq == "MONTHLY":
            unsupported = True
            if rng.random() < 0.5:
                parts["BYMONTHDAY"] = str(start.day)
        if freq == "YEARLY":
            unsupported = True
        if freq == "WEEKLY" and rng.random() < 0.05:
            parts["BYMONTHDAY"] = str(start.day)
            unsupported = True
        ending = rng.choice(["count", "until", "none", "none"])
        if ending == "count":
            parts["COUNT"] = str(rng.randrange(1, 80))
        elif ending == "until":
            until = start + dt.timedelta(days=rng.randrange(0, 500))
            if kind == "date":
                parts["UNTIL"] = fmt_ics(until, "date")
            elif kind in ("tzid", "utc") and rng.random() < 0.8:
                zone = zone_of(tzid) if kind == "tzid" else dt.timezone.utc
                u = until.replace(tzinfo=zone).astimezone(dt.timezone.utc)
                parts["UNTIL"] = fmt_ics(u, "utc")
            elif kind == "float":
                parts["UNTIL"] = fmt_ics(until, "float")
            else:
                parts["UNTIL"] = fmt_ics(until, "date")
                cal.departures.add("date-until")
    if unsupported:
        cal.departures.add("unsupported-rule")

    lines = ["BEGIN:VEVENT", "UID:" + uid, "SUMMARY:" + title]
    lines.append(value_line("DTSTART", start, kind, tzid) if kind != "utc"
                 else "DTSTART:" + fmt_ics(start, "utc"))
    has_end = rng.random() < 0.7
    if has_end:
        lines.append(value_line("DTEND", start + length, kind, tzid) if kind != "utc"
                     else "DTEND:" + fmt_ics(start + length, "utc"))
    elif kind == "date" and length == dt.timedelta(days=1) and rng.random() < 0.5:
        pass  # an all-day event without an end lasts one day
    else:
        if kind == "date":
            lines.append("DURATION:P%dD" % length.days)
        else:
            lines.append("DURATION:PT%dM" % (length.total_seconds() // 60))
    if parts:
        lines.append("RRULE:" + ";".join("%s=%s" % kv for kv in parts.items()))
    fact = {"uid": uid, "title": title, "kind": kind, "tzid": tzid, "start": start,
            "has_end": has_end,
            "length": length, "parts": parts, "unsupported": unsupported, "exdates": [],
            "exdate_days": [], "rdates": [], "overrides": [], "cancelled": False, "sequence": 0}
    instances = expand(fact, limit=200) if parts and not unsupported else [start]
    if parts and rng.random() < 0.4 and len(instances) > 1:
        for when in rng.sample(instances, min(len(instances), rng.randrange(1, 3))):
            if kind != "date" and rng.random() < 0.25:
                lines.append("EXDATE;VALUE=DATE:" + fmt_ics(when, "date"))
                fact["exdate_days"].append(when.date())
                cal.departures.add("date-exdate")
            elif kind == "utc":
                lines.append("EXDATE:" + fmt_ics(when, "utc"))
                fact["exdates"].append(when)
            else:
                lines.append(value_line("EXDATE", when, kind, tzid))
                fact["exdates"].append(when)
    if parts and rng.random() < 0.15:
        extra = start + dt.timedelta(days=rng.randrange(1, 120), hours=rng.randrange(0, 5))
        if kind == "date":
            extra = dt.datetime(extra.year, extra.month, extra.day)
        lines.append(value_line("RDATE", extra, kind, tzid) if kind != "utc"
                     else "RDATE:" + fmt_ics(extra, "utc"))
        cal.departures.add("rdate")
    if rng.random() < 0.05:
        lines.append("STATUS:CANCELLED")
        fact["cancelled"] = True
    sequence = rng.choice([0, 0, 1, 2])
    if sequence:
        lines.append("SEQUENCE:%d" % sequence)
    fact["sequence"] = sequence
    lines.append("END:VEVENT")
    cal.lines += lines
    cal.events.append(fact)

    # Overrides: moved or cancelled instances, pointing exactly at an instance.
    if parts and not unsupported and len(instances) > 1 and rng.random() < 0.5:
        live = [i for i in instances if i not in fact["exdates"] and i.date() not in fact["exdate_days"]]
        for n, when in enumerate(rng.sample(live, min(len(live), rng.randrange(1, 3)))):
            moved = when + dt.timedelta(hours=rng.choice([-3, 1, 2, 24, 48]))
            cancelled = rng.random() < 0.3
            o = ["BEGIN:VEVENT", "UID:" + uid, "SUMMARY:%s-m%d" % (title, n)]
            if kind == "utc":
                o.append("RECURRENCE-ID:" + fmt_ics(when, "utc"))
            else:
                o.append(value_line("RECURRENCE-ID", when, kind, tzid))
            if kind == "date":
                moved = dt.datetime(moved.year, moved.month, moved.day)
            o.append(value_line("DTSTART", moved, kind, tzid) if kind != "utc"
                     else "DTSTART:" + fmt_ics(moved, "utc"))
            has_end = rng.random() < 0.6
            if has_end:
                o.append(value_line("DTEND", moved + length, kind, tzid) if kind != "utc"
                         else "DTEND:" + fmt_ics(moved + length, "utc"))
            if cancelled:
                o.append("STATUS:CANCELLED")
            o.append("END:VEVENT")
            cal.lines += o
            fact["overrides"].append({"rid": when, "start": moved, "length": length,
                                      "has_end": has_end,
                                      "cancelled": cancelled, "title": "%s-m%d" % (title, n)})

    # A repeated copy of the master (an export that appended an update).
    if rng.random() < 0.1:
        cal.departures.add("repeated-master")
        seq = rng.choice([0, 1, 2, 3])
        # A moved copy only without overrides: their RECURRENCE-IDs name the old instances.
        shift = dt.timedelta(hours=0 if fact["overrides"] else rng.choice([1, 2]))
        if kind == "date":
            shift = dt.timedelta(days=shift.seconds // 3600)
        copy = [l for l in lines if not l.startswith(("SEQUENCE", "EXDATE", "RDATE", "STATUS"))]
        copy = [l if not l.startswith("DTSTART") else value_line("DTSTART", start + shift, kind, tzid)
                if kind != "utc" else "DTSTART:" + fmt_ics(start + shift, "utc") for l in copy]
        copy = [l for l in copy if not l.startswith(("DTEND", "DURATION"))]
        copy.insert(-1, "DURATION:" + ("P%dD" % length.days if kind == "date"
                                       else "PT%dM" % (length.total_seconds() // 60)))
        copy.insert(-1, "SEQUENCE:%d" % seq)
        copy[2] = "SUMMARY:%s-copy" % title
        cal.lines += copy
        dup = dict(fact, start=start + shift, has_end=False, exdates=[], exdate_days=[], overrides=fact["overrides"],
                   cancelled=False, sequence=seq, title=title + "-copy")
        # The copy that counts: the highest SEQUENCE, the later (this copy) of equals.
        if seq >= fact["sequence"]:
            fact["loser"] = True
            dup["overrides"] = fact["overrides"]
            fact["overrides"] = []
        else:
            dup["loser"] = True
            dup["overrides"] = []
        cal.events.append(dup)


def rule_until(fact):
    """UNTIL as a wall-clock time of the series' zone, for dateutil."""
    value = fact["parts"].get("UNTIL")
    if value is None:
        return None
    if len(value) == 8:
        d = dt.datetime.strptime(value, "%Y%m%d")
        return d if fact["kind"] == "date" else d.replace(hour=23, minute=59, second=59)
    if value.endswith("Z"):
        u = dt.datetime.strptime(value, "%Y%m%dT%H%M%SZ").replace(tzinfo=dt.timezone.utc)
        zone = zone_of(fact["tzid"]) if fact["kind"] == "tzid" else dt.timezone.utc
        return u.astimezone(zone).replace(tzinfo=None)
    return dt.datetime.strptime(value, "%Y%m%dT%H%M%S")


def expand(fact, limit=None):
    """The RRULE instances as wall-clock times of the series' zone, by dateutil."""
    parts = fact["parts"]
    if not parts:
        return [fact["start"]]
    text = ";".join("%s=%s" % (k, v) for k, v in parts.items() if k != "UNTIL")
    rule = du.rrulestr("RRULE:" + text, dtstart=fact["start"], ignoretz=True)
    until = rule_until(fact)
    if until is not None:
        rule = rule.replace(until=until)
    out = []
    for when in rule:
        out.append(when)
        if len(out) >= (limit or 1000):
            break
    return out


def oracle_intervals(cal, feed):
    """The busy intervals in the window as (start, end, all_day, title), in the feed zone."""
    w0 = dt.datetime(cal.window.year, cal.window.month, cal.window.day)
    w1 = w0 + dt.timedelta(days=WINDOW_DAYS)
    out = set()

    def series_zone(fact):
        return None if fact["kind"] in ("float", "date") else \
            dt.timezone.utc if fact["kind"] == "utc" else zone_of(fact["tzid"])

    def civil_length(fact, start, has_end, length):
        """The wall-clock length in the feed zone the engine adds to every occurrence."""
        if not has_end:
            return length  # DURATION: added to the feed-zone start as it stands
        zone = series_zone(fact)
        return to_feed(start + length, zone, feed) - to_feed(start, zone, feed)

    def add(local, civil, fact, title):
        zone = series_zone(fact)
        s = to_feed(local, zone, feed)
        e = s + civil
        if zone is not None:
            exact = (local.replace(tzinfo=zone, fold=0) + fact["length"]).astimezone(feed)
            if exact.replace(tzinfo=None) != e and s < w1 and e > w0:
                cal.departures.add("civil-length")
        if s < w1 and e > w0:
            out.add((s, e, fact["kind"] == "date", title))

    for fact in cal.events:
        if fact.get("loser"):
            continue
        instances = [] if fact["unsupported"] else expand(fact)
        kept = []
        for when in instances:
            if when in fact["exdates"]:
                continue
            if fact["exdate_days"]:
                zone = zone_of(fact["tzid"]) if fact["kind"] == "tzid" else \
                    dt.timezone.utc if fact["kind"] == "utc" else None
                if to_feed(when, zone, feed).date() in fact["exdate_days"]:
                    continue
            kept.append(when)
        moved = {o["rid"] for o in fact["overrides"]}
        master_civil = civil_length(fact, fact["start"], fact["has_end"], fact["length"])
        if not fact["cancelled"]:
            for when in kept:
                if when not in moved:
                    add(when, master_civil, fact, fact["title"])
        for o in fact["overrides"]:
            if not o["cancelled"]:
                civil = civil_length(fact, o["start"], True, o["length"]) if o["has_end"] \
                    else master_civil
                add(o["start"], civil, fact, o["title"])
    return out


def ended_before(fact, cal, feed):
    """Whether the rule's UNTIL, read in the feed zone, lies before the window's start."""
    value = fact["parts"].get("UNTIL")
    if value is None:
        return False
    if len(value) == 8:
        until = dt.datetime.strptime(value, "%Y%m%d").replace(hour=23, minute=59, second=59)
    elif value.endswith("Z"):
        until = dt.datetime.strptime(value, "%Y%m%dT%H%M%SZ").replace(
            tzinfo=dt.timezone.utc).astimezone(feed).replace(tzinfo=None)
    else:
        until = dt.datetime.strptime(value, "%Y%m%dT%H%M%S")
    return until < dt.datetime(cal.window.year, cal.window.month, cal.window.day)


def engine_answers(probe, cals):
    stdin = "".join("%s %s %d %s\n" % (c.feed_name, c.window.isoformat(), WINDOW_DAYS,
                                      c.text.encode().hex()) for c in cals)
    run = subprocess.run([probe], input=stdin.encode(), capture_output=True, check=True)
    answers, current = [], ([], [])
    for line in run.stdout.decode().split("\n"):
        if line == ".":
            answers.append(current)
            current = ([], [])
        elif line.startswith("E "):
            _, s, e, all_day, title = line.split(" ")
            current[0].append((dt.datetime.fromisoformat(s), dt.datetime.fromisoformat(e),
                               all_day == "1", bytes.fromhex(title).decode()))
        elif line.startswith("S "):
            current[1].append(bytes.fromhex(line[2:]).decode())
    return answers


def check_with_library(cal):
    """The text must also read with icalendar itself: the generator writes only valid calendars."""
    icalendar.Calendar.from_ical(cal.text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--seed", type=int, default=5)
    parser.add_argument("--write-seeds", nargs=2, metavar=("DIR", "N"))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    cals = [generate(rng, i) for i in range(args.count)]
    if args.write_seeds:
        folder, n = args.write_seeds[0], int(args.write_seeds[1])
        os.makedirs(folder, exist_ok=True)
        for i, cal in enumerate(cals[:n]):
            with open(os.path.join(folder, "generated-%03d.ics" % i), "w", newline="") as f:
                f.write(cal.text)
    answers = engine_answers(args.probe, cals)
    if len(answers) != len(cals):
        print("the probe answered %d of %d calendars" % (len(answers), len(cals)))
        return 1
    failures, agreed, intervals = 0, 0, 0
    counts = {name: 0 for name in DEPARTURES}
    for i, (cal, (events, skips)) in enumerate(zip(cals, answers)):
        check_with_library(cal)
        feed = zoneinfo.ZoneInfo(cal.feed_name)
        expected = oracle_intervals(cal, feed)
        got = set(events)
        problems = []
        if len(got) != len(events):
            problems.append("the engine listed an interval twice")
        # A skipped series says so, unless it is cancelled or its UNTIL ended before the window.
        unsupported = [f["title"] for f in cal.events if f["unsupported"] and not f.get("loser")
                       and not f["cancelled"] and not ended_before(f, cal, feed)]
        for title in unsupported:
            if not any(s.startswith("skipped recurrence (") and s.endswith(": " + title) for s in skips):
                problems.append("no skip line for the unsupported rule of " + title)
        other_skips = [s for s in skips if not s.startswith("skipped recurrence (")]
        if other_skips:
            problems.append("unexpected skips: %s" % other_skips)
        if got != expected:
            problems.append("only the engine: %s" % sorted(got - expected))
            problems.append("only the oracle: %s" % sorted(expected - got))
        for name in cal.departures:
            counts[name] += 1
        if problems:
            failures += 1
            if failures <= 5:
                print("calendar %d (feed zone %s, window %s):\n%s\n  %s" % (
                    i, cal.feed_name, cal.window, cal.text, "\n  ".join(problems)))
        else:
            agreed += 1
            intervals += len(got)
    print("%d of %d calendars agree (%d busy intervals compared); departures applied: %s" % (
        agreed, len(cals), intervals, ", ".join("%s %d" % kv for kv in counts.items())))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
