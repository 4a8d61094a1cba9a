#!/usr/bin/env python3
"""Writes a copy of the standard library's <expected> that clang 14 can compile.

libstdc++ 12 declares expected's destructor and copy/move constructors twice, a defaulted trivial
form and a constrained non-trivial one, and relies on the compiler picking by constraints
(conditionally trivial special members). clang 14 cannot, so it sees a deleted destructor. The
copy keeps only the non-trivial forms: same behaviour, never trivially copyable or destructible.
Usage: compat_expected.py COMPILER OUTPUT_DIR
"""
import pathlib
import re
import subprocess
import sys

compiler, out_dir = sys.argv[1], pathlib.Path(sys.argv[2])
deps = subprocess.run([compiler, "-std=c++2b", "-x", "c++", "-M", "-"], input="#include <expected>\n",
                      capture_output=True, text=True, check=True).stdout
header = next(p for p in deps.replace("\\\n", " ").split() if p.endswith("/expected"))
src = pathlib.Path(header).read_text()
for line in ("      constexpr ~expected() = default;\n", "      expected(const expected&) = default;\n",
             "      expected(expected&&) = default;\n"):
    src = src.replace(line, "")
src = re.sub(r"(constexpr ~expected\(\))\s*requires \(!is_trivially_destructible_v<_Tp>\)\s*"
             r"\|\| \(!is_trivially_destructible_v<_Er>\)", r"\1", src)
src = src.replace("constexpr ~expected() requires (!is_trivially_destructible_v<_Er>)",
                  "constexpr ~expected()")
src = re.sub(r"\s*&& \(!is_trivially_(copy|move)_constructible_v<_Tp>\s*"
             r"\|\| !is_trivially_(copy|move)_constructible_v<_Er>\)", "", src)
src = re.sub(r"\s*&& \(!is_trivially_(copy|move)_constructible_v<_Er>\)", "", src)
# Enabled by the language level alone: the concepts level clang 14 reports is below the guard's.
src = src.replace("#if __cplusplus > 202002L && __cpp_concepts >= 202002L", "#if __cplusplus > 202002L")
if ("requires (!is_trivially_destructible" in src or "~expected() = default" in src
        or "__cpp_concepts" in src):
    sys.exit("compat_expected.py: unexpected layout of " + header)
out_dir.mkdir(parents=True, exist_ok=True)
target = out_dir / "expected"
if not target.exists() or target.read_text() != src:  # unchanged: keep the stamp, skip rebuilds
    target.write_text(src)
