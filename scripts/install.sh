#!/usr/bin/env bash
# The one install step of the scripts: installs from Debian what the named
# stages need (scripts/packages.list) and is not installed yet, without
# recommends, and says so in one line before apt prints anything:
#
#   scripts/install.sh [--quiet] STAGE...
#
# STAGE is demo, bench (what bench/run.sh needs), fresh-debian (what
# scripts/fresh-debian.sh needs), or a stage of
# scripts/test.sh (checks native package sanitize clang m32 fuzz s390x
# win64). --quiet keeps apt's output in a log that is shown only when it
# fails (the demo's way).
#
# It needs root: as root it installs itself, otherwise through sudo; a user
# without sudo gets one line that says what to install as root, and exit 1,
# before anything has changed.
#
# No system service is started or enabled by the install: Debian's
# policy-rc.d is set to refuse every start for that one apt-get install only
# (one already there is put back afterwards), and a service that the install
# enabled (a link new under /etc/systemd/system or an S link new under
# /etc/rc?.d) is disabled again, as `systemctl disable` or `update-rc.d
# disable` would. Services that were there before are left as they were: a
# package already installed is not touched.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
list="$(dirname "$self")/packages.list"
apt_options=(-o DPkg::Lock::Timeout=600)

# "a", "a and b", "a, b and c".
joined() {
    local text="" i
    for ((i = 1; i <= $#; i++)); do
        if ((i == 1)); then
            text=${!i}
        elif ((i == $#)); then
            text+=" and ${!i}"
        else
            text+=", ${!i}"
        fi
    done
    printf '%s' "$text"
}

# The groups of packages.list that a stage takes.
stage_groups() {
    case $1 in
        demo) echo build ;;
        bench) echo build bench ;;
        checks) echo checks ;;
        native) echo build hardening gtest servers ;;
        package) echo build package ;;
        sanitize) echo build gtest servers ;;
        clang) echo build hardening gtest servers clang ;;
        m32) echo build hardening gtest-src servers m32 ;;
        fuzz) echo build fuzz ;;
        s390x) echo build gtest-src servers s390x ;;
        win64) echo build gtest-src servers win64 ;;
        fresh-debian) echo fresh-debian ;;
        *) return 1 ;;
    esac
}

# Runs as root (directly or through sudo): apt-get update, then the install
# with no service start allowed, then disables what it enabled.
as_root() {
    local quiet=$1
    shift
    # Not local: the EXIT trap reads them after the function has returned.
    log=$(mktemp)
    policy=/usr/sbin/policy-rc.d saved=/usr/sbin/policy-rc.d.fetchwick-saved placed=0
    # Puts the machine's own policy-rc.d back, or none, once ours is in
    # place. A saved copy left by an install that was killed is the
    # machine's own one: it is put back too.
    restore_policy() {
        if [ "$placed" = 1 ]; then
            if [ -e "$saved" ] || [ -L "$saved" ]; then
                mv -f "$saved" "$policy"
            else
                rm -f "$policy"
            fi
            placed=0
        fi
    }
    trap 'restore_policy; rm -f "$log"' EXIT
    trap 'exit 130' INT TERM HUP

    run() {
        if [ "$quiet" = 1 ]; then
            "$@" >"$log" 2>&1 || {
                cat "$log" >&2
                echo "Installing failed: '$*' did not succeed." >&2
                exit 1
            }
        else
            "$@"
        fi
    }

    run apt-get "${apt_options[@]}" update

    service_links() {
        find /etc/systemd/system /etc/rc[0-6S].d -type l 2>/dev/null | LC_ALL=C sort
    }
    local before
    before=$(service_links)
    printf '#!/bin/sh\n# fetchwick scripts/install.sh: no service starts during its install.\nexit 101\n' \
        >"$policy.new"
    chmod 755 "$policy.new"
    if { [ -e "$policy" ] || [ -L "$policy" ]; } && [ ! -e "$saved" ] && [ ! -L "$saved" ]; then
        mv -f "$policy" "$saved"
    fi
    placed=1
    mv -f "$policy.new" "$policy"
    run env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" install -y \
        --no-install-recommends "$@"
    restore_policy

    local new names=() name link
    new=$(LC_ALL=C comm -13 <(printf '%s\n' "$before") <(service_links))
    # SysV scripts: update-rc.d turns their start links into stop links (it
    # disables the systemd unit of the same name too, where systemctl is).
    for name in $(printf '%s\n' "$new" | sed -n 's|^/etc/rc[0-6S]\.d/S[0-9][0-9]||p' | LC_ALL=C sort -u); do
        update-rc.d "$name" disable >/dev/null 2>&1 || true
        names+=("$name")
    done
    # systemd units: the links that enable them go, as with systemctl
    # disable; Debian's record of them stays, so an upgrade keeps them
    # disabled. A mask (a link to /dev/null) is no enabled service.
    while IFS= read -r link; do
        [ -L "$link" ] && [ "$(readlink "$link")" != /dev/null ] || continue
        rm -f "$link"
        name=$(basename "$link")
        names+=("${name%.service}")
    done < <(printf '%s\n' "$new" | grep '^/etc/systemd/system/' || true)
    if ((${#names[@]})) && [ "$quiet" != 1 ]; then
        mapfile -t names < <(printf '%s\n' "${names[@]}" | LC_ALL=C sort -u)
        echo "==> Disabled again what the install enabled (the tests start their own servers):" \
            "$(joined "${names[@]}")"
    fi
}

if [ "${1:-}" = --as-root ]; then
    shift
    as_root "$@"
    exit 0
fi

quiet=0
if [ "${1:-}" = --quiet ]; then
    quiet=1
    shift
fi
if (($# == 0)); then
    echo "usage: scripts/install.sh [--quiet] STAGE..." >&2
    exit 2
fi

groups=()
for stage in "$@"; do
    stage_groups "$stage" >/dev/null || {
        echo "scripts/install.sh: no stage named '$stage'" >&2
        exit 2
    }
    read -r -a more <<<"$(stage_groups "$stage")"
    groups+=("${more[@]}")
done
# The packages of those groups, in the order of the list, each once.
mapfile -t packages < <(awk -v groups=" ${groups[*]} " '
    !/^[[:space:]]*(#|$)/ && index(groups, " " $1 " ") && !seen[$2]++ { print $2 }' "$list")
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
((${#missing[@]})) || exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null; then
    sudo=(sudo)
else
    echo "Needs $(joined "${missing[@]}"), which only root can install, and this user has no sudo:" \
        "as root, run 'apt-get update && apt-get install --no-install-recommends ${missing[*]}'," \
        "then this command again." >&2
    exit 1
fi

why=""
case "$*" in
    demo) ;;
    bench) why=" for the benchmark" ;;
    fresh-debian) why=" for scripts/fresh-debian.sh" ;;
    *) why=" for the test stage$( (($# > 1)) && echo s) $(joined "$@")" ;;
esac
echo "==> Installing $(joined "${missing[@]}")$why (first run only)"
"${sudo[@]}" bash "$self" --as-root "$quiet" "${missing[@]}"
