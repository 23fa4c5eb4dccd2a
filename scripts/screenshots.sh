#!/usr/bin/env bash
# Pictures of the English and the Chinese dialog after a run against the demo
# fleet and two more cameras (one of a product type the chosen one is not, one
# whose address sorts after .9), each at the default size and filling a
# 1366x768 laptop screen: docs/dialog-en.png, docs/dialog-zh.png,
# docs/dialog-en-1366x768.png, docs/dialog-zh-1366x768.png; the English one
# with the table's context menu open, docs/dialog-menu-en.png, during the
# run, docs/dialog-running-en.png, and in the automatic mode,
# docs/dialog-automatic-en.png.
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

# The demo's cameras on ports of the kernel's choosing, so that a demo running
# beside this script does not collide with it, and a free search port.
python3 - "$work/fleet.json" <<'PY'
import json, sys
fleet = json.load(open("demo/fleet.json"))
cameras = fleet["cameras"]
cameras.append({"mac": "00:1a:2b:10:00:08", "listen": "127.0.77.10:0", "devName": "Loading bay",
                "productModel": "IPC3140"})
cameras.append({"mac": "00:1a:2b:10:00:09", "listen": "127.0.77.9:0", "devName": "Workshop"})
for camera in cameras:
    camera["listen"] = camera["listen"].rsplit(":", 1)[0] + ":0"
json.dump(fleet, open(sys.argv[1], "w"))
PY
devices=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["cameras"]))' \
  "$work/fleet.json")
search=127.0.0.1:$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

"$bin/tools/moravel-devsim/moravel-devsim" --fleet "$work/fleet.json" --search "$search" \
  >"$work/devsim.out" 2>"$work/devsim.log" &
devsim_pid=$!
for _ in $(seq 300); do
  grep -q '^ready' "$work/devsim.out" && break
  kill -0 "$devsim_pid" 2>/dev/null || { cat "$work/devsim.log" >&2; exit 1; }
  sleep 0.1
done

# A screen the size of a small laptop's, for the second picture of each language.
cat >"$work/screen.json" <<JSON
{"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
              "dpi": 96, "dpr": 1}]}
JSON

mkdir -p docs
export MORAVEL_SEARCH_TARGETS=$search MORAVEL_LOG_FILE= MORAVEL_LOG_LEVEL=3
export QT_QPA_PLATFORM="offscreen:configfile=$work/screen.json"
# The pictures' runs go to a journal of their own, not the station's.
export MORAVEL_JOURNAL=sqlite:$work/journal.sqlite
# From the work folder, so that the profile's path in the picture is its name.
(cd "$work" && "$bin/tests/app/moravel_screenshot" 2057 demo.fac "$devices" \
  --running "$top/docs/dialog-running-en.png" --default "$top/docs/dialog-en.png" \
  --menu "$top/docs/dialog-menu-en.png" --laptop "$top/docs/dialog-en-1366x768.png")
(cd "$work" && "$bin/tests/app/moravel_screenshot" 2052 demo.fac "$devices" \
  --default "$top/docs/dialog-zh.png" --laptop "$top/docs/dialog-zh-1366x768.png")
(cd "$work" && MORAVEL_JOURNAL=sqlite:$work/automatic.sqlite \
  "$bin/tests/app/moravel_screenshot" 2057 demo.fac "$devices" \
  --automatic "$top/docs/dialog-automatic-en.png")
echo "saved docs/dialog-en.png, docs/dialog-en-1366x768.png, docs/dialog-menu-en.png," \
  "docs/dialog-running-en.png, docs/dialog-zh.png, docs/dialog-zh-1366x768.png and" \
  "docs/dialog-automatic-en.png" >&2
