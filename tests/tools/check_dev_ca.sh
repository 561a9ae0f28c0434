#!/bin/sh
# The dev CA that scripts/make-certs makes can vouch for loopback names only, and lives 90 days at most:
# even a build that trusts it trusts nothing else with it.
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sh "$(dirname "$0")/../../scripts/make-certs" dev "$dir"
cd "$dir"
openssl verify -CAfile ca.pem server.pem
if openssl x509 -in ca.pem -noout -checkend $((91 * 86400)) >/dev/null; then
    echo "the dev CA lives longer than 90 days" >&2
    exit 1
fi
# A certificate the dev CA's key signs for any other name is refused by the CA's own name constraints.
for name in DNS:login.example.com IP:10.0.0.1; do
    openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr -subj "/CN=other" 2>/dev/null
    printf 'subjectAltName=%s\n' "$name" > other.ext
    openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other.pem -days 30 \
        -extfile other.ext 2>/dev/null
    if openssl verify -CAfile ca.pem other.pem >verify.log 2>&1; then
        echo "the dev CA vouched for $name" >&2
        exit 1
    fi
    grep -q "permitted subtree violation" verify.log
done
echo "dev CA: loopback names only, 90 days: passed"
