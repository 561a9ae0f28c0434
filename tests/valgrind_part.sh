#!/bin/sh
# valgrind_part.sh PART PARTS PROGRAM COMMAND...: runs part PART (1-based) of PARTS of a Qt Test suite under
# COMMAND (valgrind and its options): every PARTS-th test function, from the PART-th. A suite that takes long
# under valgrind then runs as PARTS parts side by side; a function added later lands in one of them.
set -eu
part=$1
parts=$2
program=$3
shift 3
functions=$("$program" -functions | sed -n 's/()$//p' | awk -v p="$part" -v n="$parts" '(NR - p) % n == 0')
if [ -z "$functions" ]; then
    echo "part $part of $parts of $program names no test function" >&2
    exit 1
fi
# shellcheck disable=SC2086 # one argument per function name
exec "$@" "$program" $functions
