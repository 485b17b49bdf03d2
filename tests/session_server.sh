#!/usr/bin/env bash
# The scripted TLS server (tests/tls_server.py) that the platform layer's
# session test (src/platform/tls_session_test.cc) talks to, started and
# stopped as a CTest fixture, so that a test binary of any platform (a
# Windows one under Wine included) finds it on loopback:
#
#   tests/session_server.sh start DIR CA_DIR   serves on a free port of
#                                              127.0.0.1, written into DIR/port,
#                                              with CA_DIR's "good" chain
#   tests/session_server.sh stop DIR           ends it by the PID in DIR/ready
#
# Every connection gets the same short response, then the TLS close.
set -euo pipefail

action=${1:?usage: tests/session_server.sh start DIR CA_DIR | stop DIR}
dir=${2:?usage: tests/session_server.sh start DIR CA_DIR | stop DIR}
here=$(cd "$(dirname "$0")" && pwd)

case "$action" in
    start)
        ca=${3:?usage: tests/session_server.sh start DIR CA_DIR}
        rm -rf "$dir"
        mkdir -p "$dir"
        printf 'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello' >"$dir/response"
        setsid python3 "$here/tls_server.py" 0 "$ca/good.pem" "$ca/good.key" "$dir/response" \
            close_notify "$dir" </dev/null >"$dir/console.log" 2>&1 &
        pid=$!
        for _ in $(seq 100); do
            if [ -s "$dir/port" ] && [ "$(cat "$dir/ready" 2>/dev/null)" = "$pid" ]; then
                exit 0
            fi
            if ! kill -0 "$pid" 2>/dev/null; then
                cat "$dir/console.log" >&2
                exit 1
            fi
            sleep 0.1
        done
        echo "tls_server.py did not start" >&2
        kill "$pid"
        exit 1
        ;;
    stop)
        if [ -f "$dir/ready" ]; then
            kill "$(cat "$dir/ready")" 2>/dev/null || true
        fi
        ;;
    *)
        echo "usage: tests/session_server.sh start DIR CA_DIR | stop DIR" >&2
        exit 2
        ;;
esac
