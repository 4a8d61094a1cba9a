"""Shared by the oracles that feed texts to a probe program: running it and counting mismatches."""
import json
import subprocess


def probe_lines(probe, mode, texts):
    """The probe's output lines for `texts`, given to it one JSON text per line."""
    stdin = "".join(json.dumps(t) + "\n" for t in texts)
    out = subprocess.run([probe, mode], input=stdin.encode(), capture_output=True, check=True)
    return out.stdout.decode("utf-8").split("\n")[: len(texts)]


def compare(name, texts, got, oracle):
    mismatches = 0
    for text, g in zip(texts, got):
        want = oracle(text)
        if g != want:
            mismatches += 1
            if mismatches <= 5:
                print(f"{name} mismatch for {text!r}: got {g!r}, want {want!r}")
    print(f"{name}: {len(texts)} cases, {mismatches} mismatches")
    return mismatches
