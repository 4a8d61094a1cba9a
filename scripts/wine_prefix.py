#!/usr/bin/python3
"""Wine prefixes for the Windows tests. Booting a fresh prefix (wineboot -i) costs Wine's whole
first start, half a minute of a core; the test command boots one ready prefix first and every
Windows test starts from a copy of it (BRISOL_WINE_TEMPLATE names it), which takes a second.
Run by hand, a test without the variable boots its own.

    scripts/wine_prefix.py DIR   makes DIR/prefix once (DIR/ready says it is whole)

It also holds what every Windows test does with a Wine child: its stderr is kept (in a file: the
services Wine starts inherit it and may hold a pipe open) for the failure message, a wait for its
first line or its end is bounded and says what it waited for, and one definition of Wine's own
failure before the program speaks, the only failure a test may start once more.
"""
import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

# How long a Wine child may take to say its first line or to end: bounds, not expectations. A
# start on a loaded 2-core machine was seen to take over 10 s where it takes half a second alone.
FIRST_LINE_SECONDS = 180
RUN_SECONDS = 300


class WineChildFailed(Exception):
    """A Wine child that did not answer as asked: the message names what was waited for and what
    the child said. `wine_failed` tells Wine's own failure before the program spoke."""

    def __init__(self, message, wine_failed=False):
        super().__init__(message)
        self.wine_failed = wine_failed


def wine_failed(rc, out, err):
    """Whether a run failed in Wine itself before the program spoke: its client lost the server
    ("wine client error"), or it ended with exit code 1 and no output at all (the programs
    started under Wine print a line on every way they fail). Both come now and then with many
    Wine processes side by side; anything else is the program's answer."""
    out = out.encode() if isinstance(out, str) else out
    err = err.encode() if isinstance(err, str) else err
    return err.startswith(b"wine client error") or (rc == 1 and not out and not err)


def said(err, limit=2000):
    """What a child wrote on stderr, for a failure message."""
    text = err.decode("utf-8", "replace") if isinstance(err, bytes) else err
    text = text.replace("\r\n", "\n").strip()
    if len(text) > limit:
        text = "..." + text[-limit:]
    return f"; it said on stderr: {text}" if text else "; nothing on stderr"


def run(cmd, env, cwd=None, timeout=RUN_SECONDS, what=None):
    """Exit status, stdout and stderr (bytes) of a command run to its end, through files: the
    Wine processes a program starts (its services) keep inherited pipes open, so a pipe would
    never reach its end. A run still going after `timeout` seconds is killed and raises
    WineChildFailed with what it had said."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=err)
        try:
            rc = p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            err.seek(0)
            raise WineChildFailed(f"{what or ' '.join(cmd)} still running after {timeout} s"
                                  + said(err.read())) from None
        out.seek(0)
        err.seek(0)
        return rc, out.read(), err.read()


def checked(cmd, env, what):
    """run() that raises WineChildFailed with the stderr of a command that fails."""
    rc, _, err = run(cmd, env, what=what)
    if rc != 0:
        raise WineChildFailed(f"{what} failed (exit {rc})" + said(err))


class Child:
    """A program under Wine that runs on while its output is read line by line: stdout through a
    pipe, stdin a pipe the caller may close, stderr kept in a file for the failure message."""

    def __init__(self, cmd, env, what, cwd=None):
        self.what = what
        self._err = tempfile.TemporaryFile()
        self._buf = b""
        self.proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self._err)

    def stderr(self):
        self._err.seek(0)
        return self._err.read()

    def first_line(self, timeout=FIRST_LINE_SECONDS):
        """The next line the program prints, without its line end. Raises WineChildFailed when
        the program ends or closes its output before a whole line, or says none within
        `timeout` seconds."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while b"\n" not in self._buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise WineChildFailed(f"{self.what} said no line within {timeout} s"
                                      + self._partial() + said(self.stderr()))
            if not select.select([fd], [], [], left)[0]:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                raise self._ended()
            self._buf += chunk
        line, _, self._buf = self._buf.partition(b"\n")
        return line.decode("utf-8", "replace").rstrip("\r")

    def _partial(self):
        if not self._buf:
            return ""
        return f" (it printed {self._buf.decode('utf-8', 'replace')!r} without a line end)"

    def _ended(self):
        """The failure of a program whose output closed before a whole line: its exit status
        (waited for, bounded) and what it said."""
        try:
            rc = self.proc.wait(timeout=30)
            how = f"ended with exit code {rc}"
        except subprocess.TimeoutExpired:
            rc, how = None, "closed its output but still runs"
        err = self.stderr()
        return WineChildFailed(f"{self.what} {how} before a whole line" + self._partial()
                               + said(err),
                               wine_failed=rc is not None and wine_failed(rc, self._buf, err))

    def close_input(self):
        self.proc.stdin.close()

    def kill(self):
        self.proc.kill()

    def wait(self, timeout=60):
        """The exit status; raises WineChildFailed when the program is still running after
        `timeout` seconds."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise WineChildFailed(f"{self.what} still running {timeout} s after it was asked to end"
                                  + said(self.stderr())) from None

    def end(self):
        """Kills the program if it still runs and lets go of its pipes and file."""
        if self.proc.poll() is None:
            self.proc.kill()
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                pass
        for f in (self.proc.stdin, self.proc.stdout, self._err):
            try:
                f.close()
            except OSError:
                pass


def wine_env(env, prefix):
    """The environment of a Wine run in the prefix: no preloads or pinned clocks of the caller,
    Wine's messages off, no .NET or HTML engine to install."""
    env = {k: v for k, v in env.items() if not k.startswith(("LD_", "FAKETIME"))}
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


def shard(text):
    """A command-line shard K/N (1 <= K <= N) as gtest's zero-based (index, total)."""
    m = re.fullmatch(r"(\d+)/(\d+)", text)
    if not m or not 1 <= int(m.group(1)) <= int(m.group(2)):
        raise argparse.ArgumentTypeError(f"not a shard K/N: {text}")
    return int(m.group(1)) - 1, int(m.group(2))


def shard_env(part):
    """The environment that makes a gtest program run only its part (all of it for None)."""
    if part is None:
        return {}
    return {"GTEST_SHARD_INDEX": str(part[0]), "GTEST_TOTAL_SHARDS": str(part[1])}


def template():
    """The ready prefix named by BRISOL_WINE_TEMPLATE, or None."""
    path = os.environ.get("BRISOL_WINE_TEMPLATE", "")
    ready = os.path.join(os.path.dirname(path), "ready")
    return path if path and os.path.isfile(ready) and os.path.isdir(path) else None


def start(prefix, env):
    """Makes the prefix (a copy of the ready one, else booted) and starts its server, which stays
    until `wineserver -k`: one started by wineboot would not stay for the whole run."""
    ready = template()
    if ready:
        shutil.rmtree(prefix, ignore_errors=True)
        os.makedirs(os.path.dirname(prefix), exist_ok=True)
        # cp keeps the links and change times Wine checks to decide whether to update a prefix.
        checked(["cp", "-a", ready, prefix], env, f"copying the ready prefix {ready}")
        checked(["wineserver", "-p"], env, "starting the Wine server")
    else:
        os.makedirs(prefix, exist_ok=True)
        checked(["wineserver", "-p"], env, "starting the Wine server")
        checked(["wineboot", "-i"], env, "booting the Wine prefix")


def stop(env):
    """Ends the prefix's server and every program still running in it, and waits until the server
    is gone: `wineserver -k` only signals it, and a server still ending when its prefix folder is
    removed holds the folder's server directory, which a new prefix given the same inode number
    then finds taken (its `wineserver -p` exits 2)."""
    rc, _, err = run(["wineserver", "-k"], env, what="ending the Wine server")
    # Exit 1 with nothing said: there was no server left to end.
    if rc not in (0, 1) or err.strip():
        print(f"wine_prefix: ending the Wine server: exit {rc}" + said(err), file=sys.stderr)
    rc, _, err = run(["wineserver", "-w"], env, timeout=120,
                     what="waiting for the Wine server to end")
    if rc != 0:
        print(f"wine_prefix: waiting for the Wine server to end: exit {rc}" + said(err),
              file=sys.stderr)


def make_template(folder):
    ready = os.path.join(folder, "ready")
    if os.path.isfile(ready):
        return 0
    if shutil.which("wine") is None or shutil.which("wineserver") is None:
        print("wine_prefix: wine is not installed; nothing to make")
        return 0
    shutil.rmtree(folder, ignore_errors=True)
    prefix = os.path.join(folder, "prefix")
    os.makedirs(prefix)
    env = wine_env(os.environ, prefix)
    checked(["wineboot", "-i"], env, "booting the Wine prefix")
    # The server writes the registry when it ends: the copies must find it whole.
    checked(["wineserver", "-w"], env, "waiting for the Wine server to end")
    with open(ready, "w") as f:
        f.write("booted\n")
    print(f"wine_prefix: made {prefix}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        sys.exit(make_template(sys.argv[1]))
    except WineChildFailed as e:
        sys.exit(f"wine_prefix: {e}")
