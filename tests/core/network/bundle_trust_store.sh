#!/bin/sh
# Runs a suite where the platform's trust store is one bundle file with no hashed links beside it, as on
# several distributions and in many containers: in a private mount namespace whose /etc/ssl/certs holds only
# ca-certificates.crt, made of the test CAs. The suite learns of it from TOLVANE_TEST_TRUST_STORE=bundle.
# As root the namespace is made directly; otherwise inside a user namespace of its own, where the system
# allows those. Exits 77 (skipped) where neither can be made.
#   bundle_trust_store.sh CERTS-DIR SUITE [ARGUMENTS...]
set -eu
PATH=$PATH:/usr/sbin:/sbin
certs=$1
shift
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    own=-m
elif unshare -r -m true 2>/dev/null; then
    own="-r -m"
else
    echo "skipped: needs mount namespaces (as root, or in a user namespace)"
    exit 77
fi
store=$(mktemp -d)
trap 'rm -rf "$store"' EXIT
cat "$certs/ca.pem" "$certs/second-ca.pem" "$certs/twin-ca.pem" >"$store/ca-certificates.crt"
# shellcheck disable=SC2086 # $own is one or two options
unshare $own /bin/sh -eu -c '
    mount --make-rprivate /
    mount --bind "$0" /etc/ssl/certs
    TOLVANE_TEST_TRUST_STORE=bundle exec "$@"' "$store" "$@"
