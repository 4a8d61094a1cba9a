"""Oracle: derived note ids against hashlib's SHA-1 and slugify against a Python slug (full
Unicode lower-casing, then [^a-z0-9]+ to "-"), over a title corpus and every code point."""
import hashlib
import random
import re
import sys

from oracle_probe import compare, probe_lines

SEPARATORS = re.compile(r"[^a-z0-9]+")


def py_slug(title):
    s = SEPARATORS.sub("-", title.lower()).strip("-")
    s = s[:60].rstrip("-")
    return s or "item"


def py_derived_id(path):
    return "task_" + hashlib.sha1(path.replace("\\", "/").encode("utf-8")).hexdigest()[:10]


def title_corpus(rng):
    words = ["Café", "au", "Lait", "CS", "101:", "Lab", "#3", "İstanbul", "\u212aelvin", "ÉCO",
             "Straße", "naïve", "🎉", "👩‍💻", "日本語", "—", "--", "!!!", "ǅ", "Ⅻ", "ﬁ", "  ", "\t",
             "x", "A1", "Ω", "ΣΑΣ", "ＡＢＣ", "١٢٣"]
    titles = ["", "!!!", "---", "Café au Lait", "  CS 101: Lab #3  ", "a" * 59 + " b",
              "a" * 60 + " b", "a" * 70, "a" * 59 + "İ", "a" * 58 + "İb", "a" * 59 + "\u212a",
              "🎉" * 5, "-a-", "İ", "\u212a"]
    for _ in range(20000):
        titles.append(" ".join(rng.choice(words) for _ in range(rng.randrange(1, 12))))
    # Every code point once, between ASCII letters, in batches.
    points = [chr(c) for c in range(0x80, 0x110000) if not 0xD800 <= c < 0xE000]
    for i in range(0, len(points), 20):
        titles.append("".join("q" + p for p in points[i:i + 20]))
    return titles


def path_corpus(rng):
    paths = ["tasks/a.md", "tasks\\a.md", "archive/a.md", "", "é/ü.md", "a\\b\\c.md"]
    segments = ["tasks", "archive", "approvals", "Café", "x y", "日本", "a.md", "b", "\\", "/"]
    for _ in range(5000):
        paths.append("".join(rng.choice(segments) for _ in range(rng.randrange(1, 6))))
    return paths


def main():
    probe = sys.argv[1]
    rng = random.Random(20261212)
    titles = title_corpus(rng)
    paths = path_corpus(rng)
    bad = compare("slugify", titles, probe_lines(probe, "slug", titles), py_slug)
    bad += compare("derived_note_id", paths, probe_lines(probe, "derived_id", paths), py_derived_id)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
