#!/bin/sh
# Runs a suite where the platform's trust store is one bundle file with no hashed links beside it, as on
# several distributions and in many containers: in a private mount namespace whose /etc/ssl/certs holds only
# ca-certificates.crt, made of the test CAs. The suite learns of it from TOLVANE_TEST_TRUST_STORE=bundle.
# Exits 77 (skipped) where it cannot make that namespace: not root, no mount namespaces.
#   bundle_trust_store.sh CERTS-DIR SUITE [ARGUMENTS...]
set -eu
certs=$1
shift
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
    echo "skipped: needs root and mount namespaces"
    exit 77
fi
store=$(mktemp -d)
trap 'rm -rf "$store"' EXIT
cat "$certs/ca.pem" "$certs/second-ca.pem" "$certs/twin-ca.pem" >"$store/ca-certificates.crt"
unshare -m /bin/sh -eu -c '
    mount --make-rprivate /
    mount --bind "$0" /etc/ssl/certs
    TOLVANE_TEST_TRUST_STORE=bundle exec "$@"' "$store" "$@"
