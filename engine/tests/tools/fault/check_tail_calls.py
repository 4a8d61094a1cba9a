"""Every call the fault library stands in for passes on to the C library's by a jump, not a call.

The library is preloaded between the engine (and the system libraries it loads) and the C
library. A call it passes on leaves no frame of its own only when it ends in a tail call; with a
frame of its own, a thread sanitizer's report on a system library's call names the fault library
as the caller, and the suppression of that system library's reports no longer applies. The
compiler makes the tail calls (sibling calls on, no variable arguments): this check keeps a change
to the library or its flags from losing one unseen.

usage: check_tail_calls.py LIBRARY
"""

import re
import subprocess
import sys


def exported_functions(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] == "T":
            names.append(fields[2])
    return names


def bodies(library):
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-C", library], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    name = None
    for line in out.splitlines():
        head = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if head:
            name = head.group(1)
            found[name] = []
        elif name is not None and line.strip():
            found[name].append(line)
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    library = sys.argv[1]
    functions = exported_functions(library)
    code = bodies(library)
    missing = []
    for name in functions:
        # The jump goes through the pointer the library resolved for that call, `real_<name>`.
        jump = re.compile(r"\sjmp\s+\*.*<.*\breal_" + re.escape(name) + r">")
        if not any(jump.search(line) for line in code.get(name, [])):
            missing.append(name)
    if not functions:
        print(f"{library}: no exported functions found", file=sys.stderr)
        return 1
    if missing:
        print(f"{library}: these end in a call of the C library's, not a jump: "
              + ", ".join(missing), file=sys.stderr)
        return 1
    print(f"{len(functions)} calls, each passed on by a jump")
    return 0


if __name__ == "__main__":
    sys.exit(main())
