#!/usr/bin/env bash
# One throw-away PostgreSQL server for a test program's whole ctest run (a
# CTest fixture): `start FILE` makes a cluster in a temporary folder, starts
# it on a free loopback port and writes its URI (without a database) to FILE,
# and the folder to FILE.dir; `stop FILE` stops it and removes both. Without
# a server installed, start says why and writes nothing: the tests then try
# their own server and skip, saying why.
set -euo pipefail
action=${1:?usage: postgres-fixture.sh start|stop FILE}
file=${2:?usage: postgres-fixture.sh start|stop FILE}

as_server=()
# The server refuses to run as root.
if [ "$(id -u)" = 0 ]; then
  as_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi

stop() {
  [ -f "$file.dir" ] || return 0
  local dir pg_bin
  dir=$(cat "$file.dir")
  pg_bin=$(cat "$dir/bin" 2>/dev/null || true)
  if [ -n "$pg_bin" ] && [ -f "$dir/data/postmaster.pid" ]; then
    "${as_server[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  rm -f "$file" "$file.dir"
}

case $action in
stop)
  stop
  exit 0
  ;;
start) ;;
*)
  echo "usage: postgres-fixture.sh start|stop FILE" >&2
  exit 2
  ;;
esac

# A server left by a run that was cut off goes first.
stop
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)
if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/initdb" ]; then
  echo "no PostgreSQL server is installed (package postgresql); the tests start their own" >&2
  exit 0
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/moravel-pg.XXXXXX")
echo "$dir" >"$file.dir"
echo "$pg_bin" >"$dir/bin"
[ ${#as_server[@]} -eq 0 ] || chown nobody "$dir"
"${as_server[@]}" "$pg_bin/initdb" -D "$dir/data" -U moravel --auth=trust -E UTF8 --no-sync \
  --no-instructions >"$dir/initdb.log" 2>&1 || {
  cat "$dir/initdb.log" >&2
  exit 1
}
# A port another program takes between the choice and the start fails the
# start: try a few.
for _ in 1 2 3 4 5; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  if "${as_server[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" \
    start >/dev/null; then
    echo "postgresql://moravel@127.0.0.1:$port" >"$file.tmp"
    mv "$file.tmp" "$file"
    echo "PostgreSQL on port $port" >&2
    exit 0
  fi
done
cat "$dir/server.log" >&2
exit 1
