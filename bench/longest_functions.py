#!/usr/bin/env python3
"""The longest functions of the product's sources (src/, tests left out), in
lines from the first line of the signature to the closing brace.

    bench/longest_functions.py [--top N] [source folder]

Braces are counted through each file (strings, characters and comments
left out); a function is a body that opens where a declaration with "("
ends, outside any other function. Good enough for code in the house style,
which clang-format keeps regular."""
import argparse
import re
import sys
from pathlib import Path

NOT_FUNCTIONS = ("namespace", "class", "struct", "enum", "union", "extern")
STRIP = re.compile(r'//.*|"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')


def functions(path):
    text = path.read_text(encoding="utf-8", errors="replace")
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group().count("\n"), text, flags=re.S)
    lines = [STRIP.sub("", line) for line in text.splitlines()]
    stack = []  # for each open brace: was it a function body?
    statement_start = 0
    pending = ""
    for number, line in enumerate(lines):
        if not pending.strip():
            statement_start = number
        for ch in line:
            if ch == "{":
                words = pending.split()
                in_function = any(entry[0] for entry in stack)
                is_function = (not in_function and "(" in pending and words
                               and words[0] not in NOT_FUNCTIONS
                               and not pending.strip().startswith("#")
                               and "=" not in pending.split("(")[0])
                stack.append((is_function, statement_start, pending))
                pending = ""
            elif ch == "}":
                if stack:
                    is_function, start, signature = stack.pop()
                    if is_function:
                        name = signature.split("(")[0].split()[-1]
                        yield number - start + 1, start + 1, name
                pending = ""
            elif ch == ";":
                pending = ""
            else:
                pending += ch
        pending += " "
        if line.strip().startswith("#"):
            pending = ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder", nargs="?", default="src")
    parser.add_argument("--top", type=int, default=10)
    args = parser.parse_args()
    found = []
    for path in sorted(Path(args.folder).rglob("*.cc")):
        if path.name.endswith("_test.cc"):
            continue
        for length, line, name in functions(path):
            found.append((length, f"{path}:{line}", name))
    found.sort(reverse=True)
    for length, where, name in found[:args.top]:
        print(f"{length:5d}  {name}  {where}")


if __name__ == "__main__":
    sys.exit(main())
