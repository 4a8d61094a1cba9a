#!/usr/bin/python3
"""Wine prefixes for the Windows tests. Booting a fresh prefix (wineboot -i) costs Wine's whole
first start, half a minute of a core; the test command boots one ready prefix first and every
Windows test starts from a copy of it (BRISOL_WINE_TEMPLATE names it), which takes a second.
Run by hand, a test without the variable boots its own.

    scripts/wine_prefix.py DIR   makes DIR/prefix once (DIR/ready says it is whole)
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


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
        subprocess.run(["cp", "-a", ready, prefix], check=True)
        subprocess.run(["wineserver", "-p"], env=env, check=True, **QUIET)
    else:
        os.makedirs(prefix, exist_ok=True)
        subprocess.run(["wineserver", "-p"], env=env, check=True, **QUIET)
        subprocess.run(["wineboot", "-i"], env=env, check=True, **QUIET)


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
    subprocess.run(["wineboot", "-i"], env=env, check=True, **QUIET)
    # The server writes the registry when it ends: the copies must find it whole.
    subprocess.run(["wineserver", "-w"], env=env, check=True, **QUIET)
    with open(ready, "w") as f:
        f.write("booted\n")
    print(f"wine_prefix: made {prefix}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(make_template(sys.argv[1]))
