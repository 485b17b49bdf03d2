#!/usr/bin/env bash
# The fetchwick benchmark: fetchwick against its floor probe, curl, wget and,
# when installed, aria2c, on loopback; and fetchwick against curl over https.
#
#   bench/run.sh [ROUNDS]        # ROUNDS per case, default 3 (a few minutes)
#
# It installs nothing. It needs nginx, curl, wget, cmake, a C compiler (CC,
# default cc), script and cmp (util-linux, diffutils), openssl (the https
# case's certificate, made by tests/make_test_ca.sh), python3 for the report,
# and for the per-byte figure perf with working hardware counters or else
# valgrind; aria2c is used when present. On Debian:
#   apt-get install nginx-light curl wget cmake g++ libssl-dev openssl python3 valgrind aria2
#
# What it does: builds fetchwick in Release (-O2) in build-bench/ (or takes
# the binary named by BENCH_FETCHWICK); builds bench/floor_probe.c, which
# makes only the system calls that fetchwick's receive and console rules
# require, and bench/repeat.c, which runs a command and reports its wall time,
# CPU times and peak RSS from wait4; starts nginx on 127.0.0.1 on a free port
# with a temporary configuration, serving random files from a tmpfs directory
# (/dev/shm, or BENCH_TMP), over plain HTTP and on a second port over TLS with
# a certificate of a throwaway CA that both https clients trust; and downloads
# into the same tmpfs. Each case runs
# every tool once per round, interleaved (A B C A B C ...); every download is
# compared with its source (cmp) and with what nginx logged it sent. The raw
# figures go into the work space (results.tsv, profile.tsv, meta.tsv), and
# bench/report.py prints the Markdown report from them on standard output:
# medians per fetch, each tool's ratio to fetchwick, the targets, and the
# instructions per byte of the body copy.
# BENCH_KEEP=1 keeps the work space for a look afterwards.
set -euo pipefail

rounds=${1:-3}
if ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: bench/run.sh [ROUNDS]" >&2
    exit 2
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build-bench
cc=${CC:-cc}

readonly small_count=200   # fetches per measurement of the 1 KiB file
readonly kib=1024
readonly mib=$((1024 * kib))
readonly gib=$((1024 * mib))

note() { printf '%s\n' "$*" >&2; }
die() {
    note "bench/run.sh: $*"
    exit 1
}

# --- What it needs -----------------------------------------------------------
missing=()
for tool in nginx curl wget cmake script cmp awk openssl python3 "$cc"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]})); then
    die "missing: ${missing[*]} (Debian: apt-get install nginx-light curl wget cmake g++ libssl-dev openssl util-linux diffutils python3)"
fi
tools=(fetchwick floor curl wget)
if command -v aria2c >/dev/null 2>&1; then
    tools+=(aria2c)
else
    note "aria2c not found: left out (apt-get install aria2 to include it)"
fi
# Hardware counters first; in a VM they are often missing, then callgrind.
profiler=none
if command -v perf >/dev/null 2>&1 &&
    perf stat -x, -e instructions:u true 2>&1 >/dev/null | grep -q '^[0-9]'; then
    profiler=perf
elif command -v valgrind >/dev/null 2>&1; then
    profiler=callgrind
else
    note "neither perf with hardware counters nor valgrind: no per-byte instruction count"
fi

# --- Work space on tmpfs -----------------------------------------------------
tmp_base=${BENCH_TMP:-/dev/shm}
[ "$(stat -f -c %T "$tmp_base" 2>/dev/null)" = tmpfs ] ||
    die "$tmp_base is not a tmpfs; set BENCH_TMP to a tmpfs directory"
free_kib=$(df -Pk "$tmp_base" | awk 'NR == 2 { print $4 }')
((free_kib > 3 * gib / kib)) || die "$tmp_base needs 3 GiB free"

work=$(mktemp -d "$tmp_base/fetchwick-bench.XXXXXX")
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill -TERM "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    if [ -n "${BENCH_KEEP:-}" ]; then
        note "work space kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# nginx's workers drop to an unprivileged user when it runs as root.
chmod 755 "$work"
mkdir -p "$work/www" "$work/nginx" "$work/bin"
for tool in "${tools[@]}"; do mkdir -p "$work/dl/$tool"; done

# --- Build -------------------------------------------------------------------
# BENCH_FETCHWICK names a fetchwick binary to measure instead of building one.
if [ -n "${BENCH_FETCHWICK:-}" ]; then
    fetchwick=$(cd "$(dirname "$BENCH_FETCHWICK")" && pwd)/$(basename "$BENCH_FETCHWICK")
    [ -x "$fetchwick" ] || die "BENCH_FETCHWICK=$BENCH_FETCHWICK is not an executable"
    build_note="$fetchwick"
else
    note "building fetchwick (Release) in $build"
    { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFETCHWICK_TESTS=OFF &&
        cmake --build "$build" --target fetchwick -j "$(nproc)"; } >"$work/build.log" 2>&1 ||
        die "the build failed: $(tail -n 20 "$work/build.log")"
    fetchwick=$build/fetchwick
    build_note="Release build (-O2) in build-bench/"
fi
# The floor probe prints the banner and sends the User-agent line of the
# fetchwick it is measured against, so it takes that program's version.
fetchwick_banner=$("$fetchwick" 2>/dev/null | head -n 1 || true)
version=${fetchwick_banner#Fetchwick v}
[ -n "$version" ] && [ "$version" != "$fetchwick_banner" ] ||
    die "$fetchwick printed no banner ('$fetchwick_banner')"
"$cc" -O2 -Wall -Wextra -DFETCHWICK_VERSION="\"$version\"" -o "$work/bin/floor_probe" \
    "$repo/bench/floor_probe.c"
"$cc" -O2 -Wall -Wextra -o "$work/bin/repeat" "$repo/bench/repeat.c"
floor=$work/bin/floor_probe
repeat=$work/bin/repeat

# --- Files -------------------------------------------------------------------
note "generating 1 KiB, 64 MiB, 256 MiB and 1 GiB of random bytes"
head -c "$kib" /dev/urandom >"$work/www/f1k"
head -c $((64 * mib)) /dev/urandom >"$work/www/f64m"
head -c $((256 * mib)) /dev/urandom >"$work/www/f256m"
head -c "$gib" /dev/urandom >"$work/www/f1g"
chmod -R a+rX "$work/www"
# The https case's CA and server certificate (for 127.0.0.1).
bash "$repo/tests/make_test_ca.sh" "$work/ca" >"$work/ca.log" 2>&1 ||
    die "making the test CA failed: $(tail -n 3 "$work/ca.log")"
chmod -R a+rX "$work/ca"

# --- nginx -------------------------------------------------------------------
temp_paths=""
for module in client_body proxy fastcgi uwsgi scgi; do
    if [ "$module" = client_body ] || ! nginx -V 2>&1 | grep -q -- "--without-http_${module}_module"; then
        temp_paths+="    ${module}_temp_path $work/nginx/${module}_temp;"$'\n'
    fi
done
# Plain HTTP on port, TLS on port + 1 (nginx's TLS defaults, sendfile off
# there by nature).
start_nginx() {
    local port=$1
    cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
    log_format bench '\$status \$body_bytes_sent';
    access_log $work/nginx/access.log bench;
$temp_paths    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    server {
        listen 127.0.0.1:$port;
        listen 127.0.0.1:$((port + 1)) ssl;
        ssl_certificate $work/ca/good.pem;
        ssl_certificate_key $work/ca/good.key;
        root $work/www;
    }
}
EOF
    nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" </dev/null \
        >>"$work/nginx/stdout.log" 2>&1 &
    nginx_pid=$!
    for _ in $(seq 50); do
        kill -0 "$nginx_pid" 2>/dev/null || break
        if curl -q -s -o "$work/probe" "http://127.0.0.1:$port/f1k" && cmp -s "$work/probe" "$work/www/f1k" &&
            curl -q -s --cacert "$work/ca/ca.pem" -o "$work/probe" "https://127.0.0.1:$((port + 1))/f1k" &&
            cmp -s "$work/probe" "$work/www/f1k"; then
            return 0
        fi
        sleep 0.1
    done
    kill -TERM "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
    return 1
}
port=""
for _ in $(seq 10); do
    candidate=$((20000 + RANDOM % 40000))
    if start_nginx "$candidate"; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || die "nginx did not start; see its log: $(tail -n 3 "$work/nginx/error.log" 2>/dev/null)"
note "nginx (pid $nginx_pid) serving on 127.0.0.1:$port, with TLS on $((port + 1))"
plain_base=http://127.0.0.1:$port
tls_base=https://127.0.0.1:$((port + 1))
base=$plain_base

# --- Measuring ---------------------------------------------------------------
results=$work/results.tsv
: >"$results"

# The command line of `tool` fetching `url` into `out` (a name in the tool's
# own download directory). `resume` is 1 to continue a partial file, `quiet` 1
# to silence the peers' progress meters (fetchwick and the floor probe have no
# such switch; their console goes to /dev/null or a pty instead).
command_for() {
    local tool=$1 url=$2 out=$3 resume=$4 quiet=$5
    case $tool in
    fetchwick) cmd=("$fetchwick" "$url" -o "$out") ;;
    floor) cmd=("$floor" "$url" "$out") ;;
    curl)
        cmd=(curl -q --cacert "$work/ca/ca.pem")
        ((quiet)) && cmd+=(-s -S)
        ((resume)) && cmd+=(-C -)
        cmd+=(-o "$out" "$url")
        ;;
    wget)
        cmd=(wget --no-config)
        ((quiet)) && cmd+=(-q)
        ((resume)) && cmd+=(-c)
        cmd+=(-O "$out" "$url")
        ;;
    aria2c)
        cmd=(aria2c --no-conf --allow-overwrite=true --auto-file-renaming=false -o "$out")
        ((quiet)) && cmd+=(-q)
        ((resume)) && cmd+=(-c)
        cmd+=("$url")
        ;;
    esac
}

# measure CASE TOOL FILE COUNT MODE CONSOLE
#   MODE fresh: no output file before each fetch; resume: the first half of
#   FILE is there. CONSOLE null or pty.
measure() {
    local case_name=$1 tool=$2 file=$3 count=$4 mode=$5 console=$6
    local src=$work/www/$file dir=$work/dl/$tool out=$file
    local size resume=0 quiet=1 remove=$out expect
    size=$(stat -c %s "$src")
    expect=$size
    rm -f "$dir/$out" "$dir/$out.aria2"
    if [ "$mode" = resume ]; then
        resume=1
        remove=-
        head -c $((size / 2)) "$src" >"$dir/$out"
        expect=$((size - size / 2))
    fi
    [ "$console" = pty ] && quiet=0
    command_for "$tool" "$base/$file" "$out" "$resume" "$quiet"
    local report=$work/report log_lines
    rm -f "$report"
    log_lines=$(wc -l <"$work/nginx/access.log")
    local run_line
    run_line=$(printf '%q ' "$repeat" "$count" "$report" "$remove" "${cmd[@]}")
    if [ "$console" = pty ]; then
        (cd "$dir" && script -q -e -c "$run_line" /dev/null) </dev/null >/dev/null 2>"$work/stderr.log" ||
            die "$tool failed on $case_name: $(tail -n 3 "$work/stderr.log")"
    else
        (cd "$dir" && eval "$run_line") </dev/null >/dev/null 2>"$work/stderr.log" ||
            die "$tool failed on $case_name: $(tail -n 3 "$work/stderr.log")"
    fi
    cmp -s "$dir/$out" "$src" || die "$tool on $case_name: the download differs from the file served"
    # nginx's word on what went out: COUNT answers, each of the expected size.
    # aria2c resumes in its own way (a first GET it drops after a piece, then
    # a range from a piece boundary): for it only the last answer counts.
    local sent status=200
    [ "$mode" = resume ] && status=206
    if [ "$tool" = aria2c ]; then
        sent=$(tail -n +$((log_lines + 1)) "$work/nginx/access.log" |
            awk -v status="$status" -v count="$count" 'END { print ($1 == status && NR >= count) ? "ok" : "bad" }')
        [ "$sent" = ok ] || die "$tool on $case_name: nginx did not log the expected answer"
    else
        sent=$(tail -n +$((log_lines + 1)) "$work/nginx/access.log" |
            awk -v want="$expect" -v status="$status" \
                '$1 == status && $2 == want { good++ } END { print good + 0 " " NR }')
        [ "$sent" = "$count $count" ] ||
            die "$tool on $case_name: nginx logged '$sent' (good, all) answers for $count fetches of $expect bytes"
    fi
    rm -f "$dir/$out" "$dir/$out.aria2"
    local wall user sys rss
    read -r wall user sys rss <"$report"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$case_name" "$tool" "$count" "$expect" \
        "$wall" "$user" "$sys" "$rss" >>"$results"
}

# run_case CASE FILE COUNT MODE CONSOLE [TOOL...]: every tool, or those named.
run_case() {
    local case_name=$1 file=$2 count=$3 mode=$4 console=$5 round tool
    shift 5
    local case_tools=("${tools[@]}")
    (($# > 0)) && case_tools=("$@")
    for round in $(seq "$rounds"); do
        note "  $case_name: round $round of $rounds"
        for tool in "${case_tools[@]}"; do
            measure "$case_name" "$tool" "$file" "$count" "$mode" "$console"
        done
    done
}

note "measuring, $rounds round(s) per case"
run_case "1 KiB x$small_count" f1k "$small_count" fresh null
run_case "64 MiB" f64m 1 fresh null
run_case "1 GiB" f1g 1 fresh null
run_case "1 GiB, resume 2nd half" f1g 1 resume null
run_case "64 MiB, console on a pty" f64m 1 fresh pty
# fetchwick paired with curl over TLS; fetchwick finds the CA through
# SSL_CERT_FILE, curl through --cacert.
readonly tls_case="256 MiB over https"
base=$tls_base
export SSL_CERT_FILE=$work/ca/ca.pem
run_case "$tls_case" f256m 1 fresh null fetchwick curl
unset SSL_CERT_FILE
base=$plain_base

# --- Instructions per byte ---------------------------------------------------
# One 64 MiB fetch each of fetchwick and the floor probe, console to
# /dev/null, counted with perf's user-space counters or, without them, with
# callgrind, which also tells the functions apart. Lines of profile.tsv:
#   tool instructions cycles(0 under callgrind)
profile=$work/profile.tsv
: >"$profile"
if [ "$profiler" != none ]; then
    note "counting instructions with $profiler (64 MiB)"
    for tool in fetchwick floor; do
        dir=$work/dl/$tool
        rm -f "$dir/f64m"
        command_for "$tool" "$base/f64m" f64m 0 1
        if [ "$profiler" = perf ]; then
            (cd "$dir" && perf stat -x, -o "$work/perf.csv" -e instructions:u,cycles:u -- "${cmd[@]}") \
                </dev/null >/dev/null 2>&1 || die "perf stat of $tool failed"
            awk -F, -v t="$tool" '$3 ~ /^instructions/ { i = $1 } $3 ~ /^cycles/ { c = $1 }
                END { print t "\t" i + 0 "\t" c + 0 }' "$work/perf.csv" >>"$profile"
        else
            (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$tool" \
                "${cmd[@]}") </dev/null >/dev/null 2>"$work/valgrind.log" ||
                die "callgrind run of $tool failed: $(tail -n 3 "$work/valgrind.log")"
            awk -v t="$tool" '/^(summary|totals):/ { print t "\t" $2 "\t0"; exit }' \
                "$work/callgrind.$tool" >>"$profile"
        fi
        cmp -s "$dir/f64m" "$work/www/f64m" || die "$tool under $profiler: the download differs"
        rm -f "$dir/f64m"
    done
fi

# --- Report ------------------------------------------------------------------
# What the report needs to know of the run, besides the figures above; the
# statistics and the tables are bench/report.py's.
if [ "$profiler" = callgrind ]; then
    callgrind_annotate "$work/callgrind.fetchwick" >"$work/callgrind.txt" 2>/dev/null || true
fi
peers="$(curl --version | head -n 1 | cut -d' ' -f1-2), $(wget --version | head -n 1 | cut -d' ' -f1-3)"
command -v aria2c >/dev/null 2>&1 && peers+=", $(aria2c --version | head -n 1)"
{
    printf 'rounds\t%s\n' "$rounds"
    printf 'revision\t%s\n' "$(git -C "$repo" describe --always --dirty 2>/dev/null || echo "no commit yet")"
    printf 'fetchwick\t%s\n' "$fetchwick_banner"
    printf 'build\t%s\n' "$build_note"
    printf 'cc\t%s\n' "$("$cc" --version | head -n 1)"
    printf 'peers\t%s\n' "$peers"
    printf 'nginx\t%s\n' "$(nginx -v 2>&1 | sed 's/.*nginx\///')"
    printf 'profiler\t%s\n' "$profiler"
    printf 'tools\t%s\n' "${tools[*]}"
    printf 'small_case\t%s\n' "1 KiB x$small_count"
    printf 'tls_case\t%s\n' "$tls_case"
} >"$work/meta.tsv"
python3 "$repo/bench/report.py" "$work"
