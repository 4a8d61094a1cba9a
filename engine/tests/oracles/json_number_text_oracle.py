"""Oracle: float_number_text and the positional float text of py_str_json over a million random
doubles and the layout boundaries, against Python's shortest repr digits."""
import math
import random
import struct
import subprocess
import sys

from json_number_text import number_text, py_float_text


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def double(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def corpus(rng, n):
    fixed = [1e-5, 9.999999999999999e-6, 1e16, 9999999999999998.0, 0.0, -0.0, 1.0, -1.0, 0.1,
             100.0, 1e20, 2.0 ** 100, 5e-324, -5e-324, 2.2250738585072014e-308,
             1.7976931348623157e308, -1.7976931348623157e308, 1.5e-7, 1.25e-7, 1.5e16,
             0.00001, 0.000001, 123.25, 2.5e100, float("nan"), float("inf"), float("-inf")]
    for p in range(-330, 310):
        for base in (1.0, 9.999999999999999, 5.0):
            try:
                v = float(f"{base}e{p}")
            except OverflowError:
                continue
            if math.isfinite(v):
                fixed += [v, math.nextafter(v, 0), math.nextafter(v, math.inf)]
    values = list(fixed)
    while len(values) < n:
        r = rng.random()
        if r < 0.4:
            v = double(rng.getrandbits(64))
            if not math.isfinite(v):
                continue
        elif r < 0.7:
            v = 10.0 ** rng.uniform(-25, 25) * rng.choice((1, -1))
        elif r < 0.8:
            v = float(rng.randrange(-(2 ** 60), 2 ** 60))
        elif r < 0.9:
            v = round(rng.uniform(-1000, 1000), rng.randrange(0, 8))
        else:
            v = math.nextafter(rng.choice((1e-5, 1e16, -1e-5, -1e16)), rng.choice((0.0, math.inf)))
        values.append(v)
    return values


def main():
    probe = sys.argv[1]
    rng = random.Random(20261212)
    values = corpus(rng, 1_000_000)
    stdin = "".join(f"{bits(v):016x}\n" for v in values)
    out = subprocess.run([probe, "float"], input=stdin, capture_output=True, text=True, check=True)
    lines = out.stdout.split("\n")
    mismatches = 0
    for i, v in enumerate(values):
        want = f"{number_text(v)}\t{py_float_text(v)}"
        if lines[i] != want:
            mismatches += 1
            if mismatches <= 10:
                print(f"mismatch for {v!r}: got {lines[i]!r}, want {want!r}")
    print(f"{len(values)} doubles, {mismatches} mismatches")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
