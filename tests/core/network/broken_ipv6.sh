#!/bin/sh
# Runs a suite where the login host's IPv6 path is broken silently, as on the many networks whose IPv6
# leads nowhere: in a private network namespace (loopback only) whose hosts file names "localhost" ::1 first,
# then 127.0.0.1, and whose IPv6 SYNs are dropped. The suite's peers listen on 127.0.0.1 only.
# Exits 77 (skipped) where it cannot make that namespace: not root, no namespaces, no ip6tables.
set -eu
if [ "$(id -u)" != 0 ] || ! command -v ip6tables >/dev/null || ! unshare -n -m true 2>/dev/null; then
    echo "skipped: needs root, network namespaces and ip6tables"
    exit 77
fi
exec unshare -n -m /bin/sh -eu -c '
    ip link set lo up
    mount --make-rprivate /
    hosts=$(mktemp)
    printf "::1 localhost\n127.0.0.1 localhost\n" > "$hosts"
    mount --bind "$hosts" /etc/hosts
    ip6tables -A OUTPUT -p tcp --syn -j DROP
    exec "$@"' broken_ipv6 "$@"
