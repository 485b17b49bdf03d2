#!/usr/bin/env bash
# Builds the Debian package in the given build directory (default build/),
# has lintian check it (any tag fails, informational and pedantic ones too),
# unpacks it into a scratch root with dpkg -x, and downloads a file from the
# project's loopback server with the unpacked binary, comparing it byte for
# byte with the original.
#   scripts/check_package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/demo_server.sh
build=${1:-build}

work=$(mktemp -d)
trap 'stop_demo_server; rm -rf "$work"' EXIT

rm -f "$build"/fetchwick_*.deb
cmake --build "$build" --target package -j "${JOBS:-$(nproc)}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/fetchwick_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "No package at $deb" >&2; exit 1; }

lintian --fail-on error,warning,info,pedantic --display-info --pedantic "$deb"

dpkg -x "$deb" "$work/root"
for path in usr/bin/fetchwick usr/share/man/man1/fetchwick.1.gz \
    usr/share/doc/fetchwick/copyright usr/share/doc/fetchwick/changelog.gz; do
    [ -f "$work/root/$path" ] || { echo "$deb holds no /$path" >&2; exit 1; }
done

start_demo_server "$work" $((1024 * 1024))
mkdir "$work/download"
status=0
(cd "$work/download" &&
    "$work/root/usr/bin/fetchwick" "http://127.0.0.1:$demo_server_port/file.bin" >"$work/console") ||
    status=$?
if [ "$status" -ne 0 ] || ! cmp "$work/original" "$work/download/file.bin"; then
    cat "$work/console" >&2
    echo "The packaged fetchwick exited $status; the download does not match the original." >&2
    exit 1
fi
echo "Package $deb: lintian clean, and its fetchwick downloads byte for byte."
