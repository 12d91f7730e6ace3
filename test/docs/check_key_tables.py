#!/usr/bin/python3
"""Check the guide's key tables against the components' default configurations.

Every component type the plugins provide (tarvel.components()) that takes keys
must have a section "### `Type`" in the guide whose table lists each of its
top-level keys, and no key it does not take; a row `faces[].ident` or
`recombination.A` counts for its top-level key. Components that take no keys
need only be named in a heading.

    check_key_tables.py --python=BUILD/python GUIDE.md
"""
import argparse
import os
import re
import sys

# Exit status that CTest reads as "skipped" (SKIP_RETURN_CODE).
SKIPPED = 77

# Registered for Python's own use (the in-memory sink of tarvel.Job), not for jobs.
NOT_FOR_JOBS = {"FrameCollector"}


def sections(text):
    """{heading text: body} of the guide's ### sections."""
    parts = re.split(r"^### (.*)$", text, flags=re.M)
    return {parts[i].strip(): parts[i + 1] for i in range(1, len(parts), 2)}


def table_keys(body):
    """The top-level keys of the rows of the section's "| Key |" table."""
    keys = set()
    for row in re.findall(r"^\| `([^`]+)` \|", body, flags=re.M):
        keys.add(re.split(r"[.\[]", row)[0])
    return keys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--python", default="", help="folder holding the built Python package")
    parser.add_argument("guide", help="the user guide")
    args = parser.parse_args()
    if not args.python or not os.path.isdir(os.path.join(args.python, "tarvel")):
        print("skipped: the Python package is not built (TARVEL_BUILD_PYTHON=OFF)")
        return SKIPPED
    sys.path.insert(0, args.python)
    import tarvel

    by_heading = sections(open(args.guide, encoding="utf-8").read())
    problems = []
    for component, defaults in sorted(tarvel.components().items()):
        if component in NOT_FOR_JOBS:
            continue
        heading = next((h for h in by_heading if f"`{component}`" in h), None)
        if heading is None:
            problems.append(f"{component}: no section \"### `{component}`\"")
            continue
        if not defaults:
            continue
        listed = table_keys(by_heading[heading])
        for key in sorted(set(defaults) - listed):
            problems.append(f"{component}: key \"{key}\" is missing from its table")
        for key in sorted(listed - set(defaults)):
            problems.append(f"{component}: the table lists \"{key}\", which the component does not take")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"the key tables of {args.guide} match the components")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
