#!/usr/bin/env bash
# Makes the s390x sysroot that the static s390x build links OpenSSL from:
# Debian's libssl-dev and libssl3 for s390x, of the release this machine runs,
# fetched with apt-get download and unpacked with dpkg -x:
#
#   scripts/s390x-sysroot.sh DIR     (scripts/cross-test.sh s390x: build-s390x/sysroot)
#
# apt runs with a configuration of its own for this one job: this machine's
# sources and apt settings, but s390x as its only architecture, package
# status in a scratch folder beside DIR, and package lists, cache and the
# downloaded packages in a temporary folder of this run's own. The machine's
# package architectures, lists and cache are not touched, and it needs no
# root. As root, apt downloads as its unprivileged sandbox user (_apt),
# which cannot enter a folder below a private home (root's /root, a user's
# 0700 home) nor a private temporary one; the run's download folder is
# therefore root's own, readable by all (what it holds is public, and
# signed), and only its download targets are the sandbox user's, as apt's
# own /var/lib/apt/lists/partial is. apt checks the signatures of the lists,
# and the lists the packages, as it always does. A DIR made before (its stamp
# file, written last, names the packages and versions) is kept as it is and
# nothing is fetched: delete DIR to fetch again. Any failure ends it with one
# line that says what failed, and leaves no DIR.
set -euo pipefail

if (($# != 1)); then
    echo "usage: scripts/s390x-sysroot.sh DIR" >&2
    exit 2
fi
mkdir -p "$(dirname "$1")"
dir="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
arch=s390x
triplet=s390x-linux-gnu
packages=(libssl-dev libssl3)
stamp="$dir/fetchwick-sysroot.stamp"
# What the build links and includes; a DIR without one of them is made again.
needed=(
    "usr/lib/$triplet/libssl.a"
    "usr/lib/$triplet/libcrypto.a"
    usr/include/openssl/ssl.h
    "usr/include/$triplet/openssl/configuration.h"
)

complete() {
    local file
    [ -f "$stamp" ] || return 1
    for file in "${needed[@]}"; do
        [ -f "$dir/$file" ] || return 1
    done
}
if complete; then
    exit 0
fi

fail() {
    echo "scripts/s390x-sysroot.sh: $*" >&2
    exit 1
}

# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || fail "/etc/os-release names no release codename (VERSION_CODENAME)"

work="$dir.work"
rm -rf "$dir" "$work"
fetch=$(mktemp -d "${TMPDIR:-/tmp}/fetchwick-sysroot.XXXXXX")
trap 'rm -rf "$work" "$fetch"' EXIT
mkdir -p "$work/root" "$fetch/lists/partial" "$fetch/cache/archives/partial" "$fetch/debs"
: >"$work/status"
if [ "$(id -u)" -eq 0 ]; then
    sandbox_user=_apt
    eval "$(apt-config shell sandbox_user APT::Sandbox::User)"
    if id "$sandbox_user" >/dev/null 2>&1; then
        chmod 755 "$fetch"
        chown "$sandbox_user" "$fetch/lists/partial" "$fetch/cache/archives/partial" "$fetch/debs"
    fi
fi
# APT_CONFIG is read before the machine's apt.conf.d; it names a main file of
# ours, which apt reads after them, so that our settings win. It takes in the
# machine's own apt.conf first (proxies and the like). The update hooks of
# the machine (caches of other programs) are for its own lists: they go.
{
    echo "Dir::Etc::main \"$work/apt.conf\";"
} >"$work/apt-config"
{
    if [ -n "${APT_CONFIG:-}" ] && [ -f "$APT_CONFIG" ]; then
        echo "#include \"$APT_CONFIG\";"
    fi
    main=""
    eval "$(apt-config shell main Dir::Etc::main/f)"
    if [ -n "$main" ] && [ -f "$main" ]; then
        echo "#include \"$main\";"
    fi
    cat <<EOF
APT::Architecture "$arch";
#clear APT::Architectures;
APT::Architectures:: "$arch";
Dir::State::lists "$fetch/lists/";
Dir::State::status "$work/status";
Dir::State::extended_states "$work/extended_states";
Dir::Cache "$fetch/cache/";
Dir::Cache::archives "$fetch/cache/archives/";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Acquire::Languages "none";
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
EOF
} >"$work/apt.conf"
export APT_CONFIG="$work/apt-config"
export LC_ALL=C

echo "==> Fetching ${packages[*]} for $arch from this machine's Debian sources ($codename) into $dir"
apt-get -q update >"$work/update.log" 2>&1 || {
    cat "$work/update.log" >&2
    fail "could not read the $arch package lists of this machine's sources (apt-get update failed; see above)"
}
# A source without $arch in it is a notice, not a failure; one that did not
# answer or failed its signature check is a warning, and the packages may
# then be missing or old. (A source listed twice is a warning too, and
# harmless.)
if grep -E '^(W|E): ' "$work/update.log" | grep -v 'is configured multiple times' >&2; then
    fail "apt-get update of the $arch package lists gave the warnings above"
fi

# The version apt would take of each package, and the release (Codename of
# the Release file) of the list it comes from: it must be this machine's
# release or one of its suites (updates, security).
policy=$(apt-cache policy 2>/dev/null)
versions=()
for package in "${packages[@]}"; do
    info=$(apt-cache policy "$package:$arch" 2>/dev/null)
    version=$(printf '%s\n' "$info" | awk '$1 == "Candidate:" { print $2 }')
    if [ -z "$version" ] || [ "$version" = "(none)" ]; then
        fail "$package:$arch is in none of this machine's sources ($codename)"
    fi
    # The index line below the candidate in the version table, "500 URI
    # SUITE/COMPONENT ARCH Packages", as the package files list names it.
    index=$(printf '%s\n' "$info" | awk -v v="$version" '
        /^ +(\*\*\* )?[^ ]+ -?[0-9]+$/ { current = ($(NF - 1) == v) ; next }
        current && NF >= 4 { $1 = ""; sub(/^ /, ""); print; exit }')
    release=$(printf '%s\n' "$policy" | awk -v index_line="$index" '
        { line = $0; sub(/^ *-?[0-9]+ /, "", line) }
        line == index_line { found = 1; next }
        found && /^ +release / {
            n = split($0, fields, /[ ,]/)
            for (i = 1; i <= n; i++) if (fields[i] ~ /^n=/) { print substr(fields[i], 3); exit }
        }
        found { exit }')
    case $release in
        "$codename" | "$codename"-*) ;;
        *) fail "$package:$arch $version comes from release '${release:-unknown}', not from this machine's $codename" ;;
    esac
    versions+=("$package:$arch=$version")
done

(cd "$fetch/debs" && apt-get -q download "${versions[@]}") >"$work/download.log" 2>&1 || {
    cat "$work/download.log" >&2
    fail "apt-get download ${versions[*]} failed (see above)"
}
if grep -E '^(W|E): ' "$work/download.log" >&2; then
    fail "apt-get download ${versions[*]} gave the warnings above"
fi
for deb in "$fetch"/debs/*.deb; do
    dpkg -x "$deb" "$work/root" || fail "dpkg -x $(basename "$deb") failed"
done
for file in "${needed[@]}"; do
    [ -f "$work/root/$file" ] || fail "the packages ${versions[*]} hold no $file"
done
for deb in "$fetch"/debs/*.deb; do
    dpkg-deb -f "$deb" Package Architecture Version Depends | tr '\n' ' '
    echo
done >"$work/root/$(basename "$stamp")"
mv "$work/root" "$dir"
echo "==> $arch sysroot ready: ${versions[*]}"
