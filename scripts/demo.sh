#!/usr/bin/env bash
# Shows fetchwick at work on this machine, with no network: builds it when
# needed, starts the project's own file server on a free 127.0.0.1 port with a
# 4 MiB file that it cuts off partway the first time, lets fetchwick download
# it (cut off: exit 1) and run again (resumed: exit 0), and compares the file
# with the original byte for byte. It prints one line before installing the
# compiler (on a machine without it), one before the build, one before each
# run, fetchwick's own console, and the result. Everything lives in a
# temporary directory that goes away at the end, and the server is stopped by
# its PID.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/demo_server.sh"

size=$((4 * 1024 * 1024))
name=demo.bin
work=$(mktemp -d)
trap 'stop_demo_server; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Runs a step quietly; shows what it said only when it fails.
quietly() {
    "$@" >"$work/step.log" 2>&1 || {
        cat "$work/step.log" >&2
        echo "Demo failed: '$*' did not succeed." >&2
        exit 1
    }
}

# cmake, make and g++ from Debian when one is missing (one line says so; apt's
# own output shows only if it fails).
if ! command -v cmake >/dev/null || ! command -v make >/dev/null || ! command -v g++ >/dev/null; then
    "$root/scripts/install.sh" --quiet demo
fi
echo "==> Building fetchwick and the demo server in build/"
# An existing build folder is configured again first: make reads its rules
# before it would notice a changed CMakeLists.txt, and would not know a new
# target yet.
if [ ! -f "$root/build/CMakeCache.txt" ]; then
    quietly cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFETCHWICK_TESTS=OFF
else
    quietly cmake -S "$root" -B "$root/build"
fi
quietly cmake --build "$root/build" --target fetchwick demo_server -j "$(nproc)"

start_demo_server "$work" "$size" --cut-first
url="http://127.0.0.1:$demo_server_port/$name"
mkdir "$work/download"
cd "$work/download"

echo "==> Downloading $url; the server will cut this first transfer off partway:"
first=0
"$root/build/fetchwick" "$url" || first=$?
echo "==> Running the same command again: fetchwick resumes after the bytes already in $name:"
second=0
"$root/build/fetchwick" "$url" || second=$?

if [ "$first" -ne 1 ] || [ "$second" -ne 0 ]; then
    echo "Demo failed: the runs exited $first and $second, not 1 and 0." >&2
    exit 1
fi
if ! cmp -s "$work/original" "$name"; then
    echo "Demo failed: $name differs from the file the server sent." >&2
    exit 1
fi
echo "Demo passed: cut off (exit 1), resumed (exit 0), and $name matches the served file byte for byte ($size bytes)."
