#!/usr/bin/env bash
# Runs a command with Debian's stock /etc/hosts in place of the machine's, as
# the installer writes it: `localhost` on 127.0.0.1 and on ::1. The file is
# bind-mounted over /etc/hosts in a mount namespace of the command's own, so
# the machine's file and every other process are left as they are. For the
# tests that name `localhost`, on a machine whose hosts file has only the
# IPv4 line:
#
#   scripts/stock-hosts.sh ctest --test-dir build -j 4
#
# It needs root (or the right to make a mount namespace).
set -euo pipefail
if (($# == 0)); then
    echo "usage: scripts/stock-hosts.sh COMMAND [ARG...]" >&2
    exit 2
fi
hosts=$(mktemp)
trap 'rm -f "$hosts"' EXIT
cat >"$hosts" <<HOSTS
127.0.0.1	localhost
127.0.1.1	$(hostname)

# The following lines are desirable for IPv6 capable hosts
::1     localhost ip6-localhost ip6-loopback
ff02::1 ip6-allnodes
ff02::2 ip6-allrouters
HOSTS
chmod 644 "$hosts"
# Not exec: the trap removes the file once the command has ended.
unshare -m --propagation private bash -c 'mount --bind "$1" /etc/hosts && shift && exec "$@"' \
    bash "$hosts" "$@"
