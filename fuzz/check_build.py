#!/usr/bin/env python3
"""The fuzz build's check in the test command: configures the top-level project with clang and
BRISOL_FUZZ=ON in a scratch folder, then compiles, syntax only and one at a time, every fuzz
target's source and every engine library source with the commands the fuzz build uses (same
include folders, flags and <expected> copy). The g++ builds compile the library in batches, where
one source's includes cover for another's; alone, a source that leans on a header it does not
include (a container of the forward-declared JSON type, say) fails here. The folders the fuzz
build leaves out (shell, console, rank) are checked with a library source's command, so the whole
library stays clang-clean. A fuzz build that would break on a fresh clone fails here, at a
fraction of its cost.

Compiling every source alone costs about twenty core-minutes, so fuzz/compiled_alone.txt records
the sources that passed, each by a digest of everything that decides whether it compiles alone:
its command, the compiler, its own text and the text of every project header it reaches, and the
system headers it and they name. Only a source whose digest is not recorded is compiled; one that
changed, or whose headers changed, always is. `--record` compiles the same sources and, when all
pass, writes the record afresh with every source's current digest, so a removed or changed
source leaves it (run it after changing sources, so the test command stays short).
Every run also proves the check can fail: a fixture source that compiles only after a
neighbour's include (fuzz/alone_fixture/) must fail alone with a library source's command and
pass behind that neighbour.

Usage: check_build.py SOURCE_DIR SCRATCH_DIR [WORKERS] [--record]   (WORKERS: the usable cores)
"""
import argparse
import concurrent.futures
import glob
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

RECORD = os.path.join("fuzz", "compiled_alone.txt")
RECORD_HEAD = (
    "# The sources fuzz/check_build.py compiled alone with clang, each by a digest of its command,\n"
    "# the compiler and the headers it reaches. Written by `fuzz/check_build.py SOURCE SCRATCH\n"
    "# --record`; a source not listed with its current digest is compiled by the test command.\n")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^">]+)[">]', re.M)


def check_args(entry):
    """The entry's compiler command without its outputs: a syntax-only run writes nothing."""
    args = shlex.split(entry["command"])
    out, i = [], 0
    while i < len(args):
        if args[i] in ("-o", "-MF", "-MT", "-MQ"):
            i += 2
            continue
        if args[i] in ("-MD", "-MMD", "-c"):
            i += 1
            continue
        out.append(args[i])
        i += 1
    return out


def library_sources(source):
    """Every engine source but the tests and the Windows forms of the platform layer."""
    found = glob.glob(os.path.join(source, "engine", "src", "**", "*.cpp"), recursive=True)
    return sorted(os.path.realpath(p) for p in found
                  if not p.endswith("_test.cpp") and not p.endswith("_windows.cpp"))


def search_folders(args, compiler):
    """The project's include folders (-I) and the system's (-isystem, then the compiler's own) of
    a command, in search order."""
    own, system = [], []
    for flag, value in zip(args, args[1:] + [""]):
        if flag == "-isystem":
            system.append(value)
        elif flag == "-I":
            own.append(value)
        elif flag.startswith("-I"):
            own.append(flag[2:])
    probe = subprocess.run([compiler, "-std=c++2b", "-E", "-x", "c++", "-v", "-"], input="",
                           capture_output=True, text=True)
    listing = probe.stderr.split("#include <...> search starts here:", 1)[-1]
    for line in listing.split("End of search list.", 1)[0].splitlines():
        if line.strip():
            system.append(os.path.normpath(line.strip()))
    return [os.path.realpath(p) for p in own], [os.path.realpath(p) for p in system]


class Digests:
    """Digests of what decides whether a source compiles alone. A project file (under the source
    or the scratch folder) counts by its text and the files it includes, followed even where an
    #if would leave them out; a system header counts by its path, size and change time (a
    package update changes them), not followed, but the build's own copy of one (<expected>) by
    its text; a name found nowhere counts as that name."""

    def __init__(self, source, scratch, compiler):
        # The scratch folder first: the test command's lies inside the source folder.
        self.roots = [(os.path.realpath(scratch), "<scratch>"), (os.path.realpath(source),
                                                                 "<source>")]
        self.compiler = compiler
        self.includes = {}
        self.version = subprocess.run([compiler, "--version"], capture_output=True,
                                      text=True).stdout

    def relative(self, path):
        for root, name in self.roots:
            if path == root or path.startswith(root + os.sep):
                return name + path[len(root):]
        return None

    def normalised(self, args, file):
        out = []
        for a in args:
            a = a.replace(file, "<file>")
            for root, name in self.roots:
                a = a.replace(root, name)
            out.append(a)
        return out

    def named(self, path):
        """The includes a project file names, each with the folder a quoted one is first looked
        for in."""
        if path not in self.includes:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            self.includes[path] = (text, INCLUDE.findall(text))
        return self.includes[path]

    def digest(self, path, args, own, system):
        h = hashlib.sha256()
        h.update(self.version.encode())
        h.update("\0".join(self.normalised(args, path)).encode())
        seen, todo = set(), [path]
        while todo:
            current = todo.pop()
            if current in seen:
                continue
            seen.add(current)
            text, names = self.named(current)
            h.update(f"\0file {self.relative(current)}\0".encode() + text.encode())
            for kind, name in names:
                folders = ([os.path.dirname(current)] if kind == '"' else []) + own
                found = next((os.path.realpath(os.path.join(d, name)) for d in folders
                              if os.path.isfile(os.path.join(d, name))), None)
                if found is not None and self.relative(found) is not None:
                    todo.append(found)
                    continue
                found = next((os.path.join(d, name) for d in system
                              if os.path.isfile(os.path.join(d, name))), None)
                if found is not None and self.relative(found) is not None:
                    # The build's own copy of a system header (<expected>) is remade at every
                    # configure: it counts by its text.
                    todo.append(os.path.realpath(found))
                elif found is None:
                    h.update(f"\0unfound {name}".encode())
                else:
                    st = os.stat(found)
                    h.update(f"\0system {found} {st.st_size} {st.st_mtime_ns}".encode())
        return h.hexdigest()[:24]


def syntax_only(item):
    name, directory, args = item
    run = subprocess.run(args + ["-fsyntax-only"], cwd=directory, capture_output=True, text=True)
    return name, run.returncode, run.stderr


def check_fixture(source, scratch, model, model_args):
    """None when the check is shown able to fail: the fixture fails alone with a library source's
    command and compiles behind its neighbour (as a batch would have it); else what went wrong."""
    folder = os.path.join(source, "fuzz", "alone_fixture")
    fixture = os.path.join(folder, "leans_on_neighbour.cpp")
    batch = os.path.join(scratch, "fixture_batch.cpp")
    with open(batch, "w") as f:
        f.write(f'#include "{os.path.join(folder, "neighbour.cpp")}"\n#include "{fixture}"\n')
    alone, behind = (syntax_only((path, model["directory"],
                                  [path if a == model["file"] else a for a in model_args]))
                     for path in (fixture, batch))
    if alone[1] == 0:
        return ("a source that leans on its neighbour's include compiled alone: the check "
                "would miss the fault it is for")
    if behind[1] != 0:
        return "the fixture does not compile behind its neighbour either:\n" + behind[2][-3000:]
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("source")
    ap.add_argument("scratch")
    ap.add_argument("workers", nargs="?", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--record", action="store_true",
                    help="when all pass, write the record afresh with the current digests")
    opts = ap.parse_args()
    source, scratch = os.path.realpath(opts.source), os.path.realpath(opts.scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    configure = subprocess.run(
        ["cmake", "-S", source, "-B", scratch, "-G", "Ninja", "-DCMAKE_CXX_COMPILER=clang++",
         "-DCMAKE_BUILD_TYPE=", "-DBRISOL_FUZZ=ON", "-DCMAKE_CXX_COMPILER_LAUNCHER="],
        capture_output=True, text=True)
    if configure.returncode != 0:
        print(configure.stdout[-4000:], configure.stderr[-4000:])
        print("the fuzz build does not configure")
        return 1
    with open(os.path.join(scratch, "compile_commands.json")) as f:
        commands = json.load(f)

    targets = [c for c in commands if "/fuzz/targets/" in c["file"]]
    if not targets:
        print("the fuzz build lists no targets")
        return 1
    core = {os.path.realpath(c["file"]): c for c in commands
            if "CMakeFiles/brisol_core.dir/" in c["command"]}
    if not core:
        print("the fuzz build lists no library source")
        return 1
    # A source the fuzz build leaves out takes a library source's command, its file swapped in.
    model = next(iter(core.values()))
    model_args = check_args(model)
    if model["file"] not in model_args:
        print("a library source's command does not name its file")
        return 1
    wanted = []
    for path in library_sources(source):
        if path in core:
            wanted.append((path, core[path]["directory"], check_args(core[path])))
        else:
            args = [path if a == model["file"] else a for a in model_args]
            wanted.append((path, model["directory"], args))
    # A target's source is compiled for its fuzzer and for its corpus replay with the same
    # command: check each distinct command once.
    distinct = {}
    for entry in targets:
        args = check_args(entry)
        distinct.setdefault((entry["directory"], tuple(args)), (entry["file"], entry["directory"],
                                                                 args))
    wanted += list(distinct.values())

    digests = Digests(source, scratch, model_args[0])
    folders = {}
    keyed = []
    for path, directory, args in wanted:
        key = tuple(a for a in args if a != path)
        if key not in folders:
            folders[key] = search_folders(args, args[0])
        name = os.path.relpath(os.path.realpath(path), source)
        keyed.append((name, digests.digest(os.path.realpath(path), args, *folders[key])))
    record_path = os.path.join(source, RECORD)
    recorded = set()
    if os.path.isfile(record_path):
        with open(record_path) as f:
            recorded = {tuple(reversed(line.split())) for line in f
                        if line.strip() and not line.startswith("#")}
    todo = [item for item, key in zip(wanted, keyed) if key not in recorded]

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.workers)) as pool:
        proof = pool.submit(check_fixture, source, scratch, model, model_args)
        failed = 0
        for name, code, errors in pool.map(syntax_only, todo):
            if code != 0:
                failed += 1
                print("does not compile alone with clang for fuzzing: %s\n%s" % (name,
                                                                              errors[-3000:]))
        fault = proof.result()
    if fault:
        print(fault)
    shutil.rmtree(scratch, ignore_errors=True)
    print("%d of %d sources compiled alone with the fuzz build's commands (%d as recorded in %s)"
          % (len(todo) - failed, len(todo), len(wanted) - len(todo), RECORD))
    if failed or fault:
        return 1
    if opts.record:
        with open(record_path, "w") as f:
            f.write(RECORD_HEAD)
            for name, digest in sorted(keyed):
                f.write(f"{digest} {name}\n")
        print(f"wrote {RECORD}")
    elif len(todo) > len(wanted) // 4:
        print(f"most sources are not recorded: `fuzz/check_build.py SOURCE SCRATCH --record` "
              "writes the record afresh")
    return 0


if __name__ == "__main__":
    sys.exit(main())
