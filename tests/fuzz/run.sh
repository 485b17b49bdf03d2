#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one for
# a bounded time from a copy of its committed seed corpus (tests/fuzz/corpus/
# never grows). Any crash, failed check, leak, timeout, out-of-memory or
# sanitizer report fails the script; the input that caused it is left in
# build-fuzz/artifacts/ and the fuzzer's log in build-fuzz/logs/.
#
#   FUZZ_SECONDS=N tests/fuzz/run.sh     N seconds per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-20}
build=build-fuzz
# target:longest input. Chunk inputs go past readLine's 65536-character
# limit; a response input is a story the target writes the server's bytes
# from, long ones included; the matcher's patterns stay short (its search is
# exponential by design; the target skips inputs over its own work bound as
# well).
targets=(url_fuzz:4096 wildcard_fuzz:256 response_fuzz:4096 chunk_fuzz:140000)
# libFuzzer's own bound is max_total_time; this one catches a fuzzer that
# stops answering altogether.
grace=120

# The targets link no real TLS layer: their socket layer is in memory, and
# their sessions pass its bytes as they are (tests/fuzz/fake_tls.cc).
CXX=clang++ cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DFETCHWICK_TLS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFETCHWICK_FUZZ=ON -DFETCHWICK_TESTS=OFF -DFETCHWICK_WERROR=ON
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]%%:*}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts" "$build/logs"
# The response target keeps its output file and console in a directory here.
export TMPDIR=$work
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=0
for entry in "${targets[@]}"; do
    target=${entry%%:*}
    length=${entry##*:}
    cp -r "tests/fuzz/corpus/${target%_fuzz}" "$work/$target"
    dictionary=()
    [ -f "tests/fuzz/${target%_fuzz}.dict" ] && dictionary=(-dict="tests/fuzz/${target%_fuzz}.dict")
    log="$build/logs/$target.log"
    if timeout $((seconds + grace)) "$build/$target" "$work/$target" "${dictionary[@]}" \
        -max_total_time="$seconds" -max_len="$length" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$PWD/$build/artifacts/$target-" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "$target: ${runs:-?} inputs in ${seconds} s, no failure"
    else
        failed=1
        echo "$target: FAILED (log: $log, input: $build/artifacts/)"
        tail -n 60 "$log"
    fi
done
exit "$failed"
