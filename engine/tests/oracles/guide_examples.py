#!/usr/bin/python3
"""Runs every example of the user's guide, so that the guide cannot drift from the engine.

The guide marks its examples this way:
- a fenced block opened with ```sh is an example; its first line is "# exits N", the exit code
  the block ends with (the block runs under bash -e -o pipefail, so an earlier failing command
  ends it too);
- a line "# keyring" among its first comment lines runs the block inside a private session bus
  with a fresh, unlocked gnome-keyring (the Secret Service that secret-tool talks to);
- a ```text block that follows an example with only blank lines between is the exact standard
  output of the example (CRLF line ends of printed files are compared as LF).
Any other fence (```yaml, ```text elsewhere, ```ini, ```powershell) is shown, not run.
Every command and nested command that `--help` lists must appear in at least one example.

Each example runs on a fresh copy of examples/vault named `vault` in an empty working folder,
with `brisol-engine` on PATH pinned to 2026-03-04 08:00 in America/New_York (faketime), and a
throwaway HOME.

Usage: guide_examples.py ENGINE GUIDE EXAMPLE_VAULT
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)\s*$")
EXITS = re.compile(r"^# exits (\d+)\s*$")
PINNED_CLOCK = "2026-03-04 08:00:00"
PINNED_ZONE = "America/New_York"

KEYRING_PRELUDE = """\
printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
trap 'kill $keyring 2>/dev/null; wait $keyring 2>/dev/null' EXIT
for i in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \\
    org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1 && break
  sleep 0.1
done
"""


class Example:
    def __init__(self, line, lang, body):
        self.line = line  # 1-based line of the opening fence
        self.lang = lang
        self.body = body
        self.output = None


def read_blocks(text):
    """The fenced blocks of the guide, in order, each with what follows it."""
    lines = text.split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start = i
        j = i + 1
        while j < len(lines) and lines[j].rstrip() != "```":
            j += 1
        if j == len(lines):
            raise SystemExit(f"guide line {start + 1}: a fenced block is never closed")
        blocks.append((start, m.group(1), lines[i + 1:j], j))
        i = j + 1
    examples = []
    for n, (start, lang, body, end) in enumerate(blocks):
        if lang != "sh":
            continue
        example = Example(start + 1, lang, body)
        if n + 1 < len(blocks):
            nstart, nlang, nbody, _ = blocks[n + 1]
            between = lines[end + 1:nstart]
            if nlang == "text" and all(not b.strip() for b in between):
                example.output = "\n".join(nbody) + "\n"
        examples.append(example)
    return examples


def run_example(example, engine, vault):
    if not example.body or not EXITS.match(example.body[0]):
        return f'its first line must be "# exits N", not {example.body[:1]}'
    expected = int(EXITS.match(example.body[0]).group(1))
    keyring = any(l.strip() == "# keyring" for l in example.body if l.startswith("#"))
    with tempfile.TemporaryDirectory(prefix="guide-example-") as work:
        shutil.copytree(vault, os.path.join(work, "vault"), symlinks=True)
        bindir = os.path.join(work, "bin")
        os.mkdir(bindir)
        os.mkdir(os.path.join(work, "home"))
        wrapper = os.path.join(bindir, "brisol-engine")
        with open(wrapper, "w") as f:
            # libfaketime preloaded straight into the engine, not through the `faketime`
            # wrapper: a killed wrapper leaves a shared-memory name that fails a later one.
            f.write("#!/bin/sh\n"
                    f"FAKETIME='@{PINNED_CLOCK}' "
                    "LD_PRELOAD=\"/usr/\\$LIB/faketime/libfaketime.so.1${LD_PRELOAD:+:$LD_PRELOAD}\" "
                    f"exec '{engine}' \"$@\"\n")
        os.chmod(wrapper, 0o755)
        env = {
            "PATH": f"{bindir}:/usr/local/bin:/usr/bin:/bin",
            "HOME": os.path.join(work, "home"),
            "TZ": PINNED_ZONE,
            "LANG": "C.UTF-8",
            "BRISOL_DEVICE": "dorm-laptop",
        }
        if "ASAN_OPTIONS" in os.environ:
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":verify_asan_link_order=0"
        else:
            env["ASAN_OPTIONS"] = "verify_asan_link_order=0"
        script = "set -e -o pipefail\n" + "\n".join(example.body) + "\n"
        if keyring:
            script = KEYRING_PRELUDE + script
            argv = ["dbus-run-session", "--", "bash", "-c", script]
        else:
            argv = ["bash", "-c", script]
        r = subprocess.run(argv, cwd=work, env=env, capture_output=True, timeout=120)
    out = r.stdout.decode("utf-8", "replace")
    err = r.stderr.decode("utf-8", "replace")
    if r.returncode != expected:
        return (f"exited {r.returncode}, the guide says {expected}\n--- stdout\n{out}"
                f"--- stderr\n{err}")
    if example.output is not None:
        got = out.replace("\r\n", "\n")
        if got != example.output:
            return f"printed\n{got}--- the guide shows\n{example.output}--- stderr\n{err}"
    return None


def command_paths(engine, path=()):
    """Every command path the engine's help lists ("rank", "write move", ...), help excluded."""
    r = subprocess.run([engine, *path, "--help"], capture_output=True, text=True, timeout=60)
    names = []
    listing = False
    for line in r.stdout.split("\n"):
        if line.startswith("Subcommands:"):
            listing = True
        elif listing and line.startswith("  ") and not line.startswith("   "):
            names.append(line.split()[0])
        elif listing and line.strip() and not line.startswith(" "):
            listing = False
    paths = []
    for name in names:
        if name == "help":
            continue
        sub = path + (name,)
        nested = command_paths(engine, sub)
        paths.extend(nested if nested else [sub])
    return paths


def uncovered_commands(engine, examples):
    """The command paths no example runs: a line that starts with brisol-engine and holds the
    path's words in order."""
    runs = []
    for example in examples:
        for line in example.body:
            words = line.split()
            if words and words[0] == "brisol-engine":
                runs.append(words[1:])
    missing = []
    for path in command_paths(engine):
        def holds(words):
            at = 0
            for w in words:
                if at < len(path) and w == path[at]:
                    at += 1
            return at == len(path)
        if not any(holds(words) for words in runs):
            missing.append(" ".join(path))
    return missing


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    engine, guide, vault = (os.path.abspath(a) for a in sys.argv[1:])
    with open(guide, encoding="utf-8") as f:
        examples = read_blocks(f.read())
    if not examples:
        raise SystemExit(f"{guide}: no ```sh examples found")
    failures = 0
    for example in examples:
        problem = run_example(example, engine, vault)
        if problem:
            failures += 1
            print(f"FAIL guide line {example.line}:\n" + "\n".join(example.body) + f"\n{problem}")
        else:
            print(f"ok   guide line {example.line}")
    missing = uncovered_commands(engine, examples)
    if missing:
        failures += 1
        print("FAIL no guide example runs: " + ", ".join(missing))
    print(f"{len(examples)} guide examples; {failures} problem(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
