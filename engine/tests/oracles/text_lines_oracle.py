"""Oracle: py_splitlines against str.splitlines() and collapse_whitespace against
" ".join(s.split()), over random texts and every code point."""
import json
import random
import sys

from oracle_probe import compare, probe_lines

FRAGMENTS = ["a", "b", "é", "中", "🎉", " ", "  ", "\t", "\n", "\r", "\r\n", "\n\r", "\x0b", "\x0c",
          "\x1c", "\x1d", "\x1e", "\x1f", "\x85", "\xa0", "\u1680", "\u2000", "\u200a", "\u200b",
          "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff", "\x00", "\x1b", "x y"]


def run(probe, mode, texts):
    return [json.loads(line) for line in probe_lines(probe, mode, texts)]


def main():
    probe = sys.argv[1]
    rng = random.Random(20261212)
    texts = ["", "\n", "a", "a\r\nb\rc\n", "a\n\nb", "a\u2028b", "\r\n\r\n", " a \t b\x1f c "]
    for _ in range(20000):
        texts.append("".join(rng.choice(FRAGMENTS) for _ in range(rng.randrange(12))))
    points = [chr(c) for c in range(0, 0x110000) if not 0xD800 <= c < 0xE000]
    for i in range(0, len(points), 64):
        texts.append("".join("a" + p for p in points[i:i + 64]) + "b")
    bad = compare("py_splitlines", texts, run(probe, "splitlines", texts), str.splitlines)
    bad += compare("collapse_whitespace", texts, run(probe, "collapse", texts),
                   lambda s: " ".join(s.split()))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
