#!/bin/sh
# Runs a suite in a private network namespace of its own (loopback only), where it may add and remove links
# and addresses, and drop packets, without touching the machine's; the suite learns of it from
# TOLVANE_TEST_PRIVATE_NETWORK=1. As root the namespace is made directly; otherwise inside a user namespace
# of its own, where the system allows those. Exits 77 (skipped) where neither can be made.
set -eu
PATH=$PATH:/usr/sbin:/sbin
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    own=-n
elif unshare -r -n true 2>/dev/null; then
    own="-r -n"
else
    echo "skipped: needs network namespaces (as root, or in a user namespace)"
    exit 77
fi
# shellcheck disable=SC2086 # $own is one or two options
exec unshare $own /bin/sh -eu -c 'ip link set lo up
    TOLVANE_TEST_PRIVATE_NETWORK=1 exec "$@"' private_network "$@"
