#!/usr/bin/env bash
# Builds the Debian package in the given build directory (default
# build-package/, configured here as a packager would: RelWithDebInfo, no
# tests, warnings not errors), checks that the changelog and the manual page
# name the project's version, has lintian check the package (any tag fails,
# informational and pedantic ones too) and that it depends on the OpenSSL
# library the binary links, unpacks it into a scratch root with
# dpkg -x, and downloads a file from the project's loopback server with the
# unpacked binary, comparing it byte for byte with the original and its
# banner with the version.
#   scripts/check_package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/demo_server.sh
build=${1:-build-package}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFETCHWICK_TESTS=OFF
fi
demo_server_binary=$build/demo_server

work=$(mktemp -d)
trap 'stop_demo_server; rm -rf "$work"' EXIT

rm -f "$build"/fetchwick_*.deb
cmake --build "$build" --target package -j "${JOBS:-$(nproc)}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The version is written once, in CMakeLists.txt's project(); the texts that
# spell it for people (the changelog's newest entry, the manual page's title
# and banner) must agree with it.
changelog_version=$(sed -n '1s/^fetchwick (\([^)]*\)).*/\1/p' doc/changelog)
man_version=$(sed -n 's/^\.TH FETCHWICK 1 "[^"]*" "fetchwick \([^"]*\)".*/\1/p' doc/fetchwick.1)
man_banner=$(sed -n 's/^\.B "Fetchwick v\(.*\)"$/\1/p' doc/fetchwick.1)
for spelled in "doc/changelog:$changelog_version" "doc/fetchwick.1 title:$man_version" \
    "doc/fetchwick.1 banner:$man_banner"; do
    if [ "${spelled#*:}" != "$version" ]; then
        echo "${spelled%%:*} names version '${spelled#*:}', the project is $version" >&2
        exit 1
    fi
done
deb="$build/fetchwick_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "No package at $deb" >&2; exit 1; }

lintian --fail-on error,warning,info,pedantic --display-info --pedantic "$deb"
# The program links OpenSSL for https: the package must depend on its library
# (dpkg-shlibdeps), or an install without it would not start.
depends=$(dpkg-deb --field "$deb" Depends)
if ! grep -q 'libssl3' <<<"$depends"; then
    echo "$deb depends on '$depends', without libssl3, which its fetchwick links" >&2
    exit 1
fi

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
if [ "$status" -ne 0 ] || ! cmp "$work/original" "$work/download/file.bin" ||
    [ "$(head -n 1 "$work/console")" != "Fetchwick v$version" ]; then
    cat "$work/console" >&2
    echo "The packaged fetchwick exited $status; the download or its banner is not as expected." >&2
    exit 1
fi
echo "Package $deb: version $version throughout, lintian clean, and its fetchwick downloads byte for byte."
