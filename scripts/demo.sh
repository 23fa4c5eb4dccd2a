#!/usr/bin/env bash
# The main job, end to end: installs what is missing, builds, writes a demo
# profile, starts a fleet of simulated cameras on loopback and configures
# them: in the dialog when a display is there, else with moravel-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash scripts/install-deps.sh
cmake --preset release >/dev/null
# Only the programs the demo runs; the tests and benchmarks are scripts/test.sh's.
cmake --build --preset release --target moravel moravel-cli moravel-devsim

bin=$top/build/release
work=$(mktemp -d "${TMPDIR:-/tmp}/moravel-demo.XXXXXX")
devsim_pid=
cleanup() {
  if [ -n "$devsim_pid" ]; then
    kill "$devsim_pid" 2>/dev/null || true
    wait "$devsim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The demo customer's profile.
python3 demo/make_logo.py "$work/title_icon.png"
"$bin/tools/moravel-cli/moravel-cli" pack --customer DEMO-CUSTOMER \
  --customer-config demo/customer.cfg --image "$work/title_icon.png" \
  --product-type IPC2124=demo/IPC2124.cfg --product-type IPC3140=demo/IPC3140.cfg \
  --output "$work/demo.fac"
echo "profile: $work/demo.fac" >&2
"$bin/tools/moravel-cli/moravel-cli" inspect "$work/demo.fac"

# Seven cameras: v3 and v4, every login form, data encryption, one wrong
# password and one camera that never answers. The search port is any free
# one; the simulator's recording says which.
"$bin/tools/moravel-devsim/moravel-devsim" --fleet demo/fleet.json --search 127.0.0.1:0 \
  --record "$work/recorded" >"$work/devsim.out" 2>"$work/devsim.log" &
devsim_pid=$!
for _ in $(seq 300); do
  grep -q '^ready' "$work/devsim.out" && break
  kill -0 "$devsim_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^ready' "$work/devsim.out"; then
  cat "$work/devsim.log" >&2
  exit 1
fi
search=$(python3 -c '
import json, sys
for line in open(sys.argv[1]):
    event = json.loads(line)
    if event.get("event") == "search":
        print(event["search"])
        break' "$work/recorded/events.jsonl")
echo "simulator: $(head -n 1 "$work/devsim.out") cameras, search at $search" >&2

export MORAVEL_SEARCH_TARGETS=$search
export MORAVEL_LOG_FILE=$work/moravel.log
if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  echo "opening the dialog: Browse to $work/demo.fac, Select All, Set default configuration" >&2
  "$bin/app/moravel"
else
  MORAVEL_LOG_LEVEL=3 "$bin/tools/moravel-cli/moravel-cli" push --profile "$work/demo.fac" \
    --all --wait 3 --target "$search" || true
fi
