#!/usr/bin/env bash
# The test command. With no argument it runs every stage below, in this
# order; with stage names it runs only those (still in this order), and
# installs only what they need (scripts/install.sh, when missing):
#
#   checks    no tracked file names a package host; the man page renders cleanly
#   native    g++ in build/: every test, then the demo (scripts/demo.sh)
#   package   the Debian package, built as a packager would in build-package/:
#             its version, lintian, and its binary against the demo server
#             (scripts/check_package.sh)
#   sanitize  g++ with AddressSanitizer and UndefinedBehaviorSanitizer in
#             build-sanitize/: every test, any report fails
#   clang     clang++ in build-clang/: every test
#   m32       a 32-bit g++ build in build-m32/ without TLS (there is no
#             32-bit OpenSSL here): every test, https ones expecting the
#             refusal of such a build
#   fuzz      the libFuzzer targets, 20 seconds each (tests/fuzz/run.sh)
#   s390x     big-endian s390x under qemu in build-s390x/ (scripts/cross-test.sh)
#   win64     Windows x64 under Wine in build-win64/ (scripts/cross-test.sh)
#   cross     s390x and win64
#
#   scripts/test.sh [STAGE...]
# JOBS=N sets the parallel build and test jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(checks native package sanitize clang m32 fuzz s390x win64)
declare -A chosen=()
for word in "$@"; do
    case $word in
        cross) chosen[s390x]=1 chosen[win64]=1 ;;
        *)
            if [[ " ${all_stages[*]} " != *" $word "* ]]; then
                echo "usage: scripts/test.sh [STAGE...], STAGE one of: ${all_stages[*]} cross" >&2
                exit 2
            fi
            chosen[$word]=1
            ;;
    esac
done
stages=()
for stage in "${all_stages[@]}"; do
    if (($# == 0)) || [ -n "${chosen[$stage]:-}" ]; then
        stages+=("$stage")
    fi
done

scripts/install.sh "${stages[@]}"

jobs=${JOBS:-$(nproc)}  # JOBS=N to share the machine
export JOBS=$jobs
# A sanitizer report in the program itself must not pass for one of its own
# exit codes.
export ASAN_OPTIONS="exitcode=86:abort_on_error=0:detect_leaks=1"
export UBSAN_OPTIONS="exitcode=86:halt_on_error=1:print_stacktrace=1"

# Every build of the test command treats warnings as errors (FETCHWICK_WERROR;
# the cross builds and the fuzz build turn it on too).
run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DFETCHWICK_TESTS=ON -DFETCHWICK_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

stage_checks() {
    scripts/check_hosts.sh
    # The man page renders without a warning.
    local man_warnings
    man_warnings=$(groff -man -Tutf8 -ww -z doc/fetchwick.1 2>&1)
    if [ -n "$man_warnings" ]; then
        printf 'doc/fetchwick.1 does not render cleanly:\n%s\n' "$man_warnings" >&2
        exit 1
    fi
}

stage_native() {
    run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    # The README's first command, with its console kept in a log.
    scripts/demo.sh >build/demo.log 2>&1 || { tail -c 2000 build/demo.log >&2; exit 1; }
    tail -n 1 build/demo.log
}

stage_package() {
    # A packager's build of its own in build-package/: no tests, and warnings
    # stay warnings, as for anyone who builds the package.
    scripts/check_package.sh build-package
}

stage_sanitize() {
    run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DFETCHWICK_SANITIZE=ON
}

stage_clang() {
    CXX=clang++ run_suite build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

# The design comes from a 32-bit platform: counts, offsets and the socket layer
# are proven there too, with GoogleTest built for it from its sources. Debian
# has no 32-bit OpenSSL on this machine, so this is also the build without TLS
# whose refusal of https the tests check.
# The kernel's asm headers serve both word sizes, under the name that
# g++-multilib would give them. There is no 32-bit libidn2 either: the
# program refuses a host name outside ASCII there, as the tests expect.
stage_m32() {
    local asm_headers="$PWD/build-m32/asm-headers"
    mkdir -p "$asm_headers"
    ln -sfn /usr/include/x86_64-linux-gnu/asm "$asm_headers/asm"
    run_suite build-m32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-m32 -idirafter $asm_headers" \
        -DFETCHWICK_GTEST_SOURCE=/usr/src/googletest -DFETCHWICK_TLS=OFF -DFETCHWICK_PROGRAM_IDNA=OFF
}

stage_fuzz() {
    tests/fuzz/run.sh
}

# The same suite on a big-endian processor and on a second socket layer.
stage_s390x() {
    scripts/cross-test.sh s390x
}

stage_win64() {
    scripts/cross-test.sh win64
}

for stage in "${stages[@]}"; do
    "stage_$stage"
done
if (($# == 0)); then
    echo "All tests passed."
else
    echo "All tests of $* passed."
fi
