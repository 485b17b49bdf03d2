#!/usr/bin/env bash
# Tries the README's two commands as a new user would, on a fresh minimal
# Debian of this machine's release: a debootstrap root in build-fresh/ (made
# once, in build-fresh/base, and copied anew for every run), with Debian's
# stock /etc/hosts (localhost on both 127.0.0.1 and ::1), a /dev/shm of its
# own, /proc, /sys and /dev of the machine, only git and sudo added, and a
# git clone of this repository's committed HEAD in a 0700 home. There it runs
# scripts/demo.sh and then scripts/test.sh (with STAGE..., only those), with
# no standard input, and prints how long each took, what each installed
# (packages, download) and how much disk it took. Each run's root is
# build-fresh/root or build-fresh/user (made anew each time), its logs
# build-fresh/WHO-demo.log and build-fresh/WHO-test.log.
#
#   scripts/fresh-debian.sh root [STAGE...]   as root, the clone in /root
#   scripts/fresh-debian.sh user [STAGE...]   as a user with sudo, the clone
#                                             in their 0700 home
#
# It needs root (debootstrap, chroot, mounts) and installs debootstrap when
# missing (scripts/install.sh fresh-debian). The packages come from the
# mirror that the machine's apt sources name, read as it runs; the root
# takes the machine's apt sources and its Acquire settings (proxies and the
# like). All mounts are made in a mount namespace of the run's own and are
# undone at the end, and processes left in the root are stopped by their
# PID: nothing of the machine changes but build-fresh/. JOBS=N as for
# scripts/test.sh (default 4 here). Delete build-fresh/base to debootstrap
# again.
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)
area="$project/build-fresh"
base="$area/base"
jobs=${JOBS:-4}

usage() {
    echo "usage: scripts/fresh-debian.sh root|user [STAGE...]" >&2
    exit 2
}
(($# >= 1)) || usage
who=$1
shift
case $who in
    root | user) ;;
    *) usage ;;
esac
# A root of its own for each, so that both can run at once.
root="$area/$who"
if [ "$(id -u)" -ne 0 ]; then
    echo "scripts/fresh-debian.sh needs root (debootstrap, chroot and mounts)." >&2
    exit 1
fi

fail() {
    echo "scripts/fresh-debian.sh: $*" >&2
    exit 1
}

# The rest runs in a private mount namespace: every mount below is the run's
# own and goes with it, even when the run is killed.
if [ "${FRESH_DEBIAN_INSIDE:-}" != 1 ]; then
    "$project/scripts/install.sh" fresh-debian
    exec env FRESH_DEBIAN_INSIDE=1 unshare -m --propagation private "$0" "$who" "$@"
fi

# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || fail "/etc/os-release names no release codename"

# The first URI of an enabled "deb" entry of this release in the machine's
# sources, one-line or deb822.
mirror() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        case $file in
            *.sources)
                # Comment lines go whole: a blank line would end the entry.
                sed -e '/^[[:space:]]*#/d' -e 's/#.*//' "$file" | awk -v suite="$codename" '
                    BEGIN { RS = ""; FS = "\n" }
                    {
                        types = ""; uris = ""; suites = ""; enabled = "yes"
                        for (i = 1; i <= NF; i++) {
                            split($i, kv, ":"); key = tolower(kv[1]); value = substr($i, length(kv[1]) + 2)
                            if (key == "types") types = " " value " "
                            else if (key == "uris") uris = value
                            else if (key == "suites") suites = " " value " "
                            else if (key == "enabled") enabled = value
                        }
                        gsub(/[ \t]+/, " ", types); gsub(/[ \t]+/, " ", suites)
                        if (enabled !~ /no/ && index(types, " deb ") && index(suites, " " suite " ")) {
                            split(uris, list, " "); for (j in list) if (list[j] != "") { print list[j]; exit }
                        }
                    }'
                ;;
            *)
                sed -e 's/#.*//' "$file" | awk -v suite="$codename" '
                    $1 == "deb" {
                        i = 2
                        if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                        if ($(i + 1) == suite) { print $i; exit }
                    }'
                ;;
        esac
    done | head -n 1
}

# How long a step took, in seconds with one decimal.
now() { date +%s.%N; }
took() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

mkdir -p "$area"
if [ ! -f "$base/fetchwick-base.stamp" ]; then
    uri=$(mirror)
    [ -n "$uri" ] || fail "the machine's apt sources name no deb entry of $codename"
    rm -rf "$base"
    echo "==> debootstrap $codename into $base"
    start=$(now)
    debootstrap "$codename" "$base" "$uri" >"$area/debootstrap.log" 2>&1 || {
        tail -n 30 "$area/debootstrap.log" >&2
        fail "debootstrap failed (log: $area/debootstrap.log)"
    }
    date -u >"$base/fetchwick-base.stamp"
    echo "==> debootstrap: $(took "$start") s"
fi

mounts=()
pids_in_root() {
    local proc
    for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && echo "${proc#/proc/}"
    done
    return 0
}
cleanup() {
    local pid i
    # Processes the run left in the root (a server a test did not stop),
    # by their PID.
    for pid in $(pids_in_root); do
        kill "$pid" 2>/dev/null || true
    done
    sleep 1
    for pid in $(pids_in_root); do
        kill -9 "$pid" 2>/dev/null || true
    done
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount -l "${mounts[i]}" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "==> A fresh copy of the base in $root"
rm -rf "$root"
cp -a "$base" "$root"
rm -f "$root/fetchwick-base.stamp"

# Debian's stock hosts file, as the installer writes it.
host=$(hostname)
cat >"$root/etc/hosts" <<EOF
127.0.0.1	localhost
127.0.1.1	$host

# The following lines are desirable for IPv6 capable hosts
::1     localhost ip6-localhost ip6-loopback
ff02::1 ip6-allnodes
ff02::2 ip6-allrouters
EOF
echo "$host" >"$root/etc/hostname"
# The machine's apt sources (its release, updates and security suites) and
# the Acquire settings that its network needs; resolv.conf for the names.
rm -f "$root/etc/apt/sources.list"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && cp "$file" "$root$file"
done
apt-config dump | grep '^Acquire::' >"$root/etc/apt/apt.conf.d/00machine-acquire" || true
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

bind() {
    mount "$@"
    mounts+=("${!#}")
}
bind -t proc proc "$root/proc"
bind --rbind /sys "$root/sys"
bind --rbind /dev "$root/dev"
bind -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

echo "==> Installing git and sudo in the root"
start=$(now)
in_root bash -c 'apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y git sudo' \
    >"$area/$who-setup.log" 2>&1 || {
    tail -n 30 "$area/$who-setup.log" >&2
    fail "apt-get install git sudo failed in the root (log: $area/$who-setup.log)"
}
echo "==> git and sudo: $(took "$start") s"

if [ "$who" = root ]; then
    home=/root
    run_as=(/usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
else
    home=/home/tester
    in_root useradd --create-home --shell /bin/bash --groups sudo tester
    # sudo without a password: the commands run with no standard input.
    echo 'tester ALL=(ALL:ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/tester"
    chmod 440 "$root/etc/sudoers.d/tester"
    run_as=(/usr/sbin/runuser -u tester -- /usr/bin/env -i "HOME=$home" USER=tester LOGNAME=tester
        SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games)
fi
chmod 700 "$root$home"

head=$(git -C "$project" rev-parse HEAD)
echo "==> Cloning $head into $home/fetchwick"
git clone -q --no-hardlinks "$project" "$root$home/fetchwick"
git -C "$root$home/fetchwick" checkout -q --detach "$head"
if [ "$who" = user ]; then
    in_root chown -R tester:tester "$home/fetchwick"
fi

# The packages, the downloaded archives and the disk the root holds outside
# the clone.
packages() { in_root dpkg-query -W -f='${Status}\n' | grep -c ' installed$'; }
archives() { du -sb "$root/var/cache/apt/archives" | cut -f1; }
disk() {
    du -sxb --exclude="$root$home/fetchwick" --exclude="$root/var/cache/apt/archives" \
        --exclude="$root/tmp" "$root" | cut -f1
}
mb() { awk -v n="$1" 'BEGIN { printf "%.0f MB", n / 1000000 }'; }

run() {
    local what=$1 command=$2 start status=0 packages_before archives_before disk_before
    packages_before=$(packages)
    archives_before=$(archives)
    disk_before=$(disk)
    echo "==> As $who in $home/fetchwick: $command"
    start=$(now)
    chroot "$root" "${run_as[@]}" bash -c "cd ~/fetchwick && $command" </dev/null \
        >"$area/$who-$what.log" 2>&1 || status=$?
    echo "==> $what: exit $status, $(took "$start") s; installed $(($(packages) - packages_before))" \
        "packages, $(mb $(($(archives) - archives_before))) downloaded," \
        "$(mb $(($(disk) - disk_before))) more on disk; log: $area/$who-$what.log"
    tail -n 1 "$area/$who-$what.log" | cut -c 1-300
    return "$status"
}

status=0
run demo "scripts/demo.sh" || status=1
run test "JOBS=$jobs scripts/test.sh $*" || status=1
exit "$status"
