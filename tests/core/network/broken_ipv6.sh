#!/bin/sh
# Runs a suite where the login host's IPv6 path is broken silently, as on the many networks whose IPv6
# leads nowhere: in a private network namespace (loopback only) whose hosts file names "localhost" ::1 first,
# then 127.0.0.1, and whose IPv6 SYNs are dropped. The suite's peers listen on 127.0.0.1 only.
# As root the namespaces are made directly; otherwise inside a user namespace of its own, where the system
# allows those. Exits 77 (skipped) where it cannot make them, or there is no ip6tables.
set -eu
PATH=$PATH:/usr/sbin:/sbin
if [ "$(id -u)" = 0 ] && unshare -n -m true 2>/dev/null; then
    own="-n -m"
elif unshare -r -n -m true 2>/dev/null; then
    own="-r -n -m"
else
    own=
fi
if [ -z "$own" ] || ! command -v ip6tables >/dev/null; then
    echo "skipped: needs network and mount namespaces (as root, or in a user namespace) and ip6tables"
    exit 77
fi
# shellcheck disable=SC2086 # $own is several options
exec unshare $own /bin/sh -eu -c '
    ip link set lo up
    mount --make-rprivate /
    hosts=$(mktemp)
    printf "::1 localhost\n127.0.0.1 localhost\n" > "$hosts"
    mount --bind "$hosts" /etc/hosts
    ip6tables -A OUTPUT -p tcp --syn -j DROP
    exec "$@"' broken_ipv6 "$@"
