#!/bin/sh
# A throw-away PostgreSQL server for the suites that test the shared attempts store: a folder of its own
# under /tmp (reachable by its user whatever the clone's folder allows), a Unix socket in it and nothing
# listening on the network, run as an unprivileged user (nobody, where the suites run as root).
#   postgres_server.sh start DIR   makes and starts a server, notes it in DIR, and writes its URI to DIR/uri
#   postgres_server.sh stop DIR    stops it and removes it
#   postgres_server.sh kill DIR    ends it at once (SIGKILL), as a crash would
#   postgres_server.sh again DIR   starts it again after a kill
set -eu
command=${1:?usage: postgres_server.sh start|stop|kill|again DIR}
note=${2:?usage: postgres_server.sh start|stop|kill|again DIR}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$bin" ] && [ -x "$bin/postgres" ] || { echo "no PostgreSQL server installed (postgresql-15)" >&2; exit 1; }
as() { # runs a command as the server's user
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups --reset-env -- "$@"
    else
        "$@"
    fi
}
run() { # starts the server in $dir
    # No TCP at all (listen_addresses empty): only the socket in its folder, which only this machine reaches.
    as "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
        -o "-c listen_addresses= -c unix_socket_directories=$dir -c fsync=on -c synchronous_commit=on" \
        start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
}
case $command in
start)
    mkdir -p "$note"
    dir=$(mktemp -d /tmp/tolvane-postgres.XXXXXX)
    chmod 0755 "$dir"
    [ "$(id -u)" -eq 0 ] && chown 65534:65534 "$dir"
    echo "$dir" > "$note/server"
    as "$bin/initdb" -D "$dir/data" --auth=trust --username=tolvane --encoding=UTF8 --no-instructions \
        >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    run
    as "$bin/createdb" -h "$dir" -U tolvane tolvane
    echo "postgresql:///tolvane?host=$dir&user=tolvane" > "$note/uri"
    ;;
stop)
    [ -f "$note/server" ] || exit 0
    dir=$(cat "$note/server")
    [ -f "$dir/data/postmaster.pid" ] && as "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir" "$note/server" "$note/uri"
    ;;
kill)
    # The whole server at once, as a crash of its machine would end it: the postmaster and every process
    # it started (those left running would hold its memory, and it could not start again).
    dir=$(cat "$note/server")
    pid=$(head -n 1 "$dir/data/postmaster.pid")
    all="$pid $(pgrep -P "$pid" | tr '\n' ' ')"
    # shellcheck disable=SC2086
    kill -KILL $all 2>/dev/null || true
    for one in $all; do
        while kill -0 "$one" 2>/dev/null; do sleep 0.05; done
    done
    ;;
again)
    dir=$(cat "$note/server")
    run
    ;;
*)
    echo "usage: postgres_server.sh start|stop|kill|again DIR" >&2
    exit 2
    ;;
esac
