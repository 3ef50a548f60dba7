#!/usr/bin/env bash
# Shared set-up for ./play and ./check: installs missing Debian packages,
# then configures and builds the requested build folders. Safe to re-run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES=(g++ cmake make pkg-config ccache zlib1g-dev libpng-dev libode-dev
          libsdl2-dev libgtest-dev libgmock-dev libbenchmark-dev clang
          libclang-rt-14-dev libegl-dev libgl-dev libgl1-mesa-dri xvfb xauth
          xdotool libfreetype-dev fonts-dejavu-core python3)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if ((${#missing[@]})); then
        echo "setup: installing ${missing[*]}" >&2
        local sudo=()
        [[ $(id -u) -ne 0 ]] && sudo=(sudo)
        "${sudo[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
}

jobs() { nproc 2>/dev/null || echo 2; }

# build_dir NAME [cmake args...]: configure (once) and build into $ROOT/NAME.
build_dir() {
    local dir="$ROOT/$1"; shift
    if [[ ! -f "$dir/CMakeCache.txt" ]]; then
        cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
    fi
    cmake --build "$dir" -j "$(jobs)"
}

# build_quietly NAME TARGET...: configure NAME like build_dir, then build only the named
# targets, printing nothing unless the build fails (then the end of its output). The
# first build says once that it takes a while.
build_quietly() {
    local dir="$ROOT/$1"; shift
    local log="$dir/build-output.log"
    if [[ ! -f "$dir/CMakeCache.txt" ]]; then
        echo "setup: building Vantorq for the first time; this takes a few minutes" >&2
        mkdir -p "$dir"
        if ! cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
            tail -40 "$log" >&2; return 1
        fi
    fi
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    if ! cmake --build "$dir" -j "$(jobs)" "${targets[@]}" >"$log" 2>&1; then
        tail -40 "$log" >&2; echo "setup: the build failed; the whole output is in $log" >&2
        return 1
    fi
}

install_missing
# ccache keeps its default cache (~/.cache/ccache), shared by every clone on the machine.
