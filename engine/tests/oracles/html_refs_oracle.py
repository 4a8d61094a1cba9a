"""Oracle: character references decoded as element text against Python's html.unescape, over
every name of html.entities.html5 (with and without ";", before letters and punctuation),
numeric references across the code space, and random mixes. Python drops the control
characters and noncharacters that HTML5 keeps; the oracle keeps them as HTML5 does (the unit
tests pin those numbers too)."""
import html
import html.entities
import random
import subprocess
import sys

# Python's unescape turns these numbers into nothing; HTML5 keeps the character.
html._invalid_codepoints = frozenset()


def decoded(probe, mode, texts):
    stdin = "".join(t.encode("utf-8", "surrogatepass").hex() + "\n" for t in texts)
    out = subprocess.run([probe, mode], input=stdin.encode(), capture_output=True, check=True)
    lines = out.stdout.decode().split("\n")[: len(texts)]
    return [bytes.fromhex(line).decode("utf-8") for line in lines]


def corpus(rng):
    texts = []
    names = sorted(html.entities.html5)
    for name in names:
        texts += ["&" + name, "&" + name + "x", "&" + name + ";", "&" + name + " z", "a&" + name + "="]
    for value in list(range(0, 0x3000)) + list(range(0xD7F0, 0xE010)) + \
            list(range(0xFDC0, 0x10010)) + list(range(0x10FFF0, 0x110010)) + \
            [rng.randrange(0, 0x10FFFF) for _ in range(5000)]:
        texts += ["&#%d;" % value, "&#x%X" % value, "&#X%x;z" % value, "&#%07d" % value]
    pieces = ["&", "#", "x", ";", "amp", "not", "in", "it", "lt", "=", "a", "1", " ", "é", "&&",
              "&#", "&#x", "41", "fffff", "copy", "hellip", "Aacute", "aacute", "\u20ac"]
    for _ in range(20000):
        texts.append("".join(rng.choice(pieces) for _ in range(rng.randrange(1, 10))))
    return texts


def main():
    probe = sys.argv[1]
    failures = 0
    texts = corpus(random.Random(20261213))
    got = decoded(probe, "text", texts)
    for text, g in zip(texts, got):
        want = html.unescape(text)
        if g != want:
            failures += 1
            if failures <= 5:
                print(f"mismatch for {text!r}: got {g!r}, want {want!r}")
    print(f"html refs: {len(texts)} cases, {failures} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
