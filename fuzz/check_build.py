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
Usage: check_build.py SOURCE_DIR SCRATCH_DIR [WORKERS]   (WORKERS: the usable cores by default)
"""
import concurrent.futures
import glob
import json
import os
import shlex
import shutil
import subprocess
import sys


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


def main():
    source, scratch = os.path.realpath(sys.argv[1]), sys.argv[2]
    workers = int(sys.argv[3]) if len(sys.argv) > 3 else len(os.sched_getaffinity(0))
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

    def syntax_only(item):
        name, directory, args = item
        run = subprocess.run(args + ["-fsyntax-only"], cwd=directory, capture_output=True,
                             text=True)
        return name, run.returncode, run.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
        for name, code, errors in pool.map(syntax_only, wanted):
            if code != 0:
                failed += 1
                print("does not compile alone with clang for fuzzing: %s\n%s" % (name,
                                                                              errors[-3000:]))
    shutil.rmtree(scratch, ignore_errors=True)
    print("%d of %d sources compile alone with the fuzz build's commands" % (len(wanted) - failed,
                                                                            len(wanted)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
