#!/bin/sh
# suite_part.sh only|except "NAME..." PROGRAM: runs the test functions of a Qt Test suite that are among the
# names (only) or that are not (except). A suite whose few timed functions must run alone runs them so, and
# the rest beside other suites; a function added later runs with the rest.
set -eu
mode=$1
names=$2
program=$3
functions=""
for function in $("$program" -functions | sed -n 's/()$//p'); do
    case " $names " in
    *" $function "*) listed=only ;;
    *) listed=except ;;
    esac
    if [ "$listed" = "$mode" ]; then
        functions="$functions $function"
    fi
done
if [ -z "$functions" ]; then
    echo "$program has no function to run $mode: $names" >&2
    exit 1
fi
if [ "$mode" = only ] && [ "$(echo "$functions" | wc -w)" -ne "$(echo "$names" | wc -w)" ]; then
    echo "$program has not every function of: $names" >&2
    exit 1
fi
# shellcheck disable=SC2086 # one argument per function name
exec "$program" $functions
