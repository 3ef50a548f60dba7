#!/usr/bin/env python3
"""Two figures of the code's shape under ROOT/src: the function pointers of every hook table
(a struct whose name ends in "Hooks") and the functions longer than LIMIT lines.

    tools/code_figures.py [ROOT] [LIMIT]      (LIMIT defaults to 150)
"""
import glob
import os
import re
import sys


def strip(line):
    line = re.sub(r"//.*", "", line)
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    return re.sub(r"'(\\.|[^'\\])*'", "''", line)


def hook_tables(root):
    for path in sorted(glob.glob(os.path.join(root, "src", "**", "*.h"), recursive=True)):
        text = open(path, encoding="utf-8", errors="replace").read()
        for m in re.finditer(r"struct (\w*Hooks)\s*\{(.*?)\n\};", text, flags=re.S):
            yield m.group(1), os.path.relpath(path, root), len(re.findall(r"\(\*\w+\)", m.group(2)))


def long_functions(root, limit):
    """(lines, file, first line, head) of each top-level function body over limit lines."""
    for path in sorted(glob.glob(os.path.join(root, "src", "**", "*.cpp"), recursive=True)):
        lines = open(path, encoding="utf-8", errors="replace").read().split("\n")
        depth, start, head = 0, None, None
        for i, raw in enumerate(lines):
            code = strip(raw)
            if depth == 0 and re.match(r'\s*(namespace\b.*|extern "C")\s*\{\s*$', raw):
                continue
            for ch in code:
                if ch == "{":
                    if depth == 0:
                        start = i
                        before = " ".join(strip(x) for x in lines[max(0, i - 3):i + 1])
                        is_function = "(" in before and not re.search(
                            r"\b(struct|class|enum|union)\b[^;(]*\{\s*$", code) and not re.search(r"=\s*\{", code)
                        head = raw.strip() if is_function else None
                    depth += 1
                elif ch == "}":
                    depth = max(0, depth - 1)
                    if depth == 0 and start is not None:
                        if head and i - start + 1 > limit:
                            yield i - start + 1, os.path.relpath(path, root), start + 1, head
                        start = None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 150
    total = 0
    for name, path, count in hook_tables(root):
        total += count
        print(f"{count:4d}  {name}  ({path})")
    print(f"{total} hook pointers")
    found = sorted(long_functions(root, limit), reverse=True)
    for n, path, line, head in found:
        print(f"{n:4d} lines  {path}:{line}  {head[:70]}")
    print(f"{len(found)} functions over {limit} lines")


if __name__ == "__main__":
    main()
