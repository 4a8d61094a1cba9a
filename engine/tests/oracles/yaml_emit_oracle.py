#!/usr/bin/python3
"""Compares the engine's YAML emitter with PyYAML's pure-Python SafeDumper over generated trees.

Usage: yaml_emit_oracle.py PROBE [--trees N] [--floats N] [--seed S]

PROBE is the built yaml_emit_probe. Every tree is emitted in block style (entries in the given
order) and flow style (keys sorted); every float's number text is checked against the shortest
repr digits of Python laid out as the engine's number text. Prints the mismatches and a closing
"N passed, N failed" line; exits non-zero on any mismatch.
"""
import argparse
import datetime
import json
import math
import random
import re
import struct
import subprocess
import sys

import yaml

# Texts that the core schema (the engine's reader) takes for numbers; the writer quotes them too.
CORE_NUMBER = re.compile(
    r"^(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+"
    r"|[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?"
    r"|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$")


class OMap:
    """An ordered mapping whose keys may repeat or be unhashable (a list of pairs)."""

    def __init__(self, pairs):
        self.pairs = pairs


class OracleDumper(yaml.SafeDumper):
    def ignore_aliases(self, data):
        return True

    def analyze_scalar(self, scalar):
        analysis = super().analyze_scalar(scalar)
        # NEL folds to a space when read back from single quotes: the engine double-quotes it.
        if "\x85" in scalar:
            analysis.allow_single_quoted = False
        return analysis

    def process_tag(self):
        # A tag prepared for an empty-collection simple key must not leak to the next scalar.
        if not isinstance(self.event, yaml.ScalarEvent):
            self.prepared_tag = None
        super().process_tag()


OracleDumper.add_implicit_resolver(
    "tag:yaml.org,2002:core-number", CORE_NUMBER, list("-+0123456789."))


def numeric_key(node):
    kind = node[0]
    if kind == "bool":
        return 1.0 if node[1] else 0.0
    if kind == "int":
        return float(int(node[1]))
    if kind == "float":
        return to_float(node[1])
    return None


def sorted_pairs(pairs):
    keys = [p[0] for p in pairs]
    if all(k[0] == "str" for k in keys):
        return sorted(pairs, key=lambda p: p[0][1].encode("utf-8"))
    if not all(numeric_key(k) is not None for k in keys):
        return list(pairs)
    # A NaN key compares with nothing: it stays in place and the runs around it sort apart.
    out, run = [], []
    for p in pairs:
        if math.isnan(numeric_key(p[0])):
            out += sorted(run, key=lambda q: numeric_key(q[0]))
            out.append(p)
            run = []
        else:
            run.append(p)
    return out + sorted(run, key=lambda q: numeric_key(q[0]))


def represent_omap(dumper, data):
    pairs = [(dumper.represent_data(k), dumper.represent_data(v)) for k, v in data.pairs]
    return yaml.MappingNode("tag:yaml.org,2002:map", pairs, flow_style=dumper.default_flow_style)


OracleDumper.add_representer(OMap, represent_omap)


def to_float(bits):
    return struct.unpack("<d", struct.pack("<Q", int(bits, 16)))[0]


def to_python(node, sort):
    kind = node[0]
    if kind == "null":
        return None
    if kind == "bool":
        return node[1]
    if kind == "int":
        return int(node[1])
    if kind == "float":
        return to_float(node[1])
    if kind == "str":
        return node[1]
    if kind == "date":
        return datetime.date(*node[1:4])
    if kind == "datetime":
        return datetime.datetime(*node[1:8])
    if kind == "seq":
        return [to_python(x, sort) for x in node[1]]
    pairs = sorted_pairs(node[1]) if sort else node[1]
    return OMap([(to_python(k, sort), to_python(v, sort)) for k, v in pairs])


def pyyaml_text(node, flow):
    return yaml.dump(to_python(node, flow), Dumper=OracleDumper, allow_unicode=True,
                     width=float("inf"), default_flow_style=flow, sort_keys=flow)


def number_text(x):
    """The engine's number text, from the digits of Python's shortest repr."""
    if math.isnan(x):
        return ".nan"
    if math.isinf(x):
        return ".inf" if x > 0 else "-.inf"
    if x == 0:
        return "-0.0" if math.copysign(1, x) < 0 else "0.0"
    sign = "-" if x < 0 else ""
    mantissa, exponent = ("%r" % abs(x)).lower().split("e") if "e" in repr(x) else (repr(abs(x)), None)
    if exponent is None:
        int_part, frac = mantissa.split(".")
        digits = (int_part + frac).lstrip("0")
        exp = len(int_part) - 1 if int_part != "0" else -(len(frac) - len(frac.lstrip("0"))) - 1
    else:
        int_part, _, frac = mantissa.partition(".")
        digits = int_part + frac
        exp = int(exponent)
    digits = digits.rstrip("0") or "0"
    if -5 <= exp < 16:
        if exp >= 0:
            whole = (digits + "0" * (exp + 1))[: exp + 1]
            frac = digits[exp + 1:] or "0"
            return sign + whole + "." + frac
        return sign + "0." + "0" * (-exp - 1) + digits
    return sign + digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "e" + str(exp)


# ---- generation -------------------------------------------------------------------------------

PIECES = [
    "a", "b", "x", "Buy milk", " ", "  ", "\n", "\n\n", "\t", "\r", "\r\n", "'", '"', "#", " #",
    ":", ": ", "-", "- ", "?", "? ", ",", "[", "]", "{", "}", "!", "&", "*", "|", ">", "%", "@",
    "`", "\\", "0", "1", "9", ".", "e", "E", "+", "_", "yes", "No", "ON", "off", "null", "Null",
    "~", "true", "FALSE", "=", "<<", "---", "...", "\x85", "\u2028", "\u2029", "\ufeff", "\x00",
    "\x07", "\x1b", "\x7f", "\x80", "\xa0", "\xe9", "\u4e2d", "\U0001f600", "\ue000", "\ufffd",
    "\U0010fffe", "0x1F", "0o17", "0b101", "09", "02139", "1e5", "1.5e5", "+.5", ".inf", "-.Inf",
    ".nan", "1:30", "2024-03-05", "2024-03-05 09:30:00", "2024-3-5T9:30:00Z", "1_000", "12",
]

WORDS = [
    "", "yes", "no", "on", "off", "Yes", "NO", "true", "False", "null", "NULL", "~", "123", "-7",
    "+7", "0x1F", "0o17", "0b11", "017", "09", "02139", "1e5", "1.5e5", "+.5", "5.", ".5", "1.5",
    "1,5", ".inf", "-.inf", ".NaN", "=", "<<", "!", "&", "*", "2024-03-05",
    "2024-03-05 09:30:00", "2024-03-05T09:30:00.5+01:00", "1:20:30", "190:20:30.15", "0", "-0",
    "a#b", "a #b", "-x", "- x", "it's", "'quoted'", "a: b", "a:b", "http://x.y/z?q=1#f",
    "caf\xe9", "\U0001f600", " lead", "trail ", "line1\nline2", "\n", "--- x", "... x", "1e",
]


def random_text(rng):
    r = rng.random()
    if r < 0.3:
        return rng.choice(WORDS)
    if r < 0.35:
        return "k" * rng.randint(118, 130)
    if r < 0.4:
        return "".join(chr(rng.randint(0x20, 0x7e)) for _ in range(rng.randint(1, 8)))
    if r < 0.45:
        return "".join(rng.choice(["\u00e9", "\u4e2d", "\U0001f600", "a", " "]) for _ in range(rng.randint(1, 6)))
    return "".join(rng.choice(PIECES) for _ in range(rng.randint(0, 5)))


def random_float(rng):
    r = rng.random()
    if r < 0.35:
        while True:
            bits = rng.getrandbits(64)
            if (bits >> 52) & 0x7FF != 0x7FF:
                return bits
    if r < 0.45:
        return rng.choice([0, 1 << 63, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000000, 1])
    mantissa = rng.choice([1, 1.5, 2.5, 9.999999999999998, 0.1, 3, 123.25, 7.000000000000001])
    x = mantissa * 10.0 ** rng.randint(-12, 20) * rng.choice([1, -1])
    if rng.random() < 0.3:
        x = float(rng.randint(-10**6, 10**6)) / rng.choice([1, 10, 1000, 3])
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def float_node(bits):
    return ["float", "%x" % bits]


def random_scalar(rng):
    r = rng.random()
    if r < 0.5:
        return ["str", random_text(rng)]
    if r < 0.6:
        return ["int", str(rng.choice([0, 1, -1, 10**20, -10**20, 2**63, -2**63 - 1, 2**64,
                                       rng.randint(-10**22, 10**22), rng.randint(-1000, 1000)]))]
    if r < 0.75:
        return float_node(random_float(rng))
    if r < 0.8:
        return ["bool", rng.random() < 0.5]
    if r < 0.85:
        return ["null"]
    if r < 0.92:
        return ["date", rng.randint(1, 9999), rng.randint(1, 12), rng.randint(1, 28)]
    return ["datetime", rng.randint(1, 9999), rng.randint(1, 12), rng.randint(1, 28),
            rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
            rng.choice([0, 0, 1, 999999, rng.randint(0, 999999)])]


def random_key(rng, depth):
    r = rng.random()
    if r < 0.8:
        return ["str", random_text(rng)]
    if r < 0.9:
        return random_scalar(rng)
    if r < 0.95:
        return rng.choice([["seq", []], ["map", []]])
    return random_node(rng, depth + 1)


def random_node(rng, depth):
    r = rng.random()
    if depth >= 4 or r < 0.45:
        return random_scalar(rng)
    n = rng.choice([0, 1, 1, 2, 3, 4])
    if r < 0.7:
        return ["seq", [random_node(rng, depth + 1) for _ in range(n)]]
    kinds = rng.random()
    pairs = []
    for _ in range(n):
        if kinds < 0.6:
            key = ["str", random_text(rng)]
        elif kinds < 0.8:
            key = rng.choice([["int", str(rng.randint(-50, 50))], ["bool", rng.random() < 0.5],
                              float_node(random_float(rng))])
        else:
            key = random_key(rng, depth)
        pairs.append([key, random_node(rng, depth + 1)])
    return ["map", pairs]


def random_tree(rng):
    # Frontmatter-shaped trees most of the time, any node otherwise.
    if rng.random() < 0.7:
        n = rng.randint(0, 6)
        return ["map", [[["str", random_text(rng)], random_node(rng, 1)] for _ in range(n)]]
    return random_node(rng, 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("--trees", type=int, default=10500)
    ap.add_argument("--floats", type=int, default=12000)
    ap.add_argument("--seed", type=int, default=20240305)
    args = ap.parse_args()
    rng = random.Random(args.seed)

    trees = [random_tree(rng) for _ in range(args.trees)]
    floats = [random_float(rng) for _ in range(args.floats)]
    requests = [json.dumps({"tree": t}) for t in trees] + [json.dumps({"float": "%x" % b}) for b in floats]
    proc = subprocess.run([args.probe], input="\n".join(requests) + "\n", capture_output=True,
                          text=True, encoding="utf-8", check=True)
    replies = [json.loads(line) for line in proc.stdout.split("\n") if line]
    if len(replies) != len(requests):
        print("probe answered %d of %d requests" % (len(replies), len(requests)))
        return 1

    passed = failed = 0
    shown = 0

    def report(what, detail):
        nonlocal failed, shown
        failed += 1
        if shown < 15:
            shown += 1
            print("MISMATCH %s: %s" % (what, detail))

    for tree, reply in zip(trees, replies[: len(trees)]):
        if "error" in reply:
            report("probe", reply["error"])
            continue
        ok = True
        for style, flow in (("block", False), ("flow", True)):
            want = pyyaml_text(tree, flow)
            if reply[style] != want:
                ok = False
                report(style, "tree=%s\n  ours=%r\n  pyyaml=%r" % (json.dumps(tree), reply[style], want))
        passed += ok
    for bits, reply in zip(floats, replies[len(trees):]):
        x = to_float("%x" % bits)
        want_text = number_text(x)
        want_emit = pyyaml_text(float_node(bits), True)
        if reply.get("number_text") != want_text or reply.get("emit") != want_emit:
            report("float", "%r: ours=%r/%r want=%r/%r" % (x, reply.get("number_text"), reply.get("emit"),
                                                          want_text, want_emit))
        else:
            passed += 1
    print("yaml emitter oracle: %d trees, %d floats" % (len(trees), len(floats)))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
