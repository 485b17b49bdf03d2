#!/usr/bin/env bash
# Fails when a tracked file names the host of a package archive or registry.
# The host names come, when this runs, from this machine's own configuration:
# the apt sources (/etc/apt/sources.list and /etc/apt/sources.list.d/*, in the
# one-line "deb URI suite ..." form and the deb822 "URIs:" form) and npm's
# registry when npm is installed. So the project never holds a list of them.
# Loopback and the names reserved for documentation are never counted.
#   scripts/check_hosts.sh     prints each offending file:line and exits 1
set -euo pipefail
cd "$(dirname "$0")/.."
apt_dir=${APT_DIR:-/etc/apt}  # another directory only to try the check itself

# The URIs of every apt source entry, one a line. Comment lines are skipped,
# and so are the options in brackets of a one-line entry.
apt_uris() {
    local file
    for file in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*; do
        [ -f "$file" ] || continue
        sed -e 's/#.*//' "$file" | awk '
            tolower($1) ~ /^uris:$/ { for (i = 2; i <= NF; i++) print $i; next }
            $1 == "deb" || $1 == "deb-src" {
                i = 2
                if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                if (i <= NF) print $i
            }'
    done
}

npm_uris() {
    if command -v npm >/dev/null; then
        timeout 60 npm config get registry 2>/dev/null || true
    fi
}

# scheme://[user@]host[:port]/path gives host, in lower case; URIs without a
# host (file:, cdrom:) give nothing.
hosts_of() {
    sed -n -e 's|^[A-Za-z0-9+.-]*://||p' |
        sed -e 's|[/?#].*||' -e 's|.*@||' -e 's|^\[\(.*\)\].*|\1|' -e 's|:[0-9]*$||' |
        tr 'A-Z' 'a-z' | grep -v -E '^$|^localhost$|^127\.|^::1$|(^|\.)example\.(com|org|net)$' |
        sort -u || true
}

hosts=$( { apt_uris; npm_uris; } | hosts_of)
if [ -z "$hosts" ]; then
    echo "No package archive or registry is configured on this machine: no host to look for."
    exit 0
fi

list=$(mktemp)
trap 'rm -f "$list"' EXIT
printf '%s\n' "$hosts" >"$list"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "Not a git checkout: cannot tell the tracked files." >&2
    exit 1
fi
# -w: a host counts where it stands as a whole name, so "a.b" does not match
# inside "xa.b"; it does match inside "mirror.a.b", which names the same site.
found=0
git grep -n -i -w -F -f "$list" -- . >&2 || found=$?
if [ "$found" -eq 0 ]; then
    echo "The lines above name the host of a package archive or registry;" \
        "use example.com, example.org or 127.0.0.1 instead." >&2
    exit 1
elif [ "$found" -ne 1 ]; then
    echo "git grep failed." >&2
    exit 1
fi
echo "No tracked file names a package archive or registry host ($(wc -l <"$list") hosts looked for)."
