#!/usr/bin/python3
"""Run the marked code blocks of Markdown documents, in order, in a scratch folder.

A block is marked by an HTML comment on the line before its opening fence:

    <!-- test -->              before a ```sh block: run by bash -e -o pipefail;
                               before a ```python block: run by this interpreter
    <!-- test: file NAME -->   any block: its text is written to NAME (relative
                               to the scratch folder) for later blocks to use

Each block runs in its own process with the scratch folder as working folder,
so files carry over from block to block and shell state (cd, variables) does
not. The environment has the build's bin folder first on PATH, its Python
package on PYTHONPATH, TARVEL_SRC naming the source tree, a response cache
of the scratch folder's own and matplotlib drawing to files only (Agg). A block that fails, and a marker that is not
followed by a block it can run, fail the run; the scratch folder is then kept.

    run_doc_blocks.py --bin BUILD/bin --python BUILD/python --source SRC DOC.md...
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!--\s*test(?::\s*file\s+(?P<file>\S+))?\s*-->\s*$")
FENCE = re.compile(r"^```(?P<lang>\S*)\s*$")
RUNNERS = {"sh": ["bash", "-e", "-o", "pipefail"], "python": [sys.executable]}
# Exit status that CTest reads as "skipped" (SKIP_RETURN_CODE).
SKIPPED = 77


class Block:
    def __init__(self, doc, line, lang, file, text):
        self.doc, self.line, self.lang, self.file, self.text = doc, line, lang, file, text

    def where(self):
        return f"{self.doc}:{self.line}"


def marked_blocks(path):
    """The marked blocks of one document, in order; raises ValueError for a bad marker."""
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks = []
    for i, line in enumerate(lines):
        marker = MARKER.match(line)
        if not marker:
            continue
        fence = FENCE.match(lines[i + 1]) if i + 1 < len(lines) else None
        if not fence:
            raise ValueError(f"{path}:{i + 1}: a test marker must stand right before a ``` fence")
        lang, file = fence.group("lang"), marker.group("file")
        if file is None and lang not in RUNNERS:
            raise ValueError(f"{path}:{i + 2}: a ```{lang} block cannot be run; "
                             f"mark it '<!-- test: file NAME -->' or use {', '.join(RUNNERS)}")
        try:
            end = next(j for j in range(i + 2, len(lines)) if lines[j].rstrip() == "```")
        except StopIteration:
            raise ValueError(f"{path}:{i + 2}: the block is never closed") from None
        blocks.append(Block(path, i + 2, lang, file, "\n".join(lines[i + 2:end]) + "\n"))
    return blocks


def environment(args, scratch):
    env = dict(os.environ)
    # The documents' commands are a user's: nothing of a test harness's own set-up.
    for name in ("TARVEL_PLUGIN_PATH", "TARVEL_CFG_PATH", "TARVEL_LOG_LEVEL"):
        env.pop(name, None)
    env["PATH"] = os.path.abspath(args.bin) + os.pathsep + env.get("PATH", "")
    env["PYTHONPATH"] = os.path.abspath(args.python)
    env["TARVEL_SRC"] = os.path.abspath(args.source)
    env["TARVEL_RESPONSE_CACHE"] = os.path.join(scratch, ".response-cache")
    env["MPLBACKEND"] = "Agg"
    return env


def run(block, scratch, env):
    """True when the block ran (or was written) without failing."""
    if block.file:
        target = os.path.join(scratch, block.file)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as out:
            out.write(block.text)
        print(f"--- {block.where()}: wrote {block.file}", flush=True)
        return True
    print(f"--- {block.where()}: {block.lang}\n{block.text.rstrip()}", flush=True)
    done = subprocess.run(RUNNERS[block.lang], input=block.text, text=True, cwd=scratch, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.stdout:
        print(done.stdout.rstrip(), flush=True)
    if done.returncode != 0:
        print(f"FAILED: the block at {block.where()} exited with {done.returncode}", flush=True)
        return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="folder of the built tarvel")
    parser.add_argument("--python", default="", help="folder holding the built Python package")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("docs", nargs="+", help="Markdown documents, run in this order")
    args = parser.parse_args()
    if not args.python or not os.path.isdir(os.path.join(args.python, "tarvel")):
        print("skipped: the Python package is not built (TARVEL_BUILD_PYTHON=OFF), "
              "and the documents' blocks need it")
        return SKIPPED
    try:
        blocks = [b for doc in args.docs for b in marked_blocks(doc)]
    except ValueError as err:
        print(f"error: {err}")
        return 1
    if not blocks:
        print(f"error: no marked blocks in {', '.join(args.docs)}")
        return 1
    scratch = tempfile.mkdtemp(prefix="tarvel-doc-blocks-")
    env = environment(args, scratch)
    for block in blocks:
        if not run(block, scratch, env):
            print(f"the scratch folder is kept: {scratch}")
            return 1
    shutil.rmtree(scratch)
    print(f"{len(blocks)} blocks of {', '.join(args.docs)} ran")
    return 0


if __name__ == "__main__":
    sys.exit(main())
