#!/bin/sh
# suite_part.sh only|except "NAME..." PROGRAM [COMMAND...]
# suite_part.sh part K/N PROGRAM [COMMAND...]
# Runs some of a Qt Test suite's functions, under COMMAND when one is given (valgrind and its options): those
# among the names (only) or not (except), so that a suite's few timed functions run alone and the rest beside
# other suites; or every N-th function from the K-th (part), so that a suite slow under valgrind runs as N
# parts side by side. A function added later always runs in one of them. Fails loudly when a part would run
# nothing, or when a name given to only is not a function of the suite.
set -eu
mode=$1
which=$2
program=$3
shift 3
all=$("$program" -functions | sed -n 's/()$//p')
case $mode in
only | except)
    functions=""
    for function in $all; do
        case " $which " in
        *" $function "*) listed=only ;;
        *) listed=except ;;
        esac
        if [ "$listed" = "$mode" ]; then
            functions="$functions $function"
        fi
    done
    if [ "$mode" = only ] && [ "$(echo "$functions" | wc -w)" -ne "$(echo "$which" | wc -w)" ]; then
        echo "$program has not every function of: $which" >&2
        exit 1
    fi
    ;;
part)
    functions=$(echo "$all" | awk -v p="${which%/*}" -v n="${which#*/}" '(NR - p) % n == 0')
    ;;
*)
    echo "suite_part.sh: no such mode: $mode" >&2
    exit 2
    ;;
esac
if [ -z "$functions" ]; then
    echo "$program has no function to run ($mode $which)" >&2
    exit 1
fi
# shellcheck disable=SC2086 # one argument per function name
exec "$@" "$program" $functions
