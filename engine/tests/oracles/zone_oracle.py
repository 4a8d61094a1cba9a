"""Oracle: every zone the rules folder's tables list, in 2038, 2050 and 2099 (past the last change
the system's compiled zone files list), against Python's zoneinfo, which reads the same files and
applies the rule each ends with.

    zone_oracle.py PROBE [--windows-probe EXE --tzdata DIR] [--step-hours N] [--years 2038,2050]

PROBE is zone_walk_probe (the Linux build's conversions), walked against /usr/share/zoneinfo. For
each zone and year: the offset at an instant every N hours (24 by default), the wall-clock time of
each such instant read back, and around every change Python finds (bisected to the second) the
instants either side and the wall-clock times at both edges of its gap or fold.

With --windows-probe, the Windows build's platform_probe.exe answers under Wine (its text rules
copied beside it from DIR, the download's tzdata folder) for every zone DIR's tables and
windowsZones.xml name, against zoneinfo reading DIR's own release: its region files, `backward`
and `etcetera` compiled by the system's zic as Debian compiles its package (`-b fat`). That
compile is checked first on the system's own tzdata.zi, which must answer as the system's files.
The Windows answers are compared with the Linux build's line for line only when DIR's `version`
is the system's release (the `# version` line of tzdata.zi); otherwise a line says it is left out.
Exits 1 naming the first differences; 77 (skipped) for --windows-probe without the exe or wine.
"""
import argparse
import datetime as dt
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zoneinfo

EPOCH = dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)
NAIVE_EPOCH = dt.datetime(1970, 1, 1)
SKIPPED = 77
SYSTEM_RULES = "/usr/share/zoneinfo"
ZIC = "/usr/sbin/zic"
# The text files of a release that hold its zones and links, as the Windows build reads them.
RULE_FILES = ["africa", "antarctica", "asia", "australasia", "europe", "northamerica",
              "southamerica", "backward", "etcetera"]


class Rules:
    """Python's zoneinfo over one folder of compiled zone files, whatever its TZPATH says."""

    def __init__(self, folder):
        self.folder = folder
        self.zones = {}

    def zone(self, name):
        if name not in self.zones:
            if name.startswith("/") or ".." in name.split("/"):
                sys.exit(f"zone_oracle: not a zone name: {name!r}")
            path = os.path.join(self.folder, name)
            if not os.path.isfile(path):
                sys.exit(f"zone_oracle: {self.folder} has no zone {name}")
            with open(path, "rb") as f:
                self.zones[name] = zoneinfo.ZoneInfo.from_file(f, key=name)
        return self.zones[name]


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


def answer(rules, line):
    """Python's answer to one question line ("ZONE u INSTANT" or "ZONE l WALL-CLOCK")."""
    name, kind, number = line.split(" ")
    zone = rules.zone(name)
    return str(offset_at(zone, int(number))) if kind == "u" else local_reading(zone, int(number))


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


def questions(rules, name, years, step):
    """(question line, Python's answer) for one zone."""
    zone = rules.zone(name)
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


def walk(rules, names, years, step):
    asked = []
    for name in names:
        asked += questions(rules, name, years, step)
    return asked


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


def compile_rules(sources, folder):
    """Compiles zic text into `folder` as Debian's tzdata package compiles its files: zic's fat
    files, no leap seconds."""
    run = subprocess.run([ZIC, "-b", "fat", "-d", folder, *sources], capture_output=True,
                         text=True)
    if run.returncode != 0:
        sys.exit(f"zone_oracle: {ZIC} could not compile {', '.join(sources)}: "
                 f"{run.stderr.strip()}")
    return Rules(folder)


def system_release():
    """The release of the system's compiled files, from the text they were compiled from."""
    try:
        with open(os.path.join(SYSTEM_RULES, "tzdata.zi"), encoding="utf-8") as f:
            for line in f:
                if not line.startswith("#"):
                    break
                words = line.split()
                if words[:2] == ["#", "version"] and len(words) == 3:
                    return words[2]
    except FileNotFoundError:
        pass
    return None


def folder_release(tzdata):
    with open(os.path.join(tzdata, "version"), encoding="utf-8") as f:
        return f.read().strip()


def folder_names(tzdata):
    """The zones the Windows build lists: its zone tables' and its map of Windows' names'."""
    names = set()
    for table in ("zone1970.tab", "zone.tab"):
        with open(os.path.join(tzdata, table), encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\r\n").split("\t")
                if not line.startswith("#") and len(fields) >= 3 and fields[2]:
                    names.add(fields[2])
    for mapping in ET.parse(os.path.join(tzdata, "windowsZones.xml")).iter("mapZone"):
        names.update(n for n in mapping.get("type", "").split(" ") if n)
    return sorted(names)


def skip_reason(args):
    if not os.path.isfile(args.windows_probe) or not args.tzdata or \
            not os.path.isdir(args.tzdata):
        return f"no Windows build ({args.windows_probe} or the tzdata folder is missing; " \
               "scripts/build-windows makes them)"
    if shutil.which("wine") is None or shutil.which("wineserver") is None:
        return "wine is not installed"
    return None


def check_compile(work, linux_asked):
    """The system's own text compiled as the Windows oracle is must answer as the system's files,
    or the Windows walk would measure zic's way of compiling rather than the engine."""
    source = os.path.join(SYSTEM_RULES, "tzdata.zi")
    if not os.path.isfile(source):
        print(f"zone_oracle: zic's compile left unchecked: {source} is missing")
        return True
    rules = compile_rules([source], os.path.join(work, "system"))
    ok = report("zic-compiled tzdata.zi vs system zoneinfo",
                [(q, answer(rules, q), want) for q, want in linux_asked])
    if ok:
        print(f"zone_oracle: {source} compiled by zic answers as the system's files")
    return ok


def windows_half(args, years, linux_asked, linux):
    """The Windows build against its own release's oracle, and against the Linux build when both
    carry one release. True if all agree."""
    ours, system = folder_release(args.tzdata), system_release()
    with tempfile.TemporaryDirectory() as work:
        ok = check_compile(work, linux_asked)
        rules = compile_rules([os.path.join(args.tzdata, f) for f in RULE_FILES],
                              os.path.join(work, "windows"))
        asked = walk(rules, folder_names(args.tzdata), years, args.step_hours * 3600)
    same = ours == system
    # One run under Wine answers both walks; a question asked twice is asked once.
    lines = [q for q, _ in asked] + ([q for q, _ in linux_asked] if same else [])
    lines = list(dict.fromkeys(lines))
    said = dict(zip(lines, windows_answers(args.windows_probe, args.tzdata, lines)))
    ok = report(f"windows vs zoneinfo {ours}", [(q, said[q], want) for q, want in asked]) and ok
    if same:
        ok = report("windows vs linux",
                    [(q, said[q], got) for (q, _), got in zip(linux_asked, linux)]) and ok
    else:
        print(f"zone_oracle: windows vs linux left out: the releases differ (the Windows build "
              f"carries tzdata {ours}, the system {system or 'an unknown release'})")
    print(f"zone_oracle: windows: {len(set(q.split(' ')[0] for q, _ in asked))} zones, "
          f"{len(asked)} questions against tzdata {ours}")
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("probe")
    ap.add_argument("--windows-probe")
    ap.add_argument("--tzdata")
    ap.add_argument("--step-hours", type=int, default=24)
    ap.add_argument("--years", default="2038,2050,2099")
    args = ap.parse_args()
    if args.windows_probe:
        reason = skip_reason(args)
        if reason:
            print(f"zone_oracle: skipped: {reason}")
            sys.exit(SKIPPED)
        if not os.access(ZIC, os.X_OK):
            sys.exit(f"zone_oracle: {ZIC} is missing (Debian's libc-bin): the Windows build's "
                     "rules cannot be compiled for zoneinfo")

    names = subprocess.run([args.probe, "names"], capture_output=True, check=True,
                           text=True).stdout.split()
    if len(names) < 300:
        sys.exit(f"zone_oracle: the tables list only {len(names)} zones")
    years = [int(y) for y in args.years.split(",")]
    asked = walk(Rules(SYSTEM_RULES), names, years, args.step_hours * 3600)
    linux = ask([args.probe], [q for q, _ in asked])
    ok = report("linux vs zoneinfo", [(q, got, want) for (q, want), got in zip(asked, linux)])
    print(f"zone_oracle: linux: {len(names)} zones, years {args.years}, {len(asked)} questions "
          f"against tzdata {system_release() or 'of an unknown release'}")
    if args.windows_probe:
        ok = windows_half(args, years, asked, linux) and ok
    print(f"zone_oracle: {'all agree' if ok else 'differences above'}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
