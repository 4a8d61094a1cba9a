"""Oracle: every zone the rules folder's tables list, in 2038, 2050 and 2099 (past the last change
the system's compiled zone files list), against Python's zoneinfo, which reads the same files and
applies the rule each ends with.

    zone_oracle.py PROBE [--windows-probe EXE --tzdata DIR] [--step-hours N] [--years 2038,2050]

PROBE is zone_walk_probe (the Linux build's conversions). For each zone and year: the offset at an
instant every N hours (24 by default), the wall-clock time of each such instant read back, and
around every change Python finds (bisected to the second) the instants either side and the
wall-clock times at both edges of its gap or fold. With --windows-probe, the Windows build's
platform_probe.exe answers the same questions under Wine (its text rules copied beside it from
DIR, the download's tzdata folder), and its answers must be the Linux build's, line for line.
Exits 1 naming the first differences; 77 (skipped) for --windows-probe without the exe or wine.
"""
import argparse
import datetime as dt
import os
import shutil
import subprocess
import sys
import tempfile
import zoneinfo

EPOCH = dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)
NAIVE_EPOCH = dt.datetime(1970, 1, 1)
SKIPPED = 77


def offset_at(zone, t):
    return int((EPOCH + dt.timedelta(seconds=t)).astimezone(zone).utcoffset().total_seconds())


def local_reading(zone, local):
    """The probe's answer for a wall-clock time: PEP 495's fold=0 reads it with the offset
    before a change and fold=1 with the one after; they differ only in a gap or a fold."""
    naive = NAIVE_EPOCH + dt.timedelta(seconds=local)
    before = int(naive.replace(tzinfo=zone, fold=0).utcoffset().total_seconds())
    after = int(naive.replace(tzinfo=zone, fold=1).utcoffset().total_seconds())
    if before == after:
        return f"unique {before}"
    kind = "nonexistent" if after > before else "ambiguous"
    return f"{kind} {before} {after}"


def change_between(zone, lo, hi):
    """The first second at or after which the offset of `hi` holds, given another at `lo`."""
    want = offset_at(zone, hi)
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if offset_at(zone, mid) == want:
            hi = mid
        else:
            lo = mid
    return hi


def questions(name, years, step):
    """(question line, Python's answer) for one zone."""
    zone = zoneinfo.ZoneInfo(name)
    out = []
    for year in years:
        start = int((dt.datetime(year, 1, 1, tzinfo=dt.timezone.utc) - EPOCH).total_seconds())
        end = int((dt.datetime(year + 1, 1, 1, tzinfo=dt.timezone.utc) - EPOCH).total_seconds())
        previous = None
        for t in range(start, end, step):
            off = offset_at(zone, t)
            out.append((f"{name} u {t}", str(off)))
            out.append((f"{name} l {t + off}", local_reading(zone, t + off)))
            if previous is not None and previous[1] != off:
                change = change_between(zone, previous[0], t)
                before, after = offset_at(zone, change - 1), offset_at(zone, change)
                out.append((f"{name} u {change - 1}", str(before)))
                out.append((f"{name} u {change}", str(after)))
                early, late = min(before, after), max(before, after)
                for local in (change + early - 1, change + early, change + late - 1,
                              change + late):
                    out.append((f"{name} l {local}", local_reading(zone, local)))
            previous = (t, off)
    return out


def ask(argv, lines, **kw):
    with tempfile.TemporaryFile() as stdin, tempfile.TemporaryFile() as stdout:
        stdin.write("".join(line + "\n" for line in lines).encode())
        stdin.seek(0)
        subprocess.run(argv, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL, check=True,
                       timeout=600, **kw)
        stdout.seek(0)
        answers = stdout.read().decode().replace("\r\n", "\n").split("\n")
    if len(answers) < len(lines):
        sys.exit(f"zone_oracle: {argv[0]} answered {len(answers)} of {len(lines)} questions")
    return answers[:len(lines)]


def report(label, pairs):
    """pairs: (question, got, want). Prints the first differences per zone; True if none."""
    faults = [p for p in pairs if p[1] != p[2]]
    zones = sorted({p[0].split(" ")[0] for p in faults})
    for zone in zones[:20]:
        mine = [p for p in faults if p[0].startswith(zone + " ")]
        print(f"{label}: {zone}: {len(mine)} answers differ, first: {mine[0][0]}: "
              f"{mine[0][1]!r}, want {mine[0][2]!r}")
    if faults:
        print(f"{label}: {len(faults)} of {len(pairs)} answers differ in {len(zones)} zones")
    return not faults


def windows_answers(exe, tzdata, lines):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                    "scripts"))
    import wine_prefix
    with tempfile.TemporaryDirectory() as work:
        # The probe reads the rules beside its exe, as the engine does.
        folder = os.path.join(work, "probe")
        os.makedirs(folder)
        shutil.copy(exe, folder)
        shutil.copytree(tzdata, os.path.join(folder, "tzdata"))
        prefix = os.path.join(work, "wineprefix")
        env = wine_prefix.wine_env(os.environ, prefix)
        wine_prefix.start(prefix, env)
        try:
            return ask(["wine", os.path.join(folder, os.path.basename(exe)), "zone-walk"], lines,
                       env=env)
        finally:
            subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("probe")
    ap.add_argument("--windows-probe")
    ap.add_argument("--tzdata")
    ap.add_argument("--step-hours", type=int, default=24)
    ap.add_argument("--years", default="2038,2050,2099")
    args = ap.parse_args()
    if args.windows_probe:
        reason = None
        if not os.path.isfile(args.windows_probe) or not args.tzdata or \
                not os.path.isdir(args.tzdata):
            reason = f"no Windows build ({args.windows_probe} or the tzdata folder is missing; " \
                     "scripts/build-windows makes them)"
        elif shutil.which("wine") is None or shutil.which("wineserver") is None:
            reason = "wine is not installed"
        if reason:
            print(f"zone_oracle: skipped: {reason}")
            sys.exit(SKIPPED)

    names = subprocess.run([args.probe, "names"], capture_output=True, check=True,
                           text=True).stdout.split()
    if len(names) < 300:
        sys.exit(f"zone_oracle: the tables list only {len(names)} zones")
    years = [int(y) for y in args.years.split(",")]
    asked = []
    for name in names:
        asked += questions(name, years, args.step_hours * 3600)
    lines = [q for q, _ in asked]
    linux = ask([args.probe], lines)
    ok = report("linux vs zoneinfo", [(q, got, want) for (q, want), got in zip(asked, linux)])
    if args.windows_probe:
        windows = windows_answers(args.windows_probe, args.tzdata, lines)
        ok = report("windows vs linux", list(zip(lines, windows, linux))) and ok
        ok = report("windows vs zoneinfo",
                    [(q, got, want) for (q, want), got in zip(asked, windows)]) and ok
    print(f"zone_oracle: {len(names)} zones, years {args.years}, {len(asked)} questions"
          f"{' on both builds' if args.windows_probe else ''}: "
          f"{'all agree' if ok else 'differences above'}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
