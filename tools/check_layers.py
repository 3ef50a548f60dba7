#!/usr/bin/env python3
"""Reports every #include that goes against the layers of the program.

    tools/check_layers.py [ROOT]

The layers, top to bottom (a folder may include its own headers and those of any folder
below it, never one beside it or above it):

    core
    ui, editor
    net, render, sound
    race
    robot
    sim
    track
    files
    platform

Three further rules: render and sound are handed what they draw and play (they include
nothing from race or robot); core reaches drawing only through render/render.h; content/
(the data generator, built without a display) includes nothing from render, ui, editor,
net or core (it may use the engine sound's synthesis, which needs no device).

Prints one line per include that breaks a rule; exits 1 when there is one.
"""
import os
import re
import sys

LAYERS = [
    ["core"],
    ["ui", "editor"],
    ["net", "render", "sound"],
    ["race"],
    ["robot"],
    ["sim"],
    ["track"],
    ["files"],
    ["platform"],
]
RANK = {folder: len(LAYERS) - i for i, tier in enumerate(LAYERS) for folder in tier}
CONTENT_MAY_NOT = {"render", "ui", "editor", "net", "core"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"')


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(1) + "/" + m.group(2)


def sources(folder):
    for base, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(base, name)


def problems(root):
    src = os.path.join(root, "src")
    for folder in sorted(os.listdir(src)):
        if folder not in RANK:
            yield f"src/{folder}: a folder that is in no layer"
            continue
        for path in sources(os.path.join(src, folder)):
            rel = os.path.relpath(path, root)
            for number, target, header in includes(path):
                if target not in RANK or target == folder:
                    continue
                if RANK[target] >= RANK[folder]:
                    yield f"{rel}:{number}: {folder} includes {header} (beside or above it)"
                elif folder in ("render", "sound") and target in ("race", "robot"):
                    yield f"{rel}:{number}: {folder} includes {header} (it is handed what it shows)"
                elif folder == "core" and target == "render" and header != "render/render.h":
                    yield f"{rel}:{number}: core reaches drawing only through render/render.h, not {header}"
    content = os.path.join(root, "content")
    if os.path.isdir(content):
        for path in sources(content):
            rel = os.path.relpath(path, root)
            for number, target, header in includes(path):
                if target in CONTENT_MAY_NOT:
                    yield f"{rel}:{number}: the generator includes {header}"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = list(problems(root))
    for line in found:
        print(line)
    print(f"{len(found)} include(s) against the layers")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
