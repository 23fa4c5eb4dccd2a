#!/usr/bin/env bash
# Pictures of the English and the Chinese dialog after a run against the demo
# fleet, saved as docs/dialog-en.png and docs/dialog-zh.png, and the English one
# with the table's context menu open, docs/dialog-menu-en.png.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target moravel_screenshot moravel-cli moravel-devsim

bin=$top/build/release
work=$(mktemp -d "${TMPDIR:-/tmp}/moravel-shots.XXXXXX")
devsim_pid=
cleanup() {
  [ -n "$devsim_pid" ] && kill "$devsim_pid" 2>/dev/null && wait "$devsim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

python3 demo/make_logo.py "$work/title_icon.png"
"$bin/tools/moravel-cli/moravel-cli" pack --customer DEMO-CUSTOMER \
  --customer-config demo/customer.cfg --image "$work/title_icon.png" \
  --product-type IPC2124=demo/IPC2124.cfg --product-type IPC3140=demo/IPC3140.cfg \
  --output "$work/demo.fac"

search=127.0.0.1:28321
"$bin/tools/moravel-devsim/moravel-devsim" --fleet demo/fleet.json --search "$search" \
  >"$work/devsim.out" 2>"$work/devsim.log" &
devsim_pid=$!
for _ in $(seq 300); do
  grep -q '^ready' "$work/devsim.out" && break
  sleep 0.1
done

mkdir -p docs
export MORAVEL_SEARCH_TARGETS=$search MORAVEL_LOG_FILE= MORAVEL_LOG_LEVEL=3
export QT_QPA_PLATFORM=offscreen
# The pictures' runs go to a journal of their own, not the station's.
export MORAVEL_JOURNAL=sqlite:$work/journal.sqlite
# From the work folder, so that the profile's path in the picture is its name.
(cd "$work" && "$bin/tests/app/moravel_screenshot" 2057 "$top/docs/dialog-en.png" demo.fac \
  "$top/docs/dialog-menu-en.png")
(cd "$work" && "$bin/tests/app/moravel_screenshot" 2052 "$top/docs/dialog-zh.png" demo.fac)
echo "saved docs/dialog-en.png, docs/dialog-menu-en.png and docs/dialog-zh.png" >&2
