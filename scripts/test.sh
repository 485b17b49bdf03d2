#!/usr/bin/env bash
# Installs what the tests need (when missing), builds, and runs every test in
# four builds: g++ in build/, g++ with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-sanitize/ (any report fails), clang++ in
# build-clang/, and a 32-bit g++ build in build-m32/; then the fuzz targets;
# then the cross builds under their emulators (scripts/cross-test.sh): big-endian
# s390x under qemu in build-s390x/, Windows x64 under Wine in build-win64/.
# JOBS=N sets the parallel build and test jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ libgtest-dev libgmock-dev clang libclang-rt-14-dev g++-multilib googletest nginx tinyproxy groff-base
          g++-s390x-linux-gnu qemu-user g++-mingw-w64-x86-64-posix wine64)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y "${missing[@]}"
fi

jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
# A sanitizer report in the program itself must not pass for one of its own
# exit codes.
export ASAN_OPTIONS="exitcode=86:abort_on_error=0:detect_leaks=1"
export UBSAN_OPTIONS="exitcode=86:halt_on_error=1:print_stacktrace=1"

run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DFETCHWICK_TESTS=ON "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# The man page renders without a warning.
man_warnings=$(groff -man -Tutf8 -ww -z doc/fetchwick.1 2>&1)
if [ -n "$man_warnings" ]; then
    printf 'doc/fetchwick.1 does not render cleanly:\n%s\n' "$man_warnings" >&2
    exit 1
fi

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DFETCHWICK_SANITIZE=ON
CXX=clang++ run_suite build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The design comes from a 32-bit platform: counts, offsets and the socket layer
# are proven there too, with GoogleTest built for it from its sources.
run_suite build-m32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-m32 \
    -DFETCHWICK_GTEST_SOURCE=/usr/src/googletest
# The libFuzzer targets: 20 seconds each from the committed seed corpus.
tests/fuzz/run.sh
# The same suite on a big-endian processor and on a second socket layer.
scripts/cross-test.sh s390x
scripts/cross-test.sh win64
echo "All tests passed."
