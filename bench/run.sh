#!/usr/bin/env bash
# The fetchwick benchmark: fetchwick against curl and wget on loopback, with
# the console where users have it; and fetchwick against curl over https.
#
#   bench/run.sh [ROUNDS]        # ROUNDS per case, default 5 (a few minutes)
#
# It installs nothing; `scripts/install.sh bench` installs what it needs
# (nginx, curl, wget, tmux, valgrind, cmake, a C compiler, libssl-dev,
# openssl for the https case's certificate (tests/make_test_ca.sh), python3;
# CC names the compiler, default cc).
#
# What it does: builds fetchwick in Release (-O2) in build-bench/ (or takes
# the binary named by BENCH_FETCHWICK) and bench/repeat.c, which runs a
# command and reports its wall time, CPU times and peak RSS from wait4;
# starts nginx on 127.0.0.1 on a free port with a temporary configuration,
# serving random files from a tmpfs directory (/dev/shm, or BENCH_TMP), over
# plain HTTP and on a second port over TLS with a certificate of a throwaway
# CA that both https clients trust; and downloads into the same tmpfs. Each case runs every tool once per round,
# interleaved (A B C A B C ...); every download is compared with its source
# (cmp) and with what nginx logged it sent. The cases:
#
#   1 KiB x200           200 fetches of 1 KiB, console to /dev/null
#   256 MiB, /dev/null   console to /dev/null
#   256 MiB, pipe        console (standard output and error) into a pipe
#                        that `cat > /dev/null` reads
#   256 MiB, terminal    in a detached tmux session of 120x30, the whole run
#                        timed from inside the pane
#   256 MiB over https   fetchwick and curl, console to /dev/null
#   256 MiB behind a redirect
#                        fetchwick directly and fetchwick -L through one
#                        redirect of nginx (`return 302`), paired, console to
#                        /dev/null
#
# In the /dev/null cases the peers run quiet (-s, -q); in the pipe and on the
# terminal every tool shows its own progress. Then callgrind counts
# fetchwick's instructions per body byte on 64 MiB, plain from nginx and
# chunked in 8 KiB chunks from bench/chunked_server.py. The raw figures go
# into the work space (results.tsv, profile.tsv, meta.tsv), and
# bench/report.py prints the Markdown report from them on standard output:
# medians per fetch, each tool's ratio to fetchwick, and the targets, with
# the instructions per byte outside the progress line's formatting as well:
# that part follows the run's timing under valgrind, the rest does not.
# BENCH_KEEP=1 keeps the work space for a look afterwards.
set -euo pipefail

rounds=${1:-5}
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
readonly large=256m        # the large file's name: 256 MiB
readonly profiled=64m      # the file counted by callgrind: 64 MiB
readonly chunk=8192        # the chunk size of the chunked case

note() { printf '%s\n' "$*" >&2; }
die() {
    note "bench/run.sh: $*"
    exit 1
}

# --- What it needs -----------------------------------------------------------
missing=()
for tool in nginx curl wget tmux cmake cmp awk openssl python3 "$cc"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if ((${#missing[@]})); then
    die "missing: ${missing[*]} (scripts/install.sh bench installs them)"
fi
tools=(fetchwick curl wget)
profiler=none
if command -v valgrind >/dev/null 2>&1; then
    profiler=callgrind
else
    note "valgrind not found: no instruction count (scripts/install.sh bench installs it)"
fi

# --- Work space on tmpfs -----------------------------------------------------
tmp_base=${BENCH_TMP:-/dev/shm}
[ "$(stat -f -c %T "$tmp_base" 2>/dev/null)" = tmpfs ] ||
    die "$tmp_base is not a tmpfs; set BENCH_TMP to a tmpfs directory"
free_kib=$(df -Pk "$tmp_base" | awk 'NR == 2 { print $4 }')
((free_kib > 1536 * mib / kib)) || die "$tmp_base needs 1.5 GiB free"

work=$(mktemp -d "$tmp_base/fetchwick-bench.XXXXXX")
nginx_pid=""
chunked_pid=""
tmux_runs=0  # each terminal run has a tmux server of its own: $work/tmux.N.sock
cleanup() {
    for pid in "$nginx_pid" "$chunked_pid"; do
        if [ -n "$pid" ]; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    # Only tmux servers of this run's own sockets, should one be left.
    for socket in "$work"/tmux.*.sock; do
        [ -S "$socket" ] && tmux -S "$socket" kill-server 2>/dev/null || true
    done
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
for tool in "${tools[@]}" fetchwick-L; do mkdir -p "$work/dl/$tool"; done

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
fetchwick_banner=$("$fetchwick" 2>/dev/null | head -n 1 || true)
case $fetchwick_banner in
Fetchwick\ v*) ;;
*) die "$fetchwick printed no banner ('$fetchwick_banner')" ;;
esac
"$cc" -O2 -Wall -Wextra -o "$work/bin/repeat" "$repo/bench/repeat.c"
repeat=$work/bin/repeat

# --- Files -------------------------------------------------------------------
note "generating 1 KiB, 64 MiB and 256 MiB of random bytes"
head -c "$kib" /dev/urandom >"$work/www/f1k"
head -c $((64 * mib)) /dev/urandom >"$work/www/f$profiled"
head -c $((256 * mib)) /dev/urandom >"$work/www/f$large"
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
    cat >"$work/nginx/nginx.conf" <<CONF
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
        location ~ ^/moved/(.*)\$ {
            return 302 /\$1;
        }
    }
}
CONF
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
# own download directory); `quiet` 1 silences the peers' progress (fetchwick
# has no such switch; its console goes where the case sends it). The tool
# fetchwick-L is fetchwick with -L, asking for url behind one redirect.
command_for() {
    local tool=$1 url=$2 out=$3 quiet=$4
    case $tool in
    fetchwick) cmd=("$fetchwick" "$url" -o "$out") ;;
    fetchwick-L) cmd=("$fetchwick" "${url%/*}/moved/${url##*/}" -L -o "$out") ;;
    curl)
        cmd=(curl -q --cacert "$work/ca/ca.pem")
        ((quiet)) && cmd+=(-s -S)
        cmd+=(-o "$out" "$url")
        ;;
    wget)
        cmd=(wget --no-config)
        ((quiet)) && cmd+=(-q)
        cmd+=(-O "$out" "$url")
        ;;
    esac
}

# Runs the shell line `run_line` in `dir` in a new detached tmux session of
# 120x30, with a tmux server of its own, and waits until it has ended; its
# exit code is the line's.
run_on_terminal() {
    local dir=$1 run_line=$2 script socket
    tmux_runs=$((tmux_runs + 1))
    socket=$work/tmux.$tmux_runs.sock
    script="cd $(printf %q "$dir") && $run_line; echo \$? >$(printf %q "$work/tmux.rc");"
    script+=" tmux -S $(printf %q "$socket") wait-for -S fetchwick-bench"
    rm -f "$work/tmux.rc"
    tmux -S "$socket" -f /dev/null new-session -d -x 120 -y 30 bash -c "$script"
    tmux -S "$socket" wait-for fetchwick-bench
    [ "$(cat "$work/tmux.rc" 2>/dev/null)" = 0 ]
}

# measure CASE TOOL FILE COUNT CONSOLE
#   CONSOLE null, pipe or terminal.
measure() {
    local case_name=$1 tool=$2 file=$3 count=$4 console=$5
    local src=$work/www/$file dir=$work/dl/$tool out=$file
    local size quiet=1
    size=$(stat -c %s "$src")
    rm -f "$dir/$out"
    [ "$console" != null ] && quiet=0
    command_for "$tool" "$base/$file" "$out" "$quiet"
    local report=$work/report log_lines run_line failed=0
    rm -f "$report"
    log_lines=$(wc -l <"$work/nginx/access.log")
    run_line=$(printf '%q ' "$repeat" "$count" "$report" "$out" "${cmd[@]}")
    case $console in
    null) (cd "$dir" && eval "$run_line") </dev/null >/dev/null 2>"$work/stderr.log" || failed=1 ;;
    pipe) (cd "$dir" && eval "$run_line") </dev/null 2>&1 | cat >/dev/null || failed=1 ;;
    terminal) run_on_terminal "$dir" "$run_line" || failed=1 ;;
    esac
    ((failed == 0)) || die "$tool failed on $case_name: $(tail -n 3 "$work/stderr.log" 2>/dev/null)"
    [ -s "$report" ] || die "$tool on $case_name: no figures came back"
    cmp -s "$dir/$out" "$src" || die "$tool on $case_name: the download differs from the file served"
    # nginx's word on what went out: COUNT answers, each of the whole file,
    # and for fetchwick-L as many redirects before them.
    local sent answers=$count
    [ "$tool" = fetchwick-L ] && answers=$((2 * count))
    sent=$(tail -n +$((log_lines + 1)) "$work/nginx/access.log" |
        awk -v want="$size" '$1 == 200 && $2 == want { good++ } END { print good + 0 " " NR }')
    [ "$sent" = "$count $answers" ] ||
        die "$tool on $case_name: nginx logged '$sent' (good, all) answers for $count fetches of $size bytes"
    rm -f "$dir/$out"
    local wall user sys rss
    read -r wall user sys rss <"$report"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$case_name" "$tool" "$count" "$size" \
        "$wall" "$user" "$sys" "$rss" >>"$results"
}

# run_case CASE FILE COUNT CONSOLE [TOOL...]: every tool, or those named.
run_case() {
    local case_name=$1 file=$2 count=$3 console=$4 round tool
    shift 4
    local case_tools=("${tools[@]}")
    (($# > 0)) && case_tools=("$@")
    for round in $(seq "$rounds"); do
        note "  $case_name: round $round of $rounds"
        for tool in "${case_tools[@]}"; do
            measure "$case_name" "$tool" "$file" "$count" "$console"
        done
    done
}

note "measuring, $rounds round(s) per case"
run_case "1 KiB x$small_count" f1k "$small_count" null
run_case "256 MiB, /dev/null" "f$large" 1 null
run_case "256 MiB, pipe" "f$large" 1 pipe
run_case "256 MiB, terminal" "f$large" 1 terminal
# fetchwick paired with curl over TLS; fetchwick finds the CA through
# SSL_CERT_FILE, curl through --cacert.
readonly tls_case="256 MiB over https"
base=$tls_base
export SSL_CERT_FILE=$work/ca/ca.pem
run_case "$tls_case" "f$large" 1 null fetchwick curl
unset SSL_CERT_FILE
base=$plain_base
# What one hop costs: the same download directly and behind a redirect,
# interleaved.
readonly redirect_case="256 MiB behind a redirect"
run_case "$redirect_case" "f$large" 1 null fetchwick fetchwick-L

# --- Instructions per byte ---------------------------------------------------
# One 64 MiB fetch of fetchwick under callgrind, console to /dev/null, for
# each coding. Lines of profile.tsv: coding, instructions, body bytes.
profile=$work/profile.tsv
: >"$profile"
if [ "$profiler" = callgrind ]; then
    python3 "$repo/bench/chunked_server.py" "$work/www/f$profiled" "$chunk" >"$work/chunked.port" &
    chunked_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/chunked.port" ] && break
        sleep 0.1
    done
    chunked_port=$(head -n 1 "$work/chunked.port")
    [ -n "$chunked_port" ] || die "bench/chunked_server.py did not start"
    dir=$work/dl/fetchwick
    for coding in plain chunked; do
        note "counting instructions with callgrind (64 MiB, $coding)"
        url=$base/f$profiled
        [ "$coding" = chunked ] && url=http://127.0.0.1:$chunked_port/f$profiled
        rm -f "$dir/f$profiled"
        (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$coding" \
            "$fetchwick" "$url" -o "f$profiled") </dev/null >/dev/null 2>"$work/valgrind.log" ||
            die "callgrind run ($coding) failed: $(tail -n 3 "$work/valgrind.log")"
        cmp -s "$dir/f$profiled" "$work/www/f$profiled" || die "under callgrind ($coding): the download differs"
        awk -v c="$coding" -v size=$((64 * mib)) '/^(summary|totals):/ { print c "\t" $2 "\t" size; exit }' \
            "$work/callgrind.$coding" >>"$profile"
        callgrind_annotate "$work/callgrind.$coding" >"$work/callgrind.$coding.txt" 2>/dev/null || true
        rm -f "$dir/f$profiled"
    done
fi

# --- Report ------------------------------------------------------------------
# What the report needs to know of the run, besides the figures above; the
# statistics and the tables are bench/report.py's.
peers="$(curl --version | head -n 1 | cut -d' ' -f1-2), $(wget --version | head -n 1 | cut -d' ' -f1-3)"
{
    printf 'rounds\t%s\n' "$rounds"
    printf 'revision\t%s\n' "$(git -C "$repo" describe --always --dirty 2>/dev/null || echo "no commit yet")"
    printf 'fetchwick\t%s\n' "$fetchwick_banner"
    printf 'build\t%s\n' "$build_note"
    printf 'cc\t%s\n' "$("$cc" --version | head -n 1)"
    printf 'peers\t%s\n' "$peers"
    printf 'nginx\t%s\n' "$(nginx -v 2>&1 | sed 's/.*nginx\///')"
    printf 'tmux\t%s\n' "$(tmux -V)"
    printf 'profiler\t%s\n' "$profiler"
    printf 'tools\t%s\n' "${tools[*]} fetchwick-L"
    printf 'small_case\t%s\n' "1 KiB x$small_count"
    printf 'tls_case\t%s\n' "$tls_case"
    printf 'redirect_case\t%s\n' "$redirect_case"
} >"$work/meta.tsv"
python3 "$repo/bench/report.py" "$work"
