#!/bin/sh
# Runs a suite in a private network namespace of its own (loopback only), where it may add and remove links
# and addresses without touching the machine's; the suite learns of it from TOLVANE_TEST_PRIVATE_NETWORK=1.
# Exits 77 (skipped) where it cannot make that namespace: not root, no namespaces.
set -eu
if [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null; then
    echo "skipped: needs root and network namespaces"
    exit 77
fi
exec unshare -n /bin/sh -eu -c 'ip link set lo up
    TOLVANE_TEST_PRIVATE_NETWORK=1 exec "$@"' private_network "$@"
