#!/usr/bin/env python3
"""The fuzz build's check in the test command: configures the top-level project with clang and
BRISOL_FUZZ=ON in a scratch folder, then compiles, syntax only, every fuzz target's source and
the platform layer's sources with the exact commands the fuzz build would use (same include
folders, flags and <expected> copy). A fuzz build that would break on a fresh clone (a missing
include folder, a package, code clang does not take) fails here, at a fraction of its cost.
Usage: check_build.py SOURCE_DIR SCRATCH_DIR
"""
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys


def main():
    source, scratch = sys.argv[1], sys.argv[2]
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
    wanted = [c for c in commands
              if "/fuzz/targets/" in c["file"] or ("/engine/src/platform/" in c["file"]
                                                   and not c["file"].endswith("_test.cpp"))]
    if not any("/fuzz/targets/" in c["file"] for c in wanted):
        print("the fuzz build lists no targets")
        return 1

    def check_args(entry):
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

    # A target's source is compiled for its fuzzer and for its corpus replay with the same
    # command: check each distinct command once.
    distinct = {}
    for entry in wanted:
        distinct.setdefault((entry["directory"], tuple(check_args(entry))), entry)
    wanted = list(distinct.values())

    def syntax_only(entry):
        run = subprocess.run(check_args(entry) + ["-fsyntax-only"], cwd=entry["directory"],
                             capture_output=True, text=True)
        return entry["file"], run.returncode, run.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for name, code, errors in pool.map(syntax_only, wanted):
            if code != 0:
                failed += 1
                print("does not compile with clang for fuzzing: %s\n%s" % (name, errors[-3000:]))
    shutil.rmtree(scratch, ignore_errors=True)
    print("%d of %d sources compile with the fuzz build's commands" % (len(wanted) - failed,
                                                                      len(wanted)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
