#!/usr/bin/env bash
# Builds fetchwick when needed, then runs it with the given arguments:
#   scripts/fetch.sh URL [-p proxy_url] [-o output_file]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v cmake >/dev/null || ! command -v make >/dev/null || ! command -v g++ >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y cmake make g++
fi
if [ ! -f "$root/build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFETCHWICK_TESTS=OFF >/dev/null
fi
cmake --build "$root/build" --target fetchwick -j "$(nproc)" >/dev/null
exec "$root/build/fetchwick" "$@"
