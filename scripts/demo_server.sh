# Starts the project's loopback file server (build/demo_server) for the demo
# and the package check. Source this file, then:
#   start_demo_server DIR SIZE [--cut-first]
# makes DIR/original (the SIZE bytes it serves) and sets demo_server_pid and
# demo_server_port; stop_demo_server stops it by its PID. The caller traps
# EXIT to call stop_demo_server. demo_server_binary names the server of
# another build directory (default build/demo_server).

demo_server_pid=""
demo_server_port=""

start_demo_server() {
    local dir=$1 size=$2
    shift 2
    rm -f "$dir/port"
    "${demo_server_binary:-$(dirname "${BASH_SOURCE[0]}")/../build/demo_server}" --size "$size" \
        --original "$dir/original" --port-file "$dir/port" "$@" &
    demo_server_pid=$!
    # The server writes its port once it listens; wait for it, 10 s at most.
    local tries
    for ((tries = 0; tries < 100; tries++)); do
        if [ -s "$dir/port" ]; then
            demo_server_port=$(cat "$dir/port")
            return 0
        fi
        kill -0 "$demo_server_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "The demo server did not start." >&2
    stop_demo_server
    return 1
}

stop_demo_server() {
    if [ -n "$demo_server_pid" ]; then
        kill "$demo_server_pid" 2>/dev/null || true
        wait "$demo_server_pid" 2>/dev/null || true
        demo_server_pid=""
    fi
}
