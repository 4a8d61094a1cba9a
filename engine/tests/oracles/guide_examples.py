#!/usr/bin/python3
"""Runs every example of the user's guide, so that the guide cannot drift from the engine.

The guide marks its examples this way:
- a fenced block opened with ```sh is an example; its first line is "# exits N", the exit code
  the block ends with (the block runs under bash -e -o pipefail, so an earlier failing command
  ends it too);
- among its first comment lines (those that open the block):
  - "# keyring" runs the block inside a private session bus with a fresh, unlocked
    gnome-keyring (the Secret Service that secret-tool talks to);
  - "# own vault" runs it without the copy of examples/vault: it makes its vault itself;
  - "# continued" runs it in the working folder the example before it left, files and all
    (so that a walk-through can be shown step by step); it cannot also hold "# keyring";
  - "# web server" serves the working folder over HTTP on 127.0.0.1 at a free port for the
    length of the block, whose address (http://127.0.0.1:PORT) the block finds in $SERVER;
- a ```text block that follows an example with only blank lines between is the exact standard
  output of the example (CRLF line ends of printed files are compared as LF).
Any other fence (```yaml, ```text elsewhere, ```ini, ```powershell) is shown, not run.
Every command and nested command that `--help` lists must appear in at least one example.

A ```powershell block runs in Windows PowerShell 5.1 unless its first line is "# PowerShell 7",
and PowerShell 5.1 reads a file without a byte-order mark in the legacy code page: every
`Get-Content` (or `gc`, `cat`, `type`) of a note or a day file (a `.md` path) in it must carry
`-Encoding UTF8` (or `-Encoding Byte`, which shows the bytes).

Each example runs in an empty working folder that holds, as the repository's folder does,
`scripts/migrate_s1` (the built migration program MIGRATION) and (unless "# own vault" or
"# continued") a fresh copy of examples/vault named `vault`, with `brisol-engine` on PATH; both are
pinned to 2026-03-04 08:00 in America/New_York (libfaketime), with a throwaway HOME.

Usage: guide_examples.py ENGINE GUIDE EXAMPLE_VAULT MIGRATION
"""

import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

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


POWERSHELL_7 = "# PowerShell 7"
# A Get-Content command (or one of its aliases where a command starts) up to the end of its
# pipeline element: its words, with the path among them.
GET_CONTENT = re.compile(r"(?:\bGet-Content|(?:^|[(|;])\s*(?:gc|cat|type))(?=\s)([^|;)\n]*)",
                         re.IGNORECASE)
MARKDOWN_PATH = re.compile(r"\.md\b['\"]?(\s|$)", re.IGNORECASE)
# UTF-8 reads the text right; Byte shows the bytes themselves.
UTF8_ENCODING = re.compile(r"\s-Encoding\s+['\"]?(UTF8|Byte)['\"]?(\s|$)", re.IGNORECASE)


def powershell_encoding_problems(text):
    """Each Get-Content of a `.md` path without `-Encoding UTF8` (or Byte), in a block meant for
    PowerShell 5.1, as "guide line N: the line"."""
    problems = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        if lines[i].rstrip() != "```powershell":
            i += 1
            continue
        start = i
        i += 1
        body = []
        while i < len(lines) and lines[i].rstrip() != "```":
            body.append(lines[i])
            i += 1
        if body and body[0].strip() == POWERSHELL_7:
            continue
        for n, line in enumerate(body):
            for m in GET_CONTENT.finditer(line):
                words = m.group(1) + " "
                if MARKDOWN_PATH.search(words) and not UTF8_ENCODING.search(words):
                    problems.append(f"guide line {start + 2 + n}: {line.strip()}")
    return problems


def markers(example):
    """The marker lines among the comment lines that open the block."""
    found = set()
    for line in example.body:
        if not line.startswith("#"):
            break
        found.add(line.strip())
    return found


def pinned(command):
    """A shell line that runs COMMAND at the pinned clock: libfaketime preloaded straight into it,
    not through the `faketime` wrapper, since a killed wrapper leaves a shared-memory name that
    fails a later one."""
    return (f"FAKETIME='@{PINNED_CLOCK}' "
            "LD_PRELOAD=\"/usr/\\$LIB/faketime/libfaketime.so.1${LD_PRELOAD:+:$LD_PRELOAD}\" "
            f"exec {command} \"$@\"\n")


def write_tool(path, command):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + pinned(command))
    os.chmod(path, 0o755)


class Sandbox:
    """The folders one example (and the examples that continue it) run in."""

    def __init__(self, engine, migration):
        self.root = tempfile.mkdtemp(prefix="guide-example-")
        self.work = os.path.join(self.root, "work")
        self.bin = os.path.join(self.root, "bin")
        self.home = os.path.join(self.root, "home")
        for folder in (self.work, self.bin, self.home):
            os.mkdir(folder)
        write_tool(os.path.join(self.bin, "brisol-engine"), f"'{engine}'")
        write_tool(os.path.join(self.work, "scripts", "migrate_s1"), f"'{migration}'")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    """A loopback HTTP server over FOLDER on a free port, serving from a thread."""
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_example(example, sandbox, vault):
    if not example.body or not EXITS.match(example.body[0]):
        return f'its first line must be "# exits N", not {example.body[:1]}'
    expected = int(EXITS.match(example.body[0]).group(1))
    marks = markers(example)
    keyring = "# keyring" in marks
    if "# own vault" not in marks and "# continued" not in marks:
        shutil.copytree(vault, os.path.join(sandbox.work, "vault"), symlinks=True)
    env = {
        "PATH": f"{sandbox.bin}:/usr/local/bin:/usr/bin:/bin",
        "HOME": sandbox.home,
        "TZ": PINNED_ZONE,
        "LANG": "C.UTF-8",
        "BRISOL_DEVICE": "dorm-laptop",
    }
    if "ASAN_OPTIONS" in os.environ:
        env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":verify_asan_link_order=0"
    else:
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0"
    # The thread sanitizer's options name its suppressions of the uninstrumented system libraries.
    if "TSAN_OPTIONS" in os.environ:
        env["TSAN_OPTIONS"] = os.environ["TSAN_OPTIONS"]
    script = "set -e -o pipefail\n" + "\n".join(example.body) + "\n"
    if keyring:
        script = KEYRING_PRELUDE + script
        argv = ["dbus-run-session", "--", "bash", "-c", script]
    else:
        argv = ["bash", "-c", script]
    server = serve(sandbox.work) if "# web server" in marks else None
    try:
        if server:
            env["SERVER"] = f"http://127.0.0.1:{server.server_address[1]}"
        r = subprocess.run(argv, cwd=sandbox.work, env=env, capture_output=True, timeout=120)
    finally:
        if server:
            server.shutdown()
            server.server_close()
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


def arguments(usage):
    """ENGINE, GUIDE, EXAMPLE_VAULT and MIGRATION of the command line as absolute paths, and the
    guide's text."""
    if len(sys.argv) != 5:
        raise SystemExit(usage)
    engine, guide, vault, migration = (os.path.abspath(a) for a in sys.argv[1:])
    with open(guide, encoding="utf-8") as f:
        return engine, guide, vault, migration, f.read()


def main():
    engine, guide, vault, migration, text = arguments(__doc__)
    examples = read_blocks(text)
    if not examples:
        raise SystemExit(f"{guide}: no ```sh examples found")
    failures = 0
    sandbox = None
    for example in examples:
        marks = markers(example)
        if "# continued" in marks and (sandbox is None or "# keyring" in marks):
            problem = "a continued example needs an example before it and no keyring"
        else:
            if "# continued" not in marks:
                if sandbox:
                    sandbox.close()
                sandbox = Sandbox(engine, migration)
            problem = run_example(example, sandbox, vault)
        if problem:
            failures += 1
            print(f"FAIL guide line {example.line}:\n" + "\n".join(example.body) + f"\n{problem}")
        else:
            print(f"ok   guide line {example.line}")
    if sandbox:
        sandbox.close()
    for problem in powershell_encoding_problems(text):
        failures += 1
        print(f"FAIL {problem}: PowerShell 5.1 reads a note without -Encoding UTF8 in the legacy "
              "code page")
    missing = uncovered_commands(engine, examples)
    if missing:
        failures += 1
        print("FAIL no guide example runs: " + ", ".join(missing))
    print(f"{len(examples)} guide examples; {failures} problem(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
