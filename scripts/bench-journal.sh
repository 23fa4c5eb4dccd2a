#!/usr/bin/env bash
# A run of N simulated cameras (default 1000) pushed by moravel-cli three times:
# journal off, the SQLite journal, and a throw-away PostgreSQL server on
# loopback. Prints each run's wall time (search of 5 s included), so the
# journal's share can be read off.
# Needs a built tree: BUILD=build/release (default) or another.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}
bin=${BUILD:-build/release}
cli=$bin/tools/moravel-cli/moravel-cli
devsim=$bin/tools/moravel-devsim/moravel-devsim

work=$(mktemp -d "${TMPDIR:-/tmp}/moravel-bench-journal.XXXXXX")
devsim_pid=
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
as_server=()
cleanup() {
  # Every step runs whatever the one before returned (a killed simulator's
  # wait returns 143), so the server always stops and the folder goes.
  set +e
  [ -n "$devsim_pid" ] && kill "$devsim_pid" 2>/dev/null && wait "$devsim_pid" 2>/dev/null
  [ -f "$work/pg/postmaster.pid" ] && "${as_server[@]}" "$pg_bin/pg_ctl" -D "$work/pg" -m fast stop >/dev/null 2>&1
  rm -rf "$work"
  return 0
}
trap cleanup EXIT

# The server refuses to run as root.
if [ "$(id -u)" = 0 ]; then
  chown nobody "$work"
  as_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${as_server[@]}" "$pg_bin/initdb" -D "$work/pg" -U moravel --auth=trust -E UTF8 --no-sync >/dev/null
"${as_server[@]}" "$pg_bin/pg_ctl" -D "$work/pg" -l "$work/pg.log" -w \
  -o "-p $port -k $work -c listen_addresses=127.0.0.1" start >/dev/null

"$cli" pack --customer BENCH --customer-config demo/customer.cfg \
  --product-type IPC2124=demo/IPC2124.cfg --output "$work/bench.fac" 2>/dev/null

search=127.0.0.1:28399
"$devsim" --count "$count" --first-ip 127.2.0.10 --search "$search" >"$work/devsim.out" 2>/dev/null &
devsim_pid=$!
touch "$work/devsim.out"
for _ in $(seq 600); do
  grep -q '^ready' "$work/devsim.out" && break
  sleep 0.1
done

export MORAVEL_LOG_FILE= MORAVEL_LOG_LEVEL=3 XDG_STATE_HOME=$work/state
# Two rounds: the first creates each journal's tables.
urls=(off "sqlite:$work/journal.sqlite" "postgresql://moravel@127.0.0.1:$port/postgres")
for journal in "${urls[@]}" "${urls[@]}"; do
  start=$(date +%s%N)
  status=0
  "$cli" push --profile "$work/bench.fac" --all --wait 5 --target "$search" \
    --journal "$journal" >/dev/null 2>"$work/push.err" || status=$?
  end=$(date +%s%N)
  printf '%-10s %6d ms  exit %d  %s\n' "${journal%%:*}" $(((end - start) / 1000000)) "$status" \
    "$(tail -1 "$work/push.err")"
done
