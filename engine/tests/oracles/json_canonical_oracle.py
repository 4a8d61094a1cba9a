"""Oracle: canonical and compact JSON against json.dumps(sort_keys=True, ensure_ascii=False) over
generated trees. Python lays out floats by repr, so every float is swapped for a placeholder
string before dumping and the placeholder replaced by the engine's number text afterwards."""
import json
import math
import random
import struct
import subprocess
import sys

from json_number_text import number_text

PLACEHOLDER = "\ue000"  # never produced by the generator below

ALPHABET = (
    [chr(c) for c in range(0x20, 0x7F)] * 3
    + [chr(c) for c in range(0x00, 0x20)]
    + ['"', "\\", "\x7f", "/", "é", "É", "ß", "ı", "İ", "\u212a", "\u0085", "\u00a0", "\u2028",
       "\u2029", "\ufeff", "\ufffd", "中", "文", "\U0001f600", "\U0001f389", "\U00010348",
       "\u0301", "Z", "a", "z", "~"]
)


def rand_text(rng, max_len=12):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randrange(max_len + 1)))


def rand_float(rng):
    r = rng.random()
    if r < 0.3:
        while True:
            v = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
            if math.isfinite(v):
                return v
    if r < 0.6:
        return rng.choice((0.0, -0.0, 1.0, 100.0, 0.5, 1e16, 1e-5, 9.999999999999999e-6,
                           9999999999999998.0, 1.5e-7, 2.5, -3.0, 1e300, 5e-324))
    return 10.0 ** rng.uniform(-20, 20) * rng.choice((1, -1))


def rand_int(rng):
    return rng.choice((
        rng.randrange(-1000, 1000),
        rng.randrange(-(2 ** 63), 2 ** 64),
        rng.choice((0, -1, 2 ** 63 - 1, 2 ** 63, -(2 ** 63), 2 ** 64 - 1)),
    ))


def rand_tree(rng, depth):
    r = rng.random()
    if depth <= 0 or r < 0.45:
        kind = rng.randrange(6)
        if kind == 0:
            return None
        if kind == 1:
            return rng.random() < 0.5
        if kind == 2:
            return rand_int(rng)
        if kind == 3:
            return rand_float(rng)
        return rand_text(rng)
    if r < 0.72:
        return [rand_tree(rng, depth - 1) for _ in range(rng.randrange(5))]
    return {rand_text(rng, 6): rand_tree(rng, depth - 1) for _ in range(rng.randrange(6))}


def with_placeholders(value, floats):
    if isinstance(value, float):
        floats.append(value)
        return f"{PLACEHOLDER}{len(floats) - 1}{PLACEHOLDER}"
    if isinstance(value, list):
        return [with_placeholders(v, floats) for v in value]
    if isinstance(value, dict):
        return {k: with_placeholders(v, floats) for k, v in value.items()}
    return value


def expected(value, separators):
    floats = []
    text = json.dumps(with_placeholders(value, floats), sort_keys=True, ensure_ascii=False,
                      separators=separators)
    for i, f in enumerate(floats):
        text = text.replace(f'"{PLACEHOLDER}{i}{PLACEHOLDER}"', number_text(f), 1)
    return text


def main():
    probe = sys.argv[1]
    rng = random.Random(20261212)
    trees = [rand_tree(rng, rng.randrange(1, 6)) for _ in range(20000)]
    nested = []
    for _ in range(255):
        nested = [nested] if rng.random() < 0.5 else {"k": nested}
    trees.append(nested)
    trees += [{"b": 1, "a": {"d": None, "c": True}}, [{}], {"Z": 1, "a": 2, "é": 3, "z": 4}]
    stdin = "".join(json.dumps(t, ensure_ascii=True) + "\n" for t in trees)
    out = subprocess.run([probe, "canonical"], input=stdin.encode(), capture_output=True,
                         check=True).stdout.decode("utf-8")
    lines = out.split("\n")
    mismatches = 0
    for i, tree in enumerate(trees):
        for got, want in ((lines[2 * i], expected(tree, (", ", ": "))),
                          (lines[2 * i + 1], expected(tree, (",", ":")))):
            if got != want:
                mismatches += 1
                if mismatches <= 5:
                    print(f"mismatch:\n  got  {got!r}\n  want {want!r}")
    print(f"{len(trees)} trees, {mismatches} mismatches")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
