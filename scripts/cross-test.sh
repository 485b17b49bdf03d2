#!/usr/bin/env bash
# Builds fetchwick for another platform and runs the suite there under its
# emulator; installs what it needs (when missing) first, through
# scripts/install.sh (its stage there names what from scripts/packages.list).
#
#   scripts/cross-test.sh s390x   big-endian IBM Z Linux, static, under qemu-s390x:
#                                 every test, in build-s390x/, with OpenSSL from
#                                 Debian's s390x packages in build-s390x/sysroot
#                                 (scripts/s390x-sysroot.sh: fetched on the first
#                                 run only)
#   scripts/cross-test.sh win64   Windows x64 with MinGW-w64, static, under Wine:
#                                 the unit tests (.exe) in build-win64/program/ and
#                                 the end-to-end tests against the scripted server
#                                 (a Linux build running fetchwick.exe) in
#                                 build-win64/e2e/; build-win64/ runs both
#
# JOBS=N sets the parallel build and test jobs (default: the number of cores).
# Its builds treat warnings as errors (FETCHWICK_WERROR), as the test command's do.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-}
jobs=${JOBS:-$(nproc)}

test_s390x() {
    scripts/install.sh s390x
    scripts/s390x-sysroot.sh build-s390x/sysroot
    # Static: OpenSSL is linked in from the sysroot, not loaded at run time
    # (qemu has no s390x libssl to load), and no libidn2 can be loaded either:
    # the program refuses a host name outside ASCII there.
    cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux.cmake \
        -DFETCHWICK_S390X_SYSROOT="$PWD/build-s390x/sysroot" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFETCHWICK_TESTS=ON -DFETCHWICK_WERROR=ON \
        -DFETCHWICK_GTEST_SOURCE=/usr/src/googletest -DFETCHWICK_TLS=ON -DFETCHWICK_OPENSSL_LINKED=ON \
        -DFETCHWICK_PROGRAM_IDNA=OFF
    cmake --build build-s390x -j "$jobs"
    ctest --test-dir build-s390x --output-on-failure -j "$jobs"
}

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

stop_wineserver() {
    "$wineserver" -k 2>/dev/null || true
}

test_win64() {
    scripts/install.sh win64
    # Wine in a prefix of this build's own, with no display (none is needed),
    # no prompts to install its .NET or browser engine, and no debug chatter.
    mkdir -p build-win64
    export WINEPREFIX="$PWD/build-win64/wine-prefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    # Wine reads the command line and file names in the locale's encoding; the
    # tests hand bytes 0xA0-0xFF over as UTF-8 (tests/program.h).
    export LC_ALL=C.UTF-8
    # One wine server and its services for the whole suite, started before
    # the first test: a service started by a test's run would hold on to the
    # output pipes the test reads to their end. The first start makes the
    # prefix.
    mkdir -p "$WINEPREFIX"
    stop_wineserver  # one left from an earlier run of this prefix
    "$wineserver" -p </dev/null >/dev/null 2>&1
    trap stop_wineserver EXIT
    "$wine" wineboot -i </dev/null >/dev/null 2>&1

    cmake -S . -B build-win64/program -DCMAKE_TOOLCHAIN_FILE=cmake/win64-mingw.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFETCHWICK_TESTS=ON -DFETCHWICK_WERROR=ON \
        -DFETCHWICK_GTEST_SOURCE=/usr/src/googletest
    cmake --build build-win64/program -j "$jobs"
    # The servers are Linux processes on 127.0.0.1; fetchwick.exe runs under
    # Wine as their client.
    cmake -S . -B build-win64/e2e -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFETCHWICK_TESTS=ON \
        -DFETCHWICK_WERROR=ON \
        -DFETCHWICK_GTEST_SOURCE=/usr/src/googletest \
        -DFETCHWICK_PROGRAM="$PWD/build-win64/program/fetchwick.exe" \
        -DFETCHWICK_LAUNCHER="$wine" -DFETCHWICK_PROGRAM_POSIX=OFF -DFETCHWICK_PROGRAM_TLS=ON
    cmake --build build-win64/e2e -j "$jobs"
    # The test CA (made here once, where the end-to-end tests look for it) in
    # the prefix's root store: the system's store of fetchwick.exe, which a
    # run without SSL_CERT_FILE and SSL_CERT_DIR trusts.
    bash tests/make_test_ca.sh "$PWD/build-win64/e2e/test-ca"
    "$wine" build-win64/program/add_root_certificate.exe build-win64/e2e/test-ca/ca.pem </dev/null
    printf 'subdirs("program" "e2e")\n' >build-win64/CTestTestfile.cmake
    # Now and then Wine fails to start a program at all: it ends within
    # milliseconds, before main, with no output (seen twice in about ten runs
    # of the unit tests, each time one test .exe among many started
    # together). A unit test gets a second try for that alone; one that fails
    # twice fails the suite. The end-to-end tests are not repeated: a run of
    # fetchwick.exe that never started (an empty console) gets its second
    # start inside RunningFetchwick (tests/program.cc).
    ctest --test-dir build-win64/program --output-on-failure -j "$jobs" --repeat until-pass:2
    ctest --test-dir build-win64/e2e --output-on-failure -j "$jobs"
}

case "$target" in
    s390x) test_s390x ;;
    win64) test_win64 ;;
    *)
        echo "usage: scripts/cross-test.sh s390x|win64" >&2
        exit 2
        ;;
esac
