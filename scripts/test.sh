#!/usr/bin/env bash
# Installs what the tests need (when missing), checks that no tracked file
# names a package host, builds, and runs every test in four builds: g++ in
# build/ (whose demo and Debian package are checked too), g++ with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/ (any
# report fails), clang++ in build-clang/, and a 32-bit g++ build in
# build-m32/; then the fuzz targets; then the cross builds under their
# emulators (scripts/cross-test.sh): big-endian s390x under qemu in
# build-s390x/, Windows x64 under Wine in build-win64/.
# JOBS=N sets the parallel build and test jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

# The 32-bit build takes g++'s versioned multilib package: Debian lets
# g++-multilib and the s390x cross compiler not be installed together, and
# all g++-multilib adds is the /usr/include/asm link, which the 32-bit build
# makes in a folder of its own (below).
packages=(cmake make g++ g++-12-multilib libgtest-dev libgmock-dev clang libclang-rt-14-dev googletest
    nginx tinyproxy groff-base git dpkg-dev file lintian
    apache2 apache2-utils lighttpd busybox python3 nodejs squid haproxy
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

jobs=${JOBS:-$(nproc)}  # JOBS=N to share the machine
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

scripts/check_hosts.sh

# The man page renders without a warning.
man_warnings=$(groff -man -Tutf8 -ww -z doc/fetchwick.1 2>&1)
if [ -n "$man_warnings" ]; then
    printf 'doc/fetchwick.1 does not render cleanly:\n%s\n' "$man_warnings" >&2
    exit 1
fi

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The README's first command, with its console kept in a log.
scripts/demo.sh >build/demo.log 2>&1 || { tail -c 2000 build/demo.log >&2; exit 1; }
tail -n 1 build/demo.log
# The Debian package: lintian, and its binary once against the demo server.
scripts/check_package.sh build
run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DFETCHWICK_SANITIZE=ON
CXX=clang++ run_suite build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The design comes from a 32-bit platform: counts, offsets and the socket layer
# are proven there too, with GoogleTest built for it from its sources.
# The kernel's asm headers serve both word sizes, under the name that
# g++-multilib would give them.
asm_headers="$PWD/build-m32/asm-headers"
mkdir -p "$asm_headers"
ln -sfn /usr/include/x86_64-linux-gnu/asm "$asm_headers/asm"
run_suite build-m32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-m32 -idirafter $asm_headers" \
    -DFETCHWICK_GTEST_SOURCE=/usr/src/googletest
# The libFuzzer targets: 20 seconds each from the committed seed corpus.
tests/fuzz/run.sh
# The same suite on a big-endian processor and on a second socket layer.
scripts/cross-test.sh s390x
scripts/cross-test.sh win64
echo "All tests passed."
