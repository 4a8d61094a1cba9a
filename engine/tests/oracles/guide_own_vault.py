#!/usr/bin/python3
"""Follows the guide's "Starting your own vault" as a new user would.

The section's first example (which must make its own vault) and the examples that continue it
run as written, from an empty folder, each exiting and printing as the guide says. The vault
they leave must then hold, whatever the guide's shown output says:
- a starting point: a `create` record by "system:migration" for each note, carrying the note's id,
  and no "external create" by the student (a note journaled a second time because the migration
  came before the note had its id);
- a hand edit journaled as an external edit (op "set", via "external") by the student's token;
- for that field, a judged write that became a pending amend card from the typed value, while
  the note still holds the typed value (a proposal, not an overwrite).

Usage: guide_own_vault.py ENGINE GUIDE EXAMPLE_VAULT MIGRATION
"""

import glob
import json
import os
import sys

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guide_examples  # noqa: E402

SECTION = "## Starting your own vault"
HUMAN_ACTORS = ("student", "orlet")


def walkthrough(text):
    """The section's first example and the ones that continue it, in order."""
    lines = text.split("\n")
    if SECTION not in lines:
        raise SystemExit(f'the guide has no section "{SECTION}"')
    start = lines.index(SECTION) + 1
    end = next((n for n in range(start + 1, len(lines) + 1) if lines[n - 1].startswith("## ")),
               len(lines) + 1)
    examples = [e for e in guide_examples.read_blocks(text) if start < e.line < end]
    if not examples or "# own vault" not in guide_examples.markers(examples[0]):
        raise SystemExit(f'"{SECTION}" must open with an example marked "# own vault"')
    chain = examples[:1]
    for example in examples[1:]:
        if "# continued" not in guide_examples.markers(example):
            break
        chain.append(example)
    return chain


def frontmatter(path):
    with open(path, encoding="utf-8") as f:
        text = f.read().replace("\r\n", "\n")
    if not text.startswith("---\n"):
        return {}
    closing = text.find("\n---", 3)
    return yaml.safe_load(text[4:closing + 1]) or {}


def journal(vault):
    records = []
    for path in sorted(glob.glob(os.path.join(vault, "state", "journal", "*.jsonl"))):
        with open(path, encoding="utf-8") as f:
            records += [json.loads(line) for line in f if line.strip()]
    return records


def problems_of(vault):
    records = journal(vault)
    found = []
    if not any(r.get("op") == "create" and str(r.get("actor", "")).startswith("system:migration")
               for r in records):
        found.append("the journal holds no starting point (no create by system:migration)")
    for r in records:
        if (r.get("op") == "create" and r.get("actor") == "system:migration"
                and not isinstance(r.get("id"), str)):
            found.append(f"the migration recorded {r.get('path')} without its id")
        if r.get("op") == "create" and r.get("actor") in HUMAN_ACTORS and r.get("via") == "external":
            found.append(f"{r.get('path')} was journaled again as an external create by the student")
    edits = [r for r in records
             if r.get("op") == "set" and r.get("via") == "external"
             and r.get("actor") in HUMAN_ACTORS]
    if not edits:
        found.append("no hand edit was journaled as an external edit by the student")
    cards = [frontmatter(p) for p in sorted(glob.glob(os.path.join(vault, "approvals", "*.md")))]
    proposed = []
    for edit in edits:
        field, typed = edit["field"], edit["new"]
        note = frontmatter(os.path.join(vault, edit["path"]))
        for card in cards:
            change = (card.get("changes") or {}).get(field)
            if (card.get("kind") == "amend" and card.get("status") == "pending"
                    and card.get("target") == edit["path"] and isinstance(change, dict)
                    and change.get("from") == typed and change.get("to") != typed
                    and note.get(field) == typed):
                proposed.append(field)
    if edits and not proposed:
        found.append("no judged write of a hand-edited field became a pending amend card while "
                     "the note kept the typed value")
    return found


def main():
    engine, _, vault, migration, text = guide_examples.arguments(__doc__)
    chain = walkthrough(text)
    sandbox = guide_examples.Sandbox(engine, migration)
    try:
        for example in chain:
            problem = guide_examples.run_example(example, sandbox, vault)
            if problem:
                print(f"FAIL guide line {example.line}:\n" + "\n".join(example.body) +
                      f"\n{problem}")
                return 1
        vaults = [d for d in sorted(os.listdir(sandbox.work))
                  if os.path.isdir(os.path.join(sandbox.work, d, "state", "journal"))]
        if len(vaults) != 1:
            print(f"FAIL the walk-through should leave one vault, it left {vaults}")
            return 1
        found = problems_of(os.path.join(sandbox.work, vaults[0]))
    finally:
        sandbox.close()
    for problem in found:
        print(f"FAIL {vaults[0]}: {problem}")
    if not found:
        print(f"ok   {len(chain)} examples of \"{SECTION[3:]}\" leave a migrated vault whose hand "
              "edit is journaled and whose judged write is a proposal")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
